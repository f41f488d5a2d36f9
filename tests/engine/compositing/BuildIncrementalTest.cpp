// A build made from the previous one after an edit is the build made from
// scratch: the same composition tracks and edits, mappings, geometry,
// audio mix and instructions, after splits, moves, trims, property edits
// and undos, each build following the one before. And the single-frame
// build shows at its frame what the whole build shows there.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "BuildFixtures.h"

namespace tremvalo::testing {
namespace {

void expectSameSegments(const CompositionTrack& a, const CompositionTrack& b) {
  // The counts are asserted first because the loop indexes b with a's positions. A mismatch ends
  // only this track's check; expectSameBuild goes on to the next track.
  ASSERT_EQ(a.segments().size(), b.segments().size()) << "track " << a.trackId();
  for (size_t i = 0; i < a.segments().size(); ++i) {
    const CompositionTrackSegment& x = a.segments()[i];
    const CompositionTrackSegment& y = b.segments()[i];
    SCOPED_TRACE("track " + std::to_string(a.trackId()) + " edit " + std::to_string(i));
    EXPECT_EQ(x.isEmpty(), y.isEmpty());
    // An empty edit has no source to compare. When only one side is empty, the check above has
    // already reported it, and this guard keeps the missing asset from being read.
    if (!x.isEmpty() && !y.isEmpty()) {
      // Assets are compared by what they refer to, not by address, so two builds that hold
      // separate objects for one file still count as the same.
      EXPECT_EQ(x.asset->path, y.asset->path);
      EXPECT_EQ(x.asset->premultipliedAlpha, y.asset->premultipliedAlpha);
      EXPECT_EQ(x.sourceStreamIndex, y.sourceStreamIndex);
      EXPECT_TRUE(x.sourceRange.start.isIdenticalTo(y.sourceRange.start))
          << x.sourceRange.description() << " vs " << y.sourceRange.description();
      EXPECT_TRUE(x.sourceRange.duration.isIdenticalTo(y.sourceRange.duration));
    }
    // The target range is checked for empty edits too, so a gap of the wrong place or length is
    // found as well.
    EXPECT_TRUE(x.targetRange.start.isIdenticalTo(y.targetRange.start))
        << x.targetRange.description() << " vs " << y.targetRange.description();
    EXPECT_TRUE(x.targetRange.duration.isIdenticalTo(y.targetRange.duration));
  }
}

// Everything a player, an exporter or the next build reads.
void expectSameBuild(const CompositionResult& made, const CompositionResult& full) {
  ASSERT_TRUE(made.composition && full.composition);
  const auto a = made.composition->tracks();
  const auto b = full.composition->tracks();
  ASSERT_EQ(a.size(), b.size());
  // Tracks are paired by position, so their order has to match along with their ids.
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i]->trackId(), b[i]->trackId());
    EXPECT_EQ(a[i]->mediaType(), b[i]->mediaType());
    expectSameSegments(*a[i], *b[i]);
  }
  EXPECT_TRUE(made.composition->duration().isIdenticalTo(full.composition->duration()));
  EXPECT_EQ(made.trackMappings, full.trackMappings);
  EXPECT_EQ(made.clipGeometry, full.clipGeometry);
  EXPECT_EQ(made.offlineMediaRefs, full.offlineMediaRefs);
  EXPECT_EQ(made.unprocessableMediaRefs, full.unprocessableMediaRefs);
  EXPECT_EQ(made.audioMix, full.audioMix);
  ASSERT_TRUE(made.videoComposition && full.videoComposition);
  EXPECT_TRUE(made.videoComposition->frameDuration().isIdenticalTo(full.videoComposition->frameDuration()));
  EXPECT_EQ(made.videoComposition->renderSize(), full.videoComposition->renderSize());
  const auto& x = made.videoComposition->instructions();
  const auto& y = full.videoComposition->instructions();
  ASSERT_EQ(x.size(), y.size());
  for (size_t i = 0; i < x.size(); ++i) {
    SCOPED_TRACE("instruction " + std::to_string(i));
    // The list holds the base type, while layers, fps and render size are read from
    // CompositorInstruction. An instruction of another type gives null here and fails the assert
    // below.
    auto p = std::dynamic_pointer_cast<const CompositorInstruction>(x[i]);
    auto q = std::dynamic_pointer_cast<const CompositorInstruction>(y[i]);
    ASSERT_TRUE(p && q);
    EXPECT_TRUE(p->timeRange().start.isIdenticalTo(q->timeRange().start))
        << p->timeRange().description() << " vs " << q->timeRange().description();
    EXPECT_TRUE(p->timeRange().duration.isIdenticalTo(q->timeRange().duration));
    EXPECT_EQ(p->layers(), q->layers());
    EXPECT_EQ(p->fps(), q->fps());
    EXPECT_EQ(p->renderSize(), q->renderSize());
  }
}

