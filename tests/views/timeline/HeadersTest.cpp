// Track headers and the timeline tab bar, clicked offscreen.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/undo/UndoManager.h"
#include "session/editor/EditorViewModel.h"
#include "views/timeline/TimelineHeaderView.h"
#include "views/timeline/TimelineTabBar.h"
#include "views/timeline/TimelineTestSupport.h"
#include "views/ui/TabStrip.h"

namespace tremvalo {
namespace {

using namespace timelinetest;

// Drives the track headers and the tab bar with synthetic mouse and key events over a real
// EditorViewModel, then reads the outcome from the model, the undo manager or the widgets. Events
// are processed between an action and the check of its step name, because an undo step closes with
// the turn of the event loop. Each test builds its widget on the fixture's model, so the widget
// goes first. The model is declared last and thus destroyed before the defaults and the undo
// manager it holds pointers to.
class Headers : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionServices services;
    services.defaults = &defaults;
    vm = std::make_unique<EditorViewModel>(std::move(services));
    vm->setUndoManager(&undo);
  }
  void click(QWidget& w, QPointF at) {
    QTest::mouseClick(&w, Qt::LeftButton, {}, at.toPoint());
    QCoreApplication::processEvents();
  }
  QString lastStep() {
    QCoreApplication::processEvents();  // the step closes with the turn
    return undo.undoActionName();
  }
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("preferences.json")};
  UndoManager undo;
  std::unique_ptr<EditorViewModel> vm;
};

TEST_F(Headers, ButtonsToggleWithTheirStepNames) {
  vm->setTimelines({timelineOf({track(ClipType::video), track(ClipType::audio)})});
  TimelineHeaderView header(*vm);
  header.resize(100, 300);
  header.show();
  (void)header.grab();
  // at() throws for a missing row, so the rows used below are checked first: the hide button of
  // video row 0 and the mute button of audio row 1.
  ASSERT_TRUE(header.hideButtonRects().count(0) && header.muteButtonRects().count(1));
  EXPECT_EQ(header.dragHandleRects().at(0), QRectF(5, 84 + 18 - 4, 22, 22));
  EXPECT_EQ(header.syncLockButtonRects().at(0).left() + 4, 62);
  EXPECT_EQ(header.muteButtonRects().at(1).left() + 4, 80);

  // The centres are taken once, before the first click, so each pair presses the same point twice
  // and the second press must undo the first.
  const std::pair<QPointF, QString> rows[] = {
      {header.muteButtonRects().at(1).center(), "Mute Track"},
      {header.muteButtonRects().at(1).center(), "Unmute Track"},
      {header.hideButtonRects().at(0).center(), "Hide Track"},
      {header.hideButtonRects().at(0).center(), "Show Track"},
  };
  for (const auto& [at, name] : rows) {
    click(header, at);
    EXPECT_EQ(lastStep(), name);
    (void)header.grab();
  }
  EXPECT_FALSE(vm->activeTimeline().tracks[1].muted);
}

TEST_F(Headers, ResizingIsOneStepWithinItsLimits) {
  vm->setTimelines({timelineOf({track(ClipType::video), track(ClipType::video)})});
  TimelineHeaderView header(*vm);
  header.resize(100, 400);
  header.show();
  (void)header.grab();
  // From the edge under row 0 (at 84 + its height) to toY.
  auto drag = [&](double toY) {
    // The edge is read from the model on each call because the previous drag may have moved it: 84
    // + 50 = 134 at first, 84 + 200 = 284 before the last drag.
    const int edge = static_cast<int>(84 + vm->activeTimeline().tracks[0].displayHeight);
    QTest::mousePress(&header, Qt::LeftButton, {}, QPoint(50, edge));
    // The move is built by hand so that it reports the left button as held while no button caused
    // the event, as in a real drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(50, toY), header.mapToGlobal(QPointF(50, toY)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&header, &move);
    QTest::mouseRelease(&header, Qt::LeftButton, {}, QPoint(50, static_cast<int>(toY)));
    // This turn closes the drag's undo step; without it the next drag could join the same step and
    // the undo checks below would fail.
    QCoreApplication::processEvents();
  };
  drag(134);  // back where it started
  EXPECT_FALSE(undo.canUndo());
  // 500 − 84 asks for a height of 416, which is capped at 200.
  drag(500);
  EXPECT_EQ(vm->activeTimeline().tracks[0].displayHeight, 200);
  EXPECT_EQ(lastStep(), "Resize Track");
  // 90 − 84 asks for 6, which is raised to the minimum of 32.
  drag(90);  // above the row's top + 32
  EXPECT_EQ(vm->activeTimeline().tracks[0].displayHeight, 32);
  ASSERT_TRUE(undo.undo());
  EXPECT_EQ(vm->activeTimeline().tracks[0].displayHeight, 200);
  ASSERT_TRUE(undo.undo());
  EXPECT_EQ(vm->activeTimeline().tracks[0].displayHeight, 50) << "one step per drag";
  // After both undos the edge is back at 134, and 7 pixels below it is out of the handle's reach.
  EXPECT_EQ(header.hitTestResizeHandle({50, 134 + 7}), std::nullopt);
}

