#pragma once
// The base of a document that a window is built around: where it lives and
// of which type it is, whether it has unsaved changes, and saving.
//
// Edited state. Changes move the document between states: a step done
// makes a new state, an undo goes back one, a redo forward again (through
// the undo manager, or updateChangeCount()). The document is edited while
// its current state is not the one last saved, so undoing back to the
// saved state clears it, and a new change made after undoing past it can
// never clear it again. A successful save marks the state it captured when
// it started, so changes made while the files were being written keep the
// document edited for the next save.
//
// Saving. save() runs one save at a time; a request made while another
// runs waits its turn, and a waiting autosave in place gives way to any
// later request, whose result it then shares. The subclass's write()
// produces the files. When canAsynchronouslyWrite() allows it, write()
// runs on the document's own writer thread and the main thread waits only
// until the writer calls unblockUserInteraction() (or returns), so state
// captured on the main thread before the save is taken before the next
// main-loop turn can change it. Completions run on the main thread.
//
// Autosave in place. When autosavesInPlace() answers true, an edited
// document with a location saves itself autosaveDelay() after it became
// edited, and scheduleCheckpointAutosave() saves it on the next turn of the
// main loop however many requests that turn made. There is no system
// autosave at quit here: DocumentController saves every edited document
// synchronously on quit, logout and SIGTERM, and close() saves an edited
// document before it lets go.
//
// Threads. Everything is main-thread only except write() and
// unblockUserInteraction(), which run on the writer thread during an
// asynchronous save. A subclass that overrides write() calls
// waitForPendingWrites() first thing in its destructor, so that no write
// runs on a half-destroyed object.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include "core/platform/base/Expected.h"
#include "core/platform/document/DocumentError.h"

class QTimer;

namespace tremvalo {

class UndoManager;

// Which folder a path reaches: its device and inode, and the mount it is
// reached through where the system tells (statx's mount id). A bind mount
// keeps the device of the folder it shows, so the device alone cannot tell
// a project folder from the bare mount point it leaves when it goes.
struct FolderIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  std::optional<uint64_t> mountId;

  // The same device and inode, and the same mount where both know theirs.
  bool isSameFolder(const FolderIdentity& other) const {
    return device == other.device && inode == other.inode &&
           (!mountId || !other.mountId || *mountId == *other.mountId);
  }
};
// None when `folder` is not a folder or cannot be examined.
std::optional<FolderIdentity> folderIdentityOf(const std::filesystem::path& folder);

enum class SaveOperation {
  save,             // to the document's location, or its first location
  saveAs,           // to a new location, which becomes the document's
  autosaveInPlace,  // over the current location; the location stays
};

class Document : public QObject {
  Q_OBJECT

 public:
  enum class ChangeType { done, undone, redone, cleared };
  // The state a save captured when it started.
  struct ChangeCountToken {
    uint64_t state = 0;
  };
  using SaveCompletion = std::function<void(const std::optional<DocumentError>&)>;

  static constexpr std::chrono::milliseconds kDefaultAutosaveDelay{5000};
  // Steps the undo history keeps, the oldest going first. A step holds the
  // clip lists of the tracks its edit changed (a pointer a clip: 16 KB for
  // a track of 1,000 clips), so an unlimited history grows with every edit.
  static constexpr int kUndoLevels = 1000;

  explicit Document(QObject* parent = nullptr);
  ~Document() override;

  // ---- Location and type ----
  const std::optional<QUrl>& fileURL() const { return fileURL_; }
  // Also records which folder the location is in.
  virtual void setFileURL(std::optional<QUrl> url);
  // The folder the location was in when the location was set; none when
  // that folder could not be examined. A folder that is gone, or is
  // another folder now, is not where the document was opened: a drive was
  // unplugged, or a bind mount taken away, and its mount point is left.
  const std::optional<FolderIdentity>& locationFolder() const { return locationFolder_; }
  const QString& fileType() const { return fileType_; }
  void setFileType(QString type) { fileType_ = std::move(type); }
  // The location's modification date as of the last read or save.
  const std::optional<QDateTime>& fileModificationDate() const { return fileModificationDate_; }
  void setFileModificationDate(std::optional<QDateTime> date) { fileModificationDate_ = std::move(date); }
  // When the file at a local URL was last changed (to the millisecond, as
  // QFileInfo gives it), read from the path's own bytes; none when nothing
  // is there.
  static std::optional<QDateTime> modificationDate(const QUrl& url);
  // The location's last path component without its extension, or
  // "Untitled" without a location.
  virtual QString displayName() const;

  // Owned by the document; lives as long as it does. Keeps kUndoLevels
  // steps.
  UndoManager* undoManager() const { return undoManager_; }

