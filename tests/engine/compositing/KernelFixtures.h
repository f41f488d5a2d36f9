#pragma once
// Small pictures for the kernel tests and the comparisons they need.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/models/GradeCurve.h"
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

// FNV-1a over the float bits of every pixel: a picture's digest, for
// comparing a kernel's output with what an earlier form of it gave.
inline uint64_t digest(const WorkingImage& img) {
  uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < img.height(); ++y) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(img.row(y));
    for (size_t i = 0; i < sizeof(float) * 4 * size_t(img.width()); ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  }
  return h;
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

// Curves with a master and a red curve, as the effect stores them.
inline std::string curveText() {
  GradeCurve c;
  c.master = {{0, 0.05}, {0.4, 0.3}, {1, 0.95}};
  c.red = {{0, 0}, {0.5, 0.6}, {1, 1}};
  std::vector<Effect> list;
  c.upsert(list);
  return *list.front().params.at(std::string(GradeCurve::kParamKey)).string;
}

// A warm 3-point table, not the identity, so every cell mixes distinct
// corners; written under the temporary folder, named after the process.
inline std::string warmLut() {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("grade-run-" + std::to_string(::getpid()) + ".cube")).string();
  std::ofstream out(path);
  out << "LUT_3D_SIZE 3\n";
  for (int b = 0; b < 3; ++b)
    for (int g = 0; g < 3; ++g)
      for (int r = 0; r < 3; ++r)
        out << std::min(1.0, r * 0.55 + g * 0.04) << ' ' << g * 0.47 + b * 0.02 << ' ' << b * 0.4 + r * 0.05
            << '\n';
  return path;
}

}  // namespace tremvalo::testing
