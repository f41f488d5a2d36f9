/*
 * Turns a generation request into placeholder items in the media library and carries each item to
 * a settled state or a finished file. generate() builds the items and hands them to runRequest()
 * through a zero timer; that coroutine awaits prepareReferences(), writes the completed input back
 * to every item that has one, and ends in runJob(). Fetching a result is a separate path, entered
 * here through retryDownload(), with downloadAndFinalize() doing the work. Coroutines hold this
 * object and the editor through QPointer and test both after a co_await before touching either,
 * because the project may close while they are suspended.
 */
#include "services/generation/GenerationJobs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QTextBoundaryFinder>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>
#include <algorithm>
#include <filesystem>
#include <map>
#include <qcoro/qcorofuture.h>

#include "core/models/MediaAsset.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/PrivateFolder.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/net/HttpClient.h"
#include "engine/project/ProjectStorage.h"
#include "services/generation/VideoTrimExtractor.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

// Seconds since 2001-01-01 UTC.
double now2001() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0; }

// The first `count` characters as a reader counts them.
std::string leadingCharacters(const std::string& text, int count) {
  // Boundaries are graphemes, so an emoji or accented letter made of several code points counts as
  // one and is not cut in half. Text shorter than the count makes toNextBoundary() return -1,
  // which ends the loop with the whole text kept.
  const QString s = QString::fromStdString(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  qsizetype end = 0;
  for (int i = 0; i < count; ++i) {
    const qsizetype next = finder.toNextBoundary();
    if (next < 0) break;
    end = next;
  }
  return s.left(end).toStdString();
}

// A range that cuts nothing off either end counts as untrimmed, so the whole file is used without
// an extraction.
bool isTrimmed(const std::optional<TrimmedSource>& t) { return t && (t->trimStartFrame > 0 || t->trimEndFrame > 0); }

// Reference pre-processing runs on two workers at most.
QThreadPool& preprocessPool() {
  // Created at first use, shared by every request in the process, and never deleted, so no static
  // destructor has to wait for its workers at exit.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(2);
    return p;
  }();
  return *pool;
}

std::string backendError() { return errorDescription(GenerationBackendError::unavailable); }

// Missing ports take the scheme's default, so an https address without a port equals one that
// spells out 443. The path is not compared here; the caller checks it separately.
bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(a.scheme() == "https" ? 443 : 80) == b.port(b.scheme() == "https" ? 443 : 80);
}

// Generated results are short clips; a bound keeps a hostile server from
// filling the disk.
constexpr int64_t kMaxResultBytes = int64_t(5) << 30;

// Compares the written host and resolves nothing, so another name that happens to point at this
// machine does not count.
bool isLoopback(const QString& host) {
  return host == "127.0.0.1" || host == "::1" || host.compare("localhost", Qt::CaseInsensitive) == 0;
}

}  // namespace

GenerationJobs::GenerationJobs(Backend backend, QObject* parent) : QObject(parent), backend_(std::move(backend)) {}

GenerationJobs::~GenerationJobs() = default;

// A project URL that is not a local file is treated like a project without one.
QString GenerationJobs::destinationDirectory(const std::optional<QUrl>& projectURL) {
  if (projectURL && projectURL->isLocalFile()) return QDir(projectURL->toLocalFile()).filePath(QStringLiteral("media"));
  // Never the temporary folder: a result must outlive the session.
  return filename::qtText(EditorViewModel::stagingMediaFolder());
}

