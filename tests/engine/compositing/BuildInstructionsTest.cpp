// Compositor instructions from track mappings: segments, stacking, text,
// nests, source track ids; the placement transform; the geometry recorded
// for rotated sources.
#include <gtest/gtest.h>

#include <numbers>

#include "engine/compositing/BuildFixtures.h"

namespace tremvalo {
namespace {

using testing::BuildTest;
using testing::makeClip;
using testing::makeTimeline;
using testing::makeTrack;
using V = ClipType;

// Stands in for a lane the build would have made: composition track trackId carries the clips of
// timeline track trackIndex whose ids are listed. An id left out of the list counts as not placed,
// so a test that expects a clip to be drawn has to name it here.
TrackMapping videoMapping(int32_t trackId, int64_t trackIndex, std::set<std::string> ids) {
  TrackMapping m;
  m.compositionTrack = trackId;
  m.kind = TrackMapping::Timeline{trackIndex, testing::placedOf(ids)};
  m.naturalSize = {320, 180};
  m.isVideo = true;
  return m;
}

using Instructions = std::vector<std::shared_ptr<const CompositorInstruction>>;

// A 320 × 180 movie stored with a 90° display matrix, as a phone's
// portrait video is.
std::string sidewaysMovie(const testing::TempDir& dir, const std::string& name) {
  const std::string movie = testing::makeMedia(dir, name,
                                               {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=1", "-c:v",
                                                "libx264", "-pix_fmt", "yuv420p"});
  // The encoded pixels stay 320 × 180; the rotation is applied to the finished file. The second
  // argument matches the stored height, which becomes the upright width: the stored 320 × 180
  // rectangle is shown as 180 × 320.
  testing::rotateFirstTrack90(movie, 180);
  return movie;
}

// Calls the planner directly, so these tests need no media files and no build. The length is given
// in frames at 30 fps and the canvas is fixed at 320 × 180. Tests with a sequence clip must pass a
// resolver, since the default is an empty function.
Instructions plan(const Timeline& t, const std::vector<TrackMapping>& mappings, int64_t frames,
                  const CompositionBuilder::ResolveTimeline& resolve = {}) {
  return CompositionBuilder::compositorInstructions(t, mappings, {}, resolve,
                                                    MediaTime(frames, 30), {320, 180});
}

// "a,b" per segment: the clip ids of its layers, bottom first.
std::vector<std::string> layerIds(const Instructions& instructions) {
  std::vector<std::string> out;
  for (const auto& i : instructions) {
    // The prefix is the raw value of the start time, which reads as a frame number as long as
    // times are counted in thirtieths. A segment starting at frame 10 with two layers gives
    // "10:under,top"; one without layers gives just "10:".
    std::string s = std::to_string(i->timeRange().start.value()) + ":";
    for (size_t n = 0; n < i->layers().size(); ++n) s += (n ? "," : "") + i->layers()[n].clip->id;
    out.push_back(s);
  }
  return out;
}

TEST(CompositorInstructions, EmptyTimelineGetsOneInstructionWithoutLayers) {
  // The 90 frames come from the caller, not from clips, so the planner must still cover them with
  // one instruction although the timeline has no tracks.
  const Instructions out = plan(makeTimeline({}), {}, 90);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->timeRange(), (MediaTimeRange{MediaTime(0, 30), MediaTime(90, 30)}));
  EXPECT_TRUE(out[0]->layers().empty());
  EXPECT_TRUE(out[0]->requiredSourceTrackIds().empty());
  EXPECT_EQ(out[0]->passthroughTrackId(), 0);
  EXPECT_EQ(out[0]->fps(), 30);
}

TEST(CompositorInstructions, SegmentsStackFromTheLastTrackUp) {
  Clip text = makeClip("text", "", V::text, 20, 40);
  text.textContent = "Hi";
  // This text clip spans all 90 frames but has nothing to draw. It must appear in none of the
  // layer lists below.
  Clip empty = makeClip("emptyText", "", V::text, 0, 90);
  empty.textContent = "";
  // The arguments after the type are start and length. "top" covers 10 to 30, "text" 20 to 60,
  // "under" 0 to 90 and "inside" 30 to 90. Cuts therefore fall at 10, 20, 30 and 60, and "zero" at
  // frame 50 must add none.
  const Timeline t = makeTimeline({
      makeTrack(V::video, {makeClip("top", "m", V::video, 10, 20), text, empty}),
      makeTrack(V::video,
                {makeClip("under", "m", V::video, 0, 90), makeClip("inside", "m", V::video, 30, 60),
                 makeClip("zero", "m", V::video, 50, 0)}),
  });
  // "inside" and "zero" are listed as placed on purpose. Their absence from the result then comes
  // from the planner's own overlap and length rules, not from a missing mapping.
  const std::vector<TrackMapping> mappings = {videoMapping(1, 0, {"top"}),
                                              videoMapping(2, 1, {"under", "inside", "zero"})};
  const Instructions out = plan(t, mappings, 90);
  // "inside" starts inside "under" and is never drawn; the text, starting
  // after "top", stacks above it; nothing makes a zero-length segment.
  EXPECT_EQ(layerIds(out), (std::vector<std::string>{"0:under", "10:under,top", "20:under,top,text",
                                                     "30:under,text", "60:under"}));
  // Track ids follow the layers from the bottom up: "under" reads track 2 and "top" reads track 1.
  // Sorted ids would fail here.
  EXPECT_EQ(out[1]->requiredSourceTrackIds(), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(out[2]->layers()[2].source.kind, LayerPlan::Source::Kind::text);
  // Text has no source picture to take a size from, so its layer gets the canvas size.
  EXPECT_EQ(out[2]->layers()[2].natSize, (SizeF{320, 180}));
}

// Layers hold the timeline's own clips, not copies, and an edit of the
// timeline afterwards does not reach what the instructions draw.
TEST(CompositorInstructions, LayersShareTheTimelinesClipsUntilAnEdit) {
  Clip text = makeClip("text", "", V::text, 0, 30);
  text.textContent = "Hi";
  Timeline t = makeTimeline({makeTrack(V::video, {makeClip("v", "m", V::video, 0, 30), text})});
  const Instructions out = plan(t, {videoMapping(1, 0, {"v"})}, 30);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0]->layers().size(), 2u);
  // Reading through a const reference matters: non-const access to a clip could give the timeline
  // its own copy, and the address checks below would then compare different objects.
  const Timeline& shown = t;
  // The addresses of the clips behind the handles are compared, since equal contents would not
  // tell sharing from copying.
  EXPECT_EQ(&*out[0]->layers()[0].clip, &shown.tracks[0].clips[0]);
  EXPECT_EQ(&*out[0]->layers()[1].clip, &shown.tracks[0].clips[1]);

