/*
 * Builds a window's menu bar from static descriptions and routes each command to whoever answers
 * it. Each action is stored under its command with its target; chain() turns the target into a
 * list of responders, and the first one whose validate() gives a state decides. refresh() uses
 * that answer to enable, show and check the items, and perform() uses it to run the command. The
 * delegate, the updater and the quit guard are shared by all windows, while the text field and
 * application responders are made per window.
 */
#include "views/app/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "core/platform/base/BuildConfig.h"
#include "views/ui/ShortcutText.h"

namespace tremvalo {

namespace {

using Target = MenuItemDefinition::Target;
using C = MenuCommand;

// Not owned, and null until setApplicationResponders() is called; the chain walkers skip null.
MenuResponder* gDelegate = nullptr;
MenuResponder* gUpdater = nullptr;

// Titles are UTF-8 literals, as several hold Cyrillic letters or an ellipsis. Without a target the
// command travels the whole chain.
MenuItemDefinition item(C command, const char* title, QKeySequence key = {}, Target target = Target::chain) {
  MenuItemDefinition definition;
  definition.command = command;
  definition.title = QString::fromUtf8(title);
  definition.key = key;
  definition.target = target;
  return definition;
}

MenuItemDefinition separator() {
  MenuItemDefinition definition;
  definition.kind = MenuItemDefinition::Kind::separator;
  return definition;
}

QKeySequence keys(QKeyCombination combination) { return QKeySequence(combination); }

// The editing commands of a focused text field of the window.
class TextFieldResponder : public MenuResponder {
 public:
  explicit TextFieldResponder(QWidget* window) : window_(window) {}

  // With no field focused it answers nothing, so Undo or Copy goes on to the window's own
  // responders. With one focused it does answer the editing commands, if only to disable them.
  std::optional<MenuItemState> validate(MenuCommand command) override {
    QWidget* focus = focusedField();
    if (!focus) return std::nullopt;
    if (auto* line = qobject_cast<QLineEdit*>(focus)) return validateLine(*line, command);
    if (auto* text = qobject_cast<QTextEdit*>(focus)) return validateText(text->textCursor().hasSelection(),
                                                                          text->isReadOnly(), text->document()->isUndoAvailable(),
                                                                          text->document()->isRedoAvailable(), command);
    auto* plain = qobject_cast<QPlainTextEdit*>(focus);
    return validateText(plain->textCursor().hasSelection(), plain->isReadOnly(),
                        plain->document()->isUndoAvailable(), plain->document()->isRedoAvailable(), command);
  }

  void perform(MenuCommand command) override {
    QWidget* focus = focusedField();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) return performOn(*line, command);
    if (auto* text = qobject_cast<QTextEdit*>(focus)) return performOn(*text, command);
    // Without a focused field all three casts give null and nothing happens.
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return performOn(*plain, command);
  }

 private:
  QWidget* focusedField() const {
    QWidget* focus = QApplication::focusWidget();
    // Focus is application-wide, so a field in another window must not answer for this one. If
    // this window is destroyed, the pointer is null and no field matches.
    if (!focus || focus->window() != window_) return nullptr;
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus))
      return focus;
    return nullptr;
  }

  static std::optional<MenuItemState> validateLine(QLineEdit& line, MenuCommand command) {
    return validateText(line.hasSelectedText(), line.isReadOnly(), line.isUndoAvailable(), line.isRedoAvailable(),
                        command);
  }

  // Decides for all three field types. In a read-only field with a selection, Copy is enabled and
  // Cut is disabled; commands other than these six are left to the rest of the chain.
  static std::optional<MenuItemState> validateText(bool selection, bool readOnly, bool canUndo, bool canRedo,
                                                   MenuCommand command) {
    switch (command) {
      case C::undo: return MenuItemState{canUndo && !readOnly};
      case C::redo: return MenuItemState{canRedo && !readOnly};
      case C::cut: return MenuItemState{selection && !readOnly};
      case C::copy: return MenuItemState{selection};
      case C::paste: return MenuItemState{!readOnly};
      case C::selectAll: return MenuItemState{true};
      default: return std::nullopt;
    }
  }

  // A template because the three field classes share these method names but no base class that
  // declares them.
  template <class Field>
  static void performOn(Field& field, MenuCommand command) {
    switch (command) {
      case C::undo: field.undo(); break;
      case C::redo: field.redo(); break;
      case C::cut: field.cut(); break;
      case C::copy: field.copy(); break;
      case C::paste: field.paste(); break;
      case C::selectAll: field.selectAll(); break;
      default: break;
    }
  }

  QPointer<QWidget> window_;
};

