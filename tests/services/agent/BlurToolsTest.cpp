// set_blur_regions through the executor: the refusals, the box and span
// rules, updates and removals, each edit one undo step.
#include "services/agent/ClipToolsFixture.h"

namespace tremvalo::test {
namespace {

class BlurToolTest : public ClipToolsTest {
 protected:
  BlurToolTest() {
    setTracks({trackOf("V1", ClipType::video, {clipOf("v", ClipType::video, 10, 240)}),
               trackOf("A1", ClipType::audio, {clipOf("a", ClipType::audio, 0, 100)})});
    endTurn();
  }
  const Clip& clip() {
    const auto at = vm().findClip("v");
    return vm().activeTimeline().tracks[at->trackIndex].clips[at->clipIndex];
  }
  Json set(Json args) {
    args["clipId"] = "v";
    return expectStep("set_blur_regions", args, "Blur Regions (Agent)");
  }
  // The one region's summary after adding `entry`.
  Json added(Json entry) {
    const Json out = set({{"clear", true}, {"add", Json::array({entry})}});
    return out["blurRegions"].at(0);
  }
};

TEST_F(BlurToolTest, Refusals) {
  set({{"add", {{{"rect", {{"x", 0}, {"y", 0}, {"w", 0.1}, {"h", 0.1}}}, {"label", "face"}}}}});
  const std::string id = clip().blurRegions->at(0).id;
  const Json box = {{"x", 0.1}, {"y", 0.1}, {"w", 0.2}, {"h", 0.2}};
  const struct {
    Json args;
    std::string message;
  } cases[] = {
      {{{"clipId", "zz"}, {"clear", true}}, "Clip not found: zz"},
      {{{"clipId", "a"}, {"clear", true}}, "Clip a is a audio clip; blur regions need a visual clip."},
      {{{"clipId", "v"}, {"add", Json::array()}, {"clear", false}}, "Provide add, update, remove, or clear:true."},
      {{{"clipId", "v"}, {"update", {{{"id", "nope"}}}}},
       "Blur region not found on clip: nope. Current ids: " + id},
      {{{"clipId", "v"}, {"remove", {"gone"}}}, "Blur region not found on clip: gone."},
      {{{"clipId", "v"}, {"add", {{{"shape", "ellipse"}}}}}, "Each add entry needs rect {x,y,w,h} (or points)."},
      {{{"clipId", "v"}, {"add", {{{"rect", box}, {"shape", "polygon"}}}}},
       "shape must be rectangle or ellipse (polygon is implied by points)."},
      {{{"clipId", "v"}, {"add", {{{"rect", box}, {"style", "blur"}}}}}, "style must be gaussian or pixelate."},
      {{{"clipId", "v"}, {"add", {{{"points", {{{"x", 0}, {"y", 0}}, {{"x", 1}, {"y", 1}}}}}}}},
       "points needs 3+ vertices."},
      {{{"clipId", "v"}, {"add", {{{"rect", box}, {"startFrame", 100}, {"endFrame", 100}}}}},
       "startFrame must be before endFrame (clip spans frames [10, 250))."},
      // Frame sums that overflow are refused, not wrapped.
      {{{"clipId", "v"}, {"add", {{{"rect", box}, {"startFrame", INT64_MIN}}}}},
       "Frame values must lie within the timeline's frame range."},
      {{{"clipId", "v"}, {"update", {{{"id", id}, {"shape", "star"}}}}},
       "shape must be rectangle or ellipse (polygon is implied by points)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused("set_blur_regions", c.args, c.message);
  }
  // A clip without regions lists no ids.
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips[0].blurRegions.reset(); });
  endTurn();
  expectRefused("set_blur_regions", {{"clipId", "v"}, {"update", {{{"id", "x"}}}}},
                "Blur region not found on clip: x. Current ids: ");
}

TEST_F(BlurToolTest, BoxesSpansAndLimits) {
  const Json rect = {{"x", 0.9}, {"y", 0.9}, {"w", 0.5}, {"h", 0.5}};
  const struct {
    Json entry;
    Json expected;  // the summary without its id
  } cases[] = {
      {{{"rect", rect}, {"radius", 500}, {"feather", -5}},
       R"({"shape":"rectangle","style":"gaussian","radius":200,"rect":{"x":0.5,"y":0.5,"w":0.5,"h":0.5},
           "frames":[10,250],"feather":0})"_json},
      {{{"rect", {{"x", 0.2}, {"y", 0.3}, {"w", 0}, {"h", 0.1}}}, {"radius", 0}, {"feather", 150}, {"style", "pixelate"},
        {"shape", "ellipse"}, {"startFrame", 10}, {"endFrame", 400}, {"label", "plate"}},
       R"({"shape":"ellipse","style":"pixelate","radius":1,"rect":{"x":0.2,"y":0.3,"w":0.002,"h":0.1},
           "frames":[10,250],"label":"plate","feather":100})"_json},
      // An end before the clip covers its first frame only; pad widens.
      {{{"rect", rect}, {"endFrame", 0}}, R"({"shape":"rectangle","style":"gaussian","radius":30,
           "rect":{"x":0.5,"y":0.5,"w":0.5,"h":0.5},"frames":[10,11]})"_json},
      {{{"rect", rect}, {"startFrame", 50}, {"endFrame", 60}, {"padFrames", 5}},
       R"({"shape":"rectangle","style":"gaussian","radius":30,"rect":{"x":0.5,"y":0.5,"w":0.5,"h":0.5},
           "frames":[45,65]})"_json},
      // Points give a polygon; a given rect is kept beside them.
      {{{"points", {{{"x", 0.1}, {"y", 0.2}}, {{"x", 0.3}, {"y", 0.2}}, {{"x", 0.2}, {"y", 0.6}}}}},
       R"({"shape":"polygon","style":"gaussian","radius":30,"rect":{"x":0.1,"y":0.2,"w":0.2,"h":0.4},
           "frames":[10,250]})"_json},
      // Two keyframes before the clip's start land on offset 0: the later wins.
      {{{"rect", rect},
        {"keyframes", {{{"frame", 0}, {"rect", rect}}, {{"frame", 5}, {"rect", rect}}, {{"frame", 100}, {"rect", rect}}}}},
       R"({"shape":"rectangle","style":"gaussian","radius":30,"rect":{"x":0.5,"y":0.5,"w":0.5,"h":0.5},
           "frames":[10,250],"keyframes":2})"_json},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Json summary = added(cases[i].entry);
    summary.erase("id");
    EXPECT_EQ(summary.dump(), cases[i].expected.dump());
  }
  const BlurRegion& polygonKeyed = clip().blurRegions->at(0);
  EXPECT_EQ(polygonKeyed.rectTrack->keyframes.at(0).frame, 0);
  EXPECT_EQ(polygonKeyed.rectTrack->keyframes.at(1).frame, 90);
  EXPECT_EQ(polygonKeyed.rectTrack->keyframes.at(0).interpolationOut, Interpolation::smooth);
}