  // Writing through the non-const timeline separates its clip from the one the layer holds. The
  // timeline then reads "Changed" while the instruction keeps "Hi", so a plan already handed out
  // stays stable during edits.
  t.tracks[0].clips[1].textContent = "Changed";
  EXPECT_EQ(shown.tracks[0].clips[1].textContent, "Changed");
  EXPECT_EQ(out[0]->layers()[1].clip->textContent, "Hi");
}

TEST(CompositorInstructions, HiddenTracksAndUnplacedClipsDrawNothing) {
  Timeline t = makeTimeline({makeTrack(V::video, {makeClip("hidden", "m", V::video, 0, 30)}),
                             makeTrack(V::video, {makeClip("offline", "m", V::video, 0, 30)})});
  // The hidden clip has a valid mapping, so the flag alone must keep it out. The other clip is on
  // a visible track but has no mapping, which is the state an offline source leaves behind.
  t.tracks[0].hidden = true;
  const Instructions out = plan(t, {videoMapping(1, 0, {"hidden"})}, 30);
  // Having nothing to draw does not remove the segment; the 30 frames still get their instruction.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0]->layers().empty());
}

TEST(CompositorInstructions, TwoLayersOfOneTrackNameItOnce) {
  Timeline child = makeTimeline({makeTrack(V::video, {makeClip("c", "m", V::video, 0, 30)})});
  child.id = "CHILD";
  const Timeline t =
      makeTimeline({makeTrack(V::video, {makeClip("n", "CHILD", V::sequence, 0, 30)}),
                    makeTrack(V::video, {makeClip("v", "m", V::video, 0, 30)})});
  TrackMapping nested;
  nested.compositionTrack = 5;
  nested.isVideo = true;
  // A nested clip's id is the id of the nest, a slash and the child's own id. The planner needs
  // this form to match child clip "c" to the placed clip "n/c".
  Clip placed = makeClip("n/c", "m", V::video, 0, 30);
  // The three parts are the placed child clips, the sequence clip that carries them in the parent,
  // and the index of the parent track that clip sits on.
  nested.kind = TrackMapping::Nested{{placed}, t.tracks[0].clips[0], 0};
  // Both layers read track 5 (as if both clips sat on one lane).
  const Instructions out = plan(t, {videoMapping(5, 1, {"v"}), nested}, 30,
                                [&](const std::string& id) -> std::optional<Timeline> {
                                  if (id == child.id) return child;
                                  return std::nullopt;
                                });
  ASSERT_EQ(out.size(), 1u);
  // Two layers read track 5, yet the list holds it once. A plain append per layer would give {5,
  // 5}.
  EXPECT_EQ(out[0]->requiredSourceTrackIds(), (std::vector<int32_t>{5}));
  ASSERT_EQ(out[0]->layers().size(), 2u);
  // The nest sits on the first timeline track and so stacks above "v", which is layer 0.
  const LayerPlan group = out[0]->layers()[1];
  EXPECT_EQ(group.source.kind, LayerPlan::Source::Kind::group);
  EXPECT_EQ(group.source.canvas, (SizeF{320, 180}));
  ASSERT_EQ(group.source.children.size(), 1u);
  EXPECT_EQ(group.source.children[0].clip->id, "n/c");
}

