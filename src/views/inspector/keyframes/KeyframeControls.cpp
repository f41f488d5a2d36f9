/*
 * Provides the keyframe row of one animatable property, with step buttons around a diamond, and
 * the button that shows or hides the keyframe panel. KeyframeControls::refresh() reads the
 * playhead and keyframes from the session and stores what the buttons will act on, so a click uses
 * the state last displayed. The toggle bar stores only whether the selection allows it and reads
 * the panel's visibility from the session. Neither class connects to session signals here, so an
 * owner has to call refresh() after a change.
 */
#include "views/inspector/keyframes/KeyframeControls.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "session/editor/EditorViewModel.h"
#include "views/controls/InspectorKit.h"
#include "views/ui/AppTheme.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace {

// Both arrows share this look so they stay narrow on either side of the wider diamond. Without a
// hover highlight, the dimmed disabled state is what shows that there is nowhere to go.
SymbolButton* navButton(const QString& symbol, const QString& help) {
  SymbolButton::Look look;
  look.symbolSize = 9;
  look.weight = AppTheme::FontWeight::semibold;
  look.color = AppTheme::Text::tertiary();
  look.frame = QSize(6, 18);
  look.disabledOpacity = 0.3;
  look.hoverHighlight = false;
  auto* button = new SymbolButton(symbol, look);
  button->setToolTip(help);
  return button;
}

}  // namespace

KeyframeControls::KeyframeControls(EditorViewModel& editor, std::string clipId, AnimatableProperty property,
                                   QWidget* parent)
    : QWidget(parent), editor_(editor), clipId_(std::move(clipId)), property_(property) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  previous_ = navButton(QStringLiteral("chevron.left"), QStringLiteral("Go to previous keyframe"));
  next_ = navButton(QStringLiteral("chevron.right"), QStringLiteral("Go to next keyframe"));
  SymbolButton::Look look;
  look.symbolSize = 10;
  look.weight = AppTheme::FontWeight::medium;
  look.color = AppTheme::Text::tertiary();
  look.frame = QSize(22, 18);
  look.disabledOpacity = 0.4;
  look.hoverHighlight = false;
  diamond_ = new SymbolButton(QStringLiteral("diamond"), look);
  row->addWidget(previous_);
  row->addWidget(diamond_);
  row->addWidget(next_);
  connect(previous_, &QAbstractButton::clicked, this, [this] {
    // The target comes from the last refresh(). The test keeps an empty one from being
    // dereferenced.
    if (previousFrame_) editor_.seekToFrame(*previousFrame_, PreviewSeekMode::exact);
  });
  connect(next_, &QAbstractButton::clicked, this, [this] {
    if (nextFrame_) editor_.seekToFrame(*nextFrame_, PreviewSeekMode::exact);
  });
  connect(diamond_, &QAbstractButton::clicked, this, &KeyframeControls::pressDiamond);
  // Sets the enabled states, symbol and tooltip, which the code above leaves at their defaults.
  refresh();
}

void KeyframeControls::refresh() {
  playhead_ = editor_.playheadState().timelineFrame();
  const std::optional<Clip> clip = editor_.clipFor(clipId_);
  // The clip's end is exclusive: starting at 100 with 50 frames, it holds frames 100 to 149, and
  // at 150 the diamond is disabled. A clip that no longer exists counts as outside.
  const bool inside = clip && clip->startFrame <= playhead_ &&
                      playhead_ < checked::addSat(clip->startFrame, clip->durationFrames);
  const std::vector<int64_t> frames = editor_.keyframeFrames(clipId_, property_);
  // Only an exact frame counts. With keyframes at 100 and 140, the diamond is filled at 140 and
  // removes that keyframe; at 139 it is hollow and adds one.
  onKeyframe_ = std::find(frames.begin(), frames.end(), playhead_) != frames.end();
  previousFrame_ = editor_.previousKeyframeFrame(clipId_, property_, playhead_);
  nextFrame_ = editor_.nextKeyframeFrame(clipId_, property_, playhead_);
  // The arrows depend only on a neighbouring keyframe being found, not on the playhead being
  // inside the clip.
  previous_->setEnabled(previousFrame_.has_value());
  next_->setEnabled(nextFrame_.has_value());
  diamond_->setEnabled(inside);
  diamond_->setSymbol(onKeyframe_ ? QStringLiteral("diamond.fill") : QStringLiteral("diamond"));
  diamond_->setColor(onKeyframe_ ? AppTheme::Accent::timecodeColor() : AppTheme::Text::tertiary());
  diamond_->setToolTip(!inside      ? QStringLiteral("Move playhead inside the clip")
                       : onKeyframe_ ? QStringLiteral("Remove keyframe at playhead")
                                     : QStringLiteral("Add keyframe at playhead"));
}

