/*
 * Draws a text clip at one frame as a premultiplied picture cropped to the part of the canvas it
 * can touch, together with its position there. image() builds a Scene and picks one of three
 * paths: entry presets transform a cached picture of the whole text, the typewriter lays out the
 * part typed so far, and the other presets work out a state per word and draw again only when a
 * state has changed. Drawing goes through layOut() for the lines and Canvas for the surfaces and
 * the shadow. The two picture caches are shared by all threads under their own locks, while the
 * surfaces Canvas draws on belong to the calling thread. Times are frames counted from the clip's
 * start.
 */
#include "engine/compositing/TextFrameRenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "core/models/TextLayout.h"
#include "core/platform/base/Checked.h"
#include "engine/compositing/GaussianBlur.h"
#include "engine/compositing/RowPool.h"
#include "engine/compositing/WorkingImage.h"

namespace tremvalo {
namespace {

// Eases 0…1 with no slope at either end: 0.25 gives 0.15625 and 0.5 stays 0.5. Callers keep x
// within 0…1.
inline double smooth(double x) { return x * x * (3 - 2 * x); }

inline TextStyle::RGBA mix(const TextStyle::RGBA& a, const TextStyle::RGBA& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Goes up once for each miss in the cache of unanimated texts, whether or not the drawing then
// succeeds.
std::atomic<int64_t> gUnanimatedDraws{0};

// ---- the cache of unanimated texts ------------------------------------------------

struct CacheKey {
  // The fields hold everything the unanimated picture is drawn from. Anything new that changes the
  // drawing has to be added here and to the hash, or an outdated picture would be found.
  std::string text;
  TextStyle style;
  Transform transform;
  int width = 0;
  int height = 0;
  bool operator==(const CacheKey&) const = default;
};

struct CacheKeyHash {
  size_t operator()(const CacheKey& k) const {
    size_t h = std::hash<std::string>()(k.text);
    // The shifts make the order of the values count; with a bare XOR the equal width and height of
    // a square canvas would cancel out.
    auto mixIn = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mixIn(hashValue(k.style));
    mixIn(std::hash<Transform>()(k.transform));
    mixIn(std::hash<int>()(k.width));
    mixIn(std::hash<int>()(k.height));
    return h;
  }
};

// Entries leave when the cache outgrows this many bytes of pixels; a
// dropped text is simply drawn again.
constexpr int64_t kCacheByteLimit = int64_t{256} << 20;

// Pictures go in and out as copies that share their pixels, so the lock is held for a map
// operation and not for copying an image.
class PictureCache {
 public:
  std::optional<TextFrameRenderer::Picture> find(const CacheKey& key) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void store(const CacheKey& key, const TextFrameRenderer::Picture& picture) {
    std::lock_guard<std::mutex> g(mutex_);
    const int64_t size = picture.image.sizeInBytes();
    // Everything is dropped at once instead of the oldest entry. Pictures of 1920 × 1080 take
    // 8,294,400 bytes, so 32 fit and the 33rd empties the cache first.
    if (bytes_ + size > kCacheByteLimit) {
      entries_.clear();
      bytes_ = 0;
    }
    // Two threads may have missed the same key and both drawn it; the second store replaces an
    // equal picture, so its bytes are not counted again.
    if (entries_.insert_or_assign(key, picture).second) bytes_ += size;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<CacheKey, TextFrameRenderer::Picture, CacheKeyHash> entries_;
  int64_t bytes_ = 0;
};

PictureCache& cache() {
  // Never destroyed, so a thread still drawing while the program exits does not find it gone.
  static PictureCache* c = new PictureCache();
  return *c;
}

// ---- the last picture of each word-animated text ---------------------------------

bool sameStates(const std::vector<TextAnimator::WordState>& a, const std::vector<TextAnimator::WordState>& b) {
  // The comparison is exact on purpose of the held states: a finished or waiting word computes the
  // very same numbers on every frame. Lists of different lengths are unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.opacity == y.opacity && x.scale == y.scale && x.offsetY == y.offsetY && x.color == y.color &&
           x.blockColor == y.blockColor;
  });
}

// Between one word's animation and the next, every word holds its state
// for many frames: the picture drawn for the same states is handed out
// again (the same QImage, so what the compositor made of it is kept too).
// One picture per text, style, box and canvas; bounded like the cache above.
class WordPictureMemo {
 public:
  std::optional<TextFrameRenderer::Picture> find(const CacheKey& key,
                                                 const std::vector<TextAnimator::WordState>& states) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || !sameStates(it->second.states, states)) return std::nullopt;
    return it->second.picture;
  }
  void store(const CacheKey& key, std::vector<TextAnimator::WordState> states,
             const TextFrameRenderer::Picture& picture) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = entries_.find(key);
    // The picture about to be replaced is taken off the count first; otherwise an animating word
    // would add to it on every frame and empty the memo far too early.
    if (it != entries_.end()) bytes_ -= it->second.picture.image.sizeInBytes();
    const int64_t size = picture.image.sizeInBytes();
    if (bytes_ + size > kCacheByteLimit) {
      entries_.clear();
      bytes_ = 0;
    }
    entries_.insert_or_assign(key, Entry{std::move(states), picture});
    bytes_ += size;
  }

 private:
  struct Entry {
    std::vector<TextAnimator::WordState> states;
    TextFrameRenderer::Picture picture;
  };
  std::mutex mutex_;
  std::unordered_map<CacheKey, Entry, CacheKeyHash> entries_;
  int64_t bytes_ = 0;
};

