#include "engine/compositing/FrameRenderer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "engine/compositing/BlendModes.h"
#include "engine/compositing/CompositionBuilder.h"
#include "engine/compositing/FrameRows.h"
#include "engine/compositing/FrameStore.h"
#include "engine/compositing/LevelSampler.h"
#include "engine/compositing/PrivacyBlurRenderer.h"
#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"
#include "engine/compositing/YuvBlend.h"
#include "engine/compositing/YuvStore.h"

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

// A layer blended in an encoder picture's YUV: a decoded picture of its
// layout shifted by whole pixels or drawn at half size, or an overlay.
struct FrameRenderer::YuvLayer {
  enum class Kind { shifted, half, overlay };
  Kind kind = Kind::shifted;
  PixelRect rect;  // the canvas pixels it changes, chroma-aligned
  // shifted, half: the picture, the luma sample at rect's corner and the
  // opacity (yuvWeight()).
  const VideoFrame* frame = nullptr;
  int sx = 0, sy = 0;
  int opacity = 0;
  // overlay: the corner of its rect lies at canvas (ox, oy).
  const YuvOverlay* overlay = nullptr;
  int ox = 0, oy = 0;
};

template <class Make>
const YuvOverlay& FrameRenderer::KeptOverlay::at(const YuvLayout& l, int px, int py, float o, Make&& make) {
  if (!made || !(layout == l) || opacity != o || (((px - x) | (py - y)) & 1)) {
    make(overlay, px, py);
    made = true;
    layout = l;
    x = px;
    y = py;
    opacity = o;
  }
  return overlay;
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
// pixels reads its source row by row and is drawn in whole rows, and so is
// a small picture drawn turned (Placement::wholeRows). Bands are
// drawn at most tileRows() rows at a time, which also bounds the rows kept
// per thread: few enough that every layer's pass over them finds them
// still in the core's own cache (a quarter of a megabyte of working pixels,
// eight rows of 1080p), an even number of them, at least two. A planar
// frame drawn through a turn converts, for each tile, the source rows the
// tile reaches and a margin around them, which in so few rows would be a
// large share: with one, tiles are kTileRows rows.
constexpr int kTileWidth = 128;
constexpr int kTileRows = 64;
int tileRows(int width, bool turnedPlanes) {
  if (turnedPlanes) return kTileRows;
  constexpr int64_t kTileBytes = 256 * 1024;
  const int64_t rowBytes = std::max<int64_t>(1, int64_t{width} * WorkingImage::kChannels * int64_t{sizeof(float)});
  return static_cast<int>(std::clamp<int64_t>(kTileBytes / rowBytes / 2 * 2, 2, kTileRows));
}

// Columns [x0, x1) of canvas rows.
struct Span {
  int x0, x1;
};

// Columns [x0, x1) of the rows of one row unit from y composed over the
// covering picture.
struct Piece {
  int y, x0, x1;
  size_t under;  // its first pixel in the span's copy of the picture under it
};

// The placement drawn into columns a … b − 1 of rows y0 … y1 − 1.
void drawColumns(const FrameRenderer::Placement& p, int a, int b, int y0, int y1, int width, float* rows,
                 int64_t stride, float* scratch) {
  const int step = p.wholePixelShift || p.wholeRows ? width : kTileWidth;
  for (int x0 = a / step * step; x0 < b; x0 += step)
    p.draw(p, {std::max(x0, a), std::min(b, x0 + step), y0, y1, rows, stride}, scratch);
}

// drawBand() for rows that each opaque area covers either wholly or not at
// all: a layer is drawn only in the columns no opaque layer above it
// hides, and written rather than blended where it hides what is under it.
void drawPiece(std::span<const FrameRenderer::Placement> placements, int y0, int y1, int width, float* rows,
               int64_t stride, float* scratch, int cx0, int cx1) {
  auto hides = [&](const FrameRenderer::Placement& q) {
    return !q.opaque.isEmpty() && q.opaque.y <= y0 && q.opaque.maxY() >= y1;
  };
  thread_local std::vector<Span> shown, next;
  for (size_t i = 0; i < placements.size(); ++i) {
    const FrameRenderer::Placement& p = placements[i];
    if (p.area.y >= y1 || p.area.maxY() <= y0) continue;
    const int from = std::max({0, cx0, p.area.x}), to = std::min({width, cx1, p.area.maxX()});
    if (from >= to) continue;
    shown.assign(1, Span{from, to});
    for (size_t j = i + 1; j < placements.size() && !shown.empty(); ++j) {
      const FrameRenderer::Placement& q = placements[j];
      if (!hides(q)) continue;
      next.clear();
      for (const Span& sp : shown) {
        if (sp.x0 < q.opaque.x) next.push_back({sp.x0, std::min(sp.x1, q.opaque.x)});
        if (sp.x1 > q.opaque.maxX()) next.push_back({std::max(sp.x0, q.opaque.maxX()), sp.x1});
      }
      shown.swap(next);
    }
    const bool own = hides(p) && !p.replaces;
    for (const Span& sp : shown) {
      const int o0 = own ? std::clamp(p.opaque.x, sp.x0, sp.x1) : sp.x1;
      const int o1 = own ? std::clamp(p.opaque.maxX(), o0, sp.x1) : sp.x1;
      drawColumns(p, sp.x0, o0, y0, y1, width, rows, stride, scratch);
      if (o0 < o1) {
        FrameRenderer::Placement written = p;
        written.replaces = true;
        drawColumns(written, o0, o1, y0, y1, width, rows, stride, scratch);
      }
      drawColumns(p, o1, sp.x1, y0, y1, width, rows, stride, scratch);
    }
  }
}

// Every placement blended in turn into canvas rows y0 … y1 − 1 (`rows`:
// pixel 0 of row y0, rows `stride` floats apart), columns cx0 … cx1 − 1
// (cx1 < 0: the whole width). What an opaque layer hides is not drawn.
void drawBand(std::span<const FrameRenderer::Placement> placements, int y0, int y1, int width, float* rows,
              int64_t stride, float* scratch, int cx0 = 0, int cx1 = -1) {
  if (cx1 < 0) cx1 = width;
  // Rows cut where an opaque area begins or ends.
  thread_local std::vector<int> cuts;
  cuts.assign({y0, y1});
  for (const FrameRenderer::Placement& q : placements)
    if (!q.opaque.isEmpty() && q.opaque.x < cx1 && q.opaque.maxX() > cx0)
      for (const int c : {q.opaque.y, q.opaque.maxY()})
        if (c > y0 && c < y1) cuts.push_back(c);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (size_t k = 0; k + 1 < cuts.size(); ++k)
    drawPiece(placements, cuts[k], cuts[k + 1], width, rows + stride * (cuts[k] - y0), stride, scratch, cx0, cx1);
}

// A canvas area composed in RGB: a layer's (the columns it reaches in
// each band of rows), or a rectangle's.
struct Composed {
  PixelRect rect;
  const FrameRenderer::Placement* layer = nullptr;
};

// Spans put in order, those that overlap or touch made one.
void mergeSpans(std::vector<Span>& spans) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.x0 < b.x0; });
  size_t kept = 0;
  for (const Span& sp : spans) {
    if (kept > 0 && sp.x0 <= spans[kept - 1].x1)
      spans[kept - 1].x1 = std::max(spans[kept - 1].x1, sp.x1);
    else
      spans[kept++] = sp;
  }
  spans.resize(kept);
}

// The columns of rows y0 … y1 − 1 that the given areas reach, widened to
// whole blocks of `block` columns, in order and merged.
template <class Area>
void spansOf(std::span<const Area> areas, int y0, int y1, int width, int block, std::vector<Span>& spans) {
  spans.clear();
  for (const Area& area : areas) {
    PixelRect a;
    if constexpr (std::is_same_v<Area, Composed>)
      a = area.layer ? area.layer->reachedIn(y0, y1) : area.rect;
    else
      a = area;
    if (a.isEmpty() || a.y >= y1 || a.maxY() <= y0) continue;
    const int x0 = std::max(0, a.x) / block * block;
    const int x1 = std::min(width, (std::min(width, a.maxX()) + block - 1) / block * block);
    if (x0 < x1) spans.push_back({x0, x1});
  }
  mergeSpans(spans);
}

