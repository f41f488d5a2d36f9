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

#include "session/document/VideoProject.h"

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
  // Where the export sheets open (global coordinates): below the title
  // strip and above the timeline's toolbar, so the sheet leaves the
  // timeline's tools in view; down to the window's bottom when the space
  // above the toolbar is too short for a sheet.
  QRect sheetArea() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildPanels(QWidget& area, EditorViewModel& session);
  // The project's name, marked while it has unsaved edits.
  void showTitle();
  void presentExportSheets(EditorViewModel& session);
  // Sizes an open sheet to the sheet area, at its top centre.
  void placeSheet(QWidget& sheet) const;

  QPointer<VideoProject> project_;
  EditorWindowController* controller_;
  MainMenu* menu_ = nullptr;
  EditorSplitViewController* split_ = nullptr;
};

}  // namespace tremvalo
