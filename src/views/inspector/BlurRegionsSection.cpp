/*
 * Lists the blur regions of one clip and edits the selected one. refresh() fetches the clip,
 * reduces it to a Shape and rebuilds the rows and details only when that differs from the one on
 * show; updateValues() then writes names, spans and settings into the existing widgets. Handlers
 * change nothing in the fetched clip: they send the clip id and region id to the editor. None of
 * them calls refresh(), so the lists and values follow the model only when it is called from
 * elsewhere.
 */
#include "views/inspector/BlurRegionsSection.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "core/utilities/Timecode.h"
#include "views/controls/InspectorKit.h"
#include "views/controls/ScrubbableNumberField.h"
#include "views/controls/SegmentedControl.h"
#include "views/inspector/InspectorView.h"
#include "views/ui/AppTheme.h"
#include "views/ui/PaintHelpers.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace {

// A track without entries counts as no tracking, the same as a missing one.
bool isTracked(const BlurRegion& r) { return r.rectTrack && !r.rectTrack->empty(); }

// The result points into the given clip, so it is valid only as long as that object lives and its
// region list is unchanged. It is null when the clip has no list or the id is not in it.
const BlurRegion* findRegion(const Clip& clip, const std::string& id) {
  if (!clip.blurRegions) return nullptr;
  for (const BlurRegion& r : *clip.blurRegions)
    if (r.id == id) return &r;
  return nullptr;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// "Редагувати" / "Готово" with the eye symbol; accent over a faint fill
// while editing.
class EditingButton : public QAbstractButton {
 public:
  // A click flips the checked state before the handler runs; updateValues() later sets it from the
  // editor, which has the final say. Without a focus policy the button leaves the keyboard focus
  // where it was.
  EditingButton() {
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
  }
  // The sum is left padding 6, symbol 10, gap 2, text, right padding 6, so a 50 px caption gives
  // 74. paintEvent() uses the same numbers, with the text starting at 6 + 10 + 2 = 18; change both
  // together.
  QSize sizeHint() const override {
    const QFontMetrics m(AppTheme::systemFont(10, AppTheme::FontWeight::medium));
    return {6 + 10 + 2 + m.horizontalAdvance(text()) + 6, m.height() + 4};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) p.fillPath(paint::roundedRect(QRectF(rect()), 3), QColor::fromRgbF(1, 1, 1, 0.04f));
    const QColor c = isChecked() ? AppTheme::Accent::primary() : AppTheme::Text::secondary();
    symbols::paint(p, QStringLiteral("eye.slash"), QRectF(6, 0, 10, height()), c, 10, AppTheme::FontWeight::medium);
    p.setFont(AppTheme::systemFont(10, AppTheme::FontWeight::medium));
    p.setPen(c);
    p.drawText(QRectF(18, 0, width() - 18 - 6, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }
};

// A row whose empty parts take taps; its buttons take their own.
class TapRow : public QWidget {
 public:
  std::function<void()> onTap;
  // Setting this does not repaint. That is enough here, because regionRow() sets it on a new row
  // and a changed selection rebuilds the rows.
  bool selected = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!selected) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(paint::roundedRect(QRectF(rect()), 3), QColor::fromRgbF(1, 1, 1, 0.04f));
  }
  // Plain labels ignore presses, so a press on the name or span arrives here too. The base class
  // is not called, so presses of other buttons also stop at the row instead of reaching its
  // parent.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && onTap) onTap();
  }
};

SymbolButton* plainSymbol(const QString& symbol, int size, const QColor& color, QSize frame = {18, 18}) {
  SymbolButton::Look look;
  look.symbolSize = size;
  look.color = color;
  look.frame = frame;
  look.hoverHighlight = false;
  return new SymbolButton(symbol, look);
}

// The format leaves the decimals out of the text, so 12.4 reads as 12 px; nothing here rounds the
// value itself.
ScrubbableNumberField::Config pixelField(double lower, double upper) {
  ScrubbableNumberField::Config c;
  c.lower = lower;
  c.upper = upper;
  c.format = QStringLiteral("%.0f");
  c.valueSuffix = QStringLiteral(" px");
  c.dragSensitivity = 0.5;
  c.fieldWidth = 56;
  return c;
}

}  // namespace

