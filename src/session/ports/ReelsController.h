#pragma once
// The reels pipeline as the reels tab sees it. The default starts nothing
// and estimates 0 credits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

// Only the estimate returns one; whoever calls or overrides it includes
// <qcoro/qcorotask.h>.
namespace QCoro {
template <typename T>
class Task;
}

#include "engine/reels/ReelRecords.h"

namespace tremvalo {

class EditorViewModel;

// The session's reel pipeline as the reels tab sees it: an observable
// stage, the reels of the last run, the last error and the session a run
// builds into (held weakly); start, cancel and the credit estimate.
// Main thread only.
class ReelsController : public QObject {
  Q_OBJECT

 public:
  // Where a run is. `done` counts the idea being worked on from 0.
  struct Stage {
    enum class Kind { idle, transcribing, planning, analyzing, building };
    Kind kind = Kind::idle;
    int64_t done = 0;
    int64_t total = 0;
    bool operator==(const Stage&) const = default;
    bool isIdle() const { return kind == Kind::idle; }
    // "", "Транскрибування…", "Аналіз кадрів 1 з 3…", ...
    std::string label() const;
  };

  const Stage& stage() const { return stage_; }
  const std::vector<ReelResult>& results() const { return results_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  EditorViewModel* editor() const;
  void setEditor(EditorViewModel* editor);

  // Returns at once.
  virtual void start(const ReelsRequest& request) {}
  // Idle at once; results and message stay.
  virtual void cancel() {}
  // Credits the transcription of the asset would cost; 0 when cached.
  virtual QCoro::Task<int64_t> estimatedCost(std::string assetId, std::optional<std::string> locale);

 signals:
  void stageChanged();
  void resultsChanged();
  void errorMessageChanged();
  void editorChanged();

 protected:
  void setStage(Stage v);
  void setResults(std::vector<ReelResult> v);
  void setErrorMessage(std::optional<std::string> v);

 private:
  Stage stage_;
  std::vector<ReelResult> results_;
  std::optional<std::string> errorMessage_;
  QPointer<QObject> editor_;
};

}  // namespace tremvalo
