// The Video tab on real clips through the document's undo manager: values
// at the playhead, each edit one named step whose undo and redo restore
// the exact JSON, keyframe buttons, crop presets, flips and blend modes.
#include <QAction>
#include <QLineEdit>
#include <QMenu>

#include "InspectorFixture.h"
#include "views/controls/ClipValues.h"
#include "views/controls/InspectorKit.h"
#include "views/controls/InspectorPositionFields.h"
#include "views/controls/ScrubbableNumberField.h"
#include "views/inspector/keyframes/KeyframeControls.h"
#include "views/inspector/keyframes/KeyframesLane.h"
#include "views/inspector/tabs/VideoTab.h"

namespace tremvalo::inspectortest {
namespace {

// Edits clips through the tab's fields, buttons and menus and compares the stored transform, crop,
// blend mode and keyframes with hand-worked numbers. Fields show percent or canvas pixels while
// clips hold fractions, and keyframes count from the clip's start while the playhead counts from
// the timeline's. The tab is looked up afresh on nearly every use, since a new selection can
// replace it. Session changes reach the widgets when the event loop turns, so the tests process
// events between moving the playhead and reading a field. The last two tests count builds and
// syncs to keep updates cheap with many clips selected.
class VideoTabTest : public InspectorTest {
 protected:
  VideoTab& tab() {
    VideoTab* t = view->currentPane()->findChild<VideoTab*>();
    EXPECT_NE(t, nullptr);
    return *t;
  }
  // A press without moves opens the editor, and Return commits the text. Text the field refuses
  // goes through the same path, so a caller can use this to show that nothing was stored.
  void type(ScrubbableNumberField* field, const QString& text) {
    drag(field->scrubArea(), 5, {});
    ASSERT_TRUE(field->isEditing());
    field->editor()->setText(text);
    QTest::keyClick(field->editor(), Qt::Key_Return);
  }
  void press(QAbstractButton* b) {
    b->click();
    // Lets the tab catch up with the change before the caller reads it or looks a widget up again.
    QCoreApplication::processEvents();
  }
};

TEST_F(VideoTabTest, PositionShowsCanvasPixelsAndTypesOneStep) {
  Clip half = clip("h", ClipType::video, 0, 100);
  // The fields show the top left corner, not the centre. A half-size clip centred at 0.5 has its
  // corner at 0.5 - 0.25 = 0.25, which on a 1920 by 1080 canvas is 480 and 270.
  half.transform.width = half.transform.height = 0.5;
  Clip full = clip("f", ClipType::video, 100, 100);
  load({track("V", ClipType::video, {half, full})});
  show();
  select({"h"});
  EXPECT_EQ(tab().positionFields()->xField()->displayText(), "480");
  EXPECT_EQ(tab().positionFields()->yField()->displayText(), "270");

  select({"f"});
  EXPECT_EQ(tab().positionFields()->xField()->displayText(), "0");
  expectOneStep([&] { type(tab().positionFields()->xField(), "960"); }, "Change Position");
  // 960 of 1920 puts the left edge at 0.5. Half the full width is added to get the centre, 1.0,
  // which lies on the canvas's right edge. The vertical centre must not move.
  EXPECT_DOUBLE_EQ(clipNamed("f").transform.centerX, 1.0);
  EXPECT_DOUBLE_EQ(clipNamed("f").transform.centerY, 0.5);

  // Once the position is keyframed, the keyframe goes at the playhead.
  Clip keyed = clipNamed("f");
  // One keyframe at the clip's start is enough to make the position animated. From then on an edit
  // writes to the track and no longer to the static transform.
  keyed.positionTrack = KeyframeTrack<AnimPair>{{{0, {0, 0}, Interpolation::linear}}};
  // Puts the prepared clip straight into the timeline, at index 1 because it was loaded second.
  session().mutateActiveTimeline([&](Timeline& t) { t.tracks[0].clips[1] = keyed; });
  playhead(130);
  QCoreApplication::processEvents();
  expectOneStep([&] { type(tab().positionFields()->xField(), "192"); }, "Change Position");
  const Clip after = clipNamed("f");
  ASSERT_EQ(after.positionTrack->keyframes.size(), 2u);
  // Playhead 130 less the clip's start at 100 gives keyframe frame 30.
  EXPECT_EQ(after.positionTrack->keyframes[1].frame, 30);
  // The track stores the corner as a fraction, 192 / 1920 = 0.1. Stored as a centre, this
  // full-width clip would have 0.6 instead.
  EXPECT_DOUBLE_EQ(after.positionTrack->keyframes[1].value.a, 0.1);
  EXPECT_DOUBLE_EQ(after.transform.centerX, 1.0) << "the static centre stays";
}

TEST_F(VideoTabTest, KeyframedOpacityShowsAndWritesAtThePlayhead) {
  Clip c = clip("c", ClipType::video, 100, 60);
  // Opacity falls from 1 to 0 over 30 frames. Playhead 115 is frame 15 of the clip, halfway, so
  // the field reads 50%.
  c.opacityTrack = KeyframeTrack<double>{{{0, 1.0, Interpolation::linear}, {30, 0.0, Interpolation::linear}}};
  load({track("V", ClipType::video, {c})});
  show();
  select({"c"});
  playhead(115);
  QCoreApplication::processEvents();
  EXPECT_EQ(tab().opacityField()->displayText(), "50%");
  expectOneStep([&] { type(tab().opacityField(), "80"); }, "Change Opacity");
  const Clip after = clipNamed("c");
  // The new keyframe is inserted in frame order between the two old ones, which is why it is found
  // at index 1.
  ASSERT_EQ(after.opacityTrack->keyframes.size(), 3u);
  EXPECT_EQ(after.opacityTrack->keyframes[1].frame, 15);
  EXPECT_DOUBLE_EQ(after.opacityTrack->keyframes[1].value, 0.8);
  // The static opacity stays as it was, because the edit went to the track.
  EXPECT_DOUBLE_EQ(after.opacity, 1.0);
  // Before the clip the field shows the first keyframe's value.
  playhead(10);
  QCoreApplication::processEvents();
  EXPECT_EQ(tab().opacityField()->displayText(), "100%");
}

TEST_F(VideoTabTest, ScaleIsMixedAcrossDifferentClipsAndNonFiniteTextCommitsNothing) {
  Clip a = clip("a", ClipType::video, 0, 50);
  Clip b = clip("b", ClipType::video, 50, 50);
  // Width and height change together, so the clip has one scale of 0.5 against the other's 1.0 and
  // the field has no common value to show.
  b.transform.width = b.transform.height = 0.5;
  load({track("V", ClipType::video, {a, b})});
  show();
  select({"a", "b"});
  EXPECT_EQ(tab().scaleField()->displayText(), "\u2014");
  EXPECT_EQ(tab().keyframeControls(AnimatableProperty::scale), nullptr) << "no keyframe buttons for several clips";
  const std::string before = json();
  // 1e999 looks like an ordinary number but is too large for a double, so it belongs with the
  // written forms of infinity. Each text goes through a full edit and commit.
  for (const char* text : {"nan", "inf", "-inf", "1e999", "infinity"}) type(tab().scaleField(), text);
  EXPECT_EQ(json(), before);
  expectOneStep([&] { type(tab().scaleField(), "80"); }, "Change Scale");
  EXPECT_DOUBLE_EQ(clipNamed("a").transform.width, 0.8);
  EXPECT_DOUBLE_EQ(clipNamed("b").transform.width, 0.8);
  EXPECT_EQ(tab().scaleField()->displayText(), "80%");
}

TEST_F(VideoTabTest, ResetTransformFitsTheSourceAndKeepsTheCrop) {
  Clip wide = clip("w", ClipType::video, 0, 100);
  // The order is centre x, centre y, width, height, rotation and the two flips. Every part differs
  // from the default, so a part the reset forgets would show up.
  wide.transform = {0.2, 0.3, 0.4, 0.4, 45, true, true};
  wide.opacity = 0.5;
  wide.fadeInFrames = 10;
  wide.fadeOutInterpolation = Interpolation::smooth;
  wide.opacityTrack = KeyframeTrack<double>{{{0, 0.2, Interpolation::linear}}};
  wide.rotationTrack = KeyframeTrack<double>{{{0, 10, Interpolation::linear}}};
  wide.crop = {0.1, 0, 0.1, 0};
  wide.cropTrack = KeyframeTrack<Crop>{{{0, {0.1, 0, 0.1, 0}, Interpolation::linear}}};
  Clip tall = clip("p", ClipType::video, 100, 100);
  tall.transform.rotation = 90;
  // No asset is registered for this clip, so its source size is unknown and the reset falls back
  // to the full canvas.
  Clip unknown = clip("u", ClipType::video, 200, 100);
  unknown.transform.width = 0.3;
  load({track("V", ClipType::video, {wide, tall, unknown})});
  // The second asset is portrait, 1080 by 1920, to make the fitted width differ from the full one.
  session().setMediaAssets({asset("media-w", ClipType::video), asset("media-p", ClipType::video, 1080, 1920)});
  show();
  select({"w", "p", "u"});
  expectOneStep([&] { press(tab().resetTransformButton()); }, "Reset Transform");
  struct Row {
    const char* id;
    // A 1080 by 1920 source fitted to a 1080 high canvas is 1080 * 1080 / 1920 = 607.5 wide, and
    // 607.5 / 1920 = 0.31640625. The clip's old rotation of 90 plays no part in the fit.
    Transform transform;
  } rows[] = {{"w", Transform{}}, {"p", Transform{0.5, 0.5, 0.31640625, 1, 0, false, false}}, {"u", Transform{}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    const Clip c = clipNamed(r.id);
    // The width comes out of a division, so it gets a small tolerance.
    EXPECT_NEAR(c.transform.width, r.transform.width, 1e-12);
    EXPECT_DOUBLE_EQ(c.transform.height, r.transform.height);
    EXPECT_EQ(c.transform.centerX, 0.5);
    EXPECT_EQ(c.transform.rotation, 0);
    EXPECT_FALSE(c.transform.flipHorizontal || c.transform.flipVertical);
    EXPECT_EQ(c.opacity, 1);
    // The tracks have to go as well: a remaining one would still override the reset static value.
    EXPECT_FALSE(c.opacityTrack || c.positionTrack || c.scaleTrack || c.rotationTrack);
    EXPECT_EQ(c.fadeInFrames, 0);
    EXPECT_EQ(c.fadeOutInterpolation, Interpolation::linear);
  }
  EXPECT_EQ(clipNamed("w").crop, (Crop{0.1, 0, 0.1, 0}));
  EXPECT_TRUE(clipNamed("w").cropTrack.has_value());
}

TEST_F(VideoTabTest, CropPresetsCentreTheKeptAreaAndCustomRecordsNothing) {
  // Crops are fractions cut from the left, top, right and bottom. A 9:16 area in 1920 by 1080
  // keeps 1080 * 9 / 16 = 607.5 pixels, or 0.31640625 of the width. The other 0.68359375 is halved
  // into 0.341796875 a side. The portrait case is the same sum turned on its side, and a source
  // that already has the ratio gives an empty crop.
  struct Case {
    CropAspectLock lock;
    std::pair<int64_t, int64_t> source;
    Crop crop;
  } cases[] = {
      {CropAspectLock::r9x16, {1920, 1080}, {0.341796875, 0, 0.341796875, 0}},
      {CropAspectLock::r16x9, {1080, 1920}, {0, 0.341796875, 0, 0.341796875}},
      {CropAspectLock::r16x9, {1920, 1080}, {}},
      {CropAspectLock::original, {1920, 1080}, {}},
  };
  for (const Case& c : cases) {
    const auto crop = clipvalues::cropForPreset(c.lock, c.source);
    ASSERT_TRUE(crop);
    EXPECT_DOUBLE_EQ(crop->left, c.crop.left);
    EXPECT_DOUBLE_EQ(crop->right, c.crop.right);
    EXPECT_DOUBLE_EQ(crop->top, c.crop.top);
    EXPECT_DOUBLE_EQ(crop->bottom, c.crop.bottom);
  }
  // The result is still a value, an empty crop, and not a missing one.
  EXPECT_EQ(clipvalues::cropForPreset(CropAspectLock::r1x1, std::nullopt), Crop{}) << "unknown size: no crop";

  Clip c = clip("c", ClipType::video, 0, 100);
  // An off-centre crop, so that the undo below has a recognisable state to return to.
  c.crop = {0.2, 0.2, 0, 0};
  load({track("V", ClipType::video, {c})});
  show();
  select({"c"});
  expectOneStep([&] { choose(tab().cropMenu(), "9:16"); }, "Change Crop");
  EXPECT_DOUBLE_EQ(clipNamed("c").crop.left, 0.341796875);
  EXPECT_EQ(tab().cropMenu()->faceText(), "9:16");
  const std::string before = json();
  const QString step = undo().undoActionName();
  // Custom changes only the session's aspect lock. The JSON and the name on the undo stack must
  // both stay as they were.
  choose(tab().cropMenu(), "Custom");
  EXPECT_EQ(session().cropAspectLock(), CropAspectLock::free);
  EXPECT_EQ(json(), before);
  EXPECT_EQ(undo().undoActionName(), step);
  // One undo has to reach back past the Custom choice to the crop from before 9:16. Had Custom
  // recorded a step, this would only have undone that.
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(clipNamed("c").crop, (Crop{0.2, 0.2, 0, 0})) << "the Custom choice was no step";

  // The crop button switches canvas editing, never with blur editing.
  session().setBlurEditingActive(true);
  // Turning crop editing on must turn blur editing off, so the two modes are never active together
  // here.
  press(tab().cropButton());
  EXPECT_TRUE(session().cropEditingActive());
  EXPECT_FALSE(session().blurEditingActive());
  EXPECT_EQ(tab().cropButton()->toolTip(), "Stop editing crop on canvas");
}

TEST_F(VideoTabTest, FlipsFollowTheFirstClipAndBlendModesStoreNormalAsNone) {
  Clip a = clip("a", ClipType::video, 0, 50);
  // The clips start out differently. The button shows the first clip's state, and a click gives
  // both clips the opposite of that. Flipping each by itself would have left b flipped.
  a.transform.flipHorizontal = true;
  a.blendMode = BlendMode::multiply;
  Clip b = clip("b", ClipType::video, 50, 50);
  b.blendMode = BlendMode::screen;
  load({track("V", ClipType::video, {a, b})});
  show();
  select({"a", "b"});
  EXPECT_TRUE(tab().flipHorizontalButton()->isChecked());
  EXPECT_EQ(tab().flipHorizontalButton()->toolTip(), "Remove horizontal flip");
  expectOneStep([&] { press(tab().flipHorizontalButton()); }, "Flip Horizontal");
  EXPECT_FALSE(clipNamed("a").transform.flipHorizontal);
  EXPECT_FALSE(clipNamed("b").transform.flipHorizontal);

  // Multiply and screen have no common face, hence the dash.
  EXPECT_EQ(tab().blendMenu()->faceText(), "\u2014");
  expectOneStep([&] { choose(tab().blendMenu(), "Overlay"); }, "Blend Mode");
  EXPECT_EQ(clipNamed("b").blendMode, BlendMode::overlay);
  EXPECT_EQ(tab().blendMenu()->faceText(), "Overlay");
  expectOneStep([&] { choose(tab().blendMenu(), "Normal"); }, "Blend Mode");
  // Normal is stored as no value at all, so the field is empty and not set to some normal mode.
  EXPECT_FALSE(clipNamed("a").blendMode.has_value());
  EXPECT_FALSE(clipNamed("b").blendMode.has_value());
}

TEST_F(VideoTabTest, KeyframeButtonsNavigateAndStampInsideTheClip) {
  Clip c = clip("c", ClipType::video, 100, 60);
  c.opacityTrack = KeyframeTrack<double>{{{0, 1.0, Interpolation::linear}, {30, 0.0, Interpolation::linear}}};
  // The second clip covers frames 0 to 400, so the timeline runs on past the end of c at 160. It
  // is also the extra clip selected near the end of the test.
  load({track("V", ClipType::video, {c}), track("V2", ClipType::video, {clip("late", ClipType::video, 0, 400)})});
  show();
  select({"c"});
  playhead(115);
  QCoreApplication::processEvents();
  KeyframeControls* controls = tab().keyframeControls(AnimatableProperty::opacity);
  ASSERT_NE(controls, nullptr);
  EXPECT_EQ(controls->diamond()->symbol(), "diamond");
  EXPECT_EQ(controls->diamond()->toolTip(), "Add keyframe at playhead");
  press(controls->previousButton());
  // Keyframes 0 and 30 of a clip that starts at 100 lie at timeline frames 100 and 130. The
  // playhead goes back to 115 before each jump, so both start between the two.
  EXPECT_EQ(session().currentFrame(), 100);
  playhead(115);
  press(controls->nextButton());
  EXPECT_EQ(session().currentFrame(), 130);
  playhead(115);
  QCoreApplication::processEvents();
  expectOneStep([&] { press(tab().keyframeControls(AnimatableProperty::opacity)->diamond()); }, "Add Keyframe");
  // keyframeFrames answers in timeline frames, unlike the frames in the track, so the new one is
  // 115 and not 15.
  EXPECT_EQ(clipNamed("c").keyframeFrames(AnimatableProperty::opacity), (std::vector<int64_t>{100, 115, 130}));
  EXPECT_EQ(tab().keyframeControls(AnimatableProperty::opacity)->diamond()->symbol(), "diamond.fill");
  // On an existing keyframe the same button removes it, and the filled symbol checked above is
  // what tells the user so.
  expectOneStep([&] { press(tab().keyframeControls(AnimatableProperty::opacity)->diamond()); }, "Delete Keyframe");

  // The clip covers 100 up to but not including 160, so this is the first frame past it.
  playhead(160);
  QCoreApplication::processEvents();
  controls = tab().keyframeControls(AnimatableProperty::opacity);
  EXPECT_FALSE(controls->diamond()->isEnabled()) << "the clip's end is outside it";
  EXPECT_EQ(controls->diamond()->toolTip(), "Move playhead inside the clip");
  EXPECT_FALSE(controls->nextButton()->isEnabled());

  // The bar at the foot opens the keyframes panel beside the controls and
  // keeps the choice; a second clip folds it away and dims the bar.
  EXPECT_EQ(tab().keyframesPanel(), nullptr);
  EXPECT_EQ(tab().toggleBar()->button()->toolTip(), "Show keyframe timeline");
  // button() has no click of its own as typed here, so it is cast to the button class that press
  // needs.
  press(qobject_cast<QAbstractButton*>(tab().toggleBar()->button()));
  EXPECT_TRUE(session().keyframesPanelVisible());
  ASSERT_NE(tab().keyframesPanel(), nullptr);
  EXPECT_EQ(tab().keyframesPanel()->lanes().size(), 5u);
  select({"c", "late"});
  EXPECT_EQ(tab().keyframesPanel(), nullptr);
  EXPECT_FALSE(tab().toggleBar()->button()->isEnabled());
  EXPECT_EQ(tab().toggleBar()->button()->toolTip(), "Select a single clip to enable");
  // The panel is gone because two clips are selected, but the session's setting is left alone.
  // Hiding and the user's choice are kept apart.
  EXPECT_TRUE(session().keyframesPanelVisible()) << "the preference stays";
  // Turns the setting off again, as it outlives the changes of selection above.
  session().setKeyframesPanelVisible(false);
}

TEST_F(VideoTabTest, AScrubOverTenClipsIsOneStepAndTicksBuildNothing) {
  std::vector<Clip> clips;
  std::set<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    const std::string id = "c" + std::to_string(i);
    clips.push_back(clip(id, ClipType::video, i * 30, 30));
    // Rotation runs from 0 to 90 across the clip's 30 frames, so the value shown really changes
    // from tick to tick.
    clips.back().rotationTrack = KeyframeTrack<double>{{{0, 0, Interpolation::linear}, {29, 90, Interpolation::linear}}};
    ids.insert(id);
  }
  load({track("V", ClipType::video, clips)});
  show();
  select(ids);
  // The baseline is read after the selection, whose own build must not be counted.
  const int builds = view->buildCount();
  const QList<QWidget*> widgets = view->findChildren<QWidget*>();
  // Forty ticks carry the playhead over the join at frame 30, from the first clip into the second.
  for (int64_t f = 0; f < 40; ++f) {
    playhead(f);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(view->buildCount(), builds);
  // The lists compare pointers, so a widget destroyed and made again would be noticed even if the
  // number stayed the same.
  EXPECT_EQ(view->findChildren<QWidget*>(), widgets) << "ticks update values in place";

  std::vector<double> xs;
  // The moves run from x = 10 to x = 39. The last one is 34 from the press at 5, and at one
  // percent a pixel that takes the scale from 100 to 134%.
  for (int i = 1; i <= 30; ++i) xs.push_back(5 + 4 + i);
  expectOneStep([&] { drag(tab().scaleField()->scrubArea(), 5, xs); }, "Change Scale");
  for (const Clip& c : session().activeTimeline().tracks[0].clips) EXPECT_DOUBLE_EQ(c.transform.width, 1.34);
  EXPECT_EQ(view->buildCount(), builds) << "live edits rebuild nothing";
}

TEST_F(VideoTabTest, AnEditOfManyClipsSyncsOnceWhenTheLoopTurns) {
  std::vector<Clip> clips;
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    ids.push_back("c" + std::to_string(i));
    clips.push_back(clip(ids.back(), ClipType::video, i * 30, 30));
  }
  load({track("V", ClipType::video, clips)});
  show();
  select(std::set<std::string>(ids.begin(), ids.end()));
  // Both counters are read once the view has settled on the selection, so the differences below
  // belong to the edit alone.
  const int syncs = view->syncCount();
  const int builds = view->buildCount();
  // Each stored clip's write sends its own change signals.
  session().commitClipProperties(ids, [](Clip& c) { c.transform.width = c.transform.height = 0.8; });
  playhead(12);
  // The view only notes that it is out of date during the edit and the playhead move, and reads
  // nothing until control returns to the event loop.
  EXPECT_EQ(view->syncCount(), syncs) << "nothing is synced half way through";
  QCoreApplication::processEvents();
  // Ten clips and a moved playhead share a single sync. The undo below is again one sync for all
  // ten.
  EXPECT_EQ(view->syncCount(), syncs + 1);
  EXPECT_EQ(tab().scaleField()->displayText(), "80%");
  ASSERT_TRUE(undo().undo());
  QCoreApplication::processEvents();
  EXPECT_EQ(view->syncCount(), syncs + 2);
  EXPECT_EQ(tab().scaleField()->displayText(), "100%");
  EXPECT_EQ(view->buildCount(), builds);
}

}  // namespace
}  // namespace tremvalo::inspectortest
