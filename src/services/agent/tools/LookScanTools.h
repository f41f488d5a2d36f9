#pragma once
// The agent tools that look at a clip's source pictures and change
// nothing: detect_sensitive_regions (text and faces to redact, in the
// boxes and spans set_blur_regions takes) and detect_glances (short
// glance-away moments of a talking head). Both decode and analyse off the
// main thread and hold the session by QPointer while they wait; a session
// that closes meanwhile stops the scan and ends the call with "Editor not
// available".
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <QPointer>
#include <qcoro/qcorotask.h>

#include "core/platform/json/Json.h"
#include "services/agent/tools/GlanceDetector.h"
#include "services/agent/tools/SensitiveRegionScanner.h"
#include "services/agent/tools/ToolResult.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::LookScanTools {

// detect_sensitive_regions (ToolExecutorSensitiveRegions.cpp).
QCoro::Task<ToolResult> detectSensitiveRegions(QPointer<EditorViewModel> editor, Json args);

// The scan's frame mapping: source seconds back onto timeline frames.
struct ScanFrames {
  int64_t scanStart = 0;
  int64_t scanEnd = 0;  // exclusive
  int64_t clipStart = 0;
  int64_t trimStart = 0;
  double fps = 1;     // at least 1
  double speed = 1;   // at least 0.0001
  double step = 1;    // window length / planned samples, frames
  double first = 0;   // earliest and latest sample time read
  double last = 0;
  int64_t half = 0;   // half a step, rounded
  // clipStart + round((t × fps − trimStart) / speed); a ToolError for a time
  // that maps outside the frame range.
  int64_t frameOf(double seconds) const;
  std::array<int64_t, 2> span(double firstSeen, double lastSeen) const;
};

// At most cap items, evenly chosen, the first and the last kept.
template <class T>
std::vector<T> downsample(const std::vector<T>& items, size_t cap) {
  if (cap < 2 || cap >= items.size()) return items;
  std::vector<T> out;
  const double stride = double(items.size() - 1) / double(cap - 1);
  for (size_t i = 0; i < cap; ++i) out.push_back(items[static_cast<size_t>(std::round(stride * double(i)))]);
  return out;
}

// The text entries in reading order, at most 200; `total` gets the number
// of clusters before the cut. A sensitive text is reported masked.
Json textEntries(const std::vector<SensitiveRegionScanner::RawText>& raw, const ScanFrames& frames, size_t& total);
Json faceEntries(const std::vector<SensitiveRegionScanner::FaceSample>& samples, const ScanFrames& frames);
// {x, y, w, h} to 4 decimals.
Json rectJSON(const RegionRect& r);

// detect_glances (ToolExecutorGlances.cpp).
QCoro::Task<ToolResult> detectGlances(QPointer<EditorViewModel> editor, Json args);
// A run in the clip's source seconds as [start, end] timeline frames, kept
// inside the clip; a ToolError for times outside the frame range.
std::array<int64_t, 2> glanceSpan(const Clip& clip, double fps, const GlanceDetector::Run& run);

}  // namespace tremvalo::LookScanTools
