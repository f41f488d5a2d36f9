/*
 * Builds the transform, playback and blur controls for the selected visual clips other than text,
 * and keeps them in step with the session. The constructor decides which sections exist: single_
 * is set when exactly one such clip is selected, and keyframe controls, crop editing and blur
 * regions depend on it. Dragging a field applies values live, and the end of the gesture commits
 * them. refresh() reads the clips and the playhead again and skips controls that were not built.
 * The clip lists follow each refresh(), while single_ and the set of sections stay as constructed.
 */
#include "views/inspector/tabs/VideoTab.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>
#include <limits>
#include <tuple>

#include "session/editor/EditorViewModel.h"
#include "views/controls/ClipValues.h"
#include "views/controls/InspectorKit.h"
#include "views/controls/InspectorPositionFields.h"
#include "views/controls/ScrubbableNumberField.h"
#include "views/inspector/BlurRegionsSection.h"
#include "views/inspector/InspectorView.h"
#include "views/inspector/keyframes/KeyframeControls.h"
#include "views/inspector/keyframes/KeyframesLane.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {

namespace {

// Height in pixels of the rows in the transform section; the speed row does not use it.
constexpr int kRowHeight = 22;

// lower and upper are in stored units, and multiplier turns a stored value into the shown one:
// with 100, "%.0f" and "%", a stored 0.5 reads 50%.
ScrubbableNumberField::Config fieldConfig(double lower, double upper, double multiplier, QString format,
                                          QString suffix, double sensitivity) {
  ScrubbableNumberField::Config c;
  c.lower = lower;
  c.upper = upper;
  c.displayMultiplier = multiplier;
  c.format = std::move(format);
  c.valueSuffix = std::move(suffix);
  c.dragSensitivity = sensitivity;
  c.fieldWidth = 50;
  return c;
}

QWidget* fixedHeight(QWidget* w) {
  w->setFixedHeight(kRowHeight);
  return w;
}

// A header that folds its section: caption and chevron on the left, the
// reset button (only while open) on the right.
QWidget* collapsibleHeader(const QString& title, bool expanded, std::function<void()> onToggle, QWidget* reset) {
  auto* header = new QWidget;
  header->setFixedHeight(32);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* toggle = new MenuButton({.fontSize = 9,
                                 .weight = AppTheme::FontWeight::semibold,
                                 .textColor = AppTheme::Text::muted(),
                                 .chevron = expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                 .chevronSize = 9,
                                 .chevronWeight = QFont::Normal,
                                 .chevronColor = AppTheme::Text::muted(),
                                 .horizontalPadding = 0},
                                {});
  // Not a menu: a press folds or opens the section.
  QObject::connect(toggle, &QAbstractButton::clicked, header, std::move(onToggle));
  // The name makes the button reachable through findChild().
  toggle->setObjectName(QStringLiteral("toggle"));
  toggle->setFaceText(title.toUpper());
  row->addWidget(toggle);
  row->addStretch(1);
  // A folded section passes null here and shows no reset button.
  if (reset) row->addWidget(reset);
  return header;
}

}  // namespace

VideoTab::VideoTab(InspectorView& view, QWidget* parent)
    : InspectorPane(parent), view_(view), editor_(view.editor()) {
  clips_ = view_.nonTextVisualClips();
  if (clips_.size() == 1) single_ = clips_.front().id;
  // Clips whose source is a sequence get no speed control. Visual clips come first, then audio
  // clips. refresh() builds the list by the same rule, so a change here has to be made there too.
  for (const Clip& c : clips_)
    if (c.sourceClipType != ClipType::sequence) speedClips_.push_back(c);
  for (const Clip& c : view_.selectedAudioClips())
    if (c.sourceClipType != ClipType::sequence) speedClips_.push_back(c);

  // The keyframes panel belongs to one clip, so several selected clips get the plain layout even
  // while the panel is switched on.
  const bool split = single_ && editor_.keyframesPanelVisible();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);

  auto* controls = new QWidget;
  auto* controlColumn = new QVBoxLayout(controls);
  controlColumn->setContentsMargins(0, 0, split ? 6 : 0, 0);
  controlColumn->setSpacing(10);
  controlColumn->addWidget(buildTransformSection());
  auto trailing = [split](QWidget* w) {
    // Beside the panel, the speed and blur sections keep 40 pixels free on the right; the
    // transform section is added without this margin.
    if (split) w->setContentsMargins(0, 0, 40, 0);
    return w;
  };
  if (!speedClips_.empty()) controlColumn->addWidget(trailing(buildSpeedSection()));
  if (single_) {
    blur_ = new BlurRegionsSection(editor_, *single_);
    controlColumn->addWidget(trailing(blur_));
  }
  controlColumn->addStretch(1);

  // refresh() uses toggleBar_ without a null test, so the body has to be in place before the call
  // below.
  const KeyframedTabBody body = addKeyframedTabBody(*column, controls, editor_, single_, split);
  panel_ = body.panel;
  toggleBar_ = body.toggleBar;
  refresh();
}