WordPictureMemo& wordMemo() {
  static WordPictureMemo* m = new WordPictureMemo();
  return *m;
}

// ---- layout -------------------------------------------------------------------------

QString clipText(const std::string& text) {
  const std::string_view shown = TextLayout::shownPart(text);
  QString s = QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
  // The pair goes first, or each "\r\n" would turn into two line breaks. QTextLayout breaks at the
  // line separator and not at "\n". Token positions refer to this converted string, not to the
  // clip's own text.
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QChar('\n'), QChar::LineSeparator);
  s.replace(QChar('\r'), QChar::LineSeparator);
  return s;
}

// One frame's drawing context: the canvas, the box, the style at its size.
struct Scene {
  int width = 0;   // canvas, whole pixels
  int height = 0;
  TextFrameRenderer::Layout layout;
  TextStyle style;
  TextAttributes attrs;
  // Scales lengths given for a canvas of 1080 lines: at 2160 lines k is 2 and a shadow blur of 10
  // covers 20 pixels.
  double k = 1;  // canvas height / 1080
};

// Lines laid out in the box's width from its top edge down to the canvas
// bottom; lines that do not fit there are left out.
struct LaidOut {
  QTextLayout layout;
  int visibleLines = 0;
};

void layOut(LaidOut& out, const QString& text, const Scene& scene, Qt::Alignment alignment) {
  QTextOption option = scene.attrs.paragraph;
  option.setAlignment(alignment);
  out.layout.setText(text);
  out.layout.setFont(scene.attrs.font);
  out.layout.setTextOption(option);
  out.layout.setCacheEnabled(true);
  out.layout.setFormats({QTextLayout::FormatRange{0, static_cast<int>(text.size()), scene.attrs.charFormat()}});
  // The room runs to the bottom of the canvas, not of the box: with the box at 900 of 1080, three
  // lines of 50 pixels show and a fourth, ending at 200 of the 180 there are, does not.
  const double available = scene.height - scene.layout.box.y;
  double y = 0;
  out.visibleLines = 0;
  out.layout.beginLayout();
  for (QTextLine line = out.layout.createLine(); line.isValid(); line = out.layout.createLine()) {
    line.setLeadingIncluded(true);
    // Qt keeps line widths in fixed point; beyond this they are unlimited.
    line.setLineWidth(std::min(scene.layout.box.width, 1e7));
    line.setPosition(QPointF(0, y));
    y += line.height();
    // lineCount() already includes this line, so the test counts only an unbroken run from the
    // top: once a line is left out, none after it counts. The small tolerance absorbs rounding in
    // the summed heights.
    if (y <= available + 1e-6 && out.visibleLines == out.layout.lineCount() - 1) ++out.visibleLines;
  }
  out.layout.endLayout();
}

// The canvas rectangle that can hold ink of the laid-out lines, the box and
// `extra` pixels around them (outline, animation overshoot, shadow).
QRectF inkBounds(const LaidOut& text, const Scene& scene, double extra) {
  const RectF& box = scene.layout.box;
  QRectF bounds(box.x, box.y, box.width, box.height);
  for (int i = 0; i < text.visibleLines; ++i) {
    const QRectF r = text.layout.lineAt(i).naturalTextRect();
    // The natural rectangle is measured from the layout's corner and may be wider than the box, so
    // it is moved to the canvas and joined with the box, which the background fills.
    bounds = bounds.united(r.translated(box.x, box.y));
  }
  return bounds.adjusted(-extra, -extra, extra, extra);
}

// The whole-pixel part of `bounds` inside the canvas.
QRect canvasPart(const QRectF& bounds, const Scene& scene) {
  // Edges are rounded outwards and then held to the canvas: −10.4…200.2 becomes 0…201. Bounds
  // wholly outside give an empty rectangle, never a negative one.
  auto clampTo = [](double v, int hi) { return pixelClamp(v, 0, hi); };
  const int x0 = clampTo(std::floor(bounds.left()), scene.width);
  const int y0 = clampTo(std::floor(bounds.top()), scene.height);
  const int x1 = clampTo(std::ceil(bounds.right()), scene.width);
  const int y1 = clampTo(std::ceil(bounds.bottom()), scene.height);
  return QRect(x0, y0, x1 - x0, y1 - y0);
}

// How far the shadow reaches beyond the ink.
double shadowMargin(const Scene& scene) {
  const TextStyle::Shadow& s = scene.style.shadow;
  if (!s.enabled) return 0;
  // The same sigma as in composeShadowAndInk(); if the two differed, the picture could cut off the
  // shadow's edge. The extra pixel covers the rounding of the offset there.
  const double sigma = std::max(s.blur * scene.k, 0.0) / 2;
  return std::fabs(s.offsetX * scene.k) + std::fabs(s.offsetY * scene.k) + gaussianReach(sigma) + 1;
}

double outlineMargin(const Scene& scene) {
  // The stroke width is a percentage of the font size, its sign ignored: 4 at a size of 50 gives 2
  // pixels.
  return scene.attrs.strokeWidth ? std::fabs(*scene.attrs.strokeWidth) / 100 * scene.attrs.size : 0;
}

// The drawing surface of one frame: the picture and, when the style casts a
// shadow, a separate ink layer that the shadow is made from.
//
// A caption animates on every frame with the same size of picture, so both
// pictures live in slots of this thread and are reused as soon as nobody
// holds the last frame's any more (a picture still held elsewhere, such as
// a cached title, is never written again: the slot takes a new one).
QImage& reusedPicture(QImage& slot, QSize size) {
  if (slot.size() != size || !slot.isDetached()) slot = QImage(size, QImage::Format_ARGB32_Premultiplied);
  // Needed on both paths: a kept slot still shows the last frame, and a new QImage starts with
  // undefined pixels.
  if (!slot.isNull()) slot.fill(Qt::transparent);
  return slot;
}

