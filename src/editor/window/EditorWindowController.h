#pragma once
// The editor window's answers to the menu commands it owns: saving, the
// panel switches and layouts with their check marks, maximising the
// focused panel, full screen, undo and redo through the document's undo
// manager, export, select-forward on the timeline, and "Import Media…",
// which is answered without effect (importing lives in the media panel).
// Commands whose editing work has not landed yet are not answered, so
// their items stay disabled. Main thread.
#include <QObject>
#include <QPointer>

#include "project/VideoProject.h"

#include "app/MainMenu.h"

class QMainWindow;

namespace tremvalo {


class EditorWindowController : public QObject, public MenuResponder {
  Q_OBJECT

 public:
  EditorWindowController(VideoProject& project, QMainWindow& window);

  // The menu whose items follow this controller's state.
  void setMenu(MainMenu* menu);
  // The single-key shortcut monitor belongs to the editor's own work;
  // the menu's key equivalents serve until then.
  void installKeyMonitor() {}

  std::optional<MenuItemState> validate(MenuCommand command) override;
  void perform(MenuCommand command) override;

 private:
  static Document::SaveCompletion reportSaveError();
  // The save panel starts in the folder that holds the package, with the
  // project's name typed; a name that is taken or not valid is explained
  // and the panel comes back with what was typed.
  void saveAs();
  void chooseSaveAsLocation(const QString& folder, const QString& name);
  void refreshMenu();

  QPointer<VideoProject> project_;
  QPointer<EditorViewModel> session_;
  QPointer<QMainWindow> window_;
  QPointer<MainMenu> menu_;
};

}  // namespace tremvalo
