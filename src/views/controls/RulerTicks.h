#pragma once
// Where the time ruler puts its ticks: major ticks with timecode labels at
// the first interval from a fixed list of seconds that is at least 80
// points wide, minor ticks between them, only within the strip (plus one
// interval beyond each edge while visiting). Pure arithmetic; the drawing
// lives beside the canvas.
#include <cstdint>
#include <string>
#include <vector>

namespace tremvalo {

struct RulerTicks {
  struct Major {
    int64_t frame = 0;
    double x = 0;  // from the strip's left edge
    std::string label;
  };
  struct Minor {
    int64_t frame = 0;
    double x = 0;
    double height = 4;  // 6 for the half-interval tick
  };
  int64_t interval = 0;   // frames between majors; 0 when nothing is drawn
  int64_t divisions = 0;  // minor steps per interval; 0 for none
  std::vector<Major> majors;
  std::vector<Minor> minors;

  // The major interval in frames: the first of 1, 2, 5, 10, 15, 30, 60,
  // 120, 300, 600, 1200, 1800, 3600 seconds that is ≥ 80 points; an hour
  // when none is.
  static int64_t tickInterval(double pixelsPerFrame, int64_t fps);
  // The ticks of a strip `width` wide whose left edge shows
  // scrollOffsetX ÷ pixelsPerFrame.
  static RulerTicks layout(double width, int64_t fps, double pixelsPerFrame, double scrollOffsetX);
};

}  // namespace tremvalo
