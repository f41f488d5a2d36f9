// Copy, cut, paste and duplicate: copies get fresh ids, copied groups are
// remapped among the copies only, and what lies under a copy is
// overwritten.
#include "session/editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

class StructuralClipboardTest : public StructuralTest {
 protected:
  // The linked pair lies on tracks 0 and 2, both clips from 100 to 150. "under" covers 490 to 520
  // on track 1 and is there to be hit by a paste at 500. The last track has the same kind as the
  // source of "a", so the pair can be pasted one track lower.
  StructuralClipboardTest() {
    Clip v = clipOf("v", ClipType::video, 100, 50), a = clipOf("a", ClipType::audio, 100, 50);
    v.linkGroupId = a.linkGroupId = "L";
    v.captionGroupId = "C";
    v.multicamGroupId = "MC";
    setTracks({trackOf("V0", ClipType::video, {v}),
               trackOf("V1", ClipType::video, {clipOf("under", ClipType::video, 490, 30)}),
               trackOf("A2", ClipType::audio, {a}),
               trackOf("A3", ClipType::audio, {clipOf("keep", ClipType::audio, 0, 10)})});
  }

  // Copies are recognised by what they are not: their ids are fresh, so any clip whose id is not
  // in the original set counts as a copy. A test that adds other clips to the timeline has to
  // extend that set.
  std::vector<Clip> copiesOn(size_t t, const std::set<std::string>& originals = {"v", "a", "under", "keep"}) const {
    std::vector<Clip> out;
    for (const Clip& c : track(t).clips)
      if (!originals.contains(c.id)) out.push_back(c);
    return out;
  }
};

TEST_F(StructuralClipboardTest, CopyRecordsOffsetsFromTheTopTrackAndEarliestStart) {
  vm().setSelectedClipIds({});
  vm().copySelectedClipsToClipboard();
  EXPECT_TRUE(vm().clipClipboard().empty());
  // The selection is a sorted set, which would put "a" first. The clipboard instead follows the
  // tracks from the top: "v", "under", "a". The unknown id is skipped, which leaves three entries.
  vm().setSelectedClipIds({"a", "v", "under", "ghost"});
  expectNoStep([&] { vm().copySelectedClipsToClipboard(); });
  const auto& board = vm().clipClipboard();
  ASSERT_EQ(board.size(), 3u);
  EXPECT_EQ(board[0].clip.id, "v");
  EXPECT_EQ(board[1].clip.id, "under");
  EXPECT_EQ(board[2].clip.id, "a");
  // Offsets count from track 0 and frame 100, the topmost track and the earliest start among the
  // copied clips. For "under" that gives track 1 and 490 - 100 = 390; for "a" it gives track 2 and
  // 0.
  EXPECT_EQ(
      (std::vector<int64_t>{board[1].trackOffset, board[1].frameOffset, board[2].trackOffset, board[2].frameOffset}),
      (std::vector<int64_t>{1, 390, 2, 0}));
  EXPECT_EQ(board[2].sourceTrackId, "A2");
  EXPECT_EQ(board[2].sourceTrackType, ClipType::audio);
  // A selection gone from the timeline leaves the clipboard as it was.
  vm().setSelectedClipIds({"ghost"});
  vm().copySelectedClipsToClipboard();
  EXPECT_EQ(vm().clipClipboard().size(), 3u);
}

TEST_F(StructuralClipboardTest, APastedPairIsLinkedAmongItselfAndOverwritesWhatItCovers) {
  vm().setSelectedClipIds({"v", "a"});
  vm().copySelectedClipsToClipboard();
  // The track offsets are added to the target: "v" lands on track 1 + 0 and "a" on 1 + 2 = 3.
  roundTrip([&] { vm().pasteClips(1, 500); }, "Paste Clips");
  const std::vector<Clip> video = copiesOn(1), audio = copiesOn(3);
  ASSERT_EQ(video.size(), 1u);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(video[0].startFrame, 500);
  EXPECT_EQ(audio[0].startFrame, 500);
  ASSERT_TRUE(video[0].linkGroupId);
  EXPECT_EQ(video[0].linkGroupId, audio[0].linkGroupId);
  // The copies share a new link group. Keeping "L" would tie them to the originals, and edits of
  // one pair would reach the other. The caption group is replaced by a new one in the same way.
  EXPECT_NE(*video[0].linkGroupId, "L");
  EXPECT_NE(video[0].captionGroupId, "C");
  EXPECT_TRUE(video[0].captionGroupId);
  EXPECT_FALSE(video[0].multicamGroupId) << "copies leave their multicam group";
  // The copy covers 500 to 550, so of "under" (490 to 520) just the 10 frames before 500 remain
  // and no piece is left behind the copy.
  EXPECT_EQ(clip("under").durationFrames, 10) << "cut back to where the copy begins";
  EXPECT_EQ(vm().selectedClipIds(), (std::set<std::string>{video[0].id, audio[0].id}));
}