  // ---- Edited state ----
  bool isDocumentEdited() const { return savedState_ != currentState(); }
  // cleared marks the current state as saved.
  virtual void updateChangeCount(ChangeType change);
  ChangeCountToken changeCountToken() const { return {currentState()}; }
  // After a successful save that captured `token`.
  virtual void updateChangeCount(const ChangeCountToken& token, SaveOperation operation);

  // ---- Saving ----
  virtual bool autosavesInPlace() const { return false; }
  virtual bool canAsynchronouslyWrite(const QUrl& url, const QString& type, SaveOperation operation) const {
    return false;
  }
  // Writes the document to `url` through write(); on success a save or
  // Save As makes `url` the document's location and the edited state
  // drops what this save captured.
  virtual void save(const QUrl& url, const QString& type, SaveOperation operation, SaveCompletion completion);
  // A plain save to the current location; fails without one.
  void saveDocument(SaveCompletion completion = {});
  void saveDocumentAs(const QUrl& url, SaveCompletion completion = {});
  // An autosave in place; does nothing (and succeeds) without a location.
  void autosave(SaveCompletion completion = {});
  // Waits for a write in progress, then, when the document is edited and
  // has a location, saves it in place on this thread before returning.
  // Requests still waiting are answered with this save's result.
  std::optional<DocumentError> saveEditedSynchronously();
  // Waits for a write in progress, then saves as `url` on this thread.
  std::optional<DocumentError> saveAsSynchronously(const QUrl& url);
  // The error of the last save when it failed; none once one succeeds.
  const std::optional<DocumentError>& lastSaveError() const { return lastSaveError_; }
  bool hasSaveInProgress() const { return writeJob_ != nullptr || writingOnMainThread_; }
  // Blocks until the write in progress (if any) has ended and its
  // completion has run.
  void waitForPendingWrites();

  // One autosave in place on the next main-loop turn, however often this
  // is called before it runs; nothing for a document without a location.
  void scheduleCheckpointAutosave();
  bool isCheckpointAutosaveScheduled() const { return checkpointScheduled_; }

  std::chrono::milliseconds autosaveDelay() const { return autosaveDelay_; }
  void setAutosaveDelay(std::chrono::milliseconds delay) { autosaveDelay_ = delay; }

  // Produces the document's files at `url`. Called on the writer thread
  // for an asynchronous save, else on the main thread.
  virtual Expected<void, DocumentError> write(const QUrl& url, const QString& type) = 0;
  // Called by write() once it has taken what it needs from the document.
  void unblockUserInteraction();

  // Saves an edited document (edits that cannot be saved go where the
  // document controller keeps them), then leaves the controller's list.
  virtual void close();
  bool isClosed() const { return closed_; }

 signals:
  void documentEditedChanged(bool edited);
  void fileURLChanged();
  void closed();

 protected:
  // A checkpoint autosave reported an error.
  virtual void checkpointAutosaveFailed(const DocumentError& error) {}
  static bool isMainThread();

 private:
  struct SaveRequest;
  struct WriteJob;

  void enqueue(SaveRequest request);
  void startSave(SaveRequest request);
  std::optional<DocumentError> runWrite(const QUrl& url, const QString& type);
  void jobFinished(const std::shared_ptr<WriteJob>& job);
  void finishSave(SaveRequest request, const std::optional<DocumentError>& error);
  void startNextQueued();
  void scheduleAutosaveIfNeeded();
  uint64_t currentState() const { return history_[position_]; }
  void moveTo(const std::function<void()>& change);
  std::optional<DocumentError> saveSynchronously(const QUrl& url, SaveOperation operation);

  std::optional<QUrl> fileURL_;
  std::optional<FolderIdentity> locationFolder_;
  QString fileType_;
  std::optional<QDateTime> fileModificationDate_;
  std::optional<DocumentError> lastSaveError_;
  UndoManager* undoManager_ = nullptr;
  // The states reachable by undo and redo, oldest first; ids never repeat.
  std::vector<uint64_t> history_{0};
  size_t position_ = 0;
  uint64_t nextState_ = 1;
  uint64_t savedState_ = 0;
  bool closed_ = false;
  bool checkpointScheduled_ = false;
  bool writingOnMainThread_ = false;
  bool synchronousOnly_ = false;
  std::chrono::milliseconds autosaveDelay_ = kDefaultAutosaveDelay;
  QTimer* autosaveTimer_ = nullptr;
  std::vector<SaveRequest> queue_;
  std::shared_ptr<WriteJob> writeJob_;
  // One writer thread per document: a save never waits behind other work.
  QThreadPool writerPool_;
};

}  // namespace tremvalo
