#pragma once
// Representative frames of a video for visual search: candidates at a
// fixed interval, reduced to an 8 × 8 luma grid; a candidate is kept when
// it differs clearly from the previous candidate (a new shot) or when the
// coverage floor has passed since the last kept frame.
//
// Threading contract: sample() blocks while it decodes; call it from a
// worker, never the main thread. The sink runs on the calling thread, in
// time order; the token is checked before each candidate.
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QSize>

#include "core/platform/async/Cancellation.h"
#include "core/platform/base/Expected.h"
#include "core/platform/media/MediaError.h"

namespace tremvalo {

namespace LumaGrid {
// 64 luma values (0…255) of the picture drawn into 8 × 8, row by row;
// none for an empty picture.
std::optional<std::array<float, 64>> compute(const QImage& image);
// Mean absolute difference of two grids, summed in cell order.
float meanDifference(const std::array<float, 64>& a, const std::array<float, 64>& b);
}  // namespace LumaGrid

namespace FrameSampler {

struct Options {
  double candidateInterval = 2;
  double coverageFloor = 8;
  float promoteDiff = 12;
  QSize maxSize{512, 512};
  double highResEdge = 3000;
};

struct Frame {
  double time = 0;  // of the decoded picture, not the asked time
  QImage image;     // upright, within maxSize
  bool isNewShot = false;
};

struct Error {
  bool cancelled = false;
  MediaError media;
};

// t_k = interval / 2 + k × interval while below the duration; duration / 2
// when that gives none; nothing for a duration that is not positive.
std::vector<double> candidateTimes(double duration, double interval);

using Sink = std::function<void(Frame)>;
// No video track, or a duration of 0 or less: no frames and no error.
Expected<void, Error> sample(const std::string& path, double duration, const Options& options,
                             const CancellationToken& token, const Sink& sink);

}  // namespace FrameSampler
}  // namespace tremvalo
