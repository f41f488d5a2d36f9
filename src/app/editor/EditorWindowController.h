#pragma once
// The editor window's answers to the menu commands it owns (saving, the
// panel switches and layouts with their check marks, maximising the
// focused panel, full screen, undo and redo through the document's undo
// manager, export, the timeline's edits, copy, cut and paste, and "Import
// Media…", which opens a file chooser feeding the library's import), and
// the window's two monitors: an application event filter that runs the
// single-key shortcuts for keys aimed at this window while it is active
// (a handled key reaches neither the focused widget nor the menu), and one
// that watches left presses to end stale text editing and record which
// panel was clicked. Main thread.
#include <QObject>
#include <QPointer>
#include <optional>

#include "session/document/VideoProject.h"

#include "views/app/MainMenu.h"

class QMainWindow;
class QKeyEvent;

namespace tremvalo {


class EditorWindowController : public QObject, public MenuResponder {
  Q_OBJECT

 public:
  EditorWindowController(VideoProject& project, QMainWindow& window);

  // The menu whose items follow this controller's state.
  void setMenu(MainMenu* menu);
  // Installs the key and mouse monitors; called once by the document.
  void installKeyMonitor();

  std::optional<MenuItemState> validate(MenuCommand command) override;
  void perform(MenuCommand command) override;

  // The single-key shortcuts; true when the key was used.
  bool handleKeyDown(const QKeyEvent& event);
  void toggleMaximizePanelAction();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static Document::SaveCompletion reportSaveError();
  // The save panel starts in the folder that holds the package, with the
  // project's name typed; a name that is taken or not valid is explained
  // and the panel comes back with what was typed.
  void saveAs();
  void chooseSaveAsLocation(const QString& folder, const QString& name);
  void refreshMenu();
  void importMedia();
  // The press's widget, when the press is aimed at this window.
  bool isForActiveWindow(QObject* watched) const;
  void resignStaleFocus(QWidget* hit);
  void handlePanelClick(QWidget* hit);

  // A key whose shortcut override was decided: its press follows.
  struct DecidedKey {
    int key = 0;
    quint32 scanCode = 0;
    const QKeyEvent* press = nullptr;  // the press it went with, once seen
    quint64 timestamp = 0;
    bool handled = false;
  };
  std::optional<DecidedKey> decided_;
  std::optional<quint64> lastPress_;
  bool monitorsInstalled_ = false;

  QPointer<VideoProject> project_;
  QPointer<EditorViewModel> session_;
  QPointer<QMainWindow> window_;
  QPointer<MainMenu> menu_;
};

}  // namespace tremvalo
