/*
 * Keeps a list of exports and works through it with one coroutine loop, started by runIfNeeded()
 * when none is active. runLoop() rescans the list for the first queued entry before each export,
 * so work added during a run is picked up without a second loop. render() takes that entry through
 * its checks, file name, export and result, writing each status change back into entries_ and
 * emitting a signal. Cancelling is a flag the loop reads between exports. The same lookups of
 * clips and nested timelines also serve the static checks, which leave the queue untouched.
 */
#include "services/batch/ExportQueue.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <QString>

#include "core/platform/base/QtFileName.h"
#include "core/platform/base/Uuid.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/PreviewAudioMastering.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;

// Created on first use. Either callback may be empty, so callers test the one they need before
// invoking it.
ExportQueue::Notifier& notifier() {
  static ExportQueue::Notifier n;
  return n;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

ExportQueue& ExportQueue::shared() {
  // Allocated once and not deleted, so the queue is not torn down during static destruction at
  // exit, when Qt objects it relies on may already be gone.
  static ExportQueue* queue = new ExportQueue();
  return *queue;
}

void ExportQueue::setNotifier(Notifier n) { notifier() = std::move(n); }

// Emits on a real change alone, so listeners can treat the signal as a run starting or ending.
void ExportQueue::setRunning(bool running) {
  if (isRunning_ == running) return;
  isRunning_ = running;
  emit isRunningChanged();
}

// Returns how many exports were queued, which can be lower than the number of ids: missing or
// empty timelines are skipped. With five ids of which two are empty, it queues three entries and
// returns 3. An id given twice is queued twice.
int64_t ExportQueue::start(EditorViewModel& editor, const std::string& folder,
                           const std::vector<std::string>& timelineIds, ExportFormat format,
                           ExportResolution resolution, Entry::StartedBy by) {
  std::vector<Entry> fresh;
  for (const std::string& id : timelineIds) {
    auto timeline = editor.timeline(id);
    if (!timeline || timeline->totalFrames() <= 0) continue;
    Entry e;
    e.id = uuid::make();
    e.timelineId = timeline->id;
    e.name = timeline->name;
    e.format = format;
    e.resolution = resolution;
    e.startedBy = by;
    fresh.push_back(std::move(e));
  }
  // Returns before folder_ is touched, so a call that queues nothing keeps the previous folder and
  // starts no run.
  if (fresh.empty()) return 0;
  folder_ = folder;
  emit folderChanged();
  // The entries must be in the list before runIfNeeded(), because the loop ends at once when it
  // finds nothing queued. Moving them out leaves fresh the same length, so its size is still the
  // right count below.
  for (Entry& e : fresh) entries_.push_back(std::move(e));
  emit entriesChanged();
  runIfNeeded(editor);
  return int64_t(fresh.size());
}

// Does not start the loop. An idle queue needs a runIfNeeded() call afterwards, while a running
// one finds the entry on its next scan.
void ExportQueue::append(Entry entry) {
  entries_.push_back(std::move(entry));
  emit entriesChanged();
}

void ExportQueue::runIfNeeded(EditorViewModel& editor) {
  // Raised before the running check, so the tick changes even when the new work merely joins a run
  // in progress.
  editor.setMediaPanelShowQueueTabTick(editor.mediaPanelShowQueueTabTick() + 1);
  if (isRunning_) return;
  setRunning(true);
  // Drops a request left over from an earlier run, which would otherwise cancel the new one at its
  // first step. During a run this line is not reached, so a request holds until that run ends.
  cancelRequested_ = false;
  // The task is not awaited: it runs on its own and hands control back here at its first
  // suspension. QPointer turns null if the editor is destroyed meanwhile, which the loop checks
  // before each export.
  runLoop(QPointer<EditorViewModel>(&editor));
}

QCoro::Task<> ExportQueue::runLoop(QPointer<EditorViewModel> editor) {
  for (;;) {
    auto next = std::find_if(entries_.begin(), entries_.end(),
                             [](const Entry& e) { return e.status == Entry::Status::queued; });
    if (next == entries_.end()) break;
    // Checked between exports, so an export already under way finishes and keeps its own result,
    // while those still waiting become cancelled.
    if (!editor || cancelRequested_) {
      for (Entry& e : entries_)
        if (e.status == Entry::Status::queued) e.status = Entry::Status::cancelled;
      emit entriesChanged();
      break;
    }
    co_await render(size_t(next - entries_.begin()), editor);
  }
  setRunning(false);
  currentService_.reset();
  emit currentServiceChanged();
  notifySummary();
}

// Decides whether at least one clip can give a picture or sound. A text clip always counts, a
// nested timeline counts when it has frames, and other media must resolve to a name and not be
// marked missing.
ExportQueue::RenderableContent ExportQueue::renderableContent(const Timeline& timeline, const EditorViewModel& editor) {
  RenderableContent content;
  // A set, so a nested timeline used by several clips is named once in the error, and the names
  // come out sorted.
  std::set<std::string> empty;
  const auto& resolver = editor.mediaResolver();
  for (const Track& track : timeline.tracks) {
    for (const Clip& clip : track.clips) {
      if (clip.sourceClipType == ClipType::sequence) {
        auto nested = editor.timeline(clip.mediaRef);
        if (nested && nested->totalFrames() > 0)
          content.hasAny = true;
        else
          empty.insert(nested ? "«" + nested->name + "»" : "зниклий таймлайн");
      } else if (clip.mediaType == ClipType::text) {
        content.hasAny = true;
      } else if (resolver && resolver->namedURL(clip.mediaRef) && !editor.missingMediaRefs().count(clip.mediaRef)) {
        content.hasAny = true;
      }
    }
  }
  content.emptySequences.assign(empty.begin(), empty.end());
  return content;
}

// Trims blanks at both ends and keeps those inside. The result is free at the moment of the check,
// but nothing reserves it.
std::string ExportQueue::uniqueURL(const std::string& folder, const std::string& name, const std::string& ext) {
  QString text = QString::fromStdString(name);
  text.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char(':'), QLatin1Char('-'));
  // Spaces of every kind (no-break, thin, ideographic) and tabs, but not
  // line breaks.
  const auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
  qsizetype from = 0, to = text.size();
  while (from < to && blank(text[from])) ++from;
  while (to > from && blank(text[to - 1])) --to;
  // The file is named with the bytes the name stands for: a timeline
  // named after a file whose name is not UTF-8 gives that file's bytes.
  const std::string base = filename::bytesOf(text.mid(from, to - from));
  std::error_code ec;
  fs::path candidate = fs::path(folder) / (base + "." + ext);
  // symlink_status() does not follow links, so a dangling link also counts as a taken name. The
  // error code overload keeps a failed lookup from throwing.
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
    candidate = fs::path(folder) / (base + "-" + std::to_string(n) + "." + ext);
  return candidate.string();
}

