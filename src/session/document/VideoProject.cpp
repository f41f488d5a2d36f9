// The project document's life: creation, opening, the window build's
// session wiring, saving by snapshot-then-write, edited state, location
// changes and closing.
#include "session/document/VideoProject.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <QPointer>

#include "core/platform/async/Async.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/document/DocumentController.h"
#include "engine/generation/GenerationLogFile.h"
#include "engine/project/ExternalMediaRecord.h"
#include "engine/project/ProjectRegistry.h"
#include "engine/project/ProjectStorage.h"
#include "session/document/FfmpegMediaMetadataSource.h"
#include "session/document/PackageTransaction.h"

namespace tremvalo {
namespace {

VideoProjectEnvironment& processEnvironment() {
  static VideoProjectEnvironment environment;
  return environment;
}

std::string localPath(const QUrl& url) { return filename::localPath(url); }

// A save that wrote everything but chats that did not encode: it failed,
// so the user hears of it as of any failed save.
DocumentError unsavedChatsError(const std::vector<std::string>& chats) {
  std::string names;
  for (const std::string& chat : chats) names += (names.empty() ? "«" : ", «") + chat + "»";
  Log::project().error("save: " + std::to_string(chats.size()) + " chat(s) did not encode; their files are kept");
  return DocumentError{DocumentError::Kind::fileWriteUnknown, DocumentError::kFileWriteUnknownCode,
                       "Не вдалося зберегти чат " + names + "; його останню збережену копію залишено."};
}

LogData readCounts(const ProjectPackageContents& contents) {
  int64_t tracks = 0;
  int64_t clips = 0;
  for (const Timeline& timeline : contents.projectFile.timelines) {
    tracks += static_cast<int64_t>(timeline.tracks.size());
    for (const Track& track : timeline.tracks) clips += static_cast<int64_t>(track.clips.size());
  }
  return {{"timelines", std::to_string(contents.projectFile.timelines.size())},
          {"tracks", std::to_string(tracks)},
          {"clips", std::to_string(clips)},
          {"media", std::to_string(contents.manifest ? contents.manifest->entries.size() : 0)},
          {"hasGenerationLog", contents.generationLog ? "true" : "false"}};
}

}  // namespace

void VideoProject::setEnvironment(VideoProjectEnvironment environment) {
  processEnvironment() = std::move(environment);
}

const VideoProjectEnvironment& VideoProject::environment() { return processEnvironment(); }

// What a quit past its bound writes for the document: the state the last
// main-loop turn after a change published, over the package the document
// last read or wrote, when no save captured a later state and nobody else
// changed project.json meanwhile.
struct VideoProject::TerminationKeep {
  struct Published {
    uint64_t sequence = 0;
    ProjectFile file;
    std::optional<MediaManifest> manifest;
    GenerationLog generationLog;
    std::string shownName;                      // for a recovery copy
    std::optional<FolderIdentity> openedFolder;  // where the location was set
    std::function<void(const std::string&)> listVoucher;
  };
  std::atomic<uint64_t> sequence{0};  // of every capture, publications and saves alike
  std::mutex writeMutex;              // held by every write of the document
  std::mutex stateMutex;              // the fields below
  std::optional<Published> pending;
  uint64_t writtenSequence = 0;
  std::string packagePath;
  std::optional<FileStamp> stamp;

  void wrote(uint64_t captured, std::string path, std::optional<FileStamp> now) {
    std::lock_guard guard(stateMutex);
    writtenSequence = std::max(writtenSequence, captured);
    packagePath = std::move(path);
    stamp = now;
  }

