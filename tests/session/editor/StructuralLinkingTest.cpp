// Link groups: the queries, Link and Unlink, edge trims carried to
// partners, sync offsets and the audio track a linked clip goes to.
#include "session/editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

// Puts a small timeline of linked and unlinked clips into the view model, then checks what its
// link queries answer and what its edits change. Each test gets a fresh fixture with V, V2 and A
// as tracks 0, 1 and 2, and several reshape it through setTracks or mutateActiveTimeline before
// they act. Edits mostly run inside roundTrip, which names the expected undo step and leaves the
// edit applied, so later lines can read the result. expectNoStep wraps the calls that must leave
// the undo history alone. Clips are reached by id or by track and clip position, so reordering the
// fixture breaks the indexed lines.
class StructuralLinkingTest : public StructuralTest {
 protected:
  StructuralLinkingTest() {
    // Both clips cover frames 10 to 110, end exclusive, so the pair starts in line; the move, trim
    // and offset numbers below all count from there.
    Clip v = clipOf("v", ClipType::video, 10, 100), a = clipOf("a", ClipType::audio, 10, 100);
    v.linkGroupId = a.linkGroupId = "L";
    Clip lone = clipOf("lone", ClipType::video, 200, 10);
    // A group of one member: it appears in the link index and can be unlinked, yet has no partner
    // to carry an edit to.
    lone.linkGroupId = "solo";
    setTracks({trackOf("V", ClipType::video, {v, lone}),
               trackOf("V2", ClipType::video, {clipOf("v2", ClipType::video, 0, 10)}),
               trackOf("A", ClipType::audio, {a, clipOf("free", ClipType::audio, 300, 10)})});
  }
};

