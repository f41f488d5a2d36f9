#pragma once
// What the generation panel submits for each kind: the stored request,
// the references to upload in order, and the functions the generation
// service calls while it runs the request (the parameter builder, the
// recording of uploaded addresses, the reference pre-processing). The
// submissions check nothing; the panel runs the model's checks first
// (VideoGenerationSubmission::InputAssets::validate for video references).
// Main thread.
#include <optional>
#include <string>
#include <vector>

#include "engine/generation/ModelConfigs.h"
#include "session/ports/GenerationService.h"

namespace tremvalo {

// Only the first finished output of a request acts.
struct FirstOnlyFlag {
  bool fired = false;
};

struct AudioGenerationSubmission {
  GenerationInput genInput;
  AudioModelConfig model;
  AudioGenerationParams params;
  double placeholderDuration = 10;
  std::optional<std::string> name;
  std::optional<std::string> folderId;
  std::vector<MediaAssetRef> references;  // the one source video of a sound-to-video model
  std::optional<TrimmedSource> trimmedSourceOverride;

  GenerationRequest request(std::optional<QUrl> projectURL) const;
  std::string submit(GenerationService& service, std::optional<QUrl> projectURL, EditorViewModel& editor,
                     GenerationService::ResultHandler onComplete, GenerationService::FailureHandler onFailure) const;
};

struct ImageGenerationSubmission {
  GenerationInput genInput;
  std::vector<MediaAssetRef> references;
  std::optional<std::string> name;
  int64_t numImages = 1;
  std::optional<std::string> folderId;
  GenerationParamsBuilder buildParams;

  static ImageGenerationSubmission make(GenerationInput genInput, const ImageModelConfig& model,
                                        std::vector<MediaAssetRef> references, std::optional<std::string> name,
                                        int64_t numImages, std::optional<std::string> folderId);
  GenerationRequest request(std::optional<QUrl> projectURL) const;
  std::string submit(GenerationService& service, std::optional<QUrl> projectURL, EditorViewModel& editor,
                     GenerationService::ResultHandler onComplete, GenerationService::FailureHandler onFailure) const;
};

struct VideoGenerationSubmission {
  struct InputAssets {
    MediaAssetRef sourceVideo;
    std::vector<MediaAssetRef> frames;  // first frame, then last frame
    std::vector<MediaAssetRef> imageReferences;
    std::vector<MediaAssetRef> videoReferences;
    std::vector<MediaAssetRef> audioReferences;

    std::vector<MediaAssetRef> editReferences() const;
    std::optional<std::string> validate(const VideoModelConfig& model) const;
    struct Group {
      const std::vector<MediaAssetRef>* assets;
      ClipType expected;
      const char* label;
    };
    static std::optional<std::string> validateTypes(const std::vector<Group>& groups);
  };

  GenerationInput genInput;
  double placeholderDuration = 5;
  std::vector<MediaAssetRef> references;
  std::optional<TrimmedSource> trimmedSourceOverride;
  std::optional<std::string> name;
  std::optional<std::string> folderId;
  GenerationParamsBuilder buildParams;
  std::function<void(GenerationInput&, const std::vector<std::string>&)> snapshotRefs;
  decltype(GenerationRequest::preprocessRef) preprocessRef;

  // Video references above this long side are scaled down before upload.
  static constexpr int64_t kMaxReferenceLongSide = 1100;

  static VideoGenerationSubmission make(GenerationInput genInput, const VideoModelConfig& model,
                                        const InputAssets& inputs, double placeholderDuration,
                                        std::optional<TrimmedSource> trimmedSourceOverride,
                                        std::optional<std::string> name, std::optional<std::string> folderId,
                                        bool generateAudio);
  static std::optional<std::vector<std::string>> assetIds(const std::vector<MediaAssetRef>& assets);
  GenerationRequest request(std::optional<QUrl> projectURL) const;
};

}  // namespace tremvalo