QCoro::Task<> ExportQueue::render(size_t index, QPointer<EditorViewModel> editor) {
  // Records the failure but cannot end the coroutine, so each caller returns right after it.
  auto fail = [this, index](std::string error) {
    entries_[index].status = Entry::Status::failed;
    entries_[index].error = std::move(error);
    emit entriesChanged();
  };
  // Looked up again because the timeline may have been deleted or emptied while the entry waited.
  // The editor must be alive on entry, which runLoop() has just checked, and it is not used after
  // the await.
  auto timeline = editor->timeline(entries_[index].timelineId);
  if (!timeline || timeline->totalFrames() < 1) {
    fail("Таймлайн зник або порожній");
    co_return;
  }
  const RenderableContent content = renderableContent(*timeline, *editor);
  if (!content.hasAny) {
    if (!content.emptySequences.empty()) {
      std::string names;
      for (const std::string& n : content.emptySequences) names += (names.empty() ? "" : ", ") + n;
      fail("Вкладені таймлайни порожні (" + names + ") — файл вийшов би чорним. Поверніть їм вміст і повторіть.");
    } else {
      fail("Усі медіа таймлайна недоступні — файл вийшов би чорним");
    }
    co_return;
  }
  // A copy, because append() may reallocate entries_ during the await and leave a reference
  // dangling.
  const Entry entry = entries_[index];
  // A path set by the entry is taken as it stands, without the search for a free name. Otherwise
  // the timeline's present name is used, so a rename made while waiting shows in the file name.
  const std::string output =
      entry.outputURL ? *entry.outputURL
                      : uniqueURL(folder_.value_or(fs::temp_directory_path().string()), timeline->name,
                                  export_format::fileExtension(entry.format));
  entries_[index].status = Entry::Status::running;
  entries_[index].outputPath = output;
  emit entriesChanged();
  currentService_ = std::make_unique<ExportService>();
  emit currentServiceChanged();
  ExportService* service = currentService_.get();

  std::optional<double> target;
  if (editor->loudnessNormalizationEnabled()) target = editor->outputLoudnessTargetLUFS();
  auto prebuilt = preview_audio::reusablePreviewMaster(*editor, *timeline, target);
  const auto resolveTimeline = ExportService::copyingResolver(editor->timelineResolver());
  // Named values only: g++ 12 mishandles temporaries inside a co_await.
  ExportAnalyticsContext context{"batch", editor->projectId()};
  auto exporting = service->exportTimeline(*timeline, editor->mediaResolver(), resolveTimeline, entry.format,
                                           entry.resolution, FCPXMLVersion::v1_10, FCPXMLTarget::resolve,
                                           editor->missingMediaRefs(), output, true, target, prebuilt,
                                           std::move(context));
  co_await std::move(exporting);
  // Both results are copied out before the reset below destroys the service that holds them.
  const std::optional<std::string> error = service->error();
  const std::optional<ExportRunReport> report = service->lastReport();
  currentService_.reset();
  emit currentServiceChanged();
  const QString file = filename::qtText(fs::path(output).filename().string());
  if (error) {
    fail(*error);
    if (entry.notifyPerItem && notifier().exportFailed) notifier().exportFailed(file, q(*error));
    co_return;
  }
  entries_[index].status = Entry::Status::done;
  // Two offline files and one that could not be processed give 3. A loudness shortfall adds text
  // to the warning but does not raise this number.
  const int64_t n =
      report ? int64_t(report->offlineMediaRefs.size() + report->unprocessableMediaRefs.size()) : 0;
  if (n > 0)
    entries_[index].warning =
        "Медіа недоступне (" + std::to_string(n) + ") — у файлі можуть бути чорні/німі ділянки";
  if (report && report->loudnessShortfall) {
    std::string& warning = entries_[index].warning;
    warning += (warning.empty() ? "" : "; ") + *report->loudnessShortfall;
  }
  emit entriesChanged();
  if (entry.notifyPerItem && notifier().exportComplete) {
    std::optional<QSizeF> size;
    if (report) size = QSizeF(report->outputSize.width, report->outputSize.height);
    notifier().exportComplete(file, q(output), size, n);
  }
}