void KeyframeControls::pressDiamond() {
  // The frame the row showed when it was last brought up to date.
  const int64_t at = playhead_;
  if (onKeyframe_)
    namedUndoStep(editor_, QStringLiteral("Delete Keyframe"), [&] { editor_.removeKeyframe(clipId_, property_, at); });
  else
    editor_.stampKeyframe(clipId_, property_, at);
}

// ---- Toggle bar ----

namespace {

// "◆ Ключові кадри": the symbol and the text in one clickable label.
class ToggleButton : public QAbstractButton {
 public:
  explicit ToggleButton(EditorViewModel& editor) : editor_(editor) {
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setText(QStringLiteral("Ключові кадри"));
  }
  QSize sizeHint() const override {
    const QFontMetricsF fm(AppTheme::systemFont(10, AppTheme::FontWeight::medium));
    // Width is 8 margin, 10 symbol, 4 gap, the text and 8 margin. The text thus starts at 8 + 10 +
    // 4 = 22, the offset paintEvent() uses, so the two must change together, as must the font.
    return QSize(int(std::ceil(8 + 10 + 4 + fm.horizontalAdvance(text()) + 8)), int(std::ceil(fm.height() + 8)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.4);
    // Read from the session at each paint, so a change shows only once something repaints the
    // button.
    const bool visible = editor_.keyframesPanelVisible();
    const QColor color = visible ? AppTheme::Text::primary() : AppTheme::Text::tertiary();
    symbols::paint(p, visible ? QStringLiteral("diamond.fill") : QStringLiteral("diamond"),
                   QRectF(8, (height() - 10) / 2.0, 10, 10), color, 10, AppTheme::FontWeight::medium);
    p.setFont(AppTheme::systemFont(10, AppTheme::FontWeight::medium));
    p.setPen(color);
    p.drawText(QRectF(22, 0, width() - 22, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  EditorViewModel& editor_;
};

}  // namespace

KeyframesToggleBar::KeyframesToggleBar(EditorViewModel& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  auto* button = new ToggleButton(editor);
  button_ = button;
  row->addWidget(button);
  // The session writes the preference with the flag.
  connect(button, &QAbstractButton::clicked, this,
          [this] { editor_.setKeyframesPanelVisible(!editor_.keyframesPanelVisible()); });
  refresh();
}

// The caller decides what selection qualifies; the answer is kept so that later refreshes apply it
// again.
void KeyframesToggleBar::setEnabledForSelection(bool enabled) {
  enabled_ = enabled;
  refresh();
}

void KeyframesToggleBar::refresh() {
  button_->setEnabled(enabled_);
  const bool visible = editor_.keyframesPanelVisible();
  button_->setToolTip(!enabled_  ? QStringLiteral("Select a single clip to enable")
                      : visible ? QStringLiteral("Hide keyframe timeline")
                                : QStringLiteral("Show keyframe timeline"));
  // The symbol and colour depend on session state the button is not told about, so the repaint has
  // to be requested here.
  button_->update();
}

}  // namespace tremvalo
