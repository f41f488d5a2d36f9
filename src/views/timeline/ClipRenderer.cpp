/*
 * Paints one timeline clip in layers: the track colour, the media below a label strip 16 units
 * high, fades or the volume line, borders and state tints, then labels, badges and beat ticks.
 * sources() gathers what the visual cache holds for the clip, and draw() takes that set, so a
 * caller can inspect the very data that is painted. The helpers share one mapping, the clip's
 * width divided by its duration in frames, and many leave pen and brush changed, relying on draw()
 * to save and restore the painter. The defaults pointer and the scaled tiles are unlocked static
 * state.
 */
#include "views/timeline/ClipRenderer.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/platform/defaults/UserDefaults.h"
#include "services/preview/MediaVisualCacheService.h"
#include "views/timeline/TimelineLabels.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CanvasColors.h"

namespace tremvalo {

namespace {

using namespace canvascolors;

// Not owned; while null, the standard defaults are read.
UserDefaults* gDefaults = nullptr;

const QColor& offsetBadgeColor() {
  static const QColor c = QColor::fromRgbF(1.0f, 0.28f, 0.28f);
  return c;
}
// Built at the first call and kept, so it holds the error colour of that moment.
const QColor& washColor() {
  static const QColor c = [] {
    QColor e = AppTheme::Status::error();
    e.setAlphaF(0.35f);
    return e;
  }();
  return c;
}


QPainterPath bodyPath(const QRectF& r) {
  QPainterPath path;
  path.addRoundedRect(r, 4, 4);
  return path;
}

double clampDb(double db) { return std::min(std::max(db, -60.0), 15.0); }
// Zero and below have no logarithm and count as the floor of -60. A level of 0.5 gives about -6,
// and 10 gives 20, cut to 15.
double gainDb(double level) { return level <= 0 ? -60 : clampDb(20 * std::log10(level)); }

// The smallest of the values and 1; not-a-number values are passed over.
float minimumOf(const float* from, const float* to) {
  float g = 1;
#if defined(__SSE2__)
  if (to - from >= 8) {
    __m128 a = _mm_set1_ps(1), b = a;
    // Takes eight values a turn with unaligned loads, as a column's range may start at any sample.
    // The up to seven left over go to the plain loop below.
    for (; to - from >= 8; from += 8) {
      // minps answers its second operand where either is not a number.
      a = _mm_min_ps(_mm_loadu_ps(from), a);
      b = _mm_min_ps(_mm_loadu_ps(from + 4), b);
    }
    a = _mm_min_ps(a, b);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, a);
    g = std::min({lanes[0], lanes[1], lanes[2], lanes[3]});
  }
#endif
  // std::min keeps its first argument unless the second is smaller, so this order is what passes
  // over a value that is not a number.
  for (; from < to; ++from) g = std::min(g, *from);
  return g;
}

// Leaves out the 16 units of the label strip and 1 at the bottom: a clip 60 high has a lane of 43.
// Very low clips get a height of 0, not a negative one.
QRectF laneOf(const QRectF& r) { return {r.left(), r.top() + 16, r.width(), std::max(r.height() - 17, 0.0)}; }

// A picture at the size of its tile in device pixels, made once: a tile
// drawn at the picture's own size is a plain copy, where one drawn scaled
// is resampled at every paint (every clip of a zoom). Tile sizes follow
// the lane height, not the zoom, so the pictures on screen stay kept; at
// most kBudgetBytes of them (all are dropped when a new one would pass
// it). Main thread only.
const QImage& tileImage(const QImage& image, const QSize& device, qreal dpr) {
  struct Key {
    qint64 image;
    int width, height;
    bool operator==(const Key&) const = default;
  };
  struct Hash {
    size_t operator()(const Key& k) const {
      // Colliding hashes cost only a comparison, as operator== decides.
      return std::hash<qint64>()(k.image) ^ (size_t(k.width) << 40) ^ (size_t(k.height) << 20);
    }
  };
  constexpr int64_t kBudgetBytes = int64_t{16} << 20;
  static std::unordered_map<Key, QImage, Hash> kept;
  static int64_t keptBytes = 0;
  if (image.size() == device) return image;
  const Key key{image.cacheKey(), device.width(), device.height()};
  if (auto it = kept.find(key); it != kept.end()) return it->second;
  QImage scaled = image.scaled(device, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  scaled.setDevicePixelRatio(dpr);
  // Tested before the insertion, so a single picture larger than the whole budget is still kept,
  // alone.
  if (keptBytes + scaled.sizeInBytes() > kBudgetBytes) {
    kept.clear();
    keptBytes = 0;
  }
  keptBytes += scaled.sizeInBytes();
  // The reference holds only until a later call clears the set, so it has to be used at once, as
  // drawTiles() does.
  return kept.emplace(key, std::move(scaled)).first->second;
}

// Tiles of one picture across the content area, aligned to whole tiles
// from the content's left edge, only where the painter may draw.
template <class Pick>
void drawTiles(QPainter& p, const QRectF& body, const QRectF& content, double tileWidth, Pick pick) {
  p.save();
  p.setClipPath(bodyPath(body), Qt::IntersectClip);
  p.setClipRect(content, Qt::IntersectClip);
  const QRectF bounds = p.clipBoundingRect();
  if (!bounds.isEmpty()) {
    double x = content.left();
    // Skips the whole tiles left of the visible part: with tiles of 80 and 250 units hidden,
    // floor(3.125) = 3 and drawing starts at 240. Tiles keep their places while scrolling.
    if (content.left() < bounds.left()) x = content.left() + tileWidth * std::floor((bounds.left() - content.left()) / tileWidth);
    const double stop = std::min(bounds.right(), content.right());
    // The count limits one call to 200 tiles, starting from the first visible one.
    for (int n = 0; x < stop && n < 200; ++n, x += tileWidth) {
      const QImage* image = pick(x);
      // A null picture ends the strip; what lies to the right keeps the track colour.
      if (!image) break;
      const QRectF tile(x, content.top(), tileWidth, content.height());
      const QTransform& m = p.deviceTransform();
      // Only an unrotated, evenly scaled painter can take the copy at device size; m11 then serves
      // as the device pixel ratio.
      if (m.type() <= QTransform::TxScale && m.m11() == m.m22() && m.m11() > 0) {
        const QRectF device = m.mapRect(tile);
        // Rounding edges instead of widths lets neighbours meet without gap or overlap. A tile
        // from 10.4 to 50.6 covers 10 up to 51; QRect's right edge is inclusive, hence the -1, and
        // it is 41 pixels wide.
        const QRect pixels(QPoint(int(std::lround(device.left())), int(std::lround(device.top()))),
                           QPoint(int(std::lround(device.right())) - 1, int(std::lround(device.bottom())) - 1));
        // A tile that rounds to no pixels at all falls through to the scaled drawing.
        if (!pixels.isEmpty()) {
          // The rounded corner is mapped back to painter units, so the picture starts exactly on a
          // device pixel.
          p.drawImage(m.inverted().map(QPointF(pixels.topLeft())), tileImage(*image, pixels.size(), m.m11()));
          continue;
        }
      }
      p.drawImage(tile, *image);
    }
  }
  p.restore();
}

void drawThumbnailStrip(QPainter& p, const Clip& clip, const QRectF& body, const QRectF& content,
                        const std::vector<VideoThumbnail>& thumbs, int64_t fps) {
  if (thumbs.empty() || !thumbs.front().image || content.width() <= 4 || content.height() <= 4) return;
  const double f = static_cast<double>(std::max<int64_t>(fps, 1));
  // Source seconds the clip covers: at speed 2, 150 frames are 300 source frames, or 10 seconds at
  // 30 fps.
  const double secs = std::round(clip.speed * static_cast<double>(clip.durationFrames)) / f;
  if (!(secs > 0)) return;
  const double t0 = thumbs.front().time;
  // The spacing of the first two thumbnails stands for all of them. The minimum of 0.5 also
  // prevents a division by zero when both have the same time.
  const double interval = thumbs.size() == 1 ? 2.0 : std::max(thumbs[1].time - t0, 0.5);
  const QImage& first = *thumbs.front().image;
  if (first.height() <= 0) return;
  // Keeps the picture's proportions: a height of 44 and a picture of 160 by 90 give about 78. At
  // least 1, so that the tile loop moves on.
  const double tileWidth = std::max(content.height() * first.width() / first.height(), 1.0);
  const double lastTime = thumbs.back().time;
  const auto count = static_cast<int64_t>(thumbs.size());
  drawTiles(p, body, content, tileWidth, [&](double x) -> const QImage* {
    // Source time at the tile's left edge. With 60 frames trimmed at 30 fps and 10 seconds
    // covered, a tile halfway across shows second 7.
    const double time = static_cast<double>(clip.trimStartFrame) / f + secs * (x - content.left()) / content.width();
    // More than one interval past the last thumbnail there is nothing fitting to show, so the
    // strip stops rather than repeat the last picture.
    if (time > lastTime + interval) return nullptr;
    // Takes the nearest thumbnail: second 7 at an interval of 2 from 0 is 3.5, rounded to index 4,
    // then held within the list.
    const auto index = std::clamp<int64_t>(static_cast<int64_t>(std::llround((time - t0) / interval)), 0, count - 1);
    return thumbs[static_cast<size_t>(index)].image.get();
  });
}

void drawTiledImage(QPainter& p, const QRectF& body, const QRectF& content, const QImage& image) {
  if (image.isNull() || content.width() <= 4 || content.height() <= 4 || image.height() <= 0) return;
  const double tileWidth = std::max(content.height() * image.width() / image.height(), 1.0);
  drawTiles(p, body, content, tileWidth, [&](double) { return &image; });
}

void drawOffsetBadge(QPainter& p, int64_t frames, const QRectF& r) {
  const QString text = QString::fromStdString(offsetBadgeText(frames));
  const QFont font = AppTheme::systemFont(10, AppTheme::FontWeight::semibold);
  const QFontMetricsF fm(font);
  const double tw = fm.horizontalAdvance(text);
  const double w = tw + 8;
  const double x = r.right() - 4 - w - 2;
  // Without room left of the chip the badge is dropped, not shortened.
  if (x <= r.left() + 6 || text.isEmpty() || w <= 16) return;
  const QRectF chip(x, r.top() + 2, std::min(w, tw + 8), fm.height() + 2);
  p.setPen(Qt::NoPen);
  p.setBrush(offsetBadgeColor());
  p.drawRoundedRect(chip, 3, 3);
  p.save();
  // Holds the text within the chip; the save and restore around it undo only this clip, font and
  // pen.
  p.setClipRect(chip.adjusted(2, 0, -2, 0), Qt::IntersectClip);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QPointF(chip.left() + 4, chip.top() + 1 + fm.ascent()), text);
  p.restore();
}

// Turns clip-relative frames into timeline frames. The set merges tracks with keys on the same
// frame, so one marker is drawn there.
template <class V>
void collectFrames(std::set<int64_t>& out, const BoxedOptional<KeyframeTrack<V>>& track, int64_t start) {
  if (!track) return;
  for (const auto& k : track->keyframes) out.insert(start + k.frame);
}

// Volume keyframes are not among these; drawVolumeRubberBand() draws them on its line.
void drawKeyframeMarkers(QPainter& p, const Clip& clip, const QRectF& r) {
  std::set<int64_t> frames;
  collectFrames(frames, clip.opacityTrack, clip.startFrame);
  collectFrames(frames, clip.positionTrack, clip.startFrame);
  collectFrames(frames, clip.scaleTrack, clip.startFrame);
  collectFrames(frames, clip.cropTrack, clip.startFrame);
  if (frames.empty() || clip.durationFrames <= 0) return;
  p.setBrush(withAlpha(yellow(), 0.95));
  p.setPen(QPen(QColor(0, 0, 0, 128), 0.5));
  const double ppf = r.width() / static_cast<double>(clip.durationFrames);
  for (int64_t f : frames) {
    // The end is exclusive: a clip starting at 100 with 50 frames shows a key at 149 but not one
    // at 150.
    if (f < clip.startFrame || f >= clip.startFrame + clip.durationFrames) continue;
    const QPointF c(r.left() + ppf * static_cast<double>(f - clip.startFrame), r.bottom() - 5);
    const QPointF diamond[] = {{c.x(), c.y() - 3}, {c.x() + 3, c.y()}, {c.x(), c.y() + 3}, {c.x() - 3, c.y()}};
    p.drawPolygon(diamond, 4);
  }
}

// The points leave out the start, which the caller has already moved to. Anything but smooth gives
// a single straight line, hold included.
std::vector<QPointF> fadeCurvePoints(QPointF from, QPointF to, Interpolation interpolation) {
  if (interpolation != Interpolation::smooth) return {to};
  std::vector<QPointF> out;
  for (int k = 1; k <= 12; ++k) {
    const double t = k / 12.0;
    // x advances evenly while y follows t * t * (3 - 2t): a quarter of the way along, the curve
    // has covered about 0.16 of the height.
    out.emplace_back(from.x() + (to.x() - from.x()) * t, from.y() + (to.y() - from.y()) * t * t * (3 - 2 * t));
  }
  return out;
}

void drawFadeHandle(QPainter& p, QPointF c, bool fadeIn, const QColor& line) {
  const QRectF box(c.x() - 3.5, c.y() - 3.5, 7, 7);
  const QColor base = AppTheme::Background::base();
  p.setBrush(line);
  p.setPen(QPen(withAlpha(base, 0.55), 0.5));
  p.drawRect(box);
  // The triangle inside the handle rises towards the clip's middle, to the right for a fade in and
  // to the left for a fade out.
  const QRectF in = box.adjusted(1.5, 1.5, -1.5, -1.5);
  QPolygonF ramp;
  if (fadeIn)
    ramp << in.bottomLeft() << in.bottomRight() << in.topRight();
  else
    ramp << in.topLeft() << in.bottomLeft() << in.bottomRight();
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(base, 0.55));
  p.drawPolygon(ramp);
  QPen diag(withAlpha(base, 0.8), 1);
  diag.setCapStyle(Qt::RoundCap);
  diag.setJoinStyle(Qt::RoundJoin);
  p.setPen(diag);
  if (fadeIn)
    p.drawLine(in.bottomLeft(), in.topRight());
  else
    p.drawLine(in.topLeft(), in.bottomRight());
}

