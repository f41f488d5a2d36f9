// The clip's effect stack on a layer picture, through the effect catalogue,
// and a colour grade made straight in planes of the encoder's layout.
#include <algorithm>
#include <atomic>

#include "engine/compositing/FrameRenderer.h"
#include "engine/compositing/FrameRows.h"
#include "engine/compositing/GaussianBlur.h"
#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"
#include "engine/compositing/YuvStore.h"
#include "engine/compositing/kernels/EffectCatalog.h"

namespace tremvalo {
namespace {

std::atomic<bool> gGradesInPlanes{true};
std::atomic<int64_t> gGradedInPlanes{0};

// Each pixel from itself and its place alone, and its alpha kept: every
// colour effect, the vignette and grain, not the chroma key.
bool keepsToPlanes(const ResolvedEffect& e) {
  return e.descriptor && e.descriptor->pointwise && e.descriptor->id != "key.chroma";
}

// A gaussian blur, which is linear: the same blur of Y, Cb and Cr, each
// plane's with its length in that plane's samples.
bool blursPlanes(const ResolvedEffect& e) { return e.descriptor && e.descriptor->id == "blur.gaussian"; }

// Rows graded at a time: converted, graded and stored while they stay in
// the core's cache (eight rows of 1080p are a quarter of a megabyte).
constexpr int kGradeRows = 8;

// Plane p of `picture` (8 or 16 bits a sample) blurred with a gaussian of
// `sigma` of its own samples, through floats in `store`, rounded back to
// the nearest level.
void blurPlane(EncoderPicture& picture, int p, double sigma, std::vector<float>& store) {
  const YuvLayout& l = picture.layout;
  const int sx = p == 0 ? 0 : l.chromaShiftX, sy = p == 0 ? 0 : l.chromaShiftY;
  const int pw = (picture.width + (1 << sx) - 1) >> sx, ph = (picture.height + (1 << sy) - 1) >> sy;
  const bool deep = l.bitDepth > 8;
  const float top = float((1 << l.bitDepth) - 1);
  store.resize(size_t(pw) * size_t(ph));
  float* data = store.data();
  uint8_t* base = picture.planes[p];
  const int64_t stride = picture.strides[p];
  parallelRows(ph, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      float* row = data + size_t(y) * size_t(pw);
      if (deep) {
        const auto* in = reinterpret_cast<const uint16_t*>(base + stride * y);
        for (int x = 0; x < pw; ++x) row[x] = in[x];
      } else {
        levelsToFloats(base + stride * y, row, pw);
      }
    }
  }, 16);
  gaussianBlur(data, pw, ph, pw, 1, sigma);
  parallelRows(ph, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* row = data + size_t(y) * size_t(pw);
      if (deep) {
        auto* out = reinterpret_cast<uint16_t*>(base + stride * y);
        for (int x = 0; x < pw; ++x) out[x] = uint16_t(std::clamp(row[x] + 0.5f, 0.0f, top));
      } else {
        uint8_t* out = base + stride * y;
        for (int x = 0; x < pw; ++x) out[x] = uint8_t(std::clamp(row[x] + 0.5f, 0.0f, top));
      }
    }
  }, 16);
}

}  // namespace

void FrameRenderer::applyEffects(WorkingImage& picture, const Clip& clip, int64_t offset) {
  if (!clip.effects || clip.effects->empty() || picture.isEmpty()) return;
  // Enabled effects in list order, unknown types passed over, linear light
  // around the effects that want it.
  ::tremvalo::applyEffects(picture, *clip.effects, offset);
}

void FrameRenderer::setGradesInPlanes(bool on) { gGradesInPlanes = on; }
bool FrameRenderer::gradesInPlanes() { return gGradesInPlanes.load(std::memory_order_relaxed); }
int64_t FrameRenderer::layersGradedInPlanes() { return gGradedInPlanes.load(std::memory_order_relaxed); }

FrameRenderer::GradedPlanes& FrameRenderer::ScratchScope::graded() {
  if (s_.usedGraded == s_.graded.size()) s_.graded.push_back(std::make_unique<GradedPlanes>());
  return *s_.graded[s_.usedGraded++];
}

