#pragma once
// The generation jobs as the session sees them. The default makes nothing
// and fails each request at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>

#include "core/models/ClipType.h"
#include "core/models/GenerationRecords.h"
#include "core/platform/base/Expected.h"
#include "engine/editor/SessionTypes.h"
#include "engine/generation/GenerationParams.h"

namespace tremvalo {

class EditorViewModel;

// What a generation asks of the session's generation service: the
// request record stored with its placeholders, the result's kind and file
// extension, the references and how to prepare them, and the builder of
// the job's parameters from the uploaded reference addresses.
struct GenerationRequest {
  GenerationInput genInput;
  ClipType assetType = ClipType::video;
  double placeholderDuration = 0;  // seconds, until the result is read
  std::vector<MediaAssetRef> references;
  // The used range of the first reference, sent in its place when trimmed.
  std::optional<TrimmedSource> trimmedSourceOverride;
  // Addresses already on the server; when not empty nothing is uploaded.
  std::optional<std::vector<std::string>> preUploadedURLs;
  std::optional<std::string> name;
  int64_t numImages = 1;  // outputs, kept within 1...4
  std::optional<std::string> folderId;
  GenerationParamsBuilder buildParams;
  // Records the uploaded addresses in the stored request; without it they
  // become its imageURLs.
  std::function<void(GenerationInput&, const std::vector<std::string>&)> snapshotRefs;
  // Prepares one reference before upload, on a worker thread: a file to
  // send instead of the reference's own, none to keep it, or an error's
  // description. Given the reference's index, kind and file.
  std::function<Expected<std::optional<QUrl>, std::string>(size_t index, ClipType type, const QUrl& file)>
      preprocessRef;
  std::string fileExtension;  // without the dot
  std::optional<QUrl> projectURL;
};

// The session's generation service: turns a request into placeholder
// items of the media library and runs its job; downloads a failed result
// again; resumes the jobs of a reopened project.
class GenerationService {
 public:
  virtual ~GenerationService() = default;
  using ResultHandler = std::function<void(MediaAssetRef)>;
  using FailureHandler = std::function<void()>;
  // Returns the first placeholder's id. Without a service nothing is made
  // and the request fails at once.
  virtual std::string generate(GenerationRequest request, EditorViewModel& editor, ResultHandler onComplete,
                               FailureHandler onFailure) {
    if (onFailure) onFailure();
    return {};
  }
  virtual void retryDownload(const MediaAssetRef& asset, EditorViewModel& editor) {}
  virtual void resumePendingGenerations(EditorViewModel& editor) {}
};

}  // namespace tremvalo
