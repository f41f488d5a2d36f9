// The clip's effect stack on a layer picture, through the effect catalogue,
// and a colour grade made straight in planes of the encoder's layout.
#include <algorithm>
#include <atomic>

#include "engine/compositing/BandFilters.h"
#include "engine/compositing/FrameRenderer.h"
#include "engine/compositing/FrameRows.h"
#include "engine/compositing/LevelGrade.h"
#include "engine/compositing/PlaneFilters.h"
#include "engine/compositing/RowPool.h"
#include "engine/compositing/YuvStore.h"
#include "engine/compositing/kernels/EffectCatalog.h"

namespace tremvalo {
namespace {

std::atomic<bool> gGradesInPlanes{true};
std::atomic<int64_t> gGradedInPlanes{0};
std::atomic<bool> gGradesFromLevels{true};
std::atomic<int64_t> gGradedFromLevels{0};
std::atomic<int64_t> gFilteredInPlanes{0};

// Each pixel from itself and its place alone, and its alpha kept: every
// colour effect, the vignette and grain. The chroma key too where the
// layer lies alone over the black under everything: its pixels over that
// black are an opaque picture.
bool keepsToPlanes(const ResolvedEffect& e, bool overBlack) {
  return e.descriptor && e.descriptor->pointwise && (overBlack || e.descriptor->id != "key.chroma");
}

// Rows graded at a time: converted, graded and stored while they stay in
// the core's cache (eight rows of 1080p are a quarter of a megabyte).
constexpr int kGradeRows = 8;

// Each band of rows as the working picture's would be: converted, the
// effects run over it (framed by the layer's extent), stored as an encoder
// picture stores working pixels. Once a frame, over its bands of whole
// chroma rows (`unit` rows each).
void gradeBands(const VideoFrame& source, std::span<const ResolvedEffect> effects, const PixelRect& extent, int unit,
                bool overBlack, EncoderPicture& out) {
  const int w = source.width, h = source.height;
  const FrameRows rows(source, source.alpha);
  parallelRows(h / unit, [&](int u0, int u1) {
    thread_local WorkingImage band;
    const int end = std::min(h, u1 * unit);
    for (int y0 = u0 * unit; y0 < end; y0 += kGradeRows) {
      const int y1 = std::min(end, y0 + kGradeRows);
      band.reset(w, y1 - y0);
      band.setOrigin(0, y0);
      for (int y = y0; y < y1; ++y) rows.read(0, y, w, band.row(y - y0));
      applyEffectRows(band, effects, 0, y1 - y0, extent);
      // Over black a premultiplied pixel is its own colour, opaque.
      if (overBlack)
        for (int y = 0; y < y1 - y0; ++y) {
          float* p = band.row(y);
          for (int x = 0; x < w; ++x) p[4 * x + 3] = 1;
        }
      storeYuvRows(band.row(0), band.rowStride(), y0, y1, out);
    }
  }, std::max(1, 8 / unit));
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
void FrameRenderer::setGradesFromLevels(bool on) { gGradesFromLevels = on; }
bool FrameRenderer::gradesFromLevels() { return gGradesFromLevels.load(std::memory_order_relaxed); }
int64_t FrameRenderer::layersGradedFromLevels() { return gGradedFromLevels.load(std::memory_order_relaxed); }
int64_t FrameRenderer::layersFilteredInPlanes() { return gFilteredInPlanes.load(std::memory_order_relaxed); }

FrameRenderer::GradedPlanes& FrameRenderer::ScratchScope::graded() {
  if (s_.usedGraded == s_.graded.size()) s_.graded.push_back(std::make_unique<GradedPlanes>());
  return *s_.graded[s_.usedGraded++];
}

const VideoFrame* FrameRenderer::gradedInPlanes(const VideoFrame& source, std::span<const ResolvedEffect> effects,
                                                const PixelRect& extent, ScratchScope& scope, bool overBlack) {
  if (!gradesInPlanes() || !planesTaken_ || scope.depth() != 1 || !source.isPlanar() || !source.hasPicture() ||
      source.yuv->hasAlpha)
    return nullptr;
  // Nothing to grade (every effect neutral at this frame): the source as
  // it is.
  if (effects.empty()) return &source;
  // The pointwise effects, then any linear filters after them, which run
  // over the graded planes.
  const auto firstFilter = std::find_if_not(effects.begin(), effects.end(),
                                            [&](const ResolvedEffect& e) { return keepsToPlanes(e, overBlack); });
  const std::span<const ResolvedEffect> pointwise = effects.first(size_t(firstFilter - effects.begin()));
  const std::span<const ResolvedEffect> linear = effects.subspan(pointwise.size());
  // Noise reduction at the end of a whole layer: drawn in bands of rows
  // (BandFilters), below.
  const bool banded = BandFilters::holds(linear) && extent == PixelRect{0, 0, source.width, source.height};
  if (!banded && !std::all_of(linear.begin(), linear.end(), PlaneFilters::holds)) return nullptr;
  // The encoder picture's layout, but for chroma the source holds finer
  // (a turned inset read reduced keeps its chroma at its luma's
  // resolution): that stays.
  YuvLayout layout = *planesTaken_;
  layout.chromaShiftX = std::min(layout.chromaShiftX, source.yuv->chromaShiftX);
  layout.chromaShiftY = std::min(layout.chromaShiftY, source.yuv->chromaShiftY);
  const int w = source.width, h = source.height;
  const int unit = 1 << layout.chromaShiftY;
  if (w <= 0 || h <= 0 || w % (1 << layout.chromaShiftX) != 0 || h % unit != 0) return nullptr;
  std::optional<PlaneFilters> filters;
  if (!linear.empty() && !banded && !(filters = PlaneFilters::make(linear, layout))) return nullptr;
  GradedPlanes& g = scope.graded();
  if (g.picture.width != w || g.picture.height != h || g.picture.layout != layout) {
    RenderContext shape;
    shape.renderSize = SizeF{double(w), double(h)};
    shape.encoderLayout = layout;
    shape.encoderPool = nullptr;
    g.picture = shape.newEncoderPicture();
  }
  // Filters alone over planes of the picture's layout read the source's
  // planes as they are: nothing to grade or convert first.
  const bool filtersAlone = filters && pointwise.empty() && *source.yuv == layout;
  if (banded) {
    // The grade before it runs on each band as the working picture's rows
    // would take it: the same bits (the filter magnifies the level pass's
    // rounding at edges).
    BandFilters::run(source, pointwise, linear.front(), unit, overBlack, g.picture);
  } else if (!filtersAlone) {
    // Straight over the levels where the pass holds the effects: no
    // working pixels in between.
    std::optional<LevelGrade> direct;
    if (gradesFromLevels() && LevelGrade::takes(*source.yuv, layout)) direct = LevelGrade::make(pointwise, extent, w);
    if (direct) {
      direct->run(source, g.picture);
      gGradedFromLevels.fetch_add(1, std::memory_order_relaxed);
    } else {
      gradeBands(source, pointwise, extent, unit, overBlack, g.picture);
    }
  }
  g.frame = g.picture.frame(source.time, source.duration);
  if (filters) {
    filters->run(filtersAlone ? source : g.frame, g.picture, extent);
    gFilteredInPlanes.fetch_add(1, std::memory_order_relaxed);
  }
  gGradedInPlanes.fetch_add(1, std::memory_order_relaxed);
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
