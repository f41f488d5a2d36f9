#pragma once
// The session's generation service. generate() puts one placeholder per
// output into the media library at once ("gen-XXXXXXXX.<ext>" in the
// package's media folder, or the staging folder of projects never saved)
// and returns the first one's id; its task then prepares the references
// (the used range of a trimmed source, the caller's pre-processing, at
// most two at a time on workers), reuses cached server addresses, uploads
// the rest, completes the stored request and runs the job step. There is
// no job backend: an upload and the job step both fail with the backend's
// unavailable error, so every request ends with its placeholders failed
// (the manifest updated) and the failure handler called once. Files made
// for a request are removed when it ends.
//
// A result is downloaded only from an https address (or loopback http
// while the backend itself is on loopback), only into a plain file directly
// in the session's media folder, streamed with a size bound; the bearer
// token goes with a request to the backend's own base address only. A
// download needs a 2xx answer; a failed one keeps its address for a retry.
// Resuming an opened project's jobs only releases their ids: nothing is
// fetched and no status changes.
//
// Main thread; the session is held weakly by every task, so a closed
// project ends them quietly.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "session/ports/GenerationService.h"

namespace tremvalo {

class GenerationJobs : public QObject, public GenerationService {
  Q_OBJECT
 public:
  struct Backend {
    std::function<std::optional<QUrl>()> baseURL;
    std::function<std::optional<std::string>()> token;
  };
  explicit GenerationJobs(Backend backend = {}, QObject* parent = nullptr);
  ~GenerationJobs() override;

  std::string generate(GenerationRequest request, EditorViewModel& editor, ResultHandler onComplete,
                       FailureHandler onFailure) override;
  void retryDownload(const MediaAssetRef& asset, EditorViewModel& editor) override;
  void resumePendingGenerations(EditorViewModel& editor) override;

  // Downloads the result into the placeholder's file and finalises it as
  // library media; false when the transfer, the move or the read failed.
  QCoro::Task<bool> downloadAndFinalize(MediaAssetRef asset, QUrl remoteURL, QPointer<EditorViewModel> editor);
  const std::set<std::string>& resumedBackendJobIds() const { return resumedBackendJobIds_; }

  // Where results go: the package's "media" folder, else the staging one.
  static QString destinationDirectory(const std::optional<QUrl>& projectURL);
  // The upload's content type of a file, by its extension, else by kind.
  static std::string contentType(const QString& file, ClipType fallback);
  // Whether a result address may be fetched, given the backend's base.
  static bool isAllowedResultURL(const QUrl& url, const std::optional<QUrl>& base);

 signals:
  // A request has ended (after its files were removed).
  void requestSettled();

 private:
  struct Prepared {
    std::vector<std::string> uploadedURLs;
    std::vector<QString> tempFiles;
  };
  QCoro::Task<> runRequest(GenerationRequest request, std::vector<MediaAssetRef> placeholders,
                           QPointer<EditorViewModel> editor, ResultHandler onComplete, FailureHandler onFailure);
  QCoro::Task<Expected<Prepared, std::string>> prepareReferences(const GenerationRequest& request);
  void runJob(const std::vector<MediaAssetRef>& placeholders, const GenerationInput& input, EditorViewModel& editor,
              const FailureHandler& onFailure);
  static void cleanupTempFiles(const std::vector<QString>& files);

  Backend backend_;
  std::set<std::string> resumedBackendJobIds_;
};

}  // namespace tremvalo
