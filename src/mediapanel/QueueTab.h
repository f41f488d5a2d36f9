#pragma once
// The media panel's queue tab: the process's export queue (one list for
// every project window) with its progress and the buttons that steer it,
// the session's batch job, and an explanation of batch processing while
// there is neither. It keeps no state: it reads the queue, its running
// export and the session and redraws when they change; every button calls
// one synchronous operation. Main thread.
#include <cstdint>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "batch/ExportQueue.h"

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

  // The buttons now shown, by their titles (tests).
  QAbstractButton* button(const QString& title) const;
  QLabel* statusLabel() const { return status_; }
  QWidget* exportSection() const { return exportSection_; }
  QWidget* emptyState() const { return empty_; }
  // The detail line under an entry's name (error, progress, warning).
  QString entryDetail(const std::string& entryId) const;

 private:
  void rebuild();
  QWidget* exportRow(const ExportQueue::Entry& entry);
  void watchService();

  EditorViewModel& editor_;
  ExportQueue& queue_;
  QVBoxLayout* header_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  QWidget* headerBox_ = nullptr;
  QWidget* exportSection_ = nullptr;
  QWidget* empty_ = nullptr;
  QLabel* status_ = nullptr;
  QPointer<ExportService> watched_;
};

}  // namespace tremvalo