// Columns [x0, x1) of rows y0 … y1 − 1 of a decoded picture in the encoder
// picture's own layout, copied into it as they are.
void copyPlanes(const VideoFrame& from, EncoderPicture& to, int y0, int y1, int x0, int x1) {
  const YuvLayout& l = to.layout;
  const int bytes = l.bitDepth > 8 ? 2 : 1;
  for (int y = y0; y < y1; ++y)
    std::memcpy(to.planes[0] + to.strides[0] * y + int64_t{bytes} * x0, from.planes[0] + from.planeStrides[0] * y +
                int64_t{bytes} * x0, size_t(bytes) * size_t(x1 - x0));
  const int cx0 = x0 >> l.chromaShiftX, cx1 = (x1 + (1 << l.chromaShiftX) - 1) >> l.chromaShiftX;
  const int cy0 = y0 >> l.chromaShiftY, cy1 = (y1 + (1 << l.chromaShiftY) - 1) >> l.chromaShiftY;
  for (int p = 1; p < 3; ++p)
    for (int y = cy0; y < cy1; ++y)
      std::memcpy(to.planes[p] + to.strides[p] * y + int64_t{bytes} * cx0,
                  from.planes[p] + from.planeStrides[p] * y + int64_t{bytes} * cx0, size_t(bytes) * size_t(cx1 - cx0));
}

#if defined(__x86_64__)
// The wide compares take two pixels at a time, eight pixels a step: the
// compare's eight lane bits (four a pixel) are looked up as the pair's two
// flags.
struct PairFlags {
  uint16_t of[256];
  constexpr PairFlags() : of() {
    for (int m = 0; m < 256; ++m) of[m] = uint16_t(((m & 0xF) == 0xF ? 1 : 0) | ((m >> 4) == 0xF ? 0x100 : 0));
  }
};
constexpr PairFlags kPairFlags;

TREMVALO_WIDE int wideSameFlags(const float* a, const float* b, uint8_t* flags, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; k += 2) {
      const __m256i x = _mm256_castps_si256(_mm256_loadu_ps(a + 4 * (i + k)));
      const __m256i y = _mm256_castps_si256(_mm256_loadu_ps(b + 4 * (i + k)));
      const int m = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(x, y)));
      std::memcpy(flags + i + k, &kPairFlags.of[m], 2);
    }
  return i;
}

TREMVALO_WIDE int wideSameFlags(const float* a, const uint16_t* b, uint8_t* flags, int n) {
  const __m256 scale = _mm256_set1_ps(1.0f / 65535);
  int i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; k += 2) {
      const __m256i x = _mm256_castps_si256(_mm256_loadu_ps(a + 4 * (i + k)));
      const __m256i y = _mm256_castps_si256(_mm256_mul_ps(wideSamples(b + 4 * (i + k)), scale));
      const int m = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(x, y)));
      std::memcpy(flags + i + k, &kPairFlags.of[m], 2);
    }
  return i;
}
#endif

// flags[i] = 1 where working pixel i of `a` is, bit for bit, the one made
// from the 16-bit levels of pixel i of `b` (R, G, B, A: each level / 65535
// as FrameRows makes it), else 0; n pixels of each.
void sameFlags(const float* a, const uint16_t* b, uint8_t* flags, int n) {
  int i = 0;
#if defined(__x86_64__)
  if (useWide()) i = wideSameFlags(a, b, flags, n);
#endif
  constexpr float kScale = 1.0f / 65535;
  for (; i < n; ++i) {
    const float c[4] = {b[4 * i] * kScale, b[4 * i + 1] * kScale, b[4 * i + 2] * kScale, b[4 * i + 3] * kScale};
    flags[i] = std::memcmp(a + 4 * i, c, sizeof c) == 0;
  }
}

// flags[i] = 1 where working pixel i of `a` and of `b` are the same bits,
// else 0; n pixels of each.
void sameFlags(const float* a, const float* b, uint8_t* flags, int n) {
  int i = 0;
#if defined(__x86_64__)
  if (useWide()) i = wideSameFlags(a, b, flags, n);
  for (; i < n; ++i) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * i));
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * i));
    flags[i] = _mm_movemask_epi8(_mm_cmpeq_epi32(p, q)) == 0xFFFF;
  }
#else
  for (; i < n; ++i) flags[i] = std::memcmp(a + 4 * i, b + 4 * i, 4 * sizeof(float)) == 0;
#endif
}

// Columns [x0, x1) of rows y0 … y1 − 1 (both chroma-aligned) composed in
// RGB over the covering decoded picture `from` and stored into `to`: where
// the layers over the picture left a pixel as the picture's own conversion
// (`band` the same as `under`, bit for bit), its decoded samples instead of
// their round trip through RGB. A luma sample for each such pixel, the
// chroma of each block all of whose pixels are such. The round trip moves
// sharp or saturated colours by tens of levels, and the columns composed
// follow the areas of the layers over the picture cut into bands of rows:
// without this, those areas would show as rectangles around them. `band`
// holds whole canvas rows (`stride` floats apart), `under` the span's
// pixels only (working pixels, or the 16-bit levels FrameRows made them
// from); pixels in `notOwn` (a patch made in RGB) keep what was composed.
template <class Under>
void keepUntouchedSamples(const VideoFrame& from, EncoderPicture& to, const float* band, int64_t stride,
                          const Under* under, int y0, int y1, int x0, int x1, const PixelRect& notOwn) {
  const YuvLayout& l = to.layout;
  const int bytes = l.bitDepth > 8 ? 2 : 1, sx = l.chromaShiftX, bh = 1 << l.chromaShiftY;
  const int n = x1 - x0;
  thread_local std::vector<uint8_t> sameStore, keepStore;
  if (sameStore.size() < size_t(n) * size_t(bh)) sameStore.resize(size_t(n) * size_t(bh));
  if (keepStore.size() < size_t(n)) keepStore.resize(size_t(n));
  uint8_t* same = sameStore.data();
  uint8_t* keep = keepStore.data();
  // Samples i … j − 1 of a row where flags[i … j − 1] are set, copied run
  // by run (flags of eight samples at a time where they agree).
  auto eight = [](const uint8_t* f) {
    uint64_t w;
    std::memcpy(&w, f, sizeof w);
    return w;
  };
  constexpr uint64_t kAllSet = 0x0101010101010101u;
  auto copyRuns = [&](const uint8_t* flags, int count, const uint8_t* src, uint8_t* dst) {
    for (int i = 0; i < count;) {
      if (!flags[i]) {
        ++i;
        while (i + 8 <= count && eight(flags + i) == 0) i += 8;
        continue;
      }
      int j = i + 1;
      while (j + 8 <= count && eight(flags + j) == kAllSet) j += 8;
      while (j < count && flags[j]) ++j;
      std::memcpy(dst + int64_t{bytes} * i, src + int64_t{bytes} * i, size_t(bytes) * size_t(j - i));
      i = j;
    }
  };
  for (int by = y0; by < y1; by += bh) {
    const int rows = std::min(bh, y1 - by);
    for (int r = 0; r < rows; ++r) {
      const int y = by + r;
      const float* b = band + stride * (y - y0) + 4 * int64_t{x0};
      const Under* u = under + size_t(y - y0) * size_t(n) * 4;
      uint8_t* m = same + size_t(r) * size_t(n);
      sameFlags(b, u, m, n);
      if (y >= notOwn.y && y < notOwn.maxY())
        for (int x = std::max(x0, notOwn.x); x < std::min(x1, notOwn.maxX()); ++x) m[x - x0] = 0;
      copyRuns(m, n, from.planes[0] + from.planeStrides[0] * y + int64_t{bytes} * x0,
               to.planes[0] + to.strides[0] * y + int64_t{bytes} * x0);
    }
    // A chroma sample whose every pixel is kept: the rows' flags and-ed
    // into the first, then each sample's columns.
    for (int r = 1; r < rows; ++r)
      for (int i = 0; i < n; ++i) same[i] &= same[size_t(r) * size_t(n) + size_t(i)];
    const int c0 = x0 >> sx, c1 = (x1 + (1 << sx) - 1) >> sx;
    if (sx == 0) {
      std::memcpy(keep, same, size_t(n));
    } else {
      int c = c0;
#if defined(__x86_64__)
      // From an even column, eight samples at a time: each pixel pair's
      // flags and-ed in the low byte of their sixteen bits.
      if ((x0 & 1) == 0)
        for (; c + 8 <= c1 && 2 * (c + 8) - x0 <= n; c += 8) {
          const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(same + (2 * c - x0)));
          const __m128i both = _mm_and_si128(f, _mm_srli_epi16(f, 8));
          _mm_storel_epi64(reinterpret_cast<__m128i*>(keep + (c - c0)), _mm_packus_epi16(both, both));
        }
#endif
      for (; c < c1; ++c) {
        const int i = (c << 1) - x0;
        keep[c - c0] = same[i] & (i + 1 < n ? same[i + 1] : uint8_t{1});
      }
    }
    const int cy = by >> l.chromaShiftY;
    for (int p = 1; p < 3; ++p)
      copyRuns(keep, c1 - c0, from.planes[p] + from.planeStrides[p] * cy + int64_t{bytes} * c0,
               to.planes[p] + to.strides[p] * cy + int64_t{bytes} * c0);
  }
}