// Makes only that clip the timeline's own, as an edit does: the others
// stay the objects the earlier build saw.
Clip& clipNamed(Timeline& t, const std::string& id) {
  // The search reads through std::as_const, so the clips it passes over stay shared. Only the
  // match is reached through the non-const path that makes it the timeline's own; searching that
  // way throughout would hide whether a rebuild reuses unchanged clips.
  for (size_t i = 0; i < t.tracks.size(); ++i)
    for (size_t k = 0; k < std::as_const(t.tracks)[i].clips.size(); ++k)
      if (std::as_const(t.tracks)[i].clips[k].id == id) return t.tracks[i].clips[k];
  ADD_FAILURE() << "no clip " << id;
  // The caller needs a reference even when the id is unknown. The failure is already recorded, and
  // the edit then lands in this stand-alone clip and leaves the timeline as it was.
  static Clip none;
  return none;
}

// Splits the clip at a timeline frame inside it, as the editor does.
void split(Timeline& t, const std::string& id, int64_t at) {
  for (Track& track : t.tracks) {
    for (size_t i = 0; i < track.clips.size(); ++i) {
      if (std::as_const(track.clips)[i].id != id) continue;
      Clip right = std::as_const(track.clips)[i];
      Clip& left = track.clips[i];
      // The frame must lie strictly inside the clip. Splitting the fixture's v2 (start 40, 18
      // frames, trim 14) at 47 gives cut = 7: v2 keeps 40 to 47, and v2r starts at 47 with 11
      // frames and trim 21.
      const int64_t cut = at - left.startFrame;
      right.id = id + "r";
      right.startFrame = at;
      // This has to read the old length before the left half is shortened below: 18 - 7 = 11,
      // where the other order would give 7 - 7 = 0.
      right.durationFrames = left.durationFrames - cut;
      right.trimStartFrame = left.trimStartFrame + cut;
      left.durationFrames = cut;
      // The insert comes last because it can move the clips and leave the reference left dangling.
      // The return right after it also keeps the loop from walking the changed list.
      track.clips.insert(track.clips.cbegin() + static_cast<std::ptrdiff_t>(i) + 1, right);
      return;
    }
  }
  ADD_FAILURE() << "no clip " << id;
}

struct Step {
  // An edit gets a copy of the latest timeline to change. The history runs from the start to the
  // state just before this edit, so its last entry equals that copy on entry.
  const char* name;
  std::function<void(Timeline&, const std::vector<Timeline>& history)> edit;
  // The edit changes a few frames: the build keeps instructions around them.
  bool local = false;
};

size_t sharedInstructions(const CompositionResult& a, const CompositionResult& b) {
  // Instructions count as shared by address, not by equal content: only an object carried over
  // from a to b adds one. Both results must be alive, or a freed address could be taken by a new
  // instruction and be counted wrongly.
  std::set<const VideoCompositionInstruction*> before;
  for (const auto& i : a.videoComposition->instructions()) before.insert(i.get());
  size_t n = 0;
  for (const auto& i : b.videoComposition->instructions()) n += before.count(i.get());
  return n;
}

