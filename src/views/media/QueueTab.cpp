/*
 * Shows the export queue and the session's batch job as one scrolling list under a header of
 * buttons. Signals from the queue, its running export, the editor and the batch controller lead to
 * rebuild(), which drops the old rows and builds new ones from the current data. The static
 * functions turn that data into status lines, detail texts and lists of job buttons, and the row
 * builders place them. A click only calls the queue, the editor or the controller; the tab redraws
 * when their signal comes back. watchService() has to run whenever the current export service
 * changes, or progress would stop reaching the list.
 */
#include "views/media/QueueTab.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/platform/base/QtFileName.h"
#include "core/platform/notify/FileManager.h"
#include "services/batch/BatchJobController.h"
#include "session/editor/EditorViewModel.h"
#include "views/controls/InspectorKit.h"
#include "views/media/PanelGround.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {
namespace {

using Status = ExportQueue::Entry::Status;

// The colour is built on the first call and lives until the process ends, so callers may keep the
// reference.
const QColor& systemGreen() {
  static const QColor c(48, 209, 88);
  return c;
}
const QColor& systemRed() {
  static const QColor c(255, 69, 58);
  return c;
}
const QColor& systemOrange() {
  static const QColor c(255, 159, 10);
  return c;
}

// `lines` picks one of three layouts: 1 leaves the label unwrapped, 2 wraps it and caps its
// height, and 0 wraps it with no cap. With a line spacing of 13 px the cap is 13 * 2 + 2 = 28 px,
// and longer text is cut off there.
QLabel* text(const QString& s, int size, QFont::Weight weight, const QColor& color, int lines = 1) {
  QLabel* l = inspectorLabel(s, size, weight, color);
  if (lines != 1) l->setWordWrap(true);
  if (lines == 2) l->setMaximumHeight(QFontMetrics(l->font()).lineSpacing() * 2 + 2);
  return l;
}

// A one-pixel horizontal rule. A plain QWidget paints its Window colour only with
// autoFillBackground on, so without that call the rule would not show.
QWidget* line(const QColor& color) {
  auto* w = new QWidget;
  w->setFixedHeight(1);
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, color);
  w->setPalette(pal);
  return w;
}

// A button class used as a still picture: hover highlighting is off, and mouse events pass through
// to the row beneath it.
QWidget* symbol(const QString& name, const QColor& tint) {
  SymbolButton::Look look;
  look.symbolSize = 12;
  look.color = tint;
  look.frame = QSize(18, 18);
  look.hoverHighlight = false;
  auto* b = new SymbolButton(name, look);
  b->setAttribute(Qt::WA_TransparentForMouseEvents);
  return b;
}

// The cancelled case breaks out to the last return, so every path yields a widget, even for a
// value outside the enum.
QWidget* statusSymbol(Status s) {
  switch (s) {
    case Status::queued: return symbol(QStringLiteral("clock"), AppTheme::Text::secondary());
    case Status::running: return symbol(QStringLiteral("arrow.triangle.2.circlepath"), AppTheme::Accent::primary());
    case Status::done: return symbol(QStringLiteral("checkmark.circle.fill"), systemGreen());
    case Status::failed: return symbol(QStringLiteral("exclamationmark.triangle.fill"), systemRed());
    case Status::cancelled: break;
  }
  return symbol(QStringLiteral("minus.circle"), AppTheme::Text::secondary());
}

// Batch items share the export rows' symbols; skipped reads as cancelled.
QWidget* statusSymbol(BatchItemStatus s) {
  switch (s) {
    case BatchItemStatus::queued: return statusSymbol(Status::queued);
    case BatchItemStatus::running: return statusSymbol(Status::running);
    case BatchItemStatus::done: return statusSymbol(Status::done);
    case BatchItemStatus::failed: return statusSymbol(Status::failed);
    case BatchItemStatus::skipped: break;
  }
  return statusSymbol(Status::cancelled);
}

// A list row: the status symbol, the name with room for detail lines
// below it, and room for a button at the right.
struct ListRow {
  QWidget* widget;
  QHBoxLayout* layout;
  QVBoxLayout* texts;
};
// The row has no parent yet; it belongs to the caller until a layout takes it in. `texts` gets
// stretch 1, so it fills the free width and a button added to `layout` afterwards lands at the
// right edge.
ListRow listRow(QWidget* symbol, const std::string& name) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(10, 4, 10, 4);
  layout->setSpacing(6);
  layout->addWidget(symbol);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(text(QString::fromStdString(name), 11, QFont::Normal, AppTheme::Text::primary()));
  layout->addLayout(texts, 1);
  return {row, layout, texts};
}

