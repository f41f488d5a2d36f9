#pragma once
// The export queue: renders queued exports one after another in the
// background while the user keeps editing. One process-wide object on the
// main thread; its entries end with the process.
//
// For each entry it checks that the timeline still exists and would not
// come out black, picks a free file name in the target folder, runs one
// ExportService export (which waits for the export slot) and records the
// outcome. A set queued by start() is reported by one summary notification
// when the queue runs dry; entries that ask for it get their own.
// Notifications go through a notifier the program hands in.
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "services/export/ExportOptions.h"
#include "services/export/ExportService.h"

namespace tremvalo {

class EditorViewModel;

class ExportQueue : public QObject {
  Q_OBJECT

 public:
  struct Entry {
    enum class Status { queued, running, done, failed, cancelled };
    std::string id;
    std::string timelineId;
    std::string name;
    std::optional<std::string> outputURL;
    ExportFormat format = ExportFormat::h264;
    ExportResolution resolution = ExportResolution::matchTimeline;
    bool notifyPerItem = false;
    // Who queued it: the window's user, the in-app agent or an MCP client.
    enum class StartedBy { user, agent, mcpClient };
    StartedBy startedBy = StartedBy::user;
    Status status = Status::queued;
    std::string error;
    std::string warning;
    std::string outputPath;
  };

  struct Notifier {
    std::function<void(const QString& name, const QString& outputPath, std::optional<QSizeF> size,
                       int64_t warningCount)>
        exportComplete;
    std::function<void(const QString& name, const QString& reason)> exportFailed;
  };

  static ExportQueue& shared();
  // The program's desktop notifications; none posts nothing.
  static void setNotifier(Notifier notifier);

  const std::vector<Entry>& entries() const { return entries_; }
  bool isRunning() const { return isRunning_; }
  ExportService* currentService() const { return currentService_.get(); }
  const std::optional<std::string>& folder() const { return folder_; }

  int64_t start(EditorViewModel& editor, const std::string& folder, const std::vector<std::string>& timelineIds,
                ExportFormat format, ExportResolution resolution, Entry::StartedBy by = Entry::StartedBy::user);
  // For callers that append their own entries.
  void append(Entry entry);
  void runIfNeeded(EditorViewModel& editor);
  void cancelRemaining();
  void clearFinished();

  int64_t doneCount() const;
  int64_t failedCount() const;
  int64_t queuedCount() const;

  struct RenderableContent {
    bool hasAny = false;
    std::vector<std::string> emptySequences;
  };
  static RenderableContent renderableContent(const Timeline& timeline, const EditorViewModel& editor);
  // Per timeline id, the clips whose media or nested timeline cannot be
  // found; timelines without any are absent.
  static std::map<std::string, int64_t> unresolvedMediaCounts(const EditorViewModel& editor);
  // "A/B: C" → "A-B- C.mp4", then "-2", "-3" … while the name is taken.
  static std::string uniqueURL(const std::string& folder, const std::string& name, const std::string& ext);

 signals:
  void entriesChanged();
  void isRunningChanged();
  void currentServiceChanged();
  void folderChanged();

 private:
  ExportQueue() = default;
  QCoro::Task<> runLoop(QPointer<EditorViewModel> editor);
  QCoro::Task<> render(size_t index, QPointer<EditorViewModel> editor);
  void notifySummary();
  void setRunning(bool running);

  std::vector<Entry> entries_;
  bool isRunning_ = false;
  std::unique_ptr<ExportService> currentService_;
  std::optional<std::string> folder_;
  bool cancelRequested_ = false;
};

}  // namespace tremvalo