// The extension wins over the kind: "clip.MOV" gives video/quicktime even when the fallback is
// image. The fallback decides for a missing or unlisted extension.
std::string GenerationJobs::contentType(const QString& file, ClipType fallback) {
  static const std::map<QString, std::string> byExtension = {
      {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"}, {"png", "image/png"},   {"webp", "image/webp"},
      {"heic", "image/heic"}, {"gif", "image/gif"},   {"mp4", "video/mp4"},   {"m4v", "video/mp4"},
      {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"}, {"wav", "audio/wav"}, {"m4a", "audio/mp4"},
      {"aiff", "audio/aiff"}, {"aif", "audio/aiff"},  {"aifc", "audio/aiff"}, {"flac", "audio/flac"}};
  if (auto it = byExtension.find(QFileInfo(file).suffix().toLower()); it != byExtension.end()) return it->second;
  switch (fallback) {
    case ClipType::audio: return "audio/mpeg";
    case ClipType::image: return "image/jpeg";
    case ClipType::text: return "application/octet-stream";
    case ClipType::lottie: return "application/json";
    // Both leave the switch for the video type below; a sequence has no type of its own.
    case ClipType::video:
    case ClipType::sequence: break;
  }
  return "video/mp4";
}

// Https passes for any non-empty host. Plain http needs both ends on loopback and a base that
// itself uses http, so without a base it is refused. Ports are not compared: with the base on
// localhost port 8000, a result on localhost port 9000 passes.
bool GenerationJobs::isAllowedResultURL(const QUrl& url, const std::optional<QUrl>& base) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (url.scheme() == "https") return true;
  return url.scheme() == "http" && isLoopback(url.host()) && base && base->scheme() == "http" &&
         isLoopback(base->host());
}

// ---- generate ----

std::string GenerationJobs::generate(GenerationRequest request, EditorViewModel& editor, ResultHandler onComplete,
                                     FailureHandler onFailure) {
  // At least one item is needed, since the first one's id is returned below. A request for 0 gives
  // 1, and one for 9 gives 4.
  const int64_t count = std::clamp<int64_t>(request.numImages, 1, 4);
  const std::string name = request.name ? *request.name : leadingCharacters(request.genInput.prompt, 30);
  std::optional<std::string> folderId;
  // A folder id the editor does not know is dropped, and the items are then created without a
  // folder.
  if (request.folderId && editor.folder(*request.folderId)) folderId = request.folderId;
  const QDir destination(destinationDirectory(request.projectURL));

  std::vector<MediaAssetRef> placeholders;
  for (int64_t i = 0; i < count; ++i) {
    // Each item owns a copy of the input that differs in outputIndex alone, which tells the
    // outputs of one request apart later.
    GenerationInput input = request.genInput;
    input.outputIndex = i;
    // The full id identifies the item, while its first eight characters make the file name, so the
    // two can be matched by eye.
    const std::string id = uuid::make();
    const QString file = destination.filePath(QStringLiteral("gen-%1.%2")
                                                  .arg(QString::fromStdString(id.substr(0, 8)),
                                                       QString::fromStdString(request.fileExtension)));
    auto asset = std::make_shared<MediaAsset>(id, QUrl::fromLocalFile(file), request.assetType, name,
                                              request.placeholderDuration, std::nullopt, input);
    asset->setHasAudio(request.assetType == ClipType::video);
    asset->setGenerationStatus(GenerationStatus::preparing());
    asset->setFolderId(folderId);
    editor.importMediaAsset(asset, false);
    placeholders.push_back(asset);
  }
  const std::string first = placeholders.front()->id();
  // Weak pointers, because the timer fires after this call has returned and the editor may be gone
  // by then. The timer's context object covers this service in the same way.
  QPointer<EditorViewModel> session(&editor);
  QPointer<GenerationJobs> self(this);
  // The task starts once the caller has the id.
  QTimer::singleShot(0, this, [self, session, request = std::move(request), placeholders, onComplete, onFailure]() mutable {
    if (!self) return;
    self->runRequest(std::move(request), std::move(placeholders), session, std::move(onComplete), std::move(onFailure));
  });
  return first;
}

// The parameters are taken by value so that they live in the coroutine frame; prepareReferences()
// gets a reference to that request and stays valid across its own suspensions.
QCoro::Task<> GenerationJobs::runRequest(GenerationRequest request, std::vector<MediaAssetRef> placeholders,
                                         QPointer<EditorViewModel> editor, ResultHandler onComplete,
                                         FailureHandler onFailure) {
  QPointer<GenerationJobs> self(this);
  const std::string model = request.genInput.model;
  Expected<Prepared, std::string> prepared = co_await prepareReferences(request);
  // The project closed while the references were being prepared. No handler is called and no
  // signal is sent, but files already made still go. A failed preparation has removed its own
  // files, hence the test.
  if (!self || !editor) {
    if (prepared) cleanupTempFiles(prepared->tempFiles);
    co_return;
  }
  if (!prepared) {
    Log::generation().error("upload failed model=" + model + " error=" + prepared.error());
    for (const MediaAssetRef& p : placeholders) {
      p->setGenerationStatus(GenerationStatus::failed("Upload failed: " + prepared.error()));
      editor->updateManifestMetadata(p);
    }
    if (onFailure) onFailure();
    emit requestSettled();
    co_return;
  }
  GenerationInput completed = request.genInput;
  // With snapshotRefs the request decides where the addresses are stored in its input; otherwise
  // they become imageURLs, with an empty list stored as none.
  if (request.snapshotRefs)
    request.snapshotRefs(completed, prepared->uploadedURLs);
  else
    completed.imageURLs =
        prepared->uploadedURLs.empty() ? std::nullopt : std::optional(prepared->uploadedURLs);
  // A creation time that came with the request is kept, so the clock fills in a missing one only.
  if (!completed.createdAt) completed.createdAt = now2001();
  for (size_t i = 0; i < placeholders.size(); ++i) {
    if (!placeholders[i]->generationInput()) continue;
    GenerationInput own = completed;
    // The completed input is shared by all items and lacks their positions, so each index has to
    // be set again or the outputs could no longer be put in order.
    own.outputIndex = static_cast<int64_t>(i);
    placeholders[i]->setGenerationInput(own);
    editor->updateManifestMetadata(placeholders[i]);
  }
  // The job description; no backend takes it yet.
  if (request.buildParams) (void)request.buildParams(prepared->uploadedURLs);
  // runJob() returns with the items settled, so the temporary files can go after it. The signal
  // comes last, which lets a listener rely on the files having been removed.
  runJob(placeholders, completed, *editor, onFailure);
  cleanupTempFiles(prepared->tempFiles);
  emit requestSettled();
}

void GenerationJobs::runJob(const std::vector<MediaAssetRef>& placeholders, const GenerationInput& input,
                            EditorViewModel& editor, const FailureHandler& onFailure) {
  // A short random tag that ties the start and settled lines of one run together in the log.
  const std::string run = uuid::make().substr(0, 8);
  Log::generation().notice("run " + run + " start model=" + input.model +
                           " placeholders=" + std::to_string(placeholders.size()));
  const std::string message = backendError();
  Log::generation().warning("submit failed model=" + input.model + " error=" + message);
  for (const MediaAssetRef& p : placeholders) {
    p->setGenerationStatus(GenerationStatus::failed(message));
    editor.updateManifestMetadata(p);
  }
  if (onFailure) onFailure();
  Log::generation().notice("run " + run + " settled");
}

// Static, so it also works after the service has been destroyed. The result of each removal is
// ignored, and a file that is already gone does no harm.
void GenerationJobs::cleanupTempFiles(const std::vector<QString>& files) {
  for (const QString& f : files) QFile::remove(f);
}

// ---- References ----

QCoro::Task<Expected<GenerationJobs::Prepared, std::string>> GenerationJobs::prepareReferences(
    const GenerationRequest& request) {
  Prepared out;
  // Addresses supplied by the caller replace the whole preparation: references, trimming and
  // pre-processing are not looked at, and no temporary file is made.
  if (request.preUploadedURLs && !request.preUploadedURLs->empty()) {
    out.uploadedURLs = *request.preUploadedURLs;
    co_return out;
  }
  // Both lists run parallel to request.references. Later steps replace entries in place and never
  // add or remove any, because the upload loop finds the cached address by the same index.
  std::vector<QString> files;
  std::vector<ClipType> types;
  for (const MediaAssetRef& r : request.references) {
    files.push_back(r->url().toLocalFile());
    types.push_back(r->type());
  }
  // Removes every file collected so far, so each new file must be recorded in tempFiles before a
  // later step can fail.
  auto fail = [&out](std::string error) -> Expected<Prepared, std::string> {
    cleanupTempFiles(out.tempFiles);
    return unexpected(std::move(error));
  };

  const std::optional<TrimmedSource>& trimmed = request.trimmedSourceOverride;
  // The trim applies to the first reference alone; the others go on whole.
  if (isTrimmed(trimmed) && !files.empty()) {
    Log::generation().notice("using trimmed source: frames " + std::to_string(trimmed->trimStartFrame) + "+" +
                             std::to_string(trimmed->sourceFramesConsumed) + " of " +
                             QFileInfo(files.front()).fileName().toStdString());
    TrimmedSource range = *trimmed;
    // The extractor reads the first reference's file, whatever source address the request's range
    // carried.
    range.sourceURL = QUrl::fromLocalFile(files.front());
    // Named, not a temporary of the co_await: g++ 12 destroys such
    // temporaries twice.
    QFuture<Expected<std::string, std::string>> extracting =
        QtConcurrent::run(&preprocessPool(), [range] { return VideoTrimExtractor::extract(range); });
    Expected<std::string, std::string> extracted = co_await extracting;
    if (!extracted) co_return fail(extracted.error());
    // The extracted range takes the place of the original, so pre-processing below works on the
    // shortened file.
    files.front() = filename::qtText(*extracted);
    out.tempFiles.push_back(files.front());
  }

  if (request.preprocessRef && !files.empty()) {
    using Result = Expected<std::optional<QUrl>, std::string>;
    std::vector<QFuture<Result>> running;
    // All calls are queued at once and the pool limits how many run. Each one captures its own
    // copies of the function, index, type and address, so no worker reads the coroutine's
    // variables.
    for (size_t i = 0; i < files.size(); ++i)
      running.push_back(QtConcurrent::run(&preprocessPool(), [fn = request.preprocessRef, i, type = types[i],
                                                              file = QUrl::fromLocalFile(files[i])] {
        return fn(i, type, file);
      }));
    std::optional<std::string> firstError;
    // Every call is awaited even after one has failed, since a worker still running could make a
    // file nobody would remove. With three files where the second fails and the third yields a
    // copy, that copy is recorded and then removed, and the second's error is reported.
    for (size_t i = 0; i < running.size(); ++i) {
      Result r = co_await running[i];
      if (!r) {
        if (!firstError) firstError = r.error();
        continue;
      }
      // Success without an address means that the file needs no replacement.
      if (!*r) continue;
      // Every copy made is the request's to remove, even after a failure.
      out.tempFiles.push_back((*r)->toLocalFile());
      if (!firstError) files[i] = (*r)->toLocalFile();
    }
    if (firstError) co_return fail(*firstError);
  }

  // A key of none: the file sent differs from the item's own, so a cached
  // address of the item does not stand for it.
  const bool trimmedFirst = trimmed && (trimmed->trimStartFrame >= 1 || trimmed->trimEndFrame > 0);
  std::vector<std::string> uploaded(files.size());
  const double now = now2001();
  for (size_t i = 0; i < files.size(); ++i) {
    // Setting preprocessRef rules out the cache for every reference, even those it left unchanged.
    // A trim rules it out for the first one alone.
    const MediaAsset* key = request.preprocessRef || (i == 0 && trimmedFirst) ? nullptr : request.references[i].get();
    // An address without an expiry time is not reused, nor is one that expires at this very
    // moment. The expiry is compared in seconds since 2001, the same scale as now2001().
    if (key && key->cachedRemoteURL() && key->cachedRemoteURLExpiresAt() && *key->cachedRemoteURLExpiresAt() > now) {
      uploaded[i] = *key->cachedRemoteURL();
      continue;
    }
    // The file would go up as contentType(files[i], types[i]); nothing
    // accepts uploads.
    (void)contentType(files[i], i < types.size() ? types[i] : ClipType::image);
    // The first file without a usable cached address ends the request. Preparation therefore
    // succeeds when all references are cached, or when there are none.
    co_return fail(backendError());
  }
  out.uploadedURLs = std::move(uploaded);
  co_return out;
}

// ---- Download, retry, resume ----

QCoro::Task<bool> GenerationJobs::downloadAndFinalize(MediaAssetRef asset, QUrl remoteURL,
                                                      QPointer<EditorViewModel> editor) {
  QPointer<GenerationJobs> self(this);
  if (!editor) co_return false;
  // An item already marked as downloading is left alone, which saves a manifest update.
  if (asset->generationStatus().kind() != GenerationStatus::Kind::downloading) {
    asset->setGenerationStatus(GenerationStatus::downloading());
    editor->updateManifestMetadata(asset);
  }
  // The common end of a failed attempt: it stores the address that retryDownload() reads and
  // returns false for the co_return. The log leaves out the query, where signed addresses carry
  // their credentials.
  auto failed = [&](const std::string& message) {
    Log::generation().error("download failed url=" + remoteURL.toDisplayString(QUrl::RemoveQuery).toStdString() +
                            " error=" + message);
    asset->setPendingDownloadURL(remoteURL);
    asset->setGenerationStatus(GenerationStatus::failed(message));
    if (editor) editor->updateManifestMetadata(asset);
    return false;
  };
  // Both backend functions may be empty, as in a default Backend, so they are tested before each
  // call.
  const std::optional<QUrl> base = backend_.baseURL ? backend_.baseURL() : std::nullopt;
  if (!isAllowedResultURL(remoteURL, base)) co_return failed("Download failed: refused address");

  // The result's file name as it will be once the address's extension is
  // applied; it must lie in the session's own media folder, since the
  // asset's path comes from a manifest that anybody may have written.
  const QString ext = QFileInfo(remoteURL.path()).suffix().toLower();
  const QString current = asset->url().toLocalFile();
  QString destination = current;
  // The item's name was chosen before the result's format was known. If the address ends in ".MOV"
  // and that is a known media extension, "gen-1a2b3c4d.mp4" becomes "gen-1a2b3c4d.mov"; an unknown
  // or missing extension leaves the name as it is.
  if (!ext.isEmpty() && ext != QFileInfo(current).suffix().toLower() && clipTypeFromFileExtension(ext.toStdString())) {
    const QFileInfo info(current);
    destination = info.dir().filePath(info.completeBaseName() + "." + ext);
  }
  // Not elsewhere, not below it, not over a folder, and not through a
  // media folder that is a link.
  if (!files::isPlainFileIn(editor->newMediaFolder(), filename::bytesOf(destination)))
    co_return failed("Download failed: the file is outside the project's media folder");
  const std::optional<std::string> folder = privateTemporaryFolder();
  if (!folder) co_return failed("no temporary folder");
  // The transfer goes to a temporary name first, so an error page or a broken transfer never
  // replaces the item's file.
  const std::string downloaded = *folder + "/download-" + uuid::make();

  net::HttpRequest request;
  request.url = remoteURL;
  request.timeout = std::chrono::minutes(10);
  // A result hosted elsewhere, such as on a storage server, is fetched without the token.
  if (base && sameOrigin(remoteURL, *base) && remoteURL.path().startsWith(base->path()))
    if (auto token = backend_.token ? backend_.token() : std::nullopt)
      request.headers.append({"Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(*token)});
  net::DownloadOptions options;
  options.maxBytes = kMaxResultBytes;
  auto reply = co_await net::HttpClient::shared().download(std::move(request), QString::fromStdString(downloaded), options);
  // Runs before the check for a closed project, because the partial file must go in that case too.
  // The status is read only when there is a reply.
  if (!reply || reply->status < 200 || reply->status > 299 || !self || !editor)
    QFile::remove(QString::fromStdString(downloaded));
  if (!self || !editor) co_return false;
  if (!reply) co_return failed(reply.error().message.toStdString());
  if (reply->status < 200 || reply->status > 299)
    co_return failed("Download failed: HTTP " + std::to_string(reply->status));

  // The item takes its new name before the move. If the move fails, a retry finds the extension
  // already matching and aims at the same file.
  if (destination != current) asset->setUrl(QUrl::fromLocalFile(destination));
  // The move runs on a worker to keep file work off the main thread, and it captures plain
  // strings, so it does not depend on the item or the editor.
  QFuture<Expected<void, std::string>> moving =
      QtConcurrent::run([downloaded, to = filename::bytesOf(destination)]() -> Expected<void, std::string> {
        auto r = FileIO::moveReplacingDestination(downloaded, to);
        if (!r) return unexpected(r.error().description());
        return {};
      });
  Expected<void, std::string> moved = co_await moving;
  if (!self || !editor) co_return false;
  if (!moved) co_return failed(moved.error());
  // Cleared only now that the file is in place; until here a failure still needs the address.
  asset->setPendingDownloadURL(std::nullopt);
  editor->importMediaAsset(asset, true);
  // Turns the editor's callback into something that can be awaited. The promise is shared because
  // QPromise cannot be copied and a std::function needs a copyable callable. The future is taken
  // first, so a callback that runs at once is not missed.
  auto promise = std::make_shared<QPromise<bool>>();
  QFuture<bool> finalized = promise->future();
  promise->start();
  editor->finalizeImportedAsset(asset, [promise](bool ok) {
    promise->addResult(ok);
    promise->finish();
  });
  const bool readable = co_await finalized;
  if (!self || !editor) co_return false;
  if (readable) editor->appendGenerationLog(*asset);
  co_return readable;
}

void GenerationJobs::retryDownload(const MediaAssetRef& asset, EditorViewModel& editor) {
  if (!asset || !asset->pendingDownloadURL()) return;
  // The task starts at once and runs on after its handle is dropped. It holds its own copies of
  // the item and the address, so clearing the item's pending address does not affect it.
  downloadAndFinalize(asset, *asset->pendingDownloadURL(), QPointer<EditorViewModel>(&editor));
}

void GenerationJobs::resumePendingGenerations(EditorViewModel& editor) {
  std::map<std::string, std::vector<MediaAssetRef>> groups;
  for (const MediaAssetRef& a : editor.mediaAssets()) {
    if (!a || !a->generationInput()) continue;
    const GenerationInput& input = *a->generationInput();
    if (!input.backendJobId || input.backendJobId->empty()) continue;
    const auto kind = a->generationStatus().kind();
    // Items in any unfinished state are picked up, and so are failed ones whose input already
    // lists results. Items without a job id were passed over above.
    const bool running = kind == GenerationStatus::Kind::preparing || kind == GenerationStatus::Kind::generating ||
                         kind == GenerationStatus::Kind::downloading || kind == GenerationStatus::Kind::rendering;
    const bool failedWithResult = kind == GenerationStatus::Kind::failed && input.resultURLs && !input.resultURLs->empty();
    if (running || failedWithResult) groups[*input.backendJobId].push_back(a);
  }
  QPointer<GenerationJobs> self(this);
  QPointer<EditorViewModel> session(&editor);
  for (auto& [jobId, assets] : groups) {
    // A second call before the timer has fired finds the id here and does not schedule the job
    // again.
    if (resumedBackendJobIds_.contains(jobId)) continue;
    std::stable_sort(assets.begin(), assets.end(), [](const MediaAssetRef& a, const MediaAssetRef& b) {
      return a->generationInput()->outputIndex.value_or(0) < b->generationInput()->outputIndex.value_or(0);
    });
    resumedBackendJobIds_.insert(jobId);
    QTimer::singleShot(0, this, [self, session, jobId, assets] {
      if (!self || !session) return;
      // No backend can be asked about the job: its items keep their stored
      // state, and nothing is fetched on opening a project.
      self->resumedBackendJobIds_.erase(jobId);
    });
  }
}

}  // namespace tremvalo
