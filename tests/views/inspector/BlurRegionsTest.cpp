// The Video tab's blur-regions section on a real clip: names and spans,
// the span buttons' arithmetic, each edit one named step with exact undo
// and redo, and the editing switch shared with the preview.
#include <QLineEdit>

#include "InspectorFixture.h"
#include "views/controls/ScrubbableNumberField.h"
#include "views/controls/SegmentedControl.h"
#include "views/inspector/BlurRegionsSection.h"
#include "views/inspector/tabs/VideoTab.h"

namespace tremvalo::inspectortest {
namespace {

BlurRegion region(const std::string& id, std::optional<std::string> label = std::nullopt) {
  BlurRegion r;
  r.id = id;
  r.label = std::move(label);
  r.rect = {0.1, 0.1, 0.2, 0.2};
  return r;
}

TEST(BlurRegionsArithmetic, NamesAndSpans) {
  EXPECT_EQ(BlurRegionsSection::displayName(region("r"), 2), "Зона 3");
  EXPECT_EQ(BlurRegionsSection::displayName(region("r", ""), 0), "Зона 1");
  EXPECT_EQ(BlurRegionsSection::displayName(region("r", "Обличчя"), 4), "Обличчя");

  Clip c;
  c.startFrame = 30;
  c.durationFrames = 90;
  BlurRegion r = region("r");
  EXPECT_EQ(BlurRegionsSection::spanText(r, c, 30), "00:00:01:00 \u2013 00:00:04:00");
  r.startOffset = 15;
  r.endOffset = 500;  // past the clip: shown as its end
  EXPECT_EQ(BlurRegionsSection::spanText(r, c, 30), "00:00:01:15 \u2013 00:00:04:00");
}

TEST(BlurRegionsArithmetic, SpanButtonsKeepTheSpanInsideTheClip) {
  struct Row {
    bool start;
    int64_t r, d;
    std::optional<int64_t> startBefore, endBefore, startAfter, endAfter;
  } rows[] = {
      {true, 500, 90, {}, {}, 89, {}},   // past the end: D − 1
      {true, -5, 90, {}, {}, {}, {}},    // before the clip: no start
      {true, 40, 1, {}, {}, {}, {}},     // a one-frame clip has no start
      {true, 60, 90, {}, 50, 60, {}},    // at or after the end clears it
      {false, -5, 90, {}, {}, {}, 1},    // before the clip: the end is 1
      {false, 500, 90, {}, {}, {}, {}},  // past the end: no end
      {false, 20, 90, 30, {}, {}, 20},   // at or before the start clears it
      {false, 0, 1, {}, {}, {}, {}},     // a one-frame clip has no end
  };
  for (const Row& row : rows) {
    BlurRegion b = region("r");
    b.startOffset = row.startBefore;
    b.endOffset = row.endBefore;
    if (row.start)
      BlurRegionsSection::startAtPlayhead(b, row.r, row.d);
    else
      BlurRegionsSection::endAtPlayhead(b, row.r, row.d);
    EXPECT_EQ(b.startOffset, row.startAfter) << row.start << " " << row.r;
    EXPECT_EQ(b.endOffset, row.endAfter) << row.start << " " << row.r;
  }
}

class BlurRegionsTest : public InspectorTest {
 protected:
  void loadRegions(std::vector<BlurRegion> regions) {
    Clip c = clip("c", ClipType::video, 100, 90);
    if (!regions.empty()) c.blurRegions = std::move(regions);
    load({track("V", ClipType::video, {c})});
    show();
    select({"c"});
  }
  BlurRegionsSection& section() {
    auto* s = view->currentPane()->findChild<BlurRegionsSection*>();
    EXPECT_NE(s, nullptr);
    return *s;
  }
  BlurRegion stored(size_t i) { return clipNamed("c").blurRegions.value().at(i); }
};

TEST_F(BlurRegionsTest, EditingSwitchAndRowTapsDriveThePreviewFields) {
  loadRegions({});
  EXPECT_EQ(section().editingButton()->text(), "Редагувати");
  EXPECT_FALSE(section().countLabel()->isVisible());
  EXPECT_FALSE(section().hint()->isVisible());
  session().setCropEditingActive(true);
  section().editingButton()->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(session().blurEditingActive());
  EXPECT_FALSE(session().cropEditingActive()) << "blur editing ends crop editing";
  EXPECT_EQ(section().editingButton()->text(), "Готово");
  EXPECT_TRUE(section().hint()->isVisible());

  session().addBlurRegion("c", {0.2, 0.2, 0.3, 0.3}, BlurRegion::Shape::rectangle);
  session().setBlurEditingActive(false);
  QCoreApplication::processEvents();
  EXPECT_EQ(session().selectedBlurRegionId(), std::nullopt);
  ASSERT_EQ(section().rows().size(), 1u);
  EXPECT_EQ(section().details(), nullptr);
  EXPECT_EQ(section().countLabel()->text(), "1");

  // A tap on the row selects it and turns editing on; crop is left alone.
  session().setCropEditingActive(true);
  QWidget* row = section().rows()[0].row;
  mouse(row, QEvent::MouseButtonPress, {row->width() / 2.0, row->height() / 2.0});
  QCoreApplication::processEvents();
  EXPECT_EQ(session().selectedBlurRegionId(), stored(0).id);
  EXPECT_TRUE(session().blurEditingActive());
  EXPECT_TRUE(session().cropEditingActive());
  EXPECT_NE(section().details(), nullptr);
  EXPECT_EQ(undo().undoActionName(), "Add Blur Region") << "selecting is not an edit";
}

TEST_F(BlurRegionsTest, EachEditIsOneNamedStep) {
  BlurRegion tracked = region("t", "Обличчя");
  tracked.rectTrack = KeyframeTrack<RegionRect>{{{0, tracked.rect, Interpolation::smooth}}};
  loadRegions({region("a"), tracked, region("z")});
  ASSERT_EQ(section().rows().size(), 3u);
  EXPECT_EQ(section().rows()[2].name->text(), "Зона 3");
  EXPECT_NE(section().rows()[1].trackedMark, nullptr);
  EXPECT_EQ(section().rows()[0].trackedMark, nullptr);
  EXPECT_EQ(section().rows()[0].span->text(), "00:00:03:10 \u2013 00:00:06:10");

  expectOneStep([&] { section().rows()[0].enabledBox->click(); }, "Disable Blur Region");
  EXPECT_FALSE(stored(0).enabled);
  expectOneStep([&] { section().rows()[0].enabledBox->click(); }, "Enable Blur Region");

  session().setSelectedBlurRegionId("a");
  QCoreApplication::processEvents();
  ASSERT_NE(section().radiusField(), nullptr);
  EXPECT_EQ(section().radiusField()->displayText(), "30 px");
  expectOneStep([&] { typeInto(section().radiusField(), "0"); }, "Edit Blur Region");
  EXPECT_EQ(stored(0).radius, 1);
  expectOneStep([&] { typeInto(section().radiusField(), "500"); }, "Edit Blur Region");
  EXPECT_EQ(stored(0).radius, 200);
  // A scrub is live and then one step back to where it started.
  const double before = stored(0).feather;
  expectOneStep([&] { drag(section().featherField()->scrubArea(), 5, {12, 20, 40}); }, "Edit Blur Region");
  EXPECT_NE(stored(0).feather, before);

  expectOneStep([&] { section().stylePicker()->onSelected(1); }, "Blur Region Style");
  EXPECT_EQ(stored(0).style, BlurRegion::Style::pixelate);

  // Start at a playhead past the clip's end: D − 1; end before the clip: 1.
  playhead(1000);
  expectOneStep([&] { section().spanButton("arrow.right.to.line")->click(); }, "Blur Region Span");
  EXPECT_EQ(stored(0).startOffset, 89);
  playhead(0);
  expectOneStep([&] { section().spanButton("arrow.left.to.line")->click(); }, "Blur Region Span");
  EXPECT_EQ(stored(0).endOffset, 1);
  EXPECT_EQ(stored(0).startOffset, std::nullopt) << "an end at or before the start clears it";
  expectOneStep([&] { section().spanButton("arrow.left.and.right")->click(); }, "Blur Region Span");
  EXPECT_EQ(stored(0).endOffset, std::nullopt);
  EXPECT_EQ(section().spanButton("diamond.slash"), nullptr) << "untracked";
  playhead(130);
  expectOneStep([&] { section().spanButton("diamond")->click(); }, "Blur Region Keyframe");
  EXPECT_EQ(stored(0).rectTrack->keyframes.at(0).frame, 30);

  // A polygon shows no shape; choosing one drops its points.
  session().setSelectedBlurRegionId("z");
  session().mutateActiveTimeline([](Timeline& t) {
    BlurRegion& z = t.tracks[0].clips[0].blurRegions->at(2);
    z.shape = BlurRegion::Shape::polygon;
    z.points = std::vector<RegionPoint>{{0, 0}, {1, 0}, {0, 1}};
  });
  undo().removeAllActions();
  QCoreApplication::processEvents();
  EXPECT_EQ(section().shapePicker()->selected(), std::nullopt);
  expectOneStep([&] { section().shapePicker()->onSelected(1); }, "Blur Region Shape");
  EXPECT_EQ(stored(2).shape, BlurRegion::Shape::ellipse);
  EXPECT_FALSE(stored(2).points);

  // Deleting the selected region removes the details and renumbers.
  expectOneStep([&] { section().rows()[0].deleteButton->click(); }, "Remove Blur Region");
  EXPECT_EQ(section().rows()[1].name->text(), "Зона 2");
  EXPECT_NE(section().details(), nullptr) << "another region was deleted";
  section().rows()[1].deleteButton->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(session().selectedBlurRegionId(), std::nullopt);
  EXPECT_EQ(section().details(), nullptr);
}

}  // namespace
}  // namespace tremvalo::inspectortest
