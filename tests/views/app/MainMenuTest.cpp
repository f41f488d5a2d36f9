/*
 * Drives a MainMenu over real application responders and a scripted editor, and checks which
 * commands it offers, how their keys are written and where a triggered command lands. Responders
 * for the whole application are static state: the fixture sets them before a test builds its menu
 * and clears them afterwards, while a window's own responders go to the menu's constructor. The
 * menu takes a command's state from a responder's validate() and hands the command to perform()
 * when it is triggered. A test that replaces static state itself, the update responder or the quit
 * guard, puts it back before its locals go.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "ShellTestSupport.h"
#include "engine/account/AccountService.h"
#include "views/app/AppDelegate.h"
#include "views/app/MainMenu.h"
#include "views/app/ProjectPanels.h"
#include "views/app/Updater.h"
#include "views/ui/ShortcutText.h"

namespace tremvalo {
namespace {

using C = MenuCommand;

// An editor window's controller as the menu sees it.
struct FakeEditor : MenuResponder {
  // Reported as the check mark of toggleMediaPanel and flipped by perform(), so a trigger changes
  // what the next validate() answers.
  bool mediaVisible = true;
  bool selectForwardAllowed = false;
  std::vector<MenuCommand> performed;
  // An empty optional means "not mine", which differs from an answer that says disabled:
  // selectForwardOnTrack is answered here even while it is not allowed. In MenuItemState the first
  // value is enabled, the second checked.
  std::optional<MenuItemState> validate(MenuCommand command) override {
    switch (command) {
      case C::importMedia:
      case C::showExport:
        return MenuItemState{};
      case C::toggleMediaPanel: return MenuItemState{true, mediaVisible};
      case C::selectForwardOnTrack: return MenuItemState{selectForwardAllowed};
      default: return std::nullopt;
    }
  }
  void perform(MenuCommand command) override {
    performed.push_back(command);
    if (command == C::toggleMediaPanel) mediaVisible = !mediaVisible;
  }
};

// Member order matters: the delegate is built from the shell's state and home, so the shell comes
// first and is destroyed last.
class MenuFixture : public ::testing::Test {
 protected:
  // The empty feed URL gives an updater with nothing to ask, the state in which the update check
  // is not offered.
  MenuFixture() : delegate(*shell.state, shell.home, AccountService::shared()), updater(QUrl(), "0.1.0") {
    MainMenu::setApplicationResponders(&delegate, &updater);
  }
  // The body runs before the members are destroyed, so the static pointers never outlive the
  // delegate and the updater.
  ~MenuFixture() override { MainMenu::setApplicationResponders(nullptr, nullptr); }

  static bool enabled(const MainMenu& menu, MenuCommand command) { return menu.action(command)->isEnabled(); }

  testing::ShellFixture shell;
  AppDelegate delegate;
  Updater updater;
};

TEST_F(MenuFixture, HomeAloneOffersItsCommandsAndDisablesTheEditors) {
  QMainWindow window;
  MainMenu menu(&window, {});
  QStringList titles;
  for (QMenu* m : menu.menus()) titles << m->title();
  EXPECT_EQ(titles, (QStringList{"Tremvalo Studio", "Файл", "Edit", "View", "Довідка"}));
  for (C command : {C::newProject, C::openProject, C::showSettings, C::showOnboarding, C::showKeyboardShortcuts,
                    C::showMCPInstructions, C::showFeedback, C::orderFrontStandardAboutPanel, C::terminate})
    EXPECT_TRUE(enabled(menu, command)) << static_cast<int>(command);
  // The window is never shown and holds no text field, so the editing commands find nobody to
  // answer them either.
  for (C command : {C::importMedia, C::showExport, C::saveDocument, C::saveDocumentAs, C::splitAtPlayhead,
                    C::trimStartToPlayhead, C::deleteSelectedClips, C::rippleDeleteSelected, C::selectForwardOnTrack,
                    C::toggleMediaPanel, C::setLayoutDefault, C::undo, C::cut, C::toggleFullScreen})
    EXPECT_FALSE(enabled(menu, command)) << static_cast<int>(command);
}

// A command this run cannot carry out is not offered: no feed, no update
// check; no editor window, no tour of one.
TEST_F(MenuFixture, CommandsThatWouldLeadNowhereAreNotShown) {
  QMainWindow window;
  MainMenu menu(&window, {});
  for (C command : {C::checkForUpdates, C::showTutorial}) {
    EXPECT_FALSE(menu.action(command)->isVisible()) << static_cast<int>(command);
    EXPECT_FALSE(enabled(menu, command)) << static_cast<int>(command);
  }

  // This case never triggers the check; the updater only has to have a feed.
  Updater fed(QUrl("https://127.0.0.1:9/appcast.xml"), "0.1.0");
  MainMenu::setApplicationResponders(&delegate, &fed);
  VideoProject* project = shell.create(QStringLiteral("Меню"));
  ASSERT_NE(project, nullptr);
  ASSERT_EQ(shell.state->activeProject(), project);
  // The menu was built before the feed and the project existed, so it has to ask its responders
  // again.
  menu.refresh();
  for (C command : {C::checkForUpdates, C::showTutorial}) {
    EXPECT_TRUE(menu.action(command)->isVisible()) << static_cast<int>(command);
    EXPECT_TRUE(enabled(menu, command)) << static_cast<int>(command);
  }
  // `fed` is a local of this test, so the fixture's updater has to be back in place before it
  // goes.
  MainMenu::setApplicationResponders(&delegate, &updater);
}

TEST_F(MenuFixture, AnEditorWindowEnablesAndChecksWhatItAnswers) {
  QMainWindow window;
  FakeEditor editor;
  MainMenu menu(&window, {&editor});
  EXPECT_TRUE(enabled(menu, C::importMedia));
  EXPECT_TRUE(enabled(menu, C::showExport));
  // The editor does answer this one, with enabled set to false.
  EXPECT_FALSE(enabled(menu, C::selectForwardOnTrack));
  EXPECT_TRUE(menu.action(C::toggleMediaPanel)->isChecked());
  // One trigger goes through perform(), which turns mediaVisible from true to false; the mark must
  // follow without a refresh() from here.
  menu.action(C::toggleMediaPanel)->trigger();
  EXPECT_FALSE(menu.action(C::toggleMediaPanel)->isChecked());
  menu.action(C::selectForwardOnTrack)->trigger();  // disabled: never reaches the editor
  EXPECT_EQ(editor.performed, std::vector<MenuCommand>{C::toggleMediaPanel});
  EXPECT_FALSE(enabled(menu, C::splitAtPlayhead));  // nobody answers it yet
}

TEST_F(MenuFixture, AKeyFindsTheStateOfNowNotOfTheLastRefresh) {
  QMainWindow window;
  // A plain widget rather than a text field, because the key under test is a bare letter that a
  // text field would take as typing.
  auto* field = new QWidget(&window);
  field->setFocusPolicy(Qt::StrongFocus);
  window.setCentralWidget(field);
  FakeEditor editor;
  MainMenu menu(&window, {&editor});
  window.show();
  // Window shortcuts match only in the active window.
  QApplication::setActiveWindow(&window);
  field->setFocus();
  const QKeySequence key = menu.action(C::selectForwardOnTrack)->shortcut();
  ASSERT_FALSE(key.isEmpty());
  EXPECT_FALSE(enabled(menu, C::selectForwardOnTrack));
  editor.selectForwardAllowed = true;  // nothing told the menu
  // Qt does not fire the shortcut of a disabled action, and this one was disabled a moment ago.
  // The key works only if the menu asks the editor again when it arrives.
  QTest::keySequence(field, key);
  EXPECT_EQ(editor.performed, std::vector<MenuCommand>{C::selectForwardOnTrack});
  editor.selectForwardAllowed = false;
  // The other direction: an action left enabled by the previous key must not run once the editor
  // refuses, so the count stays at 1.
  QTest::keySequence(field, key);
  EXPECT_EQ(editor.performed.size(), 1u);
}

TEST_F(MenuFixture, KeyEquivalentsUseCtrlForCommandAndAltForOption) {
  QMainWindow window;
  MainMenu menu(&window, {});
  struct Case {
    MenuCommand command;
    QKeySequence keys;
  } cases[] = {
      {C::toggleMediaPanel, QKeySequence(Qt::CTRL | Qt::Key_0)},
      {C::toggleInspectorPanel, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_0)},
      {C::selectForwardOnTrack, QKeySequence(Qt::Key_A)},
      {C::selectForwardOnAllTracks, QKeySequence(Qt::SHIFT | Qt::Key_A)},
      {C::selectAll, QKeySequence(Qt::CTRL | Qt::Key_A)},
      {C::toggleAgentPanel, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A)},
      {C::saveDocumentAs, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
      {C::redo, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
      {C::deleteSelectedClips, QKeySequence(Qt::Key_Backspace)},
      {C::rippleDeleteSelected, QKeySequence(Qt::SHIFT | Qt::Key_Backspace)},
      {C::toggleMaximizePanel, QKeySequence(Qt::Key_QuoteLeft)},
      {C::showSettings, QKeySequence(Qt::CTRL | Qt::Key_Comma)},
      {C::setLayoutVertical, QKeySequence(Qt::CTRL | Qt::Key_3)},
      {C::showMCPInstructions, QKeySequence()},
  };
  // Four commands share the A key and differ only in modifiers: bare, Shift, Ctrl and Ctrl+Alt. An
  // empty sequence in the table means the command has no key.
  for (const Case& c : cases)
    EXPECT_EQ(menu.action(c.command)->shortcut(), c.keys) << c.keys.toString().toStdString();
}

TEST_F(MenuFixture, ShownKeyTextsSpellCtrlShiftAltAsTheTooltipsDo) {
  QMainWindow window;
  MainMenu menu(&window, {});
  const struct {
    MenuCommand command;
    const char* shown;  // what the menu writes after the title
  } cases[] = {
      {C::redo, "Ctrl+Shift+Z"},       {C::toggleInspectorPanel, "Ctrl+Alt+0"},
      {C::rippleDeleteSelected, "Shift+Backspace"}, {C::splitAtPlayhead, "Ctrl+K"},
      {C::trimStartToPlayhead, "Q"},   {C::showSettings, "Ctrl+,"},
  };
  for (const auto& c : cases) {
    const QString text = menu.action(c.command)->text();
    // section() gives what follows the first tab, so "Title\tQ" yields "Q"; a text without a tab
    // yields an empty string and fails here.
    EXPECT_EQ(text.section('\t', 1), QString::fromUtf8(c.shown)) << text.toStdString();
    // The same helper writes the toolbar's tooltips.
    EXPECT_EQ(titleWithShortcut("X", menu.action(c.command)->shortcut()), "X (" + QString::fromUtf8(c.shown) + ")");
  }
  EXPECT_EQ(menu.action(C::showMCPInstructions)->text().indexOf('\t'), -1);  // no key, no text
  // The four symbols are the Mac signs for Command, Shift, Option and Control. findChildren()
  // searches recursively, so actions owned by submenus are covered too.
  for (QMenu* m : menu.menus())
    for (QAction* action : m->findChildren<QAction*>())
      for (const char* symbol : {"\u2318", "\u21E7", "\u2325", "\u2303"})
        EXPECT_FALSE(action->text().contains(QString::fromUtf8(symbol))) << action->text().toStdString();
}

TEST_F(MenuFixture, AFocusedTextFieldAnswersTheEditingCommands) {
  QMainWindow window;
  auto* field = new QLineEdit("hello");
  window.setCentralWidget(field);
  MainMenu menu(&window, {});
  window.show();
  window.activateWindow();
  field->setFocus();
  // Activation and focus arrive through the event loop, and the menu's answers depend on which
  // widget has the focus.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }));
  // Cut needs a selection, so none may be left over from gaining the focus.
  field->deselect();
  EXPECT_FALSE(menu.validate(C::cut)->enabled);
  EXPECT_TRUE(menu.validate(C::paste)->enabled);
  menu.perform(C::selectAll);
  EXPECT_TRUE(field->hasSelectedText());
  EXPECT_TRUE(menu.validate(C::copy)->enabled);
}

// Quit while an export runs asks first, as a failed save does: staying
// keeps the program running, and only "Вийти" ends it.
TEST_F(MenuFixture, QuitDuringAnExportAsksFirst) {
  QMainWindow window;
  MainMenu menu(&window, {});
  int asked = 0;
  // No export runs here: the guard puts the real question each time and counts it, and its answer
  // decides whether terminate goes on.
  MainMenu::setQuitGuard([&] {
    ++asked;
    return ProjectPanels::confirmQuitWhileExporting();
  });
  struct Row {
    const char* button;
    int exitCode;  // 7: still running when the test gave up waiting
  };
  for (const Row& r : {Row{"Продовжити експорт", 7}, Row{"Вийти", 0}}) {
    SCOPED_TRACE(r.button);
    QString text;
    // Both timers are set before exec() starts. The question runs a loop of its own inside
    // perform(), and the second timer fires in that loop to press the button.
    QTimer::singleShot(0, [&] { menu.perform(C::terminate); });
    QTimer::singleShot(50, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_TRUE(box && box->objectName() == "exportRunningAlert");
      text = box->text();
      for (QAbstractButton* b : box->buttons())
        if (b->text() == QString::fromUtf8(r.button)) b->click();
    });
    // Staying leaves exec() running, so this timer ends it with 7. After "Вийти" exec() returns 0
    // first, and the timer is destroyed with the iteration before it can fire.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    giveUp.start(1500);
    EXPECT_EQ(QCoreApplication::exec(), r.exitCode);
    EXPECT_EQ(text, QString::fromUtf8("Експорт ще триває…"));
  }
  EXPECT_EQ(asked, 2);
  // The guard holds a reference to `asked`, so it must not outlive this test.
  MainMenu::setQuitGuard({});
}

}  // namespace
}  // namespace tremvalo
