#pragma once
// The media panel's queue tab: the process's export queue (one list for
// every project window) with its progress and the buttons that steer it,
// the session's batch job, and an explanation of batch processing while
// there is neither. It keeps no state: it reads the queue, its running
// export and the session and redraws when they change; every button calls
// one synchronous operation. Main thread.
#include <cstdint>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "services/batch/BatchJobController.h"
#include "services/batch/ExportQueue.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace tremvalo {

class EditorViewModel;

class QueueTab : public QWidget {
  Q_OBJECT
 public:
  QueueTab(EditorViewModel& editor, ExportQueue& queue, QWidget* parent = nullptr);

  // "Готово d з n", "помилок f" when some failed, "завершено" once idle
  // with nothing queued; joined by " · ".
  static QString exportStatusLine(const ExportQueue& queue);
  // The running export's stage, else its progress as a whole percentage.
  static QString progressLabel(double progress, const std::optional<std::string>& stage);
  bool hasExportableTimelines() const;

  // The job buttons of the header, in their order for the job's state:
  // running offers pause; paused resume and cancel; a finished or
  // cancelled job retry (only with failed items) and clear; idle nothing.
  enum class JobAction { pause, resume, cancel, retryFailed, clear };
  static std::vector<JobAction> jobActions(const BatchJob& job);
  static QString title(JobAction action);
  // "Готово d з n", "помилок f" when some failed, and the state's word
  // (скасовано, завершено, на паузі); joined by " · ".
  static QString batchStatusLine(const BatchJob& job);
  // The line under an item's name: its error when it failed, its stage
  // while it runs, else nothing.
  static QString itemDetail(const BatchItem& item);
  // Whether the item's timeline is still in the session.
  bool canOpen(const BatchItem& item) const;

  // The buttons now shown, by their titles (tests).
  QAbstractButton* button(const QString& title) const;
  // The header's job button with that title, when shown.
  QAbstractButton* jobButton(const QString& title) const;
  QLabel* statusLabel() const { return status_; }
  QWidget* exportSection() const { return exportSection_; }
  QWidget* emptyState() const { return empty_; }
  QWidget* batchSection() const { return batchSection_; }
  QLabel* batchStatusLabel() const { return batchStatus_; }
  // The pause reason line, when one is shown.
  QLabel* pauseReasonLabel() const { return pauseReason_; }
  // The detail line under an entry's name (error, progress, warning).
  QString entryDetail(const std::string& entryId) const;
  // The row of a batch item, by its id (tests).
  QWidget* itemRow(const std::string& itemId) const;

 protected:
  // Binds the session to its batch controller, which then loads the job
  // saved in the project when it has none.
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  QWidget* exportRow(const ExportQueue::Entry& entry);
  QWidget* batchSectionFor(const BatchJob& job);
  QWidget* itemRowFor(const BatchItem& item);
  void addJobControls(const BatchJob& job);
  void watchService();

  EditorViewModel& editor_;
  ExportQueue& queue_;
  QVBoxLayout* header_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  QWidget* headerBox_ = nullptr;
  QWidget* exportSection_ = nullptr;
  QWidget* empty_ = nullptr;
  QLabel* status_ = nullptr;
  QWidget* batchSection_ = nullptr;
  QLabel* batchStatus_ = nullptr;
  QLabel* pauseReason_ = nullptr;
  QPointer<ExportService> watched_;
  // The session's controller; none when the session has only the default.
  QPointer<BatchJobController> batch_;
};

}  // namespace tremvalo