// inX and outX are where the two fades end on screen, top is the height of full level and of the
// handle centres, and bottom is the height of silence.
struct FadeGeometry {
  double ppf, inX, outX, top, bottom;
};

// Divides by the duration, so callers must have turned away clips without frames, as both do.
FadeGeometry fadeGeometry(const Clip& clip, const QRectF& r, const QRectF& lane) {
  const double ppf = r.width() / static_cast<double>(clip.durationFrames);
  // Handles stay up to 13 units away from the edges, so a clip 200 wide without a fade in still
  // has its handle at 13. A clip 20 wide gets a margin of 10 and both handles meet in the middle;
  // limiting to half the width keeps the bounds from crossing.
  const double m = std::max(std::min(r.width() / 2, 13.0), 0.0);
  auto clampX = [&](double x) { return std::min(std::max(x, r.left() + m), r.right() - m); };
  // A fade longer than the clip ends at the clip's end.
  const double inX = clampX(r.left() + ppf * static_cast<double>(std::min(clip.durationFrames, clip.fadeInFrames)));
  const double outX =
      clampX(r.left() + ppf * static_cast<double>(std::max<int64_t>(clip.durationFrames - clip.fadeOutFrames, 0)));
  return {ppf, inX, outX, lane.top() + 4, lane.bottom()};
}