// Held inside a function so that it is constructed on first use.
std::function<bool()>& quitGuard() {
  static std::function<bool()> guard;
  return guard;
}

// About and Quit, which the application object answers.
class ApplicationResponder : public MenuResponder {
 public:
  explicit ApplicationResponder(QWidget* window) : window_(window) {}

  std::optional<MenuItemState> validate(MenuCommand command) override {
    // The default state: enabled, unchecked and visible.
    if (command == C::orderFrontStandardAboutPanel || command == C::terminate) return MenuItemState{};
    return std::nullopt;
  }

  void perform(MenuCommand command) override {
    if (command == C::terminate) {
      // The first test asks whether a guard is set, the second calls it. A guard that returns
      // false cancels the quit.
      if (quitGuard() && !quitGuard()()) return;
      QCoreApplication::quit();
    } else if (command == C::orderFrontStandardAboutPanel) {
      QMessageBox::about(window_, QStringLiteral("Про Tremvalo Studio"),
                         QStringLiteral("Tremvalo Studio %1")
                             .arg(QString::fromUtf8(buildconfig::shortVersion.data(),
                                                    static_cast<int>(buildconfig::shortVersion.size()))));
    }
  }

 private:
  // Becomes null if the window goes first, and the About box then opens without a parent.
  QPointer<QWidget> window_;
};

}  // namespace

