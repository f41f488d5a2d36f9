// Clips the media library puts on timelines: text clips from specs, media
// swaps, placeholders of running generations, and the generation log.
#include "engine/generation/GenerationLogFile.h"
#include "engine/generation/ModelCatalog.h"
#include "session/editor/library/LibraryFixture.h"
#include "support/CatalogEntries.h"

namespace tremvalo::test {
namespace {

class ClipsTest : public LibraryTest {
 protected:
  ClipsTest() {
    vm_.mutateActiveTimeline([](Timeline& t) {
      t.fps = 30;
      Track v;
      v.id = "V";
      Track a;
      a.id = "A1";
      a.type = ClipType::audio;
      Clip busy;
      busy.id = "busy";
      busy.mediaRef = "music";
      busy.mediaType = busy.sourceClipType = ClipType::audio;
      busy.startFrame = 120;
      busy.durationFrames = 80;
      a.clips = {busy};
      Track a2;
      a2.id = "A2";
      a2.type = ClipType::audio;
      t.tracks = {v, a, a2};
    });
  }
  const Track& track(size_t i) const { return vm_.activeTimeline().tracks.at(i); }
};

TEST_F(ClipsTest, TextSpecsLandPerTrackAndSkipInvalidTracks) {
  EXPECT_TRUE(vm().placeTextClips({}, true, true).empty());
  EditorViewModel::TextClipSpec first{0, 10, 60, "First", TextStyle{}};
  EditorViewModel::TextClipSpec second{0, 40, 60, "Second", TextStyle{}};
  EditorViewModel::TextClipSpec outside{3, 0, 10, "Nowhere", TextStyle{}};
  EditorViewModel::TextClipSpec clamped{0, -5, 0, "", TextStyle{}};
  clamped.transform = Transform{};
  clamped.transform->width = 0.25;
  const int refreshes = engine().refreshes;
  const auto ids = vm().placeTextClips({second, outside, first}, true, true);
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_EQ(track(0).clips.size(), 2u);
  EXPECT_EQ(track(0).clips[0].id, ids[1]) << "placed in start order, listed in spec order";
  EXPECT_EQ(track(0).clips[0].durationFrames, 30) << "cut where the later one begins";
  EXPECT_EQ(track(0).clips[1].textContent, "Second");
  EXPECT_EQ(track(0).clips[1].mediaRef, "");
  EXPECT_GT(track(0).clips[1].transform.width, 0);
  EXPECT_GT(engine().refreshes, refreshes);

  const int quiet = engine().refreshes;
  const auto one = vm().placeTextClips({clamped}, false, false);
  EXPECT_EQ(engine().refreshes, quiet) << "no refresh asked for";
  ASSERT_EQ(one.size(), 1u);
  const Clip made = *vm().clipFor(one[0]);
  EXPECT_EQ(made.startFrame, 0);
  EXPECT_EQ(made.durationFrames, 1);
  EXPECT_EQ(made.transform.width, 0.25) << "a given box is kept";
  EXPECT_TRUE(vm().selectedClipIds().empty());
}

TEST_F(ClipsTest, FittingLiveKeepsTheFirstStateForTheNextCommit) {
  EditorViewModel::TextClipSpec spec{0, 0, 30, "Hi", TextStyle{}};
  spec.transform = Transform{};
  const std::string id = vm().placeTextClips({spec}, false, false).at(0);
  const Clip before = *vm().clipFor(id);
  vm().fitTextClipToContent(id);
  EXPECT_NE(vm().clipFor(id)->transform.width, before.transform.width);
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips[0].textContent = "Hello there"; });
  vm().fitTextClipToContent(id);
  ASSERT_TRUE(vm().dragBefore().contains(id));
  EXPECT_EQ(vm().dragBefore().at(id), before);
}

TEST_F(ClipsTest, SwapsMatchKindsAndEndOnTheClipsOwnMedia) {
  auto audio = std::make_shared<MediaAsset>("music", fileUrl("/m.wav"), ClipType::audio, "Song", 4.0);
  auto other = std::make_shared<MediaAsset>("other", fileUrl("/o.wav"), ClipType::audio, "Other", 4.0);
  auto video = std::make_shared<MediaAsset>("film", fileUrl("/f.mov"), ClipType::video, "Film", 4.0);
  for (const auto& a : {audio, other, video}) vm().importMediaAsset(a, false);
  vm().cancelMediaSwap();
  vm().beginMediaSwap("ghost");
  EXPECT_FALSE(vm().pendingSwapClipId());
  const int64_t tick = vm().mediaPanelShowMediaTabTick();
  vm().beginMediaSwap("busy");
  EXPECT_EQ(vm().mediaPanelShowMediaTabTick(), tick + 1);
  EXPECT_EQ(vm().pendingSwapClipName(), "Song");
  vm().completeMediaSwap(*video);
  EXPECT_EQ(vm().mediaPanelToast()->message, "Can't swap — pick audio media to replace this clip.");
  EXPECT_EQ(vm().pendingSwapClipId(), "busy");
  settle();
  const int before = steps();
  vm().completeMediaSwap(*audio);
  settle();
  EXPECT_FALSE(vm().pendingSwapClipId());
  EXPECT_EQ(steps(), before) << "its own media: no edit";
  vm().beginMediaSwap("busy");
  vm().completeMediaSwap(*other);
  settle();
  EXPECT_EQ(vm().clipFor("busy")->mediaRef, "other");
  EXPECT_EQ(undoName(), "Replace Clip Source");
}

