#pragma once
// The menu bar. Every top-level window gets its own, built from one
// description (MainMenuBuilder::buildMenu): the application menu, File,
// Edit, View with its Layout submenu, and Help.
//
// An item sends its command along a chain of responders, like a
// responder chain: a focused text field of the window (for the editing
// commands), the window's own responders (the editor window's controller
// and its document), the application (About, Quit), then the application
// delegate. "New" and "Відкрити…" always go to the delegate and "Check for
// Updates…" to the updater. An item is enabled only when some responder
// answers its command, and then as that responder's validation says;
// validation runs whenever a menu opens, the focus moves, or a window's
// responder asks for it (refresh()).
//
// Command becomes Ctrl and Option becomes Alt. Main thread.
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QMainWindow;
class QMenu;

namespace tremvalo {

enum class MenuCommand {
  orderFrontStandardAboutPanel,
  checkForUpdates,
  showSettings,
  terminate,
  newProject,
  openProject,
  saveDocument,
  saveDocumentAs,
  importMedia,
  showExport,
  undo,
  redo,
  cut,
  copy,
  paste,
  selectAll,
  selectForwardOnTrack,
  selectForwardOnAllTracks,
  splitAtPlayhead,
  trimStartToPlayhead,
  trimEndToPlayhead,
  deleteSelectedClips,
  rippleDeleteSelected,
  toggleMediaPanel,
  toggleInspectorPanel,
  toggleAgentPanel,
  toggleMaximizePanel,
  setLayoutDefault,
  setLayoutMedia,
  setLayoutVertical,
  toggleFullScreen,
  showTutorial,
  showOnboarding,
  showKeyboardShortcuts,
  showMCPInstructions,
  showFeedback,
};

struct MenuItemState {
  bool enabled = true;
  bool checked = false;
  // A command this run can never carry out is not shown at all.
  bool visible = true;
  bool operator==(const MenuItemState&) const = default;
};

class MenuResponder {
 public:
  virtual ~MenuResponder() = default;
  // None: this responder does not answer the command (the chain goes on).
  virtual std::optional<MenuItemState> validate(MenuCommand command) = 0;
  virtual void perform(MenuCommand command) = 0;
};

struct MenuItemDefinition {
  enum class Target { chain, delegate, updater };
  enum class Kind { item, separator, submenu };

  Kind kind = Kind::item;
  MenuCommand command = MenuCommand::terminate;
  QString title;
  QKeySequence key;
  Target target = Target::chain;
  std::vector<MenuItemDefinition> submenu;  // Kind::submenu
};

struct MenuDefinition {
  QString title;
  std::vector<MenuItemDefinition> items;
};

namespace MainMenuBuilder {
std::vector<MenuDefinition> buildMenu();
MenuDefinition appMenu();
MenuDefinition fileMenu();
MenuDefinition editMenu();
MenuDefinition viewMenu();
MenuItemDefinition layoutSubmenuItem();
MenuDefinition helpMenu();
}  // namespace MainMenuBuilder

class MainMenu : public QObject {
  Q_OBJECT

 public:
  // The application-wide ends of every chain; set once at start-up.
  static void setApplicationResponders(MenuResponder* delegate, MenuResponder* updater);
  // Asked before Quit ends the program (work that quitting would cut
  // off); false keeps it running. None quits at once.
  static void setQuitGuard(std::function<bool()> mayQuit);

  // Builds the menus into `window`'s menu bar.
  MainMenu(QMainWindow* window, std::vector<MenuResponder*> windowResponders);
  ~MainMenu() override;

  QAction* action(MenuCommand command) const;
  const std::vector<QMenu*>& menus() const { return menus_; }
  // What the chain answers for a command now (none: nobody answers).
  std::optional<MenuItemState> validate(MenuCommand command) const;
  void perform(MenuCommand command);

 public slots:
  void refresh();

 protected:
  // Menu states are checked again before a key of this window can reach a
  // shortcut: what they answer may have changed since the last refresh
  // (the clipboard, a selection made without a change of focus).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Entry {
    QAction* action = nullptr;
    MenuItemDefinition::Target target = MenuItemDefinition::Target::chain;
  };
  void addItems(QMenu* menu, const std::vector<MenuItemDefinition>& items);
  std::vector<MenuResponder*> chain(const Entry& entry) const;

  QPointer<QMainWindow> window_;
  std::vector<MenuResponder*> windowResponders_;
  std::map<MenuCommand, Entry> entries_;
  std::vector<QMenu*> menus_;
};

}  // namespace tremvalo