// One fade's shape and curve; `shapeTop` is where the shape reaches up to.
void drawFade(QPainter& p, double edge, double handleX, double top, double bottom, double shapeTop,
              Interpolation interpolation, const QColor& fill, const QColor& curve) {
  // Works for both ends: edge is the clip's left or right side, and the curve runs from there at
  // the bottom to the handle at the top.
  const std::vector<QPointF> pts = fadeCurvePoints({edge, bottom}, {handleX, top}, interpolation);
  QPainterPath shape;
  shape.moveTo(edge, bottom);
  shape.lineTo(edge, shapeTop);
  shape.lineTo(handleX, shapeTop);
  // Needed when the shade reaches above the curve's end: the path first comes down to the handle.
  if (shapeTop != top) shape.lineTo(handleX, top);
  // Returns along the curve, leaving out its last point, where the path already stands. A straight
  // fade has only that point, and closing the path draws the slope. The filled part is the area
  // above the curve.
  for (auto it = pts.rbegin() + 1; it != pts.rend(); ++it) shape.lineTo(*it);
  shape.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawPath(shape);
  // The curve is a path of its own, so that the shade's straight sides get no outline.
  QPainterPath line;
  line.moveTo(edge, bottom);
  for (const QPointF& pt : pts) line.lineTo(pt);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(curve, 1.5));
  p.drawPath(line);
}

}  // namespace