// The clip is kept by id, not as a copy. The header, body and hint are made once and stay; only
// the contents of body_ are replaced later.
BlurRegionsSection::BlurRegionsSection(EditorViewModel& editor, std::string clipId, QWidget* parent)
    : InspectorPane(parent), editor_(&editor), clipId_(std::move(clipId)) {
  setObjectName(QStringLiteral("blurRegions"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  header->addWidget(inspectorLabel(QStringLiteral("Розмиття зон"), 11, AppTheme::FontWeight::semibold,
                                   AppTheme::Text::secondary()));
  count_ = inspectorLabel({}, 10, AppTheme::FontWeight::medium, AppTheme::Text::tertiary());
  header->addWidget(count_);
  header->addStretch(1);
  editingButton_ = new EditingButton;
  connect(editingButton_, &QAbstractButton::clicked, this, [this] { toggleEditing(); });
  header->addWidget(editingButton_);
  column->addLayout(header);
  body_ = new QWidget;
  bodyLayout_ = new QVBoxLayout(body_);
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  bodyLayout_->setSpacing(4);
  column->addWidget(body_);
  hint_ = inspectorLabel(QStringLiteral("Накресліть прямокутник на превʼю — зона розмиється на всю довжину кліпа."), 10,
                         QFont::Normal, AppTheme::Text::tertiary());
  hint_->setWordWrap(true);
  column->addWidget(hint_);
  // Needs all the widgets above, because updateValues() writes to the button, the count and the
  // hint without testing them.
  refresh();
}

// Looked up anew on each call, so a handler that runs long after the rows were built still sees
// the current position and length. Empty when the editor is gone.
std::optional<Clip> BlurRegionsSection::clip() const {
  if (!editor_) return std::nullopt;
  return editor_->clipFor(clipId_);
}

// ---- Arithmetic ----

QString BlurRegionsSection::displayName(const BlurRegion& region, size_t index) {
  // An empty label counts as none. The fallback number is the position plus one, so an unnamed
  // region at index 2 reads "Зона 3" and is renumbered when an earlier one is removed.
  if (region.label && !region.label->empty()) return qs(*region.label);
  return QStringLiteral("Зона ") + QString::number(index + 1);
}

// Offsets count from the start of the clip; a missing start means 0 and a missing end means the
// clip's length. With the clip at frame 100, 50 frames long, and offsets 10 and 80, the text
// covers 110 to 150, because the end is capped at the length.
QString BlurRegionsSection::spanText(const BlurRegion& region, const Clip& clip, int64_t fps) {
  const int64_t start = clip.startFrame + region.startOffset.value_or(0);
  const int64_t end = clip.startFrame + std::min(clip.durationFrames, region.endOffset.value_or(clip.durationFrames));
  return qs(formatTimecode(start, fps)) + QStringLiteral(" \u2013 ") + qs(formatTimecode(end, fps));
}

// Here r is the playhead relative to the clip's start and d the clip's length. The start is held
// to the last frame, and 0 or less is stored as no offset. With d = 100, r = 30 gives 30, r = 250
// gives 99 and r = -5 clears it.
void BlurRegionsSection::startAtPlayhead(BlurRegion& region, int64_t r, int64_t d) {
  const int64_t c = std::min(d - 1, r);
  region.startOffset = c >= 1 ? std::optional(c) : std::nullopt;
  // An end at or before the new start would leave an empty span, so it is dropped and the region
  // runs to the end of the clip: a start of 30 removes an end of 30 but keeps 31.
  if (region.endOffset && std::max<int64_t>(c, 0) >= *region.endOffset) region.endOffset.reset();
}

// The mirror of startAtPlayhead(): the end is held between 1 and d, and d itself is stored as no
// offset. With d = 100, r = 40 gives 40, r = -5 gives 1 and r = 150 clears it.
void BlurRegionsSection::endAtPlayhead(BlurRegion& region, int64_t r, int64_t d) {
  const int64_t e = std::max<int64_t>(std::min(d, r), 1);
  region.endOffset = e < d ? std::optional(e) : std::nullopt;
  // A start at or after the new end is dropped, so the region then begins with the clip. An end of
  // 40 removes a start of 40 but keeps 39.
  if (region.startOffset && *region.startOffset >= e) region.startOffset.reset();
}

// ---- Building ----

BlurRegionsSection::Shape BlurRegionsSection::shapeOf(const std::optional<Clip>& c) const {
  // Holds what decides which widgets exist and which row is highlighted, plus the edit mode.
  // Names, spans, radius and the like are left out on purpose: if they counted, every step of a
  // drag would rebuild the details and replace the field being dragged.
  Shape s;
  if (editor_) s.editing = editor_->blurEditingActive();
  if (!c || !c->blurRegions) return s;
  for (const BlurRegion& r : *c->blurRegions) {
    s.regionIds.push_back(r.id);
    // Tracking counts because the diamond mark and the button that clears keyframes exist only for
    // tracked regions.
    s.tracked.push_back(isTracked(r));
  }
  // The editor's selection may name a region of another clip; it counts only if this clip has that
  // region.
  if (editor_ && editor_->selectedBlurRegionId() && findRegion(*c, *editor_->selectedBlurRegionId()))
    s.selected = editor_->selectedBlurRegionId();
  return s;
}

void BlurRegionsSection::refresh() {
  const std::optional<Clip> c = clip();
  const Shape shape = shapeOf(c);
  // An unset shown_ differs from every Shape, so the first call always builds.
  if (shown_ != shape) {
    // Must be set before rebuild(), which reads the selection from shown_ both for the highlight
    // and for the details.
    shown_ = shape;
    rebuild(c);
  }
  // Runs after a rebuild as well, since new rows start with an empty span and an unticked box.
  updateValues(c);
}

void BlurRegionsSection::rebuild(const std::optional<Clip>& c) {
  // The clicked button may be among the old widgets: they go later.
  while (QLayoutItem* item = bodyLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Deletion waits for the event loop, and takeAt() leaves the widget a child of body_.
      // Without hiding, the old rows would stay on screen until then.
      w->hide();
      w->deleteLater();
    }
    // takeAt() hands the layout item to the caller. Deleting the item does not delete its widget.
    delete item;
  }
  // The old widgets are about to go, so each stored pointer to them is dropped here. A new member
  // that points into the body has to be reset here too, or updateValues() could write to a deleted
  // widget.
  rows_.clear();
  spanButtons_.clear();
  details_ = nullptr;
  radius_ = feather_ = nullptr;
  shapePicker_ = stylePicker_ = nullptr;
  if (!c || !c->blurRegions || c->blurRegions->empty()) return;
  const auto& regions = *c->blurRegions;
  for (size_t i = 0; i < regions.size(); ++i) bodyLayout_->addWidget(regionRow(regions[i], i));
  // The details come after the last row, indented by 10, wherever the selected row stands in the
  // list.
  if (shown_ && shown_->selected)
    if (const BlurRegion* selected = findRegion(*c, *shown_->selected)) {
      auto* inset = new QWidget;
      auto* box = new QVBoxLayout(inset);
      box->setContentsMargins(10, 4, 0, 0);
      box->addWidget(regionDetails(*selected));
      bodyLayout_->addWidget(inset);
    }
}

// The handlers copy the region's id instead of keeping the reference, because the region belongs
// to the clip fetched by the current refresh() and is gone when they run.
QWidget* BlurRegionsSection::regionRow(const BlurRegion& region, size_t index) {
  RegionRow r;
  r.regionId = region.id;
  auto* row = new TapRow;
  row->selected = shown_ && shown_->selected == region.id;
  row->onTap = [this, id = region.id] { selectRow(id); };
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(6);
  r.enabledBox = plainSymbol(QStringLiteral("square"), 11, AppTheme::Text::tertiary());
  // The symbol doubles as the displayed state: updateValues() sets it from the enabled flag, so
  // the name compared here must match the one used there.
  connect(r.enabledBox, &QAbstractButton::clicked, this, [this, id = region.id, box = r.enabledBox] {
    // Named after what the row showed when it was clicked.
    const bool shownEnabled = box->symbol() == QStringLiteral("checkmark.square.fill");
    updateRegion(id, shownEnabled ? "Disable Blur Region" : "Enable Blur Region", [](BlurRegion& b) { b.enabled = !b.enabled; });
  });
  layout->addWidget(r.enabledBox);
  auto* names = new QVBoxLayout;
  names->setSpacing(0);
  r.name = inspectorLabel(displayName(region, index), 11, row->selected ? AppTheme::FontWeight::semibold : QFont::Normal,
                          AppTheme::Text::primary());
  names->addWidget(r.name);
  r.span = inspectorLabel({}, 9, QFont::Normal, AppTheme::Text::tertiary());
  names->addWidget(r.span);
  layout->addLayout(names);
  layout->addStretch(1);
  if (isTracked(region)) {
    SymbolButton* mark = plainSymbol(QStringLiteral("diamond.fill"), 9, AppTheme::Accent::primary(), {12, 12});
    // A press on the mark goes through to the row and selects the region.
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    mark->setToolTip(QStringLiteral("Зона з трекінгом (ключові кадри)"));
    r.trackedMark = mark;
    layout->addWidget(mark);
  }
  r.deleteButton = plainSymbol(QStringLiteral("trash"), 10, AppTheme::Text::tertiary());
  r.deleteButton->setToolTip(QStringLiteral("Видалити зону"));
  connect(r.deleteButton, &QAbstractButton::clicked, this, [this, id = region.id] {
    if (editor_) editor_->removeBlurRegion(clipId_, id);
  });
  layout->addWidget(r.deleteButton);
  r.row = row;
  // Rows are added in region order; updateValues() pairs the two lists by index and does not
  // compare ids.
  rows_.push_back(r);
  return row;
}

// Each button is also recorded in spanButtons_, where its symbol serves as the key, so two buttons
// of the details should not share one.
SymbolButton* BlurRegionsSection::makeSpanButton(const QString& symbol, const QString& help,
                                                 std::function<void()> action) {
  SymbolButton::Look look;
  look.symbolSize = 10;
  look.weight = AppTheme::FontWeight::medium;
  look.color = AppTheme::Text::secondary();
  auto* b = new SymbolButton(symbol, look);
  b->setToolTip(help);
  connect(b, &QAbstractButton::clicked, this, std::move(action));
  spanButtons_.push_back(b);
  return b;
}

// Null when there is no such button at the moment, as with "diamond.slash" for an untracked region
// or when no details are shown.
SymbolButton* BlurRegionsSection::spanButton(const QString& symbol) const {
  for (SymbolButton* b : spanButtons_)
    if (b->symbol() == symbol) return b;
  return nullptr;
}

// Builds the controls without their values, which updateValues() fills in later in the same
// refresh(). It runs at most once per rebuild, so details_ and the control pointers refer to a
// single selected region.
QWidget* BlurRegionsSection::regionDetails(const BlurRegion& region) {
  auto* box = new QWidget;
  details_ = box;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto detailRow = [&](const QString& label, QWidget* content) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    QLabel* caption = inspectorLabel(label, 10, QFont::Normal, AppTheme::Text::tertiary());
    // One fixed caption width lines up the controls of all the detail rows.
    caption->setFixedWidth(64);
    row->addWidget(caption);
    row->addWidget(content);
    row->addStretch(1);
    column->addLayout(row);
  };
  const std::string id = region.id;
  radius_ = new ScrubbableNumberField(pixelField(1, 200));
  // While the value changes it is written through scrub(), with no action name; the commit goes
  // through updateRegion() as a named edit. Feather below follows the same pair.
  radius_->onChanged = [this, id](double v) { scrub(id, &BlurRegion::radius, v); };
  radius_->onCommit = [this, id](double v) { updateRegion(id, "Edit Blur Region", [v](BlurRegion& b) { b.radius = v; }); };
  detailRow(QStringLiteral("Радіус"), radius_);
  // Feather may be 0, while the radius starts at 1.
  feather_ = new ScrubbableNumberField(pixelField(0, 100));
  feather_->onChanged = [this, id](double v) { scrub(id, &BlurRegion::feather, v); };
  feather_->onCommit = [this, id](double v) { updateRegion(id, "Edit Blur Region", [v](BlurRegion& b) { b.feather = v; }); };
  detailRow(QStringLiteral("Мʼякість"), feather_);

  shapePicker_ = new SegmentedControl({QStringLiteral("Прямокутник"), QStringLiteral("Еліпс")}, false);
  shapePicker_->onSelected = [this, id](int i) {
    // Only rectangle and ellipse are offered, so polygon points always go.
    const BlurRegion::Shape chosen = i == 0 ? BlurRegion::Shape::rectangle : BlurRegion::Shape::ellipse;
    updateRegion(id, "Blur Region Shape", [chosen](BlurRegion& b) {
      b.shape = chosen;
      b.points.reset();
    });
  };
  detailRow(QStringLiteral("Форма"), shapePicker_);
  stylePicker_ = new SegmentedControl({QStringLiteral("Гаусіан"), QStringLiteral("Пікселі")}, false);
  // The segment order, 0 for gaussian and 1 for pixelate, has to match the one updateValues() uses
  // to show the choice.
  stylePicker_->onSelected = [this, id](int i) {
    const BlurRegion::Style chosen = i == 0 ? BlurRegion::Style::gaussian : BlurRegion::Style::pixelate;
    updateRegion(id, "Blur Region Style", [chosen](BlurRegion& b) { b.style = chosen; });
  };
  detailRow(QStringLiteral("Стиль"), stylePicker_);

  // The span buttons read the playhead when clicked.
  auto relative = [this]() -> std::optional<std::pair<int64_t, int64_t>> {
    // Gives the playhead relative to the clip together with the clip's length: playhead 130 in a
    // clip at 100 with 50 frames gives 30 and 50. The first number can be negative or past the
    // end, which the two static helpers clamp. With no clip or editor the result is empty and the
    // click does nothing.
    const std::optional<Clip> c = clip();
    if (!c || !editor_) return std::nullopt;
    return std::pair{editor_->playheadState().timelineFrame() - c->startFrame, c->durationFrames};
  };
  auto* span = new QWidget;
  auto* spanRow = new QHBoxLayout(span);
  spanRow->setContentsMargins(0, 0, 0, 0);
  spanRow->setSpacing(4);
  spanRow->addWidget(makeSpanButton(QStringLiteral("arrow.right.to.line"), QStringLiteral("Початок зони = плейхед"),
                                    [this, id, relative] {
                                      if (auto at = relative())
                                        updateRegion(id, "Blur Region Span",
                                               [at](BlurRegion& b) { startAtPlayhead(b, at->first, at->second); });
                                    }));
  spanRow->addWidget(makeSpanButton(QStringLiteral("arrow.left.to.line"), QStringLiteral("Кінець зони = плейхед"),
                                    [this, id, relative] {
                                      if (auto at = relative())
                                        updateRegion(id, "Blur Region Span",
                                               [at](BlurRegion& b) { endAtPlayhead(b, at->first, at->second); });
                                    }));
  spanRow->addWidget(makeSpanButton(QStringLiteral("arrow.left.and.right"), QStringLiteral("Зона на весь кліп"),
                                    [this, id] {
                                      // With both offsets unset the region covers the whole clip,
                                      // and it keeps doing so if the clip's length changes later.
                                      updateRegion(id, "Blur Region Span", [](BlurRegion& b) {
                                        b.startOffset.reset();
                                        b.endOffset.reset();
                                      });
                                    }));
  detailRow(QStringLiteral("Період"), span);
  auto* tracking = new QWidget;
  auto* trackRow = new QHBoxLayout(tracking);
  trackRow->setContentsMargins(0, 0, 0, 0);
  trackRow->setSpacing(4);
  trackRow->addWidget(makeSpanButton(QStringLiteral("diamond"), QStringLiteral("Ключовий кадр позиції зони на плейхеді"),
                                     [this, id] {
                                       if (editor_) editor_->stampBlurRegionKeyframe(clipId_, id);
                                     }));
  // When tracking appears or goes, the flags in Shape differ and the details are rebuilt with or
  // without this button.
  if (isTracked(region))
    trackRow->addWidget(makeSpanButton(QStringLiteral("diamond.slash"),
                                       QStringLiteral("Прибрати трекінг (лишити позицію з плейхеда)"), [this, id] {
                                         if (editor_) editor_->clearBlurRegionKeyframes(clipId_, id);
                                       }));
  detailRow(QStringLiteral("Трекінг"), tracking);
  return box;
}

