#include "views/preview/PreviewTimecodeText.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>

#include "core/utilities/Timecode.h"
#include "services/preview/PreviewPanelModel.h"
#include "session/editor/EditorViewModel.h"
#include "views/preview/PreviewBars.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {

namespace pp = preview_panel;
using preview_bars::afterTheEdit;
using preview_bars::makeLabel;
using preview_bars::q;

PreviewTimecodeText::PreviewTimecodeText(EditorViewModel& editor, QWidget* parent)
    : QWidget(parent), editor_(&editor) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(11);
  current_ = makeLabel({}, 11, AppTheme::Accent::primary(), this);
  current_->setFont(mono);
  current_->setToolTip(QString::fromUtf8("Клацніть, щоб ввести час і перейти — напр. 4:37, 4:37.5 або 00:04:37:12"));
  current_->setCursor(Qt::IBeamCursor);
  current_->installEventFilter(this);
  field_ = new QLineEdit(this);
  field_->setFrame(false);
  field_->setFont(mono);
  field_->setFixedWidth(92);
  field_->hide();
  field_->installEventFilter(this);
  rest_ = makeLabel({}, 11, AppTheme::Text::secondary(), this);
  rest_->setFont(mono);
  row->addWidget(current_);
  row->addWidget(field_);
  row->addWidget(rest_);
  connect(field_, &QLineEdit::returnPressed, this, &PreviewTimecodeText::commit);
  for (auto signal : {&PreviewPlayheadState::timelineFrameChanged, &PreviewPlayheadState::sourceFrameChanged})
    connect(&editor.playheadState(), signal, this, &PreviewTimecodeText::refresh);
  // Switching timelines changes the total (and the frame rate it is read at).
  for (auto signal : {&EditorViewModel::activeTimelineIdChanged, &EditorViewModel::activePreviewTabIdChanged,
                      &EditorViewModel::previewTabsChanged})
    connect(&editor, signal, this, &PreviewTimecodeText::refresh);
  // An edit may change the total, and may pass through other totals on the way.
  for (auto signal : {&EditorViewModel::timelinesChanged, &EditorViewModel::mediaAssetsChanged})
    connect(&editor, signal, this, [this] { afterTheEdit(this, refreshQueued_, [this] { refresh(); }); });
  refresh();
}

void PreviewTimecodeText::refresh() {
  if (!editor_) return;
  const bool timeline = !pp::activeTab(*editor_).isMedia();
  const int64_t fps = editor_->activeTimeline().fps;
  const int64_t frame = timeline ? editor_->playheadState().timelineFrame() : editor_->playheadState().sourceFrame();
  current_->setText(q(formatTimecode(frame, fps)));
  rest_->setText(" / " + q(formatTimecode(editor_->activePreviewDurationFrames(), fps)));
  noteIdealWidth();
}

void PreviewTimecodeText::noteIdealWidth() {
  const int width = sizeHint().width();
  if (width == idealWidth_) return;
  idealWidth_ = width;
  emit idealWidthChanged();
}

void PreviewTimecodeText::startEditing() {
  if (!editor_ || editing_) return;
  field_->setText(current_->text());
  editing_ = true;
  current_->hide();
  field_->show();
  field_->setFocus(Qt::MouseFocusReason);
  field_->selectAll();
  noteIdealWidth();
}

void PreviewTimecodeText::commit() {
  if (!editor_ || !editing_) return;
  const std::optional<int64_t> frame = parseTimecode(field_->text().toStdString(), editor_->activeTimeline().fps);
  stopEditing();
  if (!frame) return;
  if (pp::activeTab(*editor_).isMedia())
    editor_->seekSourceToFrame(*frame, PreviewSeekMode::exact);
  else
    editor_->seekToFrame(*frame, PreviewSeekMode::exact);
}

void PreviewTimecodeText::stopEditing() {
  if (!editing_) return;
  editing_ = false;
  field_->hide();
  current_->show();
  refresh();
}

bool PreviewTimecodeText::eventFilter(QObject* watched, QEvent* event) {
  if (watched == current_ && event->type() == QEvent::MouseButtonPress) {
    startEditing();
    return true;
  }
  if (watched == field_) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      stopEditing();
      return true;
    }
    if (event->type() == QEvent::FocusOut) stopEditing();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tremvalo