// A nest whose child changes its visible clips inside the nest's span is
// cut there; a window without visible child clips still gets its group.
TEST(CompositorInstructions, NestsAreCutWhereTheirChildChanges) {
  // The child has its own 640 × 360 canvas, different from the 320 × 180 parent, so the size check
  // below can tell which one the group took. Its one clip covers frames 10 to 30.
  Timeline child =
      makeTimeline({makeTrack(V::video, {makeClip("a", "m", V::video, 10, 20)})}, 30, 640, 360);
  child.id = "CHILD";
  const Timeline t =
      makeTimeline({makeTrack(V::video, {makeClip("n", "CHILD", V::sequence, 0, 60)})});
  TrackMapping nested;
  nested.compositionTrack = 3;
  nested.isVideo = true;
  nested.kind =
      TrackMapping::Nested{{makeClip("n/a", "m", V::video, 10, 20)}, t.tracks[0].clips[0], 0};
  // The nest spans 0 to 60 without a trim, so the child's changes at 10 and 30 land on the same
  // parent frames and give the windows 0 to 10, 10 to 30 and 30 to 60.
  const Instructions out =
      plan(t, {nested}, 60, [&](const std::string& id) -> std::optional<Timeline> {
        if (id == child.id) return child;
        return std::nullopt;
      });
  ASSERT_EQ(out.size(), 3u);
  std::vector<size_t> children;
  for (const auto& i : out) {
    ASSERT_EQ(i->layers().size(), 1u);
    // The group takes its size from the child's canvas, and does so in the two windows without
    // children as well.
    EXPECT_EQ(i->layers()[0].natSize, (SizeF{640, 360}));
    children.push_back(i->layers()[0].source.children.size());
  }
  EXPECT_EQ(children, (std::vector<size_t>{0, 1, 0}));
  EXPECT_EQ(out[1]->timeRange(), (MediaTimeRange{MediaTime(10, 30), MediaTime(20, 30)}));
}

