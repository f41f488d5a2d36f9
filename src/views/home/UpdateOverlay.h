#pragma once
// The what's-new notice over Home: the running version's changelog entry
// with its sections, an optional link to the full changelog, and
// "Продовжити", which (or Return) dismisses it. Clicks beside the card
// and Escape do nothing.
#include <functional>
#include <optional>

#include <QUrl>
#include <QWidget>

#include "services/app/ChangelogStore.h"

class QScrollArea;

namespace tremvalo {

class UpdateOverlay : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCardWidth = 640;
  static constexpr int kVerticalMargin = 56;

  UpdateOverlay(ChangelogEntry entry, std::optional<QUrl> changelogURL, std::function<void()> onDismiss,
                QWidget* parent = nullptr);

  static QString title(const ChangelogEntry& entry);
  void dismiss();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override {}

 private:
  std::function<void()> onDismiss_;
  QWidget* card_;
  QScrollArea* sections_;
};

}  // namespace tremvalo
