// Luma, RGB and hue histograms of a frame as the preview draws it.
#include <algorithm>
#include <cmath>

#include "platform/async/Async.h"
#include "platform/media/ImageGenerator.h"
#include "preview/PreviewVideoEngine.h"

namespace tremvalo {

namespace {

// The frame the player shows, drawn by the item's own compositor at most
// 320 × 180, as 8-bit RGBA; none when the item has no picture there.
QCoro::Task<std::optional<VideoFrame>> measuredFrame(QPointer<PreviewVideoEngine> engine,
                                                    std::optional<int64_t> frame, std::optional<int32_t> fps) {
  if (!engine) co_return std::nullopt;
  std::shared_ptr<const PlayerItem> item = engine->player().currentItem();
  if (!item || !item->composition || !item->videoComposition) co_return std::nullopt;
  // Both values are needed to time a frame: frame 75 at 30 is MediaTime(75, 30), or 2.5 seconds.
  // With either missing, the player's current time is read here, before the work starts, so
  // playback moving on does not shift it.
  const MediaTime time = frame && fps ? MediaTime(*frame, *fps) : engine->player().currentTime();
  // The work holds the item and the time by value and never touches the engine, which may be
  // destroyed while it runs.
  auto work = async::runDetached([item, time]() -> std::optional<VideoFrame> {
    ImageGenerator generator(item->composition);
    generator.setVideoComposition(item->videoComposition);
    generator.setMaximumSize(SizeF{320, 180});
    // Both histogram functions turn down any other format.
    generator.setOutputPixelFormat(PixelFormat::rgba8);
    generator.setSeekMode(SeekMode::exact);
    auto image = generator.copyImage(time);
    if (!image) return std::nullopt;
    return image->image;
  });
  co_return co_await work;
}

// The frame to measure: none when the given frame cannot be timed.
QCoro::Task<std::optional<VideoFrame>> frameToMeasure(QPointer<PreviewVideoEngine> engine,
                                                     std::optional<int64_t> frame, std::optional<int32_t> fps,
                                                     bool untimed) {
  // Without this, measuredFrame would take the missing rate as no frame given and measure the
  // current time instead.
  if (untimed) co_return std::nullopt;
  co_return co_await measuredFrame(engine, frame, fps);
}

}  // namespace

QCoro::Task<std::optional<HistogramYRGB>> PreviewVideoEngine::histogramYRGB(std::optional<int64_t> frame,
                                                                          int count) {
  QPointer<PreviewVideoEngine> self(this);
  const std::optional<int32_t> fps = editor_ && frame ? timescale() : std::nullopt;
  auto image = co_await frameToMeasure(self, frame, fps, editor_ && frame && !fps);
  // The engine may have gone during the wait, so self is tested again before the picture is used.
  if (!self || !image) co_return std::nullopt;
  co_return histogram(*image, count);
}

QCoro::Task<std::optional<std::vector<float>>> PreviewVideoEngine::hueHistogram(std::optional<int64_t> frame,
                                                                              int count) {
  QPointer<PreviewVideoEngine> self(this);
  const std::optional<int32_t> fps = editor_ && frame ? timescale() : std::nullopt;
  auto image = co_await frameToMeasure(self, frame, fps, editor_ && frame && !fps);
  if (!self || !image) co_return std::nullopt;
  co_return hueHistogram(*image, count);
}

std::optional<HistogramYRGB> PreviewVideoEngine::histogram(const VideoFrame& image, int count) {
  if (image.width <= 0 || image.height <= 0 || !image.pixels || image.format != PixelFormat::rgba8)
    return std::nullopt;
  HistogramYRGB h;
  // Asking for no bins still succeeds, with nothing filled in; none is kept for a picture that
  // cannot be read.
  if (count <= 0) return h;
  h.y.assign(size_t(count), 0);
  h.r = h.g = h.b = h.y;
  // Stored values, not linearised; BT.709 weights for luma.
  auto bin = [count](double v) { return std::min(count - 1, std::max(0, int(v / 255.0 * count))); };
  for (int row = 0; row < image.height; ++row) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.pixel<uint8_t>(x, row);
      // With 256 bins, 128 lands in bin 128 (128.5 cut down), while 255 works out at 256 and is
      // held to the last bin, 255.
      h.r[size_t(bin(p[0]))] += 1;
      h.g[size_t(bin(p[1]))] += 1;
      h.b[size_t(bin(p[2]))] += 1;
      h.y[size_t(bin(0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]))] += 1;
    }
  }
  // One peak serves all four curves, so their heights stay comparable: with a peak of 200 in red,
  // a green bin of 50 becomes 0.25.
  float peak = 0;
  for (const auto* a : {&h.y, &h.r, &h.g, &h.b})
    for (float v : *a) peak = std::max(peak, v);
  if (peak > 0)
    for (auto* a : {&h.y, &h.r, &h.g, &h.b})
      for (float& v : *a) v /= peak;
  return h;
}

std::optional<std::vector<float>> PreviewVideoEngine::hueHistogram(const VideoFrame& image, int count) {
  if (image.width <= 0 || image.height <= 0 || !image.pixels || image.format != PixelFormat::rgba8)
    return std::nullopt;
  std::vector<float> bins(size_t(std::max(count, 0)), 0.f);
  if (count <= 0) return bins;
  for (int row = 0; row < image.height; ++row) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.pixel<uint8_t>(x, row);
      // As drawn into a premultiplied 8-bit bitmap.
      const double a = p[3] / 255.0;
      const double r = std::round(p[0] * a) / 255.0, g = std::round(p[1] * a) / 255.0,
                   b = std::round(p[2] * a) / 255.0;
      const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), delta = mx - mn;
      // Greys and near-blacks have no usable hue, and the divisions by delta and mx below need
      // both above zero.
      if (!(mx > 0.0001 && delta > 0.0001)) continue;
      // Hue in sixths of the circle, red winning ties. For opaque (255, 0, 128) it is -0.502, then
      // -0.084 of a turn, wrapped to 0.916; with 36 bins that is bin 32.
      double hue = r == mx ? (g - b) / delta : g == mx ? (b - r) / delta + 2 : (r - g) / delta + 4;
      hue = std::fmod(hue / 6.0, 1.0);
      if (hue < 0) hue += 1;
      const int at = std::min(count - 1, int(hue * count));
      // Each pixel weighs as much as its saturation: pure red adds 1, (255, 204, 204) only 0.2.
      bins[size_t(at)] += float(delta / mx);
    }
  }
  // The early return for count <= 0 guarantees an element to point at here.
  const float peak = *std::max_element(bins.begin(), bins.end());
  // The square root lifts weak hues: a quarter of the peak shows as 0.5. An all-grey frame keeps
  // its zeros.
  if (peak > 0)
    for (float& v : bins) v = std::sqrt(v / peak);
  return bins;
}

}  // namespace tremvalo
