/*
 * Builds a row of small painted buttons and a zoom slider and keeps them in step with an editor
 * session. Control runs in a loop: a click or a slider move writes to the session, the session's
 * change signals run refresh(), and refresh() reads the session back to set colours, enabled
 * states and the thumb. No click handler changes a button's look directly. The session is held
 * weakly, so handlers check it before use, while undo and redo bypass it through a callback. The
 * slider works on a logarithmic scale, so sliderMoved() and refresh() must stay inverse to each
 * other.
 */
#include "views/toolbar/ToolbarView.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QSlider>
#include <algorithm>
#include <cmath>

#include "views/ui/AppTheme.h"
#include "views/ui/HoverHighlight.h"
#include "views/ui/ShortcutText.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace {

constexpr int kRowSpacing = 10;
constexpr int kRowSidePadding = 10;
constexpr int kGroupSpacing = 10;
constexpr int kZoomGroupSpacing = 4;
constexpr int kDividerHeight = 20;
constexpr int kSliderWidth = 100;

// Symbol sizes travel in Label::symbolSize, while the two font sizes are in pixels. The button
// does not grow with its label, so a larger value has to fit the fixed 24-pixel box.
constexpr int kSymbolSize = 13;
constexpr int kZoomSymbolSize = 11;
constexpr int kBracketFontSize = 16;
constexpr int kTextGlyphFontSize = 17;

// Starts from the platform's fixed-width font; the style hint guides the fallback if that family
// is missing. The size is in pixels, like the box the glyph is centred in.
QFont monospacedFont(int pixelSize, QFont::Weight weight) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(pixelSize);
  f.setWeight(weight);
  return f;
}

QFont serifFont(int pixelSize, QFont::Weight weight) {
  QFont f(QStringLiteral("serif"));
  f.setStyleHint(QFont::Serif);
  f.setPixelSize(pixelSize);
  f.setWeight(weight);
  return f;
}

// Formats a colour for a style sheet, with the alpha as a fraction from 0 to 1: opaque red becomes
// rgba(255, 0, 0, 1).
QString cssColor(const QColor& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// The thin vertical rule between groups.
class Divider : public QWidget {
 public:
  Divider() { setFixedSize(1, kDividerHeight); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), AppTheme::Border::primary()); }
};

// The layout has no parent yet; the constructor settles its ownership by adding it to the row.
// Zero margins leave the gap beside a divider to the row's own spacing.
QHBoxLayout* group(int spacing) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  row->setAlignment(Qt::AlignVCenter);
  return row;
}

}  // namespace

// ---- ToolbarButton ----

ToolbarButton::ToolbarButton(Label label, QColor color, const QString& help, QWidget* parent)
    : QAbstractButton(parent),
      label_(std::move(label)),
      color_(std::move(color)),
      highlight_(hoverHighlight(this, kCornerRadius, false)) {
  setFixedSize(kSize, kSize);
  setToolTip(help);
  // Clicking leaves the keyboard focus where it was, so a focused text
  // field still gets Undo and Redo.
  setFocusPolicy(Qt::NoFocus);
}

void ToolbarButton::setLabelColor(const QColor& color) {
  // refresh() sets the tool colours on each session signal it handles, so an unchanged colour
  // returns here without a repaint.
  if (color == color_) return;
  color_ = color;
  update();
}

void ToolbarButton::setDisabledLabelColor(const QColor& color) {
  disabledColor_ = color;
  update();
}

// The condition groups as "disabled, and a disabled colour is set", so the optional is read only
// when it holds a value.
QColor ToolbarButton::labelColor() const { return !isEnabled() && disabledColor_ ? *disabledColor_ : color_; }

void ToolbarButton::changeEvent(QEvent* event) {
  // labelColor() depends on the enabled state, so a switch between the two needs a repaint.
  if (event->type() == QEvent::EnabledChange) update();
  QAbstractButton::changeEvent(event);
}

void ToolbarButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  // A non-empty symbol wins, and the glyph and its font are then ignored. An empty one falls
  // through to the text branch below.
  if (!label_.symbol.isEmpty()) {
    symbols::paint(p, label_.symbol, box, labelColor(), label_.symbolSize);
    return;
  }
  p.setFont(label_.font);
  p.setPen(labelColor());
  p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, label_.glyph);
}

// ---- ToolbarView ----