void ClipRenderer::setDefaults(UserDefaults* defaults) { gDefaults = defaults; }

static bool defaultOn(const char* key) {
  UserDefaults& d = gDefaults ? *gDefaults : UserDefaults::standard();
  const std::optional<QVariant> v = d.objectForKey(QString::fromLatin1(key));
  // Only a stored boolean false turns a marking off. A missing value, or one of another type,
  // counts as on.
  return v && v->typeId() == QMetaType::Bool ? v->toBool() : true;
}

bool ClipRenderer::markDeadAir() { return defaultOn("markDeadAir"); }
bool ClipRenderer::markBeats() { return defaultOn("markBeats"); }

// Fills only what the clip's type uses and leaves the rest null, which draw() takes as nothing to
// show. Without a cache the whole set is empty.
ClipRenderer::Sources ClipRenderer::sources(const Clip& clip, const Args& a) {
  Sources s;
  if (!a.cache) return s;
  if (a.type == ClipType::video) {
    s.thumbnails = a.cache->thumbnails(clip.mediaRef);
  } else if (a.type == ClipType::image) {
    s.image = a.cache->imageThumbnail(clip.mediaRef);
  } else if (a.type == ClipType::audio) {
    s.samples = a.cache->samples(clip.mediaRef);
    if (s.samples && !s.samples->empty()) {
      // The setting in the arguments wins; the stored default is read only when that is absent.
      s.deadAir = a.speech && (a.marksDeadAir ? *a.marksDeadAir : markDeadAir()) ? a.speech->deadAirMask(clip.mediaRef, s.samples)
                                                                      : nullptr;
      s.tints = a.cache->speakerTints();
      // The mask is requested only when there are tints to colour it with.
      s.speakers = s.tints && !s.tints->empty() ? a.cache->speakerMask(clip.mediaRef) : nullptr;
    }
    // Beats do not depend on the samples, so ticks can appear before the waveform does.
    if (clip.sourceClipType != ClipType::sequence && (a.marksBeats ? *a.marksBeats : markBeats()))
      s.beats = a.cache->beatAnalysis(clip.mediaRef);
  }
  return s;
}

void ClipRenderer::draw(QPainter& p, const Clip& clip, const QRectF& r, const Args& a) {
  draw(p, clip, r, a, sources(clip, a));
}

