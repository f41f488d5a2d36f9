#pragma once
// The job description of one generation, one record per kind, as a job
// backend is to receive it: a JSON object whose first key "kind" names the
// kind, then the record's fields in order. Absent optionals and empty
// address lists write no key; everything else is always written. Encode
// only.
//
// The system has no job backend: the reference upload and the job step
// fail with GenerationBackendError::unavailable.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/platform/json/Json.h"

namespace tremvalo {

struct VideoGenerationParams {
  std::string prompt;
  int64_t duration = 0;
  std::string aspectRatio;
  std::optional<std::string> resolution;
  std::optional<std::string> sourceVideoURL;
  std::optional<std::string> startFrameURL;
  std::optional<std::string> endFrameURL;
  std::vector<std::string> referenceImageURLs;
  std::vector<std::string> referenceVideoURLs;
  std::vector<std::string> referenceAudioURLs;
  bool generateAudio = true;
  bool operator==(const VideoGenerationParams&) const = default;
};

struct ImageGenerationParams {
  std::string prompt;
  std::string aspectRatio;
  std::optional<std::string> resolution;
  std::optional<std::string> quality;
  std::vector<std::string> imageURLs;
  int64_t numImages = 1;
  bool operator==(const ImageGenerationParams&) const = default;
};

struct AudioGenerationParams {
  std::string prompt;
  std::optional<std::string> voice;
  std::optional<std::string> lyrics;
  std::optional<std::string> styleInstructions;
  bool instrumental = false;
  std::optional<int64_t> durationSeconds;
  std::optional<std::string> videoURL;
  bool operator==(const AudioGenerationParams&) const = default;
};

struct UpscaleGenerationParams {
  std::string sourceURL;
  int64_t durationSeconds = 0;
  bool operator==(const UpscaleGenerationParams&) const = default;
};

using BackendGenerationParams =
    std::variant<VideoGenerationParams, ImageGenerationParams, AudioGenerationParams, UpscaleGenerationParams>;

// Builds a job's parameters from the uploaded reference addresses, in the
// order of the request's references.
using GenerationParamsBuilder = std::function<BackendGenerationParams(const std::vector<std::string>& uploadedURLs)>;

Json toJson(const VideoGenerationParams& p);
Json toJson(const ImageGenerationParams& p);
Json toJson(const AudioGenerationParams& p);
Json toJson(const UpscaleGenerationParams& p);
// The payload's own object: no wrapper, "kind" tells the case.
Json toJson(const BackendGenerationParams& p);

// The generation backend's error; it has one case.
enum class GenerationBackendError { unavailable };
std::string errorDescription(GenerationBackendError e);

}  // namespace tremvalo