// Used in a fixed order: construct, check ok(), paint on inkTarget(), end that painter, then
// finish(). The surfaces are the thread's slots, so a thread can have only one Canvas in use at a
// time, and the Scene has to outlive it.
class Canvas {
 public:
  Canvas(const Scene& scene, const QRect& area)
      : scene_(scene), area_(area), picture_(reusedPicture(pictureSlot(), pictureSize(area))),
        ink_(inkSlot()) {
    if (picture_.isNull()) return;
    // The background is drawn first and casts no shadow.
    if (scene.style.background.enabled) {
      QPainter p(&picture_);
      p.translate(-area.x(), -area.y());
      const RectF& b = scene.layout.box;
      p.fillRect(QRectF(b.x, b.y, b.width, b.height), qtColor(scene.style.background.color));
    }
    // The ink layer is sized and cleared only when there is a shadow. Without one the ink is
    // painted straight over the background and the old contents of the slot are never read.
    if (scene.style.shadow.enabled && reusedPicture(ink_, picture_.size()).isNull()) return;
    ok_ = true;
  }

  // False when the memory for the picture, or for the ink layer a shadow needs, could not be had.
  bool ok() const { return ok_; }

  // A painter for the ink, in canvas coordinates.
  QImage& inkTarget() { return scene_.style.shadow.enabled ? ink_ : picture_; }
  QPoint origin() const { return area_.topLeft(); }

  // The returned picture shares the slot's pixels. While the caller holds it the slot is not
  // detached, which is what makes the next frame take a new image instead of drawing over this
  // one.
  TextFrameRenderer::Picture finish() {
    if (scene_.style.shadow.enabled) composeShadowAndInk();
    return {picture_, area_.x(), area_.y()};
  }

 private:
  // An area off the canvas has no size, and a QImage without one is null, which would read as a
  // failure; a picture of one pixel stands in for it.
  static QSize pictureSize(const QRect& area) { return QSize(std::max(area.width(), 1), std::max(area.height(), 1)); }
  static QImage& pictureSlot() {
    thread_local QImage slot;
    return slot;
  }
  static QImage& inkSlot() {
    thread_local QImage slot;
    return slot;
  }

  // Under the ink, its alpha blurred, in the shadow colour and moved by the
  // offset (the style's offset is y-up, as the stored values were made
  // for; it is rounded to whole pixels, which a soft shadow never shows);
  // both laid over the background in one row-parallel pass.
  void composeShadowAndInk() {
    const TextStyle::Shadow& s = scene_.style.shadow;
    const int w = ink_.width(), h = ink_.height();
    const int ox = checked::roundClamped<int>(s.offsetX * scene_.k), oy = checked::roundClamped<int>(s.offsetY * scene_.k);
    thread_local std::vector<float> alphaStore;
    // The pool's threads have to go through this reference: a thread_local is not captured, so
    // naming alphaStore inside the lambda would give each thread its own vector instead of the one
    // filled here.
    std::vector<float>& alpha = alphaStore;
    // Cleared every time, because the rows and columns that the offset leaves uncovered are not
    // written below.
    alpha.assign(static_cast<size_t>(w) * h, 0.0f);
    const uchar* inkBits = ink_.constBits();
    const qsizetype inkStride = ink_.bytesPerLine();
    // The ink's alpha, already moved by the offset (moving and blurring
    // commute).
    const int x0 = std::clamp(ox, 0, w), x1 = std::clamp(w + ox, 0, w);
    parallelRows(h, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        const int sy = y - oy;
        if (sy < 0 || sy >= h || x0 >= x1) continue;
        const QRgb* line = reinterpret_cast<const QRgb*>(inkBits + inkStride * sy);
        float* a = alpha.data() + static_cast<size_t>(y) * w;
        // The limits keep x − ox inside the ink: for a width of 100 and ox 5, columns 5…99 read
        // 0…94; for ox −5, columns 0…94 read 5…99.
        for (int x = x0; x < x1; ++x) a[x] = qAlpha(line[x - ox]) * (1.0f / 255);
      }
    });
    // The blur needs the alpha of neighbouring rows, so all rows are gathered before it and
    // composed in a second pass after it.
    gaussianBlur(alpha.data(), w, h, w, 1, std::max(s.blur * scene_.k, 0.0) / 2);
    const QColor c = qtColor(s.color);
    const float cr = float(c.redF()), cg = float(c.greenF()), cb = float(c.blueF()), ca = float(c.alphaF());
    // Taken once, before the rows are shared out: bits() may detach the image, which must not
    // happen while several threads write to it.
    uchar* bits = picture_.bits();
    const qsizetype stride = picture_.bytesPerLine();
    parallelRows(h, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        QRgb* dst = reinterpret_cast<QRgb*>(bits + stride * y);
        const QRgb* ink = reinterpret_cast<const QRgb*>(inkBits + inkStride * y);
        const float* shadow = alpha.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
          const int inkAlpha = qAlpha(ink[x]);
          if (inkAlpha == 255) {  // opaque ink hides what lies under it
            dst[x] = ink[x];
            continue;
          }
          const float sa = std::clamp(shadow[x] * ca, 0.0f, 1.0f);
          // Without ink and with a shadow of less than half an 8-bit step, the background stays as
          // it is.
          if (inkAlpha == 0 && sa < 0.5f / 255) continue;
          float px[4] = {qRed(dst[x]) / 255.0f, qGreen(dst[x]) / 255.0f, qBlue(dst[x]) / 255.0f, qAlpha(dst[x]) / 255.0f};
          const float sh[4] = {cr * sa, cg * sa, cb * sa, sa};
          const float in[4] = {qRed(ink[x]) / 255.0f, qGreen(ink[x]) / 255.0f, qBlue(ink[x]) / 255.0f, inkAlpha / 255.0f};
          // Shadow over background, then ink over both, on premultiplied values: with no
          // background, a shadow of 0.5 under ink of 0.5 gives an alpha of 0.5 + 0.5 · 0.5 = 0.75.
          for (int k = 0; k < 4; ++k) px[k] = in[k] + (sh[k] + px[k] * (1 - sa)) * (1 - in[3]);
          auto byte = [](float v) { return static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f); };
          dst[x] = qRgba(byte(px[0]), byte(px[1]), byte(px[2]), byte(px[3]));
        }
      }
    });
  }

  const Scene& scene_;
  QRect area_;
  QImage& picture_;
  QImage& ink_;
  bool ok_ = false;
};