  // On the watchdog's thread. What cannot go into the package (moved,
  // removed, changed by another program, or refusing the write) goes into
  // a recovery copy, which the next start announces as a quit's does.
  bool writePending() {
    std::lock_guard writing(writeMutex);
    std::optional<Published> published;
    std::string path;
    std::optional<FileStamp> known;
    {
      std::lock_guard guard(stateMutex);
      if (!pending || pending->sequence <= writtenSequence || packagePath.empty()) return true;
      published = pending;
      path = packagePath;
      known = stamp;
    }
    const std::string name = std::filesystem::path(path).stem().string();
    ProjectPackageSnapshot snapshot;
    auto timeline = encodeProjectFile(published->file);
    if (!timeline) return false;
    snapshot.timeline = std::move(*timeline);
    if (published->manifest)
      if (auto bytes = encodeMediaManifest(*published->manifest)) snapshot.manifest = std::move(*bytes);
    if (auto bytes = encodeGenerationLog(published->generationLog)) snapshot.generationLog = std::move(*bytes);
    const std::optional<FileStamp> now = projectFileStamp(path);
    if (snapshot.manifest && published->listVoucher && (!known || now == known))
      published->listVoucher(ExternalMediaRecord::listDigest(*snapshot.manifest));
    if (known && now != known) {
      Log::project().error("quit: " + name + " was changed, moved or removed since it was last saved; its last " +
                           "edits go into a recovery copy");
      return writeRecoveryCopy(*published, snapshot, path, now.has_value());
    }
    if (auto written = package::write(snapshot, path, std::nullopt); !written) {
      Log::project().error("quit: the last edits of " + name + " not written: " + written.error().description);
      return writeRecoveryCopy(*published, snapshot, path, true);
    }
    wrote(published->sequence, path, projectFileStamp(path));
    Log::project().notice("quit: the last edits of " + name + " written while the interface thread was held");
    return true;
  }

