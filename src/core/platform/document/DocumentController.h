#pragma once
// The list of open documents, and the saves that stand in for the system
// autosave at quit: on quit, on session logout and on SIGTERM every edited
// document with a location is saved synchronously before the process ends.
//
// Edits are never dropped because their package cannot be written. The
// first autosave of a document that fails is shown (the presenter's
// alert); a save at quit, logout or close that fails asks where to save
// the edits instead, or whether to discard them. Without a presenter (no
// window to ask) and on a terminating signal the edits go into a recovery
// copy beside the package, else in the app's recovery folder; the log says
// where, and so does the next start (recoveredCopies()).
//
// Main thread only. SIGTERM, SIGINT (Ctrl+C in a terminal), SIGHUP (a
// closed terminal or session) and SIGQUIT (Ctrl+\) all save: their
// handler only writes one byte to a pipe; the main loop sees it through a
// socket notifier, saves, and exits with status 0. Repeats while the
// documents are being saved are ignored, so a second signal never cuts a
// slow save short (SIGKILL still ends a stuck one).
//
// A signal's end is bounded whatever the interface thread is doing: a
// watchdog thread gives the main thread kTerminationBound from the first
// signal to save and exit. Past it (the interface thread held by a long
// job, or still saving), the watchdog writes what each document last
// published for it (setTerminationKeep) and ends the process, with
// status 0 when every keep wrote, else 1. A document publishes on the turn
// after a change, or sooner when an answer reporting it goes out
// (publishQueuedChanges); a keep that cannot write into its package writes
// a recovery copy. The display connection's end, after which Qt's X11
// plugin calls exit(1), runs the same keeps first (keepOnDisplayLoss).
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include "core/platform/document/Document.h"
#include "core/platform/document/DocumentError.h"

namespace tremvalo {

class Document;

class DocumentController : public QObject {
  Q_OBJECT

 public:
  static DocumentController& shared();

  // Open documents in the order they were added; destroyed ones drop out.
  std::vector<Document*> documents() const;
  // Adding a document twice keeps its first place.
  void addDocument(Document* document);
  void removeDocument(Document* document);

  // Connects the quit and logout paths of the running application object
  // and installs the handler of the terminating signals and the watch for
  // the display connection's end. Once per process; later calls do
  // nothing.
  void installShutdownHandlers();
  // Whether a terminating signal, or the session manager's Die during a
  // logout's saves, ended the main loop (the edits saved or kept).
  bool terminationRequested() const { return terminating_; }

  // Four seconds: a session's end or a service stop gives a few seconds
  // before it kills, and a save of a project's files takes well under one.
  static constexpr std::chrono::milliseconds kTerminationBound{4000};
  // What the watchdog runs for a document past the bound, on its own
  // thread: writes the document's last published state, true when it is
  // on disk (or nothing was left to write). It must reach nothing the
  // main thread owns. One per key; any thread.
  void setTerminationKeep(const void* key, std::function<bool()> keep);
  void forgetTerminationKeep(const void* key);
  // Runs every keep now, on the calling thread, as the watchdog does past
  // the bound; true when each wrote. For an end that leaves no bound (the
  // display connection broke, and Qt exits next).
  bool writeLastPublished();
  // The display connection broke and the window system ends the process
  // next: the changes still queued are published (on the main thread) and
  // every keep writes, as past the bound. Run by the message Qt prints then.
  void keepOnDisplayLoss();

  // A document's change not yet handed to its keep: `publish` hands it on
  // (main thread), at the latest when publishQueuedChanges() runs. One per
  // key; a later one replaces it, an empty one drops it.
  void queuePublication(const void* key, std::function<void()> publish);
  // Publishes every queued change now. Called before an answer that
  // reports an edit goes out, so that a quit cut short by a later call
  // still writes what was answered. Main thread.
  void publishQueuedChanges();