// Span `sp` of band rows y0 … y1 − 1 (whole row units of two rows)
// composed where one layer, `one`, lies over the covering picture `bottom`
// (8-bit 4:2:0, its rows `cover`): the layer's samples staged channel by
// channel (`stage`, through the layer's own tiles and rows, so the samples
// drawing it blends), then piece by piece the picture under them read,
// the two blended, stored and compared at once. Columns no piece holds are
// copied from the picture.
void passOneLayer(const FrameRenderer::Placement& one, const VideoFrame& bottom, const FrameRows& cover,
                  EncoderPicture& to, std::span<const Piece> pieces, int y0, int y1, const Span& sp, int w,
                  float* scratch, FrameRenderer::Placement::DrawFn stage) {
  const size_t rowFloats = size_t(w) * 4, plane = size_t(w);
  thread_local std::vector<float> stagedStore, underStore;
  float* staged = rowBuffer(stagedStore, size_t(w) * size_t(y1 - y0)).data();
  // No sample where the layer leaves a pixel undrawn: the other channels
  // are not read there.
  for (int y = y0; y < y1; ++y)
    std::memset(staged + rowFloats * size_t(y - y0) + 3 * plane + size_t(sp.x0), 0,
                size_t(sp.x1 - sp.x0) * sizeof(float));
  FrameRenderer::Placement staging = one;
  staging.draw = stage;
  drawBand(std::span<const FrameRenderer::Placement>(&staging, 1), y0, y1, w, staged, static_cast<int64_t>(rowFloats),
           scratch, sp.x0, sp.x1);
  LayerOver420 rows{};
  rows.mode = one.mode;
  rows.opacity = std::clamp(one.opacity, 0.0f, 1.0f);
  size_t next = 0;
  for (int y = y0; y < y1; y += 2) {
    int at = sp.x0;
    for (; next < pieces.size() && pieces[next].y == y; ++next) {
      const Piece& pc = pieces[next];
      const int n = pc.x1 - pc.x0;
      if (at < pc.x0) copyPlanes(bottom, to, y, y + 2, at, pc.x0);
      at = pc.x1;
      float* under = rowBuffer(underStore, 2 * size_t(n)).data();
      for (int r = 0; r < 2; ++r) {
        rows.under[r] = under + 4 * size_t(n) * size_t(r);
        cover.read(pc.x0, y + r, n, under + 4 * size_t(n) * size_t(r));
        const float* channels = staged + rowFloats * size_t(y + r - y0) + size_t(pc.x0);
        for (size_t c = 0; c < 4; ++c) rows.samples[r][c] = channels + c * plane;
        rows.decoded[r] = bottom.planes[0] + bottom.planeStrides[0] * (y + r) + pc.x0;
        rows.luma[r] = to.planes[0] + to.strides[0] * (y + r) + pc.x0;
        rows.decodedChroma[r] = bottom.planes[r + 1] + bottom.planeStrides[r + 1] * (y / 2) + pc.x0 / 2;
        rows.chroma[r] = to.planes[r + 1] + to.strides[r + 1] * (y / 2) + pc.x0 / 2;
      }
      storeLayerOver420(rows, n, to.layout);
    }
    if (at < sp.x1) copyPlanes(bottom, to, y, y + 2, at, sp.x1);
  }
}

using YuvLayer = FrameRenderer::YuvLayer;

// The covering picture's blurred patch, blurred in its planes: luma over
// `rect` (chroma-aligned; empty: no patch), chroma over rect / 2. The
// levels the blur changes are held as floats over `held` (chroma-aligned,
// inside rect; luma, and chroma over held / 2); elsewhere in rect the
// patch is the decoded picture.
struct LevelsPatch {
  PixelRect rect, held;
  std::vector<float> planes[3];
  // Row r (of plane p's own rows) of the floats, at the sample of column
  // held.x >> s.
  const float* row(int p, int r) const {
    const int s = p == 0 ? 0 : 1;
    return planes[p].data() + size_t(r - (held.y >> s)) * size_t(held.width >> s);
  }
};

// A float level as levels × 256: rounded to the nearest, held to 0 … 255
// × 256; one at a time and four a vector, the same values.
inline float levelTimes256(float v) { return std::clamp(v * 256.0f + 0.5f, 0.0f, 65280.0f); }
#if defined(__x86_64__)
inline __m128i levelsTimes256(const float* p) {
  const __m128 v = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p), _mm_set1_ps(256.0f)), _mm_set1_ps(0.5f)),
                                         _mm_setzero_ps()),
                              _mm_set1_ps(65280.0f));
  return _mm_cvttps_epi32(v);
}
#endif

// Floats back as levels × 256 (levelTimes256()).
void floatsToWideLevels(const float* __restrict in, uint16_t* __restrict out, int n) {
  int i = 0;
#if defined(__x86_64__)
  const __m128i bias = _mm_set1_epi32(32768), flip = _mm_set1_epi16(int16_t(0x8000));
  auto one = [&](const float* p) { return _mm_sub_epi32(levelsTimes256(p), bias); };
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_xor_si128(_mm_packs_epi32(one(in + i), one(in + i + 4)), flip));
#endif
  for (; i < n; ++i) out[i] = uint16_t(levelTimes256(in[i]));
}

