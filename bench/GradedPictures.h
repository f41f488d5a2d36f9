#pragma once
// The pictures of the effects matrix: bench_preview's three-layer picture
// (ThreeLayers.h) with colour and effects on its full-frame base and its
// inset, as users grade their clips.
//
//   "bench"        no effects: the picture as it is
//   an effect id   that effect alone on the base, at an everyday setting
//   "grade"        exposure +0.3, contrast 1.15, saturation 1.2 and a
//                  vignette on the base, exposure +0.4 on the inset
//   "inset-grade"  the base's four-effect grade on the inset alone
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/models/GradeCurve.h"
#include "core/models/HueCurves.h"
#include "core/models/Timeline.h"

namespace tremvalo::bench {

struct GradedPicture {
  std::vector<Effect> base;
  std::vector<Effect> inset;
};

// Every effect id of the visual catalogue, in its order.
inline const std::vector<std::string>& catalogueEffectIds() {
  static const std::vector<std::string> ids = {
      "color.exposure", "color.contrast",  "color.saturation",   "color.temperature", "color.highlightsShadows",
      "color.blacksWhites", "color.vibrance", "color.wheels",    "color.hueCurves",   "color.lut",
      "color.curves",   "detail.clarity",  "blur.gaussian",      "blur.sharpen",      "blur.noiseReduction",
      "blur.motion",    "stylize.grain",   "stylize.vignette",   "stylize.glow",      "key.chroma"};
  return ids;
}

// The matrix in the order the benches run it.
inline std::vector<std::string> matrixPictureNames() {
  std::vector<std::string> names = {"bench"};
  for (const auto& id : catalogueEffectIds()) names.push_back(id);
  names.push_back("grade");
  names.push_back("inset-grade");
  return names;
}

// A warm 17-point cube LUT at `path` (the LUT picture reads it).
inline bool writeWarmLut(const std::string& path) {
  std::ofstream out(path);
  out << "LUT_3D_SIZE 17\n";
  char line[64];
  for (int b = 0; b < 17; ++b)
    for (int g = 0; g < 17; ++g)
      for (int r = 0; r < 17; ++r) {
        const double R = r / 16.0, G = g / 16.0, B = b / 16.0;
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", std::min(1.0, R * 1.05 + 0.02), G, B * 0.92);
        out << line;
      }
  return bool(out);
}

inline std::vector<Effect> fourEffectGrade() {
  return {Effect::make("color.exposure", {{"ev", 0.3}}), Effect::make("color.contrast", {{"amount", 1.15}}),
          Effect::make("color.saturation", {{"amount", 1.2}}),
          Effect::make("stylize.vignette", {{"amount", -0.4}, {"midpoint", 0.5}, {"feather", 0.5}})};
}

// The effect `id` at an everyday setting (none for an unknown id). The LUT
// reads `lutPath`, written on first use.
inline std::optional<Effect> everydayEffect(const std::string& id, const std::string& lutPath) {
  static const std::map<std::string, std::map<std::string, double>> settings = {
      {"color.exposure", {{"ev", 0.3}}},
      {"color.contrast", {{"amount", 1.15}}},
      {"color.saturation", {{"amount", 1.2}}},
      {"color.temperature", {{"temperature", 5200}, {"tint", 8}}},
      {"color.highlightsShadows", {{"highlights", -0.3}, {"shadows", 0.25}}},
      {"color.blacksWhites", {{"blacks", -0.1}, {"whites", 0.1}}},
      {"color.vibrance", {{"amount", 0.3}}},
      {"color.wheels", {{"lift_x", 0.1}, {"lift_y", -0.05}, {"gamma_m", 1.1}, {"gain_m", 1.05}}},
      {"color.lut", {{"intensity", 0.8}}},
      {"detail.clarity", {{"clarity", 0.3}}},
      {"blur.gaussian", {{"radius", 6}}},
      {"blur.sharpen", {{"amount", 0.4}}},
      {"blur.noiseReduction", {{"amount", 0.5}}},
      {"blur.motion", {{"radius", 10}, {"angle", 30}}},
      {"stylize.grain", {{"amount", 0.3}, {"size", 1.5}}},
      {"stylize.vignette", {{"amount", -0.4}, {"midpoint", 0.5}, {"feather", 0.5}}},
      {"stylize.glow", {{"intensity", 0.5}, {"radius", 20}, {"threshold", 0.6}}},
      {"key.chroma", {{"keyHue", 0.333}, {"tolerance", 0.3}}},
  };
  if (id == "color.curves") {
    GradeCurve c;
    c.master = {{0, 0}, {0.25, 0.2}, {0.75, 0.8}, {1, 1}};
    std::vector<Effect> list;
    c.upsert(list);
    return list.empty() ? std::nullopt : std::optional<Effect>(list.front());
  }
  if (id == "color.hueCurves") {
    HueCurves c;
    c.hueVsSat = HueCurves::defaultPoints();
    if (c.hueVsSat.size() > 2) c.hueVsSat[1].y = 0.7;
    std::vector<Effect> list;
    c.upsert(list);
    return list.empty() ? std::nullopt : std::optional<Effect>(list.front());
  }
  auto it = settings.find(id);
  if (it == settings.end()) return std::nullopt;
  Effect e = Effect::make(id, it->second);
  if (id == "color.lut") {
    static const bool written = writeWarmLut(lutPath);
    if (!written) return std::nullopt;
    e.params["path"].string = lutPath;
  }
  return e;
}

// The picture called `name`, or none.
inline std::optional<GradedPicture> gradedPicture(const std::string& name, const std::string& lutPath) {
  if (name == "bench") return GradedPicture{};
  if (name == "grade") return GradedPicture{fourEffectGrade(), {Effect::make("color.exposure", {{"ev", 0.4}})}};
  if (name == "inset-grade") return GradedPicture{{}, fourEffectGrade()};
  if (auto e = everydayEffect(name, lutPath)) return GradedPicture{{*e}, {}};
  return std::nullopt;
}

// `picture` on three-layer tracks: the base is the bottom track's clip,
// the inset the middle one's.
inline void applyPicture(std::vector<Track>& tracks, const GradedPicture& picture) {
  if (tracks.size() < 3) return;
  if (!picture.base.empty()) tracks[2].clips[0].effects = picture.base;
  if (!picture.inset.empty()) tracks[1].clips[0].effects = picture.inset;
}

}  // namespace tremvalo::bench
