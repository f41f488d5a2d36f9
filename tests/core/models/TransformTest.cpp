#include <gtest/gtest.h>

#include <unordered_set>

#include "core/models/Transform.h"
#include "core/platform/json/JsonWriter.h"

using namespace tremvalo;

namespace {
Json parse(const char* text) { return *json::parse(text); }
}  // namespace

TEST(Transform, DecodingDefaultsAndOlderKeys) {
  struct Row { const char* json; double cx, cy, w, h; };
  const Row rows[] = {
      {R"({})", 0.5, 0.5, 1, 1},
      {R"({"x":0})", 0.5, 0.5, 1, 1},
      {R"({"width":0.5,"x":0.25})", 0.25, 0.5, 0.5, 1},
      {R"({"centerX":0.1,"x":0.9})", 0.1, 0.5, 1, 1},
      {R"({"height":0.5,"y":0})", 0.5, 0, 1, 0.5},
      {R"({"width":null,"centerY":null,"y":0.75})", 0.5, 1.25, 1, 1},
      // An older key is not read when the current one is there.
      {R"({"centerX":0.2,"x":"left"})", 0.2, 0.5, 1, 1},
  };
  for (const auto& r : rows) {
    auto t = decodeTransform(parse(r.json));
    ASSERT_TRUE(t) << r.json;
    EXPECT_EQ(*t, (Transform{r.cx, r.cy, r.w, r.h, 0, false, false})) << r.json;
  }
  auto full = decodeTransform(parse(
      R"({"centerX":0.3,"centerY":0.4,"width":0.2,"height":0.1,"rotation":-90,)"
      R"("flipHorizontal":true,"flipVertical":false,"unknown":1})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (Transform{0.3, 0.4, 0.2, 0.1, -90, true, false}));
}

TEST(Transform, WrongTypesFail) {
  const char* bad[] = {
      R"({"width":"0.5"})", R"({"flipVertical":1})", R"({"rotation":true})",
      R"({"x":"left"})",    R"({"centerY":[]})",     R"([])",
  };
  for (const char* b : bad) EXPECT_FALSE(decodeTransform(parse(b))) << b;
}

TEST(Transform, EncodesAllSevenKeys) {
  EXPECT_EQ(*json::write(toJson(Transform{})),
            R"({"centerX":0.5,"centerY":0.5,"width":1,"height":1,"rotation":0,)"
            R"("flipHorizontal":false,"flipVertical":false})");
  Transform t{0.25, 0.75, 0.5, 0.5, 12.5, true, true};
  auto back = decodeTransform(toJson(t));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
}

TEST(Transform, SnapToCanvasEdges) {
  struct Row { double centre, size, threshold, expected; };
  const Row rows[] = {
      {0.255, 0.5, 0.01, 0.25},    // left edge 0.005 -> 0
      {0.745, 0.5, 0.01, 0.75},    // right edge 0.995 -> 1
      {0.5, 0.5, 0.01, 0.5},       // nothing near
      {1.245, 0.5, 0.01, 1.25},    // left edge 0.995 -> 1
      {-0.255, 0.5, 0.01, -0.25},  // right edge -0.005 -> 0
      {0.5, 0.99, 0.01, 0.495},    // both edges near: the left one wins
      {0.375, 0.5, 0.125, 0.375},  // exactly the threshold away: no snap
      {0.255, 0.5, 0.0, 0.255},
      {0.255, 0.5, -1.0, 0.255},
  };
  for (const auto& r : rows) {
    Transform h{r.centre, 0.5, r.size, 1};
    h.snapToCanvasEdges(r.threshold);
    EXPECT_NEAR(h.centerX, r.expected, 1e-12) << r.centre << " " << r.size;
    EXPECT_EQ(h.width, r.size);
    EXPECT_EQ(h.centerY, 0.5);

    Transform v{0.5, r.centre, 1, r.size};
    v.snapToCanvasEdges(r.threshold);
    EXPECT_NEAR(v.centerY, r.expected, 1e-12) << r.centre << " " << r.size;
    EXPECT_EQ(v.centerX, 0.5);
  }
}

TEST(Transform, HashAgreesWithEquality) {
  Transform a{0, -0.0, 1, 1, -0.0};
  Transform b{-0.0, 0, 1, 1, 0};
  ASSERT_EQ(a, b);
  EXPECT_EQ(std::hash<Transform>{}(a), std::hash<Transform>{}(b));
  std::unordered_set<Transform> set{a, b, Transform{}, Transform{.flipVertical = true}};
  EXPECT_EQ(set.size(), 3u);
}

TEST(Crop, StrictJsonAndKeyframes) {
  Crop c{0.1, 0.2, 0.3, 0.4};
  EXPECT_EQ(*json::write(toJson(c)), R"({"left":0.1,"top":0.2,"right":0.3,"bottom":0.4})");
  EXPECT_EQ(*json::write(toJson(Crop{})), R"({"left":0,"top":0,"right":0,"bottom":0})");
  auto back = decodeCrop(parse(R"({"bottom":0.4,"right":0.3,"top":0.2,"left":0.1})"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);

  const char* bad[] = {
      R"({"left":0,"top":0,"right":0})",
      R"({"left":0,"top":0,"right":0,"bottom":null})",
      R"({"left":0,"top":"0","right":0,"bottom":0})",
      R"(0)",
  };
  for (const char* b : bad) EXPECT_FALSE(decodeCrop(parse(b))) << b;

  // Crop tracks blend each inset separately.
  KeyframeTrack<Crop> track{{{0, Crop{}, Interpolation::linear},
                             {10, Crop{0.2, 0.4, 0, 1}, Interpolation::linear}}};
  auto halfway = track.sample(5, Crop{});
  EXPECT_DOUBLE_EQ(halfway.left, 0.1);
  EXPECT_DOUBLE_EQ(halfway.top, 0.2);
  EXPECT_DOUBLE_EQ(halfway.right, 0);
  EXPECT_DOUBLE_EQ(halfway.bottom, 0.5);
  auto stored = decodeKeyframeTrack<Crop>(toJson(track));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, track);
  EXPECT_FALSE(decodeKeyframeTrack<Crop>(parse(
      R"({"keyframes":[{"frame":0,"value":{"left":0,"top":0,"right":0},"interpolationOut":"hold"}]})")));
}

TEST(CropAspectLock, MenuLabelsAndRatios) {
  std::string labels;
  for (auto lock : kAllCropAspectLocks) labels += std::string(label(lock)) + ",";
  EXPECT_EQ(labels, "Custom,Original,16:9,9:16,1:1,4:3,3:4,21:9,");
  EXPECT_FALSE(aspectRatio(CropAspectLock::free, 1.5));
  EXPECT_EQ(aspectRatio(CropAspectLock::original, 1.5), 1.5);
  EXPECT_DOUBLE_EQ(*aspectRatio(CropAspectLock::r9x16, 1.5), 0.5625);
}
