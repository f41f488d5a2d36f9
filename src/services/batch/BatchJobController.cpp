/*
 * Drives a batch job from start to finish and mirrors it to disk. start, resume and retryFailed
 * set the job to running, announce and save it, and only then launch runLoop, which stops at once
 * if the state is not running. The loop marks the first queued item as running, awaits process,
 * and turns a normal return or an exception into an Outcome that is written back to the item.
 * pause and cancel reach a working loop in two ways: through the shared job_ state and through its
 * cancellation token.
 */
#include "services/batch/BatchJobController.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>

#include <QTextBoundaryFinder>

#include "core/platform/async/Async.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/base/ReferenceDate.h"
#include "engine/editor/ToolError.h"
#include "session/document/ProjectPackage.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

// How often a new loop looks again while an older one still holds its item.
constexpr std::chrono::milliseconds kLoopWaitStep{10};

// The first `limit` user-perceived characters of the text.
std::string firstCharacters(const std::string& text, int limit) {
  // Works on grapheme boundaries, because cutting the UTF-8 bytes could split a character. With
  // limit 2, "abc" gives the boundaries 1 and 2 and returns "ab". A text that runs out of
  // boundaries first is returned unchanged.
  const QString s = QString::fromStdString(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  int count = 0;
  qsizetype end = 0;
  while (count < limit) {
    const qsizetype next = finder.toNextBoundary();
    if (next < 0) return text;
    end = next;
    ++count;
  }
  return s.left(end).toStdString();
}

// How processing an item ended. The text is filled for paused, where it becomes the pause reason,
// and for failed, where it becomes the item's error.
struct Outcome {
  enum class Kind { done, requeued, paused, failed } kind = Kind::done;
  std::string text;
};

}  // namespace

BatchJobController::BatchJobController(BatchTranscriber transcriber) : transcriber_(std::move(transcriber)) {}

BatchJobController::~BatchJobController() {
  // A loop may still be suspended at this point. Tripping its token ends the wait early, and its
  // QPointer then tells it that the controller is gone.
  if (runCancel_) runCancel_->cancel();
}

BatchJobController* BatchJobController::of(EditorViewModel& editor) {
  return dynamic_cast<BatchJobController*>(&editor.batch());
}

// Dereferences without a check, so callers must know that a session is attached and still alive,
// which after a suspension means checking again.
EditorViewModel& BatchJobController::session() const { return *editor_; }

std::optional<std::string> BatchJobController::persistPath() const {
  // Worked out on each call, so a project that gets a new location is saved there from the next
  // persist on.
  if (!editor_ || !editor_->projectURL()) return std::nullopt;
  return (std::filesystem::path(filename::localPath(*editor_->projectURL())) / package::kBatchFileName).string();
}

void BatchJobController::setJob(std::optional<BatchJob> job) {
  // Compares whole jobs by value, so setting an equal job emits no signal.
  if (job == job_) return;
  job_ = std::move(job);
  changed();
}

// The pointer leads into job_->items and is good only until the job is replaced or reset. Look the
// item up again after a co_await instead of keeping it.
BatchItem* BatchJobController::item(const std::string& id) {
  if (!job_) return nullptr;
  for (BatchItem& i : job_->items)
    if (i.id == id) return &i;
  return nullptr;
}

// Announces the stage but does not save it. It reaches the file with the next persist.
void BatchJobController::setStage(const std::string& itemId, const std::string& stage) {
  if (BatchItem* i = item(itemId)) {
    i->stage = stage;
    changed();
  }
}

void BatchJobController::attach(EditorViewModel& editor) {
  editor_ = &editor;
  loadPersisted();
}