// floatsToWideLevels() and then narrowYuvRow() in one: floats to levels
// × 256 as there, then to the nearest level, without the row between.
void floatsToLevels(const float* __restrict in, uint8_t* __restrict out, int n) {
  int i = 0;
#if defined(__x86_64__)
  const __m128i round = _mm_set1_epi32(128);
  auto one = [&](const float* p) { return _mm_srli_epi32(_mm_add_epi32(levelsTimes256(p), round), 8); };
  for (; i + 16 <= n; i += 16) {
    const __m128i lo = _mm_packs_epi32(one(in + i), one(in + i + 4));
    const __m128i hi = _mm_packs_epi32(one(in + i + 8), one(in + i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; ++i) out[i] = uint8_t((uint32_t(levelTimes256(in[i])) + 128u) >> 8);
}

// `area` (chroma-aligned) of the 8-bit 4:2:0 decoded picture of `c` with
// the blur regions of c.blurLayer applied in its planes, into `patch`. The
// blur reads the decoded levels where it only reads them; just the part
// it changes is made floats.
void blurInLevels(const FrameRenderer::Placement& c, const PixelRect& area, LevelsPatch& patch) {
  // A face-sized patch is blurred here, on the renderer's thread: its ten
  // or so passes take microseconds each.
  constexpr int64_t kBlurredHerePixels = 512 * 512;
  const RowsOnThisThread here(int64_t{area.width} * area.height <= kBlurredHerePixels);
  const VideoFrame& f = *c.frame;
  const LayerPlan& layer = *c.blurLayer;
  const std::vector<BlurRegion>& regions = *layer.clip->blurRegions;
  const PixelRect held =
      PrivacyBlurRenderer::planesHeldArea(regions, c.blurOffset, layer.natSize, layer.preferredTransform, area);
  const uint8_t* sources[3];
  int64_t sourceStrides[3];
  float* planes[3];
  int64_t strides[3];
  for (int p = 0; p < 3; ++p) {
    const int s = p == 0 ? 0 : 1, pw = held.width >> s, ph = held.height >> s;
    patch.planes[p].resize(size_t(pw) * size_t(ph));
    planes[p] = patch.planes[p].data();
    strides[p] = pw;
    sources[p] = f.planes[p] + f.planeStrides[p] * (area.y >> s) + (area.x >> s);
    sourceStrides[p] = f.planeStrides[p];
  }
  // A band of chroma rows and the luma rows they cover at a time. The
  // patch's rows are too short for the hardware to fetch the next ones
  // ahead (the decoded picture is long out of the cache by now), so each
  // row asks for the one a few rows below it while it is converted.
  constexpr int kAhead = 4;
  parallelRows(held.height / 2, [&](int j0, int j1) {
    for (int p = 0; p < 3; ++p) {
      const int s = p == 0 ? 0 : 1, pw = held.width >> s, end = j1 << (1 - s);
      auto source = [&](int j) { return f.planes[p] + f.planeStrides[p] * ((held.y >> s) + j) + (held.x >> s); };
      for (int j = j0 << (1 - s); j < end; ++j) {
        if (j + kAhead < end)
          for (int i = 0; i < pw; i += 64) __builtin_prefetch(source(j + kAhead) + i);
        levelsToFloats(source(j), planes[p] + size_t(j) * size_t(pw), pw);
      }
    }
  }, 16);
  PrivacyBlurRenderer::applyPlanes(sources, sourceStrides, area, planes, strides, held, regions, c.blurOffset,
                                   layer.natSize, layer.preferredTransform);
  patch.rect = area;
  patch.held = held;
}

// Row r of plane p (0: luma; 1, 2: chroma at half the size) of the layer,
// its columns a … b − 1 (of that plane), blended from `under` into `out`
// (pixel a of each).
template <class L>
void blendLayerRow(const YuvLayer& l, int p, int r, int a, int b, const L* under, L* out) {
  const int s = p == 0 ? 0 : 1, n = b - a;
  switch (l.kind) {
    case YuvLayer::Kind::overlay: {
      const YuvOverlay& o = *l.overlay;
      const size_t at = size_t(r - (l.oy >> s)) * size_t(o.rect.width >> s) + size_t(a - (l.ox >> s));
      const uint16_t* fg = (p == 0 ? o.luma : p == 1 ? o.cb : o.cr).data() + at;
      const uint16_t* keep = (p == 0 ? o.lumaKeep : o.chromaKeep).data() + at;
      blendYuvOverlayRow(under, out, fg, keep, n);
      return;
    }
    case YuvLayer::Kind::shifted: {
      const VideoFrame& f = *l.frame;
      const uint8_t* src = f.planes[p] + f.planeStrides[p] * ((l.sy >> s) + r - (l.rect.y >> s)) + (l.sx >> s) + a -
                           (l.rect.x >> s);
      blendYuvRow(under, out, src, l.opacity, n);
      return;
    }
    case YuvLayer::Kind::half: {
      const VideoFrame& f = *l.frame;
      const uint8_t* s0 = f.planes[p] + f.planeStrides[p] * ((l.sy >> s) + 2 * (r - (l.rect.y >> s))) + (l.sx >> s) +
                          2 * (a - (l.rect.x >> s));
      // The next output row's source rows, fetched while this one is blended.
      if (r + 1 < (l.rect.maxY() >> s))
        for (int i = 0; i < 2 * n; i += 64) {
          __builtin_prefetch(s0 + 2 * f.planeStrides[p] + i);
          __builtin_prefetch(s0 + 3 * f.planeStrides[p] + i);
        }
      blendYuvHalfRow(under, out, s0, s0 + f.planeStrides[p], l.opacity, n);
      return;
    }
  }
}

// Columns [x0, x1) of rows y0 … y1 − 1 (both chroma-aligned) of the
// covering decoded picture `bottom` with the layers over it blended in,
// into the 8-bit 4:2:0 encoder picture. A row that one layer changes
// where no other does is blended from the decoded levels straight to the
// output; where layers lie over one another, in levels × 256 through the
// stack, so only the output is rounded to whole levels.
void blendYuvSpan(std::span<const YuvLayer> layers, const VideoFrame& bottom, const LevelsPatch& patch,
                  EncoderPicture& out, int y0, int y1, int x0, int x1) {
  thread_local std::vector<const YuvLayer*> on;
  thread_local std::vector<uint16_t> held;
  for (int p = 0; p < 3; ++p) {
    const int s = p == 0 ? 0 : 1, c0 = x0 >> s, c1 = x1 >> s, n = c1 - c0;
    if (held.size() < size_t(n)) held.resize(size_t(n));
    auto columns = [&](const YuvLayer& l, int& a, int& b) {
      a = std::max(c0, l.rect.x >> s);
      b = std::min(c1, l.rect.maxX() >> s);
    };
    for (int r = y0 >> s; r < y1 >> s; ++r) {
      const uint8_t* under = bottom.planes[p] + bottom.planeStrides[p] * r + c0;
      uint8_t* to = out.planes[p] + out.strides[p] * r + c0;
      on.clear();
      bool stacked = false;
      for (const YuvLayer& l : layers) {
        int a, b;
        columns(l, a, b);
        if (a >= b || r < (l.rect.y >> s) || r >= (l.rect.maxY() >> s)) continue;
        for (const YuvLayer* q : on) {
          int qa, qb;
          columns(*q, qa, qb);
          stacked = stacked || (a < qb && qa < b);
        }
        on.push_back(&l);
      }
      // The blurred patch in this row: its levels are the bottom there.
      const int pa = std::max(c0, patch.rect.x >> s), pb = std::min(c1, patch.rect.maxX() >> s);
      const bool patched = !patch.rect.isEmpty() && pa < pb && r >= (patch.rect.y >> s) && r < (patch.rect.maxY() >> s);
      if (!stacked && !patched) {
        // Side by side: each blended where it lies, the rest copied.
        std::sort(on.begin(), on.end(), [](const YuvLayer* u, const YuvLayer* v) { return u->rect.x < v->rect.x; });
        int copied = c0;
        for (const YuvLayer* q : on) {
          int a, b;
          columns(*q, a, b);
          if (copied < a) std::memcpy(to + (copied - c0), under + (copied - c0), size_t(a - copied));
          blendLayerRow<uint8_t>(*q, p, r, a, b, under + (a - c0), to + (a - c0));
          copied = b;
        }
        if (copied < c1) std::memcpy(to + (copied - c0), under + (copied - c0), size_t(c1 - copied));
        continue;
      }
      if (patched) {
        // The patch's floats in this row (the decoded levels around them).
        const PixelRect& f = patch.held;
        int fa = std::max(c0, f.x >> s), fb = std::min(c1, f.maxX() >> s);
        if (fa >= fb || r < (f.y >> s) || r >= (f.maxY() >> s)) fa = fb = c0;
        const float* floats = patch.row(p, r) + (fa - (f.x >> s));
        if (on.empty()) {
          // Nothing over the patch: the decoded levels copied, the floats
          // rounded as they would be through levels × 256.
          std::memcpy(to, under, size_t(fa - c0));
          floatsToLevels(floats, to + (fa - c0), fb - fa);
          std::memcpy(to + (fb - c0), under + (fb - c0), size_t(c1 - fb));
          continue;
        }
        widenYuvRow(under, held.data(), fa - c0);
        // Rounded once here and once more at the output.
        floatsToWideLevels(floats, held.data() + (fa - c0), fb - fa);
        widenYuvRow(under + (fb - c0), held.data() + (fb - c0), c1 - fb);
      } else {
        widenYuvRow(under, held.data(), n);
      }
      for (const YuvLayer* q : on) {
        int a, b;
        columns(*q, a, b);
        blendLayerRow<uint16_t>(*q, p, r, a, b, held.data() + (a - c0), held.data() + (a - c0));
      }
      narrowYuvRow(held.data(), to, n);
    }
  }
}

// Columns [x0, x1) of rows y0 … y1 − 1 of a decoded picture at the output's
// size converted into the packed output: the pixels the band would have
// held, without the band.
void convertRows(const FrameRows& rows, PixelBuffer& out, int y0, int y1, int x0, int x1) {
  const int64_t bytes = bytesPerPixel(out.format());
  for (int y = y0; y < y1; ++y) rows.store(x0, y, x1 - x0, out.row(y) + bytes * x0, out.format());
}

// Whether the placement covers every canvas pixel with opaque pixels of
// its own, drawn unchanged: a decoded picture without alpha shifted by
// whole pixels, at full opacity and blended normally.
bool coversOpaquely(const FrameRenderer::Placement& p, int width, int height) {
  return p.frame && p.frame->isPlanar() && !p.frame->yuv->hasAlpha && p.wholePixelShift &&
         p.mode == BlendMode::normal && p.opacity >= 1 && p.area == PixelRect{0, 0, width, height};
}

}  // namespace

namespace {
std::atomic<bool> gDecodedCopies{true};
std::atomic<bool> gPlaneSampling{true};
std::atomic<bool> gLayersPassedAtOnce{true};
std::atomic<int64_t> gSpansPassedAtOnce{0};
std::atomic<bool> gHiddenSkipped{true};
std::atomic<bool> gYuvBlending{true};

// Whether `inverse` (canvas → layer) draws the layer at exactly half its
// size, unturned, from whole layer pixels (to within a millionth of a
// pixel, as isWholePixelShift()).
bool halvesWholePixels(const AffineTransform& inverse) {
  constexpr double kScale = 1e-12, kShift = 1e-6;
  return inverse.b == 0 && inverse.c == 0 && std::fabs(inverse.a - 2) <= kScale && std::fabs(inverse.d - 2) <= kScale &&
         std::fabs(inverse.tx) < 1e9 && std::fabs(inverse.ty) < 1e9 &&
         std::fabs(inverse.tx - std::round(inverse.tx)) <= kShift &&
         std::fabs(inverse.ty - std::round(inverse.ty)) <= kShift;
}

// An 8-bit 4:2:0 layout without alpha: the one the layers blend in.
bool blendsInYuv(const YuvLayout& l) {
  return !l.hasAlpha && l.bitDepth == 8 && l.chromaShiftX == 1 && l.chromaShiftY == 1;
}
bool chromaAligned(const PixelRect& r) { return ((r.x | r.y | r.width | r.height) & 1) == 0; }
bool multipleOfFour(int v) { return (v & 3) == 0; }
}  // namespace

void FrameRenderer::setYuvBlendingEnabled(bool on) { gYuvBlending = on; }
bool FrameRenderer::yuvBlendingEnabled() { return gYuvBlending.load(std::memory_order_relaxed); }

void FrameRenderer::yuvLayers(std::span<const Placement> above, const YuvLayout& layout, int w, int h,
                              std::vector<YuvLayer>& yuv, std::vector<const Placement*>& composed) {
  const PixelRect canvas{0, 0, w, h};
  auto take = [&](const Placement& p) {
    if (p.mode != BlendMode::normal) return false;
    YuvLayer l;
    const VideoFrame* f = p.frame;
    if (f && f->isPlanar() && !f->yuv->hasAlpha && *f->yuv == layout &&
        (p.draw == drawForScaledPlanes() || p.draw == drawForTiledPlanes() || p.draw == drawForRegion() ||
         p.draw == drawForFrame(*f, false, p.alpha))) {
      // The decoded levels themselves (a held copy is their conversion).
      l.frame = f;
      l.opacity = yuvWeight(p.opacity);
      if (p.wholePixelShift) {
        if (((p.dx | p.dy) & 1) || !chromaAligned(p.area)) return false;
        l.kind = YuvLayer::Kind::shifted;
        l.rect = p.area;
        l.sx = p.area.x - p.dx;
        l.sy = p.area.y - p.dy;
      } else {
        if (!halvesWholePixels(p.inverse)) return false;
        // Canvas pixel x shows layer pixels 2x + tx and 2x + tx + 1.
        const int tx = int(std::round(p.inverse.tx)), ty = int(std::round(p.inverse.ty));
        const PixelRect& part = p.part;
        if (!multipleOfFour(part.x - tx) || !multipleOfFour(part.maxX() - tx) || !multipleOfFour(part.y - ty) ||
            !multipleOfFour(part.maxY() - ty))
          return false;
        l.kind = YuvLayer::Kind::half;
        l.rect = PixelRect{(part.x - tx) / 2, (part.y - ty) / 2, part.width / 2, part.height / 2}.intersected(canvas);
        l.sx = 2 * l.rect.x + tx;
        l.sy = 2 * l.rect.y + ty;
      }
    } else if (p.wholePixelShift && ((p.draw == drawForRegion() && f && p.image) || (p.draw == drawForText() && p.text))) {
      // A held still picture or a text, converted once while it comes back.
      int px, py;
      KeptOverlay* kept = nullptr;
      std::function<void(YuvOverlay&, int, int)> make;
      if (p.text) {
        const int64_t key = p.text->cacheKey();
        auto found = std::find_if(textOverlays_.begin(), textOverlays_.end(),
                                  [&](const auto& t) { return t->cacheKey == key; });
        if (found == textOverlays_.end()) {
          textOverlays_.push_back(std::make_unique<TextOverlay>());
          textOverlays_.back()->cacheKey = key;
          found = textOverlays_.end() - 1;
        }
        (*found)->lastSeen = framesDrawn_;
        kept = &(*found)->kept;
        px = p.part.x;
        py = p.part.y;
        const QImage& text = *p.text;
        make = [&text, &p, &layout](YuvOverlay& o, int x, int y) {
          thread_local WorkingImage pixels;
          loadPremultipliedBgra8(text.constBits(), text.bytesPerLine(), text.width(), text.height(), 0, 0, pixels);
          makeYuvOverlay(pixels, x, y, p.opacity, layout, o);
        };
      } else {
        auto found = std::find_if(held_.begin(), held_.end(),
                                  [&](const auto& h) { return h->converted && &h->image == p.image; });
        if (found == held_.end()) return false;
        kept = &(*found)->yuv;
        px = p.dx + p.image->originX();
        py = p.dy + p.image->originY();
        const WorkingImage& image = *p.image;
        make = [&image, &p, &layout](YuvOverlay& o, int x, int y) { makeYuvOverlay(image, x, y, p.opacity, layout, o); };
      }
      const YuvOverlay& overlay = kept->at(layout, px, py, p.opacity, make);
      l.kind = YuvLayer::Kind::overlay;
      l.overlay = &overlay;
      l.ox = overlay.rect.x + (px - kept->x);
      l.oy = overlay.rect.y + (py - kept->y);
      l.rect = PixelRect{l.ox, l.oy, overlay.rect.width, overlay.rect.height}.intersected(canvas);
    } else {
      return false;
    }
    if (!l.rect.isEmpty()) yuv.push_back(l);
    return true;
  };
  for (const Placement& p : above)
    if (!take(p)) composed.push_back(&p);
}

bool FrameRenderer::drawsTurnedPlanes(std::span<const Placement> placements) {
  return std::any_of(placements.begin(), placements.end(),
                     [](const Placement& p) { return p.draw == drawForTiledPlanes(); });
}

int FrameRenderer::bandRows(std::span<const Placement> placements, int width) {
  return tileRows(width, drawsTurnedPlanes(placements));
}

// Bands handed to the row pool are at least four rows, and sixteen where a
// planar frame is drawn turned: each band converts the chroma of the
// source rows its tiles reach and a margin round them, which in bands of
// eight was half again as many rows as the band's own.
int FrameRenderer::leastBandRows(std::span<const Placement> placements) {
  return drawsTurnedPlanes(placements) ? 16 : 4;
}

void FrameRenderer::setHiddenLayersSkipped(bool on) { gHiddenSkipped = on; }
bool FrameRenderer::hiddenLayersSkipped() { return gHiddenSkipped.load(std::memory_order_relaxed); }

void FrameRenderer::setPlaneSamplingEnabled(bool on) { gPlaneSampling = on; }
void FrameRenderer::setLayersPassedAtOnce(bool on) { gLayersPassedAtOnce = on; }
bool FrameRenderer::layersPassedAtOnce() { return gLayersPassedAtOnce.load(std::memory_order_relaxed); }
int64_t FrameRenderer::spansPassedAtOnce() { return gSpansPassedAtOnce.load(std::memory_order_relaxed); }
bool FrameRenderer::planeSamplingEnabled() { return gPlaneSampling.load(std::memory_order_relaxed); }

void FrameRenderer::setDecodedCopiesEnabled(bool on) { gDecodedCopies = on; }
bool FrameRenderer::decodedCopiesEnabled() { return gDecodedCopies.load(std::memory_order_relaxed); }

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
  // Layers under the topmost one that hides them are neither read nor
  // graded.
  size_t lowest = 0;
  auto drawn = [&](const LayerPlan& layer) {
    return &layer - layers.data() >= std::ptrdiff_t(lowest) && (!gateByClipRange || coversFrame(layer.clip, frame)) &&
           opacityAt(layer.clip, frame) > 0;
  };
  if (hiddenLayersSkipped())
    for (size_t i = layers.size(); i-- > 0;)
      if (drawn(layers[i]) && coversAsDecoded(layers[i], canvasSize, frame, sourceFrame)) {
        lowest = i;
        break;
      }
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
      if (const VideoFrame* buffer = sourceFrame ? sourceFrame(layer.source.trackId) : nullptr) {
        // A picture wholly outside the canvas is neither reduced nor graded.
        if (seenPixels({0, 0, buffer->width, buffer->height},
                       layerToCanvas(placementAt(clip, frame), layer.natSize, layer.preferredTransform, canvasSize),
                       int(canvasSize.width), int(canvasSize.height))
                .isEmpty())
          break;
        if (const ReducedSource* r = reducedSource(layer, *buffer, canvasSize, frame, scope.depth() == 1))
          prepareTrack(r->layer, *r->frame, canvasSize, frame, base, scope, r->pixelScale);
        else
          prepareTrack(layer, *buffer, canvasSize, frame, base, scope);
      }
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
  std::erase_if(textOverlays_, [&](const std::unique_ptr<TextOverlay>& t) { return t->lastSeen < framesDrawn_ - 1; });
  // Reduced planes stay a while unused: a layer that comes back (or a
  // paused frame drawn again) finds its pages already there.
  std::erase_if(reduced_, [&](const std::unique_ptr<ReducedSource>& r) { return r->lastUsed < framesDrawn_ - 60; });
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
  const int tile = bandRows(placements, w);
  parallelRows(canvas.height(), [&](int b0, int b1) {
    thread_local std::vector<float> scratchStore;
    float* scratch = rowBuffer(scratchStore, size_t(w)).data();
    for (int y0 = b0; y0 < b1; y0 += tile)
      drawBand(placements, y0, std::min(b1, y0 + tile), w, canvas.row(y0), canvas.rowStride(), scratch);
  }, leastBandRows(placements));
}

