// Histograms of what a player item shows: movies made by ffmpeg, drawn by
// the real ImageGenerator at most 320 × 180, then binned.
#include <algorithm>

#include "core/platform/media/IoFixtures.h"
#include "core/platform/media/Player.h"
#include "engine/compositing/ItemHistograms.h"
#include "engine/compositing/RenderFixtures.h"

namespace tremvalo::testing {
namespace {

// Returns null when the movie can't be opened, so callers must assert before they dereference.
// Three frames at the sources' 30 per second start at 0, 1/30 and 2/30 s, which leaves a later
// frame to ask for.
std::shared_ptr<PlayerItem> itemOf(const TempDir& dir, const std::string& name, const std::string& source) {
  // PNG frames keep every 8-bit level, so a flat colour stays flat.
  const std::string movie = makeMedia(dir, name, {"-f", "lavfi", "-i", source, "-frames:v", "3", "-c:v", "png"});
  auto item = PlayerItem::forFile(movie);
  if (!item) return nullptr;
  return *item;
}

TEST(RenderHistogram, BinsWhatTheGeneratorDraws) {
  TempDir dir;
  auto red = itemOf(dir, "red.mov", "color=c=red:s=64x36:r=30");
  auto gray = itemOf(dir, "gray.mov", "color=c=gray:s=64x36:r=30");
  auto pattern = itemOf(dir, "pattern.mov", "testsrc2=s=640x360:r=30");
  ASSERT_TRUE(red && gray && pattern);

  auto redBins = itemHistogramYRGB(*red, MediaTime::zero(), 256);
  ASSERT_TRUE(redBins);

  // The pass-through picture of a PNG red comes back as (253, 0, 0), so
  // the bins are those of 253 and 0.2126 × 253 = 53.8, each the peak.
  auto peakBin = [](const std::vector<float>& bins) {
    // Among equal peaks max_element gives the first, so a tie reports the lowest bin.
    return size_t(std::max_element(bins.begin(), bins.end()) - bins.begin());
  };
  EXPECT_GE(peakBin(redBins->r), 253u);
  // The tolerance of 1 takes bins 53 to 55, which covers both 53.8 from a red of 253 and 54.2 from
  // a red of 255.
  EXPECT_NEAR(double(peakBin(redBins->y)), 54, 1) << "0.2126 × 255 = 54.2";
  EXPECT_EQ(redBins->r[peakBin(redBins->r)], 1.0f);
  EXPECT_EQ(redBins->y[peakBin(redBins->y)], 1.0f);
  EXPECT_EQ(redBins->g[0], 1.0f);
  // With 256 bins, 255 empty ones mean that every pixel fell into a single red bin.
  EXPECT_EQ(std::count(redBins->r.begin(), redBins->r.end(), 0.0f), 255);
  auto redHue = itemHueHistogram(*red, MediaTime::zero(), 96);
  ASSERT_TRUE(redHue);
  EXPECT_EQ((*redHue)[0], 1.0f);

  auto grayHue = itemHueHistogram(*gray, MediaTime::zero(), 96);
  ASSERT_TRUE(grayHue);
  EXPECT_EQ(grayHue->size(), 96u);
  // The bins must be true zeros: a NaN from scaling by an empty peak would not equal 0.0f and
  // would lower the count.
  EXPECT_EQ(std::count(grayHue->begin(), grayHue->end(), 0.0f), 96) << "grey has no hue";

  auto patternBins = itemHistogramYRGB(*pattern, MediaTime(1, 30), 256);
  auto patternHue = itemHueHistogram(*pattern, MediaTime(1, 30), 96);
  ASSERT_TRUE(patternBins && patternHue);
  float peak = 0;
  // Dereferencing patternHue and taking the address gives the same pointer type as the other four,
  // which the braced list needs.
  for (const auto* list : {&patternBins->y, &patternBins->r, &patternBins->g, &patternBins->b, &*patternHue}) {
    for (float v : *list) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
      peak = std::max(peak, v);
    }
  }
  // The peak is taken over all five lists together, so one bin at 1 in any of them satisfies this.
  EXPECT_EQ(peak, 1.0f);
  EXPECT_GT(std::count_if(patternHue->begin(), patternHue->end(), [](float v) { return v > 0; }), 10);
}

TEST(RenderHistogram, NoPictureGivesNone) {
  TempDir dir;
  const std::string sound =
      makeMedia(dir, "tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5"});
  // A file with sound alone still opens as an item; it is the histograms that come back empty.
  auto item = PlayerItem::forFile(sound);
  ASSERT_TRUE(item);
  EXPECT_FALSE(itemHistogramYRGB(**item, MediaTime::zero(), 256));
  EXPECT_FALSE(itemHueHistogram(**item, MediaTime::zero(), 96));
  // A default-made item has no file behind it and must also give none.
  EXPECT_FALSE(itemHistogramYRGB(PlayerItem{}, MediaTime::zero(), 256));
}

}  // namespace
}  // namespace tremvalo::testing
