#include "compositing/FrameRenderer.h"

#include <algorithm>
#include <span>
#include <vector>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "compositing/CompositionBuilder.h"

namespace tremvalo {

FrameRenderer::FrameRenderer() : scratch_(std::make_unique<Scratch>()) {}
FrameRenderer::~FrameRenderer() = default;

WorkingImage& FrameRenderer::ScratchScope::image() {
  if (s_.usedImages == s_.images.size()) s_.images.push_back(std::make_unique<WorkingImage>());
  return *s_.images[s_.usedImages++];
}

QImage& FrameRenderer::ScratchScope::text() {
  if (s_.usedTexts == s_.texts.size()) s_.texts.push_back(std::make_unique<QImage>());
  return *s_.texts[s_.usedTexts++];
}

namespace {

bool coversFrame(const Clip& clip, int64_t frame) {
  return frame >= clip.startFrame && frame < checked::addSat(clip.startFrame, clip.durationFrames);
}

std::vector<float>& rowBuffer(std::vector<float>& store, size_t pixels) {
  if (store.size() < pixels * 4) store.resize(pixels * 4);
  return store;
}

// A layer drawn through a transform is drawn down a band a column tile at
// a time: wide enough that a call per row costs little, narrow enough that
// the source pixels the tile reads stay in cache. A layer shifted by whole
// pixels reads its source row by row and is drawn in whole rows. Bands are
// drawn at most kTileRows rows at a time, which also bounds the rows kept
// per thread.
constexpr int kTileWidth = 128;
constexpr int kTileRows = 64;

// Every placement blended in turn into canvas rows y0 … y1 − 1 (`rows`:
// pixel 0 of row y0, rows `stride` floats apart).
void drawBand(std::span<const FrameRenderer::Placement> placements, int y0, int y1, int width, float* rows,
              int64_t stride, float* scratch) {
  for (const FrameRenderer::Placement& p : placements) {
    if (p.area.y >= y1 || p.area.maxY() <= y0) continue;
    const int step = p.wholePixelShift ? width : kTileWidth;
    for (int x0 = std::max(0, p.area.x) / step * step; x0 < std::min(width, p.area.maxX()); x0 += step)
      p.draw(p, {x0, std::min(width, x0 + step), y0, y1, rows, stride}, scratch);
  }
}

// Whether the placement covers every canvas pixel with opaque pixels of
// its own, drawn unchanged: a decoded picture without alpha shifted by
// whole pixels, at full opacity and blended normally.
bool coversOpaquely(const FrameRenderer::Placement& p, int width, int height) {
  return p.frame && p.frame->isPlanar() && !p.frame->yuv->hasAlpha && p.wholePixelShift &&
         p.mode == BlendMode::normal && p.opacity >= 1 && p.area == PixelRect{0, 0, width, height};
}

}  // namespace

double FrameRenderer::opacityAt(const Clip& clip, int64_t frame) { return clip.opacityAt(frame); }

bool FrameRenderer::bakesOpacity(const Clip& clip) {
  return !clip.blendMode || *clip.blendMode == BlendMode::normal;
}

Transform FrameRenderer::placementAt(const Clip& clip, int64_t frame) {
  auto keyed = [](const auto& track) { return track && !track->keyframes.empty(); };
  if (keyed(clip.positionTrack) || keyed(clip.scaleTrack) || keyed(clip.rotationTrack))
    return clip.transformAt(frame);
  return clip.transform;
}

AffineTransform FrameRenderer::layerToCanvas(const Transform& placement, SizeF natSize,
                                             const AffineTransform& orientation, SizeF renderSize) {
  return orientation.concatenating(CompositionBuilder::affineTransform(placement, natSize, renderSize));
}

void FrameRenderer::prepare(const std::vector<LayerPlan>& layers, SizeF canvasSize, int64_t frame,
                            const SourceFrame& sourceFrame, bool gateByClipRange, ScratchScope& scope) {
  auto drawn = [&](const LayerPlan& layer) {
    return (!gateByClipRange || coversFrame(layer.clip, frame)) && opacityAt(layer.clip, frame) > 0;
  };
  // Text is drawn by one thread (the painter's own), so with other layers
  // to make ready it is laid out beside them on the shared pool.
  using Pending = QFuture<std::optional<TextFrameRenderer::Picture>>;
  thread_local std::vector<Pending> pendingStore;
  std::vector<Pending>& pending = pendingStore;
  // The texts started here are waited for however this ends: they read the
  // layers, which the caller may let go of afterwards.
  struct Started {
    std::vector<Pending>& pending;
    const size_t first;
    ~Started() {
      for (size_t i = first; i < pending.size(); ++i) pending[i].waitForFinished();
      pending.resize(first);
    }
  } started{pending, pending.size()};
  if (layers.size() > 1)
    for (const LayerPlan& layer : layers)
      if (layer.source.kind == LayerPlan::Source::Kind::text && drawn(layer))
        pending.push_back(QtConcurrent::run(
            [&layer, frame, canvasSize] { return TextFrameRenderer::image(layer.clip, frame, canvasSize); }));
  size_t next = started.first;
  for (const LayerPlan& layer : layers) {
    if (!drawn(layer)) continue;
    std::optional<TextFrameRenderer::Picture> text;
    const bool early = layer.source.kind == LayerPlan::Source::Kind::text && next < pending.size();
    if (early) text = pending[next++].result();
    prepareLayer(layer, canvasSize, frame, sourceFrame, scope, early ? &text : nullptr);
  }
}

void FrameRenderer::prepareLayer(const LayerPlan& layer, SizeF canvasSize, int64_t frame,
                                 const SourceFrame& sourceFrame, ScratchScope& scope,
                                 std::optional<TextFrameRenderer::Picture>* text) {
  const Clip& clip = layer.clip;
  const double opacity = std::max(opacityAt(clip, frame), 0.0);
  // Fully transparent layers go before their source is even read.
  if (!(opacity > 0)) return;
  Placement base;
  base.mode = bakesOpacity(clip) ? BlendMode::normal : *clip.blendMode;
  base.opacity = static_cast<float>(std::min(opacity, 1.0));
  switch (layer.source.kind) {
    case LayerPlan::Source::Kind::track:
      if (const VideoFrame* buffer = sourceFrame ? sourceFrame(layer.source.trackId) : nullptr)
        prepareTrack(layer, *buffer, canvasSize, frame, base, scope);
      break;
    case LayerPlan::Source::Kind::group:
      prepareGroup(layer, canvasSize, frame, sourceFrame, base, scope);
      break;
    case LayerPlan::Source::Kind::text:
      prepareText(layer, canvasSize, frame, base, scope,
                  text ? std::move(*text) : TextFrameRenderer::image(clip, frame, canvasSize));
      break;
  }
}

void FrameRenderer::beginFrame() {
  ++framesDrawn_;
  std::erase_if(held_, [&](const std::unique_ptr<HeldPicture>& h) {
    return h->lastSeen < framesDrawn_ - 1 || h->owner.expired();
  });
}

const WorkingImage* FrameRenderer::heldPicture(const VideoFrame& buffer, const PixelRect& region, AlphaMode alpha) {
  // Copies of at most this many pixels in all: a few full-HD pictures.
  constexpr int64_t kHeldPixels = int64_t{3} * 1920 * 1080;
  if (!buffer.planeOwner || region.isEmpty()) return nullptr;
  auto same = [&](const HeldPicture& h) {
    // Owner equivalence: an expired owner never matches a new picture,
    // even one at the same address.
    return !h.owner.owner_before(buffer.planeOwner) && !buffer.planeOwner.owner_before(h.owner) &&
           !h.owner.expired() && h.plane == buffer.planes[0] && h.region == region && h.alpha == alpha;
  };
  auto found = std::find_if(held_.begin(), held_.end(), [&](const auto& h) { return same(*h); });
  if (found == held_.end()) {
    auto h = std::make_unique<HeldPicture>();
    h->owner = buffer.planeOwner;
    h->plane = buffer.planes[0];
    h->region = region;
    h->alpha = alpha;
    h->firstSeen = h->lastSeen = framesDrawn_;
    held_.push_back(std::move(h));
    return nullptr;
  }
  HeldPicture& h = **found;
  h.lastSeen = framesDrawn_;
  if (!h.converted) {
    if (h.firstSeen == framesDrawn_) return nullptr;
    int64_t pixels = int64_t{region.width} * region.height;
    for (const auto& other : held_)
      if (other->converted) pixels += int64_t{other->image.width()} * other->image.height();
    if (pixels > kHeldPixels) return nullptr;
    loadFrame(buffer, region, h.image, alpha);
    h.converted = true;
  }
  return &h.image;
}

void FrameRenderer::composite(const std::vector<LayerPlan>& layers, WorkingImage& canvas, int64_t frame,
                              const SourceFrame& sourceFrame, bool gateByClipRange) {
  if (canvas.isEmpty()) return;
  if (scratch_->depth == 0) beginFrame();
  ScratchScope scope(*scratch_);
  prepare(layers, SizeF{double(canvas.width()), double(canvas.height())}, frame, sourceFrame, gateByClipRange,
          scope);
  const std::vector<Placement>& placements = scope.placements();
  if (placements.empty()) return;
  const int w = canvas.width();
  parallelRows(canvas.height(), [&](int b0, int b1) {
    thread_local std::vector<float> scratchStore;
    float* scratch = rowBuffer(scratchStore, size_t(w)).data();
    for (int y0 = b0; y0 < b1; y0 += kTileRows)
      drawBand(placements, y0, std::min(b1, y0 + kTileRows), w, canvas.row(y0), canvas.rowStride(), scratch);
  }, 4);
}

void FrameRenderer::drawOverBlack(const std::vector<LayerPlan>& layers, int w, int h, int rowUnit, int64_t frame,
                                  const SourceFrame& sourceFrame, bool gateByClipRange, const BandStore& store) {
  beginFrame();
  ScratchScope scope(*scratch_);
  prepare(layers, SizeF{double(w), double(h)}, frame, sourceFrame, gateByClipRange, scope);
  std::vector<Placement>& prepared = scope.placements();
  // What lies under the topmost layer that covers the canvas opaquely
  // cannot show, the black under everything included: it is left out and
  // that layer written rather than blended.
  size_t first = prepared.size();
  while (first > 0 && !coversOpaquely(prepared[first - 1], w, h)) --first;
  const bool covered = first > 0;
  if (covered) prepared[--first].replaces = true;
  const std::span<const Placement> placements(prepared.data() + first, prepared.size() - first);
  // A band's rows live in this thread's cache from their black fill to
  // their store. Bands and tiles start on whole row units (kTileRows is a
  // multiple of every unit).
  const int units = (h + rowUnit - 1) / rowUnit;
  parallelRows(units, [&](int u0, int u1) {
    const int b0 = u0 * rowUnit, b1 = std::min(h, u1 * rowUnit);
    thread_local std::vector<float> bandStore, scratchStore;
    const size_t rowFloats = size_t(w) * 4;
    float* band = rowBuffer(bandStore, size_t(w) * size_t(std::min(b1 - b0, kTileRows))).data();
    float* scratch = rowBuffer(scratchStore, size_t(w)).data();
    for (int y0 = b0; y0 < b1; y0 += kTileRows) {
      const int y1 = std::min(b1, y0 + kTileRows);
      if (!covered)
        for (int y = y0; y < y1; ++y) {
          float* row = band + rowFloats * size_t(y - y0);
          for (int x = 0; x < w; ++x) storePx(row + 4 * x, Px{0, 0, 0, 1});
        }
      drawBand(placements, y0, y1, w, band, static_cast<int64_t>(rowFloats), scratch);
      store(band, static_cast<int64_t>(rowFloats), y0, y1);
    }
  }, std::max(1, 4 / rowUnit));
}

void FrameRenderer::compositeOverBlack(const std::vector<LayerPlan>& layers, PixelBuffer& out, int64_t frame,
                                       const SourceFrame& sourceFrame, bool gateByClipRange) {
  const int w = out.width();
  drawOverBlack(layers, w, out.height(), 1, frame, sourceFrame, gateByClipRange,
                [&](const float* band, int64_t stride, int y0, int y1) {
                  for (int y = y0; y < y1; ++y) storeRow(band + stride * (y - y0), out.row(y), w, out.format());
                });
}

void FrameRenderer::compositeOverBlack(const std::vector<LayerPlan>& layers, EncoderPicture& out, int64_t frame,
                                       const SourceFrame& sourceFrame, bool gateByClipRange) {
  drawOverBlack(layers, out.width, out.height, 1 << out.layout.chromaShiftY, frame, sourceFrame, gateByClipRange,
                [&](const float* band, int64_t stride, int y0, int y1) { storeYuvRows(band, stride, y0, y1, out); });
}

const VideoFrame* FrameRenderer::colorTagSource(const std::vector<LayerPlan>& layers, int64_t frame,
                                                const SourceFrame& sourceFrame, bool gateByClipRange) {
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    const LayerPlan& layer = *it;
    if (gateByClipRange && !coversFrame(layer.clip, frame)) continue;
    if (!(opacityAt(layer.clip, frame) > 0)) continue;
    switch (layer.source.kind) {
      case LayerPlan::Source::Kind::group:
        if (const VideoFrame* f = colorTagSource(layer.source.children, frame, sourceFrame, true)) return f;
        break;
      case LayerPlan::Source::Kind::text:
        break;
      case LayerPlan::Source::Kind::track:
        if (const VideoFrame* f = sourceFrame ? sourceFrame(layer.source.trackId) : nullptr) return f;
        break;
    }
  }
  return nullptr;
}

ColorTags FrameRenderer::outputColorTags(const VideoFrame* tagSource) {
  if (tagSource) return tagSource->color;
  ColorTags tags;
  tags.primaries = ColorPrimaries::bt709;
  tags.transfer = TransferCharacteristic::bt709;
  tags.matrix = MatrixCoefficients::bt709;
  return tags;
}

}  // namespace tremvalo
