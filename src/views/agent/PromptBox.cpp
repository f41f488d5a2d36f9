/*
 * Runs the agent panel's prompt field and the window of "@" candidates above it. Typing, pasting
 * and dictation end in the service's draft, and its change signal comes back through followDraft,
 * which updates the text area, the placeholder, the mention query and the send button. shownDraft_
 * holds the last draft taken over, and comparing against it ends that loop; applyingDraft_ keeps
 * text set by code from being published as an edit. Long lines are shown elided, so text positions
 * are translated through elided_ between what is shown and what is stored. Keys reach the box
 * before the text area, where the panel rules turn them into picker, dictation or send steps. The
 * candidate window takes no focus and reports hovers, clicks and tab choices back by signals.
 */
#include "views/agent/PromptBox.h"

#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "core/models/MediaAsset.h"
#include "services/agent/AgentService.h"
#include "session/editor/EditorViewModel.h"
#include "views/ui/AppTheme.h"
#include "views/ui/Hairline.h"
#include "views/ui/PaintHelpers.h"
#include "views/ui/Symbols.h"
#include "core/platform/base/FileNameText.h"
#include "views/agent/ProseView.h"

namespace tremvalo::agent::panel {

namespace {

const QString kPng = QStringLiteral("image/png");
const QString kTiff = QStringLiteral("image/tiff");
const QString kJpeg = QStringLiteral("image/jpeg");

// A tab cell of the picker's strip.
class TabCell : public QAbstractButton {
 public:
  TabCell(MentionTab tab) : tab_(tab) {
    // Without a focus policy a click on the cell leaves the keyboard in the text area, so typing
    // the query goes on.
    setFocusPolicy(Qt::NoFocus);
    setText(label(tab));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void setSelected(bool selected) {
    selected_ = selected;
    update();
  }
  // The width of 40 is only a hint: the expanding policy lets the cells of the strip share the
  // popover's fixed width.
  QSize sizeHint() const override { return {40, QFontMetrics(AppTheme::systemFont(10)).height() + 10}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) p.fillPath(paint::roundedRect(QRectF(rect()), 6), withAlpha(AppTheme::Accent::primary(), 0.18));
    p.setFont(AppTheme::systemFont(10, selected_ ? AppTheme::FontWeight::semibold : QFont::Normal));
    p.setPen(selected_ ? AppTheme::Text::primary() : AppTheme::Text::tertiary());
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  MentionTab tab_;
  bool selected_ = false;
};

// One candidate of the picker.
class MentionRow : public QAbstractButton {
 public:
  // Name, kind and thumbnail are read once, when the row is built. MentionPopover::set builds rows
  // anew only when the candidate list changes; otherwise it changes just the highlight.
  MentionRow(const MediaAsset& asset, bool highlighted)
      : name_(QString::fromStdString(AgentMention::makeDisplayName(filename::shownText(asset.name())))),
        kind_(kindWord(asset.type())),
        symbol_(symbols::ofMediaKind(asset.type())),
        thumbnail_(asset.thumbnail()),
        highlighted_(highlighted) {
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(36);
  }
  void setHighlighted(bool h) {
    highlighted_ = h;
    update();
  }
  std::function<void()> onHover;

