// The active timeline, clip lookup and clip placement.
#include "SessionFixture.h"

namespace tremvalo::testing {
namespace {

// Starts each test with two timelines, A active with the only tab and B closed, and one clip in
// each.
class ActiveTimelineTest : public SessionTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because load writes into the session that vm points to.
    SessionTest::SetUp();
    load(*vm, {timelineNamed("A", "A", {track(ClipType::video, {clip("a1", 0, 10)})}),
               timelineNamed("B", "B", {track(ClipType::video, {clip("b1", 0, 10)})})});
  }
};

TEST_F(ActiveTimelineTest, WritingTheTimelineReplacesByIdOrTakesOverTheActiveOne) {
  // Its own id: replaced in place.
  Timeline edited = vm->timeline();
  edited.name = "A edited";
  // The id matches the active timeline, so only the content changes. Neither the active id nor the
  // tabs move.
  vm->setTimeline(edited);
  EXPECT_EQ(vm->timelines()[0].name, "A edited");
  EXPECT_EQ(vm->activeTimelineId(), "A");
  EXPECT_EQ(vm->openTimelineIds(), std::vector<std::string>{"A"});

  // Another, closed timeline: replaced, activated and its tab appended.
  Timeline b = *vm->timeline("B");
  b.name = "B edited";
  // The id decides the target and not the active timeline: B at index 1 is overwritten, and the
  // session switches to it.
  vm->setTimeline(b);
  EXPECT_EQ(vm->activeTimelineId(), "B");
  EXPECT_EQ(vm->timelines()[1].name, "B edited");
  EXPECT_EQ(vm->openTimelineIds(), (std::vector<std::string>{"A", "B"}));

  // A new id replaces the active element and renames its tab.
  Timeline fresh = timelineNamed("C", "C");
  // No timeline has the id C, so the active one, B, gives up its place. The list keeps two
  // elements, and the tab that read B now reads C in the same position.
  vm->setTimeline(fresh);
  EXPECT_EQ(vm->activeTimelineId(), "C");
  ASSERT_EQ(vm->timelines().size(), 2u);
  EXPECT_EQ(vm->timelines()[1].id, "C");
  EXPECT_EQ(vm->openTimelineIds(), (std::vector<std::string>{"A", "C"}));
}

TEST_F(ActiveTimelineTest, ClipsAreFoundInTheActiveTimelineOnly) {
  EXPECT_EQ(vm->findClip("a1"), (ClipLocation{0, 0}));
  // The clip b1 exists in B, but the lookup doesn't reach into inactive timelines.
  EXPECT_FALSE(vm->findClip("b1"));
  EXPECT_FALSE(vm->clipFor("nope"));
  EXPECT_EQ(vm->clipFor("a1")->startFrame, 0);
}

