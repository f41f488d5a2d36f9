#include "views/controls/RulerTicks.h"

#include <algorithm>
#include <cmath>

#include "core/platform/base/Checked.h"
#include "core/utilities/Timecode.h"

namespace tremvalo {

int64_t RulerTicks::tickInterval(double ppf, int64_t fps) {
  static constexpr int64_t kSeconds[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200, 1800, 3600};
  const double needed = 80 / ppf;
  for (int64_t s : kSeconds) {
    const int64_t c = s * fps;
    if (static_cast<double>(c) >= needed) return c;
  }
  return 3600 * fps;
}

RulerTicks RulerTicks::layout(double width, int64_t fps, double ppf, double scrollX) {
  RulerTicks out;
  if (!(ppf > 0) || !std::isfinite(ppf) || fps < 1 || !std::isfinite(scrollX) || !(width >= 0)) return out;
  const int64_t u = tickInterval(ppf, fps);
  if (u < 1) return out;
  const double firstD = std::trunc(scrollX / ppf);
  const double lastD = std::trunc((scrollX + width) / ppf);
  // Far beyond any real timeline; keeps the frame arithmetic in range.
  constexpr double kLimit = 4e15;
  if (std::fabs(firstD) > kLimit || std::fabs(lastD) > kLimit) return out;
  const int64_t first = static_cast<int64_t>(firstD);
  const int64_t start = std::max<int64_t>(first - u, 0);
  const int64_t last = static_cast<int64_t>(lastD) + u;
  out.interval = u;

  const double spacing = ppf * static_cast<double>(u);
  int64_t n = 0;
  for (int64_t d : {10, 5, 4, 2})
    if (spacing / static_cast<double>(d) >= 12) {
      n = d;
      break;
    }
  if (n > u) n = 0;
  out.divisions = n;
  if (n > 0) {
    const int64_t s = u / n;
    for (int64_t j = (start / s) * s; j <= last; j += s) {
      if (j % u == 0) continue;
      const double x = ppf * static_cast<double>(j) - scrollX;
      if (x < 0 || x > width) continue;
      const bool half = n % 2 == 0 && j % (u / 2) == 0;
      out.minors.push_back({j, x, half ? 6.0 : 4.0});
    }
  }
  for (int64_t h = (start / u) * u; h <= last; h += u) {
    const double x = ppf * static_cast<double>(h) - scrollX;
    if (x < 0 || x > width) continue;
    out.majors.push_back({h, x, formatTimecode(h, fps)});
  }
  return out;
}

}  // namespace tremvalo