// Gives null unless the tab was built for a single clip with the transform section open, since the
// controls are created only then.
KeyframeControls* VideoTab::keyframeControls(AnimatableProperty property) const {
  for (const auto& [p, controls] : keyframeControls_)
    if (p == property) return controls;
  return nullptr;
}

// Asked for at the time of an edit, so the callbacks reach the clips that refresh() last read and
// not those the tab was built with.
std::vector<std::string> VideoTab::visualIds() const {
  std::vector<std::string> ids;
  for (const Clip& c : clips_) ids.push_back(c.id);
  return ids;
}

// Wider than visualIds() by the selected audio clips and narrower by the sequence clips.
std::vector<std::string> VideoTab::speedIds() const {
  std::vector<std::string> ids;
  for (const Clip& c : speedClips_) ids.push_back(c.id);
  return ids;
}

QWidget* VideoTab::animatableRow(const QString& label, AnimatableProperty property, QWidget* fields) {
  auto* trailing = new QWidget;
  auto* row = new QHBoxLayout(trailing);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(fields);
  // Keyframe controls are bound to one clip id, so with several clips the row has its fields
  // alone. The controls are recorded for refresh() and keyframeControls().
  if (single_) {
    auto* controls = new KeyframeControls(editor_, *single_, property);
    keyframeControls_.emplace_back(property, controls);
    row->addWidget(controls);
  }
  return fixedHeight(propertyRow(label, trailing));
}

QWidget* VideoTab::buildTransformSection() {
  auto* section = new QWidget;
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Read once while building. The header's callback only changes the view's flag, so the rows
  // appear or go in a tab built after that change.
  const bool expanded = view_.transformExpanded();
  // Has to come before the header, which takes the button into its row.
  if (expanded) {
    reset_ = resetButton(QStringLiteral("Reset transform"));
    connect(reset_, &QAbstractButton::clicked, this, &VideoTab::resetTransform);
  }
  column->addWidget(collapsibleHeader(QStringLiteral("Transform"), expanded,
                                      [this] { view_.setTransformExpanded(!view_.transformExpanded()); }, reset_));
  // The fields and buttons below are then never created, which is why refresh() tests each of them
  // before use.
  if (!expanded) return section;

  auto* rows = new QWidget;
  auto* rowColumn = new QVBoxLayout(rows);
  rowColumn->setContentsMargins(0, 0, 0, 0);
  rowColumn->setSpacing(10);

  position_ = new InspectorPositionFields(editor_);
  rowColumn->addWidget(animatableRow(QStringLiteral("Position"), AnimatableProperty::position, position_));

  // Scale is stored as a factor and shown in percent: the lower limit 0.01 reads 1%, and there is
  // no upper limit.
  scale_ = new ScrubbableNumberField(fieldConfig(0.01, std::numeric_limits<double>::infinity(), 100, "%.0f", "%", 1));
  scale_->onChanged = [this](double v) {
    editor_.applyClipProperties(visualIds(), false, [&](Clip& c) { editor_.writeScale(c, v); });
  };
  scale_->onCommit = [this](double v) {
    namedUndoStep(editor_, QStringLiteral("Change Scale"), [&] {
      editor_.commitClipProperties(visualIds(), [&](Clip& c) { editor_.writeScale(c, v); });
    });
  };
  rowColumn->addWidget(animatableRow(QStringLiteral("Scale"), AnimatableProperty::scale, scale_));

  // Ten full turns either way, shown in whole degrees.
  rotation_ = new ScrubbableNumberField(fieldConfig(-3600, 3600, 1, "%.0f", "\u00B0", 1));
  rotation_->onChanged = [this](double v) {
    for (const std::string& id : visualIds()) editor_.applyRotation(id, v);
  };
  rotation_->onCommit = [this](double v) {
    // commitRotation() takes one id at a time; the named step gathers the commits, so three
    // rotated clips are undone together.
    namedUndoStep(editor_, QStringLiteral("Change Rotation"), [&] {
      for (const std::string& id : visualIds()) editor_.commitRotation(id, v);
    });
  };
  rowColumn->addWidget(animatableRow(QStringLiteral("Rotation"), AnimatableProperty::rotation, rotation_));

  opacity_ = new ScrubbableNumberField(fieldConfig(0, 1, 100, "%.0f", "%", 1));
  opacity_->onChanged = [this](double v) {
    // A clip has both a plain opacity and an opacityTrack, so the write is left to writeOpacity()
    // instead of assigning the field here.
    editor_.applyClipProperties(visualIds(), false, [&](Clip& c) { editor_.writeOpacity(c, v); });
  };
  opacity_->onCommit = [this](double v) {
    namedUndoStep(editor_, QStringLiteral("Change Opacity"), [&] {
      editor_.commitClipProperties(visualIds(), [&](Clip& c) { editor_.writeOpacity(c, v); });
    });
  };
  rowColumn->addWidget(animatableRow(QStringLiteral("Opacity"), AnimatableProperty::opacity, opacity_));

  rowColumn->addWidget(buildCropRow());
  rowColumn->addWidget(buildFlipRow());
  rowColumn->addWidget(buildBlendRow());
  column->addWidget(rows);
  return section;
}

