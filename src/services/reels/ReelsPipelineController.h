#pragma once
// The session's reel pipeline: cloud transcript (through the transcript
// cache), cloud plan, frame analysis of every planned segment, one built
// timeline per idea, then the first reel made active.
//
//   idle → transcribing → planning → analyzing(0…n−1) → building(0…n−1) → idle
//
// Threading contract: one main-thread task per run, holding the controller
// and the session by QPointer; the frame analysis runs on the thread pool
// and shares nothing. cancel() is idle at once: the run stops at its next
// check (after every await) and touches nothing more. A build never
// suspends, so no reel is built after a cancel.
#include <functional>
#include <optional>
#include <string>

#include <QUrl>
#include <qcoro/qcorotask.h>

#include "core/platform/async/Cancellation.h"
#include "services/reels/ReelFrameAnalyzer.h"
#include "session/ports/ReelsController.h"

namespace tremvalo {

class AccountService;
class TranscriptCache;
struct TranscriptionResult;

class ReelsPipelineController : public ReelsController {
  Q_OBJECT

 public:
  struct Dependencies {
    AccountService* account = nullptr;   // the shared one when null
    TranscriptCache* cache = nullptr;    // the shared one when null
    std::function<std::optional<QUrl>()> serverURL;  // BackendConfig's when empty
    ReelFrameAnalyzer::Readers readers = ReelFrameAnalyzer::defaultReaders();
  };

  ReelsPipelineController();
  explicit ReelsPipelineController(Dependencies dependencies);
  ~ReelsPipelineController() override;

  void start(const ReelsRequest& request) override;
  void cancel() override;
  QCoro::Task<int64_t> estimatedCost(std::string assetId, std::optional<std::string> locale) override;

  // The texts of the timed words whose midpoint lies in [start, end).
  static std::vector<std::string> spokenWords(const TranscriptionResult& transcript, const ReelSourceRange& range);
  // 25 credits per started hour of source.
  static int64_t transcriptionCredits(double seconds);

  static constexpr const char* kSignedOut = "Увійдіть у Tremvalo — план рілсів будує хмарний AI.";
  static constexpr const char* kNoAsset = "Виберіть відео в медіатеці.";
  static constexpr const char* kNothingBuilt = "Не вдалося зібрати жодного рілса.";

 private:
  struct Run;
  static QCoro::Task<> run(QPointer<ReelsPipelineController> self, QPointer<EditorViewModel> editor, Run values,
                           CancellationToken token);
  void finishRun(std::optional<std::string> error);

  Dependencies deps_;
  std::optional<CancellationSource> running_;
};

}  // namespace tremvalo
