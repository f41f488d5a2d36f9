/*
 * Draws the export queue as widgets that are thrown away and built again on each change. Signals
 * of the queue, of its running export and of the editor lead to rebuild(), which empties the
 * header and the list and fills them from the current state. watchService() moves the progress
 * subscription along when the running export changes. exportRow() turns one entry into a row, and
 * the text helpers format what it and the status line show. Since no widget outlives a rebuild,
 * button handlers capture copied values or the tab itself and hold no reference to an entry.
 */
#include "mediapanel/QueueTab.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "editor/viewmodel/EditorViewModel.h"
#include "inspector/components/InspectorKit.h"
#include "mediapanel/PanelGround.h"
#include "platform/notify/FileManager.h"
#include "ui/AppTheme.h"

namespace tremvalo {
namespace {

using Status = ExportQueue::Entry::Status;

// The colour is built on the first call and lives until the program ends, so the returned
// reference stays valid.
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

// One line leaves wrapping off; any other value turns it on. Two also caps the height at two line
// spacings plus 2 px, so a 13 px spacing allows 28 px. Zero wraps with no height limit, as the
// long explanation in the empty state needs.
QLabel* text(const QString& s, int size, QFont::Weight weight, const QColor& color, int lines = 1) {
  QLabel* l = inspectorLabel(s, size, weight, color);
  if (lines != 1) l->setWordWrap(true);
  if (lines == 2) l->setMaximumHeight(QFontMetrics(l->font()).lineSpacing() * 2 + 2);
  return l;
}

QWidget* line(const QColor& color) {
  auto* w = new QWidget;
  w->setFixedHeight(1);
  // A plain widget paints its palette's Window colour only with auto-fill on; without this the
  // line would not show.
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, color);
  w->setPalette(pal);
  return w;
}

QWidget* statusSymbol(Status s) {
  QString name;
  QColor tint;
  // Every case sets both the name and the tint. There is no default, so a status added to the enum
  // needs a case here, or its symbol gets an empty name and an invalid colour.
  switch (s) {
    case Status::queued: name = QStringLiteral("clock"), tint = AppTheme::Text::secondary(); break;
    case Status::running: name = QStringLiteral("arrow.triangle.2.circlepath"), tint = AppTheme::Accent::primary(); break;
    case Status::done: name = QStringLiteral("checkmark.circle.fill"), tint = systemGreen(); break;
    case Status::failed: name = QStringLiteral("exclamationmark.triangle.fill"), tint = systemRed(); break;
    case Status::cancelled: name = QStringLiteral("minus.circle"), tint = AppTheme::Text::secondary(); break;
  }
  SymbolButton::Look look;
  look.symbolSize = 12;
  look.color = tint;
  look.frame = QSize(18, 18);
  look.hoverHighlight = false;
  auto* b = new SymbolButton(name, look);
  // The button serves as a picture: mouse events pass through it, so it never reacts to a click.
  b->setAttribute(Qt::WA_TransparentForMouseEvents);
  return b;
}

QPushButton* plainButton(const QString& title) {
  auto* b = new QPushButton(title);
  // Without a focus policy a click leaves keyboard focus where it was.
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

// With five entries, two done, one failed and two cancelled in an idle queue, this gives "Готово 2
// з 5 · помилок 1 · завершено". Cancelled entries count in the total but get no part of their own.
QString QueueTab::exportStatusLine(const ExportQueue& queue) {
  QStringList parts;
  parts << QStringLiteral("Готово %1 з %2").arg(queue.doneCount()).arg(qlonglong(queue.entries().size()));
  if (queue.failedCount() > 0) parts << QStringLiteral("помилок %1").arg(queue.failedCount());
  if (!queue.isRunning() && queue.queuedCount() == 0) parts << QStringLiteral("завершено");
  return parts.join(QStringLiteral(" · "));
}

QString QueueTab::progressLabel(double progress, const std::optional<std::string>& stage) {
  if (stage && !stage->empty()) return QString::fromStdString(*stage);
  // Truncation keeps "100%" for a finished export: 0.999 gives 99. Values outside 0 to 1 are
  // clamped, and NaN or infinity becomes 0. That test is needed because clamp lets NaN through and
  // converting NaN to int is undefined.
  const double percent = std::isfinite(progress) ? std::trunc(std::clamp(progress, 0.0, 1.0) * 100) : 0;
  return QString::number(int(percent)) + QLatin1Char('%');
}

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
  // The list has a layout of its own inside the scrolled column, so rebuild() can empty it without
  // losing the stretch that keeps the rows at the top.
  list_ = new QVBoxLayout;
  list_->setSpacing(0);
  contentColumn->addLayout(list_);
  contentColumn->addStretch(1);
  column->addWidget(scroll, 1);

  for (auto signal : {&ExportQueue::entriesChanged, &ExportQueue::isRunningChanged, &ExportQueue::folderChanged})
    connect(&queue_, signal, this, &QueueTab::rebuild);
  // A new running export needs its own progress connections before the redraw; without them its
  // row would stand still until some other signal came.
  connect(&queue_, &ExportQueue::currentServiceChanged, this, [this] {
    watchService();
    rebuild();
  });
  // Timelines matter here because the "export all" button depends on whether one of them has
  // frames, and an edit can change that without changing the list.
  for (auto signal : {&EditorViewModel::timelinesChanged, &EditorViewModel::timelineRenderRevisionChanged})
    connect(&editor_, signal, this, &QueueTab::rebuild);
  // An export may already be running when the tab is made, and no change signal would announce it.
  watchService();
  rebuild();
}

void QueueTab::watchService() {
  // Drops every connection from the old service to this tab, so watching the same service again
  // doesn't cause two rebuilds per signal. The QPointer is null once the service is destroyed, and
  // Qt has then removed the connections itself.
  if (watched_) disconnect(watched_.data(), nullptr, this, nullptr);
  watched_ = queue_.currentService();
  if (!watched_) return;
  for (auto signal : {&ExportService::progressChanged, &ExportService::stageChanged})
    connect(watched_.data(), signal, this, &QueueTab::rebuild);
}

bool QueueTab::hasExportableTimelines() const {
  for (const Timeline& t : editor_.timelines())
    if (t.totalFrames() > 0) return true;
  return false;
}

// Returns the first match, or null. isHidden() asks about the button's own flag, so buttons are
// found even when the tab itself isn't on screen. Buttons from an earlier rebuild are no longer
// children and can't match.
QAbstractButton* QueueTab::button(const QString& title) const {
  for (QAbstractButton* b : findChildren<QAbstractButton*>())
    if (b->text() == title && !b->isHidden()) return b;
  return nullptr;
}

QString QueueTab::entryDetail(const std::string& entryId) const {
  // Relies on the object name that exportRow() gives the detail label. An entry without a detail
  // line, or an unknown id, yields an empty string.
  for (QLabel* l : findChildren<QLabel*>())
    if (l->objectName() == QString::fromStdString("detail:" + entryId)) return l->text();
  return {};
}

QWidget* QueueTab::exportRow(const ExportQueue::Entry& entry) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(10, 4, 10, 4);
  layout->setSpacing(6);
  layout->addWidget(statusSymbol(entry.status));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(text(QString::fromStdString(entry.name), 11, QFont::Normal, AppTheme::Text::primary()));
  QLabel* detail = nullptr;
  ExportService* service = queue_.currentService();
  // At most one detail is shown, in this order: the error of a failed entry, the progress of a
  // running one, then a warning. A running entry for which the queue has no current service falls
  // through to its warning, if it has one.
  if (entry.status == Status::failed) {
    detail = text(QString::fromStdString(entry.error), 10, QFont::Normal, systemRed(), 2);
    texts->addWidget(detail);
  } else if (entry.status == Status::running && service) {
    auto* progress = new QHBoxLayout;
    progress->setSpacing(4);
    auto* bar = new QProgressBar;
    bar->setRange(0, 1000);
    // The bar counts in thousandths for finer steps than whole percentages: 0.5 becomes 500.
    // Clamping keeps the value inside the range set above.
    bar->setValue(int(std::clamp(service->progress(), 0.0, 1.0) * 1000));
    bar->setTextVisible(false);
    bar->setMaximumWidth(180);
    bar->setFixedHeight(6);
    progress->addWidget(bar, 1);
    detail = text(progressLabel(service->progress(), service->stage()), 10, QFont::Normal, AppTheme::Text::secondary());
    QFont f = detail->font();
    f.setStyleHint(QFont::Monospace);
    // Fixed-width digits keep the label from shifting as the percentage counts up.
    f.setFamily(QStringLiteral("monospace"));
    detail->setFont(f);
    progress->addWidget(detail);
    texts->addLayout(progress);
  } else if (!entry.warning.empty()) {
    detail = text(QString::fromStdString(entry.warning), 10, QFont::Normal, systemOrange(), 2);
    texts->addWidget(detail);
  }
  // The name is set after the branches, so whichever label was made can be found by entryDetail().
  if (detail) detail->setObjectName(QString::fromStdString("detail:" + entry.id));
  layout->addLayout(texts, 1);
  if (entry.status == Status::done && !entry.outputPath.empty()) {
    auto* show = linkButton(QStringLiteral("Показати"));
    // The click comes long after this call, when the entry reference may no longer hold, so the
    // handler keeps its own copy of the path.
    const QString path = QString::fromStdString(entry.outputPath);
    connect(show, &QAbstractButton::clicked, this, [path] { FileManager::reveal(path); });
    layout->addWidget(show);
  }
  return row;
}