// The queries work from the link ids on the clips. A partner list leaves out the clip asked about,
// and an unknown id gives an empty list rather than an error.
TEST_F(StructuralLinkingTest, QueriesReadTheGroupsFromTheClips) {
  EXPECT_EQ(vm().linkIndex(), (std::map<std::string, std::vector<std::string>>{{"L", {"v", "a"}}, {"solo", {"lone"}}}));
  EXPECT_EQ(vm().linkedPartnerIds("v"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(vm().linkedPartnerIds("lone").empty());
  EXPECT_TRUE(vm().linkedPartnerIds("ghost").empty());
  // Expanding keeps the ids it was given, so a clip alone in its group comes back as itself.
  EXPECT_EQ(vm().expandToLinkGroup({"lone"}), (std::set<std::string>{"lone"}));

  // The second argument is the new start frame, not a distance. v already starts at 10, so the
  // shift is zero and no partner move is returned.
  EXPECT_TRUE(vm().partnerMoves("v", 10).empty());
  // Partners shift by the same distance as the clip: v going from 10 to 0 is -10, which takes a
  // from 10 to 0.
  EXPECT_EQ(vm().partnerMoves("v", 0), (std::vector<EditorViewModel::PartnerMove>{{"a", 0}}));
  EXPECT_EQ(vm().partnerMoves("v", 5), (std::vector<EditorViewModel::PartnerMove>{{"a", 5}}));
  // The shift is -30 and would put a at -20; it is held at 0.
  EXPECT_EQ(vm().partnerMoves("v", -20), (std::vector<EditorViewModel::PartnerMove>{{"a", 0}}))
      << "a partner never starts before frame 0";
}

// The partners a timing change reaches: the other members of each id's
// group (its first linked clip's, where an id repeats), never an id asked.
TEST_F(StructuralLinkingTest, TimingPartnersAreTheGroupsOtherMembers) {
  Clip v = clipOf("v", ClipType::video, 10, 100), a = clipOf("a", ClipType::audio, 10, 100);
  Clip x = clipOf("x", ClipType::video, 200, 10), y = clipOf("y", ClipType::audio, 200, 10),
       z = clipOf("z", ClipType::audio, 300, 10);
  Clip twin = clipOf("v", ClipType::video, 500, 10), w = clipOf("w", ClipType::audio, 500, 10);
  v.linkGroupId = a.linkGroupId = "L";
  x.linkGroupId = y.linkGroupId = z.linkGroupId = "M";
  twin.linkGroupId = w.linkGroupId = "N";  // a second clip with v's id: v's group is L
  setTracks({trackOf("V", ClipType::video, {v, x, twin}), trackOf("A", ClipType::audio, {a, y, z, w}),
             trackOf("F", ClipType::audio, {clipOf("free", ClipType::audio, 0, 10)})});
  // Each row pairs the ids asked with the partners expected. For y and v, y brings x and z from M
  // and v brings a from L. Asking for all of M leaves nobody over, while free has no group and
  // ghost no clip, so that row is empty.
  const struct {
    std::set<std::string> ids, partners;
  } rows[] = {
      {{"v", "a"}, {}},
      {{"v"}, {"a"}},
      {{"x"}, {"y", "z"}},
      {{"y", "v"}, {"x", "z", "a"}},
      {{"x", "y", "z", "free", "ghost"}, {}},
      {{"w"}, {"v"}},  // N's other member, though v's own group is L
      {{}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.ids));
    EXPECT_EQ(vm().timingPropagationPartners(row.ids), row.partners);
  }
}

// Linking is refused for v with a, which already form one group, and for v2 with lone, which are
// both video. It is offered for v with free and for lone with a, where a video and an audio clip
// do not yet share a group. Unlinking needs just one selected clip with a group, even a group of
// one.
TEST_F(StructuralLinkingTest, LinkAndUnlinkMenuConditions) {
  struct Row {
    std::set<std::string> selected;
    bool canLink, canUnlink;
  };
  const std::vector<Row> rows = {
      {{}, false, false},
      {{"v", "a"}, false, true},
      {{"v", "free"}, true, true},
      {{"v2", "lone"}, false, true},
      {{"v2", "free"}, true, false},
      {{"lone", "a"}, true, true},
  };
  for (const Row& row : rows) {
    // Both conditions read the current selection, and setting it replaces the previous row's, so
    // the rows do not build on each other.
    vm().setSelectedClipIds(row.selected);
    EXPECT_EQ(vm().canLinkSelected(), row.canLink) << ::testing::PrintToString(row.selected);
    EXPECT_EQ(vm().canUnlinkSelected(), row.canUnlink) << ::testing::PrintToString(row.selected);
  }
}

TEST_F(StructuralLinkingTest, LinkGivesOneNewGroupAndUnlinkDissolvesWholeGroups) {
  // One clip is too few to link, so the call must leave no undo step.
  expectNoStep([&] { vm().linkClips({"v2"}); });
  roundTrip([&] { vm().linkClips({"v2", "free"}); }, "Link");
  // This has to hold before the comparison below, because two empty optionals would compare equal
  // and hide a link that never happened.
  ASSERT_TRUE(clip("v2").linkGroupId);
  EXPECT_EQ(clip("v2").linkGroupId, clip("free").linkGroupId);
  EXPECT_NE(clip("v2").linkGroupId, "L");
  // Naming one member is enough: a is passed, and v loses its group as well.
  roundTrip([&] { vm().unlinkClips({"a"}); }, "Unlink");
  EXPECT_FALSE(clip("v").linkGroupId);
  EXPECT_FALSE(clip("a").linkGroupId);
  // Dissolving a group of one still changes the clip, so it counts as a step.
  roundTrip([&] { vm().unlinkClips({"lone"}); }, "Unlink");
}

// An edge moves by timeline frames, while trims count source frames, so each clip multiplies the
// distance by its own speed. Pulling the end in by 10 adds 10 * 2 = 20 to v's trim (40 to 60) and
// 10 * 1 = 10 to a's (40 to 50); both last 90 frames afterwards.
TEST_F(StructuralLinkingTest, EdgeTrimsCarryToPartnersAtTheirOwnSpeed) {
  vm().mutateActiveTimeline([](Timeline& t) {
    t.tracks[0].clips[0].speed = 2;
    // The hidden 40 frames at the end leave room for the later outward trim, which uses 20 of them
    // on v.
    t.tracks[0].clips[0].trimEndFrame = 40;
    t.tracks[2].clips[0].trimEndFrame = 40;
  });
  roundTrip([&] { vm().commitTrim("v", EditorViewModel::TrimEdge::end, -10, true); }, "Trim Clips");
  EXPECT_EQ(clip("v").trimEndFrame, 60);
  EXPECT_EQ(clip("a").trimEndFrame, 50);
  EXPECT_EQ(clip("v").durationFrames, 90);
  EXPECT_EQ(clip("a").durationFrames, 90);
  // Brings both end trims back to 40, the starting point for the trim without partners.
  ASSERT_TRUE(undo().undo());
  // With the last argument false the partner stays put: v opens by 10 * 2 source frames, 40 to 20,
  // and a keeps 40. The step name is singular here and plural when partners follow.
  roundTrip([&] { vm().commitTrim("v", EditorViewModel::TrimEdge::end, 10, false); }, "Trim Clip");
  EXPECT_EQ(clip("v").trimEndFrame, 20);
  EXPECT_EQ(clip("a").trimEndFrame, 40);
  expectNoStep([&] { vm().commitTrim("ghost", EditorViewModel::TrimEdge::end, 10, true); });
}

// Moving a start edge left reveals earlier source. A still has no first frame to run out of, so
// its start trim may go negative, whereas a video stops at trim 0.
TEST_F(StructuralLinkingTest, StartTrimsStopAtTheSourceExceptForStillsAndTexts) {
  vm().mutateActiveTimeline([](Timeline& t) {
    t.tracks[1].clips[0].mediaType = ClipType::image;
    // Moved off frame 0 so that the start edge has room to go left, from 50 to 45.
    t.tracks[1].clips[0].startFrame = 50;
  });
  command([&] { vm().commitTrim("v2", EditorViewModel::TrimEdge::start, -5, false); });
  EXPECT_EQ(clip("v2").trimStartFrame, -5);
  EXPECT_EQ(clip("v2").startFrame, 45);
  // lone has nothing trimmed off its start, so the whole move is cancelled: the start frame stays
  // at 200 along with the trim at 0.
  command([&] { vm().commitTrim("lone", EditorViewModel::TrimEdge::start, -5, false); });
  EXPECT_EQ(clip("lone").trimStartFrame, 0);
  EXPECT_EQ(clip("lone").startFrame, 200);
}

TEST_F(StructuralLinkingTest, SyncOffsetsMarkClipsOutOfLineWithTheirGroup) {
  // Groups whose members are in line add no entry, and neither does a group of one.
  EXPECT_TRUE(vm().linkGroupOffsets().empty());
  // a now starts 3 frames late against v. Only the clip out of line is listed; v, the one measured
  // against, is not.
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[2].clips[0].startFrame = 13; });
  EXPECT_EQ(vm().linkGroupOffsets(), (std::map<std::string, int64_t>{{"a", 3}}));

  // Multicam clips compare only within runs that overlap in time.
  MulticamSource group;
  group.id = "MC";
  // Clips are tied to group members by media reference, so these refs have to match those of clips
  // m1 to m3 below.
  for (const char* ref : {"media-m1", "media-m2", "media-m3"}) {
    MulticamSource::Member m;
    m.mediaRef = ref;
    group.members.push_back(m);
  }
  group.members[1].sync.offsetSeconds = 1;  // 30 frames
  vm().setMulticamGroups({group});
  Clip m1 = clipOf("m1", ClipType::video, 0, 100), m2 = clipOf("m2", ClipType::video, 50, 100),
       m3 = clipOf("m3", ClipType::video, 500, 10);
  for (Clip* c : {&m1, &m2, &m3}) c->multicamGroupId = "MC";
  // This replaces v2. m1 covers 0 to 100 and m2 50 to 150, so they overlap and form one run, while
  // m3 at 500 touches neither.
  vm().mutateActiveTimeline([&](Timeline& t) { t.tracks[1].clips = {m1, m2, m3}; });
  // m2's source starts at 50 - 30 = 20 against m1's 0; m3 stands alone.
  EXPECT_EQ(vm().linkGroupOffsets(), (std::map<std::string, int64_t>{{"a", 3}, {"m2", 20}}));

  // Over a range, every clip there reads as over the whole timeline, its
  // group's members outside it counted.
  const std::map<std::string, int64_t> all = vm().linkGroupOffsets();
  // The ranges reach different cases: 0 to 1 meets m1 but not m2, 12 to 14 meets the late start of
  // a, 120 to 130 meets m2 after m1 has ended, 500 to 501 meets m3 alone, and 600 to 700 is empty.
  for (auto [from, to] : {std::pair<int64_t, int64_t>{0, 1}, {12, 14}, {120, 130}, {500, 501}, {600, 700}}) {
    const std::map<std::string, int64_t> part = vm().linkGroupOffsets(from, to);
    for (const Track& t : vm().activeTimeline().tracks)
      for (const Clip& c : t.clips) {
        // Range and clip both exclude their end frame, so a clip that merely touches the range is
        // skipped.
        if (c.startFrame >= to || c.startFrame + c.durationFrames <= from) continue;
        const auto whole = all.find(c.id), ranged = part.find(c.id);
        // Presence is compared before the value, so an offset that is missing or extra in the
        // ranged answer fails too.
        EXPECT_EQ(ranged == part.end(), whole == all.end()) << c.id << " over " << from << "-" << to;
        if (ranged != part.end() && whole != all.end()) EXPECT_EQ(ranged->second, whole->second) << c.id;
      }
  }
  // a ends at 113 and is out of range here, while m2 still reads 20 although m1, which it is
  // measured against, ended at 100.
  EXPECT_EQ(vm().linkGroupOffsets(120, 130), (std::map<std::string, int64_t>{{"m2", 20}})) << "only m2's group";
  EXPECT_TRUE(vm().linkGroupOffsets(600, 700).empty());
}

