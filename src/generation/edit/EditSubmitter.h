#pragma once
// The starting requests of AI edits, picked from the shared catalogue, and
// the immediate rerun of a generated item with its stored request.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "generation/catalog/ModelCatalog.h"
#include "models/GenerationRecords.h"
#include "platform/base/Expected.h"

namespace tremvalo {

class MediaAsset;

namespace EditSubmitter {

// A video: the first catalogue video model that needs a source video, the
// item as source. An image: the catalogue's image edit model, the item as
// image reference. None when no such model exists.
std::optional<GenerationInput> editSeed(const MediaAsset& asset);
// Music or sound effects for a video, with that kind's model.
std::optional<GenerationInput> videoAudioSeed(const MediaAsset& asset, VideoToAudioEditKind kind);
// A video from an image: the image as reference image, or as first frame.
std::optional<GenerationInput> createVideoSeed(const MediaAsset& asset, bool asReference);

using ResultHandler = std::function<void(std::shared_ptr<MediaAsset>)>;
using FailureHandler = std::function<void()>;
// Hands the rerun of an item's stored request to the generation service.
using RerunSubmission = std::function<void(const std::shared_ptr<MediaAsset>&, ResultHandler, FailureHandler)>;

// Refused at once (nothing submitted) for an item that is not AI
// generated, whose model the catalogue does not know, or an upscale whose
// source was not recorded.
Expected<void, std::string> rerun(const std::shared_ptr<MediaAsset>& asset, const RerunSubmission& submit,
                                  ResultHandler onComplete, FailureHandler onFailure);

}  // namespace EditSubmitter
}  // namespace tremvalo