// With no focus policy, a click leaves the keyboard focus where it was.
QPushButton* plainButton(const QString& title) {
  auto* b = new QPushButton(title);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

QPushButton* linkButton(const QString& title) {
  auto* b = new QPushButton(title);
  b->setFlat(true);
  b->setFocusPolicy(Qt::NoFocus);
  b->setCursor(Qt::PointingHandCursor);
  b->setFont(AppTheme::systemFont(10));
  QPalette pal = b->palette();
  pal.setColor(QPalette::ButtonText, AppTheme::Accent::primary());
  b->setPalette(pal);
  b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; }"));
  return b;
}

}  // namespace

// With 5 entries, 3 done, 1 failed and 1 cancelled in an idle queue, this gives "Готово 3 з 5 ·
// помилок 1 · завершено".
QString QueueTab::exportStatusLine(const ExportQueue& queue) {
  QStringList parts;
  parts << QStringLiteral("Готово %1 з %2").arg(queue.doneCount()).arg(qlonglong(queue.entries().size()));
  if (queue.failedCount() > 0) parts << QStringLiteral("помилок %1").arg(queue.failedCount());
  // Both tests are needed: a queue that stands still but has queued entries is not finished.
  if (!queue.isRunning() && queue.queuedCount() == 0) parts << QStringLiteral("завершено");
  return parts.join(QStringLiteral(" · "));
}

// A stage that is present but empty counts as none, so the percentage shows instead of a blank
// label.
QString QueueTab::progressLabel(double progress, const std::optional<std::string>& stage) {
  if (stage && !stage->empty()) return QString::fromStdString(*stage);
  // NaN would pass through the clamp, and converting it to int is undefined, so a non-finite value
  // reads 0 %. Truncating keeps the label from running ahead: 0.999 reads 99 %, and 1.0 or more
  // reads 100 %.
  const double percent = std::isfinite(progress) ? std::trunc(std::clamp(progress, 0.0, 1.0) * 100) : 0;
  return QString::number(int(percent)) + QLatin1Char('%');
}

// addJobControls() lays the result out from left to right, and an empty result means that the
// header gets no button row.
std::vector<QueueTab::JobAction> QueueTab::jobActions(const BatchJob& job) {
  switch (job.state) {
    case BatchJobState::running: return {JobAction::pause};
    case BatchJobState::paused: return {JobAction::resume, JobAction::cancel};
    case BatchJobState::finished:
    case BatchJobState::cancelled:
      if (job.failedCount() > 0) return {JobAction::retryFailed, JobAction::clear};
      return {JobAction::clear};
    case BatchJobState::idle: break;
  }
  return {};
}

// These titles are also the keys by which jobButton() finds a button, so they have to differ from
// one another. A change here changes what a lookup must ask for.
QString QueueTab::title(JobAction action) {
  switch (action) {
    case JobAction::pause: return QStringLiteral("Пауза");
    case JobAction::resume: return QStringLiteral("Продовжити");
    case JobAction::cancel: return QStringLiteral("Скасувати");
    case JobAction::retryFailed: return QStringLiteral("Повторити невдалі");
    case JobAction::clear: break;
  }
  return QStringLiteral("Очистити");
}

// For a paused job of 4 items with 2 done and 1 failed this gives "Готово 2 з 4 · помилок 1 · на
// паузі". Idle and running add no word, so such a job shows the counts alone.
QString QueueTab::batchStatusLine(const BatchJob& job) {
  QStringList parts;
  parts << QStringLiteral("Готово %1 з %2").arg(job.doneCount()).arg(qlonglong(job.items.size()));
  if (job.failedCount() > 0) parts << QStringLiteral("помилок %1").arg(job.failedCount());
  switch (job.state) {
    case BatchJobState::cancelled: parts << QStringLiteral("скасовано"); break;
    case BatchJobState::finished: parts << QStringLiteral("завершено"); break;
    case BatchJobState::paused: parts << QStringLiteral("на паузі"); break;
    case BatchJobState::idle:
    case BatchJobState::running: break;
  }
  return parts.join(QStringLiteral(" · "));
}

