#include "core/platform/document/Document.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include "core/platform/base/FileOps.h"
#include "core/platform/document/DocumentController.h"
#include "core/platform/undo/UndoManager.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tremvalo-document-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  QUrl url(const std::string& name) const {
    return QUrl::fromLocalFile(QString::fromStdString((path / name).string()));
  }
};

std::string contents(const QUrl& url) {
  std::ifstream in(url.toLocalFile().toStdString(), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A one-line text document. Its write takes the text, unblocks the main
// thread and only then writes, as a real snapshot-then-write document does.
class NoteDocument : public Document {
 public:
  std::string text;
  bool async = false;
  std::function<void()> afterUnblock;  // runs on the writing thread
  std::optional<DocumentError> failWith;
  std::atomic<int> writes{0};

  NoteDocument() { setFileType("note"); }
  ~NoteDocument() override { waitForPendingWrites(); }

  bool autosavesInPlace() const override { return true; }
  bool canAsynchronouslyWrite(const QUrl&, const QString&, SaveOperation) const override { return async; }
  Expected<void, DocumentError> write(const QUrl& url, const QString&) override {
    const std::string captured = text;
    unblockUserInteraction();
    if (afterUnblock) afterUnblock();
    ++writes;
    if (failWith) return unexpected(*failWith);
    auto written = files::writeAtomically(url.toLocalFile().toStdString(), captured);
    if (!written) return unexpected(DocumentError::fileSystem(written.error().code, written.error().message));
    return Ok{};
  }

  // An undoable edit, registered as its own step.
  void edit(const std::string& to) {
    const std::string from = text;
    text = to;
    undoManager()->registerUndo(this, [this, from] { edit(from); });
  }
};

// Saves and waits for the completion; the error, if any.
std::optional<DocumentError> saveAndWait(Document& doc, const QUrl& url, SaveOperation op) {
  bool done = false;
  std::optional<DocumentError> result;
  doc.save(url, doc.fileType(), op, [&](const std::optional<DocumentError>& e) {
    result = e;
    done = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
  return result;
}

class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override { doc.undoManager()->setGroupsByEvent(false); }
  TempDir dir;
  NoteDocument doc;
};

TEST_F(DocumentTest, EditedStateFollowsUndoAndRedo) {
  std::vector<bool> seen;
  QObject::connect(&doc, &Document::documentEditedChanged, [&](bool edited) { seen.push_back(edited); });
  EXPECT_FALSE(doc.isDocumentEdited());
  doc.edit("a");
  EXPECT_TRUE(doc.isDocumentEdited());
  doc.edit("b");
  ASSERT_TRUE(doc.undoManager()->undo());
  EXPECT_TRUE(doc.isDocumentEdited());
  ASSERT_TRUE(doc.undoManager()->undo());
  EXPECT_FALSE(doc.isDocumentEdited()) << "undoing every change returns to the saved state";
  ASSERT_TRUE(doc.undoManager()->redo());
  EXPECT_TRUE(doc.isDocumentEdited());
  doc.updateChangeCount(Document::ChangeType::cleared);  // saved here
  EXPECT_FALSE(doc.isDocumentEdited());
  ASSERT_TRUE(doc.undoManager()->undo());
  doc.edit("c");  // a new change where the saved state was undone
  ASSERT_TRUE(doc.undoManager()->undo());
  EXPECT_TRUE(doc.isDocumentEdited()) << "the same number of steps is not the saved content";
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false, true}));
}

// The history keeps the newest steps; undoing all of them leaves the
// document at the oldest state kept, still edited.
TEST_F(DocumentTest, TheHistoryKeepsItsNewestSteps) {
  for (int i = 1; i <= Document::kUndoLevels + 5; ++i) doc.edit(std::to_string(i));
  int undone = 0;
  while (doc.undoManager()->undo()) ++undone;
  EXPECT_EQ(undone, Document::kUndoLevels);
  EXPECT_EQ(doc.text, "5");
  EXPECT_TRUE(doc.isDocumentEdited());
}

TEST_F(DocumentTest, SaveWritesClearsEditedAndAdoptsTheLocation) {
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "asynchronous" : "on the main thread");
    doc.async = async;
    const QUrl url = dir.url(async ? "async.txt" : "sync.txt");
    doc.edit(async ? "written off the main thread" : "written here");
    EXPECT_EQ(saveAndWait(doc, url, SaveOperation::save), std::nullopt);
    EXPECT_EQ(contents(url), doc.text);
    EXPECT_FALSE(doc.isDocumentEdited());
    EXPECT_EQ(doc.fileURL(), url);
    EXPECT_TRUE(doc.fileModificationDate().has_value());
  }
  EXPECT_EQ(doc.displayName(), "async");
}

