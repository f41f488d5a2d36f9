/*
 * Covers blur regions from stored JSON to use on a timeline: decoding with defaults, writing back,
 * the active span, the keyed rectangle, normalising a drawn rectangle and splitting a list at a
 * cut. Small helpers turn text or a pair of offsets into a region, and the tests compare whole
 * regions where they can, so a field that changes unexpectedly shows up. Offsets are optional
 * throughout, and an absent one means the span is open on that side.
 */
#include <gtest/gtest.h>

#include "core/models/BlurRegion.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/json/JsonWriter.h"

using namespace tremvalo;

namespace {

using Shape = BlurRegion::Shape;
using Style = BlurRegion::Style;
using Offset = std::optional<int64_t>;

// Uses EXPECT because gtest's ASSERT macros need a void function; on failure an empty Json is
// returned so the caller can go on without dereferencing nothing.
Json parsed(const char* text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : Json();
}

BlurRegion decoded(const char* text) {
  auto r = decodeBlurRegion(parsed(text));
  EXPECT_TRUE(r) << text;
  return r ? *r : BlurRegion{};
}

BlurRegion spanning(Offset start, Offset end) {
  BlurRegion r;
  r.id = "R";
  r.startOffset = start;
  r.endOffset = end;
  return r;
}

}  // namespace

TEST(BlurRegionJson, RectAloneReadsWithDefaults) {
  const BlurRegion r = decoded(R"({"rect":{"x":0.1,"y":0.2,"w":0.3,"h":0.4}})");
  EXPECT_TRUE(uuid::isValid(r.id));
  BlurRegion expected;
  // A missing id is filled with a generated UUID that cannot be predicted, so it is copied before
  // comparing the rest with the defaults.
  expected.id = r.id;
  expected.rect = {0.1, 0.2, 0.3, 0.4};
  EXPECT_EQ(r, expected);
  // Absent optionals such as label, points and offsets are left out of the output rather than
  // written as null.
  EXPECT_EQ(*json::write(toJson(r)),
            R"({"id":")" + r.id +
                R"(","shape":"rectangle","rect":{"x":0.1,"y":0.2,"w":0.3,"h":0.4},"radius":30,)"
                R"("feather":12,"style":"gaussian","enabled":true})");
}

TEST(BlurRegionJson, EveryFieldRoundTrips) {
  // The keys stand in the writer's order, because the last check compares the output with this
  // text character for character.
  const char* text =
      R"({"id":"B","label":"Face","shape":"polygon","rect":{"x":0,"y":0,"w":1,"h":0.5},)"
      R"("points":[{"x":0,"y":0},{"x":1,"y":0},{"x":0.5,"y":1}],"startOffset":4,"endOffset":90,)"
      R"("radius":12.5,"feather":0,"style":"pixelate","rectTrack":{"keyframes":[{"frame":0,)"
      R"("value":{"x":0,"y":0,"w":0.5,"h":0.5},"interpolationOut":"smooth"}]},"enabled":false})";
  const BlurRegion r = decoded(text);
  EXPECT_EQ(r.label, "Face");
  EXPECT_EQ(r.shape, Shape::polygon);
  EXPECT_EQ(r.style, Style::pixelate);
  ASSERT_TRUE(r.points);
  EXPECT_EQ(r.points->size(), 3u);
  ASSERT_TRUE(r.rectTrack);
  EXPECT_EQ(r.rectTrack->keyframes[0].value, (RegionRect{0, 0, 0.5, 0.5}));
  EXPECT_EQ(*json::write(toJson(r)), text);
}

TEST(BlurRegionJson, UnreadableFieldsTakeDefaultsButRectIsRequired) {
  // Each bad field falls back on its own without failing the region. Lists are all or nothing: one
  // point without y drops points, and one bad keyframe value drops rectTrack. The numeric id is
  // replaced by a new UUID.
  const BlurRegion r = decoded(
      R"({"id":5,"label":3,"shape":"circle","rect":{"x":0,"y":0,"w":1,"h":1},"points":[{"x":1}],)"
      R"("startOffset":"2","endOffset":1.5,"radius":"big","feather":null,"style":"blur",)"
      R"("rectTrack":{"keyframes":[{"frame":0,"value":{"x":0},"interpolationOut":"linear"}]},)"
      R"("enabled":"yes"})");
  BlurRegion expected;
  expected.id = r.id;
  expected.rect = {0, 0, 1, 1};
  EXPECT_TRUE(uuid::isValid(r.id));
  EXPECT_EQ(r, expected);

  for (const char* bad : {R"({"rect":{"x":0.1,"y":0.2,"w":0.3}})", R"({"id":"A"})",
                          R"({"rect":null})", R"({"rect":[0,0,1,1]})", "[]"})
    EXPECT_FALSE(decodeBlurRegion(parsed(bad))) << bad;
}

