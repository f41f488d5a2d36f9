#pragma once
// Small pictures for the kernel tests and the comparisons they need.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "engine/compositing/WorkingImage.h"
#include "engine/compositing/kernels/EffectCatalog.h"

namespace tremvalo::testing {

struct Px {
  float r = 0, g = 0, b = 0, a = 1;  // straight colour
};

// A picture whose straight pixel (x, y) is paint(x, y), stored premultiplied.
inline WorkingImage makeImage(int w, int h, const std::function<Px(int, int)>& paint) {
  WorkingImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Px p = paint(x, y);
      premultiplyInto(img.pixel(x, y), p.r, p.g, p.b, p.a);
    }
  return img;
}

inline WorkingImage solidImage(int w, int h, Px p) {
  return makeImage(w, h, [p](int, int) { return p; });
}

// Deterministic colour noise over the whole range, with transparent,
// half-transparent and opaque pixels and a few values outside 0…1.
inline WorkingImage noiseImage(int w = 37, int h = 23) {
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  return makeImage(w, h, [&](int x, int y) {
    const float alpha = (x + y) % 7 == 0 ? 0.0f : ((x + y) % 5 == 0 ? 0.5f : 1.0f);
    const float spill = (x * y) % 11 == 0 ? 1.2f : 1.0f;
    return Px{next() * spill, next(), next() - ((x % 13 == 0) ? 0.1f : 0.0f), alpha};
  });
}

inline bool bitIdentical(const WorkingImage& a, const WorkingImage& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.row(y), b.row(y), sizeof(float) * 4 * size_t(a.width())) != 0) return false;
  return true;
}

// Straight colour of one pixel.
inline Px straightAt(const WorkingImage& img, int x, int y) {
  float s[4];
  unpremultiplyInto(s, img.pixel(x, y));
  return {s[0], s[1], s[2], s[3]};
}

// An effect of `type` at its defaults with `values` and `strings` set over
// them.
inline Effect effectOf(const std::string& type, const std::map<std::string, double>& values = {},
                       const std::map<std::string, std::string>& strings = {}) {
  const EffectDescriptor* d = EffectRegistry::descriptor(type);
  Effect e = d ? d->makeEffect() : Effect{};
  e.type = type;
  for (const auto& [k, v] : values) e.params[k].value = v;
  for (const auto& [k, s] : strings) e.params[k].string = s;
  return e;
}

// Applies one effect at frame offset 0.
inline void applyOne(WorkingImage& img, const Effect& e, int64_t offset = 0) {
  applyEffects(img, {e}, offset);
}

}  // namespace tremvalo::testing
