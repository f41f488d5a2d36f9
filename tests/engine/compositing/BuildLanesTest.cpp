// The build driver and its lanes: canvas checks, which clips are placed on
// which composition tracks, offline and refused sources, nesting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/compositing/BuildFixtures.h"

namespace tremvalo {
namespace {

using testing::BuildTest;
using ::testing::HasSubstr;
using testing::makeClip;
using testing::makeTimeline;
using testing::makeTrack;
using testing::placedIds;
using V = ClipType;

TEST_F(BuildTest, InvalidCanvasIsRefusedWithTheReason) {
  struct Case {
    int64_t fps, width, height;
    std::string reason;
  };
  // The first three rows break one value each with a zero or a negative. The last is 2^31, one
  // more than a signed 32-bit integer can hold, so it must be refused before it is narrowed to
  // that width.
  const std::vector<Case> cases = {
      {0, 1920, 1080, "fps=0 size=1920x1080"},
      {30, 0, 1080, "fps=30 size=0x1080"},
      {30, 1920, -1, "fps=30 size=1920x-1"},
      {int64_t{1} << 31, 1920, 1080, "fps=2147483648 size=1920x1080"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    // The builder is called directly because the error itself is examined here.
    auto r = CompositionBuilder::build(makeTimeline({}, c.fps, c.width, c.height), arguments());
    // The capture has to end before the first assertion. A failing ASSERT leaves the test at once,
    // and a capture still running would swallow its output and trip the next one.
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r) << c.reason;
    EXPECT_EQ(r.error().code, CompositionBuilder::BuildError::Code::invalidTimeline);
    EXPECT_EQ(r.error().message, "Invalid timeline: " + c.reason);
    EXPECT_THAT(log, HasSubstr("build: invalid timeline " + c.reason));
  }
}

TEST_F(BuildTest, EmptyTimelineMakesNothingButTheVideoSettings) {
  // The tracks exist but hold no clips, so the timeline has tracks and no length.
  const CompositionResult r =
      build(makeTimeline({makeTrack(V::video, {}), makeTrack(V::audio, {})}));
  EXPECT_TRUE(r.composition->tracks().empty());
  EXPECT_TRUE(r.trackMappings.empty());
  EXPECT_TRUE(r.audioMix.inputParameters.empty());
  ASSERT_TRUE(r.videoComposition);
  EXPECT_TRUE(r.videoComposition->frameDuration().isIdenticalTo(MediaTime(1, 30)));
  EXPECT_EQ(r.videoComposition->renderSize(), (SizeF{320, 180}));
  // A length of zero leaves no time to cover, so there is no instruction either. The frame
  // duration and render size must still come from the timeline's settings.
  EXPECT_TRUE(r.videoComposition->instructions().empty());
}

TEST_F(BuildTest, AudioOnlyTimelineGetsABlackBackgroundOverItsLength) {
  const CompositionResult r =
      build(makeTimeline({makeTrack(V::audio, {makeClip("a", "tone", V::audio, 0, 60)})}));
  // The sound lane comes first and the background is appended after it, which is why the kind is
  // read from index 1.
  ASSERT_EQ(r.trackMappings.size(), 2u);
  EXPECT_FALSE(r.trackMappings[0].isVideo);
  const auto* black = std::get_if<TrackMapping::BlackBackground>(&r.trackMappings[1].kind);
  ASSERT_TRUE(black);
  EXPECT_EQ(black->range.start, MediaTime(0, 30));
  // The background is as long as the sound, 60 frames, so there is a picture to show for the whole
  // time. It takes the size of the canvas, having no source of its own.
  EXPECT_EQ(black->range.duration, MediaTime(60, 30));
  EXPECT_EQ(r.trackMappings[1].naturalSize, (SizeF{320, 180}));
  // A lower bound is enough: the composition must reach the end of the clip and may run past it.
  EXPECT_GE(r.composition->duration(), MediaTime(60, 30));
}

TEST_F(BuildTest, TextOnlyTrackMakesNoCompositionTrack) {
  Clip text = makeClip("t", "", V::text, 0, 30);
  text.textContent = "Hello";
  const CompositionResult r = build(makeTimeline({makeTrack(V::video, {text})}));
  ASSERT_EQ(r.trackMappings.size(), 1u);  // the black background only
  EXPECT_TRUE(std::holds_alternative<TrackMapping::BlackBackground>(r.trackMappings[0].kind));
  // The compositor still draws the text from the timeline.
  ASSERT_EQ(r.videoComposition->instructions().size(), 1u);
}

// Overlaps (a project stored before clips were kept apart): a clip that
// starts under the one before it is placed from the lane end on, its source
// advanced by the frames covered; one wholly under it stays out. An offline
// picture clip does not block its frames; an offline audio clip does.
TEST_F(BuildTest, LaneOverlapRules) {
  struct Case {
    const char* name;
    V trackType;
    std::vector<Clip> clips;
    std::vector<std::string> placed;
    // Each placed edit's target start and its source start, in frames.
    std::vector<std::pair<int64_t, int64_t>> edits;
  };
  // For "video overlap", a covers 0 to 30 and b asks for 15 to 45. b is placed at 30 with its
  // source 15 frames in, which gives the edit {30, 15}. In "audio after offline" the missing a
  // still holds the lane up to 30, so b gets the same edit; the picture version keeps {15, 0}. In
  // the 64-bit row, start plus length would overflow, so the clip is dropped and b is unaffected.
  // With equal starts the stored order decides, so the sort must keep it; the later clip is then
  // wholly covered.
  const std::vector<Case> cases = {
      {"video overlap",
       V::video,
       {makeClip("a", "movie", V::video, 0, 30), makeClip("b", "movie", V::video, 15, 30)},
       {"a", "b"},
       {{0, 0}, {30, 15}}},
      {"video wholly under",
       V::video,
       {makeClip("a", "movie", V::video, 0, 30), makeClip("b", "movie", V::video, 5, 20)},
       {"a"},
       {{0, 0}}},
      {"video touching",
       V::video,
       {makeClip("a", "movie", V::video, 0, 30), makeClip("b", "movie", V::video, 30, 30)},
       {"a", "b"},
       {{0, 0}, {30, 0}}},
      {"video after offline",
       V::video,
       {makeClip("a", "gone", V::video, 0, 30), makeClip("b", "movie", V::video, 15, 30)},
       {"b"},
       {{15, 0}}},
      {"audio overlap",
       V::audio,
       {makeClip("a", "tone", V::audio, 0, 30), makeClip("b", "tone", V::audio, 15, 30)},
       {"a", "b"},
       {{0, 0}, {30, 15}}},
      {"audio after offline",
       V::audio,
       {makeClip("a", "gone", V::audio, 0, 30), makeClip("b", "tone", V::audio, 15, 30)},
       {"b"},
       {{30, 15}}},
      {"zero length does not block",
       V::audio,
       {makeClip("z", "tone", V::audio, 0, 0), makeClip("b", "tone", V::audio, 0, 30)},
       {"b"},
       {{0, 0}}},
      {"end past 64 bits is refused",
       V::video,
       {makeClip("x", "movie", V::video, INT64_MAX - 5, 30),
        makeClip("b", "movie", V::video, 0, 30)},
       {"b"},
       {{0, 0}}},
      {"equal starts keep stored order",
       V::video,
       {makeClip("second", "movie", V::video, 0, 30), makeClip("first", "movie", V::video, 0, 30)},
       {"second"},
       {{0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompositionResult r = build(makeTimeline({makeTrack(c.trackType, c.clips)}));
    // The flag selects picture or sound lanes to suit the track under test. Sound-only rows also
    // get a background mapping, which is not the lane wanted here.
    const auto lanes = mappingsOf(r, c.trackType != V::audio);
    if (c.placed.empty()) {
      EXPECT_TRUE(lanes.empty());
      continue;
    }
    ASSERT_EQ(lanes.size(), 1u);
    std::vector<std::string> expected = c.placed;
    // Ids are compared in sorted order, so this check says which clips were placed and nothing
    // about their sequence. The edits below check the order in time.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(placedIds(*lanes[0]), expected);
    std::vector<std::pair<int64_t, int64_t>> edits;
    // Gaps are stored as empty segments and skipped; "video after offline" starts with one of 15
    // frames. Source times may use the file's own time scale, so both starts are converted to
    // thirtieths before comparing.
    for (const CompositionTrackSegment& s : r.composition->track(lanes[0]->compositionTrack)->segments())
      if (!s.isEmpty())
        edits.emplace_back(s.targetRange.start.convertScale(30).value(), s.sourceRange.start.convertScale(30).value());
    EXPECT_EQ(edits, c.edits);
  }
}

TEST_F(BuildTest, MissingFileIsTriedOnceAndReportedOnce) {
  std::vector<Clip> clips;
  // Ten clips share one missing path and follow each other without overlap, so none is dropped by
  // the overlap rules before its source is looked up.
  for (int i = 0; i < 10; ++i)
    clips.push_back(
        makeClip("c" + std::to_string(i), "path:/nonexistent/x.mp4", V::video, i * 10, 10));
  ::testing::internal::CaptureStderr();
  const CompositionResult r = build(makeTimeline({makeTrack(V::video, clips)}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.offlineMediaRefs, (std::set<std::string>{"path:/nonexistent/x.mp4"}));
  size_t warnings = 0;
  // Each search resumes one character past the last hit, which counts every occurrence. A retry
  // per clip would give 10 instead of 1.
  for (size_t at = log.find("loadTracks failed"); at != std::string::npos;
       at = log.find("loadTracks failed", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u);
  // The warning names c0, the first clip to need the file. The text stops at the colon because the
  // reason after it comes from the failed load and may vary.
  EXPECT_THAT(
      log,
      HasSubstr("loadTracks failed — skipping clip. clipId=c0 mediaRef=path:/nonexistent/x.mp4: "));
}

TEST_F(BuildTest, MissingRefsAndSoundlessFilesAreOffline) {
  auto args = arguments();
  // The file behind "movie" exists and is placed in other tests. Listing the reference here must
  // be enough to take it offline.
  args.missingMediaRefs = {"movie"};
  const CompositionResult r =
      build(makeTimeline({makeTrack(V::video, {makeClip("v", "movie", V::video, 0, 30)}),
                          makeTrack(V::audio, {makeClip("a", "silent", V::audio, 0, 30)})}),
            args);
  // "silent" is a readable file without sound used on an audio track. Having no stream of the
  // needed kind counts as offline, the same as a missing file.
  EXPECT_EQ(r.offlineMediaRefs, (std::set<std::string>{"movie", "silent"}));
  EXPECT_TRUE(mappingsOf(r, true).empty());
  EXPECT_TRUE(mappingsOf(r, false).empty());
}

// Only local regular files reach FFmpeg: URLs and protocol prefixes are
// refused, and a FIFO is refused without being opened (which would block).
TEST_F(BuildTest, UrlsProtocolsAndFifosAreRefusedAsSources) {
  const std::string fifo = cacheDir_.file("pipe.mp4");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // One web address, one FFmpeg protocol prefix that joins two real movies, and the pipe. The
  // second matters because the files it names exist, so the prefix itself has to cause the
  // refusal.
  const std::vector<std::string> refs = {"path:http://example.com/a.mp4",
                                         "path:concat:" + movie_ + "|" + movie_, "path:" + fifo};
  std::vector<Track> tracks;
  // Each reference goes on a picture track and a sound track, so both kinds of lane must refuse
  // it. The tracks are separate, so no clip can hide another.
  for (size_t i = 0; i < refs.size(); ++i) {
    tracks.push_back(
        makeTrack(V::video, {makeClip("v" + std::to_string(i), refs[i], V::video, 0, 30)}));
    tracks.push_back(
        makeTrack(V::audio, {makeClip("a" + std::to_string(i), refs[i], V::audio, 0, 30)}));
  }
  // As a still, the FIFO is never read: a file is there, so it is unprocessable.
  const std::string stillRef = "path:" + cacheDir_.path.string() + "/./pipe.mp4";
  // The path reaches the same pipe through an extra "/./", which makes it a different reference
  // string. The still's result can then be told apart from that of the video and audio clips.
  tracks.push_back(makeTrack(V::video, {makeClip("img", stillRef, V::image, 0, 30)}));
  const CompositionResult r = build(makeTimeline(tracks));
  // Six clips share three references and the set holds each once. The count also shows that the
  // still was not added here; it appears in the unprocessable set alone.
  EXPECT_EQ(r.offlineMediaRefs.size(), refs.size());
  EXPECT_EQ(r.unprocessableMediaRefs, (std::set<std::string>{stillRef}));
  EXPECT_TRUE(mappingsOf(r, true).empty());
  EXPECT_TRUE(mappingsOf(r, false).empty());
}

TEST_F(BuildTest, ClipOnANonAudioTrackGoesToThePictureLane) {
  const CompositionResult r =
      build(makeTimeline({makeTrack(V::video, {makeClip("a", "tone", V::audio, 0, 30)})}));
  // The track decides the lane, not the clip's own type. The picture lane looks for video in a
  // file that has just sound, so the reference ends up offline.
  EXPECT_EQ(r.offlineMediaRefs, (std::set<std::string>{"tone"}));
}

// A nest's audio companion at volume 0.5 holding a nest at 0.8 holding a
// clip at 1.0: the clip plays at 0.8 and its carrier is the top clip.
TEST_F(BuildTest, NestedAudioCarriesTheVolumeProductAndTheTopCarrier) {
  Timeline inner =
      makeTimeline({makeTrack(V::audio, {makeClip("leaf", "tone", V::audio, 0, 60)}),
                    makeTrack(V::audio, {makeClip("muted", "tone", V::audio, 0, 60)})});
  inner.id = "INNER-TIMELINE";
  inner.tracks[1].muted = true;
  Clip middleCarrier = makeClip("mid", inner.id, V::audio, 0, 60);
  // The clip is of type audio but refers to a timeline. This field is what marks it as a nest, so
  // its media reference is resolved as a timeline id rather than as a file.
  middleCarrier.sourceClipType = V::sequence;
  middleCarrier.volume = 0.8;
  Timeline middle = makeTimeline({makeTrack(V::audio, {middleCarrier})});
  middle.id = "MIDDLE-TIMELINE";
  // The fixture's builds look up nested timelines in this map, so it has to be filled before build
  // is called. The ids here must equal the references held by the carriers.
  timelines_ = {{inner.id, inner}, {middle.id, middle}};
  Clip top = makeClip("top", middle.id, V::audio, 30, 60);
  top.sourceClipType = V::sequence;
  top.volume = 0.5;

  const CompositionResult r = build(makeTimeline({makeTrack(V::audio, {top})}));
  const auto lanes = mappingsOf(r, false);
  ASSERT_EQ(lanes.size(), 1u);  // the muted child track makes no lane
  const auto* nested = std::get_if<TrackMapping::Nested>(&lanes[0]->kind);
  ASSERT_TRUE(nested);
  ASSERT_EQ(nested->clips.size(), 1u);
  // The id is built from each level on the way down, so the same leaf used through another nest
  // would get a different one.
  EXPECT_EQ(nested->clips[0]->id, "top/mid/leaf");
  // The product covers the levels below the top: 0.8 × 1.0. The top clip's 0.5 stays on the
  // carrier, and multiplying it in here as well would apply it twice.
  EXPECT_DOUBLE_EQ(nested->clips[0]->volume, 0.8);
  // The start is in the frames of the outermost timeline: 0 for the leaf, plus 0 for "mid", plus
  // 30 for "top".
  EXPECT_EQ(nested->clips[0]->startFrame, 30);
  EXPECT_EQ(nested->carrier->id, "top");
  EXPECT_DOUBLE_EQ(nested->carrier->volume, 0.5);
  EXPECT_EQ(nested->parentTrackIndex, 0);
}

// Nine levels of nesting: the sequence clip met by the lane at depth 8 is
// skipped with a warning naming its timeline.
TEST_F(BuildTest, NestingStopsAfterEightLevels) {
  std::string childId;
  // Runs from the innermost timeline outwards, because each level needs the id of the one it
  // contains. The first pass finds childId empty and places the movie; after the last pass childId
  // names LEVEL1, which the outer timeline then uses.
  for (int level = 9; level >= 1; --level) {
    Timeline t;
    t.id = "LEVEL" + std::to_string(level) + "-TIMELINE";
    t.width = 320;
    t.height = 180;
    if (childId.empty()) {
      t.tracks = {makeTrack(V::video, {makeClip("leaf", "movie", V::video, 0, 30)})};
    } else {
      t.tracks = {makeTrack(V::video,
                            {makeClip("n" + std::to_string(level), childId, V::sequence, 0, 30)})};
    }
    timelines_[t.id] = t;
    childId = t.id;
  }
  ::testing::internal::CaptureStderr();
  const CompositionResult r =
      build(makeTimeline({makeTrack(V::video, {makeClip("n0", childId, V::sequence, 0, 30)})}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The warning shortens the timeline id to its first eight characters, so "LEVEL9-TIMELINE" is
  // logged as "LEVEL9-T".
  EXPECT_THAT(log, HasSubstr("nest depth limit reached; skipping LEVEL9-T"));
  // The movie is in LEVEL9 alone, so cutting the chain there leaves no picture lane at all.
  EXPECT_TRUE(mappingsOf(r, true).empty());

  // One level less is drawn from the movie.
  timelines_.erase("LEVEL9-TIMELINE");
  // LEVEL8 now holds the movie in place of a nest. It is reached from the outer timeline through
  // eight sequence clips, which is exactly the number allowed.
  timelines_["LEVEL8-TIMELINE"].tracks = {
      makeTrack(V::video, {makeClip("leaf", "movie", V::video, 0, 30)})};
  const CompositionResult shallower =
      build(makeTimeline({makeTrack(V::video, {makeClip("n0", childId, V::sequence, 0, 30)})}));
  ASSERT_EQ(mappingsOf(shallower, true).size(), 1u);
}

TEST_F(BuildTest, UnresolvedNestIsOfflineAndStillBlocksItsSpan) {
  const CompositionResult r = build(
      makeTimeline({makeTrack(V::video, {makeClip("n", "NO-SUCH-TIMELINE", V::sequence, 0, 30),
                                         makeClip("b", "movie", V::video, 15, 30)})}));
  // An id that resolves to no timeline is reported in the same set as missing files.
  EXPECT_EQ(r.offlineMediaRefs, (std::set<std::string>{"NO-SUCH-TIMELINE"}));
  // The clip under the nest shows only past it.
  const auto lanes = mappingsOf(r, true);
  ASSERT_EQ(lanes.size(), 1u);
  const auto& segments = r.composition->track(lanes[0]->compositionTrack)->segments();
  ASSERT_FALSE(segments.empty());
  // "b" asks for 15 to 45 and is placed from 30 on. An offline picture file in the nest's position
  // would not hold the lane, and "b" would start at 15; a nest keeps its span even when it cannot
  // be resolved.
  EXPECT_EQ(segments.back().targetRange.start, MediaTime(30, 30));
}

TEST_F(BuildTest, NestedTextIsSkippedAndTheVideoBesideItPlaced) {
  // The text covers 0 to 100 and so the whole of "v", from 50 to 100. If text took up the lane,
  // "v" would be wholly under it and left out.
  Clip text = makeClip("t", "", V::text, 0, 100);
  text.textContent = "Title";
  Timeline child =
      makeTimeline({makeTrack(V::video, {text, makeClip("v", "movie", V::video, 50, 50)})});
  child.id = "CHILD";
  timelines_[child.id] = child;
  const CompositionResult r =
      build(makeTimeline({makeTrack(V::video, {makeClip("n", "CHILD", V::sequence, 0, 100)})}));
  const auto lanes = mappingsOf(r, true);
  ASSERT_EQ(lanes.size(), 1u);
  EXPECT_EQ(placedIds(*lanes[0]), (std::vector<std::string>{"n/v"}));
  const auto* nested = std::get_if<TrackMapping::Nested>(&lanes[0]->kind);
  EXPECT_EQ(nested->carrier->id, "n");
}

// Gaps, trims and speed, read back from the composition track's edits.
TEST_F(BuildTest, InsertClipPlacesTrimsAndScales) {
  // The movie is probed once and shared by the rows below; insertClip reads from the asset and
  // stream it is given and looks nothing up itself.
  auto asset = std::make_shared<const Asset>(*Asset::probe(movie_));
  const int stream = asset->firstTrack(TrackKind::video)->streamIndex;
  struct Case {
    const char* name;
    int64_t start, duration, trim;
    double speed;
    bool placed;
    double sourceSeconds;  // length taken from the source
  };
  // Source length is duration times speed: 30 frames at 2 take 60 frames, or 2 s, and at 0.5 take
  // 0.5 s. Ten frames at 0.01 would be a tenth of a frame, so the minimum of one frame applies.
  // The movie lasts 2 s, so 90 frames at normal speed get just 2 s, and a trim of 90 frames, 3 s,
  // leaves nothing to place.
  const std::vector<Case> cases = {
      {"one second gap before", 30, 30, 0, 1, true, 1.0},
      {"double speed takes twice", 0, 30, 0, 2, true, 2.0},
      {"half speed takes half", 0, 30, 0, 0.5, true, 0.5},
      {"tiny speed takes one frame", 0, 10, 0, 0.01, true, 1.0 / 30},
      {"short source fills the start", 0, 90, 0, 1, true, 2.0},
      {"trimmed past the end", 0, 30, 90, 1, false, 0},
  };
  for (const Case& c : cases) {
    // A new composition and track per row keep the segment counts below down to one clip.
    Composition composition;
    CompositionTrack* track = composition.addTrack(TrackKind::video);
    Clip clip = makeClip("c", "movie", V::video, c.start, c.duration);
    clip.trimStartFrame = c.trim;
    clip.speed = c.speed;
    // The cursor is the end of the lane so far. insertClip takes it by reference and moves it on,
    // so a run of calls lays clips one after another.
    MediaTime cursor(0, 30);
    ::testing::internal::CaptureStderr();
    const bool placed = CompositionBuilder::insertClip(clip, asset, stream, *track, cursor, 30);
    // Placing or turning down a clip must stay quiet, including the trimmed row that returns
    // false.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(placed, c.placed) << c.name;
    if (!c.placed) {
      // A refused clip must not move the lane end, or the clip after it would be pushed back by
      // material that was never placed.
      EXPECT_EQ(cursor, MediaTime(0, 30)) << c.name;
      continue;
    }
    // The cursor goes to the clip's end on the timeline, not to the end of the media. For the
    // short source that is frame 90, although the picture stops at 60.
    EXPECT_EQ(cursor, MediaTime(c.start + c.duration, 30)) << c.name;
    const auto& segments = track->segments();
    // A start after the cursor puts an empty segment in front of the media, so 30 frames of gap
    // give two segments.
    ASSERT_EQ(segments.size(), c.start > 0 ? 2u : 1u) << c.name;
    if (c.start > 0) EXPECT_TRUE(segments[0].isEmpty()) << c.name;
    const CompositionTrackSegment& media = segments.back();
    EXPECT_NEAR(media.sourceRange.duration.seconds(), c.sourceSeconds, 1e-3) << c.name;
    // At normal speed the edit lasts as long as the source does, at most the clip's length. At
    // other speeds the source part is stretched over the full clip: the single frame of the
    // tiny-speed row fills all ten.
    const double target =
        c.speed == 1 ? std::min(c.sourceSeconds, c.duration / 30.0) : c.duration / 30.0;
    EXPECT_NEAR(media.targetRange.duration.seconds(), target, 1e-3) << c.name;
  }
}

TEST_F(BuildTest, CancelledBuildSaysSo) {
  CancellationSource source;
  // Cancelling before the build starts makes the outcome certain, with no dependence on timing.
  // The token is taken afterwards and must still report it.
  source.cancel();
  auto args = arguments();
  args.cancellation = source.token();
  auto r = CompositionBuilder::build(
      makeTimeline({makeTrack(V::video, {makeClip("v", "movie", V::video, 0, 30)})}), args);
  ASSERT_FALSE(r);
  // Cancellation has to be told apart from a real failure, so a caller can drop the result without
  // reporting an error.
  EXPECT_TRUE(r.error().isCancellation());
}

}  // namespace
}  // namespace tremvalo