// Counts clips, not files: two clips of one missing file add 2. Each clip adds at most 1, since
// the tests form one chain.
std::map<std::string, int64_t> ExportQueue::unresolvedMediaCounts(const EditorViewModel& editor) {
  std::map<std::string, int64_t> result;
  std::optional<QUrl> projectURL = editor.projectURL();
  // By the record and the library's last check alone: a file on a mount
  // that stopped answering would hold the window here (the check marks it
  // missing, and one leading out of the package too).
  const auto expected =
      MediaResolver::namedURLMap(editor.mediaManifest().entries, projectURL, editor.outsideMediaRefs());
  for (const Timeline& timeline : editor.timelines()) {
    int64_t count = 0;
    for (const Track& track : timeline.tracks)
      for (const Clip& clip : track.clips) {
        // These clips refer to no media, so there is nothing to look for.
        if (clip.mediaType == ClipType::text || clip.mediaRef.empty()) continue;
        if (clip.sourceClipType == ClipType::sequence) {
          auto nested = editor.timeline(clip.mediaRef);
          if (!nested || nested->totalFrames() == 0) ++count;
        } else if (!expected.count(clip.mediaRef) && !editor.timeline(clip.mediaRef)) {
          ++count;
        } else if (editor.missingMediaRefs().count(clip.mediaRef)) {
          ++count;
        }
      }
    if (count >= 1) result[timeline.id] = count;
  }
  return result;
}

// Leaves out entries that ask for their own notification, and stays silent when no others exist or
// no folder is set. Three done, one of them with a warning, and one failed give "Масовий експорт:
// 3 ✓, 1 з помилками, 1 з попередженнями" and a warning count of 2.
void ExportQueue::notifySummary() {
  if (!folder_) return;
  int64_t d = 0, f = 0, w = 0, any = 0;
  for (const Entry& e : entries_) {
    if (e.notifyPerItem) continue;
    ++any;
    if (e.status == Entry::Status::done) ++d;
    if (e.status == Entry::Status::failed) ++f;
    if (!e.warning.empty()) ++w;
  }
  if (any == 0) return;
  std::string title = "Масовий експорт: " + std::to_string(d) + " ✓";
  if (f > 0) title += ", " + std::to_string(f) + " з помилками";
  if (w > 0) title += ", " + std::to_string(w) + " з попередженнями";
  if (notifier().exportComplete) notifier().exportComplete(q(title), q(*folder_), std::nullopt, f + w);
}

void ExportQueue::cancelRemaining() { cancelRequested_ = true; }

void ExportQueue::clearFinished() {
  const auto finished = [](const Entry& e) {
    return e.status == Entry::Status::done || e.status == Entry::Status::failed ||
           e.status == Entry::Status::cancelled;
  };
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), finished), entries_.end());
  emit entriesChanged();
  // The folder is kept while entries remain, because render() reads it to place their files and
  // notifySummary() to report them.
  if (entries_.empty() && folder_) {
    folder_.reset();
    emit folderChanged();
  }
}

// Counted from the entries on each call, so there is no separate total to keep in step with status
// changes.
int64_t ExportQueue::doneCount() const {
  return std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.status == Entry::Status::done; });
}
int64_t ExportQueue::failedCount() const {
  return std::count_if(entries_.begin(), entries_.end(),
                       [](const Entry& e) { return e.status == Entry::Status::failed; });
}
int64_t ExportQueue::queuedCount() const {
  return std::count_if(entries_.begin(), entries_.end(),
                       [](const Entry& e) { return e.status == Entry::Status::queued; });
}

}  // namespace tremvalo
