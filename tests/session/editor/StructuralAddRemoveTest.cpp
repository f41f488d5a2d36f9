// Adding media in overwrite mode and removing clips.
#include "session/editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

using Span = std::pair<int64_t, int64_t>;

// Spans are start and length, not start and end, and they follow the order of the clips in the
// track, so comparing them checks order as well as position.
std::vector<Span> spansOf(const Track& t) {
  std::vector<Span> out;
  for (const Clip& c : t.clips) out.emplace_back(c.startFrame, c.durationFrames);
  return out;
}

class StructuralAddRemoveTest : public StructuralTest {
 protected:
  // The video clip covers frames 250 to 350 and the audio clip 0 to 1000. The gap before 250 lets
  // a test add clips without touching "old", while anything placed on the audio track below 1000
  // has to cut into "oldA".
  StructuralAddRemoveTest() {
    setTracks({trackOf("V", ClipType::video, {clipOf("old", ClipType::video, 250, 100)}),
               trackOf("AU", ClipType::audio, {clipOf("oldA", ClipType::audio, 0, 1000)})});
  }
};

TEST_F(StructuralAddRemoveTest, AssetsAreLaidEndToEndOverWhatTheyCover) {
  struct Row {
    const char* what;
    std::vector<std::pair<ClipType, double>> assets;
    EditorViewModel::SourceSegments segments;
    int64_t at;
    std::vector<Span> video;
  };
  // Seconds become frames at 30 per second. In the second row the segment from 2.5 to 4.0 replaces
  // the ten-second length: 1.5 s is 45 frames, so the new clip covers 300 to 345 and the last 5
  // frames of "old" survive behind it. In the third, 0.02 s is 0.6 of a frame and still takes a
  // whole one. In the last, 30 + 45 + 60 frames end at 135, well before "old".
  const std::vector<Row> rows = {
      {"ten seconds at frame 300", {{ClipType::image, 10}}, {}, 300, {{250, 50}, {300, 300}}},
      {"a segment of 1.5 s", {{ClipType::image, 10}}, {{"m0", {2.5, 4.0}}}, 300, {{250, 50}, {300, 45}, {345, 5}}},
      {"a very short asset is one frame", {{ClipType::image, 0.02}}, {}, 300, {{250, 50}, {300, 1}, {301, 49}}},
      {"three assets in list order",
       {{ClipType::image, 1}, {ClipType::image, 1.5}, {ClipType::image, 2}},
       {},
       0,
       {{0, 30}, {30, 45}, {75, 60}, {250, 100}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<MediaAssetRef> assets;
    // The ids are built as "m0", "m1" and so on, because the segments of a row are looked up by
    // asset id.
    for (size_t i = 0; i < row.assets.size(); ++i)
      assets.push_back(asset("m" + std::to_string(i), row.assets[i].first, row.assets[i].second));
    roundTrip([&] { vm().addClips(assets, 0, row.at, std::nullopt, row.segments); }, "Add Clips");
    EXPECT_EQ(spansOf(track(0)), row.video);
    // The round trip ends with the edit redone, so this undo gives the next row the original
    // tracks again.
    ASSERT_TRUE(undo().undo());
  }
}

TEST_F(StructuralAddRemoveTest, AVideoWithSoundClearsAndFillsTheLinkedAudioTrack) {
  MediaAssetRef v = asset("vid", ClipType::video, 2, true);
  roundTrip([&] { vm().addClips({v}, 0, 100, 1, {}); }, "Add Clips");
  ASSERT_EQ(track(1).clips.size(), 3u);
  // The new audio lies in the middle of "oldA", which is split around it: 0 to 100, the new clip
  // from 100 to 160, then 160 to 1000. Hence index 1 here, while on the video track the new clip
  // comes before "old" and has index 0.
  const Clip& audio = track(1).clips[1];
  EXPECT_EQ(audio.startFrame, 100);
  EXPECT_EQ(audio.durationFrames, 60);
  EXPECT_EQ(audio.linkGroupId, track(0).clips[0].linkGroupId);
  EXPECT_EQ(spansOf(track(1)), (std::vector<Span>{{0, 100}, {100, 60}, {160, 840}}));
}

TEST_F(StructuralAddRemoveTest, AnOutOfRangeAudioTrackStillPlacesTheClips) {
  MediaAssetRef v = asset("vid", ClipType::video, 2, true);
  // Frame 2000 lies behind all existing clips, so nothing is overwritten and the new clip is the
  // last one on both tracks.
  roundTrip([&] { vm().addClips({v}, 0, 2000, 9, {}); }, "Add Clips");
  EXPECT_EQ(spansOf(track(0)).back(), (Span{2000, 60}));
  EXPECT_EQ(spansOf(track(1)).back(), (Span{2000, 60})) << "placing finds the free audio track itself";
}

TEST_F(StructuralAddRemoveTest, AnOutOfRangeTargetDoesNothing) {
  MediaAssetRef v = asset("img", ClipType::image, 2);
  // With two tracks, index 2 is the first one past the end.
  expectNoStep([&] { vm().addClips({v}, 2, 0, std::nullopt, {}); });
  expectNoStep([&] { vm().addClips({v}, -1, 0, std::nullopt, {}); });
}

TEST_F(StructuralAddRemoveTest, RemovalIsNamedByTheClipsFoundAndLeavesTheSelection) {
  // A second clip on the video track lets the removals below differ in number, and keeps that
  // track from becoming empty when "old" alone goes.
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips.push_back(clipOf("two", ClipType::video, 400, 10)); });
  vm().setSelectedClipIds({"old", "two", "ghost", "oldA"});
  // Three ids are given but two clips exist, and the plural name follows from those two. The
  // removed ids and the unknown one all leave the selection; "oldA", which was not removed, stays
  // in it.
  roundTrip([&] { vm().removeClips({"old", "two", "ghost"}, false); }, "Remove Clips");
  EXPECT_EQ(vm().selectedClipIds(), (std::set<std::string>{"oldA"}));
  EXPECT_EQ(active().tracks.size(), 2u) << "without pruning the empty track stays";
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(vm().selectedClipIds(), (std::set<std::string>{"oldA"})) << "undo does not reselect";

  // The undo above brought back both video clips, so "two" is still on the track after this
  // removal and pruning finds nothing to drop. The next removal takes the only clip of the audio
  // track, and that track goes with it.
  roundTrip([&] { vm().removeClips({"old"}, true); }, "Remove Clip");
  EXPECT_EQ(active().tracks.size(), 2u);
  roundTrip([&] { vm().removeClips({"oldA"}, true); }, "Remove Clip");
  EXPECT_EQ(active().tracks.size(), 1u) << "pruning drops the emptied track";

  // When no clip matches, the command stops before it touches the selection, so even an unknown id
  // stays selected.
  vm().setSelectedClipIds({"ghost"});
  expectNoStep([&] { vm().removeClips({"ghost"}, true); });
  EXPECT_EQ(vm().selectedClipIds(), (std::set<std::string>{"ghost"}));
}

}  // namespace
}  // namespace tremvalo::test
