#include "engine/compositing/kernels/CurveKernels.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "core/platform/json/JsonWriter.h"
#include "engine/compositing/kernels/KernelRegistry.h"
#include "engine/compositing/kernels/KernelSupport.h"

namespace tremvalo {
namespace {

using kernels::clamp01;

// A store of built tables keyed by the curve's JSON text, emptied whole
// when a miss finds more than 64 entries. The lock is held while building,
// so one key is never built twice.
template <class Table>
class TableCache {
 public:
  template <class Build>
  std::shared_ptr<const Table> get(const Json& curve, Build&& build) {
    auto key = json::write(curve);
    // A curve that cannot be written (a non-finite point) has no key of its
    // own; sharing one would hand one such curve's tables to another.
    if (!key) return std::make_shared<const Table>(build());
    std::lock_guard lock(mutex_);
    auto it = store_.find(*key);
    if (it != store_.end()) return it->second;
    if (store_.size() > 64) store_.clear();
    auto table = std::make_shared<const Table>(build());
    store_.emplace(std::move(*key), table);
    return table;
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return store_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    store_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Table>> store_;
};

TableCache<GradeCurveKernel::Tables>& gradeCache() {
  static TableCache<GradeCurveKernel::Tables> cache;
  return cache;
}

TableCache<CurveTable>& hueCache() {
  static TableCache<CurveTable> cache;
  return cache;
}

// NaN and anything not ≥ 0 give 0; ≥ 1 gives 1.
float limited(double v) { return v >= 0 ? (v >= 1 ? 1.0f : static_cast<float>(v)) : 0.0f; }

// Linear interpolation in one component of a table whose texel i sits at
// x = i / 255.
inline float sampleAt(const CurveTable& t, int component, float x) {
  const float pos = clamp01(x) * 255.0f;
  const int i = std::min(static_cast<int>(pos), 254);
  const float f = pos - static_cast<float>(i);
  return t[i][component] + (t[i + 1][component] - t[i][component]) * f;
}

// Wrapping interpolation in a table whose texel i sits at hue (i + ½) / 256.
inline void sampleHue(const CurveTable& t, float hue, float* out) {
  const float pos = hue * 256.0f - 0.5f;
  const float fl = std::floor(pos);
  const float f = pos - fl;
  const int i0 = (static_cast<int>(fl) % 256 + 256) % 256;
  const int i1 = (i0 + 1) % 256;
  for (int c = 0; c < 3; ++c) out[c] = t[i0][c] + (t[i1][c] - t[i0][c]) * f;
}

// Straight RGB to hue (turns), HSL saturation and lightness, and back.
void toHsl(const float* s, float* h, float* sat, float* l) {
  const float mx = std::max({s[0], s[1], s[2]});
  const float mn = std::min({s[0], s[1], s[2]});
  const float c = mx - mn;
  *l = (mx + mn) / 2;
  if (!(c > 1e-6f)) {
    *h = 0;
    *sat = 0;
    return;
  }
  *sat = c / (1 - std::fabs(2 * *l - 1) + 1e-12f);
  float hue;
  if (mx == s[0])
    hue = std::fmod((s[1] - s[2]) / c, 6.0f);
  else if (mx == s[1])
    hue = (s[2] - s[0]) / c + 2;
  else
    hue = (s[0] - s[1]) / c + 4;
  hue /= 6;
  *h = hue < 0 ? hue + 1 : hue;
}

void fromHsl(float h, float sat, float l, float* s) {
  const float c = (1 - std::fabs(2 * l - 1)) * sat;
  float hp = (h - std::floor(h)) * 6;
  if (!(hp >= 0 && hp < 6)) hp = 0;  // NaN from a broken table, or rounding up to 6
  const float x = c * (1 - std::fabs(std::fmod(hp, 2.0f) - 1));
  float r = 0, g = 0, b = 0;
  switch (static_cast<int>(hp) % 6) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  const float m = l - c / 2;
  s[0] = r + m;
  s[1] = g + m;
  s[2] = b + m;
}

}  // namespace

GradeCurveKernel::Tables GradeCurveKernel::buildLUTs(const GradeCurve& curve) {
  Tables t;
  for (int i = 0; i < 256; ++i) {
    const double x = i / 255.0;
    t.channels[i] = {limited(GradeCurve::eval(curve.red, x)), limited(GradeCurve::eval(curve.green, x)),
                     limited(GradeCurve::eval(curve.blue, x)), 1};
    const float m = limited(GradeCurve::eval(curve.master, x));
    t.master[i] = {m, m, m, 1};
  }
  return t;
}

std::shared_ptr<const GradeCurveKernel::Tables> GradeCurveKernel::Cache::luts(const GradeCurve& curve) {
  return gradeCache().get(toJson(curve), [&] { return buildLUTs(curve); });
}
size_t GradeCurveKernel::Cache::size() { return gradeCache().size(); }
void GradeCurveKernel::Cache::clear() { gradeCache().clear(); }

// RGB curves: each channel through its own curve, then through the master
// curve: c' = master(channel_c(c)), both read from 256-texel tables with
// linear interpolation.
void GradeCurveKernel::apply(WorkingImage& img, const GradeCurve& curve) {
  if (curve.isIdentity() || !KernelRegistry::shared().isAvailable(Kernel::gradeCurves)) return;
  apply(img, *Cache::luts(curve));
}

void GradeCurveKernel::map(const Tables& tables, float* s) {
  for (int c = 0; c < 3; ++c) s[c] = sampleAt(tables.master, c, sampleAt(tables.channels, c, s[c]));
}

void GradeCurveKernel::apply(WorkingImage& img, const Tables& tables) {
  kernels::mapStraight(img, [&](float* s) { map(tables, s); });
}

CurveTable HueCurveKernel::buildLUT(const HueCurves& curves) {
  CurveTable t;
  for (int i = 0; i < 256; ++i) {
    const double h = (i + 0.5) / 256;
    t[i] = {static_cast<float>((HueCurves::eval(curves.hueVsHue, h) - 0.5) * 2 / 12),
            static_cast<float>((HueCurves::eval(curves.hueVsSat, h) - 0.5) * 2),
            static_cast<float>(HueCurves::eval(curves.hueVsLum, h) - 0.5), 1};
  }
  return t;
}

std::shared_ptr<const CurveTable> HueCurveKernel::Cache::lut(const HueCurves& curves) {
  return hueCache().get(toJson(curves), [&] { return buildLUT(curves); });
}
size_t HueCurveKernel::Cache::size() { return hueCache().size(); }
void HueCurveKernel::Cache::clear() { hueCache().clear(); }

// Hue curves, in HSL: the table at the pixel's hue gives a hue shift dh
// (turns), a saturation change ds and a lightness change dl; h' = h + dh,
// s' = s · (1 + ds), l' = l + dl · s. Scaling the lightness change by the
// saturation leaves greys, which have no hue, untouched.
void HueCurveKernel::apply(WorkingImage& img, const HueCurves& curves) {
  if (curves.isNeutral() || !KernelRegistry::shared().isAvailable(Kernel::hueCurves)) return;
  apply(img, *Cache::lut(curves));
}

void HueCurveKernel::map(const CurveTable& table, float* s) {
  float h, sat, l;
  toHsl(s, &h, &sat, &l);
  if (!(sat > 0)) return;
  float d[3];
  sampleHue(table, h, d);
  const float sat2 = clamp01(sat * (1 + d[1]));
  const float l2 = clamp01(l + d[2] * clamp01(sat));
  fromHsl(h + d[0], sat2, l2, s);
}

void HueCurveKernel::sample(const CurveTable& table, float hue, float* out) { sampleHue(table, hue, out); }

void HueCurveKernel::apply(WorkingImage& img, const CurveTable& table) {
  kernels::mapStraight(img, [&](float* s) { map(table, s); });
}

}  // namespace tremvalo