void FrameRenderer::drawOverBlack(const std::vector<LayerPlan>& layers, int w, int h, int rowUnit, int64_t frame,
                                  const SourceFrame& sourceFrame, bool gateByClipRange, const BandStore& store,
                                  EncoderPicture* direct, PixelBuffer* packed, const YuvLayout* via) {
  beginFrame();
  ScratchScope scope(*scratch_);
  // Whether layers over a covering decoded picture can be blended in the
  // encoder picture's YUV (or, for a packed frame, in a copy of the
  // picture's planes).
  if (!packed) via = nullptr;
  const YuvLayout* planesLayout = direct ? &direct->layout : via;
  const bool inYuv = planesLayout && yuvBlendingEnabled() && blendsInYuv(*planesLayout) && w % 2 == 0 && h % 2 == 0;
  {
    struct Unset {
      std::optional<YuvLayout>& flag;
      ~Unset() { flag.reset(); }
    } unset{blurInPlanes_}, unsetTaken{planesTaken_};
    if (inYuv) blurInPlanes_ = *planesLayout;
    if (direct) planesTaken_ = direct->layout;
    prepare(layers, SizeF{double(w), double(h)}, frame, sourceFrame, gateByClipRange, scope);
  }
  std::vector<Placement>& prepared = scope.placements();
  // A blur left to be made in YUV, made as a working patch over the frame.
  auto patchInRgb = [&](Placement& p) {
    const LayerPlan& layer = *p.blurLayer;
    WorkingImage& patch = scope.image();
    loadFrame(*p.frame, p.blurArea, patch, p.alpha);
    PrivacyBlurRenderer::apply(patch, *layer.clip->blurRegions, p.blurOffset, layer.natSize, layer.preferredTransform);
    p.image = &patch;
    p.draw = drawForFrame(*p.frame, true, p.alpha);
    p.blurLayer = nullptr;
  };
  // What lies under the topmost layer that covers the canvas opaquely
  // cannot show, the black under everything included: it is left out and
  // that layer written rather than blended.
  size_t first = prepared.size();
  while (first > 0 && !coversOpaquely(prepared[first - 1], w, h)) --first;
  const bool covered = first > 0;
  if (covered) prepared[--first].replaces = true;
  // Only the covering picture may blur in YUV.
  Placement* blurredInPlanes = covered && prepared[first].blurLayer ? &prepared[first] : nullptr;
  for (size_t i = first; i < prepared.size(); ++i)
    if (prepared[i].blurLayer && &prepared[i] != blurredInPlanes) patchInRgb(prepared[i]);
  const std::span<const Placement> placements(prepared.data() + first, prepared.size() - first);
  // A covering decoded picture at the canvas size, drawn unchanged, needs
  // composing only where something above it shows (or its blurred patch
  // lies): elsewhere an encoder picture in its layout takes its planes as
  // they are, and a packed frame takes its pixels converted straight into
  // the output, never through the band.
  std::vector<Composed> composedAreas;
  const bool passes = covered && (packed || direct) && [&] {
    const Placement& c = prepared[first];
    const VideoFrame& f = *c.frame;
    const bool plain = c.draw == drawForFrame(f, false, c.alpha);
    const bool patched = c.image && c.draw == drawForFrame(f, true, c.alpha);
    if (f.width != w || f.height != h || c.dx != 0 || c.dy != 0 || c.part != PixelRect{0, 0, w, h} ||
        !(plain || patched))
      return false;
    if (patched)
      composedAreas.push_back({{c.image->originX(), c.image->originY(), c.image->width(), c.image->height()}});
    return true;
  }();
  if (!passes || (direct && *prepared[first].frame->yuv != direct->layout)) direct = nullptr;
  if (!passes) packed = nullptr;
  // Over the decoded picture copied into an encoder picture, the layers
  // that allow it are blended in its YUV; the others, and whatever lies
  // over them, are composed.
  std::vector<YuvLayer> blendedLayers;
  std::vector<PixelRect> blendedAreas;
  // A packed frame over a covering picture of the layout asked for, with
  // every layer over it blended in YUV, is drawn into a copy of its planes
  // and converted into the frame at the end. Anything composed in RGB (a
  // layer, or a patch of the picture made there) keeps the frame composed
  // as before: those pixels go into the frame at their own depth, not
  // through the copy's 8-bit 4:2:0.
  PixelBuffer* convertedFrom = nullptr;
  if (packed && inYuv && *prepared[first].frame->yuv == *via) {
    if (planesCopy_.width != w || planesCopy_.height != h || planesCopy_.layout != *via) {
      RenderContext shape;
      shape.renderSize = SizeF{double(w), double(h)};
      shape.encoderLayout = *via;
      shape.encoderPool = nullptr;
      planesCopy_ = shape.newEncoderPicture();
    }
    direct = &planesCopy_;
    convertedFrom = packed;
    packed = nullptr;
  }
  bool blending = passes && direct && inYuv;
  if (passes) {
    const std::span<const Placement> above(prepared.data() + first + 1, prepared.size() - first - 1);
    const size_t patched = composedAreas.size();
    std::vector<const Placement*> notBlended;
    if (blending) yuvLayers(above, direct->layout, w, h, blendedLayers, notBlended);
    for (const Placement* p : notBlended) composedAreas.push_back({p->area, p});
    if (convertedFrom && !composedAreas.empty()) {
      packed = convertedFrom;
      convertedFrom = nullptr;
      direct = nullptr;
      blending = false;
      blendedLayers.clear();
      composedAreas.resize(patched);
    }
    if (!blending)
      for (const Placement& p : above) composedAreas.push_back({p.area, &p});
    for (const YuvLayer& l : blendedLayers) blendedAreas.push_back(l.rect);
  }
  // The covering picture's blur made in its planes, where no layer over
  // its patch is composed: the patch then lies under the blended layers
  // as the copied picture does. Otherwise it is made and composed in RGB.
  thread_local LevelsPatch levelsStore;
  LevelsPatch& levels = levelsStore;
  levels.rect = {};
  if (blurredInPlanes) {
    const PixelRect& b = blurredInPlanes->blurArea;
    const int x0 = b.x & ~1, y0 = b.y & ~1;
    const PixelRect area =
        PixelRect{x0, y0, ((b.maxX() + 1) & ~1) - x0, ((b.maxY() + 1) & ~1) - y0}.intersected({0, 0, w, h});
    // Composed pixels may lie in the patch where the blur leaves them as
    // they are (beyond its regions' windows, where it only reads): they
    // are drawn from the decoded picture, which is what the patch holds
    // there. Two pixels more each way take in the chroma samples a
    // window's edge shares with the pixels beside it.
    const LayerPlan& blurred = *blurredInPlanes->blurLayer;
    const PixelRect changed = PrivacyBlurRenderer::changedArea(*blurred.clip->blurRegions, blurredInPlanes->blurOffset,
                                                               blurred.natSize, blurred.preferredTransform, {0, 0, w, h});
    // And a band's rows more each way: the band holding a composed layer
    // composes the span of columns it reaches over all of the band's rows,
    // with the picture under it as decoded.
    const int band = bandRows(placements, w);
    const PixelRect reached{changed.x - 2, changed.y - 2 - band, changed.width + 4, changed.height + 4 + 2 * band};
    const bool under = !changed.isEmpty() && std::any_of(composedAreas.begin(), composedAreas.end(), [&](const Composed& a) {
      return !a.rect.intersected(reached).isEmpty();
    });
    if (blending && !under) {
      blurInLevels(*blurredInPlanes, area, levels);
      blendedAreas.push_back(area);
    } else {
      patchInRgb(*blurredInPlanes);
      const WorkingImage& patch = *blurredInPlanes->image;
      if (passes) composedAreas.push_back({{patch.originX(), patch.originY(), patch.width(), patch.height()}});
    }
  }
  std::optional<FrameRows> bottomRows;
  if (packed) bottomRows.emplace(*prepared[first].frame, prepared[first].alpha);
  // A band's rows live in this thread's cache from their black fill to
  // their store. Bands and tiles start on whole row units (tileRows() is a
  // multiple of every unit).
  const int units = (h + rowUnit - 1) / rowUnit;
  const int tile = bandRows(placements, w);
  parallelRows(units, [&](int u0, int u1) {
    const int b0 = u0 * rowUnit, b1 = std::min(h, u1 * rowUnit);
    thread_local std::vector<float> bandStore, scratchStore;
    const size_t rowFloats = size_t(w) * 4;
    float* band = rowBuffer(bandStore, size_t(w) * size_t(std::min(b1 - b0, tile))).data();
    float* scratch = rowBuffer(scratchStore, size_t(w)).data();
    for (int y0 = b0; y0 < b1; y0 += tile) {
      const int y1 = std::min(b1, y0 + tile);
      if (!covered) {
        // The band's rows are contiguous: filled as one run, its end a
        // local, so that the loop is not held up re-reading the width after
        // every store (each may alias it).
        const Px black{0, 0, 0, 1};
        float* const end = band + rowFloats * size_t(y1 - y0);
        for (float* px = band; px != end; px += 4) storePx(px, black);
      }
      if (packed) {
        thread_local std::vector<Span> spans;
        spansOf(std::span<const Composed>(composedAreas), y0, y1, w, 1, spans);
        const PixelFormat format = packed->format();
        const int64_t bytes = bytesPerPixel(format);
        int convertedTo = 0;
        for (const Span& sp : spans) {
          if (convertedTo < sp.x0) convertRows(*bottomRows, *packed, y0, y1, convertedTo, sp.x0);
          drawBand(placements, y0, y1, w, band, static_cast<int64_t>(rowFloats), scratch, sp.x0, sp.x1);
          for (int y = y0; y < y1; ++y)
            storeRow(band + rowFloats * size_t(y - y0) + 4 * size_t(sp.x0), packed->row(y) + bytes * sp.x0,
                     sp.x1 - sp.x0, format);
          convertedTo = sp.x1;
        }
        if (convertedTo < w) convertRows(*bottomRows, *packed, y0, y1, convertedTo, w);
        continue;
      }
      if (direct) {
        thread_local std::vector<Span> spans, blended;
        const int block = 1 << direct->layout.chromaShiftX;
        spansOf(std::span<const Composed>(composedAreas), y0, y1, w, block, spans);
        spansOf(std::span<const PixelRect>(blendedAreas), y0, y1, w, block, blended);
        const VideoFrame& bottom = *placements.front().frame;
        const Placement& cover = placements.front();
        const PixelRect bottomPatch = cover.image ? cover.image->extent() : PixelRect{};
        // Columns g0 … g1 − 1 that nothing composed reaches: blended in
        // YUV where a blended layer lies, copied elsewhere.
        auto uncomposed = [&](int g0, int g1) {
          int at = g0;
          for (const Span& b : blended) {
            const int b0 = std::max(b.x0, g0), b1 = std::min(b.x1, g1);
            if (b0 >= b1) continue;
            if (at < b0) copyPlanes(bottom, *direct, y0, y1, at, b0);
            blendYuvSpan(blendedLayers, bottom, levels, *direct, y0, y1, b0, b1);
            at = b1;
          }
          if (at < g1) copyPlanes(bottom, *direct, y0, y1, at, g1);
        };
        // The covering picture drawn alone first, its pixels kept, then
        // the layers over it: what they leave as it was keeps its samples.
        // A span follows what reaches it over the whole band, but row unit
        // by row unit only the columns a composed layer reaches in the
        // unit's rows, or a layer blended in YUV lies in (those are composed
        // with the span as the band's rows hold them), are drawn, stored and
        // compared: beside them no layer leaves anything, and the picture's
        // samples are copied as they are (all a turned inset's corners).
        thread_local std::vector<Span> reached, lying;
        thread_local std::vector<Piece> pieces;
        thread_local std::vector<float> underStore;
        thread_local std::vector<uint16_t> underLevelsStore;
        // A plain decoded picture converted through integer levels keeps
        // those (half the bytes) rather than a copy of its working pixels.
        const bool underAsLevels = cover.draw == drawForFrame(bottom, false, cover.alpha) && bottom.yuv &&
                                   FrameRows::convertsThroughIntLevels(*bottom.yuv);
        std::optional<FrameRows> coverRows;
        if (underAsLevels) coverRows.emplace(bottom, cover.alpha);
        // Where the picture is 8-bit 4:2:0 and a span holds one layer over
        // it, a turned opaque 8-bit frame: that layer's samples staged,
        // then row unit by row unit the picture under it read, the two
        // blended, stored and compared in one pass (storeLayerOver420()),
        // the same samples as drawing, storing and comparing in turn.
        const bool oneLayerPasses = layersPassedAtOnce() && underAsLevels && useWide() && planeSamplingEnabled() &&
                                    rowUnit == 2 && direct->layout.bitDepth == 8 && direct->layout.chromaShiftX == 1 &&
                                    direct->layout.chromaShiftY == 1 && w % 2 == 0 && (y1 - y0) % 2 == 0;
        auto oneLayerIn = [&](const Span& sp) -> const Placement* {
          if (!oneLayerPasses) return nullptr;
          const PixelRect rect{sp.x0, y0, sp.x1 - sp.x0, y1 - y0};
          if (!bottomPatch.intersected(rect).isEmpty()) return nullptr;
          // A layer blended in YUV that lies in the span is one of the
          // placements, and composed with it; the picture's blur made in
          // its planes only reaches the span where it leaves the picture as
          // decoded, which is what is read here.
          const Placement* one = nullptr;
          for (const Placement& q : placements.subspan(1)) {
            if (q.area.intersected(rect).isEmpty()) continue;
            if (one) return nullptr;
            one = &q;
          }
          if (!one || one->draw != drawForTiledPlanes() || one->image || !one->frame ||
              !LevelSampler::takes(*one->frame) || one->replaces ||
              (one->mode != BlendMode::normal && one->mode != BlendMode::screen) || !(one->opacity > 0))
            return nullptr;
          return one;
        };
        int copiedTo = 0;
        for (const Span& sp : spans) {
          if (copiedTo < sp.x0) uncomposed(copiedTo, sp.x0);
          pieces.clear();
          size_t underPixels = 0;
          for (int y = y0; y < y1; y += rowUnit) {
            const int ye = std::min(y1, y + rowUnit);
            spansOf(std::span<const Composed>(composedAreas), y, ye, w, block, reached);
            if (!blended.empty()) {
              spansOf(std::span<const PixelRect>(blendedAreas), y, ye, w, block, lying);
              reached.insert(reached.end(), lying.begin(), lying.end());
              mergeSpans(reached);
            }
            for (const Span& r : reached) {
              const int a = std::max(r.x0, sp.x0), b = std::min(r.x1, sp.x1);
              if (a >= b) continue;
              pieces.push_back({y, a, b, underPixels});
              underPixels += size_t(b - a) * size_t(ye - y);
            }
          }
          if (const Placement* one = oneLayerIn(sp)) {
            passOneLayer(*one, bottom, *coverRows, *direct, std::span<const Piece>(pieces), y0, y1, sp, w, scratch,
                         stageForTiledPlanes());
            gSpansPassedAtOnce.fetch_add(1, std::memory_order_relaxed);
            copiedTo = sp.x1;
            continue;
          }
          const size_t underSize = 4 * std::max<size_t>(underPixels, 1);
          float* under = nullptr;
          uint16_t* underLevels = nullptr;
          if (underAsLevels) {
            if (underLevelsStore.size() < underSize) underLevelsStore.resize(underSize);
            underLevels = underLevelsStore.data();
          } else {
            under = rowBuffer(underStore, underSize / 4).data();
          }
          for (const Piece& pc : pieces) {
            const int ye = std::min(y1, pc.y + rowUnit), n = pc.x1 - pc.x0;
            float* rows = band + rowFloats * size_t(pc.y - y0);
            if (underAsLevels) {
              // As the picture's own draw reads it: straight into the band.
              for (int y = pc.y; y < ye; ++y)
                coverRows->readWithLevels(pc.x0, y, n, rows + rowFloats * size_t(y - pc.y) + 4 * size_t(pc.x0),
                                          underLevels + 4 * (pc.under + size_t(n) * size_t(y - pc.y)));
              continue;
            }
            drawBand(placements.first(1), pc.y, ye, w, rows, static_cast<int64_t>(rowFloats), scratch, pc.x0, pc.x1);
            for (int y = pc.y; y < ye; ++y)
              std::memcpy(under + 4 * (pc.under + size_t(n) * size_t(y - pc.y)),
                          rows + rowFloats * size_t(y - pc.y) + 4 * size_t(pc.x0), 4 * size_t(n) * sizeof(float));
          }
          drawBand(placements.subspan(1), y0, y1, w, band, static_cast<int64_t>(rowFloats), scratch, sp.x0, sp.x1);
          size_t next = 0;
          for (int y = y0; y < y1; y += rowUnit) {
            const int ye = std::min(y1, y + rowUnit);
            int at = sp.x0;
            for (; next < pieces.size() && pieces[next].y == y; ++next) {
              const Piece& pc = pieces[next];
              if (at < pc.x0) copyPlanes(bottom, *direct, y, ye, at, pc.x0);
              const float* rows = band + rowFloats * size_t(y - y0);
              storeYuvRows(rows, static_cast<int64_t>(rowFloats), y, ye, *direct, pc.x0, pc.x1);
              if (underAsLevels)
                keepUntouchedSamples(bottom, *direct, rows, static_cast<int64_t>(rowFloats), underLevels + 4 * pc.under,
                                     y, ye, pc.x0, pc.x1, bottomPatch);
              else
                keepUntouchedSamples(bottom, *direct, rows, static_cast<int64_t>(rowFloats), under + 4 * pc.under, y,
                                     ye, pc.x0, pc.x1, bottomPatch);
              at = pc.x1;
            }
            if (at < sp.x1) copyPlanes(bottom, *direct, y, ye, at, sp.x1);
          }
          copiedTo = sp.x1;
        }
        if (copiedTo < w) uncomposed(copiedTo, w);
        continue;
      }
      drawBand(placements, y0, y1, w, band, static_cast<int64_t>(rowFloats), scratch);
      store(band, static_cast<int64_t>(rowFloats), y0, y1);
    }
  }, std::max(1, leastBandRows(placements) / rowUnit));
  if (!convertedFrom) return;
  // Every row is in the copy now: a row's conversion reads chroma rows
  // around it.
  VideoFrame copy = planesCopy_.frame({}, {});
  copy.color = prepared[first].frame->color;
  const FrameRows rows(copy, prepared[first].alpha);
  parallelRows(h, [&](int y0, int y1) { convertRows(rows, *convertedFrom, y0, y1, 0, w); });
}