  // What the windows show and ask.
  class Presenter {
   public:
    virtual ~Presenter() = default;
    // The document's first failed autosave since it last saved.
    virtual void autosaveFailed(Document& document, const DocumentError& error) = 0;
    // A save of the document succeeded after one failed: what was shown of
    // the failure no longer holds.
    virtual void savedAgain(Document& document) = 0;
    // Its edits could not be saved: the location of a new package to save
    // them to, or none to discard them.
    virtual std::optional<QUrl> locationForUnsavedEdits(Document& document, const DocumentError& error) = 0;
  };
  // Not owned; none by default.
  void setPresenter(Presenter* presenter) { presenter_ = presenter; }

  // Called by the document when an autosave fails (see Presenter).
  void autosaveFailed(Document& document, const DocumentError& error);
  // Called by the document when a save succeeds after a failed one.
  void savedAgain(Document& document);
  // After a save that failed with `error`: saves the edits where the
  // presenter says (asking again while that fails) or, with nobody to
  // ask, into a recovery copy. False when they were discarded or no copy
  // could be written.
  bool keepUnsavedEdits(Document& document, DocumentError error);
  // Writes the document as a new package beside its own, else in the
  // app's recovery folder, named "<name> (відновлено).tremvalo" (numbered
  // when taken). Beside it only while the package's folder is still the
  // one it was opened in (the same device, inode and mount: not an empty
  // mount point left by a drive or a bind mount that went away). A copy
  // that fails is removed again. The copy's
  // location, or none when neither could be written; the log says where.
  std::optional<QUrl> writeRecoveryCopy(Document& document);
  // The same for a package written by `write` (given the copy's location),
  // of the package at `packagePath` whose folder was `openedFolder` when
  // it was opened. Any thread (the quit watchdog writes its copies so).
  struct RecoveryWrite {
    bool written = false;
    std::string error;     // when not written
    bool abandon = false;  // nothing more to try (the document is gone)
  };
  static std::optional<QUrl> writeRecoveryCopy(const std::string& packagePath, const std::string& name,
                                               const std::optional<FolderIdentity>& openedFolder,
                                               const std::function<RecoveryWrite(const QUrl&)>& write);
  // Recovery copies written by earlier runs and not yet announced (noted
  // as their writing starts: one cut off holds no project.json); reading
  // them forgets them.
  static QStringList takeRecoveredCopies();

 public slots:
  // Each edited document with a location, saved in place one after
  // another on this thread; edits that cannot be saved are kept
  // (keepUnsavedEdits).
  void saveAllEditedDocuments();

 public:
  // The same at a session's logout: edits that cannot be saved are asked
  // about only when `mayAsk` (the session manager's leave to interact,
  // asked once when a question is first due) allows it, else they go into
  // a recovery copy. A quit event meanwhile (the session manager's Die,
  // also while its leave is awaited or a question shows) ends the asking:
  // the question's answer is not awaited, its edits and those of the
  // documents left go into recovery copies, and the main loop is made to
  // end as after a terminating signal (terminationRequested()).
  void saveAllEditedDocumentsAtLogout(const std::function<bool()>& mayAsk);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void documentsChanged();

 private:
  DocumentController() = default;
  void installTerminationHandler();
  void onTerminationRequested();
  void watchTermination();
  void stopWatchdog();
  // Adds the copy to (or takes it off) those the next start announces.
  static void noteRecoveredCopy(const QString& path, bool noted);

  std::vector<QPointer<Document>> documents_;
  Presenter* presenter_ = nullptr;
  bool shutdownHandlersInstalled_ = false;
  bool terminating_ = false;
  std::thread watchdog_;
  std::mutex keepsMutex_;
  std::map<const void*, std::function<bool()>> keeps_;
  std::map<const void*, std::function<void()>> publications_;  // main thread
  std::function<bool()> mayAskAtLogout_;                        // during a logout's saves
};

}  // namespace tremvalo
