// The toolbar over a real session: tools, zoom clamping and the slider,
// the enabled rules and their colours, the cut and title controls, and
// what each control says and shows.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <cmath>
#include <memory>
#include <vector>

#include "session/editor/SessionFixture.h"
#include "session/editor/StructuralFixture.h"
#include "views/toolbar/ToolbarView.h"
#include "views/ui/AppTheme.h"
#include "views/ui/HoverHighlight.h"
#include "views/ui/Symbols.h"

namespace tremvalo {
namespace {

using Control = ToolbarView::Control;
using Action = ToolbarView::StandardAction;

// A 100-frame timeline in a 400-pixel view: the smallest zoom is
// (400 - 100) / (100 * 3) = 1.
class Toolbar : public testing::SessionTest {
 protected:
  // The width is set and the floor of 1 asserted before the toolbar exists, because the zoom
  // numbers in the tests below are worked out from that floor. The size of 900 by 38 matters too:
  // the layout test computes the buttons' positions from it.
  void SetUp() override {
    SessionTest::SetUp();
    attachUndo();
    testing::load(
        *vm,
        {testing::timelineNamed(
            "T", "Main",
            {testing::track(ClipType::video, {testing::clip("c1", 0, 60), testing::clip("c2", 60, 40)})})});
    vm->setTimelineVisibleWidth(400);
    ASSERT_DOUBLE_EQ(vm->minZoomScale(), 1.0);
    toolbar = std::make_unique<ToolbarView>(*vm, [this](Action a) { sent.push_back(a); });
    toolbar->resize(900, 38);
    toolbar->show();
  }
  // The toolbar was built over *vm, so it goes while the session is still there.
  void TearDown() override { toolbar.reset(); }

  ToolbarButton& button(Control c) const { return *toolbar->button(c); }
  // A real mouse event rather than a direct call, so a disabled button ignores it as it would for
  // a user.
  void click(Control c) { QTest::mouseClick(toolbar->button(c), Qt::LeftButton); }
  QSlider& slider() const { return *toolbar->zoomSlider(); }

