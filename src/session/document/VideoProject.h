#pragma once
// The project document: one per open project. It owns the project's
// editing session, reads the package into values that wait until the
// window is built, restores the media library, makes the project card
// thumbnail, and saves by capturing a snapshot of the session on the main
// thread and writing the package on the document's writer thread. It
// autosaves in place; changes the undo manager does not see ask for a
// checkpoint autosave.
//
// One writer per package: opening takes the package's lock (a second
// process is refused with "«<name>» уже відкрито в іншому вікні Tremvalo
// Studio.") and settles a save a dead writer left unfinished; the lock is
// held while the document lives and moves with Save As. A save in place
// is refused, edits kept in memory, when another program changed
// project.json since the document read or last wrote it, or when the
// package was moved, renamed or removed while open.
//
// Threads: everything runs on the main thread except write(), which runs
// on the writer thread, and the package read inside load(), the media
// existence check and the thumbnail's decoding and writing, which run as
// detached work whose results come back to the main thread while the
// document still exists.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QUrl>
#include <qcoro/qcorotask.h>

#include "core/models/MediaMetadataSource.h"
#include "core/platform/document/Document.h"
#include "session/document/PackageLock.h"
#include "session/document/ProjectNeighbours.h"
#include "session/document/ProjectPackage.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

class ProjectRegistry;
class VideoProject;

// What documents are made with. The application installs one for the
// process (setEnvironment); tests hand their own to the constructor.
struct VideoProjectEnvironment {
  // The session's services; the session's own defaults when empty.
  std::function<SessionServices()> sessionServices;
  // The document's neighbours; do-nothing defaults when empty.
  std::function<std::shared_ptr<ProjectNeighbours>()> neighbours;
  // Where media assets read their metadata; FFmpeg probing when null.
  std::shared_ptr<MediaMetadataSource> metadataSource;
  // The recent-projects registry; ProjectRegistry::shared() when null.
  ProjectRegistry* registry = nullptr;
  // The application state: whether the document is the active project,
  // and the way back to the Home window.
  std::function<bool(const VideoProject&)> isActiveProject;
  std::function<void()> showHome;
  // Builds the editor window around the session (the window, its
  // controller, making the project active, hiding Home, showing it).
  std::function<void(VideoProject&)> buildWindow;
};

class VideoProject : public Document {
  Q_OBJECT

 public:
  static constexpr const char* kFileType = "global.quorvendale.tremvalo.project";

  static void setEnvironment(VideoProjectEnvironment environment);
  static const VideoProjectEnvironment& environment();

  explicit VideoProject(VideoProjectEnvironment environment = VideoProject::environment(),
                        QObject* parent = nullptr);
  ~VideoProject() override;

  EditorViewModel& editorViewModel() const { return *editorViewModel_; }

  // ---- Opening ----
  // Takes and reads the package on a worker, then makes the document on the main
  // thread with the contents applied and no window yet. The reader's
  // error, unchanged, when the package does not open.
  static QCoro::Task<Expected<std::unique_ptr<VideoProject>, DocumentError>> load(QUrl url);
  // The same on the calling thread, into this document.
  Expected<void, DocumentError> read(const QUrl& url, const QString& type);
  // Hands the loaded values to the session and connects it (undo manager,
  // location, chats, checkpoint callback), restores the media library,
  // has the window built, then applies the generation log and tells
  // search that the project opened. Loaded values are consumed.
  void makeWindowControllers();

  // ---- The package ----
  // Reads without taking the package (see package::read).
  static Expected<ProjectPackageContents, DocumentError> readProjectPackage(const QUrl& url);
  static Expected<void, DocumentError> writeProjectPackage(const ProjectPackageSnapshot& snapshot, const QUrl& url,
                                                           const std::optional<QUrl>& sourceURL);

  // ---- Document ----
  bool autosavesInPlace() const override { return true; }
  bool canAsynchronouslyWrite(const QUrl&, const QString&, SaveOperation) const override { return true; }
  void save(const QUrl& url, const QString& type, SaveOperation operation, SaveCompletion completion) override;
  Expected<void, DocumentError> write(const QUrl& url, const QString& type) override;
  void updateChangeCount(ChangeType change) override;
  void updateChangeCount(const ChangeCountToken& token, SaveOperation operation) override;
  // "Untitled Project" without a location, else the package folder's name
  // without ".tremvalo".
  QString displayName() const override;
  // A move to another path moves the project's registry entry along.
  void setFileURL(std::optional<QUrl> url) override;
  // Closes, then on the next main-loop turn returns to Home when this was
  // the active project.
  void close() override;

  // ---- Thumbnail ----
  // The project card JPEG when one has been made; otherwise starts making
  // one (once at a time) and answers none. Never waits.
  std::optional<std::string> captureThumbnail();
  const std::optional<std::string>& cachedThumbnail() const { return cachedThumbnail_; }
  bool thumbnailInFlight() const { return thumbnailInFlight_; }

