#pragma once
// Desktop notifications of finished and failed exports, through the
// freedesktop notification service (org.freedesktop.Notifications on the
// session bus). Used only when that service is there; a switch
// ("global.quorvendale.tremvalo.notifications.enabled", on when unset)
// turns them off at once. A click on a notification reveals the exported
// file in the file manager, or brings the named project forward.
//
// Main thread. Posting never fails towards the caller.
#include <cstdint>
#include <functional>
#include <optional>

#include <QSizeF>
#include <QString>
#include <QVariantMap>

namespace tremvalo {

class AppNotifications {
 public:
  static constexpr const char* kEnabledKey = "global.quorvendale.tremvalo.notifications.enabled";

  static bool isEnabled();
  // At launch and whenever the switch is turned on.
  static void configure();
  static void exportComplete(const QString& name, const QString& outputPath, std::optional<QSizeF> size,
                             int64_t warningCount);
  static void exportFailed(const QString& name, const QString& reason);

  // The texts, on their own.
  static QString exportCompleteBody(const QString& name, std::optional<QSizeF> size, int64_t warningCount);
  static QString exportFailedBody(const QString& name, const QString& reason);

  // What a click on a notification with this user information does.
  static void handleClick(const QVariantMap& userInfo);
  // How a file is revealed; the file manager over D-Bus by default.
  static void setFileRevealer(std::function<void(const QString& path)> revealer);
};

}  // namespace tremvalo
