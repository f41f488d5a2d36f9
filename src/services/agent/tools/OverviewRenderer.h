#pragma once
// A storyboard of one video window: the window sampled every second (or at
// 120 points when longer), frames that look like the last kept one
// dropped, at most 36 moments on 160 x 90 tiles six to a row, each stamped
// with its time, as one JPEG. Blocks while it decodes: call it on a
// worker. Knows nothing of the project.
#include <QImage>
#include <string>
#include <vector>

#include "core/platform/base/Expected.h"

namespace tremvalo::OverviewRenderer {

struct Sheet {
  std::string jpeg;
  std::vector<double> tileTimestamps;  // seconds, in tile order
};

struct RenderError {
  std::string message;
};

struct Moment {
  double t = 0;
  QImage image;
};

inline constexpr int kTileWidth = 160;
inline constexpr int kTileHeight = 90;
inline constexpr int kColumns = 6;
inline constexpr int kMaxTiles = 36;

Expected<Sheet, RenderError> make(const std::string& path, double start, double end);
// The sheet of at least one moment; none when it cannot be drawn into.
std::optional<QImage> render(const std::vector<Moment>& moments);
// "1:15" below an hour, "1:02:05" from one on; whole seconds, halves up.
std::string timeLabel(double seconds);

}  // namespace tremvalo::OverviewRenderer
