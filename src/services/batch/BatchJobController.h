#pragma once
// The session's batch controller: owns the one batch job of a project,
// runs its items one at a time and keeps batch.json in step with it.
//
// Threading: main thread only. The run loop is one QCoro task that holds
// the controller and the session through QPointers and checks them after
// every suspension; item processing suspends only while a media duration
// is read or a transcript is made. Pause, cancel and a new loop only trip
// the running loop's cancellation token; processing checks it before each
// recipe step and gives the item back to the queue. A new loop waits for
// the previous one to finish its item before it takes one, so two items
// never edit the session at once. Outcomes are recorded on the item with
// the same id, and dropped when the job no longer holds it.
//
// Persistence: the whole job is written (atomically) at start, pause,
// resume, cancel, a retry that requeued something, every item outcome and
// the finish; read when the controller is attached with no job in memory.
// A job that was running comes back paused ("Відновлено після
// перезапуску") and waits for the user.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "core/platform/async/Cancellation.h"
#include "core/platform/base/Expected.h"
#include "services/batch/BatchJob.h"
#include "session/ports/BatchController.h"

namespace tremvalo {

class EditorViewModel;
class MediaAsset;

// Item processing's two refusals: the first fails the item with its
// message, the second pauses the job with it and requeues the item.
struct BatchError {
  std::string message;
};
struct BatchPauseError {
  std::string message;
};

// The words of the active timeline, as pause cleaning reads them.
struct BatchTranscriptWord {
  std::string clipId;
  int64_t trackIndex = 0;
  int64_t startFrame = 0;
  int64_t endFrame = 0;
};
struct BatchTranscriptFailure {
  std::string message;
  bool fromBackend = false;         // the account backend refused or failed
  std::optional<int> httpStatus;    // the backend's status, when it answered
};
// Transcribes the session's active timeline (the agent's transcript
// service, through the cache). Installed by the program.
using BatchTranscriber = std::function<QCoro::Task<Expected<std::vector<BatchTranscriptWord>, BatchTranscriptFailure>>(
    QPointer<EditorViewModel>)>;

class BatchJobController : public QObject, public BatchController {
  Q_OBJECT

 public:
  static constexpr int kErrorLength = 200;
  static constexpr const char* kRestoredReason = "Відновлено після перезапуску";
  static constexpr const char* kUserPauseReason = "Зупинено користувачем";
  static constexpr const char* kQuotaReason =
      "Вичерпано хвилини обробки — докупіть години в Кабінеті та натисніть «Продовжити».";

  explicit BatchJobController(BatchTranscriber transcriber = {});
  ~BatchJobController() override;

  // The session's controller when it is one of these.
  static BatchJobController* of(EditorViewModel& editor);

  const std::optional<BatchJob>& job() const { return job_; }
  bool isRunning() const { return job_ && job_->state == BatchJobState::running; }
  // batch.json of the attached session's package; none without one.
  std::optional<std::string> persistPath() const;
  // Far above any real batch; a larger batch.json is not read.
  static constexpr int64_t kMaxBatchFileBytes = int64_t(32) << 20;
  // Whether a run loop is still working (tests wait for it).
  bool isLoopActive() const { return activeLoops_ > 0; }

  void attach(EditorViewModel& editor);
  void start(BatchRecipe recipe, std::vector<BatchItem> items);
  void pause(const std::string& reason);
  void resume();
  void cancel();
  void retryFailed();
  void clearFinished();
  void persist();

  // ---- Planning (BatchPlanning.cpp) ----
  struct NamedAsset {
    std::string id;
    std::string name;
  };
  struct Estimate {
    int64_t itemCount = 0;
    int64_t unknownDurationCount = 0;
    double totalMinutes = 0;
    double transcriptionMinutes = 0;
  };
  // Stable, by name as a file manager lists names (case ignored, digit
  // runs by value).
  static void sortByName(std::vector<NamedAsset>& assets);
  // "Lesson 01", "lesson_01" and "LESSON-01" share the key "lesson01".
  static std::string matchKey(const std::string& name);
  static std::vector<BatchItem> matchItems(std::vector<NamedAsset> videos, std::vector<NamedAsset> audios,
                                           AudioMatchRule rule, const std::optional<std::string>& singleAudioId);
  static Estimate estimate(const std::vector<BatchItem>& items, const BatchRecipe& recipe,
                           const EditorViewModel& editor);

 signals:
  void jobChanged();

 private:
  void setJob(std::optional<BatchJob> job);
  void changed() { emit jobChanged(); }
  void loadPersisted();
  void keepUnread(const std::string& path, const std::string& why);
  void persistDelete();
  void launchLoop();
  BatchItem* item(const std::string& id);
  void setStage(const std::string& itemId, const std::string& stage);

  static QCoro::Task<> runLoop(QPointer<BatchJobController> self, CancellationToken token);
  // ---- One item (BatchItemProcessing.cpp) ----
  static QCoro::Task<> process(QPointer<BatchJobController> self, std::string itemId, CancellationToken token);
  static QCoro::Task<int64_t> frames(QPointer<BatchJobController> self, std::shared_ptr<MediaAsset> asset);
  static QCoro::Task<> attachAudio(QPointer<BatchJobController> self, BatchItem item, BatchStep step,
                                   std::string timelineId, int64_t videoFrames);
  static QCoro::Task<> cleanPauses(QPointer<BatchJobController> self, BatchStep step, std::string timelineId,
                                   bool cutsToo);
  static void loudness(EditorViewModel& editor, const BatchStep& step);
  EditorViewModel& session() const;

  std::optional<BatchJob> job_;
  QPointer<EditorViewModel> editor_;
  BatchTranscriber transcriber_;
  std::optional<CancellationSource> runCancel_;
  int activeLoops_ = 0;
  bool itemInProgress_ = false;
  // A batch.json that was there and could not be read: it is not this
  // controller's, so nothing writes over it or removes it.
  std::optional<std::string> unreadFile_;
};

}  // namespace tremvalo
