// Luma, RGB and hue histograms of a frame as the preview draws it.
#include "core/platform/async/Async.h"
#include "engine/compositing/ItemHistograms.h"
#include "services/preview/PreviewVideoEngine.h"

namespace tremvalo {

namespace {

// Measures the item off the main thread; none when the engine went away
// meanwhile.
template <class Measure>
auto measureDetached(QPointer<PreviewVideoEngine> engine, std::shared_ptr<const PlayerItem> item,
                     std::optional<MediaTime> time, Measure measure)
    -> QCoro::Task<std::invoke_result_t<Measure, const PlayerItem&, const MediaTime&>> {
  if (!item || !time) co_return std::nullopt;
  auto work = async::runDetached([item, t = *time, measure] { return measure(*item, t); });
  auto result = co_await work;
  if (!engine) co_return std::nullopt;
  co_return result;
}

}  // namespace

std::optional<MediaTime> PreviewVideoEngine::histogramTime(std::optional<int64_t> frame) {
  if (!editor_ || !frame) return player().currentTime();
  // A rate that cannot time the frame: the picture the player holds now.
  const std::optional<int32_t> fps = timescale();
  if (!fps) return player().currentTime();
  return MediaTime(*frame, *fps);
}

QCoro::Task<std::optional<HistogramYRGB>> PreviewVideoEngine::histogramYRGB(std::optional<int64_t> frame,
                                                                          int count) {
  return measureDetached(this, player().currentItem(), histogramTime(frame),
                         [count](const PlayerItem& item, const MediaTime& t) { return itemHistogramYRGB(item, t, count); });
}

QCoro::Task<std::optional<std::vector<float>>> PreviewVideoEngine::hueHistogram(std::optional<int64_t> frame,
                                                                              int count) {
  return measureDetached(this, player().currentItem(), histogramTime(frame),
                         [count](const PlayerItem& item, const MediaTime& t) { return itemHueHistogram(item, t, count); });
}

}  // namespace tremvalo
