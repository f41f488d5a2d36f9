#pragma once
// Geometry of vertical reels cut from a wider source: crop windows, their
// placement into canvas slots, camera keys from face windows, slow
// push-ins, two-speaker detection, the on-screen text being talked about
// and scene runs from face counts. Pure arithmetic, any thread.
//
// Rectangles are fractions of the source frame, origin top-left, y down.
// A 9:16 window over a 16:9 source is 0.31640625 of the width at full
// height.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/models/Transform.h"

namespace tremvalo::ReelFramingMath {

struct NormRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const NormRect&) const = default;
  double right() const { return x + w; }
  double bottom() const { return y + h; }
  double midX() const { return x + w / 2; }
  double midY() const { return y + h / 2; }
};

// The window to show at a source time (seconds, not scene-relative).
struct TrackKey {
  double time = 0;
  NormRect window;
  bool operator==(const TrackKey&) const = default;
};

struct SceneRun {
  double start = 0;
  double end = 0;
  int faces = 0;  // 0, 1 or 2
  bool operator==(const SceneRun&) const = default;
};

struct FaceSample {
  double time = 0;
  std::optional<NormRect> window;
};
struct FaceCount {
  double time = 0;
  int count = 0;
};
struct TextBox {
  NormRect rect;
  std::string text;
};
struct Span {
  double start = 0;
  double end = 0;
};
struct Duet {
  NormRect left;
  NormRect right;
  bool operator==(const Duet&) const = default;
};
struct Placement {
  Transform transform;
  Crop crop;
};

// The whole source drawn so that `window` lands exactly on `slot` (canvas
// fractions); outside a whole-canvas slot the crop hides the rest.
Placement placement(const NormRect& window, const NormRect& slot);
// The largest centred window with the target's aspect.
NormRect coverWindow(double sourcePixelAspect, double targetAspect);
// A still camera that moves only when the window leaves the deadzone,
// easing there over `settle` seconds.
std::vector<TrackKey> trackKeys(const std::vector<FaceSample>& samples, double deadzone, double settle);
// Windows shrunk progressively over the span so the picture grows by `zoom`.
std::vector<TrackKey> applyPunchIn(std::vector<TrackKey> keys, Span span, double zoom);
// Per-field median (the upper one of two); never called with no rects.
NormRect median(const std::vector<NormRect>& rects);
std::optional<Duet> duetFaces(const std::vector<std::vector<NormRect>>& samples);
std::optional<NormRect> spokenTextRegion(const std::vector<TextBox>& boxes, const std::vector<std::string>& spokenWords,
                                         const std::vector<std::string>& keywords);
std::vector<SceneRun> sceneRuns(const std::vector<FaceCount>& counts, double minScene);

// A word lower-cased and trimmed of non-alphanumerics at both ends.
std::string normalizedWord(const std::string& word);

}  // namespace tremvalo::ReelFramingMath