// The order of the steps is the stacking order: state tints cover the media and the fades, while
// text, badges and beat ticks stay above the tints.
void ClipRenderer::draw(QPainter& p, const Clip& clip, const QRectF& r, const Args& a, const Sources& s) {
  p.save();
  // Multiplied into the painter's own opacity, so a translucent caller stays translucent.
  if (a.opacity < 1) p.setOpacity(p.opacity() * a.opacity);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QPainterPath body = bodyPath(r);
  // The colour follows the source's type, while the layout below follows the type in the
  // arguments.
  p.fillPath(body, track(clip.sourceClipType));
  const QRectF content(r.left(), r.top() + 16, r.width(), r.height() - 16);
  const bool showsFadeControls = a.isSelected || a.isHovered;
  if (a.type == ClipType::video) {
    if (s.thumbnails) drawThumbnailStrip(p, clip, r, content, *s.thumbnails, a.fps);
    drawOpacityFades(p, clip, r, showsFadeControls);
  } else if (a.type == ClipType::image) {
    if (s.image) drawTiledImage(p, r, content, *s.image);
    drawOpacityFades(p, clip, r, showsFadeControls);
  } else if (a.type == ClipType::audio) {
    if (s.samples && !s.samples->empty()) drawWaveform(p, *s.samples, s.deadAir, s.speakers, clip, content, s.tints);
    // Drawn even without samples, so the volume line is there while the waveform is still absent.
    drawVolumeRubberBand(p, clip, r, a.isSelected, showsFadeControls);
  } else {
    drawOpacityFades(p, clip, r, showsFadeControls);
  }
  p.setBrush(Qt::NoBrush);
  // On a narrower clip the border would take up much of the width.
  if (r.width() >= 8) {
    p.setPen(QPen(AppTheme::Border::timelineClip(), 1));
    p.drawPath(body);
  }
  if (a.isSelected) {
    p.setPen(QPen(AppTheme::Text::primary(), 1.5));
    p.drawPath(body);
  }
  // Generating goes before missing, so a clip in both states is not tinted as an error.
  if (a.isGenerating) {
    p.fillPath(body, QColor(255, 255, 255, 20));
  } else if (a.isMissing) {
    p.fillPath(body, withAlpha(AppTheme::Status::error(), 0.25));
    p.setPen(QPen(withAlpha(AppTheme::Status::error(), 0.8), 1.5));
    p.drawPath(body);
  }

  // Selection brings the badge and the keyframes back on clips too narrow for them otherwise.
  const bool marks = a.isSelected || r.width() >= 32;
  // Unselected clips below 56 units get no text; from 8 units on, a dot stands in for the angle
  // chip.
  if (!a.isSelected && r.width() < 56) {
    if (a.multicamAngleLabel && r.width() >= 8) {
      p.setPen(Qt::NoPen);
      p.setBrush(AppTheme::TrackColor::multicam());
      p.drawEllipse(QRectF(r.left() + 2, r.top() + 2, 5, 5));
    }
  } else if (r.width() > 20) {
    QRectF label(r.left(), r.top(), r.width(), 16);
    if (a.multicamAngleLabel && !a.multicamAngleLabel->empty() && label.width() - 8 > 16) {
      const QFont font = AppTheme::systemFont(9, AppTheme::FontWeight::semibold);
      const QFontMetricsF fm(font);
      const QString text = QString::fromStdString(*a.multicamAngleLabel);
      // A long label is cut off at the strip's width by the clip below.
      const QRectF chip(label.left() + 4, label.top() + 2, std::min(label.width() - 8, fm.horizontalAdvance(text) + 8),
                        fm.height() + 2);
      p.setPen(Qt::NoPen);
      p.setBrush(AppTheme::TrackColor::multicam());
      p.drawRoundedRect(chip, 3, 3);
      p.save();
      p.setClipRect(chip.adjusted(2, 0, -2, 0), Qt::IntersectClip);
      p.setFont(font);
      p.setPen(QColor(0, 0, 0, 204));
      p.drawText(QPointF(chip.left() + 4, chip.top() + 1 + fm.ascent()), text);
      p.restore();
      label.setLeft(chip.right() + 2);
      // setLeft() moves only the left side, so the width is set again: the 6 is the 4 before the
      // chip plus the 2 after it, and the right edge stays on the clip's.
      label.setWidth(std::max(r.width() - chip.width() - 6, 0.0));
    }
    QFont font = AppTheme::systemFont(10, AppTheme::FontWeight::medium);
    const QString name = QString::fromStdString(firstNonEmptyLine(a.displayName.value_or(clip.mediaRef)));
    const QString duration = QStringLiteral("  ") + QString::fromStdString(formatClipDuration(clip.durationFrames, a.fps));
    p.save();
    p.setClipRect(label.adjusted(6, 0, -6, 0), Qt::IntersectClip);
    p.setPen(AppTheme::Text::primary());
    QFont nameFont = font;
    // Marks a linked clip. Only the name is underlined, which is why name and duration are drawn
    // by separate calls.
    nameFont.setUnderline(clip.linkGroupId.has_value());
    const QFontMetricsF fm(font);
    // Centres the line of text in the strip of 16 units.
    const double baseline = label.top() + (16 - fm.height()) * 0.5 + fm.ascent();
    p.setFont(nameFont);
    p.drawText(QPointF(label.left() + 6, baseline), name);
    p.setFont(font);
    // Measured with the underlined font that the name was drawn in.
    p.drawText(QPointF(label.left() + 6 + QFontMetricsF(nameFont).horizontalAdvance(name), baseline), duration);
    p.restore();
  }
  if (marks) {
    if (a.linkOffset && *a.linkOffset != 0) drawOffsetBadge(p, *a.linkOffset, r);
    drawKeyframeMarkers(p, clip, r);
  }
  if (s.beats && a.type == ClipType::audio) drawBeatTicks(p, *s.beats, clip, r, a.fps);
  p.restore();
}