TEST_F(StructuralLinkingTest, AudioTracksAreFoundFreeOrMadeAtTheBottom) {
  // The arguments are a start frame and a length. Frames 0 to 20 run into a, which starts at 10,
  // and there is no other audio track.
  EXPECT_EQ(vm().availableAudioTrackIndex(0, 20), std::nullopt);
  EXPECT_EQ(vm().availableAudioTrackIndex(0, 10), 2) << "touching is not overlapping";
  // Frames 110 to 300 fill the gap between a and free exactly, touching both.
  EXPECT_EQ(vm().availableAudioTrackIndex(110, 190), 2);
  // An existing track with room is returned as it is, so no step may appear.
  expectNoStep([&] { EXPECT_EQ(vm().resolveOrCreateAudioTrack(110, 190), 2); });

  // A made track is its own step and rebuilds the preview like any edit.
  const int rebuilds = engine().rebuilds, refreshes = engine().refreshes;
  // Frames 0 to 400 cross both clips on A, so a track is added after the three present and takes
  // index 3.
  roundTrip([&] { EXPECT_EQ(vm().resolveOrCreateAudioTrack(0, 400), 3); }, "Add Track");
  EXPECT_EQ(engine().rebuilds - rebuilds, 1 + 4) << "the edit, then two undos and two redos";
  EXPECT_EQ(engine().refreshes - refreshes, 1 + 4);
  EXPECT_EQ(track(3).type, ClipType::audio);

  // Inside an enclosing edit it records and notifies nothing of its own.
  ASSERT_TRUE(undo().undo());
  const int rebuildsBefore = engine().rebuilds;
  // The enclosing swap owns the step and the notification. If the inner call recorded its own, the
  // step name or the rebuild count would differ.
  roundTrip([&] { vm().withTimelineSwap("Place Clip", true, [&] { vm().resolveOrCreateAudioTrack(0, 400); }); },
            "Place Clip");
  EXPECT_EQ(engine().rebuilds - rebuildsBefore, 1 + 4);

  setTracks({trackOf("V", ClipType::video)});
  // With no audio track, the first audio index equals the track count, one past the last track, so
  // it must not be used as an index unchecked.
  EXPECT_EQ(vm().zones().firstAudioIndex, vm().zones().count);
  EXPECT_EQ(vm().availableAudioTrackIndex(0, 5), std::nullopt);
}

TEST_F(StructuralLinkingTest, SoundNeverGoesToAVisualTrackBelowTheFirstAudioTrack) {
  // As a stored project may hold them: a free video track in the audio zone.
  setTracks({trackOf("V", ClipType::video), trackOf("A", ClipType::audio, {clipOf("busy", ClipType::audio, 0, 50)}),
             trackOf("V2", ClipType::video)});
  // A is busy at frames 0 to 10 and V2 is empty but holds video, so position below an audio track
  // is not enough to qualify.
  EXPECT_EQ(vm().availableAudioTrackIndex(0, 10), std::nullopt);
  EXPECT_EQ(vm().resolveOrCreateAudioTrack(0, 10), 3);
  EXPECT_EQ(track(3).type, ClipType::audio);
  // Frames 60 to 70 are free on A and on the new track 3; the upper one is returned.
  EXPECT_EQ(vm().availableAudioTrackIndex(60, 10), 1);
}

}  // namespace
}  // namespace tremvalo::test