namespace MainMenuBuilder {

MenuDefinition appMenu() {
  return {QStringLiteral("Tremvalo Studio"),
          {item(C::orderFrontStandardAboutPanel, "Про Tremvalo Studio"), separator(),
           item(C::checkForUpdates, "Check for Updates…", {}, Target::updater), separator(),
           item(C::showSettings, "Параметри…", keys(Qt::CTRL | Qt::Key_Comma)), separator(),
           item(C::terminate, "Завершити Tremvalo Studio", keys(Qt::CTRL | Qt::Key_Q))}};
}

MenuDefinition fileMenu() {
  return {QStringLiteral("Файл"),
          {item(C::newProject, "New", keys(Qt::CTRL | Qt::Key_N), Target::delegate),
           item(C::openProject, "Відкрити…", keys(Qt::CTRL | Qt::Key_O), Target::delegate), separator(),
           item(C::saveDocument, "Зберегти", keys(Qt::CTRL | Qt::Key_S)),
           item(C::saveDocumentAs, "Зберегти як…", keys(Qt::CTRL | Qt::SHIFT | Qt::Key_S)), separator(),
           item(C::importMedia, "Import Media…", keys(Qt::CTRL | Qt::Key_I)), separator(),
           item(C::showExport, "Export…", keys(Qt::CTRL | Qt::Key_E))}};
}

// The first six editing commands are the ones a focused text field answers itself; the clip
// commands below always pass it by. Some of those use bare keys such as A, Q and W, which an
// editable Qt text field claims for typing before shortcuts are matched.
MenuDefinition editMenu() {
  return {QStringLiteral("Edit"),
          {item(C::undo, "Скасувати", keys(Qt::CTRL | Qt::Key_Z)),
           item(C::redo, "Повторити", keys(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)), separator(),
           item(C::cut, "Вирізати", keys(Qt::CTRL | Qt::Key_X)),
           item(C::copy, "Копіювати", keys(Qt::CTRL | Qt::Key_C)),
           item(C::paste, "Вставити", keys(Qt::CTRL | Qt::Key_V)),
           item(C::selectAll, "Вибрати все", keys(Qt::CTRL | Qt::Key_A)), separator(),
           item(C::selectForwardOnTrack, "Select Forward on Track", keys(Qt::Key_A)),
           item(C::selectForwardOnAllTracks, "Select Forward on All Tracks", keys(Qt::SHIFT | Qt::Key_A)),
           separator(), item(C::splitAtPlayhead, "Split at Playhead", keys(Qt::CTRL | Qt::Key_K)),
           item(C::trimStartToPlayhead, "Trim Start to Playhead", keys(Qt::Key_Q)),
           item(C::trimEndToPlayhead, "Trim End to Playhead", keys(Qt::Key_W)), separator(),
           item(C::deleteSelectedClips, "Видалити", keys(Qt::Key_Backspace)),
           item(C::rippleDeleteSelected, "Ripple Delete", keys(Qt::SHIFT | Qt::Key_Backspace))}};
}

// A submenu carries its children in `submenu`; its own command stays at the default and is not
// used, since addItems() registers only the children.
MenuItemDefinition layoutSubmenuItem() {
  MenuItemDefinition definition;
  definition.kind = MenuItemDefinition::Kind::submenu;
  definition.title = QStringLiteral("Layout");
  definition.submenu = {item(C::setLayoutDefault, "Default", keys(Qt::CTRL | Qt::Key_1)),
                  item(C::setLayoutMedia, "Media", keys(Qt::CTRL | Qt::Key_2)),
                  item(C::setLayoutVertical, "Vertical", keys(Qt::CTRL | Qt::Key_3))};
  return definition;
}

MenuDefinition viewMenu() {
  return {QStringLiteral("View"),
          {item(C::toggleMediaPanel, "Media Panel", keys(Qt::CTRL | Qt::Key_0)),
           item(C::toggleInspectorPanel, "Інспектор", keys(Qt::CTRL | Qt::ALT | Qt::Key_0)),
           item(C::toggleAgentPanel, "Agent Panel", keys(Qt::CTRL | Qt::ALT | Qt::Key_A)), separator(),
           item(C::toggleMaximizePanel, "Maximize Focused Panel", keys(Qt::Key_QuoteLeft)), separator(),
           layoutSubmenuItem(), separator(),
           item(C::toggleFullScreen, "На весь екран", keys(Qt::CTRL | Qt::Key_F))}};
}

MenuDefinition helpMenu() {
  return {QStringLiteral("Довідка"),
          {item(C::showTutorial, "Навчання"), item(C::showOnboarding, "Первинне налаштування…"), separator(),
           item(C::showKeyboardShortcuts, "Keyboard Shortcuts", keys(Qt::CTRL | Qt::Key_Question)),
           item(C::showMCPInstructions, "MCP Instructions"), separator(),
           item(C::showFeedback, "Надіслати відгук…")}};
}

// Left to right as in the menu bar.
std::vector<MenuDefinition> buildMenu() { return {appMenu(), fileMenu(), editMenu(), viewMenu(), helpMenu()}; }

}  // namespace MainMenuBuilder

void MainMenu::setQuitGuard(std::function<bool()> mayQuit) { quitGuard() = std::move(mayQuit); }

// Does not refresh menus that already exist; they pick up the new responders at their next
// refresh.
void MainMenu::setApplicationResponders(MenuResponder* delegate, MenuResponder* updater) {
  gDelegate = delegate;
  gUpdater = updater;
}

namespace {
// Built-in responders of one window's chain, owned by its MainMenu.
struct BuiltIn : QObject {
  // The two responders are not QObjects themselves; as members of this child object they live as
  // long as the menu that points to them.
  BuiltIn(QObject* parent, QWidget* window) : QObject(parent), text(window), application(window) {}
  TextFieldResponder text;
  ApplicationResponder application;
};
}  // namespace

// The given responders are not owned and must stay valid while this menu can refresh. They must
// also be ready to validate now, since the constructor ends with a refresh.
MainMenu::MainMenu(QMainWindow* window, std::vector<MenuResponder*> windowResponders)
    : QObject(window), window_(window), windowResponders_(std::move(windowResponders)) {
  auto* builtIn = new BuiltIn(this, window);
  // In front, so that with a text field focused Ctrl+C copies its text and not what the window has
  // selected.
  windowResponders_.insert(windowResponders_.begin(), &builtIn->text);
  windowResponders_.push_back(&builtIn->application);
  QMenuBar* bar = window->menuBar();
  for (const MenuDefinition& definition : MainMenuBuilder::buildMenu()) {
    QMenu* menu = bar->addMenu(definition.title);
    menus_.push_back(menu);
    addItems(menu, definition.items);
  }
  // A change of focus can change who answers the editing commands, since the text field responder
  // depends on it.
  connect(qApp, &QApplication::focusChanged, this, &MainMenu::refresh);
  // A key goes to whichever widget has the focus, so the filter sits on the application and sees
  // the events of every window.
  qApp->installEventFilter(this);
  refresh();
}

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
  // This event comes before shortcut matching, and a disabled action's shortcut does not fire, so
  // stale states have to be corrected here. The window test keeps each menu to its own keys.
  if (event->type() == QEvent::ShortcutOverride && window_)
    if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == window_) refresh();
  // Never consumes the event: the focused widget must still get it to claim the key for itself.
  return false;
}

