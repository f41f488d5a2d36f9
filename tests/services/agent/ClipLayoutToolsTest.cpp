// apply_layout through the executor: refusals, new media on new tracks,
// and existing clips framed into slots.
#include "services/agent/ClipToolsFixture.h"

namespace tremvalo::test {
namespace {

// Holds the shared timeline and the JSON builders for the tests below. The clip times are chosen
// for the overlap checks: a covers frames 0 to 100 and b 50 to 150, so they share 50 to 100, while
// late starts at 200 and meets neither. The tests look clips up by these ids, so changing a start
// or length here changes which refusal a case reaches.
class LayoutToolTest : public ClipToolsTest {
 protected:
  LayoutToolTest() {
    vm().mutateActiveTimeline([](Timeline& t) { t.settingsConfigured = true; });
    Clip a = clipOf("a", ClipType::video, 0, 100);
    Clip b = clipOf("b", ClipType::video, 50, 100);
    Clip late = clipOf("late", ClipType::video, 200, 100);
    a.mediaRef = b.mediaRef = late.mediaRef = "wide";
    // Position keyframes, opacity keyframes and a rotation are put on a so that the re-layout test
    // can tell which of them a layout clears and which it keeps. They must be set before
    // setTracks, which is handed the finished clips.
    a.positionTrack = KeyframeTrack<AnimPair>{{{0, AnimPair{0.1, 0.1}, Interpolation::linear}}};
    a.opacityTrack = KeyframeTrack<double>{{{0, 0.5, Interpolation::linear}}};
    a.transform.rotation = 30;
    setTracks({trackOf("V1", ClipType::video, {a, late}), trackOf("V2", ClipType::video, {b}),
               trackOf("A1", ClipType::audio, {clipOf("s", ClipType::audio, 0, 100)})});
    asset("wide", ClipType::video, 10, true);
    asset("song", ClipType::audio, 10);
    endTurn();
  }
  // Merges the extra fields into the entry one by one, so unknown or conflicting keys reach the
  // tool as written and can be refused there.
  static Json slot(const std::string& id, Json more) {
    Json e = {{"slot", id}};
    for (auto& [k, v] : more.items()) e[k] = v;
    return e;
  }
  // mediaRef is written after the caller's extras and replaces one given there, so cases that need
  // another asset, such as song, call slot directly.
  static Json media(const std::string& id, Json more = Json::object()) {
    more["mediaRef"] = "wide";
    return slot(id, more);
  }
  static Json clips(const std::string& id, std::vector<std::string> ids) { return slot(id, {{"clipIds", ids}}); }
  // Entries keep their order in the slots array, which is what the index in messages like slots[1]
  // refers to. The extras go beside it at the top level, for example fit, startFrame or endFrame.
  static Json layout(const std::string& name, std::vector<Json> entries, Json more = Json::object()) {
    Json args = {{"layout", name}, {"slots", Json::array()}};
    for (Json& s : entries) args["slots"].push_back(s);
    for (auto& [k, v] : more.items()) args[k] = v;
    return args;
  }
};

TEST_F(LayoutToolTest, Refusals) {
  // With an end frame the new-clip range check passes, so the cases using this get as far as the
  // asset lookup and its type check. No startFrame is needed for that.
  const Json span = {{"endFrame", 60}};
  // Messages are compared in full, so the table also fixes which check speaks first when the
  // arguments break several rules. The first case has both an unknown field and the misspelt
  // layout Full, and the field is reported; a repeated top_left is reported before the three empty
  // grid slots; a bad anchor name comes before anchorX 3 being out of range.
  struct Case {
    Json args;
    std::string message;
  } cases[] = {
      {layout("Full", {media("main", {{"x", 1}})}), "slots[0]: unknown field(s) 'x'. Allowed: anchor, anchorX, anchorY, clipIds, mediaRef, slot."},
      {layout("Full", {media("main")}),
       "unknown layout 'Full'. Valid: full, side_by_side, top_bottom, pip_bottom_right, pip_bottom_left, pip_top_right, "
       "pip_top_left, grid_2x2, main_sidebar, three_up"},
      {layout("full", {media("main")}, {{"fit", "cover"}}), "invalid fit 'cover'. Valid: fill, fit"},
      {layout("full", {}), "apply_layout needs a non-empty 'slots' array"},
      {layout("full", {media("left")}), "slots[0]: 'left' is not a slot of layout 'full'. Slots: main"},
      {layout("grid_2x2", {media("top_left"), media("top_left")}), "slots[1]: duplicate slot 'top_left'"},
      {layout("grid_2x2", {media("top_left"), media("top_right"), media("bottom_left")}),
       "layout 'grid_2x2' needs every slot filled. Missing: bottom_right"},
      {layout("full", {slot("main", {{"mediaRef", "wide"}, {"clipIds", {"a"}}})}),
       "slots[0]: provide exactly one of 'mediaRef' or 'clipIds'"},
      {layout("full", {slot("main", {{"anchor", "top"}})}), "slots[0]: provide exactly one of 'mediaRef' or 'clipIds'"},
      {layout("full", {slot("main", {{"clipIds", Json::array()}})}), "slots[0]: 'clipIds' must not be empty"},
      {layout("side_by_side", {clips("left", {"a"}), clips("right", {"b", "a"})}),
       "slots[1]: clip 'a' is assigned to more than one slot; each clip can fill only one."},
      {layout("side_by_side", {media("left"), clips("right", {"b"})}),
       "apply_layout: don't mix 'mediaRef' and 'clipIds' — either place new clips (all mediaRef) or re-layout existing "
       "clips (all clipIds)."},
      {layout("full", {media("main", {{"anchor", "Left"}, {"anchorX", 3}})}),
       "slots[0]: invalid anchor 'Left'. Valid: bottom, bottom_left, bottom_right, center, left, right, top, top_left, "
       "top_right, or anchorX/anchorY for in-between values."},
      {layout("full", {media("main", {{"anchorX", 1.0001}, {"anchorY", 2}})}),
       "slots[0]: anchorX must be between 0 and 1 (got 1.0001)"},
      {layout("full", {media("main", {{"anchorY", -0.1}})}), "slots[0]: anchorY must be between 0 and 1 (got -0.1)"},
      {layout("full", {media("main")}), "apply_layout placing new clips requires endFrame > startFrame."},
      {layout("full", {media("main")}, {{"startFrame", 5}, {"endFrame", 5}}),
       "apply_layout placing new clips requires endFrame > startFrame."},
      {layout("full", {media("main")}, {{"startFrame", -1}, {"endFrame", 5}}), "startFrame must be >= 0 (got -1)"},
      {layout("full", {slot("main", {{"mediaRef", "song"}})}, span),
       "slot 'main': asset song is audio; layout slots take video or image."},
      {layout("full", {slot("main", {{"mediaRef", "nope"}})}, span), "Media asset not found: nope"},
      {layout("full", {clips("main", {"s"})}), "slot 'main': clip s is audio; layout applies to video/image clips."},
      {layout("full", {clips("main", {"ghost"})}), "slot 'main': clip not found: ghost"},
      {layout("side_by_side", {clips("left", {"a"}), clips("right", {"late"})}),
       "the selected clips never play at the same time, so no single frame shows every region. Overlap their "
       "timeline ranges (or place new clips with mediaRef) before laying them out."},
  };
  // The cases run in turn against one timeline, so a refused call has to leave the clips as they
  // were for later rows to hold. The trace names the row that failed by its expected message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused("apply_layout", c.args, c.message);
  }
  // Spans are half-open: touching clips of two slots on one track pass
  // this test, one more frame of overlap does not.
  vm().mutateActiveTimeline([](Timeline& t) {
    // Covers frames 100 up to but not including 150, so it starts just where a ends. Inserting at
    // index 1 puts it between a and late and keeps the track in time order.
    Clip o = clipOf("o", ClipType::video, 100, 50);
    o.mediaRef = "wide";
    t.tracks[0].clips.insert(t.tracks[0].clips.begin() + 1, o);
  });
  endTurn();
  expectRefused("apply_layout", layout("side_by_side", {clips("left", {"a"}), clips("right", {"o"})}),
                "the selected clips never play at the same time, so no single frame shows every region. Overlap "
                "their timeline ranges (or place new clips with mediaRef) before laying them out.");
  // Moving the start to 99 makes frame 99 common to both clips. The shared-moment check is now
  // satisfied, and the refusal comes from the same-track check instead.
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips[1].startFrame = 99; });
  endTurn();
  expectRefused("apply_layout", layout("side_by_side", {clips("left", {"a"}), clips("right", {"o"})}),
                "clips in slots 'left' and 'right' are on the same track and their times overlap; only the first "
                "would render. Move them to separate tracks (or place new clips with mediaRef) so every region "
                "shows.");
  // A named anchor sets both axes, and an explicit number then replaces its own axis only: top
  // supplies the 0.0 for y, while x comes from anchorX.
  EXPECT_EQ(ToolExecutor::resolveAnchor({{"anchor", "top"}, {"anchorX", 0.2}}, "p"), std::make_pair(0.2, 0.0));
}