// An empty result, which a failed item without an error text also gives, makes itemRowFor() leave
// the detail line out.
QString QueueTab::itemDetail(const BatchItem& item) {
  if (item.status == BatchItemStatus::failed) return QString::fromStdString(item.error);
  if (item.status == BatchItemStatus::running) return QString::fromStdString(item.stage);
  return {};
}

// The id is tested before it is dereferenced, as an item may have no timeline. The answer can
// change when a timeline is removed, which is why timelinesChanged triggers a rebuild.
bool QueueTab::canOpen(const BatchItem& item) const {
  return item.timelineId && editor_.timeline(*item.timelineId).has_value();
}

// Builds the fixed frame, connects the signals and draws once. rebuild() clears header_ and list_,
// so both layouts must exist before the first call.
QueueTab::QueueTab(EditorViewModel& editor, ExportQueue& queue, QWidget* parent)
    : QWidget(parent), editor_(editor), queue_(queue) {
  setObjectName(QStringLiteral("QueueTab"));
  fillWithSurface(*this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  headerBox_ = new QWidget;
  header_ = new QVBoxLayout(headerBox_);
  header_->setContentsMargins(10, 10, 10, 10);
  header_->setSpacing(4);
  column->addWidget(headerBox_);
  column->addWidget(line(AppTheme::Border::primary()));
  QVBoxLayout* contentColumn = nullptr;
  QScrollArea* scroll = surfaceScrollArea(contentColumn);
  contentColumn->setContentsMargins(0, 0, 0, 0);
  contentColumn->setSpacing(0);
  list_ = new QVBoxLayout;
  list_->setSpacing(0);
  contentColumn->addLayout(list_);
  // The stretch keeps short lists at the top. It sits beside list_, not inside it, so clearing
  // list_ leaves it in place.
  contentColumn->addStretch(1);
  column->addWidget(scroll, 1);

  for (auto signal : {&ExportQueue::entriesChanged, &ExportQueue::isRunningChanged, &ExportQueue::folderChanged})
    connect(&queue_, signal, this, &QueueTab::rebuild);
  // The progress signals belong to the service object, not to the queue, so a new service has to
  // be connected before its progress can redraw the row.
  connect(&queue_, &ExportQueue::currentServiceChanged, this, [this] {
    watchService();
    rebuild();
  });
  for (auto signal : {&EditorViewModel::timelinesChanged, &EditorViewModel::timelineRenderRevisionChanged})
    connect(&editor_, signal, this, &QueueTab::rebuild);
  batch_ = BatchJobController::of(editor_);
  if (batch_) connect(batch_.data(), &BatchJobController::jobChanged, this, &QueueTab::rebuild);
  // An export may already be running when the tab is created; currentServiceChanged would then
  // come too late to start the watching.
  watchService();
  rebuild();
}

void QueueTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The saved job's place comes from the session's project, so the
  // binding comes before the load (attach does both, in that order).
  if (batch_) batch_->attach(editor_);
}

// Moves the progress connections from the old service to the current one. Without the disconnect,
// an old service that is still alive would go on triggering rebuilds. If it has been destroyed,
// the QPointer is null and Qt has already removed its connections.
void QueueTab::watchService() {
  if (watched_) disconnect(watched_.data(), nullptr, this, nullptr);
  // Assigned before the null test, so watched_ does not keep pointing at the old service once
  // nothing runs.
  watched_ = queue_.currentService();
  if (!watched_) return;
  for (auto signal : {&ExportService::progressChanged, &ExportService::stageChanged})
    connect(watched_.data(), signal, this, &QueueTab::rebuild);
}

// Timelines without frames do not count, so a project with only empty ones gets no export button.
bool QueueTab::hasExportableTimelines() const {
  for (const Timeline& t : editor_.timelines())
    if (t.totalFrames() > 0) return true;
  return false;
}

// Returns the first match in child order, or null. isHidden() tests only whether the button itself
// was hidden, so the lookup also works while the tab is not on screen.
QAbstractButton* QueueTab::button(const QString& title) const {
  for (QAbstractButton* b : findChildren<QAbstractButton*>())
    if (b->text() == title && !b->isHidden()) return b;
  return nullptr;
}

