/*
 * Computes what the preview panel shows and turns gestures on it into new values: the active tab,
 * canvas zoom, offline and generating states, hit tests, clip boxes, scrubbing, loudness and the
 * transport row's layout. Nothing is remembered between calls; the functions read the editor
 * afresh, and only zoomAbout and setLoudnessSlider write to it. Clip geometry is in fractions of
 * the canvas, so the drag functions divide pixel deltas by the video rectangle and return a new
 * Transform for the caller to store. The result of timelineFrameState feeds offlineOverlay, and
 * transportRowWidth is the one measure behind both row-fitting functions.
 */
#include "services/preview/PreviewPanelModel.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

#include "core/platform/base/CNumbers.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"
#include "session/editor/PreviewAudioMastering.h"

namespace tremvalo::preview_panel {

namespace {

std::string rectText(const QRectF& r) {
  return cFormat("(%f, %f, %f, %f)", r.x(), r.y(), r.width(), r.height());
}

}  // namespace

// An active id that matches no open tab yields the timeline tab, so callers have no missing-tab
// case to handle.
PreviewTab activeTab(const EditorViewModel& editor) {
  for (const PreviewTab& tab : editor.previewTabs())
    if (tab.id() == editor.activePreviewTabId()) return tab;
  return PreviewTab::timeline();
}

// Null on the timeline tab, and also when a media tab's asset is no longer in the list, so callers
// must test the result even after checking the tab.
MediaAssetRef activeMediaAsset(const EditorViewModel& editor) {
  const PreviewTab tab = activeTab(editor);
  if (!tab.isMedia()) return nullptr;
  for (const MediaAssetRef& a : editor.mediaAssets())
    if (a && a->id() == tab.mediaId) return a;
  return nullptr;
}

// ---- Canvas zoom ----

const std::vector<ZoomPreset>& zoomPresets() {
  // Zoom is relative to the fitted size, which fittedCanvasSize multiplies by it. 1.0 is therefore
  // "Fit", not one source pixel per screen pixel.
  static const std::vector<ZoomPreset> presets = {{"25%", 0.25}, {"50%", 0.5},  {"75%", 0.75}, {"Fit", 1.0},
                                                  {"125%", 1.25}, {"150%", 1.5}, {"200%", 2.0}};
  return presets;
}

std::string zoomBadgeLabel(double zoom) {
  // The tolerance keeps tiny drifts from wheel zooming from showing as a percentage: 1.004 still
  // reads "Fit".
  if (std::abs(zoom - 1) < 0.01) return "Fit";
  return std::to_string(checked::toInt<int64_t>(zoom * 100).value_or(0)) + "%";
}

// The result is an exponent for zoomAbout, not a factor. A pixel delta takes precedence when there
// is one; otherwise 120 angle units give 0.05, and exp(0.05) is about 1.051, so such a step zooms
// by some 5%.
double wheelZoomDelta(double pixelDeltaY, double angleDeltaY) {
  if (pixelDeltaY != 0) return pixelDeltaY * 0.005;
  return angleDeltaY / 120.0 * 0.05;
}

void zoomAbout(EditorViewModel& editor, double delta, QPointF location, QSizeF canvasSize) {
  if (delta == 0) return;
  const double z0 = editor.canvasZoom();
  // Through the exponential, opposite deltas cancel and steps feel equal at every zoom: +0.05 then
  // -0.05 returns to the start unless a limit below cut in.
  double z1 = std::exp(delta) * z0;
  if (z1 <= 0.1) z1 = 0.1;
  if (z1 > 8) z1 = 8;
  // At a limit the zoom no longer changes, and returning here keeps the offset from moving as
  // well. The test of z0 protects the divisions below.
  if (std::abs(z1 - z0) < 0.0001 || z0 <= 0) return;
  const QSizeF o = editor.canvasOffset();
  const double w = canvasSize.width(), h = canvasSize.height();
  // Keeps the content under the pointer in place, for a canvas that is centred and then shifted by
  // the offset. canvasSize is the size at z0 and location is measured from the canvas's top left.
  // Half the growth undoes the centring; the last term undoes the pointer's own shift. With w =
  // 800, zoom 1 to 2 and location.x = 200, the offset grows by 400 - 200 = 200; at the middle, x =
  // 400, by 0.
  editor.setCanvasOffset(QSizeF(o.width() + w / z0 * (z1 - z0) * 0.5 + location.x() * (1 - z1 / z0),
                                o.height() + h / z0 * (z1 - z0) * 0.5 + location.y() * (1 - z1 / z0)));
  editor.setCanvasZoom(z1);
}

QSizeF fittedCanvasSize(double aspect, QSizeF region, double zoom) {
  // Written as a negated comparison so that a NaN aspect is rejected too.
  if (!(aspect > 0) || region.height() <= 0 || region.width() <= 0) return {0, 0};
  // Fills the height if the resulting width fits, otherwise the width. An aspect of 2 in a 1000 x
  // 1000 region would need 2000 across, so it becomes 1000 x 500.
  QSizeF fitted = aspect * region.height() <= region.width() ? QSizeF(aspect * region.height(), region.height())
                                                             : QSizeF(region.width(), region.width() / aspect);
  return fitted * zoom;
}

// While the active media tab's asset is generating, its requested ratio decides the canvas shape.
// Otherwise the timeline's does, with 16:9 standing in when the timeline has no height.
double canvasAspect(const EditorViewModel& editor) {
  if (std::optional<double> a = generatingAspect(editor)) return *a;
  const Timeline& t = editor.activeTimeline();
  return t.height > 0 ? double(t.width) / double(t.height) : 16.0 / 9.0;
}

// ---- Frame states ----

std::string generationStatusLabel(const GenerationStatus& status) {
  switch (status.kind()) {
    case GenerationStatus::Kind::preparing: return "Preparing...";
    case GenerationStatus::Kind::downloading: return "Downloading...";
    case GenerationStatus::Kind::rendering: return "Rendering...";
    default: return "Generating...";
  }
}

// Judges the visible, non-text clips under the playhead. A single clip whose media is available
// settles the answer as covered, whatever its track; failing that, generating outranks offline.
// The label and the offline clip come from the first match in track order.
TimelineFrameState timelineFrameState(const EditorViewModel& editor) {
  if (activeTab(editor).isMedia()) return {};
  const bool anyGenerating = std::any_of(editor.mediaAssets().begin(), editor.mediaAssets().end(),
                                         [](const MediaAssetRef& a) { return a && a->isGenerating(); });
  // With nothing offline, unprocessable, missing or generating, the walk over the clips could find
  // nothing to report, so it is skipped.
  if (editor.offlineMediaRefs().empty() && editor.unprocessableMediaRefs().empty() &&
      editor.missingMediaRefs().empty() && !anyGenerating)
    return {};
  const int64_t frame = editor.playheadState().timelineFrame();
  std::optional<std::string> label;
  std::optional<Clip> offline;
  for (const Track& track : editor.activeTimeline().tracks) {
    if (track.type == ClipType::audio || track.hidden) continue;
    for (const Clip& clip : track.clips) {
      if (clip.mediaType == ClipType::text) continue;
      // The end is exclusive: a clip starting at 10 and lasting 5 frames is live on frames 10 to
      // 14, so adjoining clips don't overlap.
      if (!(clip.startFrame <= frame && frame < clip.startFrame + clip.durationFrames)) continue;
      if (!(clip.opacityAt(frame) > 0.01)) continue;
      MediaAssetRef generating;
      for (const MediaAssetRef& a : editor.mediaAssets())
        if (a && a->id() == clip.mediaRef && a->isGenerating()) {
          generating = a;
          break;
        }
      if (generating) {
        if (!label) label = generationStatusLabel(generating->generationStatus());
        // A generating clip is set aside before the offline test, so it counts neither as covering
        // the frame nor as offline.
        continue;
      }
      if (!editor.isMediaOffline(clip.mediaRef)) return {TimelineFrameState::Kind::covered, {}, {}};
      if (!offline) offline = clip;
    }
  }
  if (label) return {TimelineFrameState::Kind::generating, *label, {}};
  if (offline) return {TimelineFrameState::Kind::offline, {}, offline};
  return {};
}

// An offline asset in the active media tab comes first, then the clip found by timelineFrameState.
// That function reports nothing on a media tab, so the two sources don't compete when the state
// was computed from the same editor.
std::optional<OfflineOverlay> offlineOverlay(const EditorViewModel& editor, const TimelineFrameState& state) {
  auto unprocessable = [&](const std::string& ref) {
    // An item in both sets counts as missing, not as unprocessable.
    return editor.unprocessableMediaRefs().count(ref) && !editor.missingMediaRefs().count(ref);
  };
  if (MediaAssetRef a = activeMediaAsset(editor);
      a && a->generationStatus().kind() == GenerationStatus::Kind::none && editor.isMediaOffline(a->id())) {
    OfflineOverlay o{a->id(), std::nullopt, unprocessable(a->id())};
    if (a->url().isLocalFile()) o.path = filename::localPath(a->url());
    return o;
  }
  if (state.kind == TimelineFrameState::Kind::offline && state.clip) {
    OfflineOverlay o{state.clip->mediaRef, std::nullopt, unprocessable(state.clip->mediaRef)};
    // By the record alone: an offline file may be one whose mount stopped
    // answering, and this runs on every redraw of the viewer.
    if (editor.mediaResolver())
      if (std::optional<QUrl> url = editor.mediaResolver()->namedURL(state.clip->mediaRef))
        o.path = url->isLocalFile() ? filename::localPath(*url) : url->toString().toStdString();
    return o;
  }
  return std::nullopt;
}

// Pieces that aren't numbers are dropped before counting, and exactly two positive numbers must
// remain: "16:9" gives 1.78, while "auto" and "1:2:3" give none.
std::optional<double> aspectFromText(const std::string& text) {
  std::vector<double> numbers;
  for (const QString& piece : QString::fromStdString(text).split(':', Qt::SkipEmptyParts)) {
    bool ok = false;
    const double v = piece.toDouble(&ok);
    if (ok) numbers.push_back(v);
  }
  if (numbers.size() != 2 || !(numbers[0] > 0) || !(numbers[1] > 0)) return std::nullopt;
  return numbers[0] / numbers[1];
}

// None unless the active media tab's asset is generating and its ratio parses; canvasAspect then
// uses the timeline's shape.
std::optional<double> generatingAspect(const EditorViewModel& editor) {
  MediaAssetRef a = activeMediaAsset(editor);
  if (!a || !a->isGenerating()) return std::nullopt;
  return aspectFromText(a->generationInput() ? a->generationInput()->aspectRatio : std::string());
}

// Pictures keep the order of the input, image URL assets before reference images, and repeated ids
// stay repeated. Ids that are unknown or not images are skipped. A loaded thumbnail is preferred
// to the local file, and an image with neither is left out.
std::vector<ReferencePicture> generatingReferencePictures(const EditorViewModel& editor) {
  MediaAssetRef a = activeMediaAsset(editor);
  if (!a || !a->generationInput()) return {};
  const GenerationInput& input = *a->generationInput();
  std::vector<std::string> ids = input.imageURLAssetIds.value_or(std::vector<std::string>{});
  for (const std::string& id : input.referenceImageAssetIds.value_or(std::vector<std::string>{})) ids.push_back(id);
  std::vector<ReferencePicture> out;
  for (const std::string& id : ids) {
    const auto& assets = editor.mediaAssets();
    auto item = std::find_if(assets.begin(), assets.end(), [&](const MediaAssetRef& m) { return m && m->id() == id; });
    if (item == assets.end() || (*item)->type() != ClipType::image) continue;
    if ((*item)->thumbnail() && !(*item)->thumbnail()->isNull())
      out.push_back({(*item)->thumbnail(), {}});
    else if ((*item)->url().isLocalFile())
      out.push_back({std::nullopt, (*item)->url().toLocalFile()});
  }
  return out;
}

std::string unprocessablePrefill(const std::optional<std::string>& path) {
  const std::string name =
      path ? filename::nameOf(*path) : std::string("(unknown)");
  return "A clip's media couldn't be prepared for playback.\n\nFile: " + name +
         "\n\nWhat were you doing when this happened?";
}

// ---- Hit testing ----

std::optional<std::string> clipIdAt(QPointF point, QSizeF viewSize, const EditorViewModel& editor) {
  const Timeline& timeline = editor.activeTimeline();
  if (viewSize.width() <= 0 || viewSize.height() <= 0 || timeline.height <= 0) return std::nullopt;
  const double a = double(timeline.width) / double(timeline.height);
  // Fits the timeline's shape into the view at zoom 1 and without an offset, so the point must be
  // given in that same unzoomed space.
  QSizeF canvas = a < viewSize.width() / viewSize.height() ? QSizeF(a * viewSize.height(), viewSize.height())
                                                           : QSizeF(viewSize.width(), viewSize.width() / a);
  if (canvas.width() <= 0 || canvas.height() <= 0) return std::nullopt;
  const QPointF origin((viewSize.width() - canvas.width()) / 2, (viewSize.height() - canvas.height()) / 2);
  const int64_t f = editor.playheadState().timelineFrame();
  auto live = [f](const Clip& c) {
    return c.startFrame <= f && f < c.startFrame + c.durationFrames && c.opacityAt(f) > 0.01;
  };

  // Text is searched first, so a hit on it beats every picture. The loop runs to its end on
  // purpose of the result: the last matching text in track order is the one kept.
  std::optional<std::string> text;
  for (const Track& track : timeline.tracks) {
    if (track.hidden) continue;
    for (const Clip& c : track.clips) {
      if (c.mediaType != ClipType::text || !live(c)) continue;
      const Transform& t = c.transform;
      const QRectF box(origin.x() + (t.centerX - t.width / 2) * canvas.width(),
                       origin.y() + (t.centerY - t.height / 2) * canvas.height(), t.width * canvas.width(),
                       t.height * canvas.height());
      if (box.contains(point)) text = c.id;
    }
  }
  if (text) return text;

  // Pictures are searched only when no text was hit, and here the first match in track order is
  // returned.
  for (const Track& track : timeline.tracks) {
    if (track.hidden || track.type == ClipType::audio) continue;
    for (const Clip& c : track.clips) {
      const bool visual = c.mediaType == ClipType::video || c.mediaType == ClipType::image ||
                          c.mediaType == ClipType::lottie || c.mediaType == ClipType::sequence;
      if (!visual || !live(c)) continue;
      // Crop keyframes are sampled by frames since the clip's start, whereas transformAt takes the
      // timeline frame; the two must not be swapped.
      const int64_t rel = f - c.startFrame;
      const Transform t = c.transformAt(f);
      const double w = t.width, h = t.height;
      const double bw = w * canvas.width(), bh = h * canvas.height();
      if (!(bw > 0) || !(bh > 0)) continue;
      const double left = t.centerX - w / 2, top = t.centerY - h / 2;
      const QPointF centre(origin.x() + left * canvas.width() + bw / 2, origin.y() + top * canvas.height() + bh / 2);
      const Crop crop = c.cropTrack ? c.cropTrack->sample(rel, c.crop) : c.crop;
      const double theta = t.rotation * M_PI / 180.0;
      const double dx = point.x() - centre.x(), dy = point.y() - centre.y();
      // Turns the pointer's offset back by the clip's rotation, so that an upright box can be
      // tested. At 90 degrees a point 10 px below the centre (dx 0, dy 10) becomes u = 10, v = 0,
      // which is on the clip's own right side.
      const double u = std::cos(theta) * dx + std::sin(theta) * dy;
      const double v = std::cos(theta) * dy - std::sin(theta) * dx;
      // Crop values are fractions of the uncropped box, and the rotation centre stays that of the
      // uncropped box. With bw = 200 and crop.left = 0.25, hits start at u = -100 + 50 = -50.
      if (-bw / 2 + crop.left * bw <= u && u <= bw / 2 - crop.right * bw && -bh / 2 + crop.top * bh <= v &&
          v <= bh / 2 - crop.bottom * bh)
        return c.id;
    }
  }
  return std::nullopt;
}

// ---- Overlay geometry ----

QRectF videoContentRect(QSizeF size, double aspect) {
  // Centres the largest rectangle of the given aspect: aspect 2 in 1000 x 1000 gives 1000 x 500 at
  // (0, 250). Unusable input gives an empty rectangle, which the drag functions check for before
  // dividing.
  const double W = size.width(), H = size.height();
  if (W <= 0 || H <= 0 || !(aspect > 0)) return {};
  const QSizeF s = aspect < W / H ? QSizeF(H * aspect, H) : QSizeF(W, W / aspect);
  return QRectF(QPointF((W - s.width()) / 2, (H - s.height()) / 2), s);
}

// Maps a centre-based fractional transform to pixels and leaves rotation out. In a rectangle at
// (0, 250) of 1000 x 500, a centred clip of 0.5 x 0.5 gets the box (250, 375, 500, 250).
QRectF clipBox(const Transform& t, const QRectF& r) {
  return QRectF(r.x() + (t.centerX - t.width * 0.5) * r.width(), r.y() + (t.centerY - t.height * 0.5) * r.height(),
                t.width * r.width(), t.height * r.height());
}

// With several clips selected, the first in track order is returned. Clips on audio tracks are
// passed over.
std::optional<Clip> selectedVisualClip(const EditorViewModel& editor) {
  if (activeTab(editor).isMedia() || editor.selectedClipIds().empty()) return std::nullopt;
  for (const Track& track : editor.activeTimeline().tracks) {
    if (track.type == ClipType::audio) continue;
    for (const Clip& c : track.clips)
      if (editor.selectedClipIds().count(c.id)) return c;
  }
  return std::nullopt;
}

// The delta is added to t, so t must be the transform from which the delta is measured. A
// collapsed rectangle returns t unchanged with both guides off.
MoveResult movedTransform(const Transform& t, QPointF delta, const QRectF& r) {
  MoveResult out{t, false, false};
  if (!(r.width() > 0) || !(r.height() > 0)) {
    Log::preview().warning("movedTransform: collapsed videoRect " + rectText(r) + " — skipping");
    return out;
  }
  out.transform.centerX = t.centerX + delta.x() / r.width();
  out.transform.centerY = t.centerY + delta.y() / r.height();
  // Rotated clips move freely: neither snapping nor guides apply to them.
  if (t.rotation != 0) return out;
  // The tolerance is 8 px as a fraction of the canvas, 0.008 at 1000 px wide. Edges snap first, so
  // the centre tests below see the snapped position and have the last word.
  out.transform.snapToCanvasEdges(8 / r.width());
  // The flags are taken before the centre is set, so a guide shows exactly when its axis snaps: at
  // 1000 px, 0.493 snaps to 0.5 and 0.49 does not.
  out.guideX = std::abs(out.transform.centerX - 0.5) < 8 / r.width();
  out.guideY = std::abs(out.transform.centerY - 0.5) < 8 / r.height();
  if (out.guideX) out.transform.centerX = 0.5;
  if (out.guideY) out.transform.centerY = 0.5;
  return out;
}

// Works on the four edges and moves only the two at the dragged corner, leaving the opposite
// corner as the anchor. k, when positive, is the width-to-height ratio to keep, in canvas
// fractions rather than pixels.
Transform resizedTransform(const Transform& t, Corner c, QPointF delta, const QRectF& r,
                           std::optional<double> k, bool rotated) {
  if (r.width() <= 0 || r.height() <= 0) {
    Log::preview().warning("resizedTransform: collapsed videoRect " + rectText(r) + " — skipping");
    return t;
  }
  constexpr double m = 0.05;
  double L = t.centerX - t.width / 2, T = t.centerY - t.height / 2;
  double Rt = L + t.width, B = T + t.height;
  const double ddx = delta.x() / r.width(), ddy = delta.y() / r.height();
  const bool left = c == Corner::topLeft || c == Corner::bottomLeft;
  const bool top = c == Corner::topLeft || c == Corner::topRight;
  // The dragged edge stops m short of the fixed one, so a box can't be turned inside out by
  // dragging past its anchor.
  if (left) L = std::min(L + ddx, Rt - m);
  else Rt = std::max(Rt + ddx, L + m);
  if (top) T = std::min(T + ddy, B - m);
  else B = std::max(B + ddy, T + m);

  // Both helpers move a dragged edge and dereference k, so each call must stay behind a test of k.
  auto heightFollows = [&] {
    const double height = (Rt - L) / *k;
    if (top) T = B - height;
    else B = T + height;
  };
  auto widthFollows = [&] {
    const double width = (B - T) * *k;
    if (left) L = Rt - width;
    else Rt = L + width;
  };
  if (k && *k > 0) {
    // The larger of the two possible boxes wins. With k = 1, width 0.6 and height 0.4, the height
    // follows and becomes 0.6.
    if ((B - T) * *k <= Rt - L) heightFollows();
    else widthFollows();
  }
  if (!rotated) {
    const double tx = 8 / r.width(), ty = 8 / r.height();
    auto snap = [](double v, double e) { return std::abs(v) < e ? 0.0 : std::abs(v - 1) < e ? 1.0 : v; };
    double& vertical = left ? L : Rt;
    const double before = vertical;
    vertical = snap(vertical, tx);
    // The horizontal edge is tried only if the vertical one did not move. With a kept ratio, a
    // second snap would resize the width and pull the first edge off the canvas border again.
    if (vertical != before) {
      if (k && *k > 0) heightFollows();
    } else {
      double& horizontal = top ? T : B;
      const double was = horizontal;
      horizontal = snap(horizontal, ty);
      if (horizontal != was && k && *k > 0) widthFollows();
    }
  }
  Transform out = t;
  // The minimum is applied again because snapping and the kept ratio may have moved edges since
  // the first limit.
  out.width = std::max(Rt - L, m);
  out.height = std::max(B - T, m);
  out.centerX = L + out.width / 2;
  out.centerY = T + out.height / 2;
  return out;
}

double textFontScale(double s0, const Transform& t, Corner c, QPointF delta, const QRectF& r) {
  if (!(r.width() > 0 && r.height() > 0 && t.width > 0 && t.height > 0)) return s0;
  // The signs make a drag away from the box positive at every corner.
  const double sx = c == Corner::topLeft || c == Corner::bottomLeft ? -1 : 1;
  const double sy = c == Corner::topLeft || c == Corner::topRight ? -1 : 1;
  // The floor keeps a drag past the opposite side from turning the factor negative, which would
  // break the square root.
  const double gx = std::max((t.width + sx * delta.x() / r.width()) / t.width, 0.01);
  const double gy = std::max((t.height + sy * delta.y() / r.height()) / t.height, 0.01);
  const double s = s0 * std::sqrt(gx * gy);
  // NaN ends at the minimum scale too, since a plain comparison would let it through.
  return std::isnan(s) || s < 0.05 ? 0.05 : s;
}

// The upright bounds of a rotated box: 200 x 100 at 90 degrees needs 100 x 200. Both sides must be
// in the same unit, such as pixels, because rotation mixes them.
QSizeF rotatedBoundingSize(QSizeF box, double degrees) {
  const double rad = degrees * M_PI / 180.0;
  const double c = std::abs(std::cos(rad)), s = std::abs(std::sin(rad));
  return {box.width() * c + box.height() * s, box.width() * s + box.height() * c};
}

// ---- Scrub bar ----

int64_t scrubFrame(double locationX, double width, int64_t durationFrames) {
  if (!(width > 0)) return 0;
  // Drags beyond either end stick to that end. At 250 of 500 px with 300 frames the result is 150;
  // at the right end it is durationFrames itself.
  const double fraction = std::clamp(locationX / width, 0.0, 1.0);
  return checked::toInt<int64_t>(fraction * double(std::max<int64_t>(durationFrames, 0))).value_or(0);
}

// ---- Output loudness control ----

double loudnessSliderValue(const EditorViewModel& editor) {
  // When normalization is off the slider sits at its off stop, not at the stored target.
  return editor.loudnessNormalizationEnabled() ? editor.outputLoudnessTargetLUFS() : kLoudnessOffStop;
}

void setLoudnessSlider(EditorViewModel& editor, double v) {
  // The off zone begins where rounding would leave the target range: -20.4 rounds to -20 and stays
  // on, while -20.5 would round to -21.
  if (v <= -20.5) {
    editor.setLoudnessNormalizationEnabled(false);
  } else {
    editor.setLoudnessNormalizationEnabled(true);
    editor.setOutputLoudnessTargetLUFS(std::clamp(checked::roundHalfAway(v), -20.0, -9.0));
  }
  // Applied after the setters, so the audio side is updated from the new settings.
  preview_audio::applyOutputLoudness(editor);
}

std::string loudnessLabel(const EditorViewModel& editor) {
  if (!editor.loudnessNormalizationEnabled()) return "Без нормалізації";
  const int64_t n = checked::roundToInt<int64_t>(editor.outputLoudnessTargetLUFS()).value_or(0);
  // The comparison uses the rounded target, so -14.2 gets this label as well.
  if (n == -14) return "\u221214 LUFS \u00b7 YouTube";
  return std::to_string(n) + " LUFS";
}

std::string loudnessShortLabel(const EditorViewModel& editor) {
  if (!editor.loudnessNormalizationEnabled()) return "Вимк.";
  return std::to_string(checked::roundToInt<int64_t>(editor.outputLoudnessTargetLUFS()).value_or(0));
}

std::string bakeIndicatorText(double overall) {
  return "Обробка звуку " + std::to_string(checked::toInt<int64_t>(overall * 100).value_or(0)) + "%";
}

// Each optional item brings its own leading gap, so a hidden one takes its spacing away with it.
// An item marked as shown but without a width adds nothing.
int transportRowWidth(const TransportRowFit& fit, const TransportRowItems& items) {
  int w = items.timecode + kTransportRowSpacing + fit.transportButtons * kTransportButtonWidth +
          (fit.transportButtons - 1) * kTransportButtonSpacing;
  auto add = [&](bool shown, const std::optional<int>& item) {
    if (shown && item) w += kTransportRowSpacing + *item;
  };
  add(fit.bake, items.bake);
  add(fit.loudness, fit.loudnessCompact ? items.loudnessCompact : items.loudnessFull);
  add(fit.blur, items.blur);
  add(fit.capture, items.capture);
  add(fit.zoom, items.zoom);
  return w;
}

namespace {

// The ways a short row gives room, in turn; the loudness control outlasts
// every lesser item.
using Step = void (*)(TransportRowFit&, const TransportRowItems&);
// The order is the priority, least important first. The first entry changes nothing when there is
// no compact loudness form. kLoudnessStep is an index into this table, so it must change along
// with any entry added or removed before the loudness one.
constexpr Step kGiveWay[] = {
    [](TransportRowFit& f, const TransportRowItems& i) { f.loudnessCompact = f.loudnessCompact || i.loudnessCompact; },
    [](TransportRowFit& f, const TransportRowItems&) { f.bake = false; },
    [](TransportRowFit& f, const TransportRowItems&) { f.blur = false; },
    [](TransportRowFit& f, const TransportRowItems&) { f.capture = false; },
    [](TransportRowFit& f, const TransportRowItems&) { f.zoom = false; },
    [](TransportRowFit& f, const TransportRowItems&) { f.transportButtons = 3; },
    [](TransportRowFit& f, const TransportRowItems&) { f.loudness = false; },
    [](TransportRowFit& f, const TransportRowItems&) { f.transportButtons = 1; },
};
// The step above that lets the loudness control go.
constexpr size_t kLoudnessStep = 6;

TransportRowFit everythingShown(const TransportRowItems& items) {
  TransportRowFit fit;
  fit.bake = items.bake.has_value();
  fit.loudness = items.loudnessFull.has_value() || items.loudnessCompact.has_value();
  // Without a full form the compact one is used from the start; otherwise the row would be
  // measured without the loudness control.
  fit.loudnessCompact = !items.loudnessFull.has_value();
  fit.blur = items.blur.has_value();
  fit.capture = items.capture.has_value();
  fit.zoom = items.zoom.has_value();
  return fit;
}

}  // namespace

// Measures before each step and stops at the first layout that fits. If the row needs 500 of 480
// px and the compact form saves 40, only that step is taken and the rest stays. After the last
// step the layout is returned unmeasured, so it can still be wider than available.
TransportRowFit fitTransportRow(int available, const TransportRowItems& items) {
  TransportRowFit fit = everythingShown(items);
  for (Step step : kGiveWay) {
    if (transportRowWidth(fit, items) <= available) return fit;
    step(fit, items);
  }
  return fit;
}

// The width after every step before the loudness one. Given at least this much room,
// fitTransportRow stops by then at the latest and keeps the loudness control.
int transportRowMinimumWidth(const TransportRowItems& items) {
  TransportRowFit fit = everythingShown(items);
  for (size_t i = 0; i < kLoudnessStep; ++i) kGiveWay[i](fit, items);
  return transportRowWidth(fit, items);
}

}  // namespace tremvalo::preview_panel
