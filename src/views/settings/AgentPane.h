#pragma once
// The settings window's agent page: the in-app agent's provider (the
// account or the user's own endpoint), and the local MCP server's section with its
// connection guide, its address while it runs and the switch that starts
// and stops it. The row follows the application state by itself.
//
// Main thread.
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;

namespace tremvalo {

class AppState;
class MCPService;
class SymbolLabel;

class AgentPane : public QWidget {
  Q_OBJECT

 public:
  explicit AgentPane(AppState& appState, QWidget* parent = nullptr);

  // Registers the pane for the settings window's agent page.
  static void install();

  bool serverShownRunning() const;
  QString statusText() const;
  QCheckBox* serverSwitch() const { return switch_; }
  QWidget* guideLink() const { return guide_; }

 private:
  void watchService();
  void refresh();
  void setServerOn(bool on);

  QPointer<AppState> appState_;
  QPointer<MCPService> watched_;
  QWidget* dot_ = nullptr;
  QLabel* prefix_ = nullptr;
  QLabel* address_ = nullptr;
  QLabel* stopped_ = nullptr;
  QCheckBox* switch_ = nullptr;
  QWidget* guide_ = nullptr;
};

}  // namespace tremvalo
