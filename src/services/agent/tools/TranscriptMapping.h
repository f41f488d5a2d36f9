#pragma once
// Mapping one clip's source-time items (words, segments, detections) onto
// the timeline: the clip's source window in source frames and the frame of
// a source position. Shared by the transcript, glance and detection tools.
#include <cstdint>
#include <optional>
#include <utility>

#include "core/models/Clip.h"
#include "core/platform/json/Json.h"

namespace tremvalo::transcriptMapping {

// The timeline's rate as used for mapping: at least 1.
double timelineRate(int64_t fps);

struct ClipWindow {
  double fps = 1;
  double speed = 1;  // at least 0.0001
  double lo = 0;     // trim start, source frames
  double hi = 0;     // exclusive
  int64_t clipStart = 0;

  static ClipWindow of(const Clip& clip, int64_t fps);
  // [start, end) in source frames clipped to the window; none when
  // nothing is left or a time is not finite.
  std::optional<std::pair<double, double>> clipped(double startSeconds, double endSeconds) const;
  // The midpoint of the span lies in [lo, hi).
  bool holdsMidpoint(double startSeconds, double endSeconds) const;
  // The project frame of a source position, half away from zero; a
  // ToolError when it does not fit a frame number.
  int64_t frame(double sourceFrame) const;
  // Both ends of a clipped span; the end never below the start.
  std::pair<int64_t, int64_t> frames(const std::pair<double, double>& span) const;
};

// Seconds as a decimal of three places ("%.3f"), null when not finite.
Json seconds3(double value);
Json seconds3(const std::optional<double>& value);

}  // namespace tremvalo::transcriptMapping