ToolbarView::ToolbarView(EditorViewModel& editor, SendAction sendAction, QWidget* parent)
    : QWidget(parent), editor_(&editor), sendAction_(std::move(sendAction)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kRowSidePadding, 0, kRowSidePadding, 0);
  row->setSpacing(kRowSpacing);
  row->setAlignment(Qt::AlignVCenter);

  // The enumerator's number serves both as array index and as object name: undo is slot 0 and
  // "toolbar.0", zoomIn slot 9 and "toolbar.9". Reordering Control therefore renames the widgets.
  // The array is sized from kAllControls, so a new control must be listed there too or its index
  // falls outside.
  auto place = [this](Control control, ToolbarButton* b) {
    b->setObjectName(QStringLiteral("toolbar.%1").arg(static_cast<int>(control)));
    buttons_[static_cast<size_t>(control)] = b;
    return b;
  };
  // A session operation; nothing once the session is gone.
  auto call = [this](void (EditorViewModel::*operation)()) {
    // The session is checked when the click comes, not when the handler is built. The handler
    // copies the member pointer because it outlives this constructor.
    return [this, operation] {
      if (editor_) (editor_.data()->*operation)();
    };
  };
  auto zoomStep = [this](bool in) {
    return [this, in] {
      // In and out are inverse within the range: 2 goes to 2.5 and back to 2. The toolbar's own
      // setZoomScale() limits the result, so zooming in from 35 gives 40 rather than 43.75.
      if (editor_) setZoomScale(in ? editor_->zoomScale() * kZoomStep : editor_->zoomScale() / kZoomStep);
    };
  };

  QHBoxLayout* history = group(kGroupSpacing);
  history->addWidget(
      place(Control::undo, toolbarButton(QStringLiteral("arrow.uturn.backward"), titleWithShortcut(QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z)),
                                         [this] { send(StandardAction::undo); })));
  history->addWidget(
      place(Control::redo, toolbarButton(QStringLiteral("arrow.uturn.forward"), titleWithShortcut(QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)),
                                         [this] { send(StandardAction::redo); })));

  QHBoxLayout* tools = group(kGroupSpacing);
  tools->addWidget(place(Control::pointer, toolModeButton(QStringLiteral("cursorarrow"), ToolMode::pointer,
                                                          titleWithShortcut(QStringLiteral("Pointer"), QKeySequence(Qt::Key_V)))));
  tools->addWidget(place(Control::razor, toolModeButton(QStringLiteral("scissors"), ToolMode::razor,
                                                        titleWithShortcut(QStringLiteral("Razor"), QKeySequence(Qt::Key_C)))));

  QHBoxLayout* cut = group(kGroupSpacing);
  cut->addWidget(place(Control::split, toolbarButton(QStringLiteral("square.split.2x1"),
                                                     titleWithShortcut(QStringLiteral("Split at Playhead"), QKeySequence(Qt::CTRL | Qt::Key_K)),
                                                     call(&EditorViewModel::splitAtPlayhead))));
  cut->addWidget(place(Control::trimStart,
                       bracketButton(QStringLiteral("["), titleWithShortcut(QStringLiteral("Trim Start to Playhead"), QKeySequence(Qt::Key_Q)),
                                     call(&EditorViewModel::trimStartToPlayhead))));
  cut->addWidget(
      place(Control::trimEnd, bracketButton(QStringLiteral("]"), titleWithShortcut(QStringLiteral("Trim End to Playhead"), QKeySequence(Qt::Key_W)),
                                            call(&EditorViewModel::trimEndToPlayhead))));

  QHBoxLayout* text = group(kGroupSpacing);
  text->addWidget(
      place(Control::addText, textGlyphButton(QStringLiteral("T"), QStringLiteral("Add Text"), [this] {
              // Placed wherever the session puts it; the id is not needed here.
              if (editor_) (void)editor_->addTextClip(std::string("Text"), titleStyle());
            })));

  QHBoxLayout* zoom = group(kZoomGroupSpacing);
  zoom->addWidget(place(Control::zoomOut, zoomButton(QStringLiteral("minus.magnifyingglass"),
                                                     QStringLiteral("Zoom Out"), zoomStep(false))));
  // slider_ has to be assigned before the refresh() at the end of the constructor, which moves the
  // thumb through it.
  zoom->addWidget(slider_ = makeZoomSlider());
  zoom->addWidget(place(Control::zoomIn, zoomButton(QStringLiteral("plus.magnifyingglass"),
                                                    QStringLiteral("Zoom In"), zoomStep(true))));

  // The row is already installed on this view, so adding a group to it makes the view the parent
  // of the group's buttons, which were created without one.
  row->addLayout(history);
  row->addWidget(new Divider);
  row->addLayout(tools);
  row->addWidget(new Divider);
  row->addLayout(cut);
  row->addWidget(new Divider);
  row->addLayout(text);
  // The stretch takes the spare width, which keeps the zoom group at the right edge and the other
  // groups at the left.
  row->addStretch(1);
  row->addLayout(zoom);

  // The smallest zoom follows the visible width and the active timeline's
  // length.
  for (auto signal : {&EditorViewModel::toolModeChanged, &EditorViewModel::zoomScaleChanged,
                      &EditorViewModel::timelineVisibleWidthChanged, &EditorViewModel::timelinesChanged,
                      &EditorViewModel::activeTimelineIdChanged})
    connect(&editor, signal, this, &ToolbarView::refresh);
  // The signals report later changes, so the state at construction is read once here. This must
  // come last, since refresh() dereferences the tool buttons, the zoom buttons and the slider.
  refresh();
}