TEST_F(LayoutToolTest, PictureInPictureStacksTheInsetOnTop) {
  const Json result = expectStep(
      "apply_layout", layout("pip_bottom_right", {media("main"), media("inset")}, {{"startFrame", 10}, {"endFrame", 70}}),
      "Apply Layout (Agent)");
  // Three tracks from the fixture plus one new video track for each of the two slots make at least
  // five. Being an ASSERT, it stops the test before the indexing below could run on too short a
  // list.
  ASSERT_GE(active().tracks.size(), 5u);
  // Index 0 is the top of the stack, so the inset has to land there with main beneath it, although
  // the call lists main first. In the other order the full-frame main would cover the inset.
  const Clip& inset = track(0).clips.at(0);
  const Clip& main = track(1).clips.at(0);
  EXPECT_EQ(inset.startFrame, 10);
  // The length is endFrame minus startFrame, 70 - 10 = 60, and not the length of the asset.
  EXPECT_EQ(inset.durationFrames, 60);
  EXPECT_NEAR(inset.transform.width, 0.28, 1e-9);
  EXPECT_EQ(main.transform.width, 1.0);
  // V1 was at index 0, so finding it at 2 shows the new tracks were inserted above the existing
  // ones and replaced none of them.
  EXPECT_EQ(track(2).id, "V1");
  // The linked sound is placed but not framed or listed.
  EXPECT_EQ(result["slots"]["inset"].size(), 1u);
  EXPECT_EQ(result["layout"], "pip_bottom_right");
}

