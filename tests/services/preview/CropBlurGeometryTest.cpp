// The crop and blur-region overlays' maths on plain values: pans and
// corner drags of the crop window (free and at a locked ratio), region
// moves, corner drags and drawn rectangles, and turned drags.
#include <gtest/gtest.h>

#include "services/preview/CropBlurGeometry.h"

namespace tremvalo::testing {
namespace {

using namespace preview_panel;

void expectCrop(const Crop& got, const Crop& want) {
  EXPECT_NEAR(got.left, want.left, 1e-9);
  EXPECT_NEAR(got.top, want.top, 1e-9);
  EXPECT_NEAR(got.right, want.right, 1e-9);
  EXPECT_NEAR(got.bottom, want.bottom, 1e-9);
}

void expectRect(const RegionRect& got, const RegionRect& want) {
  EXPECT_NEAR(got.x, want.x, 1e-9);
  EXPECT_NEAR(got.y, want.y, 1e-9);
  EXPECT_NEAR(got.w, want.w, 1e-9);
  EXPECT_NEAR(got.h, want.h, 1e-9);
}

const QRectF kBox(50, 40, 400, 200);
const Crop kTenth{0.1, 0.1, 0.1, 0.1};

TEST(CropGeometry, PansAndFreeCornerDragsStayInTheFrame) {
  struct Row {
    const char* what;
    bool pan;
    Corner corner;
    QPointF d;
    Crop want;
  } rows[] = {
      {"pan stops at the left edge, width kept", true, Corner::topLeft, {-100, 0}, {0, 0.1, 0.2, 0.1}},
      {"pan down and right", true, Corner::topLeft, {20, 10}, {0.15, 0.15, 0.05, 0.05}},
      {"top-left stops 5 % before the right edge", false, Corner::topLeft, {380, 0}, {0.85, 0.1, 0.1, 0.1}},
      {"bottom-right pushes the left edge to the frame", false, Corner::bottomRight, {-380, 0}, {0, 0.1, 0.95, 0.1}},
      {"bottom-right grows to the frame's corner", false, Corner::bottomRight, {400, 400}, {0.1, 0.1, 0, 0}},
      {"top-right moves top and right", false, Corner::topRight, {20, 10}, {0.1, 0.15, 0.05, 0.1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    expectCrop(row.pan ? pannedCrop(kTenth, row.d, kBox) : resizedCrop(kTenth, row.corner, row.d, kBox, std::nullopt),
               row.want);
  }
  // A collapsed box changes nothing.
  EXPECT_EQ(pannedCrop(kTenth, {30, 30}, QRectF(0, 0, 0, 100)), kTenth);
  EXPECT_EQ(resizedCrop(kTenth, Corner::topLeft, {30, 30}, QRectF(0, 0, 100, 0), std::nullopt), kTenth);
}

TEST(CropGeometry, LockedCornerDragsKeepTheRatio) {
  // Square pixels on a 1920 × 1080 source: width ÷ height in frame
  // fractions is 0.5625.
  const double q = *cropLockRatio(CropAspectLock::r1x1) / (1920.0 / 1080.0);
  EXPECT_NEAR(q, 0.5625, 1e-12);
  for (const QPointF d : {QPointF(-40, 0), QPointF(0, 30), QPointF(10, 10), QPointF(-300, -300)}) {
    const Crop c = resizedCrop(kTenth, Corner::topLeft, d, kBox, q);
    const double w = 1 - c.left - c.right, h = 1 - c.top - c.bottom;
    EXPECT_NEAR(w / h, q, 1e-9);
    // The opposite corner stays.
    EXPECT_NEAR(c.right, 0.1, 1e-12);
    EXPECT_NEAR(c.bottom, 0.1, 1e-12);
    EXPECT_GE(c.left, -1e-12);
    EXPECT_GE(c.top, -1e-12);
  }
  // No room between the smallest window and the frame: unchanged.
  const Crop tight{0.97, 0, 0, 0};
  EXPECT_EQ(resizedCrop(tight, Corner::bottomRight, {5, 5}, kBox, 30.0), tight);
  EXPECT_FALSE(cropLockRatio(CropAspectLock::free));
  EXPECT_FALSE(cropLockRatio(CropAspectLock::original));
}

TEST(CropGeometry, WindowAndTurnedDrags) {
  EXPECT_EQ(cropWindow(kTenth, kBox), QRectF(90, 60, 320, 160));
  // A clip turned by 90°: a drag to the right on screen runs down its own
  // vertical axis.
  const QPointF d = alongBox({10, 0}, 90);
  EXPECT_NEAR(d.x(), 0, 1e-9);
  EXPECT_NEAR(d.y(), -10, 1e-9);
}

TEST(BlurGeometry, MovesResizesAndDrawnRegions) {
  const QRectF box(0, 0, 400, 200);
  // Moves keep the size and slide along the edges.
  expectRect(movedRegion({0.5, 0.2, 0.3, 0.2}, {1000, 0}, box), {0.7, 0.2, 0.3, 0.2});
  expectRect(movedRegion({0.5, 0.2, 0.3, 0.2}, {-40, 20}, box), {0.4, 0.3, 0.3, 0.2});
  struct Row {
    const char* what;
    Corner corner;
    QPointF d;
    RegionRect want;
  } rows[] = {
      {"top-left past the bottom-right keeps that corner", Corner::topLeft, {400, 200}, {0.692, 0.392, 0.008, 0.008}},
      {"bottom-right past the top-left follows the pointer", Corner::bottomRight, {-400, -200}, {0, 0, 0.008, 0.008}},
      {"top-left past the left edge widens from 0", Corner::topLeft, {-200, 0}, {0, 0.2, 0.8, 0.2}},
      {"bottom-right grows", Corner::bottomRight, {40, 20}, {0.4, 0.2, 0.4, 0.3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    expectRect(resizedRegion({0.4, 0.2, 0.3, 0.2}, row.corner, row.d, box), row.want);
  }
  // Drawn from (10, 20) by 100 × 50 points.
  expectRect(*drawnRegion({10, 20}, {110, 70}, box), {0.025, 0.1, 0.25, 0.25});
  expectRect(*drawnRegion({110, 70}, {10, 20}, box), {0.025, 0.1, 0.25, 0.25});
  EXPECT_FALSE(drawnRegion({10, 20}, {110, 25}, box));  // 5 points high
  EXPECT_FALSE(drawnRegion({10, 20}, {10, 20}, box));   // a click
  EXPECT_FALSE(drawnRegion({10, 20}, {110, 70}, QRectF(0, 0, 0, 0)));
  EXPECT_EQ(regionScreenRect({0.025, 0.1, 0.25, 0.25}, QRectF(100, 50, 400, 200)), QRectF(110, 70, 100, 50));
}

}  // namespace
}  // namespace tremvalo::testing