const VideoFrame* FrameRenderer::gradedInPlanes(const VideoFrame& source, std::span<const ResolvedEffect> effects,
                                                const PixelRect& extent, ScratchScope& scope) {
  // The pointwise effects first, then (over the whole picture, whose
  // edges the blur repeats) gaussian blurs.
  const auto pointwiseEnd = std::find_if_not(effects.begin(), effects.end(), keepsToPlanes);
  const std::span<const ResolvedEffect> pointwise(effects.begin(), pointwiseEnd), blurs(pointwiseEnd, effects.end());
  if (!gradesInPlanes() || !planesTaken_ || scope.depth() != 1 || !source.isPlanar() || !source.hasPicture() ||
      source.yuv->hasAlpha || !std::all_of(blurs.begin(), blurs.end(), blursPlanes) ||
      (!blurs.empty() && (extent != PixelRect{0, 0, source.width, source.height} ||
                          planesTaken_->chromaShiftX != planesTaken_->chromaShiftY)))
    return nullptr;
  // Nothing to grade (every effect neutral at this frame): the source as
  // it is.
  if (effects.empty()) return &source;
  // The encoder picture's layout, but for chroma the source holds finer
  // (a turned inset read reduced keeps its chroma at its luma's
  // resolution): that stays.
  YuvLayout layout = *planesTaken_;
  layout.chromaShiftX = std::min(layout.chromaShiftX, source.yuv->chromaShiftX);
  layout.chromaShiftY = std::min(layout.chromaShiftY, source.yuv->chromaShiftY);
  const int w = source.width, h = source.height;
  const int unit = 1 << layout.chromaShiftY;
  if (w <= 0 || h <= 0 || w % (1 << layout.chromaShiftX) != 0 || h % unit != 0) return nullptr;
  GradedPlanes& g = scope.graded();
  if (g.picture.width != w || g.picture.height != h || g.picture.layout != layout) {
    RenderContext shape;
    shape.renderSize = SizeF{double(w), double(h)};
    shape.encoderLayout = layout;
    shape.encoderPool = nullptr;
    g.picture = shape.newEncoderPicture();
  }
  // Each band of rows as the working picture's would be: converted, the
  // effects run over it (framed by the layer's extent), stored as an
  // encoder picture stores working pixels. Once a frame, over its bands.
  const FrameRows rows(source, source.alpha);
  parallelRows(h / unit, [&](int u0, int u1) {
    thread_local WorkingImage band;
    const int end = std::min(h, u1 * unit);
    for (int y0 = u0 * unit; y0 < end; y0 += kGradeRows) {
      const int y1 = std::min(end, y0 + kGradeRows);
      band.reset(w, y1 - y0);
      band.setOrigin(0, y0);
      for (int y = y0; y < y1; ++y) rows.read(0, y, w, band.row(y - y0));
      applyEffectRows(band, pointwise, 0, y1 - y0, extent);
      storeYuvRows(band.row(0), band.rowStride(), y0, y1, g.picture);
    }
  }, std::max(1, 8 / unit));
  for (const ResolvedEffect& e : blurs) {
    const double sigma = e.params.value("radius") * e.params.pixelScale;
    for (int p = 0; p < 3; ++p)
      blurPlane(g.picture, p, p == 0 ? sigma : std::ldexp(sigma, -layout.chromaShiftX), g.floats);
  }
  gGradedInPlanes.fetch_add(1, std::memory_order_relaxed);
  g.frame = g.picture.frame(source.time, source.duration);
  g.frame.keyFrame = source.keyFrame;
  g.frame.alpha = source.alpha;
  g.frame.color = source.color;
  g.frame.color.matrix = layout.matrix;
  g.frame.color.range = layout.fullRange ? ColorRange::full : ColorRange::limited;
  // The planes are written again every frame: never taken for a picture
  // held from the frame before.
  g.frame.planeOwner = nullptr;
  return &g.frame;
}

}  // namespace tremvalo