// The search is limited to the header because "Очистити" is also the title of the export section's
// button in the list; button() could return either of them.
QAbstractButton* QueueTab::jobButton(const QString& title) const {
  // Old buttons leave the header when it is rebuilt, so any child counts.
  for (QAbstractButton* b : headerBox_->findChildren<QAbstractButton*>())
    if (b->text() == title) return b;
  return nullptr;
}

// Relies on the name exportRow() gives its detail label, "detail:" plus the entry's id. Labels of
// batch items are named plain "detail" and so never match. An unknown id and an entry without a
// detail line both give an empty string.
QString QueueTab::entryDetail(const std::string& entryId) const {
  for (QLabel* l : findChildren<QLabel*>())
    if (l->objectName() == QString::fromStdString("detail:" + entryId)) return l->text();
  return {};
}

QWidget* QueueTab::itemRow(const std::string& itemId) const {
  return findChild<QWidget*>(QString::fromStdString("item:" + itemId));
}

// Shows at most one detail, in this order: the error of a failed entry, the progress of a running
// one, then a warning. A running entry with no current service falls through to the warning.
QWidget* QueueTab::exportRow(const ExportQueue::Entry& entry) {
  const auto [row, layout, texts] = listRow(statusSymbol(entry.status), entry.name);
  QLabel* detail = nullptr;
  ExportService* service = queue_.currentService();
  if (entry.status == Status::failed) {
    detail = text(QString::fromStdString(entry.error), 10, QFont::Normal, systemRed(), 2);
    texts->addWidget(detail);
  } else if (entry.status == Status::running && service) {
    auto* progress = new QHBoxLayout;
    progress->setSpacing(4);
    auto* bar = new QProgressBar;
    // A thousand steps make the bar finer than the label: progress 0.125 puts the bar at 125,
    // while progressLabel() truncates it to 12 %.
    bar->setRange(0, 1000);
    bar->setValue(int(std::clamp(service->progress(), 0.0, 1.0) * 1000));
    bar->setTextVisible(false);
    bar->setMaximumWidth(180);
    bar->setFixedHeight(6);
    progress->addWidget(bar, 1);
    detail = text(progressLabel(service->progress(), service->stage()), 10, QFont::Normal, AppTheme::Text::secondary());
    // In a fixed-width font every percentage with two digits takes the same width, so the bar
    // beside it does not shift from 10 % to 99 %. The style hint steers the fallback when no
    // family of that name exists.
    QFont f = detail->font();
    f.setStyleHint(QFont::Monospace);
    f.setFamily(QStringLiteral("monospace"));
    detail->setFont(f);
    progress->addWidget(detail);
    texts->addLayout(progress);
  } else if (!entry.warning.empty()) {
    detail = text(QString::fromStdString(entry.warning), 10, QFont::Normal, systemOrange(), 2);
    texts->addWidget(detail);
  }
  if (detail) detail->setObjectName(QString::fromStdString("detail:" + entry.id));
  if (entry.status == Status::done && !entry.outputPath.empty()) {
    auto* show = linkButton(QStringLiteral("Показати"));
    // The handler holds its own copy of the path, because `entry` refers into the queue, which may
    // have changed by the time of the click.
    const QString path = filename::qtText(entry.outputPath);
    connect(show, &QAbstractButton::clicked, this, [path] { FileManager::reveal(path); });
    layout->addWidget(show);
  }
  return row;
}

// The row is named after the item's id so that itemRow() can find it again after each rebuild.
QWidget* QueueTab::itemRowFor(const BatchItem& item) {
  const auto [row, layout, texts] = listRow(statusSymbol(item.status), item.videoName);
  row->setObjectName(QString::fromStdString("item:" + item.id));
  const QString detail = itemDetail(item);
  if (!detail.isEmpty()) {
    const bool failed = item.status == BatchItemStatus::failed;
    // An error is capped at two lines; a stage wraps over as many as it needs.
    QLabel* l = text(detail, 10, QFont::Normal, failed ? systemRed() : AppTheme::Text::secondary(), failed ? 2 : 0);
    l->setObjectName(QStringLiteral("detail"));
    texts->addWidget(l);
  }
  if (canOpen(item)) {
    auto* open = linkButton(QStringLiteral("Відкрити"));
    // Dereferencing is valid here because canOpen() has checked that the id is set. The copy keeps
    // the click handler independent of `item`, which belongs to the job.
    const std::string id = *item.timelineId;
    connect(open, &QAbstractButton::clicked, this, [this, id] { editor_.activateTimeline(id); });
    layout->addWidget(open);
  }
  return row;
}