// Draws one bar per unit of width. The arrays cover the whole source at resolutions of their own,
// so the clip's part is found as fractions of the source length and applied to each array by
// mapRange().
void ClipRenderer::drawWaveform(QPainter& p, const std::vector<float>& samples, const std::vector<bool>* deadAir,
                                const std::vector<int64_t>* speakers, const Clip& clip, const QRectF& c,
                                const std::map<int64_t, QColor>* tints) {
  if (c.width() <= 2 || c.height() <= 2) return;
  const double used = std::round(clip.speed * static_cast<double>(clip.durationFrames));
  // The source length is put together from the trims and the used part. With 50 trimmed, 150 used
  // and 200 trimmed at the end it is 400, and the clip shows from 0.125 to 0.5.
  const double total = static_cast<double>(clip.trimStartFrame) + used + static_cast<double>(clip.trimEndFrame);
  // Written this way round, the test also turns away a value that is not a number.
  if (!(total >= 1)) return;
  const double startFrac = static_cast<double>(clip.trimStartFrame) / total;
  const double endFrac = (static_cast<double>(clip.trimStartFrame) + used) / total;
  // For those fractions, 4000 entries give the range 500 up to 2000, end excluded.
  auto mapRange = [&](int64_t n, int64_t& first, int64_t& end) {
    first = std::clamp<int64_t>(static_cast<int64_t>(std::trunc(startFrac * static_cast<double>(n))), 0, n);
    end = std::min<int64_t>(n, static_cast<int64_t>(std::trunc(endFrac * static_cast<double>(n))));
  };
  const auto n = static_cast<int64_t>(samples.size());
  int64_t first = 0, end = 0;
  mapRange(n, first, end);
  if (first >= end) return;
  const auto W = static_cast<int64_t>(std::trunc(c.width()));
  if (W < 1) return;
  // The bounding rectangle is empty both without a clip and with one that hides everything;
  // hasClipping() tells the two apart.
  const QRectF visible = p.clipBoundingRect().isEmpty() && !p.hasClipping() ? c : p.clipBoundingRect().intersected(c);
  if (visible.isEmpty()) return;
  // Only columns in the visible part are computed, but they keep their numbers from the content's
  // left edge, so a partial repaint matches a full one.
  const int64_t c0 = std::max<int64_t>(static_cast<int64_t>(std::trunc(visible.left() - c.left())), 0);
  const int64_t c1 = std::min<int64_t>(static_cast<int64_t>(std::trunc(std::ceil(visible.right() - c.left()))), W);

  // Without a volume track or fades the gain is the same in each column and is computed once.
  const bool automation = (clip.volumeTrack && !clip.volumeTrack->empty()) || clip.fadeInFrames > 0 ||
                          clip.fadeOutFrames > 0;
  const double staticGain = clip.volume <= 0 ? -60 : clampDb(20 * std::log10(clip.volume));

  int64_t sf = 0, se = 0, df = 0, de = 0;
  if (speakers) {
    const auto m = static_cast<int64_t>(speakers->size());
    mapRange(m, sf, se);
    se = std::max(sf, se);
    // An empty range is treated like a missing mask, so the loop below can index without further
    // tests.
    if (sf >= se) speakers = nullptr;
  }
  if (deadAir) {
    const auto d = static_cast<int64_t>(deadAir->size());
    mapRange(d, df, de);
    de = std::max(df, de);
    if (df >= de) deadAir = nullptr;
  }

  // Rectangles filled in one call per colour: far cheaper than a path of
  // a thousand sub-paths.
  std::vector<QRectF> mainBars;
  std::map<int64_t, std::vector<QRectF>> speakerBars;
  std::vector<QRectF> washes;
  const double span = static_cast<double>(end - first);
  for (int64_t col = c0; col < c1; ++col) {
    // With 1500 entries from 500 on and 300 columns, column 0 takes 500 up to 505. When there are
    // fewer entries than columns, hi still lies at least one past lo, so neighbouring columns
    // share an entry.
    const int64_t lo = first + col * (end - first) / W;
    const int64_t hi = std::min(end, std::max(lo + 1, first + (col + 1) * (end - first) / W));
    // Lower sample values make taller bars, so the smallest in the range is the column's peak.
    const float g = minimumOf(samples.data() + lo, samples.data() + hi);
    double gain = staticGain;
    if (automation) {
      // The clip frame under this column: 100 frames over 300 columns put column 150 on frame 50.
      const int64_t t = col * std::max<int64_t>(clip.durationFrames, 1) / W;
      double k = 1;
      if (clip.volumeTrack && !clip.volumeTrack->empty()) {
        const double v = clip.volumeTrack->sample(t, 0.0);
        // The track holds decibels: 0 gives a factor of 1, and -60 or less counts as silence.
        k = v > -60 ? std::pow(10.0, std::min(v, 15.0) / 20) : 0;
      }
      // The volume track is sampled by clip frame, while fadeMultiplier() is given a timeline
      // frame, hence the added start.
      gain = gainDb(k * clip.volume * clip.fadeMultiplier(clip.startFrame + t));
    }
    // Gain shifts the bar instead of scaling it, by its full height per 50 dB: a sample of 0.4
    // gives 0.6 at 0 dB and 0.4 at -10 dB.
    const double f = gain / 50 + (1 - static_cast<double>(g));
    // Stays between 1 and the content height less 2, so even a silent column shows a thin line. A
    // share of 0.6 in a height of 44 gives 25.2.
    const double height = f < 0 ? 1 : f >= 1 ? std::max(c.height() - 2, 1.0) : std::max((c.height() - 2) * f, 1.0);
    const QRectF bar(c.left() + static_cast<double>(col), c.bottom() - height - 1, 1, height);
    std::vector<QRectF>* into = &mainBars;
    if (speakers) {
      const int64_t idx = std::min(sf + col * (se - sf) / W, se - 1);
      const int64_t who = (*speakers)[static_cast<size_t>(idx)];
      // A speaker without a tint, or a negative number, keeps the main colour. This test is also
      // what lets the fill below look up each tint without checking.
      if (who >= 0 && tints && tints->count(who)) into = &speakerBars[who];
    }
    into->push_back(bar);
    if (deadAir) {
      const int64_t dlo = df + col * (de - df) / W;
      const int64_t dhi = std::min(de, std::max(dlo + 1, df + (col + 1) * (de - df) / W));
      // One marked entry is enough to wash the whole column.
      for (int64_t i = dlo; i < dhi; ++i)
        if ((*deadAir)[static_cast<size_t>(i)]) {
          washes.emplace_back(c.left() + static_cast<double>(col), c.top(), 1, c.height());
          break;
        }
    }
  }
  (void)span;
  p.save();
  // Bars one unit wide would blur into each other with smoothed edges.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::NoPen);
  auto fill = [&p](const std::vector<QRectF>& rects, const QColor& color) {
    if (rects.empty()) return;
    p.setBrush(color);
    p.drawRects(rects.data(), static_cast<int>(rects.size()));
  };
  fill(mainBars, QColor(255, 255, 255, 179));
  for (const auto& [who, rects] : speakerBars) fill(rects, tints->at(who));
  // Filled last, so the wash lies over the bars as well as the empty space above them.
  fill(washes, washColor());
  p.restore();
}