class Tabs : public Headers {
 protected:
  // A is the active timeline either way; the flag decides whether B has a tab or exists only in
  // the model.
  void twoTimelines(bool bothOpen) {
    Timeline a = timelineOf({});
    a.id = "A";
    a.name = "Main";
    Timeline b = timelineOf({});
    b.id = "B";
    b.name = "B-roll";
    vm->setTimelines({a, b});
    vm->setActiveTimelineId("A");
    vm->setOpenTimelineIds(bothOpen ? std::vector<std::string>{"A", "B"} : std::vector<std::string>{"A"});
  }
  static bool enabled(QMenu& menu, const QString& title) {
    for (QAction* a : menu.actions())
      if (a->text() == title) return a->isEnabled();
    // A missing entry fails the test here; returning false alone would let an EXPECT_FALSE pass
    // for an entry that is not there.
    ADD_FAILURE() << title.toStdString();
    return false;
  }
};

TEST_F(Tabs, MenusFollowTheOpenTabsAndTimelines) {
  twoTimelines(false);
  TimelineTabBar bar(*vm);
  bar.show();
  QCoreApplication::processEvents();
  ASSERT_TRUE(bar.tabView("A"));
  EXPECT_EQ(bar.tabView("A")->findChild<QWidget*>("closeButton"), nullptr) << "one open tab: no close button";
  auto menu = bar.tabMenu("A");
  EXPECT_FALSE(enabled(*menu, "Закрити вкладку"));
  EXPECT_FALSE(enabled(*menu, "Закрити інші вкладки"));
  EXPECT_TRUE(enabled(*menu, "Видалити таймлайн")) << "another, closed timeline exists";
  auto all = bar.allTimelinesMenu();
  ASSERT_EQ(all->actions().size(), 2);
  // The icon marks the active timeline, A at this point.
  EXPECT_FALSE(all->actions()[0]->icon().isNull());
  EXPECT_TRUE(all->actions()[1]->icon().isNull());
  all->actions()[1]->trigger();  // a closed timeline opens as it is activated
  EXPECT_EQ(vm->activeTimelineId(), "B");
  EXPECT_EQ(vm->openTimelineIds(), (std::vector<std::string>{"A", "B"}));
  // The bar catches up in this turn, so the tab is looked up again afterwards; with two tabs open
  // it now has a close button.
  QCoreApplication::processEvents();
  EXPECT_TRUE(bar.tabView("A")->findChild<QWidget*>("closeButton"));

  // Index 0 is A, so this drops B from the model, and the open and active ids are then set to
  // match. No events run before the menu is asked for, so it must reflect the model at once.
  vm->setTimelines({vm->timelines()[0]});
  vm->setOpenTimelineIds({"A"});
  vm->setActiveTimelineId("A");
  EXPECT_FALSE(enabled(*bar.tabMenu("A"), "Видалити таймлайн")) << "the only timeline";

  const size_t count = vm->timelines().size();
  bar.newTimelineButton().click();
  EXPECT_EQ(vm->timelines().size(), count + 1);
  EXPECT_EQ(vm->activeTimelineId(), vm->timelines().back().id);
}

TEST_F(Tabs, RenamingInPlaceAndOnRequest) {
  twoTimelines(true);
  TimelineTabBar bar(*vm);
  bar.show();
  QCoreApplication::processEvents();
  QTest::mouseDClick(bar.tabView("B"), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(vm->activeTimelineId(), "B");
  auto* field = bar.tabView("B")->findChild<QLineEdit*>("renameField");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->width(), 120);
  // A name of spaces alone is discarded: Return ends the editing and the old name stays.
  field->setText("   ");
  QTest::keyClick(field, Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_EQ(vm->timelines()[1].name, "B-roll");
  EXPECT_EQ(bar.renamingTabId(), std::nullopt);

  vm->setTimelineTabRenameRequest("A");
  QCoreApplication::processEvents();
  EXPECT_EQ(vm->timelineTabRenameRequest(), std::nullopt) << "consumed once";
  EXPECT_EQ(bar.renamingTabId(), "A");
  // The field is looked up anew, as the earlier pointer belongs to the finished rename of B.
  field = bar.tabView("A")->findChild<QLineEdit*>("renameField");
  ASSERT_TRUE(field);
  field->setText("Final cut");
  QTest::keyClick(field, Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_EQ(vm->timelines()[0].name, "Final cut");

  // An open id with no timeline behind it gets no tab, so three ids give two tabs.
  vm->setOpenTimelineIds({"A", "gone", "B"});
  EXPECT_EQ(bar.tabs().size(), 2u);
}

}  // namespace
}  // namespace tremvalo
