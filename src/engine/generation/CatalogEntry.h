#pragma once
// One generation model as a catalogue describes it: its id, kind, display
// name, result shape, the capability record of its kind and its prices.
// Plain values, read from JSON only (nothing writes them back).
//
// Reading is strict and ordered: the first missing or mistyped required
// key fails the entry, and the error names that key. The capability object
// is read as the record of the entry's own kind, never tried as another.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/platform/base/Expected.h"
#include "core/platform/json/Json.h"

namespace tremvalo {

struct VideoCaps {
  std::vector<int64_t> durations;
  std::optional<std::vector<std::string>> resolutions;
  std::vector<std::string> aspectRatios;
  bool supportsFirstFrame = false;
  bool supportsLastFrame = false;
  int64_t maxReferenceImages = 0;
  int64_t maxReferenceVideos = 0;
  int64_t maxReferenceAudios = 0;
  std::optional<int64_t> maxTotalReferences;
  std::optional<double> maxCombinedVideoRefSeconds;
  std::optional<double> maxCombinedAudioRefSeconds;
  bool framesAndReferencesExclusive = false;
  std::string referenceTagNoun;
  bool requiresSourceVideo = false;
  bool requiresReferenceImage = false;
  bool operator==(const VideoCaps&) const = default;
};

struct ImageCaps {
  std::optional<std::vector<std::string>> resolutions;
  std::vector<std::string> aspectRatios;
  std::optional<std::vector<std::string>> qualities;
  bool supportsImageReference = false;
  int64_t maxImages = 1;
  bool operator==(const ImageCaps&) const = default;
};

struct AudioCaps {
  std::string category;
  std::optional<std::vector<std::string>> voices;
  std::optional<std::string> defaultVoice;
  bool supportsLyrics = false;
  bool supportsInstrumental = false;
  bool supportsStyleInstructions = false;
  std::optional<std::vector<int64_t>> durations;
  int64_t minPromptLength = 0;
  std::optional<std::vector<std::string>> inputs;
  std::optional<std::string> promptLabel;
  std::optional<int64_t> minSeconds;
  std::optional<int64_t> maxSeconds;
  bool operator==(const AudioCaps&) const = default;
};

struct UpscaleCaps {
  std::string speed;
  int64_t p75DurationSeconds = 0;
  std::vector<std::string> supportedTypes;
  bool operator==(const UpscaleCaps&) const = default;
};

struct CatalogEntry {
  enum class Kind { video, image, audio, upscale };
  enum class ResponseShape { video, images, audio, upscaledImage };

  // How an audio generation is priced.
  struct AudioPricing {
    enum class Mode { perThousandChars, perSecond, flat };
    Mode mode = Mode::flat;
    double amount = 0;  // the rate of the first two modes, the price of a flat one
    bool operator==(const AudioPricing&) const = default;
  };

  using UICapabilities = std::variant<VideoCaps, ImageCaps, AudioCaps, UpscaleCaps>;
  using PriceTable = std::map<std::string, double>;

  std::string id;
  Kind kind = Kind::video;
  std::string displayName;
  std::vector<std::string> allowedEndpoints;
  ResponseShape responseShape = ResponseShape::video;
  UICapabilities uiCapabilities;
  std::optional<PriceTable> creditsPerSecond;   // by resolution; "" for any
  std::optional<PriceTable> audioDiscountRate;  // by resolution; "" for any
  std::optional<PriceTable> creditsPerImage;    // "res|quality", quality, resolution or ""
  std::optional<std::vector<std::string>> qualities;
  std::optional<AudioPricing> audioPricing;
  std::optional<double> creditsPerSecondUpscale;

  bool operator==(const CatalogEntry&) const = default;
};

std::string_view toString(CatalogEntry::Kind kind);

// Why an entry could not be read: the key where reading stopped and what
// was wrong there.
struct CatalogDecodeError {
  std::string key;
  std::string message;
  bool operator==(const CatalogDecodeError&) const = default;
};

Expected<CatalogEntry, CatalogDecodeError> decodeCatalogEntry(const Json& json);

}  // namespace tremvalo
