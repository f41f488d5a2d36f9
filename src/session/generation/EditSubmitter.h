#pragma once
// AI edits turned into generation work. The seed builders prepare the
// request that pre-fills the generation panel (the item in its input role,
// a suitable catalogue model); upscale and rerun build the whole request
// and hand it straight to the session's generation service. Main thread;
// nothing is kept between calls.
#include <optional>
#include <string>

#include "core/models/GenerationRecords.h"
#include "core/platform/base/Expected.h"
#include "engine/generation/ModelConfigs.h"
#include "session/generation/EditAction.h"
#include "session/ports/GenerationService.h"

namespace tremvalo {

class EditorViewModel;
class MediaAsset;

namespace EditSubmitter {

// Where a submission goes and on whose behalf.
struct Context {
  GenerationService& service;
  EditorViewModel& editor;
  std::optional<QUrl> projectURL;
  bool signedIn = false;  // the account holds a token and a user
};

std::optional<GenerationInput> editSeed(const MediaAsset& asset);
std::optional<GenerationInput> videoAudioSeed(const MediaAsset& asset, VideoToAudioEditKind kind);
std::optional<GenerationInput> createVideoSeed(const MediaAsset& asset, bool asReference);

// The name without one leading "Upscaled ", "Edited " or "Rerun ".
std::string baseName(const std::string& name);

// The first placeholder's id; none (and nothing made) while signed out.
std::optional<std::string> submitUpscale(const MediaAssetRef& asset, const UpscaleModelConfig& model,
                                         const Context& context, const std::optional<TrimmedSource>& trimmed,
                                         GenerationService::ResultHandler onComplete,
                                         GenerationService::FailureHandler onFailure);

struct RerunError {
  enum class Kind { unknownModel, invalid, notGenerated, missingSource };
  Kind kind = Kind::notGenerated;
  std::string detail;  // the model id, or the check's message
  std::string description() const;
  bool operator==(const RerunError&) const = default;
};

// Refused before anything is created; else the first placeholder's id.
Expected<std::string, RerunError> rerun(const MediaAssetRef& asset, const Context& context,
                                        GenerationService::ResultHandler onComplete,
                                        GenerationService::FailureHandler onFailure);

}  // namespace EditSubmitter
}  // namespace tremvalo
