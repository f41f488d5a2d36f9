// A spoken clip with de-esser, compressor and the radio equaliser: baked
// once, played by the composition build in place of the dry voice, under
// the limiter's ceiling; a second request returns at once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <thread>

#include "AudioFixtures.h"
#include "core/platform/media/AudioMixer.h"
#include "engine/audio/RadioVoiceProcessor.h"
#include "engine/compositing/CompositionBuilder.h"

namespace tremvalo {
namespace {

using testing::TempDir;

TEST(EndToEndTest, VoiceClipIsBakedOnceAndPlayedThroughItsTwin) {
  TempDir dir;
  const std::string raw = dir.file("speech22.wav");
  ASSERT_EQ(testing::runTool({"espeak-ng", "-a", "200", "-w", raw, "Sixty seconds of sunshine, she said, so sing."}).status, 0);
  // Loud enough that the processing has to be limited.
  const std::string voice = testing::makeMedia(dir, "voice.wav", {"-i", raw, "-af", "volume=12dB", "-ar", "48000", "-c:a", "pcm_f32le"});
  const double seconds = Asset::probe(voice)->duration.seconds();

  Clip clip;
  clip.id = "c1";
  clip.mediaRef = "VOICE1";
  clip.mediaType = clip.sourceClipType = ClipType::audio;
  clip.durationFrames = static_cast<int64_t>(seconds * 30);
  clip.effects = std::vector<Effect>{Effect::make("audio.deesser", {{"amount", 0.5}}),
                                     Effect::make("audio.compressor", {{"amount", 0.5}}),
                                     Effect::make("audio.radioVoice", {})};
  Timeline timeline;
  Track track;
  track.type = ClipType::audio;
  track.clips = {clip};
  timeline.tracks = {track};

  const auto first = testing::await(RadioVoice::processedAudio(voice, clip.mediaRef, clip.voiceChain()));
  ASSERT_TRUE(first) << first.error().description();
  const std::string baked = *first;
  EXPECT_EQ(std::filesystem::path(baked).filename(),
            "VOICE1_" + DiskCache::sizeMtimeTag(voice) + "_og_d50_c50_radio_radioC.caf");
  const auto processed = testing::decodeAll(baked, 48000, 1);
  EXPECT_LE(20 * std::log10(testing::peakOf(processed)), -1.0 + 1e-4);
  EXPECT_GT(testing::peakOf(testing::decodeAll(voice, 48000, 1)), 0.9f);

  // Asked again, the baked file answers at once: the task is done on its
  // return and the file is neither processed nor written again.
  const auto bakedAt = std::filesystem::last_write_time(baked);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a rewrite would show in the time
  auto again = RadioVoice::processedAudio(voice, clip.mediaRef, clip.voiceChain());
  EXPECT_TRUE(again.isFinished());
  EXPECT_EQ(*again.result(), baked);
  EXPECT_EQ(std::filesystem::last_write_time(baked), bakedAt);

  CompositionBuilder::BuildArguments args;
  args.resolveURL = [&](const std::string&) { return std::optional<std::string>(voice); };
  args.renderSize = {1920, 1080};
  auto built = CompositionBuilder::build(timeline, args);
  ASSERT_TRUE(built) << built.error().message;
  const TrackMapping* twin = nullptr;
  for (const TrackMapping& m : built->trackMappings)
    if (m.wetAudio) twin = &m;
  ASSERT_TRUE(twin);
  const auto& segments = built->composition->track(twin->compositionTrack)->segments();
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments.back().asset->path, baked);
  // What the mix plays is the processed voice: under the ceiling.
  AudioMixer mixer(built->composition, built->audioMix, 1);
  std::vector<float> mixed(static_cast<size_t>(mixer.frameCount()));
  ASSERT_TRUE(mixer.render(0, mixer.frameCount(), mixed.data()));
  EXPECT_LE(20 * std::log10(testing::peakOf(mixed)), -1.0 + 0.05);
}

}  // namespace
}  // namespace tremvalo