TextStyle ToolbarView::titleStyle() {
  TextStyle s;
  s.fontName = "Helvetica-Bold";
  s.fontSize = 96;
  s.fontScale = 1;
  s.isBold = true;
  s.isItalic = false;
  s.color = {1, 1, 1, 1};
  s.alignment = TextStyle::Alignment::center;
  s.shadow = {true, {0, 0, 0, 0.6}, 0, -2, 6};
  s.background = {false, {0, 0, 0, 0.6}};
  s.border = {false, {0, 0, 0, 1}};
  return s;
}

// ---- Builders ----

ToolbarButton* ToolbarView::finish(ToolbarButton* button, std::function<void()> action) {
  // The shared last step of the button builders. The toolbar is the connection's context, so the
  // handler is dropped when the toolbar is destroyed. The action must hold a callable, because
  // calling an empty std::function throws.
  connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
  return button;
}

ToolbarButton* ToolbarView::toolbarButton(const QString& symbol, const QString& help,
                                          std::function<void()> action) {
  return finish(new ToolbarButton({symbol, kSymbolSize, {}, {}}, AppTheme::Text::secondary(), help),
                std::move(action));
}

// The button starts in the inactive colour. A click just asks the session for the mode, and the
// highlight follows when toolModeChanged runs refresh(). Clicking the tool already in use writes
// nothing.
ToolbarButton* ToolbarView::toolModeButton(const QString& symbol, ToolMode mode, const QString& help) {
  return finish(new ToolbarButton({symbol, kSymbolSize, {}, {}}, AppTheme::Text::tertiary(), help),
                [this, mode] {
                  if (editor_ && editor_->toolMode() != mode) editor_->setToolMode(mode);
                });
}

ToolbarButton* ToolbarView::bracketButton(const QString& glyph, const QString& help,
                                          std::function<void()> action) {
  // The empty symbol sends paintEvent() to its glyph branch, where the symbol size of 0 is not
  // read.
  return finish(
      new ToolbarButton({{}, 0, glyph, monospacedFont(kBracketFontSize, AppTheme::FontWeight::semibold)},
                        AppTheme::Text::secondary(), help),
      std::move(action));
}

ToolbarButton* ToolbarView::textGlyphButton(const QString& glyph, const QString& help,
                                            std::function<void()> action) {
  return finish(new ToolbarButton({{}, 0, glyph, serifFont(kTextGlyphFontSize, AppTheme::FontWeight::bold)},
                                  AppTheme::Text::secondary(), help),
                std::move(action));
}

ToolbarButton* ToolbarView::zoomButton(const QString& symbol, const QString& help,
                                       std::function<void()> action) {
  auto* button = new ToolbarButton({symbol, kZoomSymbolSize, {}, {}}, AppTheme::Text::tertiary(), help);
  // refresh() disables these buttons at the ends of the zoom range, so they carry a separate
  // colour for that state.
  button->setDisabledLabelColor(AppTheme::Text::muted());
  return finish(button, std::move(action));
}