TEST_F(DocumentTest, FailedSaveKeepsEditedStateAndLocation) {
  doc.setFileURL(dir.url("note.txt"));
  doc.edit("unsaved");
  doc.failWith = DocumentError::fileSystem(ENOSPC, "No space left on device");
  const auto error = saveAndWait(doc, dir.url("elsewhere.txt"), SaveOperation::saveAs);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, ENOSPC);
  EXPECT_TRUE(doc.isDocumentEdited());
  EXPECT_EQ(doc.fileURL(), dir.url("note.txt"));
}

TEST_F(DocumentTest, ChangesMadeWhileWritingStayEditedForTheNextSave) {
  doc.async = true;
  doc.setFileURL(dir.url("note.txt"));
  doc.edit("first");
  std::promise<void> editMade;
  std::shared_future<void> editMadeFuture = editMade.get_future().share();
  doc.afterUnblock = [editMadeFuture] { editMadeFuture.wait(); };

  bool done = false;
  doc.autosave([&](const std::optional<DocumentError>& e) {
    EXPECT_EQ(e, std::nullopt);
    done = true;
  });
  // The writer has taken its text; this edit belongs to the next save.
  doc.edit("second");
  editMade.set_value();
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
  doc.afterUnblock = nullptr;
  EXPECT_EQ(contents(*doc.fileURL()), "first");
  EXPECT_TRUE(doc.isDocumentEdited());
}

TEST_F(DocumentTest, SavesRunOneAtATimeAndAWaitingAutosaveJoinsTheNextRequest) {
  doc.async = true;
  doc.setFileURL(dir.url("note.txt"));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  doc.afterUnblock = [released] { released.wait(); };

  std::vector<std::string> finished;
  auto record = [&](std::string name) {
    return [&finished, name](const std::optional<DocumentError>& e) {
      EXPECT_EQ(e, std::nullopt);
      finished.push_back(name);
    };
  };
  doc.edit("one");
  doc.autosave(record("running"));
  doc.edit("two");
  doc.autosave(record("queued autosave"));
  doc.edit("three");
  doc.save(dir.url("copy.txt"), "note", SaveOperation::saveAs, record("save as"));
  EXPECT_TRUE(doc.hasSaveInProgress());
  release.set_value();
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 3; }, 10000));
  EXPECT_EQ(finished, (std::vector<std::string>{"running", "queued autosave", "save as"}));
  EXPECT_EQ(doc.writes.load(), 2);
  EXPECT_EQ(contents(dir.url("note.txt")), "one");
  EXPECT_EQ(contents(dir.url("copy.txt")), "three");
  EXPECT_EQ(doc.fileURL(), dir.url("copy.txt"));
  EXPECT_FALSE(doc.isDocumentEdited());
}

TEST_F(DocumentTest, EditedDocumentAutosavesInPlaceAfterTheDelay) {
  doc.setAutosaveDelay(std::chrono::milliseconds(30));
  doc.setFileURL(dir.url("note.txt"));
  doc.edit("autosaved");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !doc.isDocumentEdited(); }, 10000));
  EXPECT_EQ(contents(dir.url("note.txt")), "autosaved");
  EXPECT_EQ(doc.writes.load(), 1);
}

TEST_F(DocumentTest, CheckpointRequestsInOneTurnMakeOneAutosave) {
  doc.setAutosaveDelay(std::chrono::hours(1));
  doc.scheduleCheckpointAutosave();
  EXPECT_FALSE(doc.isCheckpointAutosaveScheduled()) << "nothing to autosave into without a location";

  doc.setFileURL(dir.url("note.txt"));
  doc.text = "checkpoint";
  for (int i = 0; i < 25; ++i) doc.scheduleCheckpointAutosave();
  EXPECT_EQ(doc.writes.load(), 0) << "the autosave waits for the next main-loop turn";
  QTest::qWait(50);
  EXPECT_EQ(doc.writes.load(), 1);
  EXPECT_EQ(contents(dir.url("note.txt")), "checkpoint");
  doc.scheduleCheckpointAutosave();
  QTest::qWait(50);
  EXPECT_EQ(doc.writes.load(), 2) << "a later turn gets its own autosave";
}

TEST_F(DocumentTest, CheckpointFailureReachesTheHook) {
  struct Failing : NoteDocument {
    std::vector<std::string> failures;
    void checkpointAutosaveFailed(const DocumentError& e) override { failures.push_back(e.description); }
  } failing;
  failing.setFileURL(dir.url("note.txt"));
  failing.failWith = DocumentError::fileWriteUnknown();
  failing.scheduleCheckpointAutosave();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !failing.failures.empty(); }, 10000));
  EXPECT_EQ(failing.failures, (std::vector<std::string>{DocumentError::fileWriteUnknown().description}));
}