TEST(CompositorInstructions, NestsNineLevelsDeepDrawEightLevels) {
  std::map<std::string, Timeline> timelines;
  // Builds a chain in which L1 holds a nest of L2, and so on to L9. L9 names L10, which the
  // resolver does not know, but the depth limit is met before that matters.
  for (int level = 1; level <= 9; ++level) {
    Timeline t = makeTimeline({});
    t.id = "L" + std::to_string(level);
    const std::string next = "L" + std::to_string(level + 1);
    t.tracks = {
        makeTrack(V::video, {makeClip("n" + std::to_string(level), next, V::sequence, 0, 30)})};
    timelines[t.id] = t;
  }
  const Timeline top =
      makeTimeline({makeTrack(V::video, {makeClip("n0", "L1", V::sequence, 0, 30)})});
  const Instructions out = plan(top, {}, 30, [&](const std::string& id) -> std::optional<Timeline> {
    auto it = timelines.find(id);
    if (it == timelines.end()) return std::nullopt;
    return it->second;
  });
  ASSERT_EQ(out.size(), 1u);
  int depth = 0;
  const std::vector<LayerPlan> layers = out[0]->layers();
  // The pointer walks into the local vector, so that vector has to outlive the loop. at(0) throws
  // on an empty list instead of reading past it.
  const LayerPlan* layer = &layers.at(0);
  // Follows the first child down. The outer group n0 is counted as depth 0, so n1 to n7 add seven
  // steps, and n8 inside L8 must not appear.
  while (!layer->source.children.empty()) {
    ++depth;
    layer = &layer->source.children[0];
  }
  EXPECT_EQ(depth, 7);  // groups at depths 0…7: eight levels
}

TEST(AffineTransform, PlacesScalesFlipsAndTurnsAboutTheCentre) {
  const SizeF canvas{1920, 1080};
  Transform fill;
  // The default placement fills the canvas, and a source of exactly the canvas size then needs no
  // change at all, hence the exact comparison with the identity.
  EXPECT_EQ(CompositionBuilder::affineTransform(fill, canvas, canvas), AffineTransform::identity());

  Transform flipped;
  flipped.flipHorizontal = true;
  const AffineTransform f = CompositionBuilder::affineTransform(flipped, canvas, canvas);
  // A flip mirrors about the centre line: x = 100 goes to 1920 − 100 = 1820, and y stays.
  EXPECT_EQ(f.apply(PointF{100, 50}), (PointF{1820, 50}));

  Transform half;
  // Sizes and centres are fractions of the canvas. Half of 1920 is 960, the source's own width, so
  // the scale is 1; the centre at 0.25 × 1920 = 480 puts the left edge at 480 − 480 = 0.
  half.width = half.height = 0.5;
  half.centerX = 0.25;
  half.centerY = 0.25;
  const AffineTransform h = CompositionBuilder::affineTransform(half, {960, 540}, canvas);
  EXPECT_EQ(h.apply(PointF{0, 0}), (PointF{0, 0}));
  EXPECT_EQ(h.apply(PointF{960, 540}), (PointF{960, 540}));  // fills the top-left quarter

  Transform turned;
  turned.rotation = 90;
  const AffineTransform r = CompositionBuilder::affineTransform(turned, canvas, canvas);
  const PointF centre = r.apply(PointF{960, 540});
  // A tolerance is used because the sine and cosine of 90° are not exact in floating point.
  EXPECT_NEAR(centre.x, 960, 1e-9);
  EXPECT_NEAR(centre.y, 540, 1e-9);
  const PointF corner = r.apply(PointF{0, 0});  // top left turns clockwise to the top right
  // The corner lies (−960, −540) from the centre. With y pointing down, a clockwise quarter turn
  // makes that (540, −960), so the corner lands at (1500, −420). That is outside the canvas,
  // because the turn works on pixels and does not refit the picture.
  EXPECT_NEAR(corner.x, 960 + 540, 1e-9);
  EXPECT_NEAR(corner.y, 540 - 960, 1e-9);

  // A picture without a size is never divided by.
  const AffineTransform none = CompositionBuilder::affineTransform(fill, {0, 0}, canvas);
  // Dividing by the zero size would make these scale factors infinite or not a number, and that
  // would spread to the points they are applied to.
  EXPECT_TRUE(std::isfinite(none.a) && std::isfinite(none.d));
}