class BuildIncrementalTest : public BuildTest {
 protected:
  static void SetUpTestSuite() {
    // This method hides the base class's one, so it has to call it itself, and first: media_ is
    // used right after.
    BuildTest::SetUpTestSuite();
    // Frames of a 29.97 fps source never fall on a 30 fps timeline's frames.
    ntsc_ = makeMedia(*media_, "ntsc.mp4",
                      {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30000/1001:d=3", "-f", "lavfi",
                       "-i", "sine=f=330:r=48000:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                       "-c:a", "aac", "-shortest"});
    // With 25 ticks a second, one frame of this source lasts exactly one tick, so a 25 fps
    // timeline's frame times need no rounding in it.
    pal_ = makeMedia(*media_, "pal.mp4",
                     {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=3", "-f", "lavfi", "-i",
                      "sine=f=550:r=48000:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                      "aac", "-shortest", "-video_track_timescale", "25"});
  }

  CompositionBuilder::BuildArguments args() const {
    CompositionBuilder::BuildArguments a = arguments();
    // A ref other than these three resolves to nothing, which makes its clip offline; the
    // fixture's "missing" relies on that. The lambda needs no capture, as the paths are static.
    a.resolveURL = [](const std::string& ref) -> std::optional<std::string> {
      if (ref == "ntsc") return ntsc_;
      if (ref == "pal") return pal_;
      if (ref == "png") return png_;
      return std::nullopt;
    };
    return a;
  }

  // Two picture tracks, a text track, a still, two sound tracks, an
  // offline clip and a gap; clips of the source with the rate `ref`.
  static Timeline fixture(const std::string& ref, int64_t fps) {
    std::vector<Clip> top, under, texts, sound, music;
    // The clips fill 18 of each 20 frames, which leaves gaps of two between them: v0 covers 0 to
    // 18, v1 20 to 38, and v5 ends at 118. Trims run 0, 7, 14, 0, 7, 14, and opacity falls from
    // 1.0 to 0.5, so neighbours differ in both.
    for (int i = 0; i < 6; ++i) {
      Clip c = makeClip("v" + std::to_string(i), ref, ClipType::video, i * 20, 18);
      c.trimStartFrame = (i % 3) * 7;
      c.opacity = 1.0 - 0.1 * i;
      top.push_back(c);
      Clip s = makeClip("a" + std::to_string(i), ref, ClipType::audio, i * 20, 18);
      s.trimStartFrame = c.trimStartFrame;
      sound.push_back(s);
    }
    // The lower track covers 5 to 45, 50 to 80 and, offline, 90 to 100, so its cuts fall at other
    // frames than those of the track above.
    under.push_back(makeClip("u0", ref, ClipType::video, 5, 40));
    under.push_back(makeClip("still", "png", ClipType::image, 50, 30));
    under.push_back(makeClip("gone", "missing", ClipType::video, 90, 10));
    Clip title = makeClip("t0", "", ClipType::text, 10, 30);
    title.textContent = "Title";
    texts.push_back(title);
    // Seventy frames last 2.33 s at 30 fps and 2.8 s at 25 fps, so the bed fits the three second
    // sources at both rates.
    Clip bed = makeClip("m0", ref, ClipType::audio, 0, 70);
    bed.volume = 0.5;
    bed.fadeInFrames = 6;
    music.push_back(bed);
    // The order of the tracks matters to the edits, which reach some by index: 0 is the text, 1
    // the upper pictures, 2 the lower ones, 3 the sounds and 4 the music bed.
    return makeTimeline({makeTrack(ClipType::video, texts), makeTrack(ClipType::video, top),
                         makeTrack(ClipType::video, under), makeTrack(ClipType::audio, sound),
                         makeTrack(ClipType::audio, music)},
                        fps);
  }

  void runSteps(const Timeline& start, const std::vector<Step>& steps) {
    const auto a = args();
    auto first = CompositionBuilder::build(start, a);
    ASSERT_TRUE(first);
    CompositionResult previous = std::move(*first);
    std::vector<Timeline> history{start};
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      Timeline next = history.back();
      step.edit(next, history);
      // The rebuild starts from the result of the last rebuild, not from a full build, so an error
      // that one step leaves behind can still show in a later one. The full build of the same
      // timeline is the reference.
      auto made = CompositionBuilder::rebuild(next, a, previous);
      auto full = CompositionBuilder::build(next, a);
      ASSERT_TRUE(made && full);
      expectSameBuild(*made, *full);
      // Equal output alone would also pass if the rebuild did all the work again; a local edit
      // must also keep at least one instruction object.
      if (step.local) EXPECT_GT(sharedInstructions(previous, *made), 0u);
      // The single-frame build at a few frames, against the whole one.
      for (int64_t frame : {int64_t{0}, int64_t{12}, int64_t{47}, int64_t{61}, int64_t{95}, int64_t{500}})
        expectSameFrame(next, frame, *full);
      // The result moves on only after the checks, since the count of shared instructions needs
      // the earlier build intact.
      previous = std::move(*made);
      history.push_back(std::move(next));
    }
  }

  // The instruction at the frame draws the same clips from the same source
  // times in the same order.
  void expectSameFrame(const Timeline& timeline, int64_t frame, const CompositionResult& full) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    auto instant = CompositionBuilder::buildInstant(timeline, frame, args());
    ASSERT_TRUE(instant);
    // The outer result tells of an error, the inner one whether a single-frame build was possible
    // at all. Steps must therefore not leave overlapping clips on a track at the frames tried
    // here.
    ASSERT_TRUE(instant->has_value());
    // A frame past the end is held at the last one: with 118 frames in the timeline, 500 becomes
    // 117, and the time is 117/30 at 30 fps. The whole build is asked at the same clamped time.
    const MediaTime shownAt(std::min(frame, timeline.totalFrames() - 1), int32_t(timeline.fps));
    auto p = std::dynamic_pointer_cast<const CompositorInstruction>(
        (*instant)->videoComposition->instructionAt(shownAt));
    auto q = std::dynamic_pointer_cast<const CompositorInstruction>(full.videoComposition->instructionAt(shownAt));
    ASSERT_TRUE(p && q);
    const std::vector<LayerPlan> made = p->layers(), whole = q->layers();
    ASSERT_EQ(made.size(), whole.size());
    for (size_t i = 0; i < made.size(); ++i) {
      const LayerPlan& x = made[i];
      const LayerPlan& y = whole[i];
      EXPECT_EQ(x.clip, y.clip);
      EXPECT_EQ(x.natSize, y.natSize);
      EXPECT_EQ(x.preferredTransform, y.preferredTransform);
      ASSERT_EQ(x.source.kind, y.source.kind);
      // Only layers that draw from a track have a segment to look up; for the other kinds the
      // comparison ends with the fields above.
      if (x.source.kind != LayerPlan::Source::Kind::track) continue;
      // Each track id is looked up in its own composition, as the two builds may number their
      // tracks differently. What has to agree is the file and the time within it.
      const CompositionTrackSegment* s = (*instant)->composition->track(x.source.trackId)->segmentAt(shownAt);
      const CompositionTrackSegment* t = full.composition->track(y.source.trackId)->segmentAt(shownAt);
      ASSERT_TRUE(s && t);
      ASSERT_FALSE(s->isEmpty() || t->isEmpty());
      EXPECT_EQ(s->asset->path, t->asset->path);
      EXPECT_TRUE(s->sourceTime(shownAt).isIdenticalTo(t->sourceTime(shownAt)));
    }
  }

  static std::vector<Step> edits() {
    // The order matters, as each step works on what the ones before it left. Moving v4 to 82 makes
    // it end at 100, just where v5 starts, without an overlap. The redo takes h[h.size() - 3]:
    // with twelve states by then that is h[9], the timeline after the text edit, so a step put
    // between them would change what it brings back.
    return {
        {"split", [](Timeline& t, auto&) { split(t, "v2", 47); }, true},
        {"split of the sound beside it", [](Timeline& t, auto&) { split(t, "a2", 47); }, true},
        {"move later into the gap", [](Timeline& t, auto&) { clipNamed(t, "v4").startFrame = 82; }, true},
        {"move past the end", [](Timeline& t, auto&) { clipNamed(t, "v5").startFrame = 104; }},
        {"trim the start", [](Timeline& t, auto&) {
           // The start moves from 20 to 23, the trim from 7 to 10 and the length from 18 to 15, so
           // the clip still ends at 38 and its remaining frames show the same source frames as
           // before.
           Clip& c = clipNamed(t, "v1");
           c.startFrame += 3;
           c.trimStartFrame += 3;
           c.durationFrames -= 3;
         }, true},
        {"trim the end of the lower track's clip", [](Timeline& t, auto&) { clipNamed(t, "u0").durationFrames = 31; }},
        {"opacity", [](Timeline& t, auto&) { clipNamed(t, "v3").opacity = 0.25; }, true},
        {"volume", [](Timeline& t, auto&) { clipNamed(t, "a4").volume = 0.3; }, true},
        {"text", [](Timeline& t, auto&) { clipNamed(t, "t0").textContent = "Other"; }, true},
        {"undo of the text", [](Timeline& t, const std::vector<Timeline>& h) { t = h[h.size() - 2]; }},
        {"undo back to the start", [](Timeline& t, const std::vector<Timeline>& h) { t = h.front(); }},
        {"redo of everything", [](Timeline& t, const std::vector<Timeline>& h) { t = h[h.size() - 3]; }},
        {"a clip past the end", [](Timeline& t, auto&) {
           // Taking the ref from the track's first clip lets the same list serve both the ntsc and
           // the pal fixture. It is read through std::as_const, so that clip stays shared.
           const std::string ref = std::as_const(t.tracks[2].clips)[0].mediaRef;
           t.tracks[2].clips.push_back(makeClip("late", ref, ClipType::video, 130, 10));
         }},
        {"the first clip removed", [](Timeline& t, auto&) {
           t.tracks[1].clips.erase(t.tracks[1].clips.cbegin());
         }},
        {"a hidden track", [](Timeline& t, auto&) { t.tracks[2].hidden = true; }},
        {"a muted track", [](Timeline& t, auto&) { t.tracks[4].muted = true; }},
    };
  }

  inline static std::string ntsc_, pal_;
};

TEST_F(BuildIncrementalTest, FollowsEditsAtARateWhoseSourceFramesFallBetweenTimelineFrames) {
  // Timeline frame n falls at source frame n * 1000 / 1001, so frame 47 lies at about 46.95 and
  // source times do not land on whole frames.
  runSteps(fixture("ntsc", 30), edits());
}

TEST_F(BuildIncrementalTest, FollowsEditsAtARateThatMapsToWholeSourceFrames) {
  // Here timeline frame n is source frame n, so the same edits cut exactly on source frames.
  runSteps(fixture("pal", 25), edits());
}

TEST_F(BuildIncrementalTest, FallsBackToAWholeBuildWhenTheCanvasOrTracksChange) {
  // None of these steps is marked local, so they ask for the right result but not for instructions
  // kept from the earlier build.
  runSteps(fixture("ntsc", 30),
           {{"a track added", [](Timeline& t, auto&) { t.tracks.push_back(makeTrack(ClipType::video, {})); }},
            {"a new rate", [](Timeline& t, auto&) { t.fps = 25; }},
            {"a speed change", [](Timeline& t, auto&) { clipNamed(t, "v2").speed = 2; }}});
}

// A timeline whose media are elsewhere names an offline ref per clip. The
// build keeps the refs a track's own clips carry as those clips, not as a
// second copy of their names beside the result's set, and a rebuild that
// reuses the track still reports them.
TEST_F(BuildIncrementalTest, KeepsTheOfflineMediaOfReusedTracksWithoutCopyingTheirNames) {
  Timeline inner = makeTimeline({makeTrack(ClipType::video, {makeClip("deep", "inner-gone", ClipType::video, 0, 30)})});
  inner.id = "INNER-TIMELINE";
  // The nested timeline is registered under the same string that the nest clip carries as its
  // media ref, and before the first build.
  timelines_ = {{inner.id, inner}};
  std::vector<Clip> pictures, sounds;
  // The pictures name five different refs, but the sounds take i % 2 and name only gone0 (three
  // times) and gone1 (twice). That is why the records below hold five clip positions for the first
  // track and two for the second.
  for (int i = 0; i < 5; ++i) {
    pictures.push_back(makeClip("v" + std::to_string(i), "gone" + std::to_string(i), ClipType::video, i * 20, 18));
    sounds.push_back(makeClip("s" + std::to_string(i), "gone" + std::to_string(i % 2), ClipType::audio, i * 20, 18));
  }
  pictures.push_back(makeClip("here", "ntsc", ClipType::video, 100, 18));
  const Clip nest = makeClip("nest", inner.id, ClipType::sequence, 0, 30);
  const Timeline start = makeTimeline(
      {makeTrack(ClipType::video, pictures), makeTrack(ClipType::audio, sounds), makeTrack(ClipType::video, {nest})});
  const auto a = args();
  auto first = CompositionBuilder::build(start, a);
  ASSERT_TRUE(first && first->buildRecord);
  EXPECT_EQ(first->offlineMediaRefs,
            (std::set<std::string>{"gone0", "gone1", "gone2", "gone3", "gone4", "inner-gone"}));
  const auto& parts = first->buildRecord->tracks;
  ASSERT_EQ(parts.size(), 3u);
  // One clip for each ref its track's clips name; a nest's refs as text.
  EXPECT_EQ(parts[0].output->offlineMediaRefs.clipPositions.size(), 5u);
  EXPECT_TRUE(parts[0].output->offlineMediaRefs.others.empty());
  EXPECT_EQ(parts[1].output->offlineMediaRefs.clipPositions.size(), 2u);
  EXPECT_TRUE(parts[1].output->offlineMediaRefs.others.empty());
  EXPECT_TRUE(parts[2].output->offlineMediaRefs.clipPositions.empty());
  EXPECT_EQ(parts[2].output->offlineMediaRefs.others, std::set<std::string>{"inner-gone"});

  // The loop below also reads the name: an edit with "sounds" in it is taken to change the sound
  // track, and its output is then not expected to be reused.
  struct Edit {
    const char* name;
    std::function<void(Timeline&)> apply;
    std::set<std::string> offline;
  };
  // The edits add up on one timeline. Splitting v3 leaves two clips that both name gone3, so the
  // set stays the same. Removing s0, s2 and s4 finally drops gone0, because v0, the only picture
  // to name it, went in the first edit.
  const std::vector<Edit> edits = {
      // gone0 stays: the sound lane, which is reused, names it too.
      {"the first picture removed", [](Timeline& t) { t.tracks[0].clips.erase(t.tracks[0].clips.cbegin()); },
       {"gone0", "gone1", "gone2", "gone3", "gone4", "inner-gone"}},
      {"a picture split", [](Timeline& t) { split(t, "v3", 67); },
       {"gone0", "gone1", "gone2", "gone3", "gone4", "inner-gone"}},
      {"the sounds of gone0 removed", [](Timeline& t) {
         t.tracks[1].clips.eraseIf([](const Clip& c) { return c.mediaRef == "gone0"; });
       }, {"gone1", "gone2", "gone3", "gone4", "inner-gone"}},
  };
  CompositionResult previous = std::move(*first);
  Timeline t = start;
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    edit.apply(t);
    auto made = CompositionBuilder::rebuild(t, a, previous);
    auto full = CompositionBuilder::build(t, a);
    ASSERT_TRUE(made && full && made->buildRecord);
    expectSameBuild(*made, *full);
    // The refs are also checked against a written list, since the rebuild and the full build could
    // agree and both be wrong.
    EXPECT_EQ(made->offlineMediaRefs, edit.offline);
    // The untouched sound lane was taken over from the earlier build.
    if (std::string_view(edit.name).find("sounds") == std::string_view::npos)
      EXPECT_EQ(made->buildRecord->tracks[1].output, previous.buildRecord->tracks[1].output);
    previous = std::move(*made);
  }
}

TEST_F(BuildIncrementalTest, NoSingleFrameBuildWhereATrackOverlapsItsOwnClips) {
  Timeline t = fixture("ntsc", 30);
  // The new clip covers 10 to 30 and so overlaps v0 and v1. At frame 15 both v0 and this clip are
  // present; at frame 65 the track has only v3.
  t.tracks[1].clips.push_back(makeClip("over", "ntsc", ClipType::video, 10, 20));
  auto at = CompositionBuilder::buildInstant(t, 15, args());
  ASSERT_TRUE(at);
  // Declining is not an error: the call succeeds and its inner result is empty.
  EXPECT_FALSE(at->has_value());
  // Elsewhere the track tells which clip shows.
  auto clear = CompositionBuilder::buildInstant(t, 65, args());
  ASSERT_TRUE(clear);
  EXPECT_TRUE(clear->has_value());
}

}  // namespace
}  // namespace tremvalo::testing
