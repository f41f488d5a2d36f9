// Ripple edits: deleting frame ranges, the selected gap and the selected
// clips, ripple trims and inserts, with the multicam and sync-lock guards
// that refuse them.
#include "session/editor/StructuralFixture.h"

#include <map>

#include "engine/editor/RippleEngine.h"

namespace tremvalo::test {
namespace {

using Span = std::pair<int64_t, int64_t>;  // start, length

// Spans come out in stored order and are not sorted here, so a comparison against a literal list
// also checks the order of the clips on the track.
std::vector<Span> spansOf(const Track& t) {
  std::vector<Span> out;
  for (const Clip& c : t.clips) out.emplace_back(c.startFrame, c.durationFrames);
  return out;
}

// Works on its own copy of the track. Tests rely on trackOf giving a sync-locked track, so passing
// false is how they get a track that stays put while others ripple.
Track locked(Track t, bool on = true) {
  t.syncLocked = on;
  return t;
}

// Sets nothing but the id on the clip. The multicam guards also need a group record with that id
// in the view model, which the fixture's group() supplies.
Clip grouped(Clip c, const std::string& group) {
  c.multicamGroupId = group;
  return c;
}

// Clips carrying the same link id are partners: a cut in one pulls the track of the other into the
// ripple, and a trim can carry over to it.
Clip linked(Clip c, const std::string& group) {
  c.linkGroupId = group;
  return c;
}

// Adds the two things the refusal tests need: a registered multicam group and a look at the
// message shown to the user.
class StructuralRippleTest : public StructuralTest {
 protected:
  // Hands over a list of one, so a second call would replace the first group instead of adding to
  // it. Refusal texts quote the name, while clips refer to the id, so the tests use different
  // strings for the two.
  void group(const std::string& id, const std::string& name) {
    MulticamSource g;
    g.id = id;
    g.name = name;
    vm().setMulticamGroups({g});
  }
  // An empty result means no message is showing. Tests check it before reading the message, and
  // also use it to show that a path stays quiet.
  std::optional<MediaPanelToast> toast() const { return vm().mediaPanelToast(); }
};

// ---- Range deletion ----

TEST_F(StructuralRippleTest, ARangeIsCutOutOfTheAnchorAndClosed) {
  // Clip a is cut inside, b starts right where a ends, and w sits on an unlocked track that must
  // not move. Both tracks are unlocked, so track V ripples purely because it is the anchor.
  setTracks({locked(trackOf("V", ClipType::video, {clipOf("a", ClipType::video, 0, 100), clipOf("b", ClipType::video, 100, 50)}), false),
             locked(trackOf("W", ClipType::video, {clipOf("w", ClipType::video, 200, 10)}), false)});
  EditorViewModel::RippleRangesOutcome outcome;
  roundTrip([&] { outcome = vm().rippleDeleteRangesOnTrack(0, {{40, 60}}, {}); }, "Ripple Delete");
  ASSERT_TRUE(outcome.isOk()) << outcome.reason;
  const auto& r = outcome.report;
  EXPECT_EQ(r.removedFrames, 20);
  EXPECT_EQ(r.clearedTracks, 1);
  EXPECT_EQ(r.anchorTrackIndex, 0);
  EXPECT_TRUE(r.removedClipIds.empty());
  // Cutting 40 to 60 out of a (0 to 100) leaves 0 to 40 and 60 to 100. Closing the 20 frames moves
  // the right piece to 40 to 80 and b from 100 to 80, which makes three fragments on the anchor.
  ASSERT_EQ(r.resultingFragments.size(), 3u);
  EXPECT_EQ(r.resultingFragments[0], (EditorViewModel::RippleRangesReport::Fragment{"a", 0, 40}));
  // The left piece keeps the id a, so the right piece has to get a new one. Its id is read from
  // the report because the test cannot know it beforehand.
  const auto& right = r.resultingFragments[1];
  EXPECT_NE(right.clipId, "a");
  EXPECT_EQ(std::make_pair(right.startFrame, right.durationFrames), Span(40, 40));
  EXPECT_EQ(r.resultingFragments[2], (EditorViewModel::RippleRangesReport::Fragment{"b", 80, 50}));
  EXPECT_EQ(clip(right.clipId).trimStartFrame, 60) << "the right piece shows what the clip showed from 60 on";
  EXPECT_EQ(clip("w").startFrame, 200) << "an unlocked track keeps its clips";
  EXPECT_FALSE(toast());
}

// A clip with content that cuts must keep in place: fades, a keyframe
// track, word timings and a speed other than 1.
Clip rich(Clip c, double speed = 1) {
  // Speed scales how timeline frames map to source frames, so a value other than 1 exposes a cut
  // that mixes the two units up.
  c.speed = speed;
  c.trimStartFrame = 7;
  c.trimEndFrame = 11;
  c.fadeInFrames = 12;
  c.fadeOutFrames = 9;
  // Keyframes sit on the first, middle and last frame, so a cut inside the clip leaves keys on
  // both sides of it and has to split the curve between them.
  c.opacityTrack = KeyframeTrack<double>{{{0, 0.0}, {c.durationFrames / 2, 1.0, Interpolation::smooth},
                                          {c.durationFrames - 1, 0.5}}};
  c.wordTimings = std::vector<WordTiming>{{"one", 0, 5}, {"two", c.durationFrames / 2, c.durationFrames}};
  return c;
}

// The timeline's JSON with the ids an edit made numbered in the order met.
std::string withFreshIdsNumbered(Timeline t, const std::set<std::string>& known) {
  // One map serves clip ids and link group ids alike, so an id seen twice gets the same label
  // twice. Two pieces that share a new link group still show as sharing it in the JSON.
  std::map<std::string, std::string> renamed;
  const auto rename = [&](std::string& id) {
    // Ids the test set up itself stay as they are, so a swap between two original clips still
    // shows up as a difference.
    if (known.contains(id)) return;
    // The label is built before the insertion, so the first new id becomes fresh-0 and the next
    // fresh-1. If the id is already in the map, try_emplace leaves the entry alone and the old
    // label is used.
    auto [it, fresh] = renamed.try_emplace(id, "fresh-" + std::to_string(renamed.size()));
    id = it->second;
  };
  for (Track& track : t.tracks)
    for (Clip& c : track.clips) {
      rename(c.id);
      if (c.linkGroupId) rename(*c.linkGroupId);
    }
  return toJson(t).dump();
}

// Runs the same row twice, once through rippleDeleteRangesOnTrack and once through a slow
// step-by-step reference, then compares timeline, shift count and selection. New ids differ
// between the runs, so both timelines are renumbered before the comparison.
TEST_F(StructuralRippleTest, OnePassCutsMatchClearingRangeByRange) {
  struct Row {
    const char* what;
    std::vector<Track> tracks;
    int64_t anchor;
    std::vector<FrameRange> ranges;
    std::set<std::string> selected;
  };
  const auto video = [](const std::string& id, int64_t start, int64_t length) {
    return clipOf(id, ClipType::video, start, length);
  };
  const auto audio = [](const std::string& id, int64_t start, int64_t length) {
    return clipOf(id, ClipType::audio, start, length);
  };
  // A picture track and a sound track of linked pairs, 100 frames each;
  // the sound of every third pair starts 10 frames late and runs 20 longer.
  const auto pairs = [&](int64_t n) {
    // Pairs start 130 frames apart, which leaves a gap of 30 after each picture clip. Pair 2 has
    // its picture at 260 to 360 and its sound at 270 to 390, so the late sound ends exactly where
    // pair 3 begins and does not overlap it.
    Track v = trackOf("V", ClipType::video), a = trackOf("A", ClipType::audio);
    for (int64_t i = 0; i < n; ++i) {
      const std::string k = std::to_string(i);
      const int64_t late = i % 3 == 2 ? 10 : 0;
      // Odd pairs get the rich content at double speed and even ones stay plain, so a single run
      // covers both kinds of clip on the same track.
      v.clips.push_back(linked(i % 2 ? rich(video("v" + k, i * 130, 100), 2) : video("v" + k, i * 130, 100), "L" + k));
      a.clips.push_back(linked(audio("a" + k, i * 130 + late, 100 + 2 * late), "L" + k));
    }
    return std::vector<Track>{locked(std::move(v)), locked(std::move(a), false)};
  };
  // Ranges are given in frames of the timeline before the edit. Some rows list them unsorted,
  // touching, before frame 0 or past the last clip, as with {20, 25} after {250, 330}, so the edit
  // has to normalise them first.
  const std::vector<Row> rows = {
      {"inside, across, over and between clips",
       {locked(trackOf("V", ClipType::video,
                       {rich(video("a", 0, 100)), rich(video("b", 100, 60), 2), video("c", 170, 30),
                        rich(video("d", 230, 90), 0.5), video("e", 400, 10)})),
        locked(trackOf("W", ClipType::video, {video("w1", 50, 120), video("w2", 300, 50)}))},
       0,
       {{20, 30}, {90, 110}, {170, 200}, {225, 240}, {300, 320}, {-40, -10}, {500, 600}},
       {"c", "w2"}},
      {"one clip cut by several ranges, the last past its end",
       {locked(trackOf("V", ClipType::video, {rich(video("long", 0, 300), 1.5), video("after", 320, 10)}))},
       0,
       {{10, 20}, {50, 60}, {100, 200}, {250, 330}, {20, 25}},
       {"after"}},
      {"linked clips go range by range beside a swept track",
       {locked(trackOf("V", ClipType::video, {linked(rich(video("v", 0, 200)), "L"), video("v2", 210, 40)})),
        locked(trackOf("U", ClipType::video, {video("u", 30, 200)})),
        locked(trackOf("A", ClipType::audio, {linked(audio("a", 0, 200), "L"), audio("a2", 220, 40)}))},
       0,
       {{40, 60}, {150, 230}},
       {}},
      {"an unlocked track pulled in by a partner, an overlapping track kept as is",
       {locked(trackOf("V", ClipType::video, {linked(video("v", 0, 100), "L")}), false),
        locked(trackOf("O", ClipType::video, {video("o1", 0, 80), video("o2", 40, 80)})),
        locked(trackOf("A", ClipType::audio, {linked(audio("a", 10, 100), "L")}), false)},
       0,
       {{20, 50}},
       {"o1"}},
      {"linked pairs, several ranges in a clip, across pairs, over whole pairs, partners apart",
       pairs(8),
       0,
       {{10, 20}, {40, 45}, {90, 140}, {270, 275}, {280, 400}, {520, 525}, {540, 560}, {590, 650}, {700, 720},
        {905, 990}},
       {"v1", "a3", "v6"}},
      {"the sound track rippling first, cut from the picture's ranges",
       pairs(5),
       1,
       {{5, 15}, {135, 140}, {150, 330}, {400, 500}},
       {"a0"}},
      {"a group over three tracks, two members on one track and two nowhere near the ranges",
       {locked(trackOf("M", ClipType::video, {linked(video("m", 0, 100), "G"), linked(video("far", 400, 20), "G")}), false),
        locked(trackOf("V", ClipType::video, {linked(rich(video("v", 0, 100), 0.5), "G"), video("v2", 100, 50)})),
        locked(trackOf("X", ClipType::video, {linked(video("x", 300, 20), "G")}), false),
        locked(trackOf("A", ClipType::audio, {linked(audio("a1", 0, 50), "G"), linked(audio("a2", 50, 50), "G")}), false)},
       1,
       {{20, 30}, {40, 60}, {80, 90}, {120, 130}},
       {"a2"}},
      {"a cut clip whose only partner lies past the ranges",
       {locked(trackOf("V", ClipType::video, {linked(video("v", 0, 100), "L"), video("w", 100, 50)})),
        locked(trackOf("Z", ClipType::video, {linked(video("z", 300, 20), "L")}), false)},
       0,
       {{20, 30}, {60, 70}},
       {}},
      {"an overlapping track with a linked clip over a range clears every linked track on the timeline",
       {locked(trackOf("V", ClipType::video, {linked(video("v", 0, 100), "L"), linked(video("v2", 100, 100), "K")})),
        locked(trackOf("O", ClipType::audio, {linked(audio("o1", 0, 120), "L"), audio("o2", 60, 80)}), false),
        locked(trackOf("A", ClipType::audio, {linked(audio("a", 100, 100), "K")}), false)},
       0,
       {{20, 40}, {110, 150}},
       {"v2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Collected from the row itself, before the edit runs, so that an id missing from this set
    // must have been made by the edit.
    std::set<std::string> known;
    for (const Track& t : row.tracks)
      for (const Clip& c : t.clips) {
        known.insert(c.id);
        if (c.linkGroupId) known.insert(*c.linkGroupId);
      }

    setTracks(row.tracks);
    vm().setSelectedClipIds(row.selected);
    EditorViewModel::RippleRangesOutcome outcome;
    // Some rows start with clips that already overlap, such as o1 at 0 to 80 and o2 at 40 to 120,
    // so the round trip is told to accept overlaps.
    roundTrip([&] { outcome = vm().rippleDeleteRangesOnTrack(row.anchor, row.ranges, {}); }, "Ripple Delete",
              /*allowOverlap=*/true);
    ASSERT_TRUE(outcome.isOk()) << outcome.reason;
    // Both results are taken now because the reference run below puts the row's tracks and
    // selection back to their starting state.
    const std::string fast = withFreshIdsNumbered(active(), known);
    const std::set<std::string> fastSelection = vm().selectedClipIds();

    // The reference: every range cleared on every rippling track, tracks
    // by id, then each closed and put in order.
    setTracks(row.tracks);
    vm().setSelectedClipIds(row.selected);
    // Empty ranges are dropped before merging, which gives the reference the same clean, merged
    // ranges that the shifts below are worked out from.
    std::vector<FrameRange> kept;
    for (const FrameRange& r : row.ranges)
      if (!r.isEmpty()) kept.push_back(r);
    const std::vector<FrameRange> merged = RippleEngine::mergeRanges(kept);
    // Every linked clip of the rows is cut: its track ripples.
    std::set<std::string> rippling;
    // A track ripples if it is the anchor, is sync-locked or holds a linked clip. The last test is
    // a shortcut that fits these rows, not the general rule: WhichTracksRipple has an unlocked
    // track with a linked clip that stays put.
    for (size_t i = 0; i < row.tracks.size(); ++i) {
      const auto& clips = row.tracks[i].clips;
      if (static_cast<int64_t>(i) == row.anchor || row.tracks[i].syncLocked ||
          std::any_of(clips.begin(), clips.end(), [](const Clip& c) { return c.linkGroupId.has_value(); }))
        rippling.insert(row.tracks[i].id);
    }
    int64_t shifted = 0;
    // The reference works through low-level calls that should leave no undo steps of their own.
    // Registration is turned back on after the last of them, and the two calls must stay paired.
    undo().disableUndoRegistration();
    // All clearing comes before the first shift because the ranges are in frames of the old
    // timeline. With {20, 40} and {110, 150}, closing the first range early would move a clip from
    // 110 to 90, out of reach of the second. The index is looked up by id for each call, so it
    // holds even if the track list changes.
    for (const std::string& id : rippling)
      for (const FrameRange& r : merged) vm().clearRegion(*active().trackIndex(id), r.start, r.end, false, {});
    for (size_t i = 0; i < active().tracks.size(); ++i) {
      if (!rippling.contains(track(i).id)) continue;
      // Shifts are worked out from what the clearing left on the track. Their count is summed over
      // the rippling tracks to match the report's shiftedClips.
      shifted += vm().applyShifts(RippleEngine::computeRippleShiftsForRanges(track(i).clips, merged));
      vm().sortClips(static_cast<int64_t>(i));
    }
    undo().enableUndoRegistration();
    endTurn();

    EXPECT_EQ(fast, withFreshIdsNumbered(active(), known));
    // The report has to count moved clips as the reference does, over the rippling tracks together
    // and not just on the anchor.
    EXPECT_EQ(outcome.report.shiftedClips, shifted);
    EXPECT_EQ(fastSelection, vm().selectedClipIds());
  }
}

TEST_F(StructuralRippleTest, RefusedRangeDeletionsChangeNothing) {
  setTracks({trackOf("V", ClipType::video, {clipOf("a", ClipType::video, 0, 100)}),
             trackOf("W", ClipType::video, {clipOf("w", ClipType::video, 0, 100)})});
  struct Row {
    int64_t track;
    std::vector<FrameRange> ranges;
    std::string reason;
  };
  // A range that ends at or before its start counts as empty, so {60, 55} is refused like {50,
  // 50}. With two tracks the valid indexes are 0 and 1, so -1 and 2 test the first value outside
  // on either side.
  const std::vector<Row> rows = {
      {0, {{50, 50}, {60, 55}}, "No non-empty ranges to delete"},
      {0, {}, "No non-empty ranges to delete"},
      {-1, {{0, 10}}, "Track index out of range: -1"},
      {2, {{0, 10}}, "Track index out of range: 2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    EditorViewModel::RippleRangesOutcome outcome;
    expectNoStep([&] { outcome = vm().rippleDeleteRangesOnTrack(row.track, row.ranges, {}); });
    EXPECT_FALSE(outcome.isOk());
    EXPECT_EQ(outcome.reason, row.reason);
  }
  // These refusals reach the caller through the reason alone, with no message and no beep. The
  // multicam refusal further down does show a message.
  EXPECT_FALSE(toast());
  EXPECT_EQ(beeps(), 0);
}

TEST_F(StructuralRippleTest, WhichTracksRipple) {
  // V anchor; L sync-locked; I sync-locked but ignored; U unlocked with a
  // partner of the anchor's clip; P unlocked with a partner of a clip that
  // only touches the range.
  setTracks({locked(trackOf("V", ClipType::video,
                            {linked(clipOf("a", ClipType::video, 0, 100), "g1"),
                             linked(clipOf("t", ClipType::video, 100, 20), "g2"),
                             clipOf("b", ClipType::video, 200, 10)}),
                    false),
             trackOf("L", ClipType::video, {clipOf("l", ClipType::video, 150, 10)}),
             trackOf("I", ClipType::video, {clipOf("i", ClipType::video, 150, 10)}),
             locked(trackOf("U", ClipType::audio, {linked(clipOf("au", ClipType::audio, 0, 100), "g1"),
                                                   clipOf("u2", ClipType::audio, 150, 10)}),
                    false),
             locked(trackOf("P", ClipType::audio, {linked(clipOf("pt", ClipType::audio, 100, 20), "g2"),
                                                   clipOf("p2", ClipType::audio, 150, 10)}),
                    false)});
  EditorViewModel::RippleRangesOutcome outcome;
  // The last argument lists track indexes to leave out: 2 is track I, which would otherwise ripple
  // because it is sync-locked. The two ranges merge into 10 to 30, so later clips on rippling
  // tracks move 20 frames left.
  roundTrip([&] { outcome = vm().rippleDeleteRangesOnTrack(0, {{10, 20}, {20, 30}}, {2}); }, "Ripple Delete");
  ASSERT_TRUE(outcome.isOk());
  EXPECT_EQ(outcome.report.removedFrames, 20) << "touching ranges act as one";
  // The count covers rippling tracks, not tracks that lost content: L is included although its one
  // clip starts at 150, well behind the ranges.
  EXPECT_EQ(outcome.report.clearedTracks, 3);  // V, L, U
  EXPECT_EQ(clip("b").startFrame, 180);
  EXPECT_EQ(clip("l").startFrame, 130) << "sync-locked";
  EXPECT_EQ(clip("i").startFrame, 150) << "ignored";
  // Clip au ran from 0 to 100. Its left piece, 0 to 10, keeps the id, so the lookup finds a length
  // of 10.
  EXPECT_EQ(clip("au").durationFrames, 10) << "the partner's track is cut too";
  EXPECT_EQ(clip("u2").startFrame, 130);
  // Clip t starts at 100, outside 10 to 30, so it is moved and not cut. A shared link group alone
  // does not pull the partner's track in, so P keeps p2 at 150.
  EXPECT_EQ(clip("p2").startFrame, 150) << "a partner of an untouched clip stays";
}

TEST_F(StructuralRippleTest, InsideAnEnclosingEditTheDeletionRecordsNothing) {
  // The setup is a lambda because both runs must start from the same clips: one as an ordinary
  // edit, one inside a larger edit.
  auto fixture = [&] {
    setTracks({locked(trackOf("V", ClipType::video, {clipOf("a", ClipType::video, 0, 100), clipOf("b", ClipType::video, 100, 50)}), false)});
  };
  fixture();
  command([&] {});
  EditorViewModel::RippleRangesOutcome outside;
  command([&] { outside = vm().rippleDeleteRangesOnTrack(0, {{40, 60}}, {}); });
  fixture();
  // Both counters are read after the fixture is rebuilt, so the setup's own effect on them stays
  // out of the comparison.
  const int stepsBefore = steps();
  const int rebuildsBefore = engine().rebuilds;
  EditorViewModel::RippleRangesOutcome inside;
  command([&] {
    // Turning undo registration off is how this test stands in for an enclosing edit. The deletion
    // must then skip its own undo step and engine rebuild, yet still change the timeline and fill
    // the report as usual.
    undo().disableUndoRegistration();
    inside = vm().rippleDeleteRangesOnTrack(0, {{40, 60}}, {});
    undo().enableUndoRegistration();
  });
  EXPECT_EQ(steps(), stepsBefore);
  EXPECT_EQ(engine().rebuilds, rebuildsBefore);
  EXPECT_EQ(inside.report.removedFrames, outside.report.removedFrames);
  EXPECT_EQ(inside.report.shiftedClips, outside.report.shiftedClips);
  EXPECT_EQ(inside.report.resultingFragments.size(), outside.report.resultingFragments.size());
  EXPECT_EQ(clip("b").startFrame, 80) << "the change stays for the enclosing edit to record";

  // Ranges behind every clip: a report, and no step since nothing moved.
  EditorViewModel::RippleRangesOutcome late;
  expectNoStep([&] { late = vm().rippleDeleteRangesOnTrack(0, {{500, 530}}, {}); });
  ASSERT_TRUE(late.isOk());
  // removedFrames is the merged length of the ranges, 530 - 500 = 30, even when no clip lies
  // there. To learn whether something moved, look at shiftedClips.
  EXPECT_EQ(late.report.removedFrames, 30);
  EXPECT_EQ(late.report.shiftedClips, 0);
}

// ---- Multicam guards ----

TEST_F(StructuralRippleTest, AGroupSplitAcrossLockedAndUnlockedTracksRefuses) {
  group("M", "Interview");
  // V ripples as the anchor while A is unlocked. The clips share a multicam group but no link
  // group, so A is not pulled in, and cutting 10 frames from cam alone would put it out of step
  // with mic.
  setTracks({trackOf("V", ClipType::video, {grouped(clipOf("cam", ClipType::video, 0, 300), "M")}),
             locked(trackOf("A", ClipType::audio, {grouped(clipOf("mic", ClipType::audio, 0, 300), "M")}), false)});
  // The text names the track by its display label, A1, not by its id A.
  const std::string text =
      "Can't shift part of multicam group \"Interview\" \u2014 A1 would stay behind and desync.";
  EditorViewModel::RippleRangesOutcome outcome;
  expectNoStep([&] { outcome = vm().rippleDeleteRangesOnTrack(0, {{10, 20}}, {}); });
  EXPECT_EQ(outcome.reason, text);
  ASSERT_TRUE(toast());
  EXPECT_EQ(*toast(), MediaPanelToast::warning(text));
  EXPECT_EQ(beeps(), 0) << "the tools' path does not beep";
  // With both tracks in the shifting set the group moves as one, so there is nothing to refuse.
  EXPECT_EQ(vm().multicamAtomicityViolation({"V", "A"}), std::nullopt);
}

TEST_F(StructuralRippleTest, AManualRippleMayNotCutThroughAGroupClip) {
  group("M", "Stage");
  setTracks({trackOf("V", ClipType::video, {grouped(clipOf("cam", ClipType::video, 100, 50), "M")})});
  const std::string through =
      "Can't ripple through multicam group \"Stage\" \u2014 split its clips at the edit point, or remove "
      "silence/words to cut time.";
  // The clip covers 100 to 150, and the guard refuses frames strictly inside it. At 100 and 150 an
  // edit falls on the clip's edge and does not cut it, so both pass.
  EXPECT_EQ(vm().multicamManualRippleViolation({"V"}, 120), through);
  EXPECT_EQ(vm().multicamManualRippleViolation({"V"}, 100), std::nullopt);
  EXPECT_EQ(vm().multicamManualRippleViolation({"V"}, 150), std::nullopt);
  EXPECT_EQ(vm().multicamManualRippleViolation({}, 120), std::nullopt) << "the track does not shift";
  // The clip still carries the id M here. Without a matching record the guard ignores it, so a
  // leftover id does not block edits.
  vm().setMulticamGroups({});
  EXPECT_EQ(vm().multicamManualRippleViolation({"V"}, 120), std::nullopt) << "no record, no group";
}

// ---- Selected gap ----

TEST_F(StructuralRippleTest, TheSelectedGapClosesOnItsTrackAndTheLockedOnes) {
  struct Row {
    const char* what;
    bool secondLocked;
    std::vector<Clip> second;
    std::vector<Span> secondAfter;
  };
  // Both rows use the same gap of 60 frames, 100 to 160. Clip s goes from 170 to 110 when its
  // track is locked, and it has room because nothing lies before it on that track.
  const std::vector<Row> rows = {
      {"unlocked second track stays", false, {clipOf("s", ClipType::video, 170, 30)}, {{170, 30}}},
      {"locked second track follows", true, {clipOf("s", ClipType::video, 170, 30)}, {{110, 30}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    setTracks({locked(trackOf("V", ClipType::video, {clipOf("a", ClipType::video, 0, 100), clipOf("b", ClipType::video, 160, 40)}), false),
               locked(trackOf("W", ClipType::video, row.second), row.secondLocked)});
    // A selected gap is a track index with a start and end frame. It is set after the tracks
    // because it refers to their layout.
    vm().setSelectedGap(GapSelection{0, {100, 160}});
    roundTrip([&] { vm().rippleDeleteSelectedGap(); }, "Ripple Delete");
    EXPECT_EQ(spansOf(track(0)), (std::vector<Span>{{0, 100}, {100, 40}}));
    EXPECT_EQ(spansOf(track(1)), row.secondAfter);
    // Once closed, the gap no longer exists, so keeping it selected would point at frames that
    // clip b now covers.
    EXPECT_FALSE(vm().selectedGap());
  }
}

TEST_F(StructuralRippleTest, AGapALockedTrackHasNoRoomForIsRefused) {
  // Closing the gap would move y from 170 to 110, so that it covers 110 to 140. Clip x starts
  // inside the gap at 120 and stays, so the two would collide, and the whole edit is refused
  // rather than carried out on V alone.
  setTracks({locked(trackOf("V", ClipType::video, {clipOf("a", ClipType::video, 0, 100), clipOf("b", ClipType::video, 160, 40)}), false),
             trackOf("A", ClipType::audio, {clipOf("x", ClipType::audio, 120, 30), clipOf("y", ClipType::audio, 170, 30)})});
  const GapSelection gap{0, {100, 160}};
  vm().setSelectedGap(gap);
  expectNoStep([&] { vm().rippleDeleteSelectedGap(); });
  const std::string text = "Sync-locked track \"A1\" doesn't have room to ripple.";
  ASSERT_TRUE(toast());
  EXPECT_EQ(toast()->message, text);
  EXPECT_EQ(beeps(), 1);
  // After a refusal the timeline is unchanged and the gap still exists, so the user can make room
  // and try again without selecting it anew.
  EXPECT_EQ(vm().selectedGap(), gap) << "the selection stays";

  // A gap reaching before frame 0 (from a project file) would move a
  // locked clip past the start.
  setTracks({locked(trackOf("V", ClipType::video, {clipOf("b", ClipType::video, 0, 40)}), false),
             trackOf("A", ClipType::audio, {clipOf("x", ClipType::audio, 5, 10), clipOf("y", ClipType::audio, 20, 10)})});
  // The gap is 10 frames long, so x would move from 5 to -5.
  vm().setSelectedGap(GapSelection{0, {-10, 0}});
  expectNoStep([&] { vm().rippleDeleteSelectedGap(); });
  EXPECT_EQ(toast()->message, "Sync-locked track \"A1\" would move past the timeline start.");

  // A gap filled since it was selected only clears the selection.
  setTracks({locked(trackOf("V", ClipType::video, {clipOf("a", ClipType::video, 0, 120), clipOf("b", ClipType::video, 160, 40)}), false)});
  // The same gap value is now out of date: clip a runs to 120 and covers its first 20 frames.
  // Closing it would push b into a, so the command has to check the gap against the current clips
  // first.
  vm().setSelectedGap(gap);
  expectNoStep([&] { vm().rippleDeleteSelectedGap(); });
  EXPECT_FALSE(vm().selectedGap());
}

// ---- Selected clips ----

TEST_F(StructuralRippleTest, SelectedClipsLeaveAndTheirPlacesClose) {
  setTracks({locked(trackOf("T0", ClipType::video, {clipOf("s0", ClipType::video, 10, 10), clipOf("n0", ClipType::video, 50, 10)}), false),
             locked(trackOf("T1", ClipType::video, {clipOf("s1", ClipType::video, 30, 10), clipOf("n1", ClipType::video, 50, 10)}), false),
             trackOf("T2", ClipType::video, {clipOf("n2", ClipType::video, 50, 10)}),
             locked(trackOf("T3", ClipType::video, {clipOf("n3", ClipType::video, 50, 10)}), false)});
  // The id elsewhere matches no clip on the timeline. It must neither block the deletion nor
  // remove anything.
  vm().setSelectedClipIds({"s0", "s1", "elsewhere"});
  roundTrip([&] { vm().rippleDeleteSelectedClips(); }, "Ripple Delete");
  EXPECT_FALSE(has("s0"));
  EXPECT_FALSE(has("s1"));
  // An unlocked track closes just the spans removed from it: T0 loses 10 frames and so does T1,
  // which puts both clips at 40. The locked T2 closes both spans, 10 to 20 and 30 to 40, so n2
  // moves by 20.
  EXPECT_EQ(clip("n0").startFrame, 40);
  EXPECT_EQ(clip("n1").startFrame, 40);
  EXPECT_EQ(clip("n2").startFrame, 30) << "a locked track closes every removed span";
  EXPECT_EQ(clip("n3").startFrame, 50);
  EXPECT_TRUE(vm().selectedClipIds().empty());

  // A clip that leaves its track empty takes the track with it.
  setTracks({locked(trackOf("T0", ClipType::video, {clipOf("only", ClipType::video, 0, 10)}), false),
             trackOf("T1", ClipType::video, {clipOf("later", ClipType::video, 20, 10)})});
  // Clip only covers 0 to 10, so later moves from 20 to 10 on the locked track. Its own track is
  // then empty and is removed, which shifts the indexes of the tracks behind it.
  vm().setSelectedClipIds({"only"});
  roundTrip([&] { vm().rippleDeleteSelected(); }, "Ripple Delete");
  ASSERT_EQ(active().tracks.size(), 1u);
  EXPECT_EQ(clip("later").startFrame, 10);

  // When none of the selected ids is on the timeline there is nothing to delete, and no empty undo
  // step may appear.
  vm().setSelectedClipIds({"nowhere"});
  expectNoStep([&] { vm().rippleDeleteSelectedClips(); });
}

// ---- Ripple trim ----

TEST_F(StructuralRippleTest, RippleTrimPlans) {
  using Edge = EditorViewModel::TrimEdge;
  // The inputs are the edge, the drag and the clip's hidden source at both ends. The outputs are
  // the change in length and the new trims and length.
  struct Row {
    const char* what;
    ClipType type;
    Edge edge;
    int64_t delta;
    int64_t trimStart, trimEnd;  // of the dragged clip
    int64_t durationDelta;
    int64_t newTrimStart, newTrimEnd, newLength;
  };
  // An end drag of +15 on a video with 10 hidden frames stops at +10, for a length of 60. An image
  // has no such limit: its end trim goes to 10 - 15 = -5 and its length to 65. A start drag works
  // in reverse: +6 hides 6 more frames and shortens the clip to 44.
  const std::vector<Row> rows = {
      {"end +15 on video with 10 left", ClipType::video, Edge::end, 15, 0, 10, 10, 0, 0, 60},
      {"end +15 on an image", ClipType::image, Edge::end, 15, 0, 10, 15, 0, -5, 65},
      {"start +6", ClipType::video, Edge::start, 6, 0, 0, -6, 6, 0, 44},
      {"start -5 gives back source", ClipType::video, Edge::start, -5, 8, 0, 5, 3, 0, 55},
      {"shortening past the clip keeps a frame", ClipType::video, Edge::end, -80, 0, 0, -80, 0, 80, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Clip c = clipOf("c", row.type, 100, 50);
    c.trimStartFrame = row.trimStart;
    c.trimEndFrame = row.trimEnd;
    setTracks({locked(trackOf("V", ClipType::video,
                              {clipOf("before", row.type, 0, 50), c, clipOf("after", row.type, 150, 20)}),
                      false),
               locked(trackOf("W", ClipType::video, {clipOf("w", ClipType::video, 200, 10)}), false)});
    auto plan = vm().planRippleTrim("c", row.edge, row.delta, false);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->durationDelta, row.durationDelta);
    ASSERT_EQ(plan->resizes.size(), 1u);
    // A resize holds trims and length but no start frame. A start trim therefore leaves the clip
    // at 100, and the change in length is taken up by the clips behind it.
    EXPECT_EQ(plan->resizes[0], (EditorViewModel::RippleTrimPlan::Resize{"c", row.newTrimStart, row.newTrimEnd, row.newLength}));
    // Clip before stays, and so does w because its track is unlocked. With +6 on the start edge,
    // after goes from 150 to 144.
    EXPECT_EQ(plan->shifts(vm().activeTimeline()), (std::vector<ClipShift>{{"after", 150 + row.durationDelta}}));
    EXPECT_FALSE(plan->blockedAtFrame);
  }
  setTracks({trackOf("V", ClipType::video, {clipOf("c", ClipType::video, 0, 50)})});
  // No drag and an unknown clip both give no plan at all, which callers must tell apart from a
  // plan whose change is 0.
  EXPECT_FALSE(vm().planRippleTrim("c", Edge::end, 0, false));
  EXPECT_FALSE(vm().planRippleTrim("missing", Edge::end, 5, false));
}

TEST_F(StructuralRippleTest, ALinkedPartnerWithLessSourceLimitsBoth) {
  Clip v = linked(clipOf("v", ClipType::video, 0, 100), "L");
  v.trimEndFrame = 10;
  Clip a = linked(clipOf("a", ClipType::audio, 0, 100), "L");
  a.trimEndFrame = 4;
  setTracks({locked(trackOf("V", ClipType::video, {v}), false), locked(trackOf("A", ClipType::audio, {a}), false)});
  // The last argument carries the trim over to linked partners. Clip v could grow by 8, but a has
  // 4 hidden frames left, so both grow by 4. Letting v go further would leave the pair with
  // different lengths.
  auto plan = vm().planRippleTrim("v", EditorViewModel::TrimEdge::end, 8, true);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->durationDelta, 4);
  ASSERT_EQ(plan->resizes.size(), 2u);
  // The dragged clip comes first: v goes from 10 to 6 hidden frames and its partner a from 4 to 0.
  EXPECT_EQ(plan->resizes[0].trimEnd, 6);
  EXPECT_EQ(plan->resizes[1].trimEnd, 0);
  roundTrip([&] { vm().rippleTrimClip("v", EditorViewModel::TrimEdge::end, 8, true); }, "Ripple Trim");
  EXPECT_EQ(clip("v").durationFrames, 104);
  EXPECT_EQ(clip("a").durationFrames, 104);
}

TEST_F(StructuralRippleTest, ALockedTrackStopsAShortening) {
  // Track L has 5 frames between its clip ending at 95 and the next at 100.
  auto fixture = [&](int64_t obstacleEnd) {
    Clip c = clipOf("c", ClipType::video, 0, 100);
    c.trimEndFrame = 10;
    // The trimmed clip is on an unlocked track, so the limit comes from L alone. L is sync-locked
    // and has to follow the trim, but l2 cannot move further left than the end of l1.
    setTracks({locked(trackOf("V", ClipType::video, {c, clipOf("after", ClipType::video, 100, 20)}), false),
               trackOf("L", ClipType::video, {clipOf("l1", ClipType::video, 0, obstacleEnd), clipOf("l2", ClipType::video, 100, 20)})});
  };
  fixture(95);
  auto plan = vm().planRippleTrim("c", EditorViewModel::TrimEdge::end, -8, false);
  ASSERT_TRUE(plan);
  // A drag of -8 is cut back to the 5 free frames, 100 - 95. Frame 95 is reported as the obstacle,
  // and after and l2 both land there, so the two tracks stay aligned.
  EXPECT_EQ(plan->durationDelta, -5);
  EXPECT_EQ(plan->blockedAtFrame, 95);
  EXPECT_EQ(plan->shifts(vm().activeTimeline()), (std::vector<ClipShift>{{"after", 95}, {"l2", 95}}));
  roundTrip([&] { vm().rippleTrimClip("c", EditorViewModel::TrimEdge::end, -8, false); }, "Ripple Trim");
  EXPECT_EQ(clip("c").durationFrames, 95);
  EXPECT_EQ(clip("l2").startFrame, 95);

  fixture(100);
  plan = vm().planRippleTrim("c", EditorViewModel::TrimEdge::end, -8, false);
  ASSERT_TRUE(plan);
  // With no room at all there is still a plan, so that the obstacle can be shown, but its change
  // is 0. The command must treat that as nothing to do and add no undo step.
  EXPECT_EQ(plan->durationDelta, 0);
  EXPECT_EQ(plan->blockedAtFrame, 100);
  expectNoStep([&] { vm().rippleTrimClip("c", EditorViewModel::TrimEdge::end, -8, false); });

  // A lengthening is never blocked: later clips of the target and locked
  // tracks move right.
  plan = vm().planRippleTrim("c", EditorViewModel::TrimEdge::end, 10, false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->durationDelta, 10);
  EXPECT_FALSE(plan->blockedAtFrame);
  EXPECT_EQ(plan->shifts(vm().activeTimeline()), (std::vector<ClipShift>{{"after", 110}, {"l2", 110}}));
}

TEST_F(StructuralRippleTest, ASpeedOfZeroFromAFileTrimsWithoutDividingByIt) {
  // Zero and NaN would spoil a division by the speed, and a negative speed would flip the sign.
  // The clip is an image so that a lack of hidden source is not what stops the trim.
  for (double speed : {0.0, -2.0, std::nan("")}) {
    SCOPED_TRACE(speed);
    Clip c = clipOf("c", ClipType::image, 0, 100);
    c.speed = speed;
    setTracks({locked(trackOf("V", ClipType::image, {c}), false)});
    // At the slowest speed 20 timeline frames are no whole source frame.
    EXPECT_FALSE(vm().planRippleTrim("c", EditorViewModel::TrimEdge::end, 20, false));
    expectNoStep([&] { vm().rippleTrimClip("c", EditorViewModel::TrimEdge::end, 20, false); });
  }
}

TEST_F(StructuralRippleTest, ARippleTrimThroughAGroupClipIsRefused) {
  group("M", "Stage");
  // Both tracks are sync-locked, so shortening c at frame 100 would also ripple W. There the edit
  // point lies inside cam, which runs from 50 to 150.
  setTracks({locked(trackOf("V", ClipType::video, {clipOf("c", ClipType::video, 0, 100)}), true),
             trackOf("W", ClipType::video, {grouped(clipOf("cam", ClipType::video, 50, 100), "M")})});
  expectNoStep([&] { vm().rippleTrimClip("c", EditorViewModel::TrimEdge::end, -10, false); });
  ASSERT_TRUE(toast());
  EXPECT_NE(toast()->message.find("Can't ripple through multicam group \"Stage\""), std::string::npos);
  // The manual command beeps as well as showing the message, unlike the refused range deletion
  // above, which shows it silently.
  EXPECT_EQ(beeps(), 1);
}

// ---- Ripple insert ----

TEST_F(StructuralRippleTest, InsertedSpecsCutPushAndLandBackToBack) {
  const MediaAssetRef x = asset("x", ClipType::video, 10);
  const MediaAssetRef y = asset("y", ClipType::video, 10);
  for (bool two : {true, false}) {
    SCOPED_TRACE(two);
    // The insert at 100 falls inside v, which covers 90 to 120. Track A has to follow because it
    // is sync-locked, and U stays because it is neither locked nor the target.
    setTracks({locked(trackOf("V", ClipType::video, {clipOf("v", ClipType::video, 90, 30)}), false),
               locked(trackOf("U", ClipType::video, {clipOf("u", ClipType::video, 200, 10)}), false),
               trackOf("A", ClipType::audio, {clipOf("a", ClipType::audio, 110, 30)})});
    std::vector<EditorViewModel::RippleInsertSpec> specs{{x, 30, std::nullopt, std::nullopt}};
    if (two) specs.push_back({y, 20, std::nullopt, std::nullopt});
    std::vector<std::string> ids;
    // The specs are placed one after the other from frame 100, and the push is their combined
    // length: 30 + 20 = 50 for two, 30 for one. The undo name also depends on the count.
    roundTrip([&] { ids = vm().rippleInsertClips(specs, 0, 100); },
              two ? "Ripple Insert Clips (Agent)" : "Ripple Insert Clip (Agent)");
    const int64_t total = two ? 50 : 30;
    ASSERT_EQ(ids.size(), specs.size());
    EXPECT_EQ(std::make_pair(clip(ids[0]).startFrame, clip(ids[0]).durationFrames), Span(100, 30));
    if (two) EXPECT_EQ(std::make_pair(clip(ids[1]).startFrame, clip(ids[1]).durationFrames), Span(130, 20));
    // The cut leaves 90 to 100 in front of the inserted clips. The other 20 frames of v start
    // again right behind them, at 150 or at 130.
    EXPECT_EQ(spansOf(track(0)).front(), Span(90, 10));
    EXPECT_EQ(spansOf(track(0)).back(), Span(100 + total, 20)) << "the cut's right part";
    EXPECT_EQ(clip("a").startFrame, 110 + total);
    EXPECT_EQ(clip("u").startFrame, 200) << "neither target nor locked";
  }
  // An empty list and a track index outside the timeline both return no ids.
  EXPECT_TRUE(vm().rippleInsertClips({}, 0, 100).empty());
  EXPECT_TRUE(vm().rippleInsertClips({{x, 30, std::nullopt, std::nullopt}}, 9, 100).empty());
}

TEST_F(StructuralRippleTest, SoundOnAVideoTrackGetsANewAudioTrackWhenThereIsNone) {
  // The last argument gives the asset sound. The insert at 30 falls on the end of v, so nothing is
  // cut and the test is about the new track alone.
  const MediaAssetRef x = asset("x", ClipType::video, 10, true);
  setTracks({trackOf("V", ClipType::video, {clipOf("v", ClipType::video, 0, 30)})});
  std::vector<std::string> ids;
  roundTrip([&] { ids = vm().rippleInsertClips({{x, 30, std::nullopt, std::nullopt}}, 0, 30); },
            "Ripple Insert Clip (Agent)");
  ASSERT_EQ(active().tracks.size(), 2u);
  EXPECT_EQ(track(1).type, ClipType::audio);
  EXPECT_TRUE(track(1).syncLocked);
  // One spec gives two ids here, first the picture clip and then its sound, so callers cannot
  // match ids to specs by position once sound is involved.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(vm().findClip(ids[1])->trackIndex, 1);
}

TEST_F(StructuralRippleTest, ADroppedInsertPushesWithoutCutting) {
  const MediaAssetRef seg = asset("seg", ClipType::video, 10);
  const MediaAssetRef blip = asset("blip", ClipType::video, 0.01);
  // The drop lands inside v, which covers 90 to 120. This overload leaves v whole, so v and the
  // new clip overlap from 100 on, and the round trip below is told to accept that.
  setTracks({locked(trackOf("V", ClipType::video, {clipOf("v", ClipType::video, 90, 30), clipOf("w", ClipType::video, 120, 10)}), false)});
  std::vector<std::string> ids;
  // The map limits seg to its part from 1.25 to 3.0 seconds. blip has no entry, so its full length
  // is used.
  roundTrip([&] { ids = vm().rippleInsertClips({seg, blip}, 0, 100, {{"seg", SourceSegment{1.25, 3.0}}}); },
            "Ripple Insert Clips", true);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(clip(ids[0]).durationFrames, 52);
  EXPECT_EQ(clip(ids[1]).startFrame, 152);
  // 0.01 seconds is less than one frame, yet the clip gets a length of 1, because a clip of length
  // 0 could not be seen or selected.
  EXPECT_EQ(clip(ids[1]).durationFrames, 1);
  EXPECT_EQ(std::make_pair(clip("v").startFrame, clip("v").durationFrames), Span(90, 30)) << "not cut";
  // The push is the sum of both inserted clips, 52 + 1, so w goes from 120 to 173.
  EXPECT_EQ(clip("w").startFrame, 173);
}

TEST_F(StructuralRippleTest, AnInsertThroughAGroupClipIsRefused) {
  group("M", "Stage");
  const MediaAssetRef x = asset("x", ClipType::video, 10);
  setTracks({trackOf("V", ClipType::video, {grouped(clipOf("cam", ClipType::video, 50, 100), "M")})});
  // The placeholder shows that the refused call really returns an empty list, since a list that
  // was never assigned would still hold it.
  std::vector<std::string> ids{"sentinel"};
  expectNoStep([&] { ids = vm().rippleInsertClips({{x, 30, std::nullopt, std::nullopt}}, 0, 100); });
  EXPECT_TRUE(ids.empty());
  // The drop overload does not cut clips, but it is refused as well: pushing at 100 would still
  // fall inside cam, which covers 50 to 150.
  expectNoStep([&] { ids = vm().rippleInsertClips({x}, 0, 100, {}); });
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(beeps(), 2);
}

TEST_F(StructuralRippleTest, DropPreviewPlans) {
  using Target = EditorViewModel::TrackDropTarget;
  const MediaAssetRef x = asset("x", ClipType::video, 10);
  std::vector<Track> tracks;
  for (int i = 0; i < 6; ++i)
    tracks.push_back(locked(trackOf("T" + std::to_string(i), i < 4 ? ClipType::video : ClipType::audio,
                                    {clipOf("c" + std::to_string(i), i < 4 ? ClipType::video : ClipType::audio, 100, 10),
                                     clipOf("e" + std::to_string(i), i < 4 ? ClipType::video : ClipType::audio, 0, 10)}),
                            i == 5));
  setTracks(tracks);
  // Kept for the last check. The lock on T5 is changed along the way and has to be put back before
  // then, or the comparison would fail for that reason alone.
  const std::string before = json();
  auto placement = [&](int64_t frames, bool visual) {
    return EditorViewModel::DropPlan::Placement{x, 100, frames, visual, !visual};
  };
  // Each clip the plan moves, with its offset.
  auto moved = [&](const EditorViewModel::RippleInsertPreviewPlan& plan) {
    // Leaves out clips with an offset of 0, so comparing with a short map also proves that the
    // clips not listed stay where they are.
    std::map<std::string, int64_t> offsets;
    const auto& lanes = vm().activeTimeline().tracks;
    for (size_t i = 0; i < lanes.size(); ++i)
      for (const Clip& c : lanes[i].clips)
        if (const int64_t o = plan.clipOffset(static_cast<int64_t>(i), c)) offsets[c.id] = o;
    return offsets;
  };

  EditorViewModel::DropPlan none;
  // A target without placements has nothing to insert, so there is no plan.
  none.visualTarget = Target::existingTrack(3);
  EXPECT_FALSE(vm().planRippleInsertPreview(none, 100));

  EditorViewModel::DropPlan fresh;
  fresh.placements = {placement(60, true)};
  fresh.visualTarget = Target::newTrackAt(2);
  // T5 is the one sync-locked track here. With it unlocked, no existing track has to make room for
  // a clip that goes to a new track, and the gap maps can be checked separately.
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[5].syncLocked = false; });
  auto plan = vm().planRippleInsertPreview(fresh, 100);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->gapsByTrack.empty());
  EXPECT_TRUE(moved(*plan).empty());
  EXPECT_EQ(plan->gapsByNewTrack,
            (std::vector<std::pair<Target, FrameRange>>{{Target::newTrackAt(2), FrameRange{100, 160}}}));
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[5].syncLocked = true; });

  EditorViewModel::DropPlan both;
  both.placements = {placement(40, true), placement(20, false)};
  both.visualTarget = Target::existingTrack(3);
  both.audioTarget = Target::existingTrack(5);
  plan = vm().planRippleInsertPreview(both, 100);
  ASSERT_TRUE(plan);
  // The unlocked T3 opens by the 40 frames placed on it. The sync-locked T5 opens by 40 + 20 = 60,
  // although just 20 frames land there.
  EXPECT_EQ(plan->gapsByTrack, (std::map<int64_t, FrameRange>{{3, {100, 140}}, {5, {100, 160}}}));
  // Clips at frame 100 move and those at 0 stay. c4 also stays, since T4 is neither a target nor
  // locked.
  EXPECT_EQ(moved(*plan), (std::map<std::string, int64_t>{{"c3", 40}, {"c5", 60}}));
  EXPECT_EQ(json(), before) << "a plan changes nothing";
}

}  // namespace
}  // namespace tremvalo::test