TEST_F(StructuralClipboardTest, ACopyWithoutItsPartnerIsNotLinked) {
  struct Row {
    const char* what;
    std::set<std::string> copied;
    int64_t track, frame;
    std::string name;
    int64_t expectedStart;
    bool withoutLastTrack = false;
  };
  // In the last row the sound would need track 1 + 2 = 3, which no longer exists, so that clip is
  // left out. What is left is one clip, which decides the singular name and also means no link
  // group.
  const std::vector<Row> rows = {
      {"one clip of a pair", {"v"}, 0, 300, "Paste Clip", 300},
      {"at a negative frame", {"v"}, 0, -40, "Paste Clip", 0},
      {"the pair where its audio would go below the last track", {"v", "a"}, 1, 300, "Paste Clip", 300, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The removed track is not put back by the undo at the end of the loop, so a row added after
    // this one would run with three tracks.
    if (row.withoutLastTrack) vm().mutateActiveTimeline([](Timeline& t) { t.tracks.pop_back(); });
    vm().setSelectedClipIds(row.copied);
    vm().copySelectedClipsToClipboard();
    roundTrip([&] { vm().pasteClips(row.track, row.frame); }, row.name);
    std::vector<Clip> made;
    // Pasting selects the clips it made, so the selection tells which clips of the timeline are
    // the copies.
    for (const Track& t : active().tracks)
      for (const Clip& c : t.clips)
        if (vm().selectedClipIds().contains(c.id)) made.push_back(c);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_FALSE(made[0].linkGroupId);
    EXPECT_EQ(made[0].startFrame, row.expectedStart);
    ASSERT_TRUE(undo().undo());
  }
}

TEST_F(StructuralClipboardTest, PasteAtThePlayheadFindsTheAnchorsTrackOrTheFirstOfItsKind) {
  vm().setSelectedClipIds({"a"});
  vm().copySelectedClipsToClipboard();
  vm().playheadState().setTimelineFrame(700);
  roundTrip([&] { vm().pasteClipsAtPlayhead(); }, "Paste Clip");
  EXPECT_EQ(copiesOn(2).size(), 1u);
  ASSERT_TRUE(undo().undo());
  // The source track gone: the first audio track takes it.
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks.erase(t.tracks.begin() + 2); });
  // Erasing track 2 moves the other audio track up to that index, so the same index is checked
  // again but now means a different track.
  roundTrip([&] { vm().pasteClipsAtPlayhead(); }, "Paste Clip");
  EXPECT_EQ(copiesOn(2).size(), 1u);
  // Only audio tracks left and a video anchor: nothing to paste onto.
  vm().setSelectedClipIds({"v"});
  // The video clip has to be copied while it still exists. The clipboard keeps its own copy, so
  // replacing all tracks afterwards leaves something to paste but no track of its kind.
  vm().copySelectedClipsToClipboard();
  setTracks({trackOf("A", ClipType::audio)});
  expectNoStep([&] { vm().pasteClipsAtPlayhead(); });
}

TEST_F(StructuralClipboardTest, ANestedTimelineIsNotPastedIntoItself) {
  Clip nest = clipOf("n", ClipType::sequence, 0, 40);
  nest.mediaRef = "A";
  nest.sourceClipType = ClipType::sequence;
  // Timeline B gets a clip that nests timeline A. Its first clip moves to frame 60 so that the
  // nested one, 0 to 40, fits before it; the round trip checks all timelines for order and
  // overlap, not just the active one.
  vm().mutateTimeline(1, [&](Timeline& t) {
    t.tracks[0].clips[0].startFrame = 60;
    t.tracks[0].clips.insert(t.tracks[0].clips.begin(), nest);
  });
  vm().activateTimeline("B");
  vm().setSelectedClipIds({"n", "b1"});
  vm().copySelectedClipsToClipboard();
  vm().activateTimeline("A");
  // The nested clip is refused and the other one is still pasted, so the step carries the singular
  // name.
  roundTrip([&] { vm().pasteClips(0, 0); }, "Paste Clip");
  ASSERT_TRUE(vm().mediaPanelToast());
  EXPECT_EQ(vm().mediaPanelToast()->message,
            "Can't paste \"Main\" here \u2014 it would nest this timeline inside itself.");
  EXPECT_EQ(copiesOn(0).size(), 1u);
}

TEST_F(StructuralClipboardTest, DuplicatesLandAtExplicitPlacesOnTracksOfTheirKind) {
  // Both places are of the wrong kind: a video clip on audio track 2 and an audio clip on video
  // track 0. With no valid place left, no step is recorded.
  expectNoStep([&] { vm().duplicateClipsToPositions({{"v", 2, 0}, {"a", 0, 0}}); });
  expectNoStep([&] { vm().duplicateClipsToPositions({}); });
  vm().setSelectedClipIds({"keep"});
  // The negative frame is raised to 0. There the copy covers "keep", which is also the selected
  // clip, and the selection is replaced by the two copies.
  roundTrip([&] { vm().duplicateClipsToPositions({{"v", 0, 600}, {"a", 3, -5}}); }, "Duplicate Clips");
  EXPECT_EQ(copiesOn(0)[0].startFrame, 600);
  EXPECT_EQ(copiesOn(3)[0].startFrame, 0);
  EXPECT_EQ(vm().selectedClipIds().size(), 2u);
  roundTrip([&] { vm().duplicateClipsToPositions({{"under", 1, 900}}); }, "Duplicate Clip");
}

}  // namespace
}  // namespace tremvalo::test
