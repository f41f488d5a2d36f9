// Snapping against a real session: the playhead, clip edges and beats.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>

#include "core/platform/defaults/UserDefaults.h"
#include "session/editor/EditorViewModel.h"
#include "views/controls/SnapEngine.h"
#include "views/timeline/TimelineTestSupport.h"

namespace tremvalo {
namespace {

using namespace timelinetest;
using Kind = SnapEngine::SnapTarget::Kind;

struct BeatsOnly : MediaVisualCache {
  BeatAnalysis analysis{120, {1.0, 2.0}, {3.0}};
  const BeatAnalysis* beatAnalysis(const std::string& ref) const override {
    return ref == "song" ? &analysis : nullptr;
  }
};

class Snapping : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionServices services;
    services.mediaVisualCache = std::make_unique<BeatsOnly>();
    services.defaults = &defaults;
    vm = std::make_unique<EditorViewModel>(std::move(services));
    Clip song = clip("s", 300, 120, ClipType::audio, "song");
    song.trimStartFrame = 15;  // beats at 1 s, 2 s and 3 s of the source → frames 315, 345, 375
    vm->setTimelines({timelineOf({track(ClipType::video, {clip("a", 0, 100), clip("b", 150, 50)}),
                                  track(ClipType::audio, {song})})});
    vm->setCurrentFrame(120);
  }
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("preferences.json")};
  std::unique_ptr<EditorViewModel> vm;
};

TEST_F(Snapping, TargetsListPlayheadEdgesAndBeatsInOrder) {
  const auto targets = SnapEngine::targets(*vm, {.edgesOf = {"b"}});
  std::vector<std::pair<int64_t, Kind>> got;
  for (const auto& t : targets) got.emplace_back(t.frame, t.kind);
  std::vector<std::pair<int64_t, Kind>> want = {{120, Kind::playhead}, {0, Kind::clipEdge},  {100, Kind::clipEdge},
                                                {300, Kind::clipEdge}, {420, Kind::clipEdge}, {300 + 15, Kind::beat},
                                                {345, Kind::beat},     {375, Kind::beat}};
  // Beats come back in no set order.
  std::sort(got.begin() + 5, got.end());
  EXPECT_EQ(got, want);

  vm->setMarkBeats(false);
  EXPECT_EQ(SnapEngine::targets(*vm).size(), 7u);
}

TEST(BeatSnapFrames, SourceBeatsMapThroughTrimAndSpeed) {
  struct Beats : MediaVisualCache {
    BeatAnalysis analysis;
    const BeatAnalysis* beatAnalysis(const std::string& ref) const override { return ref == "m" ? &analysis : nullptr; }
  };
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("preferences.json")};
  SessionServices services;
  auto cache = std::make_unique<Beats>();
  Beats* beats = cache.get();
  services.mediaVisualCache = std::move(cache);
  services.defaults = &defaults;
  EditorViewModel vm(std::move(services));
  Clip c = clip("c", 100, 30, ClipType::audio, "m");
  c.trimStartFrame = 30;
  c.speed = 2;
  vm.setTimelines({timelineOf({track(ClipType::audio, {c})})});
  struct Row {
    std::vector<double> beats, downbeats;
    std::vector<int64_t> frames;
  };
  const std::vector<Row> rows = {
      {{2.0}, {}, {115}},              // (2 s × 30 − 30) / 2 + 100
      {{0.9, 2.0}, {2.0}, {115}},      // before the trimmed start; a downbeat on a beat counts once
      {{3.0}, {}, {}},                 // frame 130 = start + duration: outside
      // A long list, mostly outside the clip (1.0 s is its trimmed start).
      {{0.5, 1.0, 2.0, 2.9, 3.5, 10}, {0.2, 2.9}, {100, 115, 129}},
      {{3.0, 2.0, 0.9}, {}, {115}},    // out of order (a hand-edited cache) still counts every beat
      {{2.9}, {}, {129}},              // 128.5 rounds away from zero
  };
  for (const Row& r : rows) {
    beats->analysis = {120, r.beats, r.downbeats};
    std::vector<int64_t> got = vm.beatSnapFrames(c);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, r.frames) << r.beats.front();
  }
  vm.setMarkBeats(false);
  EXPECT_TRUE(vm.beatSnapFrames(c).empty());
  Clip nested = c;
  nested.sourceClipType = ClipType::sequence;
  vm.setMarkBeats(true);
  EXPECT_TRUE(vm.beatSnapFrames(nested).empty());
  EXPECT_EQ(vm.beatSnapFrames(c), std::vector<int64_t>{129});
}

TEST_F(Snapping, ReachTiesAndHeldSnaps) {
  const auto targets = SnapEngine::targets(*vm);
  int ticks = 0;
  SnapEngine::haptic() = [&ticks] { ++ticks; };
  struct Row {
    double ppf, p;
    std::vector<int64_t> probes;
    std::optional<int64_t> line;
    double result;
  };
  const Row rows[] = {
      {2, 104, {0}, 100, 100},        // an edge within 4 frames at 2 points per frame
      {2, 105, {0}, std::nullopt, 105},
      {2, 126, {0}, 120, 120},        // the playhead within 6
      {2, 127, {0}, std::nullopt, 127},
      {0.5, 16, {0}, 0, 0},           // 16 frames at half a point
      {0.5, 17, {0}, std::nullopt, 17},
      // End 3 from clip b's start (150), start 3 from the playhead: the
      // earlier probe (the start) wins the tie.
      {2, 117, {0, 30}, 120, 120},
      // The playhead beats an edge at an equal distance (it comes first).
      {0.5, 110, {0}, 120, 120},
  };
  for (const Row& r : rows) {
    SnapEngine::SnapState state;
    const auto res = SnapEngine::snap(r.p, r.probes, targets, r.ppf, state);
    EXPECT_EQ(res.lineFrame, r.line) << r.ppf << " " << r.p;
    EXPECT_DOUBLE_EQ(res.position, r.result) << r.ppf << " " << r.p;
  }

  // Snapped to an edge (8-point reach), held out to 12 points, then lost.
  SnapEngine::SnapState state;
  ticks = 0;
  EXPECT_EQ(SnapEngine::snap(103, {0}, targets, 2, state).lineFrame, 100);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(SnapEngine::snap(100, {0}, targets, 2, state).lineFrame, 100);
  EXPECT_EQ(SnapEngine::snap(106, {0}, targets, 2, state).lineFrame, 100);
  EXPECT_EQ(ticks, 1);  // holding ticks no more
  EXPECT_EQ(SnapEngine::snap(107, {0}, targets, 2, state).lineFrame, std::nullopt);
  EXPECT_EQ(state, SnapEngine::SnapState{});
  EXPECT_EQ(SnapEngine::snap(104, {0}, targets, 2, state).lineFrame, 100);
  EXPECT_EQ(ticks, 2);

  // The held frame vanished from the list: dropped even within reach.
  std::vector<SnapEngine::SnapTarget> without;
  for (const auto& t : targets)
    if (t.frame != 100) without.push_back(t);
  EXPECT_EQ(SnapEngine::snap(101, {0}, without, 2, state).lineFrame, std::nullopt);
  SnapEngine::haptic() = [] {};
}

}  // namespace
}  // namespace tremvalo