TEST(BlurRegion, ActiveSpanAndKeyedRect) {
  struct Row {
    Offset start, end;
    int64_t offset;
    bool active;
  };
  // The start is inclusive and the end exclusive: a start of 5 is active at 5, an end of 8 is
  // active at 7 but not at 8, and a span from 5 to 5 is never active.
  const Row rows[] = {
      {{}, {}, -3, true},  {5, {}, 4, false}, {5, {}, 5, true},  {{}, 8, 7, true},
      {{}, 8, 8, false},   {5, 5, 5, false},  {5, 5, 4, false},
  };
  for (const auto& r : rows) EXPECT_EQ(spanning(r.start, r.end).isActive(r.offset), r.active) << r.offset;
  BlurRegion off = spanning({}, {});
  off.enabled = false;
  EXPECT_FALSE(off.isActive(0));

  BlurRegion keyed;
  keyed.rect = {0.9, 0.9, 0.1, 0.1};
  EXPECT_EQ(keyed.rectAt(3), keyed.rect);
  keyed.rectTrack = KeyframeTrack<RegionRect>{};
  EXPECT_EQ(keyed.rectAt(3), keyed.rect);  // an empty track falls back
  keyed.rectTrack->upsert({0, {0, 0, 0.2, 0.2}, Interpolation::linear});
  keyed.rectTrack->upsert({10, {0.5, 0.4, 0.4, 0.2}, Interpolation::linear});
  // Frame 5 is halfway, so w runs from 0.2 to 0.4 and gives 0.3 plus a rounding error; the long
  // literal is that exact double.
  EXPECT_EQ(keyed.rectAt(5), (RegionRect{0.25, 0.2, 0.30000000000000004, 0.2}));
}

TEST(RegionRect, NormalForm) {
  struct Row {
    RegionRect in, out;
  };
  // Size is limited first, to between 0.002 and 1, then the origin is pulled back so the rectangle
  // fits. With x 0.9 and w 0.5, x becomes 1 - 0.5 = 0.5. Doing it the other way round would use an
  // unbounded size to place the origin.
  const Row rows[] = {
      {{0.1, 0.2, 0.3, 0.4}, {0.1, 0.2, 0.3, 0.4}},
      {{-0.5, -1, 0.5, 0.5}, {0, 0, 0.5, 0.5}},
      {{0.9, 0.8, 0.5, 0.4}, {0.5, 0.6, 0.5, 0.4}},
      {{0.5, 0.5, 0, -1}, {0.5, 0.5, 0.002, 0.002}},
      {{-2, 3, 7, 9}, {0, 0, 1, 1}},
  };
  for (const auto& r : rows) {
    const RegionRect n = r.in.normalized();
    EXPECT_NEAR(n.x, r.out.x, 1e-12);
    EXPECT_NEAR(n.y, r.out.y, 1e-12);
    EXPECT_EQ(n.w, r.out.w);
    EXPECT_EQ(n.h, r.out.h);
  }
  const BlurRegion drawn = BlurRegion::drawn(Shape::ellipse, {0.95, 0.1, 0.2, 0.2});
  EXPECT_EQ(drawn.shape, Shape::ellipse);
  EXPECT_NEAR(drawn.rect.x, 0.8, 1e-12);
  EXPECT_EQ(drawn.radius, 30);
  EXPECT_FALSE(drawn.startOffset || drawn.endOffset || drawn.rectTrack || drawn.points || drawn.label);
}