void drawLines(QPainter& p, const LaidOut& text, const Scene& scene) {
  const RectF& box = scene.layout.box;
  for (int i = 0; i < text.visibleLines; ++i) text.layout.lineAt(i).draw(&p, QPointF(box.x, box.y));
}

Qt::Alignment styleAlignment(const Scene& scene) { return scene.attrs.paragraph.alignment(); }

Scene makeScene(const Clip& clip, int width, int height) {
  Scene s;
  s.width = width;
  s.height = height;
  // Laid out for the rounded canvas, so the box, the font size and k all refer to the pixels that
  // are really drawn.
  s.layout = TextFrameRenderer::layout(clip, SizeF{double(width), double(height)});
  s.style = clip.textStyle.value_or(TextStyle{});
  s.k = height / 1080.0;
  s.attrs = attributes(s.style, s.layout.fontSize, true);
  return s;
}

std::optional<TextFrameRenderer::Picture> drawWhole(const QString& text, const Scene& scene,
                                                    Qt::Alignment alignment) {
  LaidOut laid;
  layOut(laid, text, scene, alignment);
  // The picture is cropped before anything is painted, so whatever can reach beyond the lines has
  // to be in this margin; 2 pixels are left for soft edges.
  const double extra = outlineMargin(scene) + shadowMargin(scene) + 2;
  Canvas canvas(scene, canvasPart(inkBounds(laid, scene, extra), scene));
  if (!canvas.ok()) return std::nullopt;
  {
    // The block ends the painter before finish() reads the ink and hands out the picture.
    QPainter p(&canvas.inkTarget());
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.translate(-canvas.origin());
    drawLines(p, laid, scene);
  }
  return canvas.finish();
}

// ---- presets -------------------------------------------------------------------------

bool isEntryPreset(TextAnimation::Preset p) {
  // These presets change the text as a whole, so one unanimated picture serves all their frames. A
  // preset that treats words separately must not be listed here.
  return p == TextAnimation::Preset::none || p == TextAnimation::Preset::fadeIn ||
         p == TextAnimation::Preset::popIn || p == TextAnimation::Preset::slideUp;
}

