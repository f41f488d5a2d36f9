#pragma once
// The preview panel's arithmetic and decisions, apart from its widgets:
// canvas zoom, frame states at the playhead, the clip under a point, the
// overlay geometry and drag maths, the scrub bar's position to frame and
// the output loudness control's binding and labels. Pure functions of the
// session's state (main thread) or of plain values (any thread).
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/models/Clip.h"
#include "core/models/MediaAsset.h"
#include "core/models/Transform.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::preview_panel {

// ---- Tabs ----

// The active tab: the first open tab with the active id, else the timeline.
PreviewTab activeTab(const EditorViewModel& editor);
// The media item of an active media tab.
MediaAssetRef activeMediaAsset(const EditorViewModel& editor);

// ---- Canvas zoom ----

struct ZoomPreset {
  const char* text;
  double value;
};
const std::vector<ZoomPreset>& zoomPresets();
// "Fit" within 0.01 of 1, else the whole percent ("125%").
std::string zoomBadgeLabel(double zoom);
// Ctrl+wheel delta: a precise (pixel) delta × 0.005, else notches × 0.05.
double wheelZoomDelta(double pixelDeltaY, double angleDeltaY);
// Zooms by e^delta about `location` (from the canvas's top left) of a
// canvas of `canvasSize`, within 0.1…8, keeping the point under the
// pointer; nothing within 0.0001 of the current zoom.
void zoomAbout(EditorViewModel& editor, double delta, QPointF location, QSizeF canvasSize);
// The canvas in a region of `region`: fitted to the aspect, times zoom.
QSizeF fittedCanvasSize(double aspect, QSizeF region, double zoom);
// The aspect of the active tab's canvas: a pending generation's, else the
// timeline's.
double canvasAspect(const EditorViewModel& editor);

// ---- Frame states ----

struct TimelineFrameState {
  enum class Kind { none, covered, generating, offline };
  Kind kind = Kind::none;
  std::string label;          // generating
  std::optional<Clip> clip;   // offline
};
struct OfflineOverlay {
  std::optional<std::string> assetId;
  std::optional<std::string> path;
  bool isUnprocessable = false;
};
std::string generationStatusLabel(const GenerationStatus& status);
TimelineFrameState timelineFrameState(const EditorViewModel& editor);
std::optional<OfflineOverlay> offlineOverlay(const EditorViewModel& editor, const TimelineFrameState& state);
// Width ÷ height from "w:h", unreadable pieces dropped.
std::optional<double> aspectFromText(const std::string& text);
std::optional<double> generatingAspect(const EditorViewModel& editor);
// Where the generating panel's backdrop may come from, in the order they
// are tried: for each image item among the active item's request
// references (image addresses first, then reference images), its
// thumbnail, else its file.
struct ReferencePicture {
  std::optional<QImage> thumbnail;
  QString path;  // in the text form of QtFileName.h
  bool operator==(const ReferencePicture& o) const {
    return path == o.path && thumbnail.has_value() == o.thumbnail.has_value() &&
           (!thumbnail || thumbnail->cacheKey() == o.thumbnail->cacheKey());
  }
};
std::vector<ReferencePicture> generatingReferencePictures(const EditorViewModel& editor);
std::string unprocessablePrefill(const std::optional<std::string>& path);

// ---- Hit testing ----

// The clip seen under `point` of a view of `viewSize` at the playhead.
std::optional<std::string> clipIdAt(QPointF point, QSizeF viewSize, const EditorViewModel& editor);

// ---- Overlay geometry ----

enum class Corner { topLeft, topRight, bottomLeft, bottomRight };
inline constexpr Corner kAllCorners[] = {Corner::topLeft, Corner::topRight, Corner::bottomLeft, Corner::bottomRight};

// The part of an overlay of `size` that shows a frame of `aspect`.
QRectF videoContentRect(QSizeF size, double aspect);
// Where the transform places the clip on the content rectangle.
QRectF clipBox(const Transform& t, const QRectF& content);
// The first selected visual clip of the active timeline (none on a media tab).
std::optional<Clip> selectedVisualClip(const EditorViewModel& editor);

struct MoveResult {
  Transform transform;
  bool guideX = false;
  bool guideY = false;
};
// A move of the box by (dx, dy) points: edge snapping, then centre guides
// (8 points each), none for a rotated box. A collapsed rectangle keeps t.
MoveResult movedTransform(const Transform& t, QPointF delta, const QRectF& content);
// A corner drag; `aspect` keeps the source's shape when known.
Transform resizedTransform(const Transform& t, Corner corner, QPointF delta, const QRectF& content,
                           std::optional<double> aspect, bool rotated);
// A text clip's font scale for a corner drag of its box.
double textFontScale(double startScale, const Transform& t, Corner corner, QPointF delta, const QRectF& content);
// The bounding size of a box turned by `degrees`.
QSizeF rotatedBoundingSize(QSizeF box, double degrees);

// ---- Scrub bar ----

int64_t scrubFrame(double locationX, double width, int64_t durationFrames);

// ---- Output loudness control ----

inline constexpr double kLoudnessOffStop = -21;
double loudnessSliderValue(const EditorViewModel& editor);
// Sets normalisation and target from a stop, then applies them.
void setLoudnessSlider(EditorViewModel& editor, double value);
std::string loudnessLabel(const EditorViewModel& editor);
std::string loudnessShortLabel(const EditorViewModel& editor);
// "Обробка звуку 37%" for a mean of 0.375.
std::string bakeIndicatorText(double overall);

// ---- Transport row ----

// The ideal widths of the row's items; none for an item the active tab
// does not show.
struct TransportRowItems {
  int timecode = 0;
  std::optional<int> bake, loudnessFull, loudnessCompact, blur, capture, zoom;
};
struct TransportRowFit {
  int transportButtons = 5;  // 5, 3 (no go-to-end buttons) or 1 (play)
  bool bake = false, loudness = false, loudnessCompact = false, blur = false, capture = false, zoom = false;
};
inline constexpr int kTransportButtonWidth = 32;
inline constexpr int kTransportButtonSpacing = 10;
inline constexpr int kTransportRowSpacing = 6;
// What the row shows in `available` points (inside its insets). The
// timecode always keeps its whole width. A short row first takes the
// loudness control's compact form, then lets the lesser items go (bake
// chip, blur regions, capture, zoom) and the go-to-end buttons; only then
// the loudness control and the frame steps; play always stays.
TransportRowFit fitTransportRow(int available, const TransportRowItems& items);
// The width a fit takes (inside the insets).
int transportRowWidth(const TransportRowFit& fit, const TransportRowItems& items);
// The narrowest row that still shows the loudness control (compact, beside
// play and the frame steps); the panel is kept at least this wide.
int transportRowMinimumWidth(const TransportRowItems& items);

}  // namespace tremvalo::preview_panel