void QueueTab::rebuild() {
  // A button may be the one whose click got here: old widgets leave the
  // tab at once and are deleted once the event is over.
  const auto drop = [](QWidget* w) {
    // Hidden first, because a widget without a parent counts as a window of its own.
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  };
  const auto clear = [&drop](QLayout* layout) {
    // takeAt() hands the item over to the caller, so it must be deleted here, while its widget
    // goes through drop(). The walk enters nested layouts one level deep. That is enough for the
    // title row in the header, and list_ holds a single widget that takes its children with it. A
    // layout nested deeper would need a recursive walk.
    while (QLayoutItem* item = layout->takeAt(0)) {
      if (QWidget* w = item->widget()) drop(w);
      if (QLayout* inner = item->layout()) {
        while (QLayoutItem* sub = inner->takeAt(0)) {
          if (sub->widget()) drop(sub->widget());
          delete sub;
        }
      }
      delete item;
    }
  };
  clear(header_);
  clear(list_);
  // These pointed at widgets that are now on their way out. Cleared here and set again below, they
  // let the accessors return null for whichever of the two states isn't drawn.
  status_ = nullptr;
  exportSection_ = nullptr;
  empty_ = nullptr;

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

  // Exactly one of exportSection_ and empty_ is filled in by each rebuild.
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
    // While the queue runs, the one action is cancelling what still waits. Revealing the folder
    // and clearing the list are offered when it is idle, the former only if a folder is set.
    if (queue_.isRunning()) {
      auto* cancel = plainButton(QStringLiteral("Скасувати решту"));
      cancel->setToolTip(QStringLiteral("Поточний рендер завершиться; те, що в черзі, — скасується"));
      connect(cancel, &QAbstractButton::clicked, this, [this] { queue_.cancelRemaining(); });
      titleRow->addWidget(cancel);
    } else {
      if (queue_.folder()) {
        auto* reveal = plainButton(QStringLiteral("Показати у файловому менеджері"));
        const QString folder = QString::fromStdString(*queue_.folder());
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
    // Scales the border's own alpha instead of replacing it: an opaque border ends up at 0.08, a
    // half-transparent one at 0.04.
    rule.setAlphaF(rule.alphaF() * 0.08);
    for (const ExportQueue::Entry& e : queue_.entries()) {
      section->addWidget(exportRow(e));
      section->addWidget(line(rule));
    }
    list_->addWidget(exportSection_);
  } else {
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