void BatchJobController::loadPersisted() {
  // A job already in memory wins over the file, so attaching again does not overwrite it.
  if (job_) return;
  const auto path = persistPath();
  if (!path) return;
  auto bytes = files::readAll(*path, kMaxBatchFileBytes);
  if (!bytes) {
    // A missing file is the normal case of a project without a batch. Other read errors mark the
    // file as unread, which stops persist and persistDelete from touching it.
    if (bytes.error().code != ENOENT) keepUnread(*path, bytes.error().message);
    return;
  }
  auto job = decodeBatchFile(*bytes);
  if (!job) return keepUnread(*path, "not a batch file");
  // pause saves while an item may still be in progress, so a running item can turn up even under a
  // paused job. No loop is working on it now, and the run loop picks only queued items, so it has
  // to go back to the queue.
  for (BatchItem& i : job->items)
    if (i.status == BatchItemStatus::running) i.status = BatchItemStatus::queued;
  if (job->state == BatchJobState::running) {
    job->state = BatchJobState::paused;
    job->pauseReason = kRestoredReason;
  }
  setJob(std::move(job));
}

void BatchJobController::keepUnread(const std::string& path, const std::string& why) {
  unreadFile_ = path;
  Log::app().error("batch state not read, kept as it is: " + why);
}

void BatchJobController::persist() {
  const auto path = persistPath();
  // The block applies to that one path. A job can still run in memory beside an unread file, and
  // it is saved again once the project has another path.
  if (!path || !job_ || path == unreadFile_) return;
  auto bytes = encodeBatchFile(*job_);
  if (!bytes) return;
  (void)files::writeAtomically(*path, *bytes);
}

void BatchJobController::persistDelete() {
  const auto path = persistPath();
  if (!path || path == unreadFile_) return;
  // The error_code overload keeps a failed removal from throwing.
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
}

void BatchJobController::start(BatchRecipe recipe, std::vector<BatchItem> items) {
  // Only a missing, finished or cancelled job may be replaced. Otherwise the call does nothing and
  // the new items are dropped.
  if (job_ && (job_->state == BatchJobState::idle || job_->state == BatchJobState::running ||
               job_->state == BatchJobState::paused))
    return;
  BatchJob job;
  job.recipe = std::move(recipe);
  job.items = std::move(items);
  job.state = BatchJobState::running;
  job.createdAt = refdate::now();
  job_ = std::move(job);
  changed();
  persist();
  launchLoop();
}

void BatchJobController::pause(const std::string& reason) {
  if (!job_ || job_->state != BatchJobState::running) return;
  job_->state = BatchJobState::paused;
  job_->pauseReason = reason;
  // The state is already paused here, so when the item comes back as requeued the job keeps this
  // reason.
  if (runCancel_) runCancel_->cancel();
  changed();
  persist();
}

void BatchJobController::resume() {
  if (!job_ || job_->state != BatchJobState::paused) return;
  job_->state = BatchJobState::running;
  job_->pauseReason.clear();
  changed();
  persist();
  launchLoop();
}

void BatchJobController::cancel() {
  if (runCancel_) runCancel_->cancel();
  if (!job_) return;
  job_->state = BatchJobState::cancelled;
  // Done and failed items keep their outcome.
  for (BatchItem& i : job_->items)
    if (i.status == BatchItemStatus::queued || i.status == BatchItemStatus::running)
      i.status = BatchItemStatus::skipped;
  changed();
  persist();
}

// Works on a paused or ended job. With items done, failed, failed, the result is done, queued,
// queued and a running job. Items still queued from before are run too. Without a failed item
// nothing is changed, announced or saved.
void BatchJobController::retryFailed() {
  if (!job_ || job_->state == BatchJobState::running) return;
  bool any = false;
  for (BatchItem& i : job_->items) {
    if (i.status != BatchItemStatus::failed) continue;
    i.status = BatchItemStatus::queued;
    // Must be cleared here, because a later success clears only the stage and would leave the old
    // message on a done item.
    i.error.clear();
    any = true;
  }
  if (!any) return;
  job_->state = BatchJobState::running;
  job_->pauseReason.clear();
  changed();
  persist();
  launchLoop();
}

void BatchJobController::clearFinished() {
  if (!job_ || (job_->state != BatchJobState::finished && job_->state != BatchJobState::cancelled)) return;
  job_.reset();
  changed();
  persistDelete();
}