TEST_F(SessionTest, PlacingClipsSetsTrimsLinksAndFit) {
  // The trim fields are frames cut from the start and the end of the source. The optional pair is
  // what the caller asks for, the "want" pair is what the clip must end up with.
  struct Case {
    const char* name;
    AssetSpec asset;
    ClipType trackType;
    int64_t duration;
    std::optional<SourceSegment> segment;
    std::optional<int64_t> trimStart, trimEnd;
    int64_t wantTrimStart, wantTrimEnd;
    bool linkedAudio;
  };
  // At 30 fps, ten seconds are 300 source frames. The expected end trims follow from that: a clip
  // of 150 frames starting at source frame 0 leaves 300 - 150 = 150.
  const AssetSpec video{.id = "v", .duration = 10, .width = 1920, .height = 1080};
  // The segment row starts at 2.5 s, which is frame 75, and 300 - 75 - 45 leaves 180 at the end.
  // In the bounded row, the start of -10 is raised to 0 and the end of 500 is cut to 300 - 100 =
  // 200. The image has no length of its own, so both of its trims are 0.
  const std::vector<Case> cases = {
      {"video with sound gets a linked audio clip", video, ClipType::video, 150, {}, {}, {}, 0, 150, true},
      {"no link on an audio track", video, ClipType::audio, 150, {}, {}, {}, 0, 150, false},
      {"no link for an image",
       {.id = "i", .type = ClipType::image, .duration = 0},
       ClipType::video,
       90,
       {},
       {},
       {},
       0,
       0,
       false},
      {"segment gives the trims",
       video,
       ClipType::audio,
       45,
       SourceSegment{2.5, 4.0},
       {},
       {},
       75,
       180,
       false},
      {"trims are bounded by the media",
       {.id = "v3", .duration = 10, .hasAudio = false},
       ClipType::video,
       100,
       {},
       -10,
       500,
       0,
       200,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeSession();
    load(*vm, {timelineNamed("T", "T", {track(c.trackType)})});
    auto a = asset(c.asset);
    const auto ids =
        vm->placeClip(*a, 0, 0, c.duration, true, std::nullopt, c.segment, c.trimStart, c.trimEnd);
    // The placed clip's id comes first, and the linked audio clip's id follows only if one was
    // made.
    ASSERT_EQ(ids.size(), c.linkedAudio ? 2u : 1u);
    const Clip placed = *vm->clipFor(ids[0]);
    EXPECT_EQ(placed.mediaRef, c.asset.id);
    EXPECT_EQ(placed.trimStartFrame, c.wantTrimStart);
    EXPECT_EQ(placed.trimEndFrame, c.wantTrimEnd);
    EXPECT_EQ(placed.linkGroupId.has_value(), c.linkedAudio);
    if (!c.linkedAudio) continue;
    // The row's timeline began with a single video track, so the audio track found here was added
    // by the placement.
    const auto at = vm->findClip(ids[1]);
    ASSERT_TRUE(at);
    const Timeline& t = vm->activeTimeline();
    EXPECT_EQ(t.tracks[at->trackIndex].type, ClipType::audio);
    const Clip& sound = t.tracks[at->trackIndex].clips[at->clipIndex];
    EXPECT_EQ(sound.mediaType, ClipType::audio);
    EXPECT_EQ(sound.linkGroupId, placed.linkGroupId);
    // The sound must cover the same frames of the timeline and of the source as the picture, or
    // the linked pair would drift apart.
    EXPECT_EQ(std::tie(sound.startFrame, sound.durationFrames, sound.trimStartFrame, sound.trimEndFrame),
              std::tie(placed.startFrame, placed.durationFrames, placed.trimStartFrame, placed.trimEndFrame));
    EXPECT_EQ(sound.transform, Transform{});
  }
}

TEST_F(SessionTest, PlacementRefusesBadTracksAndUnrepresentableLengths) {
  load(*vm, {timelineNamed("T", "T", {track(ClipType::video)})});
  // The revision rises on every write of the timelines, even an unchanged one. An equal value at
  // the end therefore proves that the refusals came before any write.
  const int64_t revision = vm->timelineRenderRevision();
  // With one track, 1 is the first index past the end, and the next line tries the other side with
  // -1.
  EXPECT_TRUE(vm->placeClip(*asset({}), 1, 0, 10).empty());
  EXPECT_TRUE(vm->placeClip(*asset({}), -1, 0, 10).empty());
  // A length of 1e300 seconds has no frame count that fits in 64 bits, and NaN has none at all.
  EXPECT_TRUE(vm->placeClip(*asset({.duration = 1e300}), 0, 0, 10).empty());
  EXPECT_TRUE(vm->placeClip(*asset({.duration = std::nan("")}), 0, 0, 10).empty());
  EXPECT_EQ(vm->timelineRenderRevision(), revision);
}

TEST_F(SessionTest, LinkedAudioFindsAFreeAudioTrackOrAddsOneAsItsOwnStep) {
  attachUndo();
  load(*vm,
       {timelineNamed("T", "T", {track(ClipType::video), track(ClipType::audio, {clip("busy", 0, 100)})})});
  const auto first = vm->placeClip(*asset({}), 0, 0, 50);
  ASSERT_EQ(first.size(), 2u);
  // The new sound needs frames 0 to 50, which overlap the busy clip on track 1, so a third track
  // is appended.
  EXPECT_EQ(vm->findClip(first[1])->trackIndex, 2);  // the busy track was passed over
  EXPECT_EQ(undo.undoActionName(), "Add Track");
  endTurn();
  const auto second = vm->placeClip(*asset({}), 0, 200, 50);
  // Frames 200 to 250 are clear of the busy clip, so track 1 is reused and the track count stays
  // at three.
  EXPECT_EQ(vm->findClip(second[1])->trackIndex, 1);  // free after frame 100
  EXPECT_EQ(vm->activeTimeline().tracks.size(), 3u);
}

TEST(FitTransformTest, SourcesKeepTheirShapeOnTheCanvas) {
  struct Case {
    int64_t sw, sh;
    double width, height;
  };
  // Sizes are fractions of the 1920x1080 canvas. A 1080x1920 source has a ratio of 0.5625 against
  // the canvas's 1.7778, giving a width of 0.31640625 at full height. 3840x1080 is twice as wide
  // as the canvas, so it gets half the height. 1918x1080 is close enough to count as filling the
  // canvas, and a source without a width fills it too.
  const std::vector<Case> cases = {
      {1920, 1080, 1, 1},   {1918, 1080, 1, 1}, {1080, 1920, 0.31640625, 1},
      {3840, 1080, 1, 0.5}, {0, 1080, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh));
    const Transform t = EditorViewModel::fitTransform(c.sw, c.sh, 1920, 1080);
    EXPECT_DOUBLE_EQ(t.width, c.width);
    EXPECT_DOUBLE_EQ(t.height, c.height);
    EXPECT_EQ(t.centerX, 0.5);
    EXPECT_EQ(t.centerY, 0.5);
  }
}