// Besides returning the section, this sets batchStatus_ and, for a paused job with a reason,
// pauseReason_. It never resets them, so rebuild() clears both beforehand.
QWidget* QueueTab::batchSectionFor(const BatchJob& job) {
  auto* box = new QWidget;
  auto* section = new QVBoxLayout(box);
  section->setContentsMargins(0, 0, 0, 0);
  section->setSpacing(0);
  QLabel* title = text(QStringLiteral("Обробка"), 11, AppTheme::FontWeight::semibold, AppTheme::Text::primary());
  title->setContentsMargins(10, 4, 10, 4);
  section->addWidget(title);
  batchStatus_ = text(batchStatusLine(job), 10, QFont::Normal, AppTheme::Text::secondary());
  batchStatus_->setContentsMargins(10, 0, 10, 0);
  section->addWidget(batchStatus_);
  if (job.state == BatchJobState::paused && !job.pauseReason.empty()) {
    pauseReason_ = text(QString::fromStdString(job.pauseReason), 10, QFont::Normal, AppTheme::Text::secondary(), 0);
    pauseReason_->setContentsMargins(10, 0, 10, 0);
    section->addWidget(pauseReason_);
  }
  QLabel* summary = text(QString::fromStdString(job.recipe.summary), 10, QFont::Normal, AppTheme::Text::secondary(), 2);
  summary->setContentsMargins(10, 0, 10, 4);
  section->addWidget(summary);
  QColor rule = AppTheme::Border::primary();
  // Scales the border colour's own alpha: an opaque border gives rules at 8 %, much fainter than
  // the line under the header.
  rule.setAlphaF(rule.alphaF() * 0.08);
  for (const BatchItem& item : job.items) {
    section->addWidget(itemRowFor(item));
    section->addWidget(line(rule));
  }
  return box;
}

// Adds the job's buttons as a nested layout of header_, which rebuild() empties together with the
// header.
void QueueTab::addJobControls(const BatchJob& job) {
  const std::vector<JobAction> actions = jobActions(job);
  if (actions.empty()) return;
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  for (JobAction action : actions) {
    QPushButton* b = plainButton(title(action));
    if (action == JobAction::cancel) {
      QPalette pal = b->palette();
      pal.setColor(QPalette::ButtonText, systemRed());
      b->setPalette(pal);
    }
    connect(b, &QAbstractButton::clicked, this, [this, action] {
      // The controller can go away after the button was made, so it is tested at the moment of the
      // click.
      if (!batch_) return;
      switch (action) {
        case JobAction::pause: batch_->pause(BatchJobController::kUserPauseReason); break;
        case JobAction::resume: batch_->resume(); break;
        case JobAction::cancel: batch_->cancel(); break;
        case JobAction::retryFailed: batch_->retryFailed(); break;
        case JobAction::clear: batch_->clearFinished(); break;
      }
    });
    row->addWidget(b);
  }
  row->addStretch(1);
  header_->addLayout(row);
}

