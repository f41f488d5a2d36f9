// Nesting: the cycle and emptiness guards, the nest command with its
// carriers, and decomposition back into plain clips.
#include "session/editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

// A carrier is a clip that shows a whole timeline: its media ref is the timeline's id and its
// source type is sequence. The kind is passed separately, because the audio half of a nest has
// media type audio over the same source type.
Clip carrierOf(const std::string& id, const std::string& timelineId, ClipType kind, int64_t start, int64_t length) {
  Clip c = clipOf(id, kind, start, length);
  c.mediaRef = timelineId;
  c.sourceClipType = ClipType::sequence;
  return c;
}

class StructuralNestingTest : public StructuralTest {
 protected:
  // Lays out V0 with v1 at 10-40 and v2 at 50-80, V1 with t1 at 20-60, and A2 with a1 at 10-40.
  // The pair v1 and a1 is linked as "L". The free gap at 40-50 and v2 behind it decide in the
  // tests below whether a carrier fits on V0.
  StructuralNestingTest() {
    Clip v1 = clipOf("v1", ClipType::video, 10, 30), a1 = clipOf("a1", ClipType::audio, 10, 30);
    v1.linkGroupId = a1.linkGroupId = "L";
    setTracks({trackOf("V0", ClipType::video, {v1, clipOf("v2", ClipType::video, 50, 30)}),
               trackOf("V1", ClipType::video, {clipOf("t1", ClipType::video, 20, 40)}),
               trackOf("A2", ClipType::audio, {a1})});
  }
  // Relies on a nest being appended at the end of the timeline list. The reference must be fetched
  // again after an edit that changes the list.
  const Timeline& newest() const { return vm().timelines().back(); }
  // Collects pointers into the active timeline in track order, so a visual carrier comes before
  // its audio partner. They go stale with the next edit.
  std::vector<const Clip*> carriers() const {
    std::vector<const Clip*> out;
    for (const Track& t : active().tracks)
      for (const Clip& c : t.clips)
        if (c.sourceClipType == ClipType::sequence) out.push_back(&c);
    return out;
  }
};

TEST_F(StructuralNestingTest, GuardsRefuseCyclesAndEmptyTimelines) {
  EXPECT_EQ(vm().nestBlockReason("A"), "Can't nest \"Main\" \u2014 it would contain itself.");
  // An id that no timeline has is not blocked here, nor does it count as a cycle further down.
  EXPECT_EQ(vm().nestBlockReason("ghost"), std::nullopt);
  EXPECT_EQ(vm().nestBlockReason("B"), std::nullopt);
  vm().mutateActiveTimeline(
      [](Timeline& t) { t.tracks[1].clips.push_back(carrierOf("cB", "B", ClipType::sequence, 100, 50)); });
  // The first argument is the timeline to be nested, the second the one that would hold it. Main
  // now holds B, so putting Main into B closes a loop, while putting B into Main once more does
  // not. A timeline inside itself is a cycle too.
  EXPECT_TRUE(vm().wouldCreateNestCycle("A", "B"));
  EXPECT_FALSE(vm().wouldCreateNestCycle("B", "A"));
  EXPECT_TRUE(vm().wouldCreateNestCycle("B", "B"));
  EXPECT_FALSE(vm().wouldCreateNestCycle("ghost", "A"));
  setTracks({});
  // Main is still the active timeline and would contain itself, yet the message speaks of
  // emptiness, so that reason takes precedence.
  EXPECT_EQ(vm().nestBlockReason("A"), "\"Main\" is empty. Add clips before nesting it.");
}

TEST_F(StructuralNestingTest, ALinkedPairBecomesTwoLinkedCarriersOverANestOfItsOwn) {
  Timeline taken1, taken3;
  // Names 1 and 3 are taken, so the expected "Nest 2" shows that the first free number is used and
  // not the highest plus one.
  taken1.name = "Nest 1";
  taken3.name = "Nest 3";
  vm().mutateTimelines([&](std::vector<Timeline>& list) { list.insert(list.end(), {taken1, taken3}); });
  vm().setSelectedClipIds({"v1", "a1"});
  roundTrip([&] { vm().nestSelectedClips(); }, "Nest Clips");

  const Timeline& nest = newest();
  EXPECT_EQ(nest.name, "Nest 2");
  ASSERT_EQ(nest.tracks.size(), 2u);
  EXPECT_EQ(nest.tracks[1].type, ClipType::audio);
  const Clip& inner = nest.tracks[0].clips.at(0);
  // The selection began at frame 10, and inside the nest it is shifted to begin at 0.
  EXPECT_EQ(inner.startFrame, 0);
  EXPECT_NE(inner.id, "v1");
  ASSERT_TRUE(inner.linkGroupId);
  // The copies get a link group of their own. If they kept "L", clips inside the nest would share
  // a group with clips outside it.
  EXPECT_NE(*inner.linkGroupId, "L");
  EXPECT_EQ(inner.linkGroupId, nest.tracks[1].clips.at(0).linkGroupId);

  const auto placed = carriers();
  ASSERT_EQ(placed.size(), 2u);
  for (const Clip* c : placed) {
    EXPECT_EQ(c->mediaRef, nest.id);
    EXPECT_EQ(c->startFrame, 10);
    EXPECT_EQ(c->durationFrames, 30);
  }
  // Both carriers have source type sequence, but their media types differ, so the audio one can
  // live on an audio track.
  EXPECT_EQ(placed[0]->mediaType, ClipType::sequence);
  EXPECT_EQ(placed[1]->mediaType, ClipType::audio);
  ASSERT_TRUE(placed[0]->linkGroupId);
  EXPECT_EQ(placed[0]->linkGroupId, placed[1]->linkGroupId);
  EXPECT_EQ(vm().selectedClipIds(), (std::set<std::string>{placed[0]->id, placed[1]->id}));
  // The nest is opened as the last tab and offered for renaming, while the parent stays the active
  // timeline.
  EXPECT_EQ(vm().openTimelineIds().back(), nest.id);
  EXPECT_EQ(vm().timelineTabRenameRequest(), nest.id);
  EXPECT_EQ(vm().activeTimelineId(), "A");

  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(vm().timelines().size(), 4u) << "one undo removes the nest too";
}