// The header part comes before the early return because it also applies to a clip without regions.
// No signal handling depends on the order of the rest.
void BlurRegionsSection::updateValues(const std::optional<Clip>& c) {
  const bool editing = editor_ && editor_->blurEditingActive();
  // Overrides the state the click itself toggled. setChecked() does not emit clicked, so this
  // cannot lead back into toggleEditing().
  editingButton_->setChecked(editing);
  editingButton_->setText(editing ? QStringLiteral("Готово") : QStringLiteral("Редагувати"));
  editingButton_->setToolTip(editing ? QStringLiteral("Завершити редагування зон на превʼю")
                                     : QStringLiteral("Малювати й пересувати зони розмиття на превʼю"));
  editingButton_->updateGeometry();
  const size_t n = c && c->blurRegions ? c->blurRegions->size() : 0;
  count_->setVisible(n > 0);
  count_->setText(QString::number(n));
  // The drawing hint is for a clip without regions while editing is on; the first region hides it.
  hint_->setVisible(n == 0 && editing);
  if (!c || n == 0) return;
  const int64_t fps = editor_ ? editor_->activeTimeline().fps : 0;
  const auto& regions = *c->blurRegions;
  // After a rebuild both lists have the same length; the double bound keeps the index valid in
  // each of them.
  for (size_t i = 0; i < rows_.size() && i < regions.size(); ++i) {
    const BlurRegion& r = regions[i];
    RegionRow& row = rows_[i];
    row.name->setText(displayName(r, i));
    row.span->setText(spanText(r, *c, fps));
    row.enabledBox->setSymbol(r.enabled ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"));
    row.enabledBox->setColor(r.enabled ? AppTheme::Accent::primary() : AppTheme::Text::tertiary());
    row.enabledBox->setToolTip(r.enabled ? QStringLiteral("Вимкнути зону") : QStringLiteral("Увімкнути зону"));
  }
  // Without a selection in this clip there are no details, and the field and picker pointers below
  // are null.
  if (!details_ || !shown_ || !shown_->selected) return;
  const BlurRegion* selected = findRegion(*c, *shown_->selected);
  if (!selected) return;
  radius_->setValue(selected->radius);
  feather_->setValue(selected->feather);
  // A shape that is neither of the two selects no segment, so the picker does not claim a
  // rectangle where there is none.
  shapePicker_->setSelected(selected->shape == BlurRegion::Shape::rectangle ? std::optional(0)
                      : selected->shape == BlurRegion::Shape::ellipse ? std::optional(1)
                                                                       : std::nullopt);
  // Anything other than gaussian shows as the second segment.
  stylePicker_->setSelected(selected->style == BlurRegion::Style::gaussian ? 0 : 1);
}

// ---- Edits ----

void BlurRegionsSection::toggleEditing() {
  if (!editor_) return;
  const bool on = !editor_->blurEditingActive();
  // Turning it off also clears the selection (the session does that).
  editor_->setBlurEditingActive(on);
  // Switching blur editing on ends crop editing, so this click does not leave both modes on.
  // Switching it off leaves the crop mode alone.
  if (on && editor_->cropEditingActive()) editor_->setCropEditingActive(false);
}

// Tapping a row also enters edit mode. Each setter is called only when it would change something,
// so tapping the selected row while editing does nothing and does not deselect it.
void BlurRegionsSection::selectRow(const std::string& regionId) {
  if (!editor_) return;
  if (editor_->selectedBlurRegionId() != regionId) editor_->setSelectedBlurRegionId(regionId);
  if (!editor_->blurEditingActive()) editor_->setBlurEditingActive(true);
}

// The change is applied to the region the editor passes in, found by the two ids, so no handler
// has to hold a region. The wrapper refers to the caller's function by reference and is therefore
// valid only during this call.
void BlurRegionsSection::updateRegion(const std::string& regionId, const char* actionName,
                                const std::function<void(BlurRegion&)>& change) {
  if (editor_) editor_->updateBlurRegion(clipId_, regionId, actionName, [&](BlurRegion& b) { change(b); });
}

// The member pointer lets radius and feather share one path: &BlurRegion::radius with 12 sets just
// that field. If the region or the whole list has gone during the drag, the clip is left as it is.
void BlurRegionsSection::scrub(const std::string& regionId, double BlurRegion::*field, double value) {
  if (!editor_) return;
  editor_->applyClipProperty(clipId_, false, [&](Clip& c) {
    if (!c.blurRegions) return;
    for (BlurRegion& b : *c.blurRegions)
      if (b.id == regionId) {
        b.*field = value;
        return;
      }
  });
}

}  // namespace tremvalo