void ClipRenderer::drawVolumeRubberBand(QPainter& p, const Clip& clip, const QRectF& r, bool isSelected,
                                        bool showsFadeControls) {
  if (clip.durationFrames <= 0) return;
  const double ppf = r.width() / static_cast<double>(clip.durationFrames);
  if (!(ppf > 0)) return;
  const QRectF lane = laneOf(r);
  // Maps 6 dB to the top and -60 to the bottom, 66 steps in all: in a lane 66 high, 0 dB lies 6
  // below the top. Higher levels stay on the top edge.
  auto y = [&](double db) {
    return db >= -60 ? lane.top() + lane.height() * (6 - std::min(db, 6.0)) / 66 : lane.bottom();
  };
  const double lineAlpha = showsFadeControls ? 0.95 : 0.75;
  const QColor line(255, 255, 255, static_cast<int>(std::lround(lineAlpha * 255)));
  const QColor curve(255, 255, 255, static_cast<int>(std::lround(lineAlpha * 0.7 * 255)));
  QPainterPath band;
  std::vector<Keyframe<double>> kfs;
  if (clip.volumeTrack)
    for (const auto& k : clip.volumeTrack->keyframes)
      if (k.frame <= clip.durationFrames) kfs.push_back(k);
  if (!kfs.empty()) {
    // The first key's level holds back to the left edge, as the last key's does to the right edge
    // further down.
    band.moveTo(r.left(), y(kfs.front().value));
    band.lineTo(r.left() + ppf * static_cast<double>(kfs.front().frame), y(kfs.front().value));
    for (size_t i = 0; i + 1 < kfs.size(); ++i) {
      const auto& a = kfs[i];
      const auto& b = kfs[i + 1];
      const double xa = r.left() + ppf * static_cast<double>(a.frame);
      const double xb = r.left() + ppf * static_cast<double>(b.frame);
      // The segment's form comes from the key it leaves, not the one it reaches.
      switch (a.interpolationOut) {
        case Interpolation::linear: band.lineTo(xb, y(b.value)); break;
        // Runs level to the next key, then steps straight to its value.
        case Interpolation::hold:
          band.lineTo(xb, y(a.value));
          band.lineTo(xb, y(b.value));
          break;
        case Interpolation::smooth:
          for (int j = 1; j <= 12; ++j) {
            const double s = j / 12.0;
            // The easing is applied to the decibels and then mapped, so a part beyond the lane's
            // range is flattened at its edge.
            band.lineTo(xa + (xb - xa) * s, y(a.value + (b.value - a.value) * s * s * (3 - 2 * s)));
          }
          break;
      }
    }
    band.lineTo(r.right(), y(kfs.back().value));
  } else {
    // Without keys the clip's own volume gives one level line; zero would have no logarithm.
    const double db = clip.volume <= 0 ? -60 : std::max(20 * std::log10(clip.volume), -60.0);
    band.moveTo(r.left(), y(db));
    band.lineTo(r.right(), y(db));
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(line, 1.5));
  p.drawPath(band);

  const FadeGeometry fg = fadeGeometry(clip, r, lane);
  const QColor fill(0, 0, 0, 89);
  if (clip.fadeInFrames > 0)
    drawFade(p, r.left(), fg.inX, fg.top, fg.bottom, fg.top, clip.fadeInInterpolation, fill, curve);
  if (clip.fadeOutFrames > 0)
    drawFade(p, r.right(), fg.outX, fg.top, fg.bottom, fg.top, clip.fadeOutInterpolation, fill, curve);
  if (showsFadeControls) {
    // Hovering alone shows the fade handles but not the volume keys.
    if (isSelected) {
      p.setBrush(line);
      p.setPen(QPen(QColor(0, 0, 0, 128), 0.5));
      for (const auto& k : kfs) {
        const QPointF c(r.left() + ppf * static_cast<double>(k.frame), y(k.value));
        const QPointF d[] = {{c.x(), c.y() - 3.5}, {c.x() + 3.5, c.y()}, {c.x(), c.y() + 3.5}, {c.x() - 3.5, c.y()}};
        p.drawPolygon(d, 4);
      }
    }
    drawFadeHandle(p, {fg.inX, fg.top}, true, line);
    drawFadeHandle(p, {fg.outX, fg.top}, false, line);
  }
}