  // ---- Loaded state (consumed by makeWindowControllers) ----
  const std::optional<ProjectFile>& loadedProjectFile() const { return loadedProjectFile_; }
  const std::optional<MediaManifest>& loadedManifest() const { return loadedManifest_; }
  const std::optional<GenerationLog>& loadedGenerationLog() const { return loadedGenerationLog_; }
  bool manifestLoadFailed() const { return manifestLoadFailed_; }

  ProjectNeighbours& neighbours() const { return *neighbours_; }
  // The standardized path of the package this document holds the lock
  // of; empty when it holds none.
  std::string heldPackagePath() const;

 protected:
  void checkpointAutosaveFailed(const DocumentError& error) override;

 private:
  struct RestoredMediaCandidate {
    std::string id;
    std::string name;
    QUrl url;
    ClipType type = ClipType::video;
    MediaSource source;
  };
  struct ThumbnailCandidate {
    std::string path;
    bool isVideo = false;
    int64_t trimStartFrame = 0;
  };

  // project.json's modification time and size, as a save compares them.
  struct FileStamp {
    int64_t modifiedNs = 0;
    int64_t size = 0;
    bool operator==(const FileStamp&) const = default;
  };
  struct OpenedPackage {
    package::PackageLock lock;
    ProjectPackageContents contents;
    std::optional<FileStamp> stamp;
  };
  static std::optional<FileStamp> projectFileStamp(const std::string& packagePath);
  // Takes the package's lock, settles an unfinished save, then reads.
  static Expected<OpenedPackage, DocumentError> openPackage(const QUrl& url);
  void adoptPackage(OpenedPackage& opened);

  void applyLoadedContents(ProjectPackageContents contents);
  void connectSession();
  void finishOpening();
  void mirrorEditedState();
  void scheduleProjectCheckpointAutosave();
  void captureSaveSnapshot();
  // Hands the session's state to what a quit past its bound writes
  // (DocumentController::setTerminationKeep), on the turn after a change
  // or before an answer that reports it (publishQueuedChanges).
  void publishForQuit();

  // Media restore.
  void restoreAssetsFromManifest();
  void finishRestoredMediaScan(const std::vector<RestoredMediaCandidate>& candidates,
                               const std::set<std::string>& existingRefs, const std::set<std::string>& unansweredRefs,
                               std::set<std::string> initialMissingRefs,
                               int64_t initialMissingCount, int64_t manifestEntries);

  // Thumbnail.
  void generateThumbnail();
  std::vector<ThumbnailCandidate> thumbnailCandidates() const;
  // Looks at candidates[next] on a media read, bounded, then at the next
  // one while none gave a picture.
  void searchThumbnailFrom(std::shared_ptr<const std::vector<ThumbnailCandidate>> candidates, size_t next,
                           int64_t fps);
  void storeThumbnail(std::string jpeg);

  VideoProjectEnvironment environment_;
  std::shared_ptr<ProjectNeighbours> neighbours_;
  std::shared_ptr<MediaMetadataSource> metadataSource_;
  std::unique_ptr<EditorViewModel> editorViewModel_;

  std::optional<ProjectFile> loadedProjectFile_;
  std::optional<MediaManifest> loadedManifest_;
  std::optional<GenerationLog> loadedGenerationLog_;
  std::string loadedManifestDigest_;
  std::atomic<bool> manifestLoadFailed_{false};  // cleared by a write

  // The save snapshot: filled on the main thread, taken once by write().
  std::mutex snapshotMutex_;
  std::optional<ProjectFile> snapshotProjectFile_;
  std::optional<MediaManifest> snapshotManifest_;
  std::optional<GenerationLog> snapshotGenerationLog_;
  std::optional<std::string> snapshotThumbnail_;
  std::optional<std::vector<ChatSessionFile>> snapshotChatSessionFiles_;
  std::vector<std::string> snapshotRemovedChatFiles_;
  std::vector<std::string> snapshotUnsavedChats_;
  std::optional<QUrl> snapshotSourceProjectURL_;
  bool snapshotPreparedForWrite_ = false;
  uint64_t snapshotSequence_ = 0;  // of the capture (TerminationKeep)
  std::function<void(const std::string&)> snapshotListVoucher_;

  struct TerminationKeep;
  std::shared_ptr<TerminationKeep> terminationKeep_;
  bool publishScheduled_ = false;

  // The package held open and project.json as this document last saw it;
  // read and written by the main thread and the writer.
  mutable std::mutex packageMutex_;
  package::PackageLock packageLock_;
  std::optional<FileStamp> projectFileStamp_;

  std::optional<std::string> cachedThumbnail_;
  bool thumbnailInFlight_ = false;
};

}  // namespace tremvalo