// A portrait phone video is stored sideways with a 90° display matrix; the
// build records its upright size and a transform into the positive quadrant.
TEST_F(BuildTest, RotatedSourceRecordsItsUprightGeometry) {
  const std::string portrait = sidewaysMovie(cacheDir_, "portrait.mp4");
  const CompositionResult r = build(
      makeTimeline({makeTrack(V::video, {makeClip("p", "path:" + portrait, V::video, 0, 30)})}));
  const SharedGeometry* recorded = r.clipGeometry.find("p");
  ASSERT_NE(recorded, nullptr);
  EXPECT_EQ((*recorded)->naturalSize, (SizeF{180, 320}));
  const AffineTransform t = (*recorded)->transform;
  // Applying the transform to the stored 320 × 180 rectangle must give a box that starts at the
  // origin. A bare rotation without a shift would leave it at negative coordinates.
  const RectF box = t.apply(RectF{0, 0, 320, 180});
  EXPECT_NEAR(box.x, 0, 1e-9);
  EXPECT_NEAR(box.y, 0, 1e-9);
  EXPECT_NEAR(box.width, 180, 1e-9);
  EXPECT_NEAR(box.height, 320, 1e-9);
  // The layer plan carries the same geometry.
  const auto& instructions = r.videoComposition->instructions();
  ASSERT_FALSE(instructions.empty());
  // The composition hands out instructions through a base type, so the cast is needed to reach the
  // layers. A null result fails the next assertion.
  const auto* first = dynamic_cast<const CompositorInstruction*>(instructions[0].get());
  ASSERT_TRUE(first);
  ASSERT_EQ(first->layers().size(), 1u);
  EXPECT_EQ(first->layers()[0].natSize, (SizeF{180, 320}));
  EXPECT_EQ(first->layers()[0].preferredTransform, t);
}

// The build's geometry reads its tracks' own arrays. An id in two tracks
// takes the later track's entry, wherever it is looked for first; an id in
// one track is found from any track's hint.
TEST(ClipGeometries, ALaterTrackWinsAndAHintOnlyShortensTheSearch) {
  // The width serves as a marker that tells which entry a lookup returned; the height of 10 plays
  // no part.
  const auto geometry = [](double w) {
    return SharedGeometry(std::make_shared<const ClipGeometry>(ClipGeometry{{w, 10}, AffineTransform::identity()}));
  };
  const auto track = [](std::vector<std::pair<std::string, SharedGeometry>> entries) {
    auto t = std::make_shared<TrackGeometry>();
    for (auto& [id, g] : entries) t->emplace_back(ClipKey{SharedClip(makeClip(id, "m", V::video, 0, 1))}, g);
    return std::shared_ptr<const TrackGeometry>(std::move(t));
  };
  // "b" is in the first and the third track with widths 2 and 3, so 3 must win. The null between
  // them is a track without recorded geometry, which a lookup has to pass over while later tracks
  // keep their index.
  const ClipGeometries repeated({track({{"a", geometry(1)}, {"b", geometry(2)}}), nullptr,
                                 track({{"b", geometry(3)}, {"c", geometry(4)}})});
  const ClipGeometries unique({track({{"a", geometry(1)}}), track({{"b", geometry(2)}, {"c", geometry(4)}})});
  struct Row {
    const ClipGeometries* table;
    std::string id;
    std::optional<size_t> hint;
    double width;  // 0: not found
  };
  // Notable rows: "b" hinted at track 0 finds an entry there (2) but must still answer 3; "z"
  // starts at the null track and is nowhere; hint 7 is past the end and must not be used as an
  // index; "a" in the unique table is hinted at the wrong track.
  const Row rows[] = {
      {&repeated, "a", std::nullopt, 1}, {&repeated, "b", 0, 3}, {&repeated, "b", 2, 3},
      {&repeated, "c", 0, 4},            {&repeated, "z", 1, 0}, {&repeated, "a", 7, 1},
      {&unique, "a", 1, 1},              {&unique, "c", 1, 4},   {&unique, "c", 0, 4},
      {&unique, "b", std::nullopt, 2},   {&unique, "", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id + (row.hint ? " from " + std::to_string(*row.hint) : ""));
    const SharedGeometry* found = row.table->find(row.id, row.hint);
    // No entry is built with width 0, so 0 can stand for a lookup that must return null.
    if (row.width == 0) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found)->naturalSize.width, row.width);
  }
  EXPECT_EQ(repeated.entries().size(), 3u);
  // Both tables know "a", "b" and "c", with equal widths for "a" and "c". They differ in the width
  // found for "b", 3 against 2.
  EXPECT_FALSE(repeated == unique);
  // A table whose one track is null holds nothing and equals the empty table, so the number of
  // tracks alone does not make two tables differ.
  EXPECT_TRUE(ClipGeometries() == ClipGeometries({nullptr}));
}