  // The files the snapshot leaves out (media, chats) come from the package
  // while it is still there. A copy written counts as written: a second end
  // (the display gone, then the watchdog) makes no second copy.
  bool writeRecoveryCopy(const Published& published, const ProjectPackageSnapshot& snapshot, const std::string& path,
                         bool packageStillThere) {
    std::optional<std::string> source;
    std::error_code ec;
    if (packageStillThere && std::filesystem::is_directory(path, ec)) source = path;
    const bool copied = DocumentController::writeRecoveryCopy(
               path, published.shownName, published.openedFolder, [&](const QUrl& target) {
                 auto written = package::write(snapshot, filename::localPath(target), source);
                 return DocumentController::RecoveryWrite{
                     static_cast<bool>(written), written ? std::string() : written.error().description};
               })
        .has_value();
    if (!copied) return false;
    std::lock_guard guard(stateMutex);
    writtenSequence = std::max(writtenSequence, published.sequence);
    return true;
  }
};

VideoProject::VideoProject(VideoProjectEnvironment environment, QObject* parent)
    : Document(parent), environment_(std::move(environment)), terminationKeep_(std::make_shared<TerminationKeep>()) {
  neighbours_ = environment_.neighbours ? environment_.neighbours() : nullptr;
  if (!neighbours_) neighbours_ = std::make_shared<ProjectNeighbours>();
  metadataSource_ =
      environment_.metadataSource ? environment_.metadataSource : std::make_shared<FfmpegMediaMetadataSource>();
  SessionServices services = environment_.sessionServices ? environment_.sessionServices() : SessionServices{};
  // The session's id is the entry the document keeps in its registry.
  if (!services.registry) services.registry = environment_.registry;
  editorViewModel_ = std::make_unique<EditorViewModel>(std::move(services));
  // Imports made through the session read the same media as the restore.
  editorViewModel_->importMetadataSource = metadataSource_;
  setFileType(kFileType);
}

VideoProject::~VideoProject() {
  DocumentController::shared().forgetTerminationKeep(this);
  // A write in progress reads this document's snapshot.
  waitForPendingWrites();
}

// ---- Opening ----

QCoro::Task<Expected<std::unique_ptr<VideoProject>, DocumentError>> VideoProject::load(QUrl url) {
  // Kept out of the co_await expression: g++ 12 can destroy a temporary
  // of that expression twice, which here freed the captured URL's data.
  // Shared: a worker's result must be copyable, the package's lock is not.
  auto reading = async::runDetached(
      [url] { return std::make_shared<Expected<OpenedPackage, DocumentError>>(openPackage(url)); });
  std::shared_ptr<Expected<OpenedPackage, DocumentError>> result = co_await reading;
  Expected<OpenedPackage, DocumentError>& opened = *result;
  if (!opened) co_return unexpected(std::move(opened).error());
  auto project = std::make_unique<VideoProject>();
  project->setFileURL(url);
  project->setFileType(kFileType);
  project->adoptPackage(*opened);
  project->applyLoadedContents(std::move(opened->contents));
  co_return project;
}

Expected<void, DocumentError> VideoProject::read(const QUrl& url, const QString&) {
  auto opened = openPackage(url);
  if (!opened) return unexpected(std::move(opened).error());
  adoptPackage(*opened);
  applyLoadedContents(std::move(opened->contents));
  return Ok{};
}

std::optional<VideoProject::FileStamp> VideoProject::projectFileStamp(const std::string& packagePath) {
  struct stat st {};
  if (::lstat((packagePath + "/" + package::kProjectFileName).c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   static_cast<int64_t>(st.st_size)};
}

Expected<VideoProject::OpenedPackage, DocumentError> VideoProject::openPackage(const QUrl& url) {
  const std::string path = package::standardizedPath(localPath(url));
  OpenedPackage opened;
  std::error_code folderError;
  if (std::filesystem::is_directory(path, folderError)) {
    auto lock = package::PackageLock::acquire(path);
    if (lock) {
      opened.lock = std::move(*lock);
      if (auto recovered = package::recover(path); !recovered) return unexpected(std::move(recovered).error());
      // Copies into media/ that a quit cut short; with the lock held no
      // other instance imports here, and a copy of this process still
      // writing holds its temporary.
      if (const size_t swept = FileIO::sweepCopyTemporaries(path, "media"))
        Log::project().notice("read: import leftovers removed count=" + std::to_string(swept));
    } else if (lock.error().code == EWOULDBLOCK) {
      Log::project().error("read: package is open in another process path=" + path);
      return unexpected(std::move(lock).error());
    } else {
      // A package on read-only storage still opens; nothing can write it.
      Log::project().warning("read: package not locked: " + lock.error().description);
    }
  }
  auto contents = readProjectPackage(url);
  if (!contents) return unexpected(std::move(contents).error());
  opened.contents = std::move(*contents);
  opened.stamp = projectFileStamp(path);
  return opened;
}

void VideoProject::adoptPackage(OpenedPackage& opened) {
  std::lock_guard guard(packageMutex_);
  packageLock_ = std::move(opened.lock);
  projectFileStamp_ = opened.stamp;
  if (packageLock_.held()) terminationKeep_->wrote(0, packageLock_.path(), opened.stamp);
}

std::string VideoProject::heldPackagePath() const {
  std::lock_guard guard(packageMutex_);
  return packageLock_.held() ? packageLock_.path() : std::string();
}

void VideoProject::applyLoadedContents(ProjectPackageContents contents) {
  const LogData data = readCounts(contents);
  Log::project().notice("read ok timelines=" + data.at("timelines"), "Project read", data);
  loadedProjectFile_ = std::move(contents.projectFile);
  loadedManifest_ = std::move(contents.manifest);
  loadedGenerationLog_ = std::move(contents.generationLog);
  loadedManifestDigest_ = std::move(contents.manifestDigest);
  manifestLoadFailed_ = contents.manifestUnreadable;
}

void VideoProject::makeWindowControllers() {
  connectSession();
  if (environment_.buildWindow) environment_.buildWindow(*this);
  finishOpening();
}

void VideoProject::connectSession() {
  EditorViewModel& session = *editorViewModel_;
  if (loadedProjectFile_) {
    session.applyProjectFile(*loadedProjectFile_);
    loadedProjectFile_.reset();
  }
  session.setUndoManager(undoManager());
  session.setStoredMediaList(std::move(loadedManifestDigest_));
  session.setProjectURL(fileURL());

  const QPointer<VideoProject> self(this);
  neighbours_->loadChatSessions(session, fileURL());
  // Chat changes mark the document edited without an undo step.
  neighbours_->setChatSessionsChangedHandler(session, [self] {
    if (self) self->updateChangeCount(ChangeType::done);
  });
  session.onProjectCheckpointRequired = [self] {
    if (self) self->scheduleProjectCheckpointAutosave();
  };

  if (loadedManifest_) {
    session.setMediaManifest(std::move(*loadedManifest_));
    loadedManifest_.reset();
    restoreAssetsFromManifest();
  }
  session.enhancePendingDenoises();
  if (session.markSpeakers()) neighbours_->identifySpeakers(session, false);
}

void VideoProject::finishOpening() {
  EditorViewModel& session = *editorViewModel_;
  if (loadedGenerationLog_) {
    session.setGenerationLog(std::move(*loadedGenerationLog_));
    loadedGenerationLog_.reset();
  } else {
    neighbours_->seedGenerationLogFromAssets(session);
  }
  neighbours_->projectOpened(session);
}

// ---- The package ----

Expected<ProjectPackageContents, DocumentError> VideoProject::readProjectPackage(const QUrl& url) {
  return package::read(localPath(url));
}

Expected<void, DocumentError> VideoProject::writeProjectPackage(const ProjectPackageSnapshot& snapshot,
                                                                const QUrl& url,
                                                                const std::optional<QUrl>& sourceURL) {
  return package::write(snapshot, localPath(url),
                        sourceURL ? std::optional<std::string>(localPath(*sourceURL)) : std::nullopt);
}

// ---- Saving ----

void VideoProject::save(const QUrl& url, const QString& type, SaveOperation operation, SaveCompletion completion) {
  if (auto date = modificationDate(url)) setFileModificationDate(date);
  captureSaveSnapshot();
  {
    std::lock_guard lock(snapshotMutex_);
    snapshotSourceProjectURL_ = fileURL();
  }
  Document::save(url, type, operation, std::move(completion));
}

void VideoProject::captureSaveSnapshot() {
  EditorViewModel& session = *editorViewModel_;
  // What this save writes of the user's own external media is theirs the
  // next time the package opens; what a package brought unaccepted is not.
  session.recordOwnExternalMedia();
  ProjectFile projectFile = session.projectFileSnapshot();
  std::optional<MediaManifest> manifest = session.mediaManifest();
  // An undecodable media.json stays on disk until the library has
  // something in it again.
  if (manifestLoadFailed_ && manifest->entries.empty() && manifest->folders.empty()) manifest.reset();
  GenerationLog generationLog = session.generationLog();
  std::optional<std::string> thumbnail = captureThumbnail();
  // Without a conversation service the chat folder stays as it is.
  std::optional<std::vector<ChatSessionFile>> chats;
  std::vector<std::string> removedChats, unsavedChats;
  if (auto changes = neighbours_->chatFolderChanges(session)) {
    chats = std::move(changes->files);
    removedChats = std::move(changes->removed);
    unsavedChats = std::move(changes->unsaved);
  }

  std::lock_guard lock(snapshotMutex_);
  snapshotProjectFile_ = std::move(projectFile);
  snapshotManifest_ = std::move(manifest);
  snapshotGenerationLog_ = std::move(generationLog);
  snapshotThumbnail_ = std::move(thumbnail);
  snapshotChatSessionFiles_ = std::move(chats);
  snapshotRemovedChatFiles_ = std::move(removedChats);
  snapshotUnsavedChats_ = std::move(unsavedChats);
  snapshotPreparedForWrite_ = true;
  snapshotSequence_ = ++terminationKeep_->sequence;
  snapshotListVoucher_ = session.mediaListVoucher();
}

void VideoProject::publishForQuit() {
  publishScheduled_ = false;
  DocumentController::shared().queuePublication(this, {});
  std::optional<TerminationKeep::Published> published;
  if (isDocumentEdited()) {
    EditorViewModel& session = *editorViewModel_;
    published.emplace();
    published->sequence = ++terminationKeep_->sequence;
    published->file = session.projectFileSnapshot();
    published->manifest = session.mediaManifest();
    if (manifestLoadFailed_ && published->manifest->entries.empty() && published->manifest->folders.empty())
      published->manifest.reset();
    published->generationLog = session.generationLog();
    published->shownName = displayName().toStdString();
    published->openedFolder = locationFolder();
    // The watchdog never waits on a record the held interface thread may hold.
    published->listVoucher = session.mediaListVoucher(false);
  }
  {
    std::lock_guard guard(terminationKeep_->stateMutex);
    terminationKeep_->pending = std::move(published);
  }
  DocumentController::shared().setTerminationKeep(this, [keep = terminationKeep_] { return keep->writePending(); });
}

Expected<void, DocumentError> VideoProject::write(const QUrl& url, const QString&) {
  std::optional<ProjectFile> projectFile;
  std::optional<MediaManifest> manifest;
  std::optional<GenerationLog> generationLog;
  ProjectPackageSnapshot snapshot;
  std::vector<std::string> unsavedChats;
  std::optional<QUrl> sourceURL;
  uint64_t sequence = 0;
  std::function<void(const std::string&)> listVoucher;
  {
    std::unique_lock lock(snapshotMutex_);
    if (!snapshotPreparedForWrite_) {
      if (!isMainThread()) {
        Log::project().error("save: snapshot not prepared for off-main write()");
        return unexpected(DocumentError::fileWriteUnknown());
      }
      lock.unlock();
      captureSaveSnapshot();
      lock.lock();
      snapshotSourceProjectURL_ = fileURL();
    }
    projectFile = std::move(snapshotProjectFile_);
    manifest = std::move(snapshotManifest_);
    generationLog = std::move(snapshotGenerationLog_);
    snapshot.thumbnail = std::move(snapshotThumbnail_);
    snapshot.chatSessionFiles = std::move(snapshotChatSessionFiles_);
    snapshot.removedChatFiles = std::move(snapshotRemovedChatFiles_);
    unsavedChats = std::move(snapshotUnsavedChats_);
    sourceURL = std::move(snapshotSourceProjectURL_);
    snapshotProjectFile_.reset();
    snapshotManifest_.reset();
    snapshotGenerationLog_.reset();
    snapshotThumbnail_.reset();
    snapshotChatSessionFiles_.reset();
    snapshotRemovedChatFiles_.clear();
    snapshotUnsavedChats_.clear();
    snapshotSourceProjectURL_.reset();
    snapshotPreparedForWrite_ = false;
    sequence = snapshotSequence_;
    listVoucher = std::move(snapshotListVoucher_);
    snapshotListVoucher_ = nullptr;
  }
  // Edits from here on belong to the next save.
  unblockUserInteraction();

  auto projectBytes = projectFile ? encodeProjectFile(*projectFile)
                                  : Expected<std::string, json::WriteError>(unexpected(json::WriteError{}));
  if (!projectBytes) {
    Log::project().error("save: project snapshot missing at write()");
    return unexpected(DocumentError::fileWriteUnknown());
  }
  snapshot.timeline = std::move(*projectBytes);
  if (manifest)
    if (auto bytes = encodeMediaManifest(*manifest)) snapshot.manifest = std::move(*bytes);
  // The list is the project's before it is on disk: a save cut off leaves
  // either list, and both are known.
  std::string listDigest;
  if (snapshot.manifest) {
    listDigest = ExternalMediaRecord::listDigest(*snapshot.manifest);
    if (listVoucher) listVoucher(listDigest);
  }
  if (generationLog)
    if (auto bytes = encodeGenerationLog(*generationLog)) snapshot.generationLog = std::move(*bytes);

  // One writer per package: a new location is taken before anything is
  // written there; in place, another program's change is never overwritten.
  const std::string target = package::standardizedPath(localPath(url));
  std::optional<package::PackageLock> newLock;
  {
    std::lock_guard guard(packageMutex_);
    if (packageLock_.held() && packageLock_.path() == target) {
      std::string name = std::filesystem::path(target).stem().string();
      if (!packageLock_.isInFolder(target)) {
        Log::project().error("save: the package was moved, renamed or removed while open; not written");
        return unexpected(DocumentError::fileMoved(name));
      }
      if (projectFileStamp_ && projectFileStamp(target) != projectFileStamp_) {
        Log::project().error("save: project.json was changed by another application; not overwritten");
        return unexpected(DocumentError::fileChangedByAnotherApplication(name));
      }
    } else {
      auto lock = package::lockPackageFolder(target);
      if (!lock) return unexpected(std::move(lock).error());
      newLock = std::move(*lock);
    }
  }

  const bool writesManifest = snapshot.manifest.has_value();
  const bool writesChats = snapshot.chatSessionFiles.has_value();
  std::vector<std::string> removedChats = snapshot.removedChatFiles;
  {
    // A quit past its bound writes after this write, never beside it.
    std::lock_guard writing(terminationKeep_->writeMutex);
    if (auto written = writeProjectPackage(snapshot, url, sourceURL); !written) return written;
    terminationKeep_->wrote(sequence, target, projectFileStamp(target));
  }
  if (writesManifest) {
    manifestLoadFailed_ = false;
    QMetaObject::invokeMethod(
        this, [this, listDigest] { editorViewModel_->setStoredMediaList(listDigest); }, Qt::QueuedConnection);
  }
  if (writesChats)
    QMetaObject::invokeMethod(
        this, [this, removed = std::move(removedChats)] { neighbours_->chatFolderWritten(*editorViewModel_, removed); },
        Qt::QueuedConnection);
  {
    std::lock_guard guard(packageMutex_);
    if (newLock) packageLock_ = std::move(*newLock);
    projectFileStamp_ = projectFileStamp(target);
  }
  if (!unsavedChats.empty()) return unexpected(unsavedChatsError(unsavedChats));
  return Ok{};
}

void VideoProject::scheduleProjectCheckpointAutosave() { scheduleCheckpointAutosave(); }

void VideoProject::checkpointAutosaveFailed(const DocumentError& error) {
  Log::project().error("project checkpoint autosave failed: " + error.description);
}

// ---- Edited state, name, location, closing ----

void VideoProject::mirrorEditedState() {
  if (editorViewModel_) editorViewModel_->setIsDocumentEdited(isDocumentEdited());
}

void VideoProject::updateChangeCount(ChangeType change) {
  Document::updateChangeCount(change);
  mirrorEditedState();
  if (std::exchange(publishScheduled_, true)) return;
  // On the next turn at the latest; at once when an answer reporting the
  // change is about to go out (DocumentController::publishQueuedChanges).
  const QPointer<VideoProject> self(this);
  auto publish = [self] {
    if (self && self->publishScheduled_) self->publishForQuit();
  };
  DocumentController::shared().queuePublication(this, publish);
  QMetaObject::invokeMethod(this, publish, Qt::QueuedConnection);
}

void VideoProject::updateChangeCount(const ChangeCountToken& token, SaveOperation operation) {
  Document::updateChangeCount(token, operation);
  mirrorEditedState();
}

QString VideoProject::displayName() const {
  if (!fileURL()) return QStringLiteral("Untitled Project");
  return Document::displayName();
}

void VideoProject::setFileURL(std::optional<QUrl> url) {
  const std::optional<QUrl> old = fileURL();
  Document::setFileURL(url);
  if (!old || !url) return;
  const std::string from = package::standardizedPath(localPath(*old));
  const std::string to = package::standardizedPath(localPath(*url));
  if (from == to) return;
  ProjectRegistry& registry = environment_.registry ? *environment_.registry : ProjectRegistry::shared();
  registry.updateURL(fileurl::fromPath(from), fileurl::fromPath(to));
}

void VideoProject::close() {
  Document::close();
  const QPointer<VideoProject> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        const VideoProjectEnvironment& env = self->environment_;
        if (env.isActiveProject && env.showHome && env.isActiveProject(*self)) env.showHome();
      },
      Qt::QueuedConnection);
}

}  // namespace tremvalo
