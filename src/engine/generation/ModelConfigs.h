#pragma once
// A catalogue model of each kind with what the rest of the system asks of
// it: the checks of a request's settings (nothing when acceptable, else
// the first failing rule's English sentence naming the model), the audio
// model's category and inputs, labels of image resolutions and aspect
// ratios, the price factor of a video without sound, and the upscale
// lookups. The lookups read the shared catalogue (main thread); the rest
// are pure.
//
// Lists the capability record always carries (aspect ratios, video
// durations) constrain only when not empty; lists it may leave out
// (resolutions, qualities, voices, audio durations) constrain whenever
// they are there, so an empty one refuses every value given.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/models/ClipType.h"
#include "engine/generation/CatalogEntry.h"
#include "engine/generation/GenerationParams.h"

namespace tremvalo {

// "M does not support resolution '8k'. Valid: 720p, 1080p."
std::string unsupportedValue(const std::string& model, const std::string& field, const std::string& value,
                             const std::vector<std::string>& allowed);

struct VideoModelConfig {
  CatalogEntry entry;
  VideoCaps caps;
  const std::string& id() const { return entry.id; }

  std::optional<std::string> validate(int64_t duration, const std::string& aspectRatio,
                                      const std::optional<std::string>& resolution) const;
  // The entry's factor for a video made without sound: the resolution's,
  // else the one under "", else none.
  std::optional<double> audioDiscount(const std::optional<std::string>& resolution) const;
  bool operator==(const VideoModelConfig&) const = default;
};

struct ImageModelConfig {
  CatalogEntry entry;
  ImageCaps caps;
  const std::string& id() const { return entry.id; }

  std::optional<std::string> validate(const std::string& aspectRatio, const std::optional<std::string>& resolution,
                                      const std::optional<std::string>& quality, int64_t imageRefCount,
                                      int64_t numImages) const;
  // The catalogue's image model "nano-banana-pro", if it has one.
  static std::optional<ImageModelConfig> nanoBananaPro();
  // "1920x1080" -> (1920, 1080); none unless exactly two decimal integers.
  static std::optional<std::pair<int64_t, int64_t>> parseWxH(const std::string& text);
  static std::string resolutionDisplayLabel(const std::string& id);
  static std::string aspectRatioDisplayLabel(const std::string& id);
  bool operator==(const ImageModelConfig&) const = default;
};

struct AudioModelConfig {
  enum class Category { tts, music, sfx };
  enum class Input { text, video };

  CatalogEntry entry;
  AudioCaps caps;
  const std::string& id() const { return entry.id; }

  Category category() const;
  // The catalogue's inputs ("text" alone when it gives none), unknown
  // names dropped.
  std::vector<Input> inputs() const;
  bool acceptsVideo() const;
  bool acceptsText() const;
  // The length of the video a sound is to be made for, in seconds.
  std::optional<std::string> validate(double spanSeconds) const;
  std::optional<std::string> validate(const AudioGenerationParams& params) const;
  bool operator==(const AudioModelConfig&) const = default;
};

struct UpscaleModelConfig {
  CatalogEntry entry;
  UpscaleCaps caps;
  const std::string& id() const { return entry.id; }

  // The catalogue's upscale models that take the type, in catalogue order.
  static std::vector<UpscaleModelConfig> models(ClipType type);
  static std::set<std::string> allIds();
  bool operator==(const UpscaleModelConfig&) const = default;
};

// Characters as a reader counts them (grapheme clusters).
int64_t graphemeCount(const std::string& text);

}  // namespace tremvalo