// The cached unanimated picture with the entry state applied: scaled about
// the box centre, moved down, and faded (all four premultiplied channels).
std::optional<TextFrameRenderer::Picture> withEntry(const TextFrameRenderer::Picture& still,
                                                    const TextAnimator::ClipState& c, const Scene& scene) {
  // Once the entry is over, the cached image itself is given back, so nothing is drawn or copied
  // for the rest of the clip.
  if (c.scale == 1 && c.offsetY == 0 && c.opacity >= 1) return still;
  const RectF& box = scene.layout.box;
  const double cx = box.x + box.width / 2, cy = box.y + box.height / 2;
  // Qt applies the last step first: the centre goes to the origin, the picture is scaled, put back
  // and then moved. At scale 0.6 a point 100 pixels right of the centre lands 60 from it; an
  // offset of 0.05 is 54 pixels on 1080 lines.
  QTransform t;
  t.translate(0, c.offsetY * scene.height);
  t.translate(cx, cy);
  t.scale(c.scale, c.scale);
  t.translate(-cx, -cy);
  const QRectF moved = t.mapRect(QRectF(still.x, still.y, still.image.width(), still.image.height()));
  const QRect area = canvasPart(moved, scene);
  // A null image inside a Picture means that nothing shows, while an empty optional means that
  // drawing failed.
  if (area.isEmpty()) return TextFrameRenderer::Picture{QImage(), 0, 0};
  QImage out(area.size(), QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return std::nullopt;
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.setOpacity(std::clamp(double(c.opacity), 0.0, 1.0));
  p.translate(-area.x(), -area.y());
  // Combined with the shift above instead of replacing it; otherwise the picture would land at
  // canvas coordinates inside the smaller cropped image.
  p.setTransform(t, true);
  p.drawImage(QPointF(still.x, still.y), still.image);
  p.end();
  return TextFrameRenderer::Picture{out, area.x(), area.y()};
}

std::optional<TextFrameRenderer::Picture> entryPicture(const Clip& clip, const QString& text,
                                                       const Scene& scene, int64_t rel) {
  // The key leaves out the animation, since the cached picture is drawn without it: another entry
  // preset or speed uses the same picture. The text is known to be set, as image() has checked it.
  const CacheKey key{*clip.textContent, scene.style, clip.transform, scene.width, scene.height};
  std::optional<TextFrameRenderer::Picture> still = cache().find(key);
  if (!still) {
    still = drawWhole(text, scene, styleAlignment(scene));
    ++gUnanimatedDraws;
    if (!still) return std::nullopt;
    cache().store(key, *still);
  }
  const TextAnimation animation = clip.textAnimation.value_or(TextAnimation{});
  return withEntry(*still, TextAnimator::clipEntry(animation, rel), scene);
}

std::optional<TextFrameRenderer::Picture> typewriterPicture(const Clip& clip, const Scene& scene, int64_t rel) {
  const QString shown = TextFrameRenderer::typewriterText(clip, rel);
  if (shown.isEmpty()) {
    // Nothing is typed yet and the cursor is off, so only the background, if the style has one, is
    // drawn.
    const RectF& b = scene.layout.box;
    Canvas canvas(scene, canvasPart(QRectF(b.x, b.y, b.width, b.height), scene));
    if (!canvas.ok()) return std::nullopt;
    return canvas.finish();
  }
  // Left-aligned whatever the style says, so letters do not shift as
  // they appear.
  return drawWhole(shown, scene, Qt::AlignLeft);
}

// One word drawn as its own run at a baseline, in its colour.
void drawRun(QPainter& p, const QString& text, const Scene& scene, const TextStyle::RGBA& colour,
             QPointF left) {
  // Laid out apart from the text, so that the word can take its own colour, scale and place.
  // `left` is the word's left end on the baseline, not its top corner.
  QTextLayout run;
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  run.setText(text);
  run.setFont(scene.attrs.font);
  run.setTextOption(option);
  QTextCharFormat format = scene.attrs.charFormat();
  format.setForeground(qtColor(colour));
  run.setFormats({QTextLayout::FormatRange{0, static_cast<int>(text.size()), format}});
  run.beginLayout();
  QTextLine line = run.createLine();
  if (line.isValid()) {
    line.setLeadingIncluded(true);
    // With wrapping off and this width the word stays on one line, however narrow the box is.
    line.setLineWidth(1e6);
  }
  run.endLayout();
  if (!line.isValid()) return;
  // draw() takes the top of the line, so the ascent is taken off: a baseline at 500 with an ascent
  // of 40 is drawn from 460.
  run.draw(&p, QPointF(left.x(), left.y() - line.ascent()));
}

// The words in their states (one per token), laid out as the text is.
std::optional<TextFrameRenderer::Picture> drawWords(const QString& text, const Scene& scene,
                                                    const std::vector<TextFrameRenderer::Token>& tokens,
                                                    const std::vector<TextAnimator::WordState>& states) {
  // The lines are laid out only to find where each word stands; the layout itself is not painted.
  // There must be one state per token, and the tokens have to be in text order.
  LaidOut laid;
  layOut(laid, text, scene, styleAlignment(scene));
  const double f = scene.layout.fontSize;
  const QFontMetricsF metrics(scene.attrs.font);
  const double ascent = f > 0 ? metrics.ascent() : 0.8 * f;
  const double descent = f > 0 ? metrics.descent() : 0.2 * f;
  // Words pop up to 1.15 times, slide half a font size and carry blocks.
  const double extra = outlineMargin(scene) + shadowMargin(scene) + 0.75 * f + 2;
  Canvas canvas(scene, canvasPart(inkBounds(laid, scene, extra), scene));
  if (!canvas.ok()) return std::nullopt;
  const RectF& box = scene.layout.box;
  QPainter p(&canvas.inkTarget());
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  p.translate(-canvas.origin());
  // Runs on across the lines, so each token is looked at in one line only. Tokens that start in
  // lines left out for lack of room are never reached.
  size_t next = 0;
  for (int li = 0; li < laid.visibleLines; ++li) {
    const QTextLine line = laid.layout.lineAt(li);
    const int lineEnd = line.textStart() + line.textLength();
    // A token is drawn in the line where it starts.
    for (; next < tokens.size() && tokens[next].location < lineEnd; ++next) {
      const TextFrameRenderer::Token& token = tokens[next];
      if (token.location < line.textStart()) continue;
      const TextAnimator::WordState& w = states[next];
      if (w.opacity <= 0) continue;
      const double x0 = line.cursorToX(token.location);
      const double x1 = line.cursorToX(token.location + token.length);
      // cursorToX counts from the layout's left edge, alignment included.
      const double left = box.x + x0;
      const double baseline = box.y + line.y() + line.ascent();
      const double cx = left + (x1 - x0) / 2;
      p.save();
      p.setOpacity(std::clamp(double(w.opacity), 0.0, 1.0));
      // In font sizes, unlike the offset of a whole clip, which is in canvas heights.
      p.translate(0, w.offsetY * f);
      // Scaling about a point somewhat above the baseline lets a word grow both up and down: at a
      // size of 100 and a baseline of 500 the pivot is at 465.
      const double pivotY = baseline - 0.35 * f;
      p.translate(cx, pivotY);
      p.scale(w.scale, w.scale);
      p.translate(-cx, -pivotY);
      // Painted before the word so that it lies under it, and on the ink surface, so the block
      // casts a shadow too. At a size of 100, a word 200 wide gets a block 236 wide.
      if (w.blockColor && w.blockColor->a > 0.001) {
        QPainterPath block;
        block.addRoundedRect(QRectF(left - 0.18 * f, baseline - ascent - 0.1 * f, (x1 - x0) + 0.36 * f,
                                    ascent + descent + 0.2 * f),
                             0.12 * f, 0.12 * f);
        p.fillPath(block, qtColor(*w.blockColor));
      }
      drawRun(p, token.text, scene, w.color, QPointF(left, baseline));
      p.restore();
    }
  }
  p.end();
  return canvas.finish();
}

std::optional<TextFrameRenderer::Picture> wordPicture(const Clip& clip, const QString& text,
                                                      const Scene& scene, int64_t rel) {
  // tokenTimings() gives exactly one timing per token in each of its cases, which is what makes
  // the shared index below valid.
  const auto tokens = TextFrameRenderer::words(text);
  const auto timings = TextFrameRenderer::tokenTimings(tokens, clip.wordTimings, clip.durationFrames);
  const TextAnimation animation = clip.textAnimation.value_or(TextAnimation{});
  std::vector<TextAnimator::WordState> states;
  states.reserve(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i)
    states.push_back(TextAnimator::wordState(animation, timings[i], rel, scene.style.color));
  // The animation is not in the key because all it does to the picture is in the states, which the
  // memo compares as well.
  const CacheKey key{*clip.textContent, scene.style, clip.transform, scene.width, scene.height};
  if (std::optional<TextFrameRenderer::Picture> same = wordMemo().find(key, states)) return same;
  std::optional<TextFrameRenderer::Picture> drawn = drawWords(text, scene, tokens, states);
  // The states are moved away only now that drawWords() is done with them, and a failed drawing is
  // not kept.
  if (drawn) wordMemo().store(key, std::move(states), *drawn);
  return drawn;
}

// Alignment of written tokens with spoken words: the next group of tokens
// and words whose letters agree.
struct Group {
  size_t tokenEnd;
  size_t wordEnd;
};

std::optional<Group> nextAlignedTimingGroup(const std::vector<QString>& tokens,
                                            const std::vector<QString>& words, size_t tokenStart,
                                            size_t wordStart) {
  // The side with fewer letters grows until both agree. For the token "dont" and the words "don"
  // and "t": the token is taken first, then both words, and the group is one token with two words.
  QString t, s;
  size_t ti = tokenStart, wi = wordStart;
  for (;;) {
    if (ti < tokens.size() && (wi >= words.size() || s.size() >= t.size())) {
      t += tokens[ti++];
    } else if (wi < words.size()) {
      s += words[wi++];
    } else {
      return std::nullopt;
    }
    // Two empty strings do not count as agreement: a token of punctuation alone normalizes to
    // nothing and joins the group of the token after it.
    if (!t.isEmpty() && t == s) return Group{ti, wi};
  }
}

inline WordTiming clamped(const WordTiming& w, int64_t d, const QString& text) {
  // Start is held to 0…d and end to start…d, so a word from −5 to 40 in a clip of 30 frames
  // becomes 0…30, and one that ends before it starts gets an empty span.
  const int64_t start = std::min(std::max<int64_t>(w.startFrame, 0), d);
  const int64_t end = std::min(std::max(w.endFrame, start), d);
  return {text.toStdString(), start, end};
}

std::optional<std::vector<WordTiming>> alignedTokenTimings(const std::vector<TextFrameRenderer::Token>& tokens,
                                                           const std::vector<WordTiming>& words, int64_t d) {
  std::vector<QString> normTokens, normWords;
  for (const auto& t : tokens) normTokens.push_back(TextFrameRenderer::normalizedTimingText(t.text));
  for (const auto& w : words) normWords.push_back(TextFrameRenderer::normalizedTimingText(QString::fromStdString(w.text)));
  std::vector<WordTiming> out;
  size_t ti = 0, wi = 0;
  while (wi < words.size() && ti < tokens.size()) {
    const auto g = nextAlignedTimingGroup(normTokens, normWords, ti, wi);
    if (!g) return std::nullopt;
    const size_t nt = g->tokenEnd - ti, nw = g->wordEnd - wi;
    if (nt == nw) {
      for (size_t k = 0; k < nt; ++k) out.push_back(clamped(words[wi + k], d, tokens[ti + k].text));
    } else {
      // The group's span shared evenly among its tokens.
      const int64_t s0 = std::min(std::max<int64_t>(words[wi].startFrame, 0), d);
      const int64_t e0 = std::min(std::max(words[g->wordEnd - 1].endFrame, s0), d);
      const int64_t len = std::max<int64_t>(e0 - s0, 0);
      const auto g64 = static_cast<int64_t>(nt);
      for (int64_t k = 0; k < g64; ++k) {
        // Each end is computed as the next start is, so no frame is lost between tokens, and the
        // last takes the exact end: three tokens over 10…20 get 10–13, 13–16 and 16–20.
        const int64_t end = k + 1 == g64 ? e0 : s0 + len * (k + 1) / g64;
        out.push_back({tokens[ti + k].text.toStdString(), s0 + len * k / g64, end});
      }
    }
    ti = g->tokenEnd;
    wi = g->wordEnd;
  }
  // Every token and every word has to be used up. With anything left over the alignment is given
  // up, and tokenTimings() spreads the tokens evenly.
  if (ti != tokens.size() || wi != words.size()) return std::nullopt;
  return out;
}

}  // namespace