QWidget* VideoTab::buildSpeedSection() {
  auto* section = new QWidget;
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(sectionTitleLabel(QStringLiteral("Playback")));
  // From a quarter of normal speed to four times, shown with two decimals: 1.5 reads 1.50x.
  speed_ = new ScrubbableNumberField(fieldConfig(0.25, 4, 1, "%.2f", "x", 0.01));
  speed_->onChanged = [this](double v) {
    for (const std::string& id : speedIds()) editor_.applyClipSpeed(id, v);
  };
  // One whole-timeline step "Change Speed", or the session's refusal.
  speed_->onCommit = [this](double v) { editor_.commitClipSpeed(speedIds(), v); };
  column->addWidget(propertyRow(QStringLiteral("Speed"), speed_));
  return section;
}

QWidget* VideoTab::buildCropRow() {
  auto* trailing = new QWidget;
  auto* row = new QHBoxLayout(trailing);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  cropButton_ = iconToggleButton(QStringLiteral("crop"));
  // Crop works on one clip, so both the button and the menu are off unless single_ is set.
  cropButton_->setEnabled(single_.has_value());
  connect(cropButton_, &QAbstractButton::clicked, this, [this] {
    // The new state comes from the session and not from the button, whose checked state is set by
    // refresh().
    const bool on = !editor_.cropEditingActive();
    editor_.setCropEditingActive(on);
    // Switching crop editing on ends blur editing, so the two are not started together from here.
    // Switching it off leaves blur editing as it is.
    if (on) editor_.setBlurEditingActive(false);
  });
  row->addWidget(cropButton_);
  cropMenu_ = new MenuButton({.fontSize = 11,
                              .weight = AppTheme::FontWeight::medium,
                              .textColor = AppTheme::Text::secondary(),
                              .chevronColor = AppTheme::Text::tertiary()},
                             [this](QMenu& menu) {
                               // The lock is read when the menu is filled, so the marked entry is
                               // the one in force at that moment.
                               for (CropAspectLock lock : kAllCropAspectLocks)
                                 addMenuItem(menu, QString::fromUtf8(label(lock).data(), int(label(lock).size())),
                                             lock == editor_.cropAspectLock(), [this, lock] { applyCropPreset(lock); });
                             });
  cropMenu_->setToolTip(QStringLiteral("Виберіть пропорції кадрування"));
  cropMenu_->setEnabled(single_.has_value());
  row->addWidget(cropMenu_);
  if (single_) {
    auto* controls = new KeyframeControls(editor_, *single_, AnimatableProperty::crop);
    keyframeControls_.emplace_back(AnimatableProperty::crop, controls);
    row->addWidget(controls);
  }
  cropRow_ = fixedHeight(propertyRow(QStringLiteral("Crop"), trailing));
  // Disabling the button and the menu leaves the label as it was, so the effect fades the row as a
  // whole. The row takes ownership of the effect.
  if (!single_) {
    auto* dim = new QGraphicsOpacityEffect(cropRow_);
    dim->setOpacity(0.4);
    cropRow_->setGraphicsEffect(dim);
  }
  return cropRow_;
}