void BatchJobController::launchLoop() {
  // Each loop gets a source of its own. The older loop keeps its tripped token and cannot be
  // revived by the new one.
  if (runCancel_) runCancel_->cancel();
  runCancel_.emplace();
  runLoop(QPointer<BatchJobController>(this), runCancel_->token());
}

QCoro::Task<> BatchJobController::runLoop(QPointer<BatchJobController> self, CancellationToken token) {
  if (!self) co_return;
  // Counts waiting loops too, so it can exceed one for a while. An exit taken while the controller
  // is alive has to count back down.
  ++self->activeLoops_;
  // Starts in a later turn, and only once an older loop has given back
  // the item it was working on.
  do {
    auto waited = co_await async::sleepFor(self->itemInProgress_ ? kLoopWaitStep : std::chrono::milliseconds(0), token);
    if (!self) co_return;
    if (!waited) {
      --self->activeLoops_;
      co_return;
    }
  } while (self->itemInProgress_);

  for (;;) {
    // Checked on each pass, since pause, cancel or clearFinished may have run during the last
    // yield.
    if (token.isCancelled() || !self->job_ || self->job_->state != BatchJobState::running) break;
    BatchJob& job = *self->job_;
    auto next = std::find_if(job.items.begin(), job.items.end(),
                             [](const BatchItem& i) { return i.status == BatchItemStatus::queued; });
    if (next == job.items.end()) {
      job.state = BatchJobState::finished;
      self->changed();
      self->persist();
      break;
    }
    // Not saved at this point, so after a restart the file may still show the item as queued and
    // it is run again.
    next->status = BatchItemStatus::running;
    // A copy, because job and next may dangle once the coroutine suspends.
    const std::string itemId = next->id;
    self->changed();

    self->itemInProgress_ = true;
    Outcome outcome;
    // The handlers only note the outcome. The item is updated further down, after the check that
    // the controller still exists.
    try {
      auto processing = process(self, itemId, token);
      co_await processing;
    } catch (const CancellationError&) {
      outcome = {Outcome::Kind::requeued, {}};
    } catch (const BatchPauseError& e) {
      outcome = {Outcome::Kind::paused, e.message};
    } catch (const BatchError& e) {
      outcome = {Outcome::Kind::failed, e.message};
    } catch (const ToolError& e) {
      outcome = {Outcome::Kind::failed, e.message};
    } catch (const std::exception& e) {
      outcome = {Outcome::Kind::failed, e.what()};
    } catch (...) {
      outcome = {Outcome::Kind::failed, "Невідома помилка"};
    }
    if (!self) co_return;
    self->itemInProgress_ = false;

    BatchItem* item = self->item(itemId);
    if (item) {
      switch (outcome.kind) {
        case Outcome::Kind::done:
          item->status = BatchItemStatus::done;
          item->stage.clear();
          break;
        // The job's state is left to whoever tripped the token.
        case Outcome::Kind::requeued:
          item->status = BatchItemStatus::queued;
          item->stage.clear();
          break;
        case Outcome::Kind::paused:
          item->status = BatchItemStatus::queued;
          item->stage.clear();
          self->job_->state = BatchJobState::paused;
          self->job_->pauseReason = outcome.text;
          break;
        // The stage is kept, so it still shows where the item failed.
        case Outcome::Kind::failed:
          item->status = BatchItemStatus::failed;
          item->error = firstCharacters(outcome.text, kErrorLength);
          break;
      }
      self->changed();
      self->persist();
    }
    // Going on would pick the same item again, as it is back in the queue.
    if (outcome.kind == Outcome::Kind::requeued || outcome.kind == Outcome::Kind::paused) break;
    // One item per main-loop turn: a long job of quick items never freezes
    // the window, and pause or cancel get their say in between.
    auto yielded = co_await async::sleepFor(std::chrono::milliseconds(0), token);
    if (!self) co_return;
    if (!yielded) break;
  }
  if (self) --self->activeLoops_;
}

}  // namespace tremvalo
