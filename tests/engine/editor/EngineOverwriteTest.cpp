// Overwrite planning across clip edges, clearing a region on a track with
// the plan, and the pieces a cut leaves showing exactly what they showed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "EngineTestSupport.h"
#include "core/platform/base/Uuid.h"
#include "engine/editor/OverwriteEngine.h"

namespace tremvalo {
namespace {

using namespace enginetest;
namespace ow = OverwriteEngine;

// Frames at the ends of the 64-bit range, for clips whose end or source position would overflow. A
// clip of 100 frames starting at kMax - 10 gets its end saturated to kMax; with a region ending
// there too, nothing is left on the right and the plan is a plain trim to 5 frames.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Turns a plan into JSON so that a row can compare it as one string, in plan order. A split's new
// id differs from run to run, so names replaces it with new1, new2 and so on.
Json planJson(const std::vector<ow::Action>& plan, IdNames& names) {
  Json list = Json::array();
  for (const ow::Action& action : plan) {
    if (const auto* a = std::get_if<ow::Remove>(&action)) {
      list.push_back({{"remove", {{"clipId", a->clipId}}}});
    } else if (const auto* a = std::get_if<ow::TrimEnd>(&action)) {
      list.push_back({{"trimEnd", {{"clipId", a->clipId}, {"newDuration", a->newDuration}}}});
    } else if (const auto* a = std::get_if<ow::TrimStart>(&action)) {
      list.push_back({{"trimStart",
                       {{"clipId", a->clipId},
                        {"newStartFrame", a->newStartFrame},
                        {"newTrimStart", a->newTrimStart},
                        {"newDuration", a->newDuration}}}});
    } else if (const auto* a = std::get_if<ow::Split>(&action)) {
      list.push_back({{"split",
                       {{"clipId", a->clipId},
                        {"leftDuration", a->leftDuration},
                        {"rightId", names(a->rightId)},
                        {"rightStartFrame", a->rightStartFrame},
                        {"rightTrimStart", a->rightTrimStart},
                        {"rightDuration", a->rightDuration}}}});
    }
  }
  return list;
}

Clip withSpeed(Clip c, double speed, int64_t trimStart = 0) {
  c.speed = speed;
  c.trimStartFrame = trimStart;
  return c;
}

TEST(EngineOverwrite, PlansAcrossClipEdges) {
  struct Row {
    const char* name;
    std::vector<Clip> clips;
    int64_t start, end;
    const char* plan;
  };
  // A cut at the start moves the source position by the frames cut times the speed. A clip
  // starting at 150 and cut at 200 loses 50 frames: trim 50 at speed 1, 75 at speed 1.5. At speed
  // 0.5 and a region end of 201, 51 * 0.5 = 25.5 becomes 26. The clip over 50..<250 with trim 10
  // resumes at source frame 10 + 150 = 160. In the last row 5 * 1e300 saturates the trim, while
  // the duration is still 100 - 5 = 95.
  const Row rows[] = {
      {"empty region", {clipAt("a", 0, 500)}, 100, 100, "[]"},
      {"reversed region", {clipAt("a", 0, 500)}, 120, 100, "[]"},
      {"no clips", {}, 100, 200, "[]"},
      {"exactly the region", {clipAt("a", 100, 100)}, 100, 200, R"([{"remove":{"clipId":"a"}}])"},
      {"touching on either side", {clipAt("a", 50, 50), clipAt("b", 200, 30)}, 100, 200, "[]"},
      {"end reaches in", {clipAt("a", 50, 100)}, 100, 200,
       R"([{"trimEnd":{"clipId":"a","newDuration":50}}])"},
      {"start reaches in", {clipAt("a", 150, 100)}, 100, 200,
       R"([{"trimStart":{"clipId":"a","newStartFrame":200,"newTrimStart":50,"newDuration":50}}])"},
      {"start cut at speed 1.5", {withSpeed(clipAt("a", 150, 100), 1.5)}, 100, 200,
       R"([{"trimStart":{"clipId":"a","newStartFrame":200,"newTrimStart":75,"newDuration":50}}])"},
      {"half a source frame rounds away from zero", {withSpeed(clipAt("a", 150, 100), 0.5)}, 100, 201,
       R"([{"trimStart":{"clipId":"a","newStartFrame":201,"newTrimStart":26,"newDuration":49}}])"},
      {"starting at the region start is a start cut", {clipAt("a", 100, 150)}, 100, 200,
       R"([{"trimStart":{"clipId":"a","newStartFrame":200,"newTrimStart":100,"newDuration":50}}])"},
      {"reaching past both ends", {withSpeed(clipAt("a", 50, 200), 1, 10)}, 100, 200,
       R"([{"split":{"clipId":"a","leftDuration":50,"rightId":"new1","rightStartFrame":200,"rightTrimStart":160,"rightDuration":50}}])"},
      {"input order, not position", {clipAt("c", 170, 50), clipAt("b", 120, 30), clipAt("a", 60, 50)}, 100, 200,
       R"([{"trimStart":{"clipId":"c","newStartFrame":200,"newTrimStart":30,"newDuration":20}},)"
       R"({"remove":{"clipId":"b"}},{"trimEnd":{"clipId":"a","newDuration":40}}])"},
      {"an end beyond 64 bits saturates", {clipAt("a", kMax - 10, 100)}, kMax - 5, kMax,
       R"([{"trimEnd":{"clipId":"a","newDuration":5}}])"},
      {"a source advance beyond 64 bits saturates", {withSpeed(clipAt("a", kMin + 5, 100), 1e300)}, kMin, kMin + 10,
       R"([{"trimStart":{"clipId":"a","newStartFrame":-9223372036854775798,"newTrimStart":9223372036854775807,"newDuration":95}}])"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    IdNames names(idsOf(r.clips));
    EXPECT_EQ(text(planJson(ow::computeOverwrite(r.clips, r.start, r.end), names)), r.plan);
  }
}

TEST(EngineOverwrite, SplitRightIdIsFreshOnEveryCall) {
  const std::vector<Clip> clips{clipAt("a", 0, 300)};
  // at throws on an empty plan and std::get throws on another kind of action, so this also
  // requires the first action to be a split.
  const auto first = std::get<ow::Split>(ow::computeOverwrite(clips, 100, 200).at(0)).rightId;
  const auto second = std::get<ow::Split>(ow::computeOverwrite(clips, 100, 200).at(0)).rightId;
  EXPECT_NE(first, second);
  for (const auto& id : {first, second}) EXPECT_EQ(uuid::canonical(id), id);  // 36 upper-case characters
}

TEST(EngineOverwrite, ClearsRegionsOnATrack) {
  struct Row {
    const char* name;
    std::vector<Clip> clips;
    int64_t start, end;
    const char* result;
  };
  // Three clips back to back. Clearing 50..<80 takes the last 10 frames of A, all of B and the
  // first 10 of C. Those 10 frames are added to A's end trim and C's start trim, and at speed 2
  // they stand for 20 source frames.
  const std::vector<Clip> abc{clipAt("A", 0, 60), clipAt("B", 60, 10), clipAt("C", 70, 30)};
  std::vector<Clip> abcFast = abc;
  for (Clip& c : abcFast) c.speed = 2;
  const Row rows[] = {
      {"trim, remove, trim", abc, 50, 80,
       R"([{"id":"A","startFrame":0,"durationFrames":50,"trimStartFrame":0,"trimEndFrame":10},)"
       R"({"id":"C","startFrame":80,"durationFrames":20,"trimStartFrame":10,"trimEndFrame":0}])"},
      {"the same at speed 2 moves twice the source", abcFast, 50, 80,
       R"([{"id":"A","startFrame":0,"durationFrames":50,"trimStartFrame":0,"trimEndFrame":20},)"
       R"({"id":"C","startFrame":80,"durationFrames":20,"trimStartFrame":20,"trimEndFrame":0}])"},
      {"the middle of one clip", {clipAt("A", 0, 100)}, 20, 30,
       R"([{"id":"A","startFrame":0,"durationFrames":20,"trimStartFrame":0,"trimEndFrame":80},)"
       R"({"id":"new1","startFrame":30,"durationFrames":70,"trimStartFrame":30,"trimEndFrame":0}])"},
      {"up to the clip's end is only a trim", {clipAt("A", 0, 100)}, 20, 100,
       R"([{"id":"A","startFrame":0,"durationFrames":20,"trimStartFrame":0,"trimEndFrame":80}])"},
      {"an empty region changes nothing", abc, 60, 60,
       R"([{"id":"A","startFrame":0,"durationFrames":60,"trimStartFrame":0,"trimEndFrame":0},)"
       R"({"id":"B","startFrame":60,"durationFrames":10,"trimStartFrame":0,"trimEndFrame":0},)"
       R"({"id":"C","startFrame":70,"durationFrames":30,"trimStartFrame":0,"trimEndFrame":0}])"},
      {"everything", abc, -10, 1000, "[]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<Clip> cleared = r.clips;
    ow::apply(cleared, ow::computeOverwrite(r.clips, r.start, r.end));
    IdNames names(idsOf(r.clips));
    EXPECT_EQ(text(fragments(cleared, names)), r.result);
    // This is a half-open overlap test: A ending at 50 beside a region that starts at 50 passes,
    // and one frame more would fail.
    for (const Clip& c : cleared)
      EXPECT_FALSE(c.startFrame < r.end && r.start < c.startFrame + c.durationFrames)
          << c.id << " still in the region";
    expectConsistent(timelineOf({trackOf("V1", cleared)}));
  }
}

TEST(EngineOverwrite, SplitsFromTwoRegionsLandBesideTheirClips) {
  std::vector<Clip> clips{clipAt("A", 0, 100), clipAt("B", 100, 100), clipAt("C", 200, 10)};
  // Both plans are computed from the clips as they are before any edit. They can be joined because
  // they name different clips, A and B; a second action for one clip would be ignored.
  auto plan = ow::computeOverwrite(clips, 20, 30);
  const auto second = ow::computeOverwrite(clips, 120, 130);
  plan.insert(plan.end(), second.begin(), second.end());
  // The ids are collected before apply, since afterwards the new right pieces would count as known
  // and keep their generated ids in the text.
  const std::set<std::string> known = idsOf(clips);
  ow::apply(clips, plan);
  IdNames names(known);
  // A split's right piece goes in directly behind its left one, not at the end of the list. For B,
  // clearing 120..<130 leaves 20 frames, and the piece at 130 starts 30 frames into the source and
  // lasts 70.
  EXPECT_EQ(text(fragments(clips, names)),
            R"([{"id":"A","startFrame":0,"durationFrames":20,"trimStartFrame":0,"trimEndFrame":80},)"
            R"({"id":"new1","startFrame":30,"durationFrames":70,"trimStartFrame":30,"trimEndFrame":0},)"
            R"({"id":"B","startFrame":100,"durationFrames":20,"trimStartFrame":0,"trimEndFrame":80},)"
            R"({"id":"new2","startFrame":130,"durationFrames":70,"trimStartFrame":30,"trimEndFrame":0},)"
            R"({"id":"C","startFrame":200,"durationFrames":10,"trimStartFrame":0,"trimEndFrame":0}])");
  expectConsistent(timelineOf({trackOf("V1", clips)}));
}

TEST(EngineOverwrite, StalePlansAreSkipped) {
  const std::vector<Clip> clips{clipAt("A", 0, 50), clipAt("B", 50, 50)};
  // The plan no longer suits the clips. A already lasts 50 frames, 40 lies before B's start at 50,
  // and the split would end its left piece at 50 + 20 = 70, beyond 60. The last removal would be
  // valid by itself, but earlier actions have named B, and that uses the clip up even though they
  // were skipped.
  const std::vector<ow::Action> plan{
      ow::Remove{"gone"},
      ow::TrimEnd{"A", 50},                  // not shorter
      ow::TrimStart{"B", 40, 0, 60},         // before the clip's start
      ow::Split{"B", 20, "R", 60, 10, 40},   // left piece reaches past the right one
      ow::Remove{"B"},                       // a second action for B
  };
  std::vector<Clip> stale = clips;
  ow::apply(stale, plan);
  EXPECT_EQ(stale, clips);
  // A second action for one clip is ignored: B is trimmed, not removed.
  std::vector<Clip> once = clips;
  ow::apply(once, {ow::TrimEnd{"B", 10}, ow::Remove{"B"}});
  ASSERT_EQ(once.size(), 2u);
  EXPECT_EQ(once[1].durationFrames, 10);
}

// --- Pieces keep showing what they showed ---

double sourceFrameAt(const Clip& c, int64_t frame) {
  // The source position without rounding. With trim 6, start 10 and speed 1.5, timeline frame 60
  // shows 6 + 50 * 1.5 = 81.
  return static_cast<double>(c.trimStartFrame) + static_cast<double>(frame - c.startFrame) * c.speed;
}

bool near(const RegionRect& a, const RegionRect& b) {
  return std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-9 && std::abs(a.w - b.w) < 1e-9 &&
         std::abs(a.h - b.h) < 1e-9;
}

// Opacity: linear into the head cut, hold across the tail cut, a smooth
// segment wholly inside the right piece (a smooth segment cut in two eases
// afresh, so cuts here fall in linear and hold ones). Blur: one region
// across both cuts with a keyed rectangle, one starting late, one ending
// early.
Clip animated() {
  Clip c = clipAt("X", 10, 100);
  // Key frames and region offsets count from the clip's start at 10, so opacity key 30 falls on
  // timeline frame 40. At speed 1.5 a cut after an odd number of frames lands between two source
  // frames.
  c.speed = 1.5;
  c.trimStartFrame = 6;
  c.trimEndFrame = 4;
  c.fadeInFrames = 8;
  c.fadeOutFrames = 6;
  c.opacityTrack = KeyframeTrack<double>{{{0, 0.0, Interpolation::linear},
                                          {30, 1.0, Interpolation::hold},
                                          {60, 0.4, Interpolation::smooth},
                                          {90, 0.9, Interpolation::linear}}};
  c.positionTrack = KeyframeTrack<AnimPair>{{{10, {0.1, 0.1}, Interpolation::linear}, {70, {0.5, 0.3}}}};
  // On the timeline this region runs from 25 to 90, the one starting at offset 70 begins at 80,
  // and the one ending at offset 25 stops at 35. The ids matter, because the comparison finds a
  // region in a piece by its id.
  BlurRegion across = BlurRegion::drawn(BlurRegion::Shape::ellipse, {0, 0, 0.2, 0.2});
  across.id = "R1";
  across.startOffset = 15;
  across.endOffset = 80;
  across.rectTrack = KeyframeTrack<RegionRect>{{{0, {0, 0, 0.2, 0.2}, Interpolation::linear},
                                                {60, {0.5, 0.5, 0.2, 0.2}}}};
  BlurRegion late = BlurRegion::drawn(BlurRegion::Shape::rectangle, {0.1, 0.1, 0.3, 0.3});
  late.id = "R2";
  late.startOffset = 70;
  BlurRegion early = BlurRegion::drawn(BlurRegion::Shape::rectangle, {0.6, 0.6, 0.3, 0.3});
  early.id = "R3";
  early.endOffset = 25;
  c.blurRegions = std::vector<BlurRegion>{across, late, early};
  return c;
}

// Compares a piece with the original clip frame by frame on the timeline. Each side subtracts its
// own start, so a piece whose region offsets were not moved along with its new start fails here.
// The original must have a list of blur regions.
void expectShowsAsBefore(const Clip& original, const Clip& piece) {
  for (int64_t p = piece.startFrame; p < piece.startFrame + piece.durationFrames; ++p) {
    SCOPED_TRACE("frame " + std::to_string(p) + " of " + piece.id);
    EXPECT_NEAR(piece.opacityAt(p), original.opacityAt(p), 1e-12);
    EXPECT_NEAR(piece.transformAt(p).centerX, original.transformAt(p).centerX, 1e-12);
    EXPECT_NEAR(piece.transformAt(p).centerY, original.transformAt(p).centerY, 1e-12);
    // A trim is a whole number of source frames, so a cut may shift the picture by up to half a
    // frame. Cutting at 47 skips 37 * 1.5 = 55.5 source frames, which is that limit.
    EXPECT_LE(std::abs(sourceFrameAt(piece, p) - sourceFrameAt(original, p)), 0.5);
    for (const BlurRegion& r : *original.blurRegions) {
      const bool wasActive = r.isActive(p - original.startFrame);
      // A piece may drop a region, which leaves now null and counts as inactive. That passes as
      // long as the original region was inactive on the frame too.
      const BlurRegion* now = nullptr;
      if (piece.blurRegions)
        for (const BlurRegion& q : *piece.blurRegions)
          if (q.id == r.id) now = &q;
      const bool isActive = now && now->isActive(p - piece.startFrame);
      EXPECT_EQ(isActive, wasActive) << r.id;
      if (wasActive && isActive)
        EXPECT_TRUE(near(now->rectAt(p - piece.startFrame), r.rectAt(p - original.startFrame))) << r.id;
    }
  }
}

TEST(EngineOverwrite, CutPiecesShowWhatTheyShowed) {
  const Clip original = animated();
  // Frames 30 to 60 go: the left piece keeps 10..30, the right one 60..110.
  std::vector<Clip> cleared{original};
  ow::apply(cleared, ow::computeOverwrite(cleared, 30, 60));
  ASSERT_EQ(cleared.size(), 2u);
  const Clip& left = cleared[0];
  const Clip& right = cleared[1];
  expectShowsAsBefore(original, left);
  expectShowsAsBefore(original, right);

  IdNames names({"X"});
  // The left piece ends 80 frames early, so its end trim is 4 + 80 * 1.5 = 124. The right one
  // starts 50 frames in, at source frame 6 + 50 * 1.5 = 81.
  EXPECT_EQ(text(fragments(cleared, names)),
            R"([{"id":"X","startFrame":10,"durationFrames":20,"trimStartFrame":6,"trimEndFrame":124},)"
            R"({"id":"new1","startFrame":60,"durationFrames":50,"trimStartFrame":81,"trimEndFrame":4}])");
  // The sides made by the cut get no fade; otherwise the picture would dim at a place where it was
  // steady before.
  EXPECT_EQ(std::make_pair(left.fadeInFrames, left.fadeOutFrames), std::make_pair(int64_t{8}, int64_t{0}));
  EXPECT_EQ(std::make_pair(right.fadeInFrames, right.fadeOutFrames), std::make_pair(int64_t{0}, int64_t{6}));
  // The cut at offset 20 lies between key 0 with value 0 and key 30 with value 1, so a closing key
  // with 20 / 30 stands there. Its smooth setting has no effect within the piece, because no key
  // follows it.
  EXPECT_EQ(text(toJson(*left.opacityTrack)),
            R"({"keyframes":[{"frame":0,"value":0,"interpolationOut":"linear"},)"
            R"({"frame":20,"value":0.6666666666666666,"interpolationOut":"smooth"}]})");
  // The right piece starts at offset 50, inside the hold from key 30, so it opens with a hold key
  // at 1. Keys 60 and 90 move to 10 and 40.
  EXPECT_EQ(text(toJson(*right.opacityTrack)),
            R"({"keyframes":[{"frame":0,"value":1,"interpolationOut":"hold"},)"
            R"({"frame":10,"value":0.4,"interpolationOut":"smooth"},)"
            R"({"frame":40,"value":0.9,"interpolationOut":"linear"}]})");
  ASSERT_TRUE(right.blurRegions);
  // R3 ended at timeline frame 35, before this piece begins at 60, so it is dropped.
  ASSERT_EQ(right.blurRegions->size(), 2u);
  EXPECT_EQ(right.blurRegions->at(0).id, "R1");
  EXPECT_EQ(right.blurRegions->at(1).id, "R2");

  // Head and tail cuts alone keep the same promise.
  for (auto [start, end] : {std::pair<int64_t, int64_t>{0, 47}, {63, 200}}) {
    std::vector<Clip> trimmed{original};
    ow::apply(trimmed, ow::computeOverwrite(trimmed, start, end));
    ASSERT_EQ(trimmed.size(), 1u);
    EXPECT_EQ(trimmed[0].id, "X");
    expectShowsAsBefore(original, trimmed[0]);
  }
}

}  // namespace
}  // namespace tremvalo
