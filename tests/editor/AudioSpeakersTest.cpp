// The speaker registry as the speech tab edits it: shown colours, the
// session's waveform tints, rename, recolour and removal with their
// checkpoints, and that undo never touches the registry.
#include <QColor>

#include "editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

struct TintCache : MediaVisualCache {
  std::map<int64_t, QColor> tints;
  std::vector<int64_t> cleared;
  void setSpeakerTints(std::map<int64_t, QColor> t) override { tints = std::move(t); }
  const std::map<int64_t, QColor>* speakerTints() const override { return &tints; }
  void clearSpeakerInMasks(int64_t id) override { cleared.push_back(id); }
};

class SpeakersTest : public StructuralTest {
 protected:
  SpeakersTest() : StructuralTest(std::make_unique<TintCache>()) {
    cache = static_cast<TintCache*>(&vm().mediaVisualCache());
    vm().onProjectCheckpointRequired = [this] { ++checkpoints; };
  }
  TintCache* cache = nullptr;
  int checkpoints = 0;
};

TEST_F(SpeakersTest, TheRegistryShowsItsColoursAndTintsTheWaveforms) {
  EXPECT_TRUE(vm().projectSpeakers().empty());
  EXPECT_FALSE(vm().projectFileSnapshot().speakers);  // no "speakers" key
  vm().setMarkSpeakers(true);
  vm().setSpeakerRegistry({{1, "Speaker 1", {1, 0, 0, 1}, {0.5f}}, {2, "Speaker 2", {0.2, 0.3}, {0.5f}}});
  vm().syncSpeakerColors();
  using S = EditorViewModel::ProjectSpeaker;
  EXPECT_EQ(vm().projectSpeakers(),
            (std::vector<S>{{1, "Speaker 1", {1, 0, 0, 1}}, {2, "Speaker 2", EditorViewModel::kSystemBlue}}));
  ASSERT_EQ(cache->tints.size(), 2u);
  EXPECT_FLOAT_EQ(cache->tints.at(1).alphaF(), 0.8f);
  EXPECT_EQ(cache->tints.at(1).red(), 255);

  // Recolouring keeps four values; the tint is at 0.8 whatever the opacity.
  vm().setSpeakerColor(2, {0, 1, 0, 0.3});
  EXPECT_EQ(vm().speakerRegistry()[1].color, (std::vector<double>{0, 1, 0, 0.3}));
  EXPECT_FLOAT_EQ(cache->tints.at(2).alphaF(), 0.8f);
  EXPECT_EQ(cache->tints.at(2).green(), 255);
  EXPECT_EQ(checkpoints, 1);

  vm().setMarkSpeakers(false);
  EXPECT_TRUE(cache->tints.empty());
  // The palette: blue first, a ninth speaker wraps to it.
  EXPECT_EQ(EditorViewModel::speakerPalette()[(9 - 1) % 8], EditorViewModel::kSystemBlue);
}

TEST_F(SpeakersTest, RenameAndRemove) {
  vm().setSpeakerRegistry({{1, "A", {1, 0, 0, 1}, {}}, {2, "B", {0, 0, 1, 1}, {}}});
  vm().setSpeakerAssignments({{"m1", {{"S0", 1}, {"S1", 1}, {"S2", 2}}}, {"m2", {{"S0", 1}}}});
  vm().renameSpeaker(7, "Nobody");
  EXPECT_EQ(checkpoints, 0);
  vm().renameSpeaker(1, "");
  EXPECT_EQ(vm().speakerRegistry()[0].name, "");
  EXPECT_EQ(checkpoints, 1);

  vm().removeSpeaker(1);
  EXPECT_EQ(vm().speakerRegistry().size(), 1u);
  EXPECT_EQ(vm().speakerAssignments(),
            (EditorViewModel::SpeakerAssignments{{"m1", {{"S2", 2}}}, {"m2", {}}}));
  EXPECT_EQ(cache->cleared, (std::vector<int64_t>{1}));
  EXPECT_EQ(checkpoints, 2);
  // An unknown id still asks for a checkpoint.
  vm().removeSpeaker(9);
  EXPECT_EQ(checkpoints, 3);
}

TEST_F(SpeakersTest, UndoNeverTouchesTheRegistry) {
  setTracks({trackOf("TV", ClipType::video, {clipOf("v", ClipType::video, 0, 60)})});
  vm().setSpeakerRegistry({{1, "A", {1, 0, 0, 1}, {}}});
  command([&] { vm().moveClips({{"v", 0, 30}}); });
  vm().renameSpeaker(1, "Anna");
  vm().removeSpeaker(1);
  ASSERT_TRUE(undo().undo());
  EXPECT_TRUE(vm().speakerRegistry().empty());
  EXPECT_EQ(clip("v").startFrame, 0);
}

}  // namespace
}  // namespace tremvalo::test
