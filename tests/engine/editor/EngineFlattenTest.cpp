// Nested timelines laid onto their carrier's time: windows, head cuts at
// any speed, nesting two levels deep, and a cycle that ends.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "EngineTestSupport.h"
#include "engine/compositing/NestFlattener.h"

namespace tremvalo {
namespace {

using namespace enginetest;

Json laneJson(const std::vector<std::vector<SharedClip>>& lanes) {
  Json out = Json::array();
  for (const auto& lane : lanes) {
    Json list = Json::array();
    for (const Clip& c : lane)
      list.push_back({{"id", c.id},
                      {"startFrame", c.startFrame},
                      {"durationFrames", c.durationFrames},
                      {"trimStartFrame", c.trimStartFrame},
                      {"fadeIn", c.fadeInFrames},
                      {"fadeOut", c.fadeOutFrames}});
    out.push_back(std::move(list));
  }
  return out;
}

Clip carrierOf(std::string id, std::string child, int64_t start, int64_t trimStart, int64_t duration) {
  Clip c = clipAt(std::move(id), start, duration);
  c.mediaRef = std::move(child);
  c.mediaType = c.sourceClipType = ClipType::sequence;
  c.trimStartFrame = trimStart;
  return c;
}

Clip faded(Clip c, int64_t in, int64_t out, double speed = 1, int64_t trimStart = 0) {
  c.fadeInFrames = in;
  c.fadeOutFrames = out;
  c.speed = speed;
  c.trimStartFrame = trimStart;
  return c;
}

Track audioTrack(std::string id, std::vector<Clip> clips, bool muted = false) {
  Track t = trackOf(std::move(id), std::move(clips));
  t.type = ClipType::audio;
  t.muted = muted;
  return t;
}

// Child frames 30..80 shown from parent frame 100 (offset 70).
Timeline child() {
  Track hidden = trackOf("H", {clipAt("h", 30, 10)});
  hidden.hidden = true;
  Timeline t = timelineOf({
      trackOf("V1", {faded(clipAt("tail", 60, 40), 4, 10), faded(clipAt("head", 20, 40), 5, 5, 2, 10),
                     clipAt("before", 0, 20), clipAt("after", 80, 5)}),
      hidden,
      trackOf("V2", {faded(clipAt("slow", 27, 10), 0, 0, 0.5, 7), faded(clipAt("inner", 40, 10), 6, 6)}),
      trackOf("V3", {clipAt("outside", 200, 10)}),
      audioTrack("A1", {clipAt("a", 30, 10)}),
      audioTrack("A2", {clipAt("m", 30, 10)}, true),
  });
  t.id = "CHILD";
  t.width = 640;
  t.height = 360;
  return t;
}

TEST(EngineFlatten, WindowsCutsAndSpeeds) {
  struct Row {
    const char* name;
    Clip carrier;
    bool visual;
    const char* lanes;
  };
  Clip fastCarrier = carrierOf("outer", "CHILD", 100, 30, 50);
  fastCarrier.speed = 2;  // stays with the carrier
  const Row rows[] = {
      {"picture lanes", carrierOf("outer", "CHILD", 100, 30, 50), true,
       // head: cut 10 at speed 2 advances 20 source frames and loses its
       // fade-in; tail: runs past the window and loses its fade-out; slow:
       // 3 frames at speed 0.5 round 1.5 away from zero; inner: fades
       // kept within its length; touching clips and hidden lanes left out.
       R"([[{"id":"outer/head","startFrame":100,"durationFrames":30,"trimStartFrame":30,"fadeIn":0,"fadeOut":5},)"
       R"({"id":"outer/tail","startFrame":130,"durationFrames":20,"trimStartFrame":0,"fadeIn":4,"fadeOut":0}],)"
       R"([{"id":"outer/slow","startFrame":100,"durationFrames":7,"trimStartFrame":9,"fadeIn":0,"fadeOut":0},)"
       R"({"id":"outer/inner","startFrame":110,"durationFrames":10,"trimStartFrame":0,"fadeIn":6,"fadeOut":4}]])"},
      {"the carrier's speed is not applied", fastCarrier, true,
       R"([[{"id":"outer/head","startFrame":100,"durationFrames":30,"trimStartFrame":30,"fadeIn":0,"fadeOut":5},)"
       R"({"id":"outer/tail","startFrame":130,"durationFrames":20,"trimStartFrame":0,"fadeIn":4,"fadeOut":0}],)"
       R"([{"id":"outer/slow","startFrame":100,"durationFrames":7,"trimStartFrame":9,"fadeIn":0,"fadeOut":0},)"
       R"({"id":"outer/inner","startFrame":110,"durationFrames":10,"trimStartFrame":0,"fadeIn":6,"fadeOut":4}]])"},
      {"sound lanes skip muted tracks", carrierOf("outer", "CHILD", 100, 30, 50), false,
       R"([[{"id":"outer/a","startFrame":100,"durationFrames":10,"trimStartFrame":0,"fadeIn":0,"fadeOut":0}]])"},
      {"a window over nothing", carrierOf("outer", "CHILD", 0, 150, 20), true, "[]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto flat = NestFlattener::flatten(r.carrier, child(), r.visual);
    EXPECT_EQ(text(laneJson(r.visual ? flat.videoTracks : flat.audioTracks)), r.lanes);
    EXPECT_TRUE((r.visual ? flat.audioTracks : flat.videoTracks).empty());
    EXPECT_EQ(flat.childCanvas, (SizeF{640, 360}));
    std::vector<Track> tracks;
    for (const auto& lane : flat.videoTracks) tracks.push_back(trackOf("V" + std::to_string(tracks.size()), {lane.begin(), lane.end()}));
    expectConsistent(timelineOf(tracks));
  }
}

TEST(EngineFlatten, HeadCutRebasesKeyframesAndBlur) {
  Clip head = faded(clipAt("head", 20, 40), 0, 0, 2, 10);
  head.opacityTrack = KeyframeTrack<double>{
      {{0, 0.0, Interpolation::linear}, {20, 1.0}, {30, 0.5}, {40, 0.2}, {45, 0.9}}};
  BlurRegion ended;
  ended.id = "ended";
  ended.endOffset = 8;
  BlurRegion started;
  started.id = "started";
  started.startOffset = 4;
  started.endOffset = 25;
  head.blurRegions = std::vector<BlurRegion>{ended, started};
  Timeline nested = timelineOf({trackOf("V1", {head})});
  const auto flat = NestFlattener::flatten(carrierOf("outer", "N", 100, 30, 50), nested, true);
  const Clip out = flat.videoTracks.at(0).at(0);
  // Rebased by the 10-frame cut, then kept within the new 30 frames (a
  // keyframe exactly at the new length survives, later ones go).
  EXPECT_EQ(text(toJson(*out.opacityTrack)),
            R"({"keyframes":[{"frame":0,"value":0.5,"interpolationOut":"linear"},)"
            R"({"frame":10,"value":1,"interpolationOut":"linear"},)"
            R"({"frame":20,"value":0.5,"interpolationOut":"linear"},)"
            R"({"frame":30,"value":0.2,"interpolationOut":"linear"}]})");
  ASSERT_TRUE(out.blurRegions);
  ASSERT_EQ(out.blurRegions->size(), 1u);
  EXPECT_EQ(out.blurRegions->front().id, "started");
  EXPECT_FALSE(out.blurRegions->front().startOffset);
  EXPECT_EQ(out.blurRegions->front().endOffset, 15);
}

// The composition build's descent: flatten, then flatten every sequence
// clip that comes out again, at most `depth` levels down.
void descend(const Clip& carrier, const std::function<const Timeline*(const std::string&)>& resolve,
             int depth, std::vector<SharedClip>& out) {
  const Timeline* nested = resolve(carrier.mediaRef);
  if (!nested || depth == 0) return;
  for (const auto& lane : NestFlattener::flatten(carrier, *nested, true).videoTracks)
    for (const Clip& c : lane) {
      if (c.sourceClipType == ClipType::sequence)
        descend(c, resolve, depth - 1, out);
      else
        out.push_back(c);
    }
}

TEST(EngineFlatten, NestingComposesAndCyclesEnd) {
  Timeline grand = timelineOf({trackOf("V1", {clipAt("g1", 0, 100)})});
  grand.id = "GRAND";
  Timeline middle = timelineOf({trackOf("V1", {carrierOf("mid", "GRAND", 10, 20, 60), clipAt("m2", 70, 30)})});
  middle.id = "MIDDLE";
  std::map<std::string, const Timeline*> project{{"GRAND", &grand}, {"MIDDLE", &middle}};
  const auto resolve = [&](const std::string& id) -> const Timeline* {
    auto it = project.find(id);
    return it == project.end() ? nullptr : it->second;
  };

  // Parent frames 200..260 show middle frames 30..90, which show grand
  // frames 40..80 through mid and m2 from middle frame 70 on.
  std::vector<SharedClip> flat;
  descend(carrierOf("top", "MIDDLE", 200, 30, 60), resolve, 8, flat);
  EXPECT_EQ(text(laneJson({flat})),
            R"([[{"id":"top/mid/g1","startFrame":200,"durationFrames":40,"trimStartFrame":40,"fadeIn":0,"fadeOut":0},)"
            R"({"id":"top/m2","startFrame":240,"durationFrames":20,"trimStartFrame":0,"fadeIn":0,"fadeOut":0}]])");
  expectConsistent(timelineOf({trackOf("V1", {flat.begin(), flat.end()})}));

  // One level only: a timeline that holds itself comes out as a sequence
  // clip again, and a bounded descent ends.
  Timeline loop = timelineOf({trackOf("V1", {carrierOf("self", "LOOP", 0, 0, 10), clipAt("x", 10, 5)})});
  loop.id = "LOOP";
  project["LOOP"] = &loop;
  const auto once = NestFlattener::flatten(carrierOf("c", "LOOP", 0, 0, 15), loop, true).videoTracks.at(0);
  ASSERT_EQ(once.size(), 2u);
  EXPECT_EQ(once[0]->id, "c/self");
  EXPECT_EQ(once[0]->mediaRef, "LOOP");
  std::vector<SharedClip> bounded;
  descend(carrierOf("c", "LOOP", 0, 0, 15), resolve, 8, bounded);
  ASSERT_EQ(bounded.size(), 1u);  // the self window [0, 10) never reaches x
  EXPECT_EQ(bounded[0]->id, "c/x");
}

}  // namespace
}  // namespace tremvalo