void FrameRenderer::compositeOverBlack(const std::vector<LayerPlan>& layers, PixelBuffer& out, int64_t frame,
                                       const SourceFrame& sourceFrame, bool gateByClipRange) {
  const int w = out.width(), h = out.height();
  // The layout of the topmost track picture that could cover the canvas:
  // if it does, the layers over it are blended in its planes. Not where a
  // layer over it is sure to be composed in RGB (a group, effects, a blend
  // mode, a turn or a flip): the frame is then drawn as before, from the
  // start.
  auto mayBlend = [&](const LayerPlan& l) {
    if (l.source.kind == LayerPlan::Source::Kind::group || hasEffects(l.clip) ||
        (l.clip->blendMode && *l.clip->blendMode != BlendMode::normal))
      return false;
    if (l.source.kind == LayerPlan::Source::Kind::text) return true;
    const Transform t = placementAt(l.clip, frame);
    return t.rotation == 0 && !t.flipHorizontal && !t.flipVertical;
  };
  std::optional<YuvLayout> via;
  if (sourceFrame && yuvBlendingEnabled() && decodedCopiesEnabled())
    for (auto it = layers.rbegin(); it != layers.rend() && !via && mayBlend(*it); ++it)
      if (it->source.kind == LayerPlan::Source::Kind::track)
        if (const VideoFrame* f = sourceFrame(it->source.trackId))
          if (f->isPlanar() && f->width == w && f->height == h && blendsInYuv(*f->yuv)) via = *f->yuv;
  drawOverBlack(layers, w, h, via ? 2 : 1, frame, sourceFrame, gateByClipRange,
                [&](const float* band, int64_t stride, int y0, int y1) {
                  for (int y = y0; y < y1; ++y) storeRow(band + stride * (y - y0), out.row(y), w, out.format());
                },
                nullptr, decodedCopiesEnabled() ? &out : nullptr, via ? &*via : nullptr);
}

void FrameRenderer::compositeOverBlack(const std::vector<LayerPlan>& layers, EncoderPicture& out, int64_t frame,
                                       const SourceFrame& sourceFrame, bool gateByClipRange) {
  drawOverBlack(layers, out.width, out.height, 1 << out.layout.chromaShiftY, frame, sourceFrame, gateByClipRange,
                [&](const float* band, int64_t stride, int y0, int y1) { storeYuvRows(band, stride, y0, y1, out); },
                decodedCopiesEnabled() ? &out : nullptr);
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