  std::unique_ptr<ToolbarView> toolbar;
  // What the toolbar asked its window to do, in order. The handler only records, so Undo and Redo
  // change nothing in this fixture.
  std::vector<Action> sent;
};

TEST_F(Toolbar, ToolButtonsSetTheModeOnlyWhenItChangesAndHighlightTheCurrentOne) {
  QSignalSpy changes(vm.get(), &EditorViewModel::toolModeChanged);
  // Checks both buttons, so a highlight that was added to the new tool without leaving the old one
  // fails too.
  auto expectCurrent = [&](Control current, Control other) {
    EXPECT_EQ(button(current).labelColor(), AppTheme::Text::primary());
    EXPECT_TRUE(button(current).highlight().isActive());
    EXPECT_EQ(button(other).labelColor(), AppTheme::Text::tertiary());
    EXPECT_FALSE(button(other).highlight().isActive());
  };
  expectCurrent(Control::pointer, Control::razor);

  // The pointer is already the mode, so this click must emit nothing; the click on the razor below
  // brings the count to 1.
  click(Control::pointer);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(vm->toolMode(), ToolMode::pointer);

  click(Control::razor);
  EXPECT_EQ(vm->toolMode(), ToolMode::razor);
  EXPECT_EQ(changes.count(), 1);
  expectCurrent(Control::razor, Control::pointer);

  // The session's own changes show too.
  vm->setToolMode(ToolMode::pointer);
  expectCurrent(Control::pointer, Control::razor);
}

TEST_F(Toolbar, ZoomButtonsStepByAQuarterAndClampToTheRange) {
  struct Case {
    double from;
    Control control;
    double expected;
  };
  // A step multiplies or divides by 1.25, then clamps to 1…40. 4 x 1.25 = 5 and 5 / 1.25 = 4 stay
  // inside; 35 x 1.25 = 43.75 comes down to 40; 1.1 / 1.25 = 0.88 and 0.5 x 1.25 = 0.625 both come
  // up to 1.
  const Case cases[] = {
      {4, Control::zoomIn, 5},    {5, Control::zoomOut, 4}, {35, Control::zoomIn, 40},  // not 43.75
      {1.1, Control::zoomOut, 1},  // 1.1 x the floor lands on it
      {0.5, Control::zoomIn, 1},   // below the floor, the next step raises to it
  };
  for (const Case& c : cases) {
    // Setting the scale directly does not raise it to the floor: were 0.5 turned into 1 here, the
    // step in would give 1.25 and the last case would fail.
    vm->setZoomScale(c.from);
    click(c.control);
    EXPECT_DOUBLE_EQ(vm->zoomScale(), c.expected) << c.from;
  }
}

TEST_F(Toolbar, ZoomButtonsAreDisabledAndMutedAtTheirEnds) {
  struct Case {
    double zoom;
    bool outEnabled;
    bool inEnabled;
  };
  // The last case lies under the floor instead of on it: Zoom Out must be disabled for any zoom at
  // or below 1, not only for an equal one, while Zoom In stays enabled as the way back.
  for (const Case& c :
       {Case{1, false, true}, Case{40, true, false}, Case{4, true, true}, Case{0.5, false, true}}) {
    vm->setZoomScale(c.zoom);
    for (auto [control, enabled] :
         {std::pair{Control::zoomOut, c.outEnabled}, std::pair{Control::zoomIn, c.inEnabled}}) {
      EXPECT_EQ(button(control).isEnabled(), enabled) << c.zoom;
      EXPECT_EQ(button(control).labelColor(), enabled ? AppTheme::Text::tertiary() : AppTheme::Text::muted())
          << c.zoom;
    }
  }
  // A disabled end does nothing and announces nothing.
  vm->setZoomScale(40);
  // The spy is made after the zoom went to 40, so that change is not counted and the expected
  // count is 0.
  QSignalSpy changes(vm.get(), &EditorViewModel::zoomScaleChanged);
  click(Control::zoomIn);
  EXPECT_EQ(vm->zoomScale(), 40);
  EXPECT_EQ(changes.count(), 0);
}

TEST_F(Toolbar, TheSliderRunsOverTheLogarithmOfTheZoom) {
  // Its right end is exactly 40 and disables Zoom In; its left end is the floor.
  slider().triggerAction(QAbstractSlider::SliderToMaximum);
  // Compared exactly, unlike the left end: a value that went through the logarithm and back may
  // land a hair beside 40, and just under it Zoom In would stay enabled.
  EXPECT_EQ(vm->zoomScale(), 40.0);
  EXPECT_FALSE(button(Control::zoomIn).isEnabled());
  slider().triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_DOUBLE_EQ(vm->zoomScale(), 1.0);
  EXPECT_FALSE(button(Control::zoomOut).isEnabled());

  // Each button step moves the thumb by the same log(1.25).
  const double span = std::log(40.0) - std::log(1.0);
  // log(1.25) is about 0.223 and the span about 3.689, so a press moves the thumb by some 6% of
  // its range wherever it stands. The presses below go from 2 (about 18.8% along) to 2.5 and then
  // 3.125.
  const double step = std::log(1.25) / span * ToolbarView::kSliderSteps;
  vm->setZoomScale(2);
  const int start = slider().value();
  // Slider positions are whole numbers, so each comparison allows one position for rounding.
  EXPECT_NEAR(start, std::log(2.0) / span * ToolbarView::kSliderSteps, 1);
  click(Control::zoomIn);
  EXPECT_NEAR(slider().value() - start, step, 1);
  click(Control::zoomIn);
  EXPECT_NEAR(slider().value() - start, 2 * step, 1);

  // Following the zoom moves the thumb without writing its rounded
  // position back.
  vm->setZoomScale(2.2);
  EXPECT_EQ(vm->zoomScale(), 2.2);
}

TEST_F(Toolbar, AFloorRisingAboveTheZoomLeavesTheZoomUntilAZoomControlIsUsed) {
  vm->setZoomScale(2);
  QSignalSpy changes(vm.get(), &EditorViewModel::zoomScaleChanged);
  vm->setTimelineVisibleWidth(1000);  // floor (1000 - 100) / 300 = 3
  ASSERT_DOUBLE_EQ(vm->minZoomScale(), 3.0);
  // The zoom of 2 now lies below the floor of 3, where the logarithm would put the thumb left of
  // its range; it rests at 0 instead. Moving it there must not write 3 back as the zoom, which the
  // unchanged zoom and the silent spy below prove.
  EXPECT_EQ(slider().value(), 0);
  EXPECT_FALSE(button(Control::zoomOut).isEnabled());
  EXPECT_EQ(vm->zoomScale(), 2);
  EXPECT_EQ(changes.count(), 0);

  click(Control::zoomIn);  // 2.5 is still below the floor
  EXPECT_DOUBLE_EQ(vm->zoomScale(), 3.0);

  // A shorter timeline raises the floor as well.
  vm->mutateActiveTimeline(
      [](Timeline& t) { t.tracks[0].clips.pop_back(); });  // 60 frames: floor 900 / 180 = 5
  // The click left the zoom at 3, which is under the new floor of 5, so the controls must follow a
  // change of the timeline's length as they follow a change of the view's width.
  EXPECT_FALSE(button(Control::zoomOut).isEnabled());
  EXPECT_EQ(slider().value(), 0);
}

TEST_F(Toolbar, CutsWithoutASelectionLeaveTheTimelineAsItWas) {
  // The playhead stands where a cut is possible, so the missing selection is the only reason left
  // for nothing to happen.
  vm->setCurrentFrame(30);  // inside c1
  // The whole set of timelines as text, so a change to any stored property shows, not just one to
  // the clip count.
  const std::string before = test::jsonOfTimelines(vm->timelines());
  for (Control c : {Control::split, Control::trimStart, Control::trimEnd}) click(c);
  EXPECT_EQ(test::jsonOfTimelines(vm->timelines()), before);
  // An undo step closes with the turn; asking before that could miss a step the clicks had opened.
  testing::endTurn();
  EXPECT_FALSE(undo.canUndo());

  // With c1 selected they act: the split is one step.
  vm->setSelectedClipIds({"c1"});
  click(Control::split);
  // c1 at 0…60 becomes 0…30 and 30…60, and c2 stays: three clips.
  EXPECT_EQ(vm->activeTimeline().tracks[0].clips.size(), 3u);
  testing::endTurn();
  EXPECT_EQ(undo.undoActionName(), "Split Clip");
}

TEST_F(Toolbar, AddTextAddsAClipReadingTextInTheTitleStyle) {
  vm->setCurrentFrame(12);
  click(Control::addText);
  const Timeline& t = vm->activeTimeline();
  // The title gets a track of its own at index 0, and the track with c1 and c2 moves down to index
  // 1.
  ASSERT_EQ(t.tracks.size(), 2u);
  ASSERT_EQ(t.tracks[0].clips.size(), 1u);
  const Clip& title = t.tracks[0].clips[0];
  EXPECT_EQ(title.textContent, "Text");
  EXPECT_EQ(title.startFrame, 12);
  EXPECT_EQ(vm->selectedClipIds(), std::set<std::string>{title.id});

  // Spelled out here instead of taken from titleStyle(), so the clip and titleStyle() are both
  // held to values that do not change along with the code.
  TextStyle expected;
  expected.fontName = "Helvetica-Bold";
  expected.fontSize = 96;
  expected.fontScale = 1;
  expected.isBold = true;
  expected.isItalic = false;
  expected.color = {1, 1, 1, 1};
  expected.alignment = TextStyle::Alignment::center;
  expected.shadow = {true, {0, 0, 0, 0.6}, 0, -2, 6};
  expected.background = {false, {0, 0, 0, 0.6}};
  expected.border = {false, {0, 0, 0, 1}};
  EXPECT_EQ(title.textStyle, expected);
  EXPECT_EQ(ToolbarView::titleStyle(), expected);
}

TEST_F(Toolbar, UndoAndRedoSendTheWindowsStandardActions) {
  click(Control::undo);
  click(Control::redo);
  EXPECT_EQ(sent, (std::vector<Action>{Action::undo, Action::redo}));
  // A toolbar without a window to send to does nothing.
  ToolbarView alone(*vm, {});
  // With {} given in place of a handler there is nothing to call, and the click must simply
  // return.
  QTest::mouseClick(alone.button(Control::undo), Qt::LeftButton);
}

TEST_F(Toolbar, EachControlShowsItsLabelAndHelpInOrder) {
  struct Case {
    Control control;
    const char* help;
    const char* symbol;  // empty for a text glyph
    const char* glyph;
    int size;  // symbol size or glyph font size
  };
  // In order from left to right: the loop checks that each button starts to the right of the one
  // before, so a new control belongs at its place in the row.
  const Case cases[] = {
      {Control::undo, "Undo (Ctrl+Z)", "arrow.uturn.backward", "", 13},
      {Control::redo, "Redo (Ctrl+Shift+Z)", "arrow.uturn.forward", "", 13},
      {Control::pointer, "Pointer (V)", "cursorarrow", "", 13},
      {Control::razor, "Razor (C)", "scissors", "", 13},
      {Control::split, "Split at Playhead (Ctrl+K)", "square.split.2x1", "", 13},
      {Control::trimStart, "Trim Start to Playhead (Q)", "", "[", 16},
      {Control::trimEnd, "Trim End to Playhead (W)", "", "]", 16},
      {Control::addText, "Add Text", "", "T", 17},
      {Control::zoomOut, "Zoom Out", "minus.magnifyingglass", "", 11},
      {Control::zoomIn, "Zoom In", "plus.magnifyingglass", "", 11},
  };
  int previousRight = 0;
  for (const Case& c : cases) {
    const ToolbarButton& b = button(c.control);
    SCOPED_TRACE(c.help);
    EXPECT_EQ(b.toolTip(), QString::fromUtf8(c.help));
    EXPECT_EQ(b.label().symbol, QString::fromUtf8(c.symbol));
    EXPECT_EQ(b.label().glyph, QString::fromUtf8(c.glyph));
    EXPECT_EQ(b.size(), QSize(24, 24));
    EXPECT_EQ(b.focusPolicy(), Qt::NoFocus);
    // True when the symbol's name is not empty. Symbols carry their size in the label, text glyphs
    // in their font.
    if (*c.symbol) {
      EXPECT_EQ(b.label().symbolSize, c.size);
      EXPECT_TRUE(symbols::isKnown(b.label().symbol)) << "drawn by the kit";
    } else {
      EXPECT_EQ(b.label().font.pixelSize(), c.size);
    }
    EXPECT_GT(b.x(), previousRight);
    EXPECT_EQ(b.y(), (38 - 24) / 2);
    previousRight = b.geometry().right();
  }
  EXPECT_EQ(button(Control::trimStart).label().font.weight(), QFont::DemiBold);
  EXPECT_EQ(button(Control::trimStart).label().font.styleHint(), QFont::Monospace);
  EXPECT_EQ(button(Control::addText).label().font.weight(), QFont::Bold);
  EXPECT_EQ(button(Control::addText).label().font.styleHint(), QFont::Serif);
  // Pointer, razor and the zoom buttons are left out because their colour follows the tool mode or
  // the zoom.
  for (Control c :
       {Control::undo, Control::redo, Control::split, Control::trimStart, Control::trimEnd, Control::addText})
    EXPECT_EQ(button(c).labelColor(), AppTheme::Text::secondary());

  // The slider sits between the zoom buttons, 100 wide, with no help text;
  // the zoom group hugs the right padding.
  EXPECT_EQ(slider().width(), 100);
  EXPECT_TRUE(slider().toolTip().isEmpty());
  EXPECT_GT(slider().x(), button(Control::zoomOut).geometry().right());
  EXPECT_LT(slider().geometry().right(), button(Control::zoomIn).x());
  // QRect::right() is the last pixel inside, x + width - 1. With 10 pixels of padding in a width
  // of 900 that is 889, hence the extra 1.
  EXPECT_EQ(button(Control::zoomIn).geometry().right(), toolbar->width() - 10 - 1);
  EXPECT_EQ(button(Control::undo).x(), 10);
}

}  // namespace
}  // namespace tremvalo