TEST_F(DocumentTest, ControllerSavesEveryEditedDocumentSynchronously) {
  NoteDocument clean, untitled;
  doc.setAutosaveDelay(std::chrono::hours(1));
  doc.async = true;
  doc.setFileURL(dir.url("edited.txt"));
  doc.edit("edited");
  clean.setFileURL(dir.url("clean.txt"));
  untitled.updateChangeCount(Document::ChangeType::done);  // edited, nowhere to save

  auto& controller = DocumentController::shared();
  for (Document* d :
       {static_cast<Document*>(&doc), static_cast<Document*>(&clean), static_cast<Document*>(&untitled)})
    controller.addDocument(d);
  controller.addDocument(&doc);
  EXPECT_EQ(controller.documents().size(), 3u);

  controller.saveAllEditedDocuments();  // returns only when written
  EXPECT_EQ(contents(dir.url("edited.txt")), "edited");
  EXPECT_FALSE(doc.isDocumentEdited());
  EXPECT_EQ(clean.writes.load(), 0);
  EXPECT_FALSE(fs::exists(dir.path / "clean.txt"));
  EXPECT_TRUE(untitled.isDocumentEdited());

  controller.removeDocument(&clean);
  controller.removeDocument(&untitled);
  doc.close();
  EXPECT_TRUE(controller.documents().empty());
}

// At a logout the user is asked about edits that cannot be saved only
// with the session manager's leave, asked once; without it they go into a
// recovery copy rather than a question nobody answers.
TEST_F(DocumentTest, ALogoutAsksAboutAFailedSaveOnlyWithTheSessionManagersLeave) {
  struct Asking : DocumentController::Presenter {
    int asked = 0;
    void autosaveFailed(Document&, const DocumentError&) override {}
    void savedAgain(Document&) override {}
    std::optional<QUrl> locationForUnsavedEdits(Document&, const DocumentError&) override {
      ++asked;
      return std::nullopt;
    }
  };
  for (const bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "allowed" : "not allowed");
    NoteDocument first, second;
    for (NoteDocument* d : {&first, &second}) {
      d->undoManager()->setGroupsByEvent(false);
      d->setAutosaveDelay(std::chrono::hours(1));
      d->setFileURL(dir.url(d == &first ? "first.txt" : "second.txt"));
      d->edit("unsaved");
      d->failWith = DocumentError::fileSystem(ENOSPC, "No space left on device");
      DocumentController::shared().addDocument(d);
    }
    Asking presenter;
    DocumentController::shared().setPresenter(&presenter);
    int leaveAsked = 0;
    DocumentController::shared().saveAllEditedDocumentsAtLogout([&] {
      ++leaveAsked;
      return leave;
    });
    DocumentController::shared().setPresenter(nullptr);
    EXPECT_EQ(leaveAsked, 1);
    EXPECT_EQ(presenter.asked, leave ? 2 : 0);
    // Not allowed: each went on to a recovery copy (which fails here too).
    if (leave)
      EXPECT_EQ(first.writes.load(), 1);
    else
      EXPECT_GT(first.writes.load(), 1);
    for (NoteDocument* d : {&first, &second}) DocumentController::shared().removeDocument(d);
  }
}

TEST_F(DocumentTest, CloseSavesAnEditedDocument) {
  doc.setAutosaveDelay(std::chrono::hours(1));
  doc.setFileURL(dir.url("note.txt"));
  doc.edit("saved on close");
  bool closed = false;
  QObject::connect(&doc, &Document::closed, [&] { closed = true; });
  doc.close();
  EXPECT_TRUE(closed);
  EXPECT_EQ(contents(dir.url("note.txt")), "saved on close");
}

// Runs last in its own process state: the handler is process-wide.
TEST_F(DocumentTest, SigtermSavesEditedDocumentsAndLeavesTheMainLoop) {
  doc.setAutosaveDelay(std::chrono::hours(1));
  doc.async = true;
  doc.setFileURL(dir.url("note.txt"));
  doc.edit("saved by SIGTERM");
  DocumentController::shared().addDocument(&doc);
  DocumentController::shared().installShutdownHandlers();

  QEventLoop loop;
  QTimer::singleShot(0, [] { ::raise(SIGTERM); });
  QTimer::singleShot(10000, &loop, [&] { loop.exit(99); });
  EXPECT_EQ(loop.exec(), 0);
  EXPECT_EQ(contents(dir.url("note.txt")), "saved by SIGTERM");
  EXPECT_FALSE(doc.isDocumentEdited());
  DocumentController::shared().removeDocument(&doc);
}

}  // namespace
}  // namespace tremvalo