TEST(BlurRegion, SplitAtACut) {
  struct Side {
    Offset start, end;
  };
  struct Row {
    Offset start, end;
    int64_t cut;
    std::optional<Side> left, right;
  };
  // Right-hand offsets are counted from the cut: 12 to 20 cut at 10 becomes 2 to 10. A start at or
  // before the cut becomes absent, not 0, and an open end stays open on both sides. A side the
  // region never reaches is nullopt, so a cut at 0 leaves no left side, and an end equal to the
  // cut leaves no right side.
  const Row rows[] = {
      {{}, {}, 10, Side{{}, {}}, Side{{}, {}}},
      {4, 8, 10, Side{4, 8}, std::nullopt},
      {12, 20, 10, std::nullopt, Side{2, 10}},
      {10, 14, 10, std::nullopt, Side{{}, 4}},
      {3, 15, 10, Side{3, 10}, Side{{}, 5}},
      {11, {}, 10, std::nullopt, Side{1, {}}},
      {{}, {}, 0, std::nullopt, Side{{}, {}}},
      {0, {}, 0, std::nullopt, Side{{}, {}}},
      {{}, 10, 10, Side{{}, 10}, std::nullopt},
  };
  for (const auto& r : rows) {
    const auto [left, right] = BlurRegion::split(std::vector{spanning(r.start, r.end)}, r.cut);
    ASSERT_EQ(left.has_value(), r.left.has_value());
    ASSERT_EQ(right.has_value(), r.right.has_value());
    if (left) {
      ASSERT_EQ(left->size(), 1u);
      EXPECT_EQ((*left)[0].startOffset, r.left->start);
      EXPECT_EQ((*left)[0].endOffset, r.left->end);
      EXPECT_EQ((*left)[0].id, "R");
    }
    if (right) {
      ASSERT_EQ(right->size(), 1u);
      EXPECT_EQ((*right)[0].startOffset, r.right->start);
      EXPECT_EQ((*right)[0].endOffset, r.right->end);
      EXPECT_EQ((*right)[0].id, "R");
    }
  }
}

TEST(BlurRegion, SplitListsAndTracks) {
  EXPECT_EQ(BlurRegion::split(std::nullopt, 5), BlurRegion::Halves{});
  // An absent list and an empty one stay distinct: nullopt gives two absent halves, an empty list
  // gives two empty lists.
  const auto [emptyL, emptyR] = BlurRegion::split(std::vector<BlurRegion>{}, 5);
  EXPECT_TRUE(emptyL && emptyL->empty());
  EXPECT_TRUE(emptyR && emptyR->empty());

  // Every region ends before the cut: the right side is absent.
  std::vector<BlurRegion> early{spanning({}, 3), spanning(1, 4)};
  early[1].id = "S";
  const auto [l, r] = BlurRegion::split(early, 5);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->size(), 2u);
  EXPECT_EQ((*l)[1].id, "S");
  EXPECT_FALSE(r);

  // The right half's track starts with the rectangle the track had at the cut.
  BlurRegion keyed = spanning({}, {});
  keyed.rect = {0.4, 0.4, 0.2, 0.2};
  keyed.rectTrack = KeyframeTrack<RegionRect>{{{0, {0, 0, 0.2, 0.2}, Interpolation::linear},
                                               {20, {0.4, 0.2, 0.2, 0.2}, Interpolation::hold}}};
  const auto [kl, kr] = BlurRegion::split(std::vector{keyed}, 10);
  ASSERT_TRUE(kl && kr);
  // The left half keeps its track whole, including the keyframe at 20 that lies beyond the cut.
  EXPECT_EQ((*kl)[0], keyed);
  const auto& track = (*kr)[0].rectTrack;
  ASSERT_TRUE(track);
  ASSERT_EQ(track->keyframes.size(), 2u);
  // The cut is halfway from 0 to 20, so x is 0.2 and y is 0.1, and the outgoing curve is still
  // linear. The keyframe at 20 moves to 20 - 10 = 10.
  EXPECT_EQ(track->keyframes[0], (Keyframe<RegionRect>{0, {0.2, 0.1, 0.2, 0.2}, Interpolation::linear}));
  EXPECT_EQ(track->keyframes[1].frame, 10);
  EXPECT_EQ((*kr)[0].rect, keyed.rect);

  // A track without keyframes does not survive into the right half.
  keyed.rectTrack = KeyframeTrack<RegionRect>{};
  EXPECT_FALSE(BlurRegion::split(std::vector{keyed}, 10).second->at(0).rectTrack);
}