TEST_F(SessionTest, SortingKeepsEqualStartsInOrderAndRemovalDropsPendingReplacement) {
  // x10 and y10 start on the same frame, so a sort that isn't stable could swap them.
  load(*vm, {timelineNamed(
                "T", "T",
                {track(ClipType::video, {clip("c30", 30, 5), clip("x10", 10, 5), clip("y10", 10, 5)})})});
  vm->sortClips(0);
  std::vector<std::string> order;
  for (const Clip& c : vm->activeTimeline().tracks[0].clips) order.push_back(c.id);
  EXPECT_EQ(order, (std::vector<std::string>{"x10", "y10", "c30"}));

  // A pending replacement refers to a clip by id, so removing the clip must clear the entry or it
  // would point at nothing.
  vm->setPendingReplacements({"x10"});
  vm->removeClipInternal("x10");
  EXPECT_FALSE(vm->findClip("x10"));
  EXPECT_TRUE(vm->pendingReplacements().empty());
}

TEST_F(SessionTest, SourceSizesComeFromTheAssetOrTheNestedTimeline) {
  Timeline nested = timelineNamed("N", "N");
  nested.width = 1080;
  nested.height = 1920;
  load(*vm, {timelineNamed("T", "T"), nested});
  vm->setMediaAssets({asset({.id = "v", .width = 3840, .height = 2160}), asset({.id = "u"})});
  // For a sequence clip the media reference names a timeline, here N, and not an asset.
  Clip sequence = clip("s", 0, 10, "N");
  sequence.sourceClipType = ClipType::sequence;
  EXPECT_EQ(vm->sourceDimensions(clip("a", 0, 1, "v")), (EditorViewModel::SourceSize{3840, 2160}));
  EXPECT_EQ(vm->sourceDimensions(sequence), (EditorViewModel::SourceSize{1080, 1920}));
  // The asset "u" is in the library but has no size, which gives no value instead of a zero size.
  EXPECT_FALSE(vm->sourceDimensions(clip("b", 0, 1, "u")));
  // The ratio is relative to the active timeline's canvas: 1080/1920 divided by 1920/1080 is
  // 0.31640625.
  EXPECT_DOUBLE_EQ(*vm->mediaCanvasAspect(sequence), 0.31640625);
  EXPECT_FALSE(vm->mediaCanvasAspect(clip("b", 0, 1, "u")));
}

}  // namespace
}  // namespace tremvalo::testing