TEST_F(StructuralNestingTest, CarriersGoWhereTheSelectionWasUnlessThatTrackIsStillBusy) {
  struct Row {
    const char* what;
    std::set<std::string> selected;
    size_t nestTracks;
    std::vector<ClipType> carrierKinds;
    size_t parentTracks;
  };
  // In the first row t1 leaves V1 empty, so that track goes while a new one comes, and the parent
  // still has 3 tracks. In the second the span is just 10-40, v2 at 50 is clear of it, and V0 can
  // take the carrier.
  const std::vector<Row> rows = {
      // v2 still overlaps the span 10-60 on track 0: a new track above it.
      {"a busy track gets a new one above it", {"v1", "t1"}, 2, {ClipType::sequence}, 3},
      {"only the video of a pair", {"v1"}, 1, {ClipType::sequence}, 3},
      {"only audio: one carrier, no link", {"a1"}, 1, {ClipType::audio}, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    vm().setSelectedClipIds(row.selected);
    roundTrip([&] { vm().nestSelectedClips(); }, "Nest Clips");
    EXPECT_EQ(newest().tracks.size(), row.nestTracks);
    std::vector<ClipType> kinds;
    for (const Clip* c : carriers()) kinds.push_back(c->mediaType);
    EXPECT_EQ(kinds, row.carrierKinds);
    // One carrier has no partner, so it must not be given a link group.
    EXPECT_FALSE(carriers().front()->linkGroupId);
    EXPECT_EQ(active().tracks.size(), row.parentTracks);
    ASSERT_TRUE(undo().undo());
  }
  vm().setSelectedClipIds({"v1"});
  command([&] { vm().nestSelectedClips(); });
  EXPECT_EQ(clip("a1").linkGroupId, "L") << "the partner left behind keeps its group";
  EXPECT_NE(newest().tracks[0].clips[0].linkGroupId, "L");
  vm().setSelectedClipIds({});
  expectNoStep([&] { vm().nestSelectedClips(); });
}

TEST_F(StructuralNestingTest, DecomposingPlacesTheShownClipsAndReportsLostSettings) {
  vm().setSelectedClipIds({"v1", "t1", "a1"});
  command([&] { vm().nestSelectedClips(); });
  auto placed = carriers();
  ASSERT_EQ(placed.size(), 2u);
  // The ids are copied out because the pointers in placed do not survive the edits that follow.
  const std::string visual = placed[0]->id;
  const std::string audio = placed[1]->id;
  vm().setMediaPanelToast(std::nullopt);

  roundTrip([&] { vm().decomposeNest(visual); }, "Decompose Nested Timeline");
  // Only the visual carrier was named, but its linked audio partner is taken apart with it.
  EXPECT_TRUE(carriers().empty());
  EXPECT_FALSE(vm().mediaPanelToast()) << "an untouched carrier loses nothing";
  // The first lane takes the carrier's track; V0 is busy over the span, so
  // the second lane gets a new track before it.
  ASSERT_EQ(active().tracks.size(), 4u);
  EXPECT_EQ(track(0).clips.at(0).mediaRef, "media-v1");
  EXPECT_EQ(track(1).clips.at(0).mediaRef, "media-t1");
  // The carrier starts at 10 and t1 sits at 10 inside the nest, so it returns to frame 20, where
  // it was before nesting.
  EXPECT_EQ(track(1).clips.at(0).startFrame, 20);
  EXPECT_EQ(track(2).id, "V0");
  const Clip& v = track(0).clips.at(0);
  const Clip& a = track(3).clips.at(0);
  EXPECT_EQ(v.startFrame, 10);
  ASSERT_TRUE(v.linkGroupId);
  EXPECT_EQ(v.linkGroupId, a.linkGroupId) << "the pair inside the nest stays linked";
  EXPECT_NE(v.linkGroupId, newest().tracks[0].clips[0].linkGroupId) << "under a new group";
  EXPECT_EQ(newest().tracks.size(), 3u) << "the nest itself stays";
  ASSERT_TRUE(undo().undo());

  // Opacity goes on the visual carrier and volume on the audio one, to see which setting outlives
  // the decomposition. The volume reaches the audio clips that come out, and the toast tells the
  // user that settings were lost.
  vm().mutateActiveTimeline([&](Timeline& t) {
    for (Track& track : t.tracks)
      for (Clip& c : track.clips) {
        if (c.id == visual) c.opacity = 0.5;
        if (c.id == audio) c.volume = 0.5;
      }
  });
  command([&] { vm().decomposeNest(audio); });
  EXPECT_EQ(vm().mediaPanelToast()->message, "Nest settings discarded. Undo to restore.");
  for (const Track& t : active().tracks)
    for (const Clip& c : t.clips)
      if (c.mediaType == ClipType::audio) EXPECT_EQ(c.volume, 0.5);
  // An ordinary clip has no nest to take apart, so the command leaves no step.
  expectNoStep([&] { vm().decomposeNest("v2"); });
}

}  // namespace
}  // namespace tremvalo::test