// A clip id on two picture tracks shows each track's clip with the
// geometry the later track recorded, as a table written in track order.
TEST_F(BuildTest, AnIdOnTwoTracksTakesTheLaterTracksGeometry) {
  const std::string portrait = sidewaysMovie(cacheDir_, "portrait-twice.mp4");
  const CompositionResult r =
      build(makeTimeline({makeTrack(V::video, {makeClip("x", "movie", V::video, 0, 30)}),
                          makeTrack(V::video, {makeClip("x", "path:" + portrait, V::video, 0, 30)})}));
  // The hint points at the first track, which has its own clip "x", and the portrait geometry of
  // the second track must still be returned.
  const SharedGeometry* recorded = r.clipGeometry.find("x", 0);
  ASSERT_NE(recorded, nullptr);
  EXPECT_EQ((*recorded)->naturalSize, (SizeF{180, 320}));
  const auto& instructions = r.videoComposition->instructions();
  ASSERT_FALSE(instructions.empty());
  const auto* first = dynamic_cast<const CompositorInstruction*>(instructions[0].get());
  ASSERT_TRUE(first);
  const std::vector<LayerPlan> layers = first->layers();
  ASSERT_EQ(layers.size(), 2u);
  // Both layers are checked, including the one whose source is not the portrait file. Layers take
  // their size through the same id lookup, so the two cannot disagree.
  for (const LayerPlan& layer : layers) EXPECT_EQ(layer.natSize, (SizeF{180, 320}));
}

// Clips of alternating sources each keep their own source's geometry, in
// the build's table and in the layers over them, however many clips share
// one.
TEST_F(BuildTest, AlternatingSourcesKeepTheirOwnGeometry) {
  const std::string portrait = sidewaysMovie(cacheDir_, "portrait-alt.mp4");
  const std::string wide =
      testing::makeMedia(cacheDir_, "wide-alt.mp4",
                         {"-f", "lavfi", "-i", "testsrc2=s=256x144:r=30:d=1", "-c:v", "libx264",
                          "-pix_fmt", "yuv420p"});
  std::vector<Clip> clips;
  // Clips 1 and 4 are wide and the rest portrait. Clips 2 and 3 are neighbours with the same
  // source, so the run covers both a change of source and a repeat of it.
  for (int i = 0; i < 6; ++i)
    clips.push_back(makeClip("c" + std::to_string(i), "path:" + (i % 3 == 1 ? wide : portrait), V::video, i * 10, 10));
  const CompositionResult r = build(makeTimeline({makeTrack(V::video, clips)}));
  const auto& instructions = r.videoComposition->instructions();
  // The clips are 10 frames long and touch without gaps, so instruction i belongs to clip i. The
  // two neighbours with one source must stay separate segments.
  ASSERT_EQ(instructions.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const SizeF expected = i % 3 == 1 ? SizeF{256, 144} : SizeF{180, 320};
    const SharedGeometry* recorded = r.clipGeometry.find("c" + std::to_string(i));
    ASSERT_NE(recorded, nullptr);
    EXPECT_EQ((*recorded)->naturalSize, expected);
    const auto* at = dynamic_cast<const CompositorInstruction*>(instructions[static_cast<size_t>(i)].get());
    ASSERT_TRUE(at);
    ASSERT_EQ(at->layers().size(), 1u);
    EXPECT_EQ(at->layers()[0].clip->id, "c" + std::to_string(i));
    EXPECT_EQ(at->layers()[0].natSize, expected);
    EXPECT_EQ(at->layers()[0].preferredTransform, (*recorded)->transform);
  }
}

}  // namespace
}  // namespace tremvalo