TEST_F(ClipsTest, APlaceholderFindsAFreeAudioTrackOrMakesOneUndoneInOneStep) {
  auto pending = std::make_shared<MediaAsset>("gen", fileUrl("/g.m4a"), ClipType::audio, "Music", 0.0);
  pending->setGenerationStatus(GenerationStatus::generating());
  vm().importMediaAsset(pending, false);
  EXPECT_FALSE(vm().placeGeneratingAudioClip("ghost", 0, 1, "Add Music"));
  settle();
  const int before = steps();
  const auto second = vm().placeGeneratingAudioClip("gen", 100, 2.0, "Add Music");
  ASSERT_TRUE(second);
  settle();
  EXPECT_EQ(track(2).clips.at(0).id, *second) << "the first audio track is busy over 120..";
  EXPECT_EQ(track(2).clips.at(0).durationFrames, 60);
  vm().mutateActiveTimeline([](Timeline& t) { t.fps = 24; });
  const std::string shape = toJson(vm().activeTimeline()).dump();
  const auto made = vm().placeGeneratingAudioClip("gen", 100, 3.5, "Add Sound Effects");
  settle();
  ASSERT_TRUE(made);
  ASSERT_EQ(vm().activeTimeline().tracks.size(), 4u) << "every audio track busy: a new one";
  EXPECT_EQ(track(3).clips.at(0).durationFrames, 84);
  EXPECT_EQ(steps(), before + 2);
  EXPECT_EQ(undoName(), "Add Sound Effects");
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(toJson(vm().activeTimeline()).dump(), shape) << "clip and new track in one step";

  const auto tiny = vm().placeGeneratingAudioClip("gen", 1000, std::nan(""), "Add Music");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(vm().clipFor(*tiny)->durationFrames, 1) << "a span that is no number is one frame";
}

TEST_F(ClipsTest, AFinishedGenerationSetsItsClipsEverywhereWithoutUndo) {
  vm().mutateActiveTimeline([](Timeline& t) {
    t.tracks[1].clips[0].trimStartFrame = 5;
    t.tracks[1].clips[0].trimEndFrame = 7;
  });
  Timeline other;
  other.id = "other";
  other.fps = 24;
  Track t;
  t.id = "T";
  t.type = ClipType::audio;
  Clip c;
  c.id = "c";
  c.mediaRef = "music";
  c.mediaType = c.sourceClipType = ClipType::audio;
  c.durationFrames = 10;
  t.clips = {c};
  other.tracks = {t};
  vm().mutateTimelines([&](std::vector<Timeline>& list) { list.push_back(other); });
  settle();
  const int before = steps(), rebuilds = engine().rebuilds;
  MediaAsset done("music", fileUrl("/m.wav"), ClipType::audio, "Song", 4.2);
  vm().finalizeGeneratingClip("music", done);
  settle();
  const Clip& active = track(1).clips[0];
  EXPECT_EQ(active.durationFrames, 126);
  EXPECT_EQ(active.trimStartFrame, 0);
  EXPECT_EQ(active.trimEndFrame, 0);
  EXPECT_EQ(vm().timeline("other")->tracks[0].clips[0].durationFrames, 100);
  EXPECT_EQ(steps(), before);
  EXPECT_GT(engine().rebuilds, rebuilds);
}

TEST_F(ClipsTest, TheLogIsSeededOnceTotalledOrderedAndSymbolled) {
  ModelCatalog::shared().clear();
  GenerationInput input;
  input.model = "model-v";
  input.duration = 1;
  input.createdAt = 100;
  auto generated = std::make_shared<MediaAsset>("g", fileUrl("/g.mp4"), ClipType::video, "G", 1.0,
                                                std::nullopt, input);
  vm().importMediaAsset(generated, false);
  asset("plain", ClipType::video);
  vm().seedGenerationLogFromAssets();
  ASSERT_EQ(vm().generationLog().entries.size(), 1u);
  EXPECT_EQ(vm().generationLog().entries[0].createdAt, 100);
  EXPECT_EQ(vm().generationLog().entries[0].costCredits, std::nullopt) << "an empty catalogue knows no price";
  EXPECT_EQ(sfSymbolName(vm().generationLog().entries[0], ModelCatalog::shared().byId()), "sparkles");
  vm().seedGenerationLogFromAssets();
  EXPECT_EQ(vm().generationLog().entries.size(), 1u) << "a log with entries is not seeded again";

  CatalogEntry priced = testing::videoEntry("model-v", "Video");
  priced.creditsPerSecond = CatalogEntry::PriceTable{{"", 12}};
  ModelCatalog::shared().fill({priced});
  vm().appendGenerationLog(*generated);
  vm().appendGenerationLog(*generated);
  EXPECT_EQ(vm().generationLog().entries.size(), 3u) << "each finish adds one";
  EXPECT_EQ(vm().totalGenerationCost(), 24);
  EXPECT_EQ(sfSymbolName(vm().generationLog().entries[0], ModelCatalog::shared().byId()), "video.fill");

  GenerationLog log;
  log.entries = {{"x", "m", std::nullopt, 36000}, {"b", "m", std::nullopt, std::nullopt},
                 {"y", "m", std::nullopt, 39600}, {"a", "m", std::nullopt, std::nullopt}};
  vm().setGenerationLog(log);
  std::vector<std::string> order;
  for (const GenerationLogEntry& e : vm().generationLogEntries()) order.push_back(e.id);
  EXPECT_EQ(order, (std::vector<std::string>{"y", "x", "a", "b"})) << "11:00, 10:00, a, b";
  ModelCatalog::shared().clear();
}

}  // namespace
}  // namespace tremvalo::test