QWidget* VideoTab::buildFlipRow() {
  auto* trailing = new QWidget;
  auto* row = new QHBoxLayout(trailing);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  flipH_ = iconToggleButton(QStringLiteral("arrow.left.and.right"));
  flipV_ = iconToggleButton(QStringLiteral("arrow.up.and.down"));
  // A press decides from the first clip's state; refresh() shows the result.
  row->addWidget(flipH_);
  row->addWidget(flipV_);
  connect(flipH_, &QAbstractButton::clicked, this, [this] { flip(true); });
  connect(flipV_, &QAbstractButton::clicked, this, [this] { flip(false); });
  return fixedHeight(propertyRow(QStringLiteral("Flip"), trailing));
}

QWidget* VideoTab::buildBlendRow() {
  blendMenu_ = new MenuButton({.fontSize = 11,
                               .weight = AppTheme::FontWeight::medium,
                               .textColor = AppTheme::Text::tertiary(),
                               .chevron = QStringLiteral("chevron.up.chevron.down"),
                               .chevronWeight = QFont::Normal,
                               .chevronColor = AppTheme::Text::tertiary(),
                               .spacing = 2,
                               .horizontalPadding = 0},
                              [this](QMenu& menu) {
                                // Unlike the crop menu, no entry is marked as current; the
                                // button's face shows the mode instead.
                                for (BlendMode mode : kAllBlendModes)
                                  addMenuItem(menu, QString::fromUtf8(displayName(mode).data(), int(displayName(mode).size())),
                                              false, [this, mode] {
                                                namedUndoStep(editor_, QStringLiteral("Blend Mode"), [&] {
                                                  for (const std::string& id : visualIds())
                                                    editor_.commitClipProperty(id, [&](Clip& c) {
                                                      // Normal is stored as no mode at all.
                                                      c.blendMode = mode == BlendMode::normal
                                                                        ? std::nullopt
                                                                        : std::optional(mode);
                                                    });
                                                });
                                              });
                              });
  return fixedHeight(propertyRow(QStringLiteral("Blend"), blendMenu_));
}

void VideoTab::flip(bool horizontal) {
  if (clips_.empty()) return;
  const Transform first = clips_.front().transform;
  // Decided once, before the first commit, so the clips end up alike instead of each being
  // inverted: if the first is unflipped and the second flipped, both end up flipped.
  const bool target = !(horizontal ? first.flipHorizontal : first.flipVertical);
  namedUndoStep(editor_, horizontal ? QStringLiteral("Flip Horizontal") : QStringLiteral("Flip Vertical"), [&] {
    // visualIds() returns a list of its own, so a commit that renews clips_ does not disturb the
    // loop.
    for (const std::string& id : visualIds())
      editor_.commitClipProperty(id, [&](Clip& c) {
        (horizontal ? c.transform.flipHorizontal : c.transform.flipVertical) = target;
      });
  });
}

void VideoTab::resetTransform() {
  const Timeline& canvas = editor_.activeTimeline();
  // Copied out before the commits, because canvas refers to the session's own timeline.
  const int64_t canvasWidth = canvas.width;
  const int64_t canvasHeight = canvas.height;
  // Each commit refreshes the tab, which renews clips_: work on a copy.
  const std::vector<Clip> clips = clips_;
  namedUndoStep(editor_, QStringLiteral("Reset Transform"), [&] {
    for (const Clip& clip : clips) {
      Transform fitted;  // centred, filling the canvas, no rotation or flips
      // When the source size is not known, the default transform above is used as it is.
      if (auto size = editor_.sourceDimensions(clip))
        fitted = EditorViewModel::fitTransform(size->width, size->height, canvasWidth, canvasHeight);
      editor_.commitClipProperty(clip.id, [&](Clip& c) {
        c.transform = fitted;
        c.opacity = 1;
        // The tracks have to go together with the plain values, or their keyframes would still
        // drive opacity, position, scale and rotation. Blend mode and speed are not touched.
        c.opacityTrack.reset();
        c.positionTrack.reset();
        c.scaleTrack.reset();
        c.rotationTrack.reset();
        c.fadeInFrames = 0;
        c.fadeOutFrames = 0;
        c.fadeInInterpolation = Interpolation::linear;
        c.fadeOutInterpolation = Interpolation::linear;
      });
    }
  });
}