TEST_F(LayoutToolTest, ExistingClipsTakeTheSlotAndLoseTheirMotion) {
  const Json result = expectStep("apply_layout", layout("side_by_side", {clips("left", {"a"}), clips("right", {"b"})}),
                                 "Apply Layout (Agent)");
  const Clip a = clip("a");
  // Re-layout changes the framing but not the timing. Rotation and position keyframes are cleared,
  // since they would move the picture out of its slot; opacity keyframes do not affect placement
  // and survive.
  EXPECT_EQ(a.startFrame, 0);
  EXPECT_EQ(a.transform.rotation, 0.0);
  EXPECT_FALSE(a.positionTrack.has_value());
  EXPECT_TRUE(a.opacityTrack.has_value());
  // A 16:9 picture in a half-width slot of a 16:9 canvas: cropped evenly.
  EXPECT_NEAR(a.crop.left, a.crop.right, 1e-12);
  // Equal crops alone would also pass at zero, so this proves that a crop took place. Filling a
  // slot half the canvas wide at full height keeps half of the picture's width, or about 0.25 off
  // either side.
  EXPECT_GT(a.crop.left, 0);
  // Existing clips stay on their own tracks, so the tool cannot promise the stacking it gives new
  // clips and returns this advice instead.
  EXPECT_EQ(result["notes"], Json::array({"Stacking follows current track order (index 0 on top); fix with "
                                          "manage_tracks reorder if an inset isn't on top."}));
}

TEST_F(LayoutToolTest, AWidePictureInATallFrameKeepsItsAnchoredSide) {
  vm().mutateActiveTimeline([](Timeline& t) {
    t.width = 1080;
    t.height = 1920;
  });
  endTurn();
  struct Case {
    const char* anchor;
    // The share of the overflow taken from the left edge: 0 keeps the left side of the picture, 1
    // keeps the right side.
    double left;
  } cases[] = {{"left", 0.0}, {"center", 0.5}, {"right", 1.0}};
  // Fraction of the source width that does not fit when a 1920 by 1080 picture fills a 1080 by
  // 1920 frame by height. The aspect ratios are 0.5625 and about 1.778, so about 0.316 of the
  // width stays and 0.684 is cropped; center takes about 0.342 from either side.
  const double overflow = 1.0 - (1080.0 / 1920.0) / (1920.0 / 1080.0);
  // The same clip is laid out three times without a reset, so this also checks that a new layout
  // works from the whole picture and does not add its crop to the previous one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anchor);
    expectStep("apply_layout", layout("full", {slot("main", {{"clipIds", {"a"}}, {"anchor", c.anchor}})}),
               "Apply Layout (Agent)");
    EXPECT_NEAR(clip("a").crop.left, overflow * c.left, 1e-12);
    EXPECT_NEAR(clip("a").crop.right, overflow * (1 - c.left), 1e-12);
    EXPECT_EQ(clip("a").crop.top, 0.0);
  }
}

}  // namespace
}  // namespace tremvalo::test
