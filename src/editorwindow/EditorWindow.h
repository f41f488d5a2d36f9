#pragma once
// The window of one open project: at least 960 x 600, dark whatever the
// desktop's scheme, filling its screen's available area, titled with the
// project's name. A strip along the top carries the update badge; below
// it the panels (Media, Preview, Inspector, Agent and the Timeline) sit in
// the split layout of the session's preset and follow its panel switches. Closing the window closes the project;
// the project's own close brings Home back when it was the active one.
// The document owns the window. Main thread.
#include <QMainWindow>
#include <QPointer>

#include "document/VideoProject.h"

namespace tremvalo {

class EditorSplitViewController;
class EditorWindowController;
class MainMenu;

class EditorWindow : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kMinimumWidth = 960;
  static constexpr int kMinimumHeight = 600;

  explicit EditorWindow(VideoProject& project);
  ~EditorWindow() override;

  VideoProject* project() const { return project_; }
  EditorWindowController* controller() const { return controller_; }
  MainMenu* mainMenu() const { return menu_; }
  EditorSplitViewController* splitView() const { return split_; }
  // A panel by its name (a placeholder until the panel itself lands).
  QWidget* panel(const QString& name) const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildPanels(QWidget& area, EditorViewModel& session);
  void presentExportSheets(EditorViewModel& session);

  QPointer<VideoProject> project_;
  EditorWindowController* controller_;
  MainMenu* menu_ = nullptr;
  EditorSplitViewController* split_ = nullptr;
};

}  // namespace tremvalo
