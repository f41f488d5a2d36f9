// Blur-region edits: clamped rectangles, tracked regions keyed at the
// playhead, stamping and clearing tracking, removal and selection.
#include <cmath>

#include "session/editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

using K = Keyframe<RegionRect>;

class StructuralBlurRegionsTest : public StructuralTest {
 protected:
  // The clip starts at frame 100 and ends before 150. Keyframes are stored relative to its start,
  // so playhead frame 105 becomes keyframe 5.
  StructuralBlurRegionsTest() { setTracks({trackOf("V", ClipType::video, {clipOf("c", ClipType::video, 100, 50)})}); }
  BlurRegion region(const std::string& id) const {
    // value_or returns the vector by value, so the loop keeps it alive after the temporary clip is
    // gone. Looping over the dereferenced optional of that temporary could leave a dangling
    // reference before C++23.
    for (const BlurRegion& r : clip("c").blurRegions.value_or(std::vector<BlurRegion>{}))
      if (r.id == id) return r;
    // The function returns a value, so the fatal ASSERT macros cannot be used here. The failure is
    // recorded and an empty region is returned, which lets the test run on.
    ADD_FAILURE() << "no region " << id;
    return {};
  }
};

TEST_F(StructuralBlurRegionsTest, AddedRectanglesAreClampedIntoThePicture) {
  const double nan = std::nan("");
  struct Row {
    const char* what;
    RegionRect in, stored;
  };
  // Sizes are brought into the range 0.002 to 1 first, then the origin is moved so that the
  // rectangle fits. In the first row the width 0.5 is kept and x drops from 0.9 to 1 - 0.5 = 0.5,
  // while the height rises to 0.002. In the second the width 3 becomes 1, which leaves 0 as the
  // only possible x. NaN ends as the smallest rectangle at the origin and is never stored.
  const std::vector<Row> rows = {
      {"off the right and top, too thin", {0.9, -0.2, 0.5, 0.0001}, {0.5, 0, 0.5, 0.002}},
      {"wider than the picture", {0.3, 0.1, 3, 0.2}, {0, 0.1, 1, 0.2}},
      {"inside stays", {0.1, 0.2, 0.3, 0.4}, {0.1, 0.2, 0.3, 0.4}},
      {"not a number", {nan, nan, nan, nan}, {0, 0, 0.002, 0.002}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string id;
    // Undo and redo restore recorded state and do not run the lambda again, so the id caught here
    // still names the region after the round trip. The regions of earlier rows stay in the clip,
    // which is why the checks look up by id.
    roundTripNamed([&] { id = vm().addBlurRegion("c", row.in, BlurRegion::Shape::ellipse); }, "Add Blur Region",
                   "Change Clip Property");
    EXPECT_EQ(region(id).rect, row.stored);
    EXPECT_EQ(region(id).shape, BlurRegion::Shape::ellipse);
    EXPECT_EQ(region(id).radius, 30);
    EXPECT_EQ(vm().selectedBlurRegionId(), id);
  }
  const std::string stray = vm().addBlurRegion("ghost", {0, 0, 0.5, 0.5}, BlurRegion::Shape::rectangle);
  EXPECT_EQ(vm().selectedBlurRegionId(), stray) << "selected even when no clip took it";
}

TEST_F(StructuralBlurRegionsTest, RemovalClearsTheSelectionOfThatRegionOnly) {
  std::string first, second;
  command([&] { first = vm().addBlurRegion("c", {0, 0, 0.5, 0.5}, BlurRegion::Shape::rectangle); });
  command([&] { second = vm().addBlurRegion("c", {0, 0, 0.2, 0.2}, BlurRegion::Shape::rectangle); });
  // Adding a region selects it, so "second" is selected at this point and removing "first" must
  // not disturb that. Removing "second" next clears the selection.
  roundTripNamed([&] { vm().removeBlurRegion("c", first); }, "Remove Blur Region", "Change Clip Property");
  EXPECT_EQ(vm().selectedBlurRegionId(), second);
  roundTripNamed([&] { vm().removeBlurRegion("c", second); }, "Remove Blur Region", "Change Clip Property");
  EXPECT_EQ(vm().selectedBlurRegionId(), std::nullopt);
  EXPECT_FALSE(clip("c").blurRegions) << "no regions: no list";
}

TEST_F(StructuralBlurRegionsTest, MovingARegionKeysItOnceItIsTracked) {
  std::string id;
  command([&] { id = vm().addBlurRegion("c", {0.1, 0.1, 0.2, 0.2}, BlurRegion::Shape::rectangle); });
  vm().playheadState().setTimelineFrame(105);
  // Without a track the move writes the static rectangle and creates no keyframe, whatever the
  // playhead says.
  roundTrip([&] { vm().commitBlurRegionRect("c", id, {0.4, 0.4, 0.2, 0.2}); }, "Change Clip Property");
  EXPECT_EQ(region(id).rect, (RegionRect{0.4, 0.4, 0.2, 0.2}));
  EXPECT_FALSE(region(id).rectTrack);

  // Stamping is what starts the tracking: the current rectangle becomes a keyframe at 105 - 100 =
  // 5.
  roundTripNamed([&] { vm().stampBlurRegionKeyframe("c", id); }, "Blur Region Keyframe", "Change Clip Property");
  EXPECT_EQ(region(id).rectTrack->keyframes, (std::vector<K>{{5, {0.4, 0.4, 0.2, 0.2}, Interpolation::smooth}}));

  vm().playheadState().setTimelineFrame(115);
  // Now that a track exists, the same command writes a keyframe at 115 - 100 = 15. The rectangle
  // is clamped on this path too: x goes from 0.9 to 1 - 0.2 = 0.8.
  roundTrip([&] { vm().commitBlurRegionRect("c", id, {0.9, 0.6, 0.2, 0.2}); }, "Change Clip Property");
  EXPECT_EQ(region(id).rect, (RegionRect{0.4, 0.4, 0.2, 0.2})) << "a tracked region keeps its rect";
  EXPECT_EQ(region(id).rectTrack->keyframes.back(), (K{15, {0.8, 0.6, 0.2, 0.2}, Interpolation::smooth}));

  // Halfway between the keyframes, where a smooth curve is at half too.
  vm().playheadState().setTimelineFrame(110);
  // Clearing writes the tracked value at the playhead into the static rectangle, so the region
  // stays where it is seen on this frame. Between the keyframes at 5 and 15, frame 10 gives x =
  // (0.4 + 0.8) / 2 = 0.6 and y = (0.4 + 0.6) / 2 = 0.5.
  roundTripNamed([&] { vm().clearBlurRegionKeyframes("c", id); }, "Clear Blur Tracking", "Change Clip Property");
  EXPECT_FALSE(region(id).rectTrack);
  EXPECT_DOUBLE_EQ(region(id).rect.x, 0.6);
  EXPECT_DOUBLE_EQ(region(id).rect.y, 0.5);
}

TEST_F(StructuralBlurRegionsTest, UnknownRegionsChangeNothing) {
  // A real region is added first, so the calls below search a filled list and must still find no
  // match. The last call fails on the clip as well.
  command([&] { vm().addBlurRegion("c", {0, 0, 0.5, 0.5}, BlurRegion::Shape::rectangle); });
  expectNoStep([&] { vm().commitBlurRegionRect("c", "nope", {0.1, 0.1, 0.1, 0.1}); });
  expectNoStep([&] { vm().stampBlurRegionKeyframe("c", "nope"); });
  expectNoStep([&] { vm().clearBlurRegionKeyframes("c", "nope"); });
  expectNoStep([&] { vm().updateBlurRegion("c", "nope", "Blur Strength", [](BlurRegion& r) { r.radius = 5; }); });
  expectNoStep([&] { vm().removeBlurRegion("ghost", "nope"); });
}

TEST_F(StructuralBlurRegionsTest, UpdatesGoUnderTheCallersName) {
  std::string id;
  command([&] { id = vm().addBlurRegion("c", {0, 0, 0.5, 0.5}, BlurRegion::Shape::rectangle); });
  // The caller's name shows on the fresh step. After an undo the step carries the name of its
  // record, as with the other blur commands.
  roundTripNamed([&] { vm().updateBlurRegion("c", id, "Blur Strength", [](BlurRegion& r) { r.radius = 5; }); },
                 "Blur Strength", "Change Clip Property");
  EXPECT_EQ(region(id).radius, 5);
}

}  // namespace
}  // namespace tremvalo::test