TEST_F(BlurToolTest, UpdatesRemovalsAndClearing) {
  const Json box = {{"x", 0.1}, {"y", 0.1}, {"w", 0.2}, {"h", 0.2}};
  const Json first = set({{"add", {{{"rect", box}, {"startFrame", 50}, {"endFrame", 100}, {"label", "a"}},
                                   {{"rect", box}, {"keyframes", {{{"frame", 20}, {"rect", box}}}}}}}});
  ASSERT_EQ(first["addedIds"].size(), 2u);
  const std::string a = first["addedIds"][0], b = first["addedIds"][1];
  EXPECT_EQ(first["notes"], Json::array({"Verify coverage visually: inspect_timeline at a frame inside each region's "
                                         "span."}));

  // Pad widens an existing span; the last entry for an id wins whole; an
  // empty label removes it; an empty keyframe list keeps the track.
  const Json out = set({{"update", {{{"id", a}, {"radius", 50}},
                                    {{"id", a}, {"padFrames", 15}, {"label", ""}, {"enabled", false}},
                                    {{"id", b}, {"keyframes", Json::array()}, {"points",
                                      {{{"x", 0.5}, {"y", 0.5}}, {{"x", 0.7}, {"y", 0.5}}, {{"x", 0.6}, {"y", 0.9}}}},
                                     {"shape", "ellipse"}}}}});
  const Json& rows = out["blurRegions"];
  EXPECT_EQ(rows[0]["frames"], Json::parse("[35,115]"));
  EXPECT_EQ(rows[0]["radius"], 30);
  EXPECT_FALSE(rows[0].contains("label"));
  EXPECT_EQ(rows[0]["enabled"], false);
  EXPECT_EQ(rows[1]["shape"], "ellipse");  // the shape wins over the points' box
  EXPECT_EQ(rows[1]["rect"], Json::parse(R"({"h":0.4,"w":0.2,"x":0.5,"y":0.5})"));
  EXPECT_EQ(rows[1]["keyframes"], 1);
  EXPECT_FALSE(clip().blurRegions->at(1).points);
  EXPECT_FALSE(out.contains("addedIds"));

  // Listed for update and removal: validated by both, removed.
  set({{"update", {{{"id", b}, {"radius", 2}}}}, {"remove", {b}}});
  ASSERT_EQ(clip().blurRegions->size(), 1u);
  // clear with add replaces everything; clear alone leaves no list.
  set({{"clear", true}, {"add", {{{"rect", box}}}}});
  EXPECT_NE(clip().blurRegions->at(0).id, a);
  set({{"clear", true}});
  EXPECT_FALSE(clip().blurRegions);
}

}  // namespace
}  // namespace tremvalo::test