// ---- TextAnimator ------------------------------------------------------------------

TextAnimator::ClipState TextAnimator::clipEntry(const TextAnimation& animation, int64_t rel) {
  // Progress is 0 up to the clip's first frame and 1 from frame n on; with n at 0 or below it
  // jumps to 1 at frame 1. Halfway, popIn has a scale of 0.8 and slideUp an offset of 0.025.
  const int64_t n = animation.perWordFrames;
  double p;
  if (rel < 1) p = 0;
  else if (n <= 0 || rel >= n) p = 1;
  else p = double(rel) / double(n);
  const double e = smooth(p);
  switch (animation.preset) {
    case TextAnimation::Preset::fadeIn: return {float(e), 1, 0};
    case TextAnimation::Preset::popIn: return {float(e), 0.6 + 0.4 * e, 0};
    case TextAnimation::Preset::slideUp: return {float(e), 1, 0.05 * (1 - e)};
    default: return {};
  }
}

// How far a word counts as being spoken: for frames 10…30 and a ramp of 4 it is 0 at 10, 0.5 at
// 12, 1 from 14 to 26, 0.5 at 28 and 0 from 30 on.
double TextAnimator::activeRamp(int64_t rel, const WordTiming& word, int64_t ramp) {
  const int64_t a = word.startFrame, b = word.endFrame;
  if (rel < a || rel >= b) return 0;
  // A word of one frame has no room for a ramp, which would leave it at 0 on its only frame.
  if (b - a < 2) return 1;
  // The ramp takes at most half the word, so the rise and the fall meet at 1 in the middle. With
  // at least 2 frames here the divisor is never below 1.
  const double r = ramp > 0 ? double(std::min(ramp, (b - a) / 2)) : 1.0;
  const double up = smooth(std::min(double(rel - a) / r, 1.0));
  const double down = smooth(std::min(double(b - rel) / r, 1.0));
  return std::min(up, down);
}