 protected:
  void enterEvent(QEnterEvent*) override {
    if (onHover) onHover();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (highlighted_) p.fillRect(rect(), withAlpha(AppTheme::Accent::primary(), 0.15));
    // The thumbnail box is 28 by 20, centred in the row: at a height of 36 its top is (36 - 20) /
    // 2 = 8.
    const QRectF thumb(6, (height() - 20) / 2.0, 28, 20);
    p.save();
    p.setClipPath(paint::roundedRect(thumb, 6));
    if (thumbnail_ && !thumbnail_->isNull()) {
      // The image is scaled until it covers the box, then cropped equally on both sides. An 80 by
      // 40 image becomes 40 by 20, and the source rectangle starts at (40 - 28) / 2 = 6.
      const QImage filled =
          thumbnail_->scaled(thumb.size().toSize(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      p.drawImage(thumb.topLeft(), filled, QRectF((filled.width() - 28) / 2.0, (filled.height() - 20) / 2.0, 28, 20));
    } else {
      p.fillRect(thumb, QColor(255, 255, 255, 20));
      symbols::paint(p, symbol_, thumb, AppTheme::Text::tertiary(), 10);
    }
    p.restore();
    p.setFont(AppTheme::systemFont(10, AppTheme::FontWeight::medium));
    p.setPen(AppTheme::Text::primary());
    // Left margin, thumbnail and gap put the text at 40. The name takes 4 to 19 and the kind 19 to
    // 32 of the 36 points, so a change of the row height must move both.
    const int x = 6 + 28 + 6;
    p.drawText(QRect(x, 4, width() - x - 6, 15), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(p.font()).elidedText(name_, Qt::ElideRight, width() - x - 6));
    p.setFont(AppTheme::systemFont(9));
    p.setPen(AppTheme::Text::tertiary());
    p.drawText(QRect(x, 19, width() - x - 6, 13), Qt::AlignLeft | Qt::AlignVCenter, kind_);
  }

 private:
  QString name_;
  QString kind_;
  QString symbol_;
  std::optional<QImage> thumbnail_;
  bool highlighted_;
};

}  // namespace

// ---- MentionPopover ----

MentionPopover::MentionPopover(QWidget* owner)
    // A window of the tooltip type: frameless and never activated on any
    // platform (a plain tool window is still activated by some), so the
    // text area keeps the keyboard.
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  setFixedWidth(kWidth);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* strip = new QHBoxLayout;
  strip->setContentsMargins(4, 4, 4, 4);
  strip->setSpacing(0);
  for (MentionTab t : kMentionTabs) {
    auto* cell = new TabCell(t);
    connect(cell, &QAbstractButton::clicked, this, [this, t] { emit tabPicked(t); });
    strip->addWidget(cell);
    // The cells stand in the order of kMentionTabs; set() pairs the two by index to find the
    // selected one.
    tabs_.push_back(cell);
  }
  v->addLayout(strip);
  auto* divider = hairline();
  v->addWidget(divider);
  // The empty text and the list share one area of fixed height and set() shows one of them at a
  // time, so the window keeps its size while the query changes.
  auto* area = new QWidget;
  area->setFixedHeight(kContentHeight);
  auto* av = new QVBoxLayout(area);
  av->setContentsMargins(0, 0, 0, 0);
  empty_ = textLabel({}, AppTheme::systemFont(10), AppTheme::Text::muted());
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setContentsMargins(10, 10, 10, 10);
  av->addWidget(empty_);
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  av->addWidget(scroll_);
  v->addWidget(area);
  // Wheel and animated scrolling both end in the bar's value, so this one connection keeps
  // visibleIDs_ current for scrolls of either kind.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &MentionPopover::updateVisible);
  scrollAnimation_.setDuration(120);
  scrollAnimation_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&scrollAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { scroll_->verticalScrollBar()->setValue(value.toInt()); });
  adjustSize();
}

// The label keeps its last text while rows are shown, so the text is reported only when the list
// is empty.
QString MentionPopover::emptyText() const { return candidates_.empty() ? empty_->text() : QString(); }

QWidget* MentionPopover::row(size_t index) const { return index < rows_.size() ? rows_[index] : nullptr; }

// Takes over the whole state of the picker. Rows are rebuilt only if ids or assets differ; a mere
// move of the highlight repaints the existing rows. Hovering calls this too, and rebuilding there
// would put a new row under the pointer for each hover.
void MentionPopover::set(const QString& query, std::vector<MediaAssetRef> candidates, int highlightedIndex,
                         MentionTab tab) {
  std::vector<std::string> ids;
  for (const auto& a : candidates) ids.push_back(a->id());
  // Compared before the members are overwritten below. The ids alone would miss an asset replaced
  // by another one with the same id.
  const bool listChanged = ids != rowIds_ || candidates != candidates_;
  query_ = query;
  candidates_ = std::move(candidates);
  highlighted_ = highlightedIndex;
  tab_ = tab;
  for (size_t i = 0; i < tabs_.size(); ++i) static_cast<TabCell*>(tabs_[i])->setSelected(kMentionTabs[i] == tab);
  empty_->setText(emptyCandidatesText(tab, query));
  empty_->setVisible(candidates_.empty());
  scroll_->setVisible(!candidates_.empty());
  if (listChanged) {
    // Rows that stay keep their visibility; new rows report their own.
    std::set<std::string> kept;
    for (const std::string& id : ids)
      if (visibleIDs_.count(id)) kept.insert(id);
    visibleIDs_ = std::move(kept);
    // rowIds_ must be in place before the rows are built, since updateVisible reads rows_ and
    // rowIds_ with the same index.
    rowIds_ = std::move(ids);
    rebuildRows();
  } else {
    for (size_t i = 0; i < rows_.size(); ++i) static_cast<MentionRow*>(rows_[i])->setHighlighted(int(i) == highlighted_);
  }
}

// Builds a complete new column and then swaps it into the scroll area. Afterwards rows_,
// candidates_ and rowIds_ have the same length and order, which the highlight and visibility code
// rely on.
void MentionPopover::rebuildRows() {
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  rows_.clear();
  for (size_t i = 0; i < candidates_.size(); ++i) {
    auto* r = new MentionRow(*candidates_[i], int(i) == highlighted_);
    const int index = int(i);
    r->onHover = [this, index] { emit hovered(index); };
    // The click holds the asset itself and not its index, so it picks what the row shows. Hovering
    // sends the index, which is what the highlight is kept as.
    const MediaAssetRef asset = candidates_[i];
    connect(r, &QAbstractButton::clicked, this, [this, asset] { emit picked(asset); });
    column->addWidget(r);
    rows_.push_back(r);
  }
  column->addStretch(1);
  // The old rows may be the sender of the click that got here.
  if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
  scroll_->setWidget(content);
  content->adjustSize();
  // The new rows get their final geometry once the layout has run, so visibility is measured on
  // the next turn of the event loop.
  QTimer::singleShot(0, this, &MentionPopover::updateVisible);
}

// Records which rows count as visible: those whose share inside the viewport reaches
// kVisibleShare. A row 36 high with 27 points showing has a share of 0.75. A row of no height
// counts as 0, which also avoids a division by zero.
void MentionPopover::updateVisible() {
  const QRect view = scroll_->viewport()->rect();
  for (size_t i = 0; i < rows_.size(); ++i) {
    // Mapping to the viewport takes the scroll offset into account, so a row scrolled off the top
    // gets a negative y and intersects less or not at all.
    const QRect r(rows_[i]->mapTo(scroll_->viewport(), QPoint(0, 0)), rows_[i]->size());
    const double share = r.height() > 0 ? double(r.intersected(view).height()) / r.height() : 0;
    if (share >= kVisibleShare)
      visibleIDs_.insert(rowIds_[i]);
    else
      visibleIDs_.erase(rowIds_[i]);
  }
}

// The tick tells a highlight moved by key from one moved by the pointer. Only the key steps raise
// it, so hovering a half-shown row does not scroll the list away under the pointer. set() must run
// first, so that the highlight and rows used here are the new ones.
void MentionPopover::setScrollTick(int tick) {
  if (tick == scrollTick_) return;
  scrollTick_ = tick;
  scrollHighlightIntoView();
}

// Scrolls just far enough to show the highlighted row and does nothing if it already counts as
// visible. An index outside the list, as with no candidates, is ignored.
void MentionPopover::scrollHighlightIntoView() {
  if (highlighted_ < 0 || size_t(highlighted_) >= candidates_.size()) return;
  const std::string& target = candidates_[size_t(highlighted_)]->id();
  if (visibleIDs_.count(target)) return;
  // The lowest visible row decides the direction; -1 means that none is known to be visible, and
  // then the highlighted row is aligned to the top.
  int lastVisible = -1;
  for (const std::string& id : visibleIDs_)
    for (size_t i = 0; i < candidates_.size(); ++i)
      if (candidates_[i]->id() == id) {
        lastVisible = std::max(lastVisible, int(i));
        break;
      }
  const bool bottom = lastVisible >= 0 && lastVisible < highlighted_;
  QWidget* row = rows_[size_t(highlighted_)];
  QScrollBar* bar = scroll_->verticalScrollBar();
  const int y = row->y();
  // Going down aligns the row's bottom edge, going up its top edge. With a viewport 180 high
  // showing rows 0 to 4, row 5 starts at 180, so the target is 180 + 36 - 180 = 36, one row
  // further.
  const int to = bottom ? y + row->height() - scroll_->viewport()->height() : y;
  // Stopped before the new values are set, so a quick second key press starts from where the bar
  // stands now and not from the old animation's start.
  scrollAnimation_.stop();
  scrollAnimation_.setStartValue(bar->value());
  scrollAnimation_.setEndValue(std::clamp(to, bar->minimum(), bar->maximum()));
  scrollAnimation_.start();
}

void MentionPopover::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(paint::roundedRect(QRectF(rect()), 10), QColor(40, 40, 40, 240));
  p.setPen(QPen(AppTheme::Border::subtle(), 0.5));
  // Inset by half the pen's width, so the 0.5 outline falls wholly inside the window and is not
  // clipped.
  p.drawPath(paint::roundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 10));
}

