#pragma once
// Shared pieces of the composition build tests: media made once per suite
// with the ffmpeg command line, a fresh disk cache root per test, and
// small constructors for clips, tracks and timelines.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/cache/DiskCache.h"
#include "core/platform/media/IoFixtures.h"
#include "engine/compositing/CompositionBuilder.h"

namespace tremvalo::testing {

inline Clip makeClip(std::string id, std::string mediaRef, ClipType type, int64_t start,
                     int64_t duration) {
  Clip c;
  c.id = std::move(id);
  c.mediaRef = std::move(mediaRef);
  c.mediaType = type;
  c.sourceClipType = type;
  c.startFrame = start;
  c.durationFrames = duration;
  return c;
}

inline Track makeTrack(ClipType type, std::vector<Clip> clips) {
  Track t;
  t.type = type;
  t.clips = std::move(clips);
  return t;
}

inline Timeline makeTimeline(std::vector<Track> tracks, int64_t fps = 30, int64_t width = 320,
                             int64_t height = 180) {
  Timeline t;
  t.fps = fps;
  t.width = width;
  t.height = height;
  t.tracks = std::move(tracks);
  return t;
}

// A lane's placed clips as a hand-made mapping names them: clips that are
// only their ids.
inline PlacedClips placedOf(const std::set<std::string>& ids) {
  std::vector<SharedClip> clips;
  for (const std::string& id : ids) {
    Clip c;
    c.id = id;
    clips.emplace_back(std::move(c));
  }
  return PlacedClips(std::move(clips));
}

// Everything a lane or the mix needs to know about placed clips, by id.
inline std::vector<std::string> placedIds(const TrackMapping& m) {
  std::vector<std::string> ids;
  if (auto* t = std::get_if<TrackMapping::Timeline>(&m.kind); t && t->clipIds)
    for (const SharedClip& c : *t->clipIds) ids.push_back(c->id);
  if (auto* n = std::get_if<TrackMapping::Nested>(&m.kind))
    for (const Clip& c : n->clips) ids.push_back(c.id);
  return ids;
}

class BuildTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = new TempDir();
    // 2 s of a 320 × 180 picture with a 440 Hz tone.
    movie_ = makeMedia(*media_, "movie.mp4",
                       {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=2", "-f", "lavfi", "-i",
                        "sine=f=440:r=48000:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                        "aac", "-shortest"});
    silentMovie_ = makeMedia(*media_, "silent.mp4",
                             {"-f", "lavfi", "-i", "color=c=red:s=320x180:r=30:d=2", "-c:v",
                              "libx264", "-pix_fmt", "yuv420p"});
    tone_ = makeMedia(*media_, "tone.wav",
                      {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=4", "-c:a", "pcm_s16le"});
    png_ = makeMedia(*media_, "still.png",
                     {"-f", "lavfi", "-i", "color=c=0x3060C0:s=64x36", "-frames:v", "1"});
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  void SetUp() override { DiskCache::setRootDirectory(cacheDir_.file("cache")); }

  // Resolves "m:<name>" refs to the suite's media and "path:<p>" refs to p.
  CompositionBuilder::BuildArguments arguments() const {
    CompositionBuilder::BuildArguments a;
    a.resolveURL = [](const std::string& ref) -> std::optional<std::string> {
      static const std::map<std::string, std::string*> known = {
          {"movie", &movie_}, {"silent", &silentMovie_}, {"tone", &tone_}, {"png", &png_}};
      if (auto it = known.find(ref); it != known.end()) return *it->second;
      if (ref.rfind("path:", 0) == 0) return ref.substr(5);
      return std::nullopt;
    };
    a.renderSize = {320, 180};
    a.resolveTimeline = [this](const std::string& id) -> std::optional<Timeline> {
      auto it = timelines_.find(id);
      if (it == timelines_.end()) return std::nullopt;
      return it->second;
    };
    return a;
  }

  CompositionResult build(const Timeline& timeline) const { return build(timeline, arguments()); }
  static CompositionResult build(const Timeline& timeline,
                                 const CompositionBuilder::BuildArguments& args) {
    auto r = CompositionBuilder::build(timeline, args);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? std::move(*r) : CompositionResult{};
  }

  static std::vector<const TrackMapping*> mappingsOf(const CompositionResult& r, bool video) {
    std::vector<const TrackMapping*> out;
    for (const TrackMapping& m : r.trackMappings)
      if (m.isVideo == video && !std::holds_alternative<TrackMapping::BlackBackground>(m.kind))
        out.push_back(&m);
    return out;
  }

  inline static TempDir* media_ = nullptr;
  inline static std::string movie_, silentMovie_, tone_, png_;
  TempDir cacheDir_;
  std::map<std::string, Timeline> timelines_;
};

}  // namespace tremvalo::testing