void VideoTab::applyCropPreset(CropAspectLock lock) {
  if (!single_) return;
  // The lock is remembered outside the undo step.
  if (editor_.cropAspectLock() != lock) editor_.setCropAspectLock(lock);
  const std::optional<Clip> clip = editor_.clipFor(*single_);
  // The clip may be gone from the session although the tab still holds its id; the new lock is
  // kept in that case.
  if (!clip) return;
  std::optional<std::pair<int64_t, int64_t>> size;
  // An unknown source size is passed on as empty, and cropForPreset() decides whether a crop is
  // possible without it.
  if (auto s = editor_.sourceDimensions(*clip)) size = std::pair{s->width, s->height};
  const std::optional<Crop> crop = clipvalues::cropForPreset(lock, size);
  // A lock that yields no crop leaves the clip's crop unchanged and makes no undo step, but it
  // stays selected.
  if (!crop) return;
  namedUndoStep(editor_, QStringLiteral("Change Crop"), [&] { editor_.commitCrop(*single_, *crop); });
}

void VideoTab::refresh() {
  clips_ = view_.nonTextVisualClips();
  std::vector<Clip> retimed;
  for (const Clip& c : clips_)
    if (c.sourceClipType != ClipType::sequence) retimed.push_back(c);
  for (const Clip& c : view_.selectedAudioClips())
    if (c.sourceClipType != ClipType::sequence) retimed.push_back(c);
  speedClips_ = std::move(retimed);

  // Scale, rotation and opacity can change over time, so the fields show their values at the
  // playhead.
  const int64_t playhead = editor_.playheadState().timelineFrame();
  // Takes one property of each clip at the playhead and lets common() reduce the list to what the
  // field shows. The function pointer lets the three properties share this loop.
  auto values = [&](double (*at)(const Clip&, int64_t)) {
    std::vector<double> out;
    out.reserve(clips_.size());
    for (const Clip& c : clips_) out.push_back(at(c, playhead));
    return clipvalues::common(out);
  };
  if (position_) position_->setClips(clips_);
  if (scale_) scale_->setValue(values(&clipvalues::scaleAt));
  if (rotation_) rotation_->setValue(values(&clipvalues::rotationAt));
  if (opacity_) opacity_->setValue(values(&clipvalues::opacityAt));
  if (speed_) {
    std::vector<double> speeds;
    // Speed is one number for the whole clip, so it is read without the playhead.
    for (const Clip& c : speedClips_) speeds.push_back(c.speed);
    speed_->setValue(clipvalues::common(speeds));
  }
  for (const auto& [property, controls] : keyframeControls_) controls->refresh();
  // The button and the menu are built together, so this test covers both.
  if (cropButton_) {
    // The session's crop editing can be on while this tab has no single clip; the button then
    // stays unchecked.
    const bool active = editor_.cropEditingActive() && single_;
    cropButton_->setChecked(active);
    cropButton_->setToolTip(!single_  ? QStringLiteral("Crop applies to one clip at a time")
                            : active ? QStringLiteral("Stop editing crop on canvas")
                                     : QStringLiteral("Edit crop on canvas"));
    // A string_view need not end in a null character, so the size is passed along with the data.
    const std::string_view lock = label(editor_.cropAspectLock());
    cropMenu_->setFaceText(QString::fromUtf8(lock.data(), int(lock.size())));
  }
  // flipV_ is built together with flipH_ and needs no test of its own. With no clips left, the
  // buttons keep their last state.
  if (flipH_ && !clips_.empty()) {
    const Transform& first = clips_.front().transform;
    for (auto [button, on, whenOn, whenOff] :
         {std::tuple{flipH_, first.flipHorizontal, "Remove horizontal flip", "Flip horizontally"},
          std::tuple{flipV_, first.flipVertical, "Remove vertical flip", "Flip vertically"}}) {
      button->setChecked(on);
      button->setToolTip(QString::fromLatin1(on ? whenOn : whenOff));
    }
  }
  if (blendMenu_) {
    // A clip without a stored mode counts as normal, so an unset mode and an explicit normal do
    // not make the selection mixed.
    const BlendMode current = clips_.empty() ? BlendMode::normal : clips_.front().blendMode.value_or(BlendMode::normal);
    const bool mixed = std::any_of(clips_.begin(), clips_.end(), [&](const Clip& c) {
      return c.blendMode.value_or(BlendMode::normal) != current;
    });
    const std::string_view name = displayName(current);
    // A dash stands for differing modes: normal, normal and one other mode show the dash, not the
    // first clip's name.
    blendMenu_->setFaceText(mixed ? QStringLiteral("\u2014") : QString::fromUtf8(name.data(), int(name.size())));
  }
  if (blur_) blur_->refresh();
  toggleBar_->refresh();
}

}  // namespace tremvalo
