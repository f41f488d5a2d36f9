// Making each kind of layer ready to draw: the crop of its source, the
// effect stack and the privacy blur, for track, group and text layers.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/compositing/FrameRenderer.h"
#include "engine/compositing/FrameRows.h"
#include "engine/compositing/LevelSampler.h"
#include "engine/compositing/PrivacyBlurRenderer.h"
#include "engine/compositing/RowPool.h"
#include "engine/compositing/TextFrameRenderer.h"
#include "engine/compositing/kernels/EffectCatalog.h"

namespace tremvalo {
namespace {

std::atomic<int64_t> gSourcesReadReduced{0};

int64_t clipOffset(const Clip& clip, int64_t frame) { return checked::subSat(frame, clip.startFrame); }

void applyBlur(WorkingImage& picture, const LayerPlan& layer, int64_t offset) {
  const Clip& clip = layer.clip;
  if (!clip.blurRegions || clip.blurRegions->empty()) return;
  PrivacyBlurRenderer::apply(picture, *clip.blurRegions, offset, layer.natSize, layer.preferredTransform);
}

// The `r` part of `from` (its storage from (0, 0)) into `to`, keeping the
// pixels where they were.
void copyPart(const WorkingImage& from, const PixelRect& r, WorkingImage& to) {
  to.reset(r.width, r.height);
  to.setOrigin(r.x, r.y);
  const size_t bytes = static_cast<size_t>(r.width) * WorkingImage::kChannels * sizeof(float);
  parallelRows(r.height, [&](int j0, int j1) {
    for (int j = j0; j < j1; ++j) std::memcpy(to.row(j), from.pixel(r.x, r.y + j), bytes);
  }, 32);
}

// The smallest rectangle holding both (an empty one adds nothing).
PixelRect boundingBox(const PixelRect& a, const PixelRect& b) {
  if (b.isEmpty()) return a;
  if (a.isEmpty()) return b;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  return {x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0};
}

}  // namespace

bool FrameRenderer::planeSampled(const VideoFrame& buffer, const AffineTransform& toCanvas) {
  return planeSamplingEnabled() && !buffer.yuv->hasAlpha && toCanvas.b == 0 && toCanvas.c == 0 &&
         std::fabs(toCanvas.a) <= 1 && std::fabs(toCanvas.d) <= 1 && !isWholePixelShift(toCanvas);
}

bool FrameRenderer::levelSampled(const VideoFrame& buffer, const AffineTransform& toCanvas) {
  return planeSamplingEnabled() && !isWholePixelShift(toCanvas) && LevelSampler::takes(buffer);
}

Crop FrameRenderer::cropAt(const Clip& clip, int64_t offset) {
  return clip.cropTrack ? clip.cropTrack->sample(offset, clip.crop) : clip.crop;
}

std::optional<PixelRect> FrameRenderer::cropRect(const Crop& crop, SizeF natSize,
                                                 const AffineTransform& orientation) {
  if (crop.left == 0 && crop.top == 0 && crop.right == 0 && crop.bottom == 0) return std::nullopt;
  const double l = crop.left, t = crop.top, r = crop.right, b = crop.bottom;
  // In the displayed picture; never thinner than one pixel.
  const RectF shown{l * natSize.width, t * natSize.height,
                    std::max(natSize.width * std::max(1 - l - r, 0.0), 1.0),
                    std::max(natSize.height * std::max(1 - t - b, 0.0), 1.0)};
  const AffineTransform toBuffer = orientation.isInvertible() ? orientation.inverted() : AffineTransform{};
  const RectF inBuffer = toBuffer.apply(shown);
  // Whole pixels, far-off values clamped before they become ints.
  auto px = [](double v) { return pixelClamp(std::round(v), -1000000000, 1000000000); };
  const int x0 = px(inBuffer.minX()), y0 = px(inBuffer.minY());
  const int x1 = std::max(px(inBuffer.maxX()), x0 + 1), y1 = std::max(px(inBuffer.maxY()), y0 + 1);
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

bool FrameRenderer::hasEffects(const Clip& clip) {
  if (clip.effects)
    for (const Effect& e : *clip.effects)
      if (e.enabled) return true;
  return false;
}

bool FrameRenderer::takesPlanes(const VideoFrame& buffer, const AffineTransform& toCanvas, SizeF canvasSize,
                                bool outermost) const {
  return outermost && planesTaken_ && buffer.yuv && *buffer.yuv == *planesTaken_ &&
         buffer.width == int(canvasSize.width) && buffer.height == int(canvasSize.height) &&
         isWholePixelShift(toCanvas) && std::round(toCanvas.tx) == 0 && std::round(toCanvas.ty) == 0;
}

bool FrameRenderer::coversAsDecoded(const LayerPlan& layer, SizeF canvasSize, int64_t frame,
                                    const SourceFrame& sourceFrame) {
  const Clip& clip = layer.clip;
  if (layer.source.kind != LayerPlan::Source::Kind::track || !bakesOpacity(clip) || !(opacityAt(clip, frame) >= 1) ||
      hasEffects(clip))
    return false;
  const VideoFrame* buffer = sourceFrame ? sourceFrame(layer.source.trackId) : nullptr;
  if (!buffer || !buffer->isPlanar() || !buffer->hasPicture() || buffer->yuv->hasAlpha) return false;
  if (cropRect(cropAt(clip, clipOffset(clip, frame)), layer.natSize, layer.preferredTransform)) return false;
  const AffineTransform toCanvas =
      layerToCanvas(placementAt(clip, frame), layer.natSize, layer.preferredTransform, canvasSize);
  if (toCanvas.a != 1 || toCanvas.d != 1 || !isWholePixelShift(toCanvas)) return false;
  const double x = std::round(toCanvas.tx), y = std::round(toCanvas.ty);
  return x <= 0 && y <= 0 && x + buffer->width >= canvasSize.width && y + buffer->height >= canvasSize.height;
}

int64_t FrameRenderer::sourcesReadReduced() { return gSourcesReadReduced.load(std::memory_order_relaxed); }

const FrameRenderer::ReducedSource* FrameRenderer::reducedSource(const LayerPlan& layer, const VideoFrame& buffer,
                                                                 SizeF canvasSize, int64_t frame, bool outermost) {
  if (reading_ == SourceReading::whole || !buffer.isPlanar() || !buffer.hasPicture()) return nullptr;
  // A layer graded with pointwise effects or blurred is graded at the size
  // it is drawn, as it is drawn without them, the blurs' lengths in
  // proportion.
  if (hasEffects(layer.clip) && !effectsDrawReduced(*layer.clip->effects)) return nullptr;
  const AffineTransform toCanvas =
      layerToCanvas(placementAt(layer.clip, frame), layer.natSize, layer.preferredTransform, canvasSize);
  // Canvas pixels per buffer pixel along the buffer's own axes.
  int k = reductionFactor(*buffer.yuv, buffer.width, buffer.height, std::hypot(toCanvas.a, toCanvas.b),
                          std::hypot(toCanvas.c, toCanvas.d));
  // Blurs and sharpening taken in proportion stay about as close to the
  // whole picture's as the reduced picture is itself while it keeps half
  // the source's rows; at a quarter the sharpening's blur falls under a
  // pixel and short blurs lose their shape.
  if (hasEffects(layer.clip) && !effectsScaleFree(*layer.clip->effects)) k = std::min(k, 2);
  // A picture covering the canvas exactly, drawn smaller without a turn or
  // a crop, in the layout of the encoder picture it is drawn into, is then
  // resampled to the canvas in its own levels: its planes are taken as a
  // picture's of the canvas size are, the layers over it blended in them,
  // rather than every pixel composed. For a viewer.
  const bool viewer = reading_ == SourceReading::viewer;
  const int w = int(canvasSize.width), h = int(canvasSize.height);
  const YuvLayout& l = *buffer.yuv;
  constexpr double kHair = 1e-6;
  const bool fitted =
      viewer && outermost && planesTaken_ && l == *planesTaken_ && !l.hasAlpha && toCanvas.b == 0 &&
      toCanvas.c == 0 && toCanvas.a > 0 && toCanvas.d > 0 && std::fabs(toCanvas.tx) <= kHair &&
      std::fabs(toCanvas.ty) <= kHair && std::fabs(toCanvas.a * buffer.width - w) <= kHair &&
      std::fabs(toCanvas.d * buffer.height - h) <= kHair && (buffer.width / k != w || buffer.height / k != h) &&
      w % (1 << l.chromaShiftX) == 0 && h % (1 << l.chromaShiftY) == 0 &&
      !cropRect(cropAt(layer.clip, clipOffset(layer.clip, frame)), layer.natSize, layer.preferredTransform);
  if (k == 1 && !fitted) return nullptr;
  // An export blends a movie drawn at exactly half its size, unturned,
  // from each 2 × 2 block's exact mean (YuvBlend), with no copy made: it
  // is read reduced only where it covers the canvas, to have its planes
  // taken as they are, or where a grade then runs on a quarter of its
  // samples.
  constexpr double kHalf = 1e-12;
  if (!viewer && !hasEffects(layer.clip) && toCanvas.b == 0 && toCanvas.c == 0 &&
      std::fabs(toCanvas.a - 0.5) <= kHalf && std::fabs(toCanvas.d - 0.5) <= kHalf &&
      !(std::fabs(toCanvas.tx) <= kHair && std::fabs(toCanvas.ty) <= kHair && buffer.width == 2 * w &&
        buffer.height == 2 * h))
    return nullptr;
  // A turned 8-bit 4:2:0 picture on a viewer's canvas keeps its chroma at
  // its reduced luma's resolution: sampled as levels (LevelSampler), it
  // then has no chroma to upsample tile by tile.
  const bool fullChroma = viewer && !fitted && k >= 2 && (toCanvas.b != 0 || toCanvas.c != 0) &&
                          l.bitDepth == 8 && l.chromaShiftX == 1 && l.chromaShiftY == 1 && !l.hasAlpha &&
                          planeSamplingEnabled();
  // The same picture reduced already (a held frame), else a copy not in
  // use this frame, else a new one.
  auto holds = [&](const ReducedSource& e) {
    return fitted ? e.fitted.holdsFitted(buffer, w, h, k) : e.picture.holds(buffer, k, fullChroma);
  };
  ReducedSource* r = nullptr;
  for (const auto& e : reduced_)
    if (e->lastUsed != framesDrawn_ && holds(*e)) r = e.get();
  if (!r)
    for (const auto& e : reduced_)
      if (e->lastUsed != framesDrawn_) r = e.get();
  if (!r) r = reduced_.emplace_back(std::make_unique<ReducedSource>()).get();
  r->lastUsed = framesDrawn_;
  gSourcesReadReduced.fetch_add(1, std::memory_order_relaxed);
  // A fitted picture is resampled from the block means as it makes them.
  r->frame = fitted ? &r->fitted.fit(buffer, w, h, k) : &r->picture.reduce(buffer, k, fullChroma);
  // The layer in the reduced picture's pixels: its displayed size and the
  // orientation's shift a k-th (or in the fitted picture's proportion), so
  // the placement, crop and blur regions (fractions of it, the blur's
  // radius in proportion to its height) land where they did on the whole
  // picture.
  const double fx = double(r->frame->width) / buffer.width, fy = double(r->frame->height) / buffer.height;
  r->layer = layer;
  r->layer.natSize = SizeF{layer.natSize.width * fx, layer.natSize.height * fy};
  r->layer.preferredTransform.tx *= fx;
  r->layer.preferredTransform.ty *= fy;
  r->pixelScale = fy;
  return r;
}

void FrameRenderer::prepareTrack(const LayerPlan& layer, const VideoFrame& source, SizeF canvasSize,
                                 int64_t frame, Placement p, ScratchScope& scope, double pixelScale) {
  const Clip& clip = layer.clip;
  const int64_t offset = clipOffset(clip, frame);
  const PixelRect whole{0, 0, source.width, source.height};
  const auto crop = cropRect(cropAt(clip, offset), layer.natSize, layer.preferredTransform);
  const PixelRect part = crop ? crop->intersected(whole) : whole;
  if (part.isEmpty() || !source.hasPicture()) return;
  const int canvasWidth = int(canvasSize.width), canvasHeight = int(canvasSize.height);
  const AffineTransform toCanvas =
      layerToCanvas(placementAt(clip, frame), layer.natSize, layer.preferredTransform, canvasSize);
  const bool blurred = clip.blurRegions && !clip.blurRegions->empty();
  // A grade made in planes of the encoder picture's layout: the layer is
  // then drawn (and its regions blurred) from them as from a decoded
  // picture without effects.
  std::vector<ResolvedEffect> effects;
  const VideoFrame* graded = nullptr;
  if (hasEffects(clip)) {
    effects = resolveEffects(*clip.effects, offset);
    for (ResolvedEffect& e : effects) e.params.pixelScale = pixelScale;
    graded = gradedInPlanes(source, effects, part, scope, scope.placements().empty() && p.mode == BlendMode::normal);
  }
  const VideoFrame& buffer = graded ? *graded : source;
  // The frame's own word on its alpha decides how it is read.
  const AlphaMode alpha = buffer.alpha;
  PixelRect extent = part;
  if (hasEffects(clip) && !graded) {
    WorkingImage& picture = scope.image();
    // The grade's first pointwise effects run on each band of rows as it
    // is converted, the rest over the picture.
    const std::span<const ResolvedEffect> all(effects);
    const auto lead = all.first(pointwiseLead(all));
    if (lead.empty())
      loadFrame(buffer, part, picture, alpha);
    else
      loadFrame(buffer, part, picture, alpha,
                [&](int y0, int y1) { applyEffectRows(picture, lead, y0, y1, picture.extent()); });
    ::tremvalo::applyEffects(picture, all.subspan(lead.size()));
    applyBlur(picture, layer, offset);
    extent = picture.extent();
    p.image = &picture;
    p.draw = drawForImage();
  } else if (buffer.isPlanar() && !blurred && planeSampled(buffer, toCanvas)) {
    // Each output pixel sampled from the planes and converted once: less
    // work than converting the source pixels under it, even once for a
    // held picture, and the same pixels on every frame.
    p.frame = &buffer;
    p.alpha = alpha;
    p.part = part;
    p.draw = drawForScaledPlanes();
    p.wholeRows = true;
  } else if (buffer.isPlanar() && blurred && planeSampled(buffer, toCanvas)) {
    // The same from the planes; only what the blur regions read is
    // converted, blurred and drawn from there, rather than the whole
    // picture converted for a region of it.
    p.frame = &buffer;
    p.alpha = alpha;
    p.part = part;
    p.draw = drawForScaledPlanes();
    p.wholeRows = true;
    const PixelRect changed = PrivacyBlurRenderer::changedArea(*clip.blurRegions, offset, layer.natSize,
                                                               layer.preferredTransform, part);
    if (!changed.isEmpty()) {
      // Every tap of a pixel that reaches a changed one lies within a
      // pixel of it: the patch holds those too.
      const PixelRect reach =
          PixelRect{changed.x - 1, changed.y - 1, changed.width + 2, changed.height + 2}.intersected(part);
      const PixelRect read = boundingBox(reach, PrivacyBlurRenderer::affectedArea(*clip.blurRegions, offset,
                                                                                  layer.natSize,
                                                                                  layer.preferredTransform, part));
      WorkingImage& patch = scope.image();
      loadFrame(buffer, read, patch, alpha);
      applyBlur(patch, layer, offset);
      p.image = &patch;
      p.blurChanged = changed;
    }
  } else if (buffer.isPlanar() && !blurred && levelSampled(buffer, toCanvas)) {
    // Turned (or enlarged): sampled as levels, each output pixel converted
    // once, and never from a held copy, so the same pixels on every frame.
    p.frame = &buffer;
    p.alpha = alpha;
    p.part = part;
    p.draw = drawForTiledPlanes();
    // A small picture (a 1080p source reduced for the viewer's canvas) in
    // whole rows: its tiles would each convert the chroma of source rows
    // the next one converts again, and set up each row again, while the
    // source rows a band reaches of it, a megabyte of chroma at most, stay
    // in the core's cache.
    constexpr int64_t kWholeRowsPixels = int64_t{1} << 18;
    p.wholeRows = int64_t{part.width} * part.height <= kWholeRowsPixels;
  } else if (buffer.isPlanar() && !blurred &&
             !(part == whole && takesPlanes(buffer, toCanvas, canvasSize, scope.depth() == 1)) &&
             (p.image = heldPicture(buffer,
                                    isWholePixelShift(toCanvas) ? part
                                                                : seenPixels(part, toCanvas, canvasWidth, canvasHeight),
                                    alpha))) {
    // Drawn from the copy kept while the picture stays the same; still
    // the frame's for finding what it covers.
    p.frame = &buffer;
    p.alpha = alpha;
    p.part = part;
    p.draw = drawForRegion();
  } else if (buffer.isPlanar() && !isWholePixelShift(toCanvas)) {
    p.part = part;
    if (!blurred) {
      // Converted a tile at a time as it is drawn, each tile's source
      // pixels once and while they are in cache.
      p.frame = &buffer;
      p.alpha = alpha;
      p.draw = drawForTiledPlanes();
    } else {
      // Converted at once where the canvas can see it and wherever a blur
      // region reads, and blurred.
      PixelRect seen = seenPixels(part, toCanvas, canvasWidth, canvasHeight);
      if (seen.isEmpty()) return;
      seen = boundingBox(seen, PrivacyBlurRenderer::affectedArea(*clip.blurRegions, offset, layer.natSize,
                                                                 layer.preferredTransform, part));
      WorkingImage& picture = scope.image();
      loadFrame(buffer, seen, picture, alpha);
      applyBlur(picture, layer, offset);
      p.image = &picture;
      p.draw = drawForRegion();
    }
  } else {
    // Read straight from the decoded frame; only what the blur regions
    // change gets a working copy, laid over the frame.
    p.frame = &buffer;
    p.alpha = alpha;
    p.part = part;
    if (blurred) {
      const PixelRect touched = PrivacyBlurRenderer::affectedArea(*clip.blurRegions, offset, layer.natSize,
                                                                  layer.preferredTransform, part);
      // A decoded picture that covers an encoder picture of its own layout
      // may have its regions blurred in its planes as it is written there.
      if (!touched.isEmpty() && blurInPlanes_ && scope.depth() == 1 && buffer.isPlanar() &&
          *buffer.yuv == *blurInPlanes_ &&
          part == whole && buffer.width == canvasWidth && buffer.height == canvasHeight &&
          isWholePixelShift(toCanvas) && std::round(toCanvas.tx) == 0 && std::round(toCanvas.ty) == 0 &&
          p.opacity >= 1 && p.mode == BlendMode::normal &&
          PrivacyBlurRenderer::blursPlanes(*clip.blurRegions, offset, layer.preferredTransform)) {
        p.blurLayer = &layer;
        p.blurOffset = offset;
        p.blurArea = touched;
      } else if (!touched.isEmpty()) {
        WorkingImage& patch = scope.image();
        loadFrame(buffer, touched, patch, alpha);
        applyBlur(patch, layer, offset);
        p.image = &patch;
      }
    }
    p.draw = drawForFrame(buffer, p.image != nullptr, alpha);
  }
  if (!placeGeometry(p, extent, toCanvas, canvasWidth, canvasHeight)) return;
  if (hiddenLayersSkipped()) p.opaque = opaquePixels(p, extent, toCanvas);
  scope.placements().push_back(p);
}

void FrameRenderer::prepareGroup(const LayerPlan& layer, SizeF canvasSize, int64_t frame,
                                 const SourceFrame& sourceFrame, Placement p, ScratchScope& scope) {
  const SizeF c = layer.source.canvas;
  if (c.isEmpty()) return;
  const Clip& clip = layer.clip;
  const int64_t offset = clipOffset(clip, frame);
  const int w = std::max(1, checked::roundClamped<int>(c.width, 1));
  const int h = std::max(1, checked::roundClamped<int>(c.height, 1));
  // The child canvas: opaque black where the child shows nothing.
  WorkingImage& group = scope.image();
  group.reset(w, h);
  group.fill(0, 0, 0, 1);
  composite(layer.source.children, group, frame, sourceFrame, true);
  const auto crop = cropRect(cropAt(clip, offset), layer.natSize, layer.preferredTransform);
  const PixelRect kept = crop ? crop->intersected({0, 0, w, h}) : PixelRect{0, 0, w, h};
  if (kept.isEmpty()) return;
  WorkingImage* picture = &group;
  if (crop) {
    picture = &scope.image();
    copyPart(group, kept, *picture);
  }
  applyEffects(*picture, clip, offset);
  applyBlur(*picture, layer, offset);
  p.image = picture;
  p.draw = drawForImage();
  const AffineTransform toCanvas =
      layerToCanvas(placementAt(clip, frame), layer.natSize, layer.preferredTransform, canvasSize);
  if (placeGeometry(p, picture->extent(), toCanvas, int(canvasSize.width), int(canvasSize.height)))
    scope.placements().push_back(p);
}

void FrameRenderer::prepareText(const LayerPlan& layer, SizeF canvasSize, int64_t frame, Placement p,
                                ScratchScope& scope, std::optional<TextFrameRenderer::Picture> text) {
  if (!text || text->image.isNull()) return;
  const QImage& img = text->image;
  static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "ARGB32 pixels are read as B, G, R, A bytes");
  PixelRect extent{text->x, text->y, img.width(), img.height()};
  if (hasEffects(layer.clip)) {
    WorkingImage& picture = scope.image();
    loadPremultipliedBgra8(img.constBits(), img.bytesPerLine(), img.width(), img.height(), text->x, text->y,
                           picture);
    applyEffects(picture, layer.clip, clipOffset(layer.clip, frame));
    p.image = &picture;
    p.draw = drawForImage();
  } else {
    QImage& kept = scope.text();
    kept = img;
    p.text = &kept;
    p.part = extent;
    p.draw = drawForText();
  }
  // Already laid out on the canvas: no crop, blur or transform.
  if (placeGeometry(p, extent, AffineTransform::identity(), int(canvasSize.width), int(canvasSize.height)))
    scope.placements().push_back(p);
}

}  // namespace tremvalo
