// Checking dropped media against the timeline's settings, and the one
// undoable settings change with its rescale and refit.
#include "SessionFixture.h"
#include "session/editor/TimelineEdits.h"

namespace tremvalo::testing {
namespace {

using Action = EditorViewModel::ProjectSettingsAction;

Timeline configured(std::vector<Track> tracks = {}) {
  Timeline t = timelineNamed("T", "T", std::move(tracks));
  t.settingsConfigured = true;
  return t;
}

TEST_F(SessionTest, CheckingMediaAgainstTheTimelineSettings) {
  const AssetSpec portrait{.id = "p", .width = 1080, .height = 1920, .fps = 59.94};
  struct Case {
    const char* name;
    Timeline timeline;
    std::vector<AssetSpec> assets;
    bool adoptFPS;
    Action expected;
    std::tuple<int64_t, int64_t, int64_t> settingsAfter;  // fps, width, height
  };
  const std::vector<Case> cases = {
      {"only audio and images",
       configured(),
       {{.id = "a", .type = ClipType::audio},
        {.id = "i", .type = ClipType::image, .width = 10, .height = 10}},
       true,
       Action::noChange(),
       {30, 1920, 1080}},
      {"empty project adopts the rate",
       configured(),
       {portrait},
       true,
       Action::mismatch(60, 1080, 1920),
       {30, 1920, 1080}},
      {"without adoptFPS the rate stays",
       configured(),
       {portrait},
       false,
       Action::mismatch(30, 1080, 1920),
       {30, 1920, 1080}},
      {"same size, other rate, no adoption",
       configured(),
       {{.id = "v", .width = 1920, .height = 1080, .fps = 25}},
       false,
       Action::noChange(),
       {30, 1920, 1080}},
      {"a configured timeline with clips is never asked",
       configured({track(ClipType::video, {clip("c", 0, 5)})}),
       {portrait},
       true,
       Action::noChange(),
       {30, 1920, 1080}},
      {"unconfigured with clips takes the size silently, keeps the rate",
       timelineNamed("T", "T", {track(ClipType::video, {clip("c", 0, 5)})}),
       {portrait},
       true,
       Action::noChange(),
       {30, 1080, 1920}},
      {"unconfigured empty project takes everything",
       timelineNamed("T", "T"),
       {portrait},
       true,
       Action::noChange(),
       {60, 1080, 1920}},
      {"a rate that rounds to nothing is not taken",
       timelineNamed("T", "T"),
       {{.id = "z", .width = 640, .height = 480, .fps = 0.2}},
       true,
       Action::noChange(),
       {30, 640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeSession();
    load(*vm, {c.timeline});
    std::vector<MediaAssetRef> assets;
    for (const AssetSpec& s : c.assets) assets.push_back(asset(s));
    EXPECT_EQ(vm->checkProjectSettings(assets, c.adoptFPS), c.expected);
    const Timeline& t = vm->activeTimeline();
    EXPECT_EQ(std::make_tuple(t.fps, t.width, t.height), c.settingsAfter);
  }
}

struct Placed {
  int64_t start, duration;
};

std::vector<Placed> placed(const Timeline& t) {
  std::vector<Placed> out;
  for (const Clip& c : t.tracks[0].clips) out.push_back({c.startFrame, c.durationFrames});
  return out;
}

bool operator==(const Placed& a, const Placed& b) { return a.start == b.start && a.duration == b.duration; }
void PrintTo(const Placed& p, std::ostream* os) { *os << p.start << "+" << p.duration; }

TEST(TimelineRescaleTest, ClipsKeepTheirPlaceInTime) {
  struct Case {
    const char* name;
    double factor;
    std::vector<Placed> before;
    std::vector<Placed> after;
  };
  const std::vector<Case> cases = {
      {"halving keeps back-to-back one-frame clips apart",
       0.5,
       {{0, 1}, {1, 1}, {2, 1}},
       {{0, 1}, {1, 1}, {2, 1}}},
      {"30 to 24", 0.8, {{10, 10}}, {{8, 8}}},
      {"visited in start order, stored order kept", 0.5, {{20, 2}, {0, 20}}, {{10, 1}, {0, 10}}},
      {"far frames saturate instead of overflowing", 1e6, {{INT64_MAX / 2, 1}}, {{INT64_MAX, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline t;
    Track lane;
    for (const Placed& p : c.before) lane.clips.push_back(clip("", p.start, p.duration));
    t.tracks = {lane};
    rescaleFrames(t, c.factor);
    EXPECT_EQ(placed(t), c.after);
  }
}

TEST(TimelineRescaleTest, KeyframesAndFadesFitTheNewLength) {
  Clip c = clip("c", 10, 10);
  c.opacityTrack =
      KeyframeTrack<double>{{{10, 1.0, Interpolation::linear}, {11, 0.5, Interpolation::linear}}};
  c.positionTrack = KeyframeTrack<AnimPair>{{{11, {0.1, 0.2}, Interpolation::smooth}}};
  c.fadeInFrames = 30;
  c.fadeOutFrames = 4;
  Timeline t;
  t.tracks = {track(ClipType::video, {c})};
  rescaleFrames(t, 0.8);
  const Clip& r = t.tracks[0].clips[0];
  ASSERT_TRUE(r.opacityTrack);
  ASSERT_EQ(r.opacityTrack->keyframes.size(), 1u);  // 11 -> 9 lies past the new length
  EXPECT_EQ(r.opacityTrack->keyframes[0].frame, 8);
  EXPECT_FALSE(r.positionTrack);
  EXPECT_EQ(r.fadeInFrames, 8);
  EXPECT_EQ(r.fadeOutFrames, 0);
}

TEST_F(SessionTest, ChangingTheRateRescalesEveryTimelineAndItsViewState) {
  attachUndo();
  load(*vm, {timelineNamed("A", "A", {track(ClipType::video, {clip("a", 10, 10)})}),
             timelineNamed("B", "B", {track(ClipType::video, {clip("b", 30, 30)})})});
  vm->activateTimeline("B");
  vm->seekToFrame(30, PreviewSeekMode::exact);
  vm->activateTimeline("A");
  vm->seekToFrame(20, PreviewSeekMode::exact);
  vm->applyTimelineSettings(24, 1920, 1080);
  EXPECT_EQ(vm->currentFrame(), 16);
  EXPECT_EQ(vm->liveViewStates().at("B").playheadFrame, 24);
  for (const Timeline& t : vm->timelines()) {
    EXPECT_EQ(t.fps, 24);
    EXPECT_TRUE(t.settingsConfigured);
  }
  EXPECT_EQ(vm->timeline("B")->tracks[0].clips[0].startFrame, 24);
  EXPECT_EQ(undo.undoActionName(), "Change Project Settings");
}

TEST_F(SessionTest, UndoRescalesBackSoRoundingShows) {
  attachUndo();
  Timeline t =
      timelineNamed("T", "T",
                    {track(ClipType::video, {clip("x", 2, 1)}), track(ClipType::video, {clip("y", 1, 1)}),
                     track(ClipType::video, {clip("z", 5, 3)})});
  load(*vm, {t});
  vm->applyTimelineSettings(24, 1920, 1080);
  undoStep();
  const Timeline& back = vm->activeTimeline();
  EXPECT_EQ(back.fps, 30);
  EXPECT_FALSE(back.settingsConfigured);  // the flags recorded before the change
  EXPECT_EQ((Placed{back.tracks[0].clips[0].startFrame, back.tracks[0].clips[0].durationFrames}),
            (Placed{3, 1}));
  EXPECT_EQ((Placed{back.tracks[1].clips[0].startFrame, back.tracks[1].clips[0].durationFrames}),
            (Placed{1, 2}));
  EXPECT_EQ((Placed{back.tracks[2].clips[0].startFrame, back.tracks[2].clips[0].durationFrames}),
            (Placed{5, 3}));
  redoStep();
  EXPECT_EQ(vm->activeTimeline().fps, 24);
  EXPECT_TRUE(vm->activeTimeline().settingsConfigured);
}

TEST_F(SessionTest, ApplyingTheCurrentSettingsStillMakesOneStep) {
  attachUndo();
  FakeVideoEngine& e = attachEngine();
  load(*vm, {timelineNamed("T", "T", {track(ClipType::video, {clip("c", 7, 3)})})});
  const Timeline before = vm->timeline();
  vm->applyTimelineSettings(30, 1920, 1080);
  Timeline expected = before;
  expected.settingsConfigured = true;
  EXPECT_EQ(vm->timeline(), expected);
  EXPECT_EQ(undo.undoActionName(), "Change Project Settings");
  EXPECT_EQ(e.calls, (std::vector<std::string>{"refreshVisuals", "rebuild"}));
}

TEST_F(SessionTest, ANewCanvasRefitsTheActiveTimelinesClips) {
  vm->setMediaAssets({asset({.id = "wide", .width = 1920, .height = 1080})});
  Clip fitted = clip("fitted", 0, 10, "wide");
  Clip half = clip("half", 0, 10, "wide");
  half.transform.width = 0.5;
  half.transform.height = 0.5;
  Clip keyed = clip("keyed", 0, 10, "wide");
  keyed.scaleTrack = KeyframeTrack<AnimPair>{{{0, {1, 1}, Interpolation::linear}}};
  Clip unknown = clip("unknown", 0, 10, "nowhere");
  unknown.transform.height = 0.7;
  load(*vm, {timelineNamed("T", "T", {track(ClipType::video, {fitted, half, keyed, unknown})})});
  vm->applyTimelineSettings(30, 1080, 1920);
  const auto& clips = vm->activeTimeline().tracks[0].clips;
  EXPECT_DOUBLE_EQ(clips[0].transform.width, 1);
  EXPECT_DOUBLE_EQ(clips[0].transform.height, 0.31640625);
  EXPECT_DOUBLE_EQ(clips[1].transform.width, 0.5);
  EXPECT_DOUBLE_EQ(clips[1].transform.height, 0.158203125);
  EXPECT_DOUBLE_EQ(clips[2].transform.height, 0.31640625);
  EXPECT_DOUBLE_EQ(clips[2].scaleTrack->keyframes[0].value.a, 1);
  EXPECT_DOUBLE_EQ(clips[2].scaleTrack->keyframes[0].value.b, 0.31640625);
  EXPECT_DOUBLE_EQ(clips[3].transform.height, 0.7);
  EXPECT_EQ(vm->activeTimeline().width, 1080);
}

}  // namespace
}  // namespace tremvalo::testing
