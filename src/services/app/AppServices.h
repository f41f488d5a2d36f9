#pragma once
// Process-wide services that start-up and Home call but that are built
// elsewhere, later (the local MCP server, onboarding and the settings,
// help and feedback windows; the generation model catalogue lives in
// src/services/generation, the visual-search model loader in src/services/search). Each is
// the small interface the shell uses, with a default that does nothing; the real service derives
// from it and installs itself before the first use.
//
// Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

class QWidget;

namespace tremvalo {

class EditorViewModel;

class MCPService : public QObject {
  Q_OBJECT

 public:
  using EditorProvider = std::function<EditorViewModel*()>;
  using Factory = std::function<std::unique_ptr<MCPService>(EditorProvider)>;
  static constexpr const char* kEnabledKey = "global.quorvendale.tremvalo.mcp.enabled";

  // The preference, on when unset.
  static bool isEnabledPreference();
  // How AppState makes its service; the do-nothing service by default.
  static void setFactory(Factory factory);
  static std::unique_ptr<MCPService> make(EditorProvider provider);

  explicit MCPService(EditorProvider provider) : provider_(std::move(provider)) {}
  bool isRunning() const { return isRunning_; }
  const EditorProvider& editorProvider() const { return provider_; }

  virtual void start() {}
  virtual void stop() {}
  // True once a start found no port it could listen on.
  virtual bool hasFailed() const { return false; }

  // The port of the last listener that came up in this process; 19789
  // until one has. What the settings and help advertise.
  static uint16_t activePort();

 signals:
  void isRunningChanged();

 protected:
  void setRunning(bool running);
  static void setActivePort(uint16_t port);

 private:
  EditorProvider provider_;
  bool isRunning_ = false;
};

// The project libraries' visual-search indexes, all at once (each
// session's own coordinator is a session service).
namespace searchindex {
// <cache folder>/global.quorvendale.tremvalo/Embeddings.
std::string embeddingDirectory();
// Resets every live index, deletes the index folder and sweeps the
// libraries again. Visual search installs the real work; until then the
// folder alone goes.
QCoro::Task<> clearIndexGlobally();
void setClearIndexHandler(std::function<QCoro::Task<>()> handler);
}  // namespace searchindex

class OnboardingController : public QObject {
  Q_OBJECT

 public:
  static OnboardingController& shared();
  static void setShared(std::unique_ptr<OnboardingController> controller);

  bool isActive() const { return isActive_; }
  virtual void activateIfNeeded() {}
  virtual void restart() {}
  // The cards Home lays over its content while active; none by default.
  virtual QWidget* makeOverlay(QWidget* parent) { return nullptr; }

 signals:
  void isActiveChanged();

 protected:
  void setActive(bool active);

 private:
  bool isActive_ = false;
};

// The windows of the settings, help and feedback parts.
enum class HelpTab { shortcuts, mcp };
// The settings window's pages, in the sidebar's order.
enum class SettingsTab { account, brand, models, agent, skills, storage, system };

class AppWindows {
 public:
  static AppWindows& shared();
  static void setShared(std::unique_ptr<AppWindows> windows);
  virtual ~AppWindows() = default;
  // Without a tab the window keeps the page it shows.
  virtual void showSettings(std::optional<SettingsTab> tab = std::nullopt) {}
  virtual void showHelp(HelpTab tab) {}
  virtual void showFeedback(const QString& prefill) {}
};

}  // namespace tremvalo
