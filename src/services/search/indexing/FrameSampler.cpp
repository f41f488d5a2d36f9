/*
 * Walks a video's candidate times, shrinks decoded pictures to 64 luma values and passes the ones
 * worth keeping to a sink. sample() takes the times from candidateTimes(), lets Thumbnailer decode
 * them and decides in a callback, which compares a grid with the one before through LumaGrid. What
 * a run remembers lives in locals captured by that callback, so runs share no state here.
 */
#include "services/search/indexing/FrameSampler.h"

#include <QPainter>
#include <algorithm>
#include <limits>

#include "core/platform/media/Asset.h"
#include "core/platform/media/Thumbnailer.h"

namespace tremvalo {

std::optional<std::array<float, 64>> LumaGrid::compute(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  QImage grid(8, 8, QImage::Format_RGBA8888_Premultiplied);
  if (grid.isNull()) return std::nullopt;
  // The pixels are premultiplied, so parts the picture leaves transparent stay 0 and count as
  // black.
  grid.fill(Qt::transparent);
  {
    QPainter painter(&grid);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Large pictures are first reduced smoothly, so every source pixel counts.
    const QImage reduced = image.width() > 64 || image.height() > 64
                               ? image.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               : image;
    painter.drawImage(QRectF(0, 0, 8, 8), reduced);
  }
  std::array<float, 64> values{};
  for (int y = 0; y < 8; ++y) {
    const uchar* row = grid.constScanLine(y);
    for (int x = 0; x < 8; ++x) {
      const float r = row[4 * x], g = row[4 * x + 1], b = row[4 * x + 2];
      values[static_cast<size_t>(y * 8 + x)] = (r * 0.299f + g * 0.587f) + b * 0.114f;
    }
  }
  return values;
}

// Example: half the cells 30 apart and the rest equal give 15, above the default promoteDiff of
// 12.
float LumaGrid::meanDifference(const std::array<float, 64>& a, const std::array<float, 64>& b) {
  float sum = 0;
  for (size_t i = 0; i < 64; ++i) sum += std::fabs(a[i] - b[i]);
  return sum / 64.0f;
}

std::vector<double> FrameSampler::candidateTimes(double duration, double interval) {
  std::vector<double> times;
  // The negated tests also refuse NaN, and an infinite duration would keep the loop from ending.
  if (!(duration > 0) || !std::isfinite(duration) || !(interval > 0)) return times;
  for (int64_t k = 0;; ++k) {
    // A duration of 5 with interval 2 gives 1 and 3; 5 is not below 5.
    const double t = interval / 2 + static_cast<double>(k) * interval;
    if (!(t < duration)) break;
    times.push_back(t);
  }
  if (times.empty()) times.push_back(duration / 2);
  return times;
}

Expected<void, FrameSampler::Error> FrameSampler::sample(const std::string& path, double duration, const Options& options,
                                                        const CancellationToken& token, const Sink& sink) {
  auto asset = Asset::probe(path);
  if (!asset) return unexpected(Error{false, asset.error()});
  const AssetTrack* track = asset->firstTrack(TrackKind::video);
  if (!track || !(duration > 0)) return {};
  double interval = options.candidateInterval;
  const SizeF natural = track->naturalSize;
  if (std::max(std::fabs(natural.width), std::fabs(natural.height)) >= options.highResEdge) interval *= 2;
  const double tolerance = std::max(interval / 2, 1.0);
  const std::vector<double> times = candidateTimes(duration, interval);

  double lastSeen = -std::numeric_limits<double>::infinity();
  double lastKept = -std::numeric_limits<double>::infinity();
  std::optional<std::array<float, 64>> previous;
  bool cancelled = false;
  auto walked = Thumbnailer::videoFrames(
      path, times,
      [&](double, double t, QImage image) {
        if (token.isCancelled()) {
          cancelled = true;
          return false;
        }
        // A wide tolerance can hand back the same frame twice.
        if (!(t > lastSeen)) return true;
        const auto grid = LumaGrid::compute(image);
        // previous stays as it was, so the next candidate is compared with the last usable grid.
        if (!grid) {
          lastSeen = t;
          return true;
        }
        bool keep = false, newShot = false;
        if (!previous) {
          keep = newShot = true;
        } else if (LumaGrid::meanDifference(*grid, *previous) > options.promoteDiff) {
          keep = newShot = true;
        } else if (t - lastKept >= options.coverageFloor) {
          keep = true;
        }
        if (keep) {
          // The image is moved out here, so its grid has to be computed before.
          sink(Frame{t, std::move(image), newShot});
          lastKept = t;
        }
        // Kept or not, this candidate becomes the reference, so a slow drift is judged step by
        // step and only the coverage floor catches it.
        previous = grid;
        lastSeen = t;
        return true;
      },
      options.maxSize, tolerance);
  // Asked before the walk's own error, so a cancelled run is reported as cancelled even if
  // decoding failed too.
  if (cancelled || token.isCancelled()) return unexpected(Error{true, {}});
  if (!walked) return unexpected(Error{false, walked.error()});
  return {};
}

}  // namespace tremvalo
