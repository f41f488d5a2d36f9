// Dead air from masks the test sets on the session's visual cache: spans
// through trim and speed, the span under a frame, which tracks and clips
// count, multicam members, availability texts, and removal with its undo.
#include "core/platform/base/Log.h"
#include "session/editor/DeadAirMaskCache.h"
#include "session/editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

class DeadAirTest : public StructuralTest {
 protected:
  DeadAirTest() : StructuralTest(std::make_unique<MaskCache>()) {
    cache = static_cast<MaskCache*>(&vm().mediaVisualCache());
  }
  MaskCache* cache = nullptr;
};

Clip audioClip(const std::string& id, int64_t start, int64_t duration, double speed = 1, int64_t trim = 0) {
  Clip c = clipOf(id, ClipType::audio, start, duration);
  c.speed = speed;
  c.trimStartFrame = trim;
  return c;
}

TEST_F(DeadAirTest, SpansFollowTrimAndSpeed) {
  // At 30 fps a window is 0.96 frames: windows 100..150 are source frames 96..144.
  cache->masks["media-a"] = mask(400, {{100, 150}});
  cache->masks["media-short"] = mask(400, {{100, 101}});
  const struct {
    const char* name;
    Clip clip;
    std::vector<FrameRange> spans;
  } rows[] = {
      {"untrimmed", audioClip("a", 0, 300), {{96, 144}}},
      {"speed 2", audioClip("a", 0, 300, 2), {{48, 72}}},
      {"placed later", audioClip("a", 30, 300), {{126, 174}}},
      {"trimmed past the run", audioClip("a", 0, 100, 1, 150), {}},
      {"cut at the used end", audioClip("a", 0, 120), {{96, 120}}},
      {"speed 0", audioClip("a", 0, 300, 0), {}},
      {"negative speed", audioClip("a", 0, 300, -1), {}},
  };
  for (const auto& row : rows) EXPECT_EQ(vm().deadAirRanges(row.clip), row.spans) << row.name;
  // One window at speed 4 is a quarter of a frame.
  Clip fast = audioClip("short", 0, 30, 4);
  EXPECT_TRUE(vm().deadAirRanges(fast).empty());

  const Clip a = audioClip("a", 0, 300);
  EXPECT_EQ(vm().deadAirSpanRange(a, 100), (FrameRange{96, 144}));
  EXPECT_EQ(vm().deadAirSpanRange(a, 143), (FrameRange{96, 144}));
  EXPECT_EQ(vm().deadAirSpanRange(a, 144), std::nullopt);  // window 150 is speech
  EXPECT_EQ(vm().deadAirSpanRange(a, -5), std::nullopt);
  EXPECT_EQ(vm().deadAirSpanRange(audioClip("a", 0, 300, 0), 100), std::nullopt);
}

TEST_F(DeadAirTest, OnlyAudioAndContentVideoTracksCount) {
  for (const char* ref : {"media-v", "media-o", "media-t", "media-a"}) cache->masks[ref] = mask(400, {{100, 150}});
  Track overlay = trackOf("TO", ClipType::video, {clipOf("o", ClipType::video, 0, 300)});
  overlay.role = TrackRole::overlay;
  Track text = trackOf("TT", ClipType::video, {clipOf("t", ClipType::text, 0, 300)});
  setTracks({text, overlay, trackOf("TV", ClipType::video, {clipOf("v", ClipType::video, 0, 300)})});
  // Content video counts while no audio track has spans.
  EXPECT_EQ(vm().allDeadAir(), (std::vector<EditorViewModel::TrackDeadAir>{{2, {{96, 144}}}}));

  setTracks({text, overlay, trackOf("TV", ClipType::video, {clipOf("v", ClipType::video, 0, 300)}),
             trackOf("TA", ClipType::audio, {audioClip("a", 0, 300)})});
  EXPECT_EQ(vm().allDeadAir(), (std::vector<EditorViewModel::TrackDeadAir>{{3, {{96, 144}}}}));

  setTracks({text, overlay});
  EXPECT_TRUE(vm().allDeadAir().empty());
  EXPECT_EQ(vm().deadAirAvailability().kind, EditorViewModel::DeadAirAvailability::Kind::notReady);
}

TEST_F(DeadAirTest, AvailabilityAndItsReasons) {
  using Kind = EditorViewModel::DeadAirAvailability::Kind;
  setTracks({trackOf("TA", ClipType::audio, {audioClip("a", 0, 300)})});
  EXPECT_EQ(vm().deadAirAvailability().kind, Kind::notReady);
  EXPECT_EQ(vm().deadAirUnavailableReason(),
            "Мовний аналіз ще не готовий (маска або форма хвилі ще вантажаться, або в кліпах немає звуку) — повтори "
            "за мить.");
  // A mask without dead air still makes the analysis ready.
  cache->masks["media-a"] = mask(400, {});
  EXPECT_EQ(vm().deadAirAvailability().kind, Kind::ready);
  EXPECT_TRUE(vm().allDeadAir().empty());
  expectNoStep([&] { EXPECT_EQ(vm().removeAllDeadAir(), std::nullopt); });
  EXPECT_EQ(vm().deadAirUnavailableReason(),
            "Аналіз завершено, але пауз від 1 с не знайдено — усі тихі місця коротші за секунду або в них є фоновий "
            "звук на рівні мови.");
  vm().setSpeechAnalyzingCount(1);
  EXPECT_EQ(vm().deadAirAvailability(), (EditorViewModel::DeadAirAvailability{Kind::analyzing, 1}));
  EXPECT_EQ(vm().deadAirUnavailableReason(), "Мовний аналіз ще триває (1 у роботі) — повтори за кілька секунд.");
}