void ClipRenderer::drawOpacityFades(QPainter& p, const Clip& clip, const QRectF& r, bool showsFadeControls) {
  if (clip.durationFrames <= 0) return;
  // With no fade set, the handles are the only thing to draw, and only a hovered or selected clip
  // has them.
  if (clip.fadeInFrames <= 0 && clip.fadeOutFrames <= 0 && !showsFadeControls) return;
  const QRectF lane = laneOf(r);
  const FadeGeometry fg = fadeGeometry(clip, r, lane);
  const double lineAlpha = showsFadeControls ? 0.95 : 0.75;
  const QColor line(255, 255, 255, static_cast<int>(std::lround(lineAlpha * 255)));
  const QColor curve(255, 255, 255, static_cast<int>(std::lround(lineAlpha * 0.7 * 255)));
  const QColor fill(0, 0, 0, 153);
  if (clip.fadeInFrames > 0)
    drawFade(p, r.left(), fg.inX, fg.top, fg.bottom, lane.top(), clip.fadeInInterpolation, fill, curve);
  if (clip.fadeOutFrames > 0)
    drawFade(p, r.right(), fg.outX, fg.top, fg.bottom, lane.top(), clip.fadeOutInterpolation, fill, curve);
  // Shown for a fade of length 0 too, at the inset from fadeGeometry().
  if (showsFadeControls) {
    drawFadeHandle(p, {fg.inX, fg.top}, true, line);
    drawFadeHandle(p, {fg.outX, fg.top}, false, line);
  }
}

// Marks beats with short ticks and downbeats with ticks twice as tall along the top of the lane.
// Both lists must be in ascending order, since they are walked side by side.
void ClipRenderer::drawBeatTicks(QPainter& p, const BeatAnalysis& analysis, const Clip& clip, const QRectF& r,
                                 int64_t fps) {
  const QRectF lane = laneOf(r);
  if (clip.durationFrames < 1 || (analysis.beats.empty() && analysis.downbeats.empty())) return;
  const double ppf = r.width() / static_cast<double>(clip.durationFrames);
  // In a lane of 28 or less the downbeat ticks would take up half the height or more.
  if (!(ppf > 0) || lane.height() <= 28) return;
  const double f = static_cast<double>(fps);
  // Takes source seconds to an x position, or to nothing outside the clip. At 30 fps, second 4 is
  // frame 120; less 60 trimmed and at speed 2 that is 30 frames into the clip.
  auto xOf = [&](double s) -> std::optional<double> {
    const double src = s * f - static_cast<double>(clip.trimStartFrame);
    if (src < 0) return std::nullopt;
    // Rounds to a whole timeline frame, so ticks sit on frames. The lower bound on speed prevents
    // a division by zero.
    const double frame = std::round(src / std::max(clip.speed, 0.0001) + static_cast<double>(clip.startFrame));
    if (frame < static_cast<double>(clip.startFrame) ||
        frame >= static_cast<double>(clip.startFrame + clip.durationFrames))
      return std::nullopt;
    return r.left() + ppf * (frame - static_cast<double>(clip.startFrame));
  };
  std::vector<QRectF> beats, downbeats;
  std::optional<double> lastX;
  // Thins out crowded beats: one closer than 4 units to the last tick, beat or downbeat, is
  // skipped.
  auto keepBeat = [&](double s) {
    if (auto x = xOf(s); x && (!lastX || *x >= *lastX + 4)) {
      beats.emplace_back(*x - 0.5, lane.top(), 1, 7);
      lastX = *x;
    }
  };
  size_t b = 0;
  // Beats earlier than the downbeat are placed first, and those within 0.03 seconds of it are
  // dropped in favour of its tick. For a downbeat at 2.00, a beat at 1.95 is kept and one at 1.98
  // is not. Beats after the last downbeat follow the loop.
  for (double d : analysis.downbeats) {
    while (b < analysis.beats.size() && analysis.beats[b] < d - 0.03) keepBeat(analysis.beats[b++]);
    while (b < analysis.beats.size() && std::fabs(analysis.beats[b] - d) <= 0.03) ++b;
    // Downbeats are not thinned, but each one moves lastX and so holds back the beats right after
    // it.
    if (auto x = xOf(d)) {
      downbeats.emplace_back(*x - 0.5, lane.top(), 1, 14);
      lastX = *x;
    }
  }
  while (b < analysis.beats.size()) keepBeat(analysis.beats[b++]);
  if (beats.empty() && downbeats.empty()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  // All dark backings go down before any tick, so that one tick's backing cannot cover its
  // neighbour.
  for (const auto* list : {&beats, &downbeats})
    for (const QRectF& t : *list) p.fillRect(t.adjusted(-1, 0, 1, 1), QColor(0, 0, 0, 140));
  for (const QRectF& t : beats) p.fillRect(t, withAlpha(orange(), 0.7));
  for (const QRectF& t : downbeats) p.fillRect(t, orange());
  p.restore();
}

}  // namespace tremvalo