TextAnimator::WordState TextAnimator::wordState(const TextAnimation& animation, const WordTiming& word,
                                                int64_t rel, const TextStyle::RGBA& base) {
  using P = TextAnimation::Preset;
  const int64_t n = std::max<int64_t>(animation.perWordFrames, 1);
  const int64_t a = word.startFrame;
  double p;
  if (rel <= a) p = 0;
  else if (rel >= checked::addSat(a, n)) p = 1;
  else p = double(rel - a) / double(n);
  const double m = std::clamp(activeRamp(rel, word, n), 0.0, 1.0);
  // Without a highlight of its own, an animation leaves the words of most presets in the base
  // colour; the two highlight presets use the default one instead.
  const TextStyle::RGBA mixed = animation.highlight ? mix(base, *animation.highlight, m) : base;
  const TextStyle::RGBA highlight = animation.highlight.value_or(TextAnimation::kDefaultHighlight);
  // The highlight presets switch within 4 frames at most, however slow the animation is set.
  const double r = activeRamp(rel, word, std::min<int64_t>(n, 4));
  WordState w;
  w.color = base;
  switch (animation.preset) {
    case P::wordReveal:
      return {float(smooth(p)), 1, 0, mixed, std::nullopt};
    case P::wordSlide:
      return {float(smooth(p)), 1, (1 - smooth(p)) * 0.5, mixed, std::nullopt};
    case P::wordPop: {
      // Back-eased: overshoots to about 1.04 before settling at 1.
      const double q = p - 1;
      // At p = 0 the eased part is 0 and the scale 0.6; at p = 0.5 it is about 1.09, a scale of
      // 1.035; at p = 1 it is 1.
      return {float(smooth(p)), 0.6 + 0.4 * (1 + 2.70158 * q * q * q + 1.70158 * q * q), 0, mixed, std::nullopt};
    }
    case P::wordCycle:
      // Uses the ramp in place of the entry progress, so a word fades out again by its end and
      // does not stay as with the reveal presets.
      return {float(activeRamp(rel, word, n)), 1, 0, mixed, std::nullopt};
    case P::highlightPop:
      return {1, 1 + 0.15 * r, 0, mix(base, highlight, std::clamp(r, 0.0, 1.0)), std::nullopt};
    case P::highlightBlock: {
      TextStyle::RGBA block = highlight;
      // The block fades by its alpha alone and drops to 0 when the word is not being spoken;
      // drawWords() then leaves it out.
      block.a *= r;
      return {1, 1, 0, base, block};
    }
    default:
      return w;
  }
}

// ---- TextFrameRenderer ---------------------------------------------------------------

TextFrameRenderer::Layout TextFrameRenderer::layout(const Clip& clip, SizeF renderSize) {
  const double W = renderSize.width, H = renderSize.height;
  const Transform& t = clip.transform;
  const TextStyle style = clip.textStyle.value_or(TextStyle{});
  Layout l;
  // The transform is in fractions of the canvas around a centre: with 1920 pixels, a centre of 0.5
  // and a width of 0.5 give a box from 480 that is 960 wide. A box is at least one pixel on each
  // side.
  l.box.width = std::max(W * t.width, 1.0);
  l.box.height = std::max(H * t.height, 1.0);
  l.box.x = W * (t.centerX - t.width / 2);
  l.box.y = H * (t.centerY - t.height / 2);
  // Font sizes are meant for 1080 lines: 48 at a scale of 1 becomes 96 on 2160. A result that is
  // negative or not finite counts as 0.
  l.fontSize = H / 1080 * style.fontSize * style.fontScale;
  if (!std::isfinite(l.fontSize) || l.fontSize < 0) l.fontSize = 0;
  return l;
}