TEST_F(DeadAirTest, MulticamMembersReadTheGroupMaskInTheirOwnTime) {
  // One microphone: the group mask is its mask moved to group time; the
  // clip reads it back in its own source time, so the span stays put.
  cache->masks["media-mic"] = mask(400, {{100, 150}});
  cache->masks["media-cam"] = mask(400, {{10, 60}});  // never read: the group decides
  for (auto [offset, name] : {std::pair{0.5, "+0.5 s"}, std::pair{-0.1, "-0.1 s"}}) {
    MulticamSource group;
    group.id = "G";
    MulticamSource::Member mic;
    mic.mediaRef = "media-mic";
    mic.kind = MulticamSource::MemberKind::mic;
    mic.sync = {offset, 1, false};
    MulticamSource::Member cam;
    cam.mediaRef = "media-cam";
    cam.sync = {0, 1, false};
    group.members = {mic, cam};
    group.masterMemberId = cam.id;
    vm().setMulticamGroups({group});
    Clip a = audioClip("mic", 0, 300);
    a.multicamGroupId = "G";
    Clip v = clipOf("cam", ClipType::video, 0, 300);
    v.multicamGroupId = "G";
    EXPECT_EQ(vm().deadAirRanges(a), (std::vector<FrameRange>{{96, 144}})) << name;
    EXPECT_TRUE(vm().deadAirRanges(v).empty()) << name;
  }
  // A mic without a mask yet: no mask for the group's clips at all.
  cache->masks.erase("media-mic");
  Clip a = audioClip("mic", 0, 300);
  a.multicamGroupId = "G";
  EXPECT_TRUE(vm().deadAirRanges(a).empty());
}

TEST_F(DeadAirTest, RemovingOneSpanUnderTheFrame) {
  cache->masks["media-a"] = mask(400, {{100, 150}});
  setTracks({trackOf("TA", ClipType::audio, {audioClip("a", 0, 300)})});
  expectNoStep([&] { vm().removeDeadAir("a", 200); });
  expectNoStep([&] { vm().removeDeadAir("gone", 100); });
  roundTrip([&] { vm().removeDeadAir("a", 120); }, "Ripple Delete");
  EXPECT_EQ(track(0).clips.size(), 2u);
  EXPECT_EQ(track(0).clips.back().startFrame + track(0).clips.back().durationFrames, 252);
}

TEST_F(DeadAirTest, RemoveAllClearsAudioFirstThenVideo) {
  cache->masks["media-a"] = mask(400, {{100, 150}, {200, 250}});
  cache->masks["media-v"] = mask(400, {{300, 350}});
  // The video track is not sync-locked: the audio pass leaves it alone.
  Track video = trackOf("TV", ClipType::video, {clipOf("v", ClipType::video, 0, 400)});
  video.syncLocked = false;
  setTracks({video, trackOf("TA", ClipType::audio, {audioClip("a", 0, 300)})});
  std::optional<EditorViewModel::DeadAirRemoval> removal;
  roundTrip([&] { removal = vm().removeAllDeadAir(); }, "Ripple Delete");
  // Audio: 48 + 48 frames in two spans; then video: 288..336.
  EXPECT_EQ(removal, (EditorViewModel::DeadAirRemoval{3, 144, std::nullopt}));
  EXPECT_TRUE(vm().allDeadAir().empty());
}

TEST_F(DeadAirTest, ARefusalInTheSecondPassKeepsTheFirst) {
  cache->masks["media-a"] = mask(400, {{100, 150}});
  cache->masks["media-v"] = mask(400, {{100, 150}});
  // Pass two ripples the video track and the sync-locked audio track,
  // which would shift only part of the multicam group.
  Clip g1 = clipOf("g1", ClipType::video, 300, 100);
  g1.multicamGroupId = "G";
  Clip g2 = clipOf("g2", ClipType::video, 300, 100);
  g2.multicamGroupId = "G";
  Track video = trackOf("TV", ClipType::video, {clipOf("v", ClipType::video, 0, 300), g1});
  video.syncLocked = false;
  Track other = trackOf("TO", ClipType::video, {g2});
  other.syncLocked = false;
  other.role = TrackRole::overlay;
  setTracks({other, video, trackOf("TA", ClipType::audio, {audioClip("a", 0, 300)})});
  std::optional<EditorViewModel::DeadAirRemoval> removal;
  roundTrip([&] { removal = vm().removeAllDeadAir(); }, "Ripple Delete");
  ASSERT_TRUE(removal && removal->refusal);
  EXPECT_EQ(removal->sections, 1);
  EXPECT_EQ(removal->removedFrames, 48);
  EXPECT_NE(removal->refusal->find("multicam group"), std::string::npos) << *removal->refusal;
  EXPECT_GE(beeps(), 1);
}

}  // namespace
}  // namespace tremvalo::test