MainMenu::~MainMenu() = default;

// Calls itself for submenus, so they too are refreshed when they open and their actions land in
// the same map.
void MainMenu::addItems(QMenu* menu, const std::vector<MenuItemDefinition>& items) {
  connect(menu, &QMenu::aboutToShow, this, &MainMenu::refresh);
  for (const MenuItemDefinition& definition : items) {
    if (definition.kind == MenuItemDefinition::Kind::separator) {
      menu->addSeparator();
      continue;
    }
    if (definition.kind == MenuItemDefinition::Kind::submenu) {
      addItems(menu->addMenu(definition.title), definition.submenu);
      continue;
    }
    // The shown key text comes from the shared helper (after the tab),
    // the same text the tooltips use.
    QAction* action = menu->addAction(definition.key.isEmpty() ? definition.title
                                                               : definition.title + '\t' + shortcutText(definition.key));
    action->setShortcut(definition.key);
    // A second item with the same command would replace this entry, and the first action would no
    // longer be refreshed.
    entries_[definition.command] = {action, definition.target};
    // Copied because the definitions are temporary and gone once the constructor ends, while the
    // action stays.
    const MenuCommand command = definition.command;
    connect(action, &QAction::triggered, this, [this, command] { perform(command); });
  }
}

// For a chain command the order is text field, window responders, application, delegate. The
// single-target lists may hold a null pointer, which callers must skip.
std::vector<MenuResponder*> MainMenu::chain(const Entry& entry) const {
  switch (entry.target) {
    case Target::delegate: return {gDelegate};
    case Target::updater: return {gUpdater};
    case Target::chain: break;
  }
  std::vector<MenuResponder*> out = windowResponders_;
  out.push_back(gDelegate);
  return out;
}

std::optional<MenuItemState> MainMenu::validate(MenuCommand command) const {
  auto it = entries_.find(command);
  if (it == entries_.end()) return std::nullopt;
  // The first answer wins, even a disabled one. Cut in a focused read-only field therefore stays
  // disabled instead of cutting clips in the window behind it.
  for (MenuResponder* responder : chain(it->second))
    if (responder)
      if (auto state = responder->validate(command)) return state;
  return std::nullopt;
}

void MainMenu::perform(MenuCommand command) {
  auto it = entries_.find(command);
  if (it == entries_.end()) return;
  for (MenuResponder* responder : chain(it->second)) {
    if (!responder) continue;
    // Asked again at the moment of the command, as things may have changed since the last refresh.
    auto state = responder->validate(command);
    if (!state) continue;
    if (state->enabled) responder->perform(command);
    // Ends the walk after the first responder that answers, whether or not it was enabled, to
    // match validate().
    break;
  }
  // Puts back the check mark, which Qt flips on its own when a checkable action is triggered, and
  // shows what the command changed.
  refresh();
}

QAction* MainMenu::action(MenuCommand command) const {
  auto it = entries_.find(command);
  return it == entries_.end() ? nullptr : it->second.action;
}

void MainMenu::refresh() {
  for (auto& [command, entry] : entries_) {
    const std::optional<MenuItemState> state = validate(command);
    const bool checked = state && state->checked;
    // A command nobody answers is shown but disabled; only a responder that says so can hide an
    // item.
    entry.action->setEnabled(state && state->enabled);
    entry.action->setVisible(!state || state->visible);
    // Only a checked item shows a mark, so only it is checkable.
    entry.action->setCheckable(checked);
    entry.action->setChecked(checked);
  }
}

}  // namespace tremvalo
