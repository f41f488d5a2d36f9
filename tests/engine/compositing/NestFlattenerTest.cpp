// Laying a nested timeline's clips onto the time of its carrier clip.
#include <gtest/gtest.h>

#include "engine/compositing/NestFlattener.h"

namespace tremvalo {
namespace {

Clip clipAt(std::string id, int64_t start, int64_t duration) {
  Clip c;
  c.id = std::move(id);
  c.mediaRef = "m";
  c.startFrame = start;
  c.durationFrames = duration;
  return c;
}

// Carrier at parent frame 100 showing child frames 30…79.
TEST(NestFlattener, CutsClipsToTheWindowOnTheParentsTime) {
  Clip carrier = clipAt("outer", 100, 50);
  carrier.trimStartFrame = 30;
  Clip head = clipAt("head", 20, 40);
  head.speed = 2;
  head.trimStartFrame = 10;
  head.fadeInFrames = 5;
  head.fadeOutFrames = 5;
  head.opacityTrack = KeyframeTrack<double>{{{0, 0.0}, {20, 1.0}, {39, 0.5}}};
  BlurRegion region;
  region.startOffset = 5;
  region.endOffset = 8;  // ends inside the cut head
  BlurRegion kept;
  kept.startOffset = 4;
  head.blurRegions = std::vector<BlurRegion>{region, kept};
  Clip tail = clipAt("tail", 60, 40);
  tail.fadeInFrames = 4;
  tail.fadeOutFrames = 10;
  Clip before = clipAt("before", 0, 30);  // ends at the window start
  Clip after = clipAt("after", 80, 5);    // starts at the window end
  Timeline child;
  child.width = 640;
  child.height = 360;
  Track hidden;
  hidden.hidden = true;
  hidden.clips = {clipAt("h", 30, 10)};
  Track audio;
  audio.type = ClipType::audio;
  audio.clips = {clipAt("a", 30, 10)};
  Track video;
  video.clips = {tail, head, before, after};
  child.tracks = {hidden, video, audio};

  const NestFlattener::Flattened flat = NestFlattener::flatten(carrier, child, true);
  EXPECT_EQ(flat.childCanvas, (SizeF{640, 360}));
  EXPECT_TRUE(flat.audioTracks.empty());
  ASSERT_EQ(flat.videoTracks.size(), 1u);
  const auto& lane = flat.videoTracks[0];
  ASSERT_EQ(lane.size(), 2u);

  const Clip& h = lane[0];
  EXPECT_EQ(h.id, "outer/head");
  EXPECT_EQ(h.startFrame, 100);
  EXPECT_EQ(h.durationFrames, 30);
  EXPECT_EQ(h.trimStartFrame, 30);
  EXPECT_EQ(h.fadeInFrames, 0);
  EXPECT_EQ(h.fadeOutFrames, 5);
  ASSERT_TRUE(h.opacityTrack);
  EXPECT_EQ(h.opacityTrack->keyframes.front().frame, 0);
  EXPECT_DOUBLE_EQ(h.opacityTrack->keyframes.front().value,
                   0.5 * 0.0 + 0.5 * 1.0);                // sampled at 10
  EXPECT_EQ(h.opacityTrack->keyframes.back().frame, 29);  // 39 − 10; 30 would survive too
  ASSERT_TRUE(h.blurRegions);
  ASSERT_EQ(h.blurRegions->size(), 1u);
  EXPECT_FALSE(h.blurRegions->at(0).startOffset);  // started within the cut: with the clip

  const Clip& t = lane[1];
  EXPECT_EQ(t.id, "outer/tail");
  EXPECT_EQ(t.startFrame, 130);
  EXPECT_EQ(t.durationFrames, 20);
  EXPECT_EQ(t.fadeInFrames, 4);
  EXPECT_EQ(t.fadeOutFrames, 0);

  const NestFlattener::Flattened sound = NestFlattener::flatten(carrier, child, false);
  EXPECT_TRUE(sound.videoTracks.empty());
  ASSERT_EQ(sound.audioTracks.size(), 1u);
  EXPECT_EQ(sound.audioTracks[0][0]->id, "outer/a");
}

TEST(NestFlattener, FadesAreLimitedToTheNewLength) {
  Clip carrier = clipAt("c", 0, 10);
  Clip clip = clipAt("x", 0, 10);
  clip.fadeInFrames = 8;
  clip.fadeOutFrames = 8;
  Timeline child;
  Track track;
  track.clips = {clip};
  child.tracks = {track};
  const Clip out = NestFlattener::flatten(carrier, child, true).videoTracks.at(0).at(0);
  EXPECT_EQ(out.fadeInFrames, 8);
  EXPECT_EQ(out.fadeOutFrames, 2);

  Clip negative = clipAt("n", 0, -5);
  EXPECT_TRUE(NestFlattener::flatten(negative, child, true).videoTracks.empty());
}

}  // namespace
}  // namespace tremvalo
