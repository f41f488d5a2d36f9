// Linear filters over planes (PlaneFilters.h): the gaussian blur's passes
// over each plane's samples of the extent, streamed from the levels and
// back to them (rounded and held to the depth's range), every plane of a
// filter in one pass over rows and one over columns; plain and in AVX2
// with the same bits.
#include "engine/compositing/PlaneFilters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "engine/compositing/GaussianBlur.h"
#include "engine/compositing/PlaneDetail.h"
#include "engine/compositing/PlaneMotion.h"
#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"
#include "engine/compositing/kernels/BlurFilters.h"
#include "engine/compositing/kernels/DetailKernels.h"
#include "engine/compositing/kernels/HalfSizeBlur.h"

namespace tremvalo {
namespace {

#define TREMVALO_PLANE_LOOP inline __attribute__((always_inline))

// One plane's part under a filter: samples from `in` (its first one), rows
// `inStride` samples apart, into `out`, rows `outStride` apart.
template <class T>
struct Part {
  const T* in;
  int64_t inStride;
  T* out;
  int64_t outStride;
  int width, height;
  float top;  // the depth's largest level
};

// The loops over a row, one body for the plain build and the wide one (the
// compiler vectorises each for its own target; the same operations in the
// same order, so the same bits).
template <class T>
TREMVALO_PLANE_LOOP void levelsToFloatsBody(const T* in, float* out, int n) {
  for (int x = 0; x < n; ++x) out[x] = static_cast<float>(in[x]);
}
template <class T>
TREMVALO_PLANE_LOOP void floatsToLevelsBody(const float* in, T* out, int n, float top) {
  for (int x = 0; x < n; ++x) out[x] = static_cast<T>(static_cast<int>(std::clamp(in[x], 0.0f, top) + 0.5f));
}
// y + k · (y − blurred y), rounded and held to the range.
template <class T>
TREMVALO_PLANE_LOOP void sharpenBody(const T* in, const float* blurred, T* out, int n, float k, float top) {
  for (int x = 0; x < n; ++x) {
    const float y = static_cast<float>(in[x]);
    out[x] = static_cast<T>(static_cast<int>(std::clamp(y + k * (y - blurred[x]), 0.0f, top) + 0.5f));
  }
}

#if defined(__x86_64__)
template <class T>
TREMVALO_WIDE void wideLevelsToFloats(const T* in, float* out, int n) {
  levelsToFloatsBody(in, out, n);
}
template <class T>
TREMVALO_WIDE void wideFloatsToLevels(const float* in, T* out, int n, float top) {
  floatsToLevelsBody(in, out, n, top);
}
template <class T>
TREMVALO_WIDE void wideSharpen(const T* in, const float* blurred, T* out, int n, float k, float top) {
  sharpenBody(in, blurred, out, n, k, top);
}
#endif

template <class T>
void levelsToFloats(const T* in, float* out, int n) {
#if defined(__x86_64__)
  if (useWide()) return wideLevelsToFloats(in, out, n);
#endif
  levelsToFloatsBody(in, out, n);
}
template <class T>
void floatsToLevels(const float* in, T* out, int n, float top) {
#if defined(__x86_64__)
  if (useWide()) return wideFloatsToLevels(in, out, n, top);
#endif
  floatsToLevelsBody(in, out, n, top);
}
template <class T>
void sharpenLevels(const T* in, const float* blurred, T* out, int n, float k, float top) {
#if defined(__x86_64__)
  if (useWide()) return wideSharpen(in, blurred, out, n, k, top);
#endif
  sharpenBody(in, blurred, out, n, k, top);
}

// `in`'s samples outside [x0, x1) × [y0, y1) of a plane w × h into `out`.
template <class T>
void copyAround(const T* in, int64_t inStride, T* out, int64_t outStride, int w, int h, int x0, int x1, int y0,
                int y1) {
  parallelRows(h, [&](int r0, int r1) {
    for (int y = r0; y < r1; ++y) {
      const T* s = in + inStride * y;
      T* d = out + outStride * y;
      if (y < y0 || y >= y1) {
        std::memcpy(d, s, sizeof(T) * w);
        continue;
      }
      std::memcpy(d, s, sizeof(T) * x0);
      std::memcpy(d + x1, s + x1, sizeof(T) * (w - x1));
    }
  });
}

// Clarity and glow, which are not one blur per plane (PlaneDetail.h);
// false for the other filters.
template <class T>
bool runsDetail(const PlaneFilters::Filter& f, const std::array<Part<T>, 3>& parts, const YuvLayout& layout,
                const PixelRect& extent) {
  using Kind = PlaneFilters::Filter::Kind;
  if (f.kind != Kind::clarity && f.kind != Kind::glow) return false;
  std::array<PlaneDetail::Plane<T>, 3> planes;
  for (size_t i = 0; i < 3; ++i)
    planes[i] = {parts[i].in, parts[i].inStride, parts[i].out, parts[i].outStride, parts[i].width, parts[i].height};
  const PlaneDetail::Shape shape{layout, parts[0].width, parts[0].height, extent.x % 2 != 0, extent.y % 2 != 0};
  if (f.kind == Kind::clarity)
    PlaneDetail::clarity(planes, shape, {f.amount, ClarityKernel::localRadius(extent)});
  else
    PlaneDetail::glow(planes, shape, {f.amount, f.sigma, f.threshold, f.warmth});
  return true;
}

template <class T>
void runOn(const std::vector<PlaneFilters::Filter>& filters, const VideoFrame& in, EncoderPicture& out,
           const PixelRect& extent) {
  const YuvLayout& l = out.layout;
  const float top = static_cast<float>((1 << l.bitDepth) - 1);
  std::array<Part<T>, 3> parts;
  for (int plane = 0; plane < 3; ++plane) {
    const int s = plane == 0 ? 0 : l.chromaShiftX, unit = 1 << s;
    const int w = (out.width + unit - 1) >> s, h = (out.height + unit - 1) >> s;
    // The chroma samples any pixel of the extent has a share of.
    const int x0 = extent.x >> s, x1 = (extent.maxX() + unit - 1) >> s;
    const int y0 = extent.y >> s, y1 = (extent.maxY() + unit - 1) >> s;
    const int64_t inStride = in.planeStrides[size_t(plane)] / int64_t(sizeof(T));
    const int64_t outStride = out.strides[size_t(plane)] / int64_t(sizeof(T));
    const T* source = reinterpret_cast<const T*>(in.planes[size_t(plane)]);
    T* target = reinterpret_cast<T*>(out.planes[size_t(plane)]);
    if (source != target && (x0 > 0 || y0 > 0 || x1 < w || y1 < h))
      copyAround(source, inStride, target, outStride, w, h, x0, x1, y0, y1);
    parts[size_t(plane)] = {
        source + inStride * y0 + x0, inStride, target + outStride * y0 + x0, outStride, x1 - x0, y1 - y0, top};
  }
  // The next filter reads what this one wrote.
  auto followOn = [&parts] {
    for (Part<T>& p : parts) {
      p.in = p.out;
      p.inStride = p.outStride;
    }
  };
  for (const PlaneFilters::Filter& f : filters) {
    if (f.kind == PlaneFilters::Filter::Kind::motion) {
      std::array<MotionPlane<T>, 3> planes;
      for (size_t plane = 0; plane < 3; ++plane) {
        Part<T>& p = parts[plane];
        const int scale = plane == 0 ? 1 : 1 << l.chromaShiftX;  // chroma's samples are larger
        planes[plane] = {motionTaps(f.sigma, f.angle, scale, p.width, p.height), p.in, p.inStride, p.out,
                         p.outStride, p.width, p.height};
        p.in = p.out;
        p.inStride = p.outStride;
      }
      motionBlurPlanes<T>(planes);
      continue;
    }
    if (runsDetail(f, parts, l, extent)) {
      followOn();
      continue;
    }
    std::array<StreamedPlane, 3> planes;
    for (size_t plane = 0; plane < 3; ++plane) {
      const Part<T>& p = parts[plane];
      StreamedPlane& s = planes[plane];
      const bool luma = plane == 0;
      // The sharpening adds the same value to R, G and B: chroma stays, and
      // is only copied where the filter writes another picture.
      if (f.kind == PlaneFilters::Filter::Kind::sharpen && !luma && p.in == p.out) continue;
      s.width = p.width;
      s.height = p.height;
      if (f.kind == PlaneFilters::Filter::Kind::gaussian)
        s.sigma = luma ? f.sigma : f.sigma / (1 << l.chromaShiftX);  // chroma's pixels are larger
      else if (luma)
        s.sigma = f.sigma;
      s.load = [&p](int y, float* row) { levelsToFloats(p.in + p.inStride * y, row, p.width); };
      if (f.kind == PlaneFilters::Filter::Kind::sharpen && luma) {
        const float k = static_cast<float>(f.amount);
        s.store = [&p, k](int y, int x, const float* blurred, int n) {
          sharpenLevels(p.in + p.inStride * y + x, blurred, p.out + p.outStride * y + x, n, k, p.top);
        };
      } else {
        s.store = [&p](int y, int x, const float* blurred, int n) {
          floatsToLevels(blurred, p.out + p.outStride * y + x, n, p.top);
        };
      }
    }
    gaussianBlurPlanesStreamed(planes);
    followOn();
  }
}

}  // namespace

bool PlaneFilters::holds(const ResolvedEffect& effect) {
  return effect.descriptor && (effect.descriptor->id == "blur.gaussian" || effect.descriptor->id == "blur.sharpen" ||
                               effect.descriptor->id == "blur.motion" || effect.descriptor->id == "detail.clarity" ||
                               effect.descriptor->id == "stylize.glow");
}

std::optional<PlaneFilters> PlaneFilters::make(std::span<const ResolvedEffect> effects, const YuvLayout& layout) {
  if (layout.hasAlpha || layout.chromaShiftX != layout.chromaShiftY || layout.chromaShiftX > 1 || layout.bitDepth < 8 ||
      layout.bitDepth > 10)
    return std::nullopt;
  PlaneFilters f;
  for (const ResolvedEffect& e : effects) {
    if (!holds(e)) return std::nullopt;
    const ResolvedEffectParams& p = e.params;
    if (e.descriptor->id == "blur.gaussian") {
      const double sigma = p.value("radius") * p.pixelScale;
      if (sigma > 0) f.filters_.push_back({Filter::Kind::gaussian, sigma, 0});
    } else if (e.descriptor->id == "blur.motion") {
      const double radius = p.value("radius") * p.pixelScale, angle = p.value("angle") * std::numbers::pi / 180;
      if (radius > 0 && std::isfinite(angle)) f.filters_.push_back({Filter::Kind::motion, radius, 0, angle});
    } else if (e.descriptor->id == "detail.clarity" || e.descriptor->id == "stylize.glow") {
      if (!PlaneDetail::takes(layout)) return std::nullopt;
      if (e.descriptor->id == "detail.clarity") {
        // Dehaze takes the least of R, G and B: working pixels only. The
        // planes blur at half size only, as working pixels do while that
        // is on.
        if (p.value("dehaze") != 0 || !blursAtHalfSize(std::numeric_limits<double>::max())) return std::nullopt;
        if (p.value("clarity") != 0) f.filters_.push_back({Filter::Kind::clarity, 0, p.value("clarity")});
      } else {
        // A halo the working pixels blur at half size at the layer's own
        // size, so a reduced viewer takes the road its export takes, down
        // to 2 pixels, below which half size loses the halo's shape.
        const double sigma = p.value("radius") * p.pixelScale;
        if (!blursAtHalfSize(p.value("radius")) || !(sigma >= 2)) return std::nullopt;
        if (p.value("intensity") > 0)
          f.filters_.push_back(
              {Filter::Kind::glow, sigma, p.value("intensity"), 0, p.value("threshold"), p.value("warmth")});
      }
    } else {
      // The sharpening's luma is BT.709's: only a BT.709 picture's luma
      // plane holds it.
      if (layout.matrix != MatrixCoefficients::bt709) return std::nullopt;
      const double amount = p.value("amount");
      if (amount != 0) f.filters_.push_back({Filter::Kind::sharpen, BlurFilters::kSharpenSigma * p.pixelScale, amount});
    }
  }
  return f;
}

void PlaneFilters::run(const VideoFrame& in, EncoderPicture& out, const PixelRect& extent) const {
  const PixelRect part = extent.intersected({0, 0, out.width, out.height});
  // Every filter neutral: a blur of no width copies `in` over.
  static const std::vector<Filter> copy{{Filter::Kind::gaussian, 0, 0}};
  const std::vector<Filter>& filters = filters_.empty() ? copy : filters_;
  if (out.layout.bitDepth > 8)
    runOn<uint16_t>(filters, in, out, part);
  else
    runOn<uint8_t>(filters, in, out, part);
}

}  // namespace tremvalo
