/*
 * Turns a time window of a video into one contact-sheet JPEG. make picks evenly spaced times, has
 * the frames decoded in order, drops near repeats, thins what is left to the tile limit and hands
 * it to render, which paints the grid and stamps each tile through timeLabel. The same list of
 * kept moments feeds both the picture and the returned timestamps, so the two stay in step.
 * Failures come back as a RenderError with a message.
 */
#include "services/agent/tools/OverviewRenderer.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include "core/platform/media/Asset.h"
#include "core/platform/media/ImageEncoder.h"
#include "core/platform/media/Thumbnailer.h"
#include "services/search/indexing/FrameSampler.h"

namespace tremvalo::OverviewRenderer {

namespace {
constexpr int kLabelHeight = 14;
// Mean luma difference up to which two frames count as the same picture.
constexpr float kDistinctLuma = 12;
}  // namespace

std::string timeLabel(double seconds) {
  const double rounded = std::round(seconds);
  // Finiteness is tested before the cast, which would be undefined for NaN or infinity; those and
  // negative times print as "0:00". Rounding comes before the hour test, so 3599.6 prints as
  // "1:00:00".
  const long long s = std::isfinite(rounded) && rounded > 0 ? static_cast<long long>(rounded) : 0;
  char buf[48];
  if (s < 3600) std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  else std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
  return buf;
}

std::optional<QImage> render(const std::vector<Moment>& moments) {
  if (moments.empty()) return std::nullopt;
  const int n = static_cast<int>(moments.size());
  // Fewer moments than a full row give a narrower sheet, and the row count rounds up: 4 moments
  // make 4 x 1 tiles, 8 make 6 x 2 with black in the unused places.
  const int columns = std::min(n, kColumns);
  const int rows = (n + columns - 1) / columns;
  QImage sheet(columns * kTileWidth, rows * kTileHeight, QImage::Format_ARGB32_Premultiplied);
  if (sheet.isNull()) return std::nullopt;
  sheet.fill(Qt::black);
  QPainter p(&sheet);
  if (!p.isActive()) return std::nullopt;
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont font(QStringLiteral("Helvetica"));
  font.setBold(true);
  font.setPixelSize(10);
  p.setFont(font);
  const QFontMetricsF metrics(font);
  for (int i = 0; i < n; ++i) {
    const QRectF tile((i % columns) * kTileWidth, (i / columns) * kTileHeight, kTileWidth, kTileHeight);
    // The picture is stretched to fill the tile; its aspect ratio is not kept.
    p.drawImage(tile, moments[static_cast<size_t>(i)].image);
    const QString label = QString::fromStdString(timeLabel(moments[static_cast<size_t>(i)].t));
    const double w = std::floor(metrics.horizontalAdvance(label)) + 8;
    p.fillRect(QRectF(tile.left(), tile.top(), w, kLabelHeight), QColor(0, 0, 0, 166));
    p.setPen(Qt::white);
    p.drawText(QPointF(tile.left() + 4, tile.top() + kLabelHeight - 3.5), label);
  }
  // Painting has to finish before the image it draws into is handed out.
  p.end();
  return sheet;
}

Expected<Sheet, RenderError> make(const std::string& path, double start, double end) {
  // A file without pictures says so whatever the window.
  const auto probed = Asset::probe(path);
  if (!probed || !probed->hasVideo()) return unexpected(RenderError{"No video track available"});
  const double length = end - start;
  // A 60 s window gets a step of 1 s, a 600 s window one of 5 s, which keeps long windows near 120
  // samples.
  const double step = length <= 0.001 ? 1.0 : std::max(length / 120, 1.0);
  std::vector<double> times;
  // Samples sit in the middle of their steps: 0.5, 1.5 and so on from a start of 0. A window of
  // 0.4 s ends before its first sample and is refused as too short.
  for (double t = start + step / 2; t < end && times.size() < 1000; t += step) times.push_back(t);
  if (times.empty()) return unexpected(RenderError{"Window too short for a overview"});

  std::vector<Moment> kept;
  std::optional<std::array<float, 64>> lastGrid;
  const auto walked = Thumbnailer::videoFrames(
      path, times,
      [&](double, double actual, QImage image) {
        // Neighbouring requests can land on the same decoded frame, so a frame must be strictly
        // later than the last kept one.
        if (!kept.empty() && !(actual > kept.back().t)) return true;
        const auto grid = LumaGrid::compute(image);
        // Compared with the last kept frame, not the last decoded one, so a slow change adds up
        // until it passes the threshold. A frame without a grid is kept, and so is the one after
        // it.
        if (grid && lastGrid && LumaGrid::meanDifference(*grid, *lastGrid) <= kDistinctLuma) return true;
        kept.push_back({actual, std::move(image)});
        lastGrid = grid;
        return true;
      },
      QSize(320, 180), step / 2);
  if (!walked) return unexpected(RenderError{"No video track available"});
  if (kept.empty()) return unexpected(RenderError{"Could not decode frames for overview"});
  if (kept.size() > static_cast<size_t>(kMaxTiles)) {
    std::vector<Moment> chosen;
    const size_t n = kept.size();
    // Picks evenly across the whole window instead of cutting off its end: of 100 frames it takes
    // 0, 2, 5 and so on up to 97.
    for (size_t i = 0; i < static_cast<size_t>(kMaxTiles); ++i) chosen.push_back(kept[n * i / kMaxTiles]);
    kept = std::move(chosen);
  }
  const std::optional<QImage> sheet = render(kept);
  const std::optional<std::string> jpeg = sheet ? ImageEncoder::encodeJPEG(*sheet, 0.7) : std::nullopt;
  if (!jpeg) return unexpected(RenderError{"Failed to compose overview"});
  Sheet out{*jpeg, {}};
  for (const Moment& m : kept) out.tileTimestamps.push_back(m.t);
  return out;
}

}  // namespace tremvalo::OverviewRenderer