// The slider holds plain integer positions; sliderMoved() and refresh() convert them to and from a
// zoom. In the style sheet, the negative vertical margin lets the 10-pixel thumb overhang the
// 3-pixel groove. Like the buttons, the slider takes no keyboard focus.
QSlider* ToolbarView::makeZoomSlider() {
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setObjectName(QStringLiteral("toolbar.zoomSlider"));
  slider->setRange(0, kSliderSteps);
  slider->setFixedWidth(kSliderWidth);
  slider->setFocusPolicy(Qt::NoFocus);
  // The small control size, filled in the accent colour up to the thumb.
  slider->setStyleSheet(QStringLiteral("QSlider { background: transparent; }"
                                       "QSlider::groove:horizontal { height: 3px; border-radius: 1px;"
                                       " background: %1; }"
                                       "QSlider::sub-page:horizontal { border-radius: 1px; background: %2; }"
                                       "QSlider::handle:horizontal { width: 10px; height: 10px;"
                                       " margin: -4px 0; border-radius: 5px; background: %3; }")
                            .arg(cssColor(AppTheme::Background::prominent()),
                                 cssColor(AppTheme::Accent::primary()), cssColor(AppTheme::Text::primary())));
  // Connected after the range is set, so the setup reaches no handler and creating the toolbar
  // does not write a zoom.
  connect(slider, &QSlider::valueChanged, this, &ToolbarView::sliderMoved);
  return slider;
}

// ---- Zoom ----

void ToolbarView::setZoomScale(double requested) {
  if (!editor_) return;
  // Raised to the floor first, then lowered to the ceiling: the floor
  // never exceeds 40, so the result is always within range.
  editor_->setZoomScale(std::min(std::max(requested, editor_->minZoomScale()), kMaxZoomScale));
}

// Equal thumb distances multiply the zoom by equal factors. With a floor of 0.4 the range spans a
// factor of 100, so position 5000 gives 0.4 x 10 = 4 and position 7500 about 12.6. The floor must
// be above zero for its logarithm to be finite.
void ToolbarView::sliderMoved(int position) {
  if (!editor_) return;
  const double lo = std::log(editor_->minZoomScale());
  const double hi = std::log(kMaxZoomScale);
  // The ends are the range's own bounds, so the right end gives exactly 40.
  const double value = position >= kSliderSteps ? hi
                       : position <= 0          ? lo
                                                : lo + (hi - lo) * position / kSliderSteps;
  // The range keeps the value within bounds: written as it is.
  editor_->setZoomScale(std::exp(value));
}

void ToolbarView::send(StandardAction action) const {
  // An empty callback is allowed and makes Undo and Redo do nothing; calling it unchecked would
  // throw.
  if (sendAction_) sendAction_(action);
}

// Safe to run repeatedly, since it derives everything from the session and writes nothing back to
// it. Once the session is gone the controls keep their last look.
void ToolbarView::refresh() {
  if (!editor_) return;
  const ToolMode mode = editor_->toolMode();
  for (auto [control, owner] :
       {std::pair{Control::pointer, ToolMode::pointer}, std::pair{Control::razor, ToolMode::razor}}) {
    ToolbarButton* b = button(control);
    const bool current = mode == owner;
    b->setLabelColor(current ? AppTheme::Text::primary() : AppTheme::Text::tertiary());
    b->highlight().setActive(current);
  }

  const double zoom = editor_->zoomScale();
  const double minZoom = editor_->minZoomScale();
  // With a zoom of 0.5 under a floor of 0.8, zooming out is disabled but zooming in still works:
  // 0.5 x 1.25 = 0.625 is raised to 0.8.
  button(Control::zoomOut)->setEnabled(zoom > minZoom);
  button(Control::zoomIn)->setEnabled(zoom < kMaxZoomScale);

  // A zoom below the floor (the floor rose) shows the left end; the zoom
  // itself stays until a zoom control is used.
  const double lo = std::log(minZoom);
  const double hi = std::log(kMaxZoomScale);
  // The inverse of sliderMoved(): with a floor of 0.4, a zoom of 4 lies halfway and gives position
  // 5000. When the floor reaches 40 the range has no width, so the thumb goes to the right end
  // instead of dividing by zero.
  double fraction = hi > lo ? (std::log(zoom) - lo) / (hi - lo) : 1.0;
  if (!(fraction > 0)) fraction = 0;  // NaN too
  fraction = std::min(fraction, 1.0);
  // Without the blocker, setValue() would emit valueChanged and sliderMoved() would write the zoom
  // back, rounded to a slider step and lifted to the floor. The session's exact zoom would be lost
  // just by showing it.
  const QSignalBlocker quiet(slider_);
  slider_->setValue(static_cast<int>(std::lround(fraction * kSliderSteps)));
}

}  // namespace tremvalo