// ---- PromptTextEdit ----

PromptTextEdit::PromptTextEdit(AgentInputBox& box) : box_(box) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setFont(AppTheme::systemFont(13));
  QPalette p = palette();
  p.setColor(QPalette::Text, AppTheme::Text::primary());
  p.setColor(QPalette::Base, Qt::transparent);
  setPalette(p);
  // Tab has to arrive as a key press, because the picker uses it to cycle its tabs.
  setTabChangesFocus(false);
  // The document adds its own margin of 4 on each side, so 4 is taken off here: the text starts 8
  // + 4 = 12 from the left and 4 + 4 = 8 from the top.
  setViewportMargins(12 - 4, 8 - 4, 12 - 4, 4);
}

// The box sees each key first; what its key table leaves unhandled is ordinary editing.
void PromptTextEdit::keyPressEvent(QKeyEvent* event) {
  if (box_.handleKey(event)) {
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

// The base class asks this for canPaste and for drags over the text. It knows text only, so files
// and images have to be claimed here.
bool PromptTextEdit::canInsertFromMimeData(const QMimeData* source) const {
  if (source && AgentInputBox::takesPaste(*source)) return true;
  return QPlainTextEdit::canInsertFromMimeData(source);
}

void PromptTextEdit::insertFromMimeData(const QMimeData* source) {
  // Files and images are tested before text, since copied files often carry their paths as text as
  // well, and those would otherwise land in the prompt.
  if (source && AgentInputBox::takesPaste(*source)) {
    box_.handlePaste(*source);
    return;
  }
  // Plain text alone is the editor's own paste, at the insertion point.
  if (source && source->hasText()) {
    const QString text = source->text();
    // Never laid out whole: shown elided from the start.
    if (hasLineTooLongToShow(text)) return box_.insertWhole(text);
    // Before it is laid out.
    if (hasUnbrokenRun(text)) box_.fitWrapping(text);
    // This raises textChanged, so the draft is published through draftEdited; insertWhole above
    // has to publish by itself.
    insertPlainText(text);
  }
}

QMimeData* PromptTextEdit::createMimeDataFromSelection() const {
  // A copy or a drag takes what a marker stands for, not the marker.
  if (!box_.elided_.elides()) return QPlainTextEdit::createMimeDataFromSelection();
  const QTextCursor cursor = textCursor();
  auto* data = new QMimeData;
  // Selection positions count shown characters; wholeBetween turns them into the stored text, so
  // cutting or copying across a marker loses nothing.
  data->setText(box_.elided_.wholeBetween(cursor.selectionStart(), cursor.selectionEnd()));
  return data;
}

void PromptTextEdit::focusInEvent(QFocusEvent* e) {
  QPlainTextEdit::focusInEvent(e);
  // border() reads this flag, so the box itself must be repainted, not only the text area.
  box_.focused_ = true;
  box_.update();
}

void PromptTextEdit::focusOutEvent(QFocusEvent* e) {
  QPlainTextEdit::focusOutEvent(e);
  box_.focused_ = false;
  box_.update();
}

// ---- AgentInputBox ----

AgentInputBox::AgentInputBox(EditorViewModel& editor, const PanelContext& context, Inputs inputs, QWidget* parent)
    : QWidget(parent), editor_(&editor), context_(context), inputs_(std::move(inputs)) {
  setAcceptDrops(true);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  placeholder_ = textLabel(QString::fromUtf8("Спитайте — або введіть @, щоб згадати медіа"), AppTheme::systemFont(13),
                           AppTheme::Text::muted());
  // The label lies over the text area; letting the mouse through means a click on it still places
  // the caret.
  placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  placeholder_->setWordWrap(true);
  // Needs placeholder_ to exist, as it moves the label into the new editor. The column is still
  // empty, so the editor becomes its first item.
  replaceEditor();

  auto* hairline = new QWidget;
  hairline->setFixedHeight(1);
  hairline->setAutoFillBackground(true);
  QPalette hp = hairline->palette();
  hp.setColor(QPalette::Window, QColor(255, 255, 255, 15));
  hairline->setPalette(hp);
  column_->addWidget(hairline);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(6, 6, 6, 6);
  bar->setSpacing(10);
  bar->addStretch(1);
  mic_ = new CircleButton(QStringLiteral("mic"), 11, AppTheme::FontWeight::medium, AppTheme::Text::secondary(), 28);
  mic_->setToolTip(QString::fromUtf8("Надиктувати голосом"));
  connect(mic_, &QAbstractButton::clicked, this, &AgentInputBox::toggleDictation);
  bar->addWidget(mic_);
  sendStop_ = new CircleButton(QStringLiteral("arrow.up"), 11, AppTheme::FontWeight::bold, Qt::white, 28);
  connect(sendStop_, &QAbstractButton::clicked, this, [this] {
    // Asked at the moment of the click, so the button does what the run's state calls for even if
    // its symbol has not been refreshed yet.
    if (showsStop()) {
      if (inputs_.onCancel) inputs_.onCancel();
    } else if (inputs_.canSend && inputs_.canSend() && inputs_.onSend) {
      // The button sends alone; dictation keeps recording.
      inputs_.onSend();
    }
  });
  bar->addWidget(sendStop_);
  column_->addLayout(bar);
  dictationError_ = textLabel({}, AppTheme::systemFont(10), AppTheme::Status::error());
  dictationError_->setWordWrap(true);
  dictationError_->setContentsMargins(10, 0, 10, 4);
  dictationError_->hide();
  column_->addWidget(dictationError_);

  popover_ = new MentionPopover(this);
  popover_->hide();
  connect(popover_, &MentionPopover::tabPicked, this, &AgentInputBox::setMentionTab);
  // The scroll tick stays as it is here, so pointing at a row highlights it without scrolling.
  connect(popover_, &MentionPopover::hovered, this, [this](int index) {
    highlighted_ = index;
    refreshPopover();
  });
  connect(popover_, &MentionPopover::picked, this, &AgentInputBox::pickMention);

  connect(&dictation_, &DictationController::transcriptChanged, this, [this] {
    // A transcript that arrives after recording has stopped is dropped; otherwise it could refill
    // a draft that was just sent. Each transcript replaces the one before: with the base "Cut "
    // the texts "the" and "the intro" give "Cut the" and then "Cut the intro".
    if (!dictation_.isRecording() || !context_.service) return;
    context_.service->setDraft(dictationBase_ + dictation_.transcript().toStdString());
  });
  connect(&dictation_, &DictationController::isRecordingChanged, this, &AgentInputBox::refreshSendState);
  connect(&dictation_, &DictationController::errorMessageChanged, this, [this] {
    const auto& e = dictation_.errorMessage();
    dictationError_->setText(e.value_or(QString()));
    dictationError_->setVisible(e.has_value());
  });

  if (auto* s = context_.service.data()) {
    connect(s, &AgentService::draftChanged, this, &AgentInputBox::followDraft);
    // Set before showDraft, because fitHeight takes an empty shownDraft_ as the sign to make room
    // for the placeholder.
    shownDraft_ = s->draft();
    showDraft(QString::fromStdString(shownDraft_));
  }
  placeholder_->setVisible(shownDraft_.empty());
  refreshSendState();
}

// Stopped in the body, while the other members still exist, so a signal raised by the stop finds
// the box's widgets.
AgentInputBox::~AgentInputBox() { dictation_.stop(); }

QString AgentInputBox::placeholderText() const { return placeholder_->text(); }
// Asks for the label's own hidden flag, so the answer also holds while the whole box is off
// screen.
bool AgentInputBox::placeholderShown() const { return !placeholder_->isHidden(); }

void AgentInputBox::replaceEditor() {
  // A fresh editor (a cleared draft starts a new one, without the old
  // one's undo history); it takes the focus back when the old one had it.
  const bool hadFocus = edit_ && edit_->hasFocus();
  PromptTextEdit* old = edit_;
  edit_ = new PromptTextEdit(*this);
  connect(edit_, &QPlainTextEdit::textChanged, this, &AgentInputBox::draftEdited);
  if (old) {
    column_->replaceWidget(old, edit_);
    edit_->show();
    if (hadFocus) edit_->setFocus(Qt::OtherFocusReason);
    old->hide();
    // followDraft may have been called from this editor's own textChanged or key press, so it must
    // outlive the current call; it is hidden now and deleted later.
    old->deleteLater();
  } else {
    column_->insertWidget(0, edit_);
  }
  // Moved out before the old editor is deleted, which would take its child label with it. A change
  // of parent also hides a widget, so its visibility is set again below.
  placeholder_->setParent(edit_);
  placeholder_->move(16, 12 - 4);
  placeholder_->setVisible(shownDraft_.empty());
  fitPlaceholder();
  if (hadFocus) {
    // The focus is asked for once more after pending events. Another clearing may have replaced
    // this editor by then, hence the guarded pointer.
    QPointer<PromptTextEdit> fresh(edit_);
    QTimer::singleShot(0, this, [fresh] {
      if (fresh) fresh->setFocus(Qt::OtherFocusReason);
    });
  }
}

void AgentInputBox::fitHeight() {
  // At least 32 and at most 64 high; longer text scrolls inside. An empty
  // field is as tall as its placeholder's lines.
  const int lines = std::max(1, edit_->document()->lineCount());
  // Usually 8 + 4 + 2 * 4 = 20. With a line spacing of 16, one line gives 36, two give 52, and
  // four give 84, which is cut to 64.
  const int padding = 8 + 4 + 2 * int(edit_->document()->documentMargin());
  int h = lines * edit_->fontMetrics().lineSpacing() + padding;
  if (shownDraft_.empty()) h = std::max(h, placeholder_->height() + padding);
  edit_->setFixedHeight(std::clamp(h, 32, 64));
}

void AgentInputBox::fitPlaceholder() {
  // The placeholder wraps inside the field, clear of its right padding.
  const int width = std::max(1, edit_->width() - placeholder_->x() - 12);
  placeholder_->resize(width, placeholder_->heightForWidth(width));
  // The placeholder's new height counts for an empty field, so the field is fitted after it.
  fitHeight();
}

// Picks the wrap mode for the text and sets it only when it differs, since a change lays the
// document out again. Callers run it before inserting text, so a long unbroken run is not first
// laid out in the costlier mode.
void AgentInputBox::fitWrapping(const QString& text) {
  const QTextOption::WrapMode mode =
      hasUnbrokenRun(text) ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
  if (edit_->wordWrapMode() != mode) edit_->setWordWrapMode(mode);
}

void AgentInputBox::showDraft(const QString& whole) {
  // The text area keeps line ends as one character (as its own text
  // always gave them to the draft), so that the markers stay in place.
  elided_.set(QString(whole).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  // The former value is put back at the end and not simply false, so a call nested in another
  // keeps the outer one's protection.
  const bool applying = applyingDraft_;
  applyingDraft_ = true;
  fitWrapping(elided_.shown());
  // Undoing a removed marker would bring back only the marker.
  edit_->setUndoRedoEnabled(!elided_.elides());
  // textChanged fires here and reaches draftEdited, which only refits while applyingDraft_ is set.
  edit_->setPlainText(elided_.shown());
  if (!elided_.adopt(edit_->toPlainText())) {
    // Stored otherwise than set, length and all: shown whole, slow as
    // that is, rather than with its markers out of place.
    edit_->setUndoRedoEnabled(true);
    edit_->setPlainText(whole);
    elided_.showWhole(edit_->toPlainText());
  }
  applyingDraft_ = applying;
  fitHeight();
}

// Does in the whole text what a paste would do in the editor: replaces the selection, shows the
// result and puts the caret behind the inserted part. Line ends are made single first, because the
// caret is computed from the text's length.
void AgentInputBox::insertWhole(const QString& pasted) {
  const QString text = QString(pasted).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  const QTextCursor cursor = edit_->textCursor();
  const int from = elided_.wholeIndex(cursor.selectionStart());
  QString whole = elided_.whole();
  // Both ends are turned into whole positions. A selection from 10 to 14 there removes 4
  // characters, and 3000 pasted ones leave the caret at 3010, which is then turned back into a
  // shown position.
  whole.replace(from, elided_.wholeIndex(cursor.selectionEnd()) - from, text);
  showDraft(whole);
  QTextCursor caret = edit_->textCursor();
  caret.setPosition(elided_.shownIndex(from + int(text.size())));
  edit_->setTextCursor(caret);
  // showDraft suppresses publishing, so it is done here, once the caret is in place.
  publishDraft();
}

void AgentInputBox::draftEdited() {
  const QString shown = edit_->toPlainText();
  // edited() takes the change over into the whole text and answers false if the text must be
  // elided anew. It is skipped while showDraft is setting text, since elided_ already holds that
  // text.
  if (!applyingDraft_ && !elided_.edited(shown)) {
    // A line too long to show came in otherwise than pasted (typed onto
    // a long line, or joined to one): elided now, the caret where it was.
    const int caret = elided_.wholeIndex(edit_->textCursor().position());
    showDraft(elided_.whole());
    QTextCursor at = edit_->textCursor();
    at.setPosition(elided_.shownIndex(caret));
    edit_->setTextCursor(at);
  }
  fitWrapping(elided_.shown());
  fitHeight();
  if (applyingDraft_) return;
  publishDraft();
}

void AgentInputBox::publishDraft() {
  if (!context_.service) return;
  const std::string text = elided_.whole().toStdString();
  // Stops the echo: a text that equals the last draft taken over needs no further call.
  if (text == shownDraft_) return;
  context_.service->setDraft(text);
  // The service notifies only on change; keep the box in step either way.
  if (context_.service->draft() == text && shownDraft_ != text) followDraft();
}

// The one place where a new draft takes effect, whether it came from typing, dictation, a pick or
// elsewhere. shownDraft_ is updated before anything else, so a nested call with the same draft
// returns at once.
void AgentInputBox::followDraft() {
  if (!context_.service) return;
  const std::string next = context_.service->draft();
  if (next == shownDraft_) return;
  const std::string old = shownDraft_;
  shownDraft_ = next;
  // After typing the texts already agree, and the caret and undo history are left alone. A draft
  // from elsewhere replaces the text and puts the caret at its end.
  if (elided_.whole().toStdString() != next) {
    showDraft(QString::fromStdString(next));
    edit_->moveCursor(QTextCursor::End);
  }
  placeholder_->setVisible(next.empty());
  setMentionQuery(panel::mentionQuery(next));
  // Only the step from some text to none makes a new editor, whether the draft was sent or its
  // last character deleted.
  if (!old.empty() && next.empty()) replaceEditor();
  refreshSendState();
}

// The same query keeps the highlight but still refreshes, as the assets may have changed
// meanwhile. A different one, such as "ca" growing to "cat", starts again at the first candidate.
void AgentInputBox::setMentionQuery(std::optional<std::string> query) {
  if (query == mentionQuery_) {
    refreshPopover();
    return;
  }
  mentionQuery_ = std::move(query);
  highlighted_ = 0;
  refreshPopover();
}

// Computed on each call from the current assets, tab and query, so two calls may differ; code that
// needs an index and its asset to match must use one result for both.
std::vector<MediaAssetRef> AgentInputBox::mentionCandidates() const {
  if (!editor_) return {};
  return panel::mentionCandidates(editor_->mediaAssets(), tab_, mentionQuery_);
}

void AgentInputBox::refreshPopover() {
  if (!mentionQuery_) {
    popover_->hide();
    return;
  }
  popover_->set(QString::fromStdString(*mentionQuery_), mentionCandidates(), highlighted_, tab_);
  popover_->setScrollTick(scrollTick_);
  // Placed and shown only on opening, and only if the box itself is on screen; later refreshes
  // leave the window where it is.
  if (popover_->isHidden() && isVisible()) {
    placePopover();
    popover_->show();
  }
}

void AgentInputBox::placePopover() {
  // The height is used just below, so the window must have its final size first.
  popover_->adjustSize();
  // Over the box's top-leading corner, above the box.
  QPoint at = mapToGlobal(QPoint(0, 0));
  // With the box's top at 500 and a popover 200 high, its top is at 500 - 204 = 296. Near the
  // screen's upper edge it is pushed down to the available area.
  at.ry() -= popover_->height() + 4;
  if (const QScreen* screen = this->screen()) at.setY(std::max(at.y(), screen->availableGeometry().top()));
  popover_->move(at);
}

void AgentInputBox::moveEvent(QMoveEvent*) {
  // The popover is a window of its own and does not follow the box's layout by itself; for the
  // same reason hideEvent has to hide it.
  if (!popover_->isHidden()) placePopover();
}

void AgentInputBox::resizeEvent(QResizeEvent*) {
  fitPlaceholder();
  if (!popover_->isHidden()) placePopover();
}

void AgentInputBox::hideEvent(QHideEvent*) { popover_->hide(); }

void AgentInputBox::pickMention(const MediaAssetRef& asset) {
  if (!asset || !context_.service) return;
  Picked p = panel::pickMention(context_.service->draft(), context_.service->mentions(), *asset);
  mentionQuery_.reset();
  highlighted_ = 0;
  // The mentions go in before the draft, because setting the draft notifies at once and whoever
  // reacts should find the mention that belongs to the new token.
  context_.service->setMentions(std::move(p.mentions));
  context_.service->setDraft(std::move(p.draft));
  refreshPopover();
}

void AgentInputBox::setMentionTab(MentionTab tab) {
  if (tab != tab_) {
    tab_ = tab;
    highlighted_ = 0;
  }
  refreshPopover();
}

void AgentInputBox::cycleMentionTab(bool reverse) {
  tab_ = cycled(tab_, reverse);
  highlighted_ = 0;
  // The highlight returns to the first row, and the raised tick makes the list scroll to it.
  ++scrollTick_;
  refreshPopover();
}

void AgentInputBox::moveMentionHighlight(int step) {
  const auto next = movedHighlight(highlighted_, step, mentionCandidates().size());
  // At either end nothing changes: with 5 candidates and the highlight at 4, a step of +1 gives
  // none, so no scroll is started.
  if (!next) return;
  highlighted_ = *next;
  ++scrollTick_;
  refreshPopover();
}

// Closes the picker but leaves the "@" text in the draft. The next change of the draft reads the
// query again and may open it anew.
void AgentInputBox::dismissPicker() {
  mentionQuery_.reset();
  refreshPopover();
}

bool AgentInputBox::handleKey(QKeyEvent* event) {
  PromptKey key = PromptKey::other;
  switch (event->key()) {
    case Qt::Key_Up: key = PromptKey::up; break;
    case Qt::Key_Down: key = PromptKey::down; break;
    case Qt::Key_Return:
    case Qt::Key_Enter: key = PromptKey::returnKey; break;
    case Qt::Key_Escape: key = PromptKey::escape; break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: key = PromptKey::tab; break;
    default: break;
  }
  // Shift with Tab usually arrives as Backtab, so that key counts as shifted whatever the
  // modifiers say.
  const bool shift = event->modifiers().testFlag(Qt::ShiftModifier) || event->key() == Qt::Key_Backtab;
  // One list serves both the validity check and the pick below, so the index refers to the same
  // candidates in both.
  const auto candidates = mentionCandidates();
  KeyContext c;
  c.pickerOpen = mentionQuery_.has_value();
  c.highlightValid = highlighted_ >= 0 && size_t(highlighted_) < candidates.size();
  c.recording = dictation_.isRecording();
  c.canSend = inputs_.canSend && inputs_.canSend();
  const KeyOutcome out = panel::handleKey(key, event->isAutoRepeat() ? KeyPhase::repeat : KeyPhase::down, shift, c);
  switch (out.effect) {
    case KeyEffect::none: break;
    case KeyEffect::highlightUp: moveMentionHighlight(-1); break;
    case KeyEffect::highlightDown: moveMentionHighlight(+1); break;
    case KeyEffect::pick: pickMention(candidates[size_t(highlighted_)]); break;
    case KeyEffect::closePicker: dismissPicker(); break;
    case KeyEffect::stopDictation: dictation_.stop(); break;
    case KeyEffect::stopDictationAndSend:
      // Stopped before sending, so a late transcript is ignored and cannot write into the draft
      // after it went out.
      dictation_.stop();
      if (inputs_.onSend) inputs_.onSend();
      break;
    case KeyEffect::cycleTab: cycleMentionTab(false); break;
    case KeyEffect::cycleTabReverse: cycleMentionTab(true); break;
  }
  return out.handled;
}

bool AgentInputBox::showsStop() const { return inputs_.isSending && inputs_.isSending(); }

QString AgentInputBox::dictationError() const { return dictation_.errorMessage().value_or(QString()); }

void AgentInputBox::toggleDictation() {
  if (dictation_.isRecording()) {
    dictation_.stop();
    return;
  }
  // The base is fixed before recording starts, so the first transcript already finds it. Without a
  // service it is empty.
  dictationBase_ = panel::dictationBase(context_.service ? context_.service->draft() : std::string());
  dictation_.start();
}

void AgentInputBox::refreshSendState() {
  const bool recording = dictation_.isRecording();
  mic_->setSymbol(recording ? QStringLiteral("mic.fill") : QStringLiteral("mic"));
  mic_->setColor(recording ? AppTheme::Status::error() : AppTheme::Text::secondary());
  mic_->setToolTip(recording ? QString::fromUtf8("Зупинити диктовку") : QString::fromUtf8("Надиктувати голосом"));
  if (showsStop()) {
    sendStop_->setSymbol(QStringLiteral("stop.fill"));
    sendStop_->setColor(AppTheme::Text::secondary());
    sendStop_->setFill(QColor(255, 255, 255, 26));
    sendStop_->setToolTip(QString::fromUtf8("Зупинити"));
    // The other branch may have left the button disabled and dimmed, so both are reset to let a
    // run be stopped.
    sendStop_->setEnabled(true);
    sendStop_->setOpacity(1);
  } else {
    const bool can = inputs_.canSend && inputs_.canSend();
    sendStop_->setSymbol(QStringLiteral("arrow.up"));
    sendStop_->setColor(Qt::white);
    sendStop_->setFill(AppTheme::Accent::primary());
    sendStop_->setToolTip({});
    sendStop_->setEnabled(can);
    sendStop_->setOpacity(can ? 1 : 0.55);
  }
}

std::pair<QColor, double> AgentInputBox::border() const {
  // A drag over the box outranks the focus: the stronger border shows where the files will land.
  if (dropTargeted_) return {withAlpha(AppTheme::Accent::primary(), 0.55), 1};
  if (focused_) return {withAlpha(AppTheme::Accent::primary(), 0.35), 1};
  return {QColor(255, 255, 255, 15), 0.5};
}

void AgentInputBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto [colour, width] = border();
  // A pen is centred on its path, so the path is inset by half its width: 0.5 for a border of 1,
  // 0.25 for one of 0.5.
  const QRectF r = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
  p.fillPath(paint::roundedRect(r, 20), QColor(255, 255, 255, 13));
  p.setPen(QPen(colour, width));
  p.drawPath(paint::roundedRect(r, 20));
}

// Asked both when a paste is offered and when it is carried out, so the two agree on what goes to
// handlePaste.
bool AgentInputBox::takesPaste(const QMimeData& data) {
  return data.hasUrls() || data.hasImage() || data.hasFormat(kPng) || data.hasFormat(kJpeg) ||
         data.hasFormat(kTiff);
}

void AgentInputBox::attach(const MediaAssetRef& asset) {
  // Callers hand over an import's result unchecked; a null asset is skipped here.
  if (asset && context_.service) context_.service->attachMention(asset);
}

bool AgentInputBox::handleDrop(const QList<QUrl>& urls) {
  // False only for an empty list. Any other drop counts as taken, even if none of its addresses is
  // a local file.
  if (urls.isEmpty()) return false;
  // Local files only: any other address would become an asset nothing
  // can open.
  for (const QUrl& url : importableUrls(urls)) {
    if (!editor_) break;
    attach(editor_->addMediaAsset(url, std::nullopt));
  }
  return true;
}

void AgentInputBox::handlePaste(const QMimeData& data) {
  if (!editor_ || !context_.service) return;
  if (const QList<QUrl> urls = data.urls(); !urls.isEmpty()) {
    std::vector<MediaAssetRef> assets;
    for (const QUrl& url : importableUrls(urls))
      if (MediaAssetRef a = editor_->addMediaAsset(url, std::nullopt)) assets.push_back(std::move(a));
    for (const MediaAssetRef& a : assets) attach(a);
    return;
  }
  const bool png = data.hasFormat(kPng);
  // When the clipboard offers both formats, PNG is the one used.
  if (png || data.hasFormat(kTiff)) {
    QPointer<AgentInputBox> self(this);
    editor_->importPastedImageData(data.data(png ? kPng : kTiff), png ? "png" : "tiff", [self](MediaAssetRef asset) {
      // The result comes through a callback, by which time the box may be gone; the guarded
      // pointer then makes it do nothing.
      if (self) self->attach(asset);
    });
    return;
  }
  if (data.hasText()) context_.service->setDraft(context_.service->draft() + data.text().toStdString());
}

void AgentInputBox::dragEnterEvent(QDragEnterEvent* event) {
  // Left unaccepted, the drag gets no highlight. A list of web addresses alone ends here, while
  // one local file among them is enough to go on.
  if (!event->mimeData()->hasUrls() || importableUrls(event->mimeData()->urls()).empty()) return;
  dropTargeted_ = true;
  update();
  event->acceptProposedAction();
}

void AgentInputBox::dragLeaveEvent(QDragLeaveEvent*) {
  dropTargeted_ = false;
  update();
}

void AgentInputBox::dropEvent(QDropEvent* event) {
  // A drop comes in place of a leave event, so the highlight has to be cleared here as well.
  dropTargeted_ = false;
  update();
  if (handleDrop(event->mimeData()->urls())) event->acceptProposedAction();
}

}  // namespace tremvalo::agent::panel