// Positions count UTF-16 units, as QTextLayout does, so they can be passed to cursorToX()
// directly. Runs of spaces and line breaks make no tokens: "a  b" gives tokens at 0 and 3.
std::vector<TextFrameRenderer::Token> TextFrameRenderer::words(const QString& text) {
  std::vector<Token> out;
  const int n = static_cast<int>(text.size());
  int i = 0;
  while (i < n) {
    while (i < n && text[i].isSpace()) ++i;
    if (i >= n) break;
    const int start = i;
    while (i < n && !text[i].isSpace()) ++i;
    out.push_back({start, i - start, text.mid(start, i - start)});
  }
  return out;
}

QString TextFrameRenderer::normalizedTimingText(const QString& text) {
  QString out;
  // Goes by whole code points, since half a surrogate pair is not a letter. Combining marks stay,
  // and "Don't!" becomes "dont".
  for (char32_t c : text.toUcs4()) {
    const QChar::Category cat = QChar::category(c);
    const bool keep = QChar::isLetterOrNumber(c) || cat == QChar::Mark_NonSpacing ||
                      cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing;
    if (keep) out += QString::fromUcs4(&c, 1).toLower();
  }
  return out;
}

std::vector<WordTiming> TextFrameRenderer::tokenTimings(const std::vector<Token>& tokens,
                                                        const BoxedOptional<std::vector<WordTiming>>& words,
                                                        int64_t duration) {
  const int64_t d = std::max<int64_t>(duration, 0);
  std::vector<WordTiming> out;
  if (tokens.empty()) return out;
  if (words && !words->empty()) {
    // Equal counts are paired in order without comparing letters, so the timings survive a
    // corrected spelling. Only when the counts differ are the letters aligned.
    if (words->size() == tokens.size()) {
      for (size_t i = 0; i < tokens.size(); ++i) out.push_back(clamped((*words)[i], d, tokens[i].text));
      return out;
    }
    if (auto aligned = alignedTokenTimings(tokens, *words, d)) return *aligned;
  }
  // Evenly: token i of k from D·i/k to D·(i + 1)/k.
  const auto k = static_cast<int64_t>(tokens.size());
  // 100 frames over three tokens give 0–33, 33–66 and 66–100: the rounding leaves no gaps, and the
  // last token ends with the clip.
  for (int64_t i = 0; i < k; ++i) {
    // Split in 128 bits: D·(i + 1) may not fit 64.
    const auto at = [&](int64_t j) { return static_cast<int64_t>(static_cast<__int128>(d) * j / k); };
    out.push_back({tokens[i].text.toStdString(), at(i), at(i + 1)});
  }
  return out;
}

std::optional<TextFrameRenderer::Picture> TextFrameRenderer::image(const Clip& clip, int64_t frame,
                                                                   SizeF renderSize) {
  // Written as negated comparisons so that a NaN size is refused too.
  if (!(renderSize.width >= 1) || !(renderSize.height >= 1)) return std::nullopt;
  if (!clip.textContent || clip.textContent->empty()) return std::nullopt;
  // Qt's fonts need a running QGuiApplication, so without one no text is drawn at all.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
  const int W = checked::roundClamped<int>(renderSize.width, 1);
  const int H = checked::roundClamped<int>(renderSize.height, 1);
  const Scene scene = makeScene(clip, W, H);
  const RectF& box = scene.layout.box;
  if (!std::isfinite(box.x) || !std::isfinite(box.y) || !std::isfinite(box.width) || !std::isfinite(box.height))
    return std::nullopt;
  const QString text = clipText(*clip.textContent);
  // From here on every time counts from the clip's first frame, as the word timings do; the
  // subtraction saturates instead of overflowing.
  const int64_t rel = checked::subSat(frame, clip.startFrame);
  const TextAnimation::Preset preset = clip.textAnimation ? clip.textAnimation->preset : TextAnimation::Preset::none;
  if (isEntryPreset(preset)) return entryPicture(clip, text, scene, rel);
  if (preset == TextAnimation::Preset::typewriter) return typewriterPicture(clip, scene, rel);
  return wordPicture(clip, text, scene, rel);
}

QString TextFrameRenderer::typewriterText(const Clip& clip, int64_t rel) {
  const QString text = clipText(clip.textContent.value_or(std::string()));
  const auto tokens = words(text);
  const auto timings = tokenTimings(tokens, clip.wordTimings, clip.durationFrames);
  int64_t visible = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const WordTiming& t = timings[i];
    // Finished words show in full, and the word being spoken shows by its share: 8 letters over
    // frames 10…20 show 4 at frame 15. In a pause the text stops at the end of the last finished
    // word.
    if (rel >= t.endFrame) {
      visible = tokens[i].location + tokens[i].length;
      continue;
    }
    if (rel < t.startFrame) break;
    const double part = double(rel - t.startFrame) / double(std::max<int64_t>(t.endFrame - t.startFrame, 1));
    visible = tokens[i].location + static_cast<int64_t>(std::floor(part * tokens[i].length));
    break;
  }
  QString shown = text.left(static_cast<qsizetype>(std::min<int64_t>(visible, text.size())));
  // The cursor blinks 15 frames on, 15 off, and goes 18 frames after the
  // last word has ended.
  const int64_t lastEnd = timings.empty() ? clip.durationFrames : timings.back().endFrame;
  // The cursor is laid out as a character of the text, so the result is empty only while nothing
  // is typed and the cursor is off.
  if (rel <= checked::addSat(lastEnd, 18) && (rel / 15) % 2 == 0) shown += QChar('|');
  return shown;
}

int64_t TextFrameRenderer::unanimatedDraws() { return gUnanimatedDraws.load(); }

}  // namespace tremvalo