// Empties both layouts, then builds header, exports and batch job anew. It runs on every progress
// signal too, so nothing typed, selected or remembered in a row would survive; state has to live
// in the models.
void QueueTab::rebuild() {
  // A button may be the one whose click got here: old widgets leave the
  // tab at once and are deleted once the event is over.
  const auto drop = [](QWidget* w) {
    w->hide();
    // Once it has no parent, the widget is out of reach of findChildren(), so button() and
    // entryDetail() see only the new widgets.
    w->setParent(nullptr);
    w->deleteLater();
  };
  // Deleting a layout does not delete the widgets it arranged, so they are dropped one by one.
  // Only one nested level is searched: the header's rows hold just widgets and stretches, and a
  // deeper layout would leave its widgets behind in the tab.
  const auto clear = [&drop](QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
      if (QWidget* w = item->widget()) drop(w);
      if (QLayout* inner = item->layout()) {
        while (QLayoutItem* sub = inner->takeAt(0)) {
          if (sub->widget()) drop(sub->widget());
          delete sub;
        }
      }
      // takeAt() hands the item over to the caller, so it must be deleted here.
      delete item;
    }
  };
  clear(header_);
  clear(list_);
  // These pointed at widgets just dropped. Each section is built only under its own condition, so
  // a pointer not reset here could outlive its widget.
  status_ = nullptr;
  exportSection_ = nullptr;
  empty_ = nullptr;
  batchSection_ = nullptr;
  batchStatus_ = nullptr;
  pauseReason_ = nullptr;
  // Points into the controller's own job and is meant for this call only; the click handlers
  // capture an action or an id, never the job.
  const BatchJob* job = batch_ && batch_->job() ? &*batch_->job() : nullptr;

  auto* title = new QHBoxLayout;
  title->setSpacing(6);
  title->addWidget(text(QStringLiteral("Черга"), 13, AppTheme::FontWeight::semibold, AppTheme::Text::primary()));
  title->addStretch(1);
  if (hasExportableTimelines()) {
    auto* all = plainButton(QStringLiteral("Експортувати всі…"));
    connect(all, &QAbstractButton::clicked, this, [this] { editor_.setShowExportAllDialog(true); });
    title->addWidget(all);
  }
  header_->addLayout(title);
  if (job) addJobControls(*job);

  if (!queue_.entries().empty()) {
    exportSection_ = new QWidget;
    auto* section = new QVBoxLayout(exportSection_);
    section->setContentsMargins(0, 0, 0, 6);
    section->setSpacing(0);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(10, 4, 10, 4);
    titleRow->setSpacing(6);
    titleRow->addWidget(text(QStringLiteral("Експорт"), 11, AppTheme::FontWeight::semibold, AppTheme::Text::primary()));
    titleRow->addStretch(1);
    // The two sets of buttons exclude each other: cancelling is offered while the queue runs, and
    // revealing the folder and clearing only when it stands still.
    if (queue_.isRunning()) {
      auto* cancel = plainButton(QStringLiteral("Скасувати решту"));
      cancel->setToolTip(QStringLiteral("Поточний рендер завершиться; те, що в черзі, — скасується"));
      connect(cancel, &QAbstractButton::clicked, this, [this] { queue_.cancelRemaining(); });
      titleRow->addWidget(cancel);
    } else {
      if (queue_.folder()) {
        auto* reveal = plainButton(QStringLiteral("Показати у файловому менеджері"));
        const QString folder = filename::qtText(*queue_.folder());
        connect(reveal, &QAbstractButton::clicked, this, [folder] { FileManager::reveal(folder); });
        titleRow->addWidget(reveal);
      }
      auto* clearButton = plainButton(QStringLiteral("Очистити"));
      connect(clearButton, &QAbstractButton::clicked, this, [this] { queue_.clearFinished(); });
      titleRow->addWidget(clearButton);
    }
    section->addLayout(titleRow);
    status_ = text(exportStatusLine(queue_), 10, QFont::Normal, AppTheme::Text::secondary());
    status_->setContentsMargins(10, 0, 10, 4);
    section->addWidget(status_);
    QColor rule = AppTheme::Border::primary();
    rule.setAlphaF(rule.alphaF() * 0.08);
    for (const ExportQueue::Entry& e : queue_.entries()) {
      section->addWidget(exportRow(e));
      section->addWidget(line(rule));
    }
    list_->addWidget(exportSection_);
  }
  if (job) {
    batchSection_ = batchSectionFor(*job);
    list_->addWidget(batchSection_);
  }
  // The explanation appears only with no entries and no job at all; finished entries that have not
  // been cleared still keep it away.
  if (queue_.entries().empty() && !job) {
    empty_ = new QWidget;
    auto* column = new QVBoxLayout(empty_);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    column->addWidget(
        text(QStringLiteral("Масова обробка"), 11, AppTheme::FontWeight::semibold, AppTheme::Text::primary()));
    column->addWidget(text(QStringLiteral("Закиньте серію відео (і, за потреби, аудіо) в медіатеку та скажіть агенту, що "
                                          "зробити з кожним \u2014 наприклад: «оброби всі відео з бібліотеки: почисти "
                                          "паузи, підстав однойменне аудіо, гучність \u221214». Кожне відео отримає свій "
                                          "таймлайн; тут видно прогрес обробки та експорту, і звідси можна "
                                          "експортувати все разом."),
                           10, QFont::Normal, AppTheme::Text::secondary(), 0));
    list_->addWidget(empty_);
  }
}

}  // namespace tremvalo
