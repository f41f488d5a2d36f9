/*
 * Builds the controls once, for the audio clips selected at construction, and afterwards only
 * pushes values into them. The constructor copies the clip ids, creates the fields through the row
 * helpers and ends with refresh(), which looks the clips up again by id and writes their shared
 * values into the fields. Edits travel the other way: the field callbacks hand ids and a new value
 * to the editor, and no clip value is stored here. Parts that depend on the selection, such as the
 * speed field and the volume keyframe controls, stay null when not built, and refresh() checks
 * them before use.
 */
#include "views/inspector/tabs/AudioTab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/platform/base/Checked.h"
#include "engine/audio/AudioEnhancer.h"
#include "session/editor/EditorViewModel.h"
#include "views/controls/ClipValues.h"
#include "views/controls/InspectorKit.h"
#include "views/controls/ScrubbableNumberField.h"
#include "views/controls/TextControls.h"
#include "views/inspector/InspectorView.h"
#include "views/inspector/keyframes/KeyframeControls.h"
#include "views/inspector/keyframes/KeyframesLane.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {
namespace {

// Bottom of the volume field, where it reads "-∞ dB". displayedDecibels() also reports this number
// for a volume of zero, so muted clips land on that text.
constexpr double kSilenceDb = -60;
constexpr double kMaxDb = 15;

ScrubbableNumberField::Config config(double lower, double upper, QString format, QString suffix, double sensitivity) {
  ScrubbableNumberField::Config c;
  c.lower = lower;
  c.upper = upper;
  c.format = std::move(format);
  c.valueSuffix = std::move(suffix);
  c.dragSensitivity = sensitivity;
  c.fieldWidth = 56;
  return c;
}

// Rounds to the nearest whole frame: 0.5 s at 30 fps gives 15, and 0.02 s gives 0.6, so 1. A
// conversion that yields no value counts as 0 frames.
int64_t framesOf(double seconds, double rate) { return checked::roundToInt<int64_t>(seconds * rate).value_or(0); }

bool hasDenoiseOn(const Clip& c) {
  if (!c.effects) return false;
  return std::any_of(c.effects->begin(), c.effects->end(),
                     [](const Effect& e) { return e.type == "audio.denoise" && e.enabled; });
}

// Matches keys made of a media reference, "|" and further text. The separator belongs to the
// prefix, so "a1" finds "a1|x" but not "a10|x".
bool anyKeyStartsWith(const std::set<std::string>& keys, const std::string& mediaRef) {
  const std::string prefix = mediaRef + "|";
  return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return k.starts_with(prefix); });
}

QLabel* statusLabel(const QString& text, const QColor& color) {
  auto* label = inspectorLabel(text, 10, QFont::Normal, color);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// The end frame is exclusive: a clip at frame 100 lasting 50 frames contains 100 to 149. Inside a
// keyframed clip the track is sampled relative to the clip's start, so playhead 120 reads frame
// 20, and the result is returned without the clamp below. In other cases the static linear volume
// is converted: 1.0 gives 0 dB, 0.5 about -6 dB, and 10 would give 20 dB but is held at 15.
double AudioTab::displayedDecibels(const Clip& clip, int64_t playheadFrame) {
  const bool inside = playheadFrame >= clip.startFrame && playheadFrame < clip.startFrame + clip.durationFrames;
  if (inside && clip.volumeTrack && !clip.volumeTrack->empty())
    return clip.volumeTrack->sample(playheadFrame - clip.startFrame, 0.0);
  // Must come before the logarithm, which is minus infinity for zero and not a number below it.
  if (clip.volume <= 0) return kSilenceDb;
  return std::clamp(20 * std::log10(clip.volume), kSilenceDb, kMaxDb);
}

AudioTab::AudioTab(InspectorView& view, QWidget* parent) : InspectorPane(parent), view_(view), editor_(view.editor()) {
  // The ids are fixed from here on. single_ is set for exactly one clip and gates what needs a
  // single clip: the volume keyframe controls, the split layout and the clip-length limit of the
  // fades.
  for (const Clip& c : view_.selectedAudioClips()) ids_.push_back(c.id);
  if (ids_.size() == 1) single_ = ids_.front();
  const bool split = single_ && editor_.keyframesPanelVisible();
  // Speed is offered only if the selection holds no non-text visual clips.
  const bool withSpeed = view_.nonTextVisualClips().empty();

  auto padded = [split](QWidget* w) {
    if (split) w->setContentsMargins(0, 0, 40, 0);
    return w;
  };
  auto* controls = new QWidget;
  auto* column = new QVBoxLayout(controls);
  column->setContentsMargins(0, 0, split ? 6 : 0, 0);
  column->setSpacing(8);
  column->addWidget(sectionTitleLabel(QStringLiteral("Levels")));

  auto* volumeControls = new QWidget;
  auto* volumeRow = new QHBoxLayout(volumeControls);
  volumeRow->setContentsMargins(0, 0, 0, 0);
  volumeRow->setSpacing(6);
  auto volumeConfig = config(kSilenceDb, kMaxDb, QStringLiteral("%.1f"), QStringLiteral(" dB"), 0.3);
  volumeConfig.displayTextOverride = [](double v) -> std::optional<QString> {
    if (v <= kSilenceDb) return QStringLiteral("-∞ dB");
    return std::nullopt;
  };
  volume_ = new ScrubbableNumberField(volumeConfig);
  volume_->onChanged = [this](double db) {
    for (const std::string& id : ids_) editor_.applyVolume(id, db);
  };
  volume_->onCommit = [this](double db) {
    // commitVolume() takes one clip at a time, so the loop has to run inside the named step for
    // several clips to be undone together.
    namedUndoStep(editor_, QStringLiteral("Change Volume"), [&] {
      for (const std::string& id : ids_) editor_.commitVolume(id, db);
    });
  };
  volumeRow->addWidget(volume_);
  // The keyframe controls are bound to one clip id, so with several clips they are not created.
  if (single_) {
    volumeKeyframes_ = new KeyframeControls(editor_, *single_, AnimatableProperty::volume);
    volumeRow->addWidget(volumeKeyframes_);
  }
  column->addWidget(levelRow(QStringLiteral("Volume"), volumeControls));
  column->addWidget(padded(fadeRow(QStringLiteral("Fade In"), FadeEdge::left, fadeIn_)));
  column->addWidget(padded(fadeRow(QStringLiteral("Fade Out"), FadeEdge::right, fadeOut_)));

  auto* enhance = sectionTitleLabel(QStringLiteral("Enhance"));
  column->addSpacing(split ? 10 : 2);
  column->addWidget(enhance);
  column->addWidget(padded(denoiseRow()));
  if (withSpeed) {
    column->addSpacing(split ? 10 : 2);
    column->addWidget(padded(speedSection()));
  }
  column->addStretch(1);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(14, 14, 14, 14);
  root->setSpacing(10);
  const KeyframedTabBody body = addKeyframedTabBody(*root, controls, editor_, single_, split);
  panel_ = body.panel;
  toggleBar_ = body.toggleBar;
  // Has to stay last: refresh() uses the volume, fade and denoise widgets without null checks.
  refresh();
}

// Rates below 2 count as 1, which keeps the divisions by this value in refresh() and fadeRow()
// away from zero.
double AudioTab::frameRate() const {
  const int64_t fps = editor_.activeTimeline().fps;
  return fps < 2 ? 1.0 : static_cast<double>(fps);
}

// Looks the ids up anew on each call and skips those the editor no longer finds, so the result can
// be shorter than ids_ or empty.
std::vector<Clip> AudioTab::clips() const {
  std::vector<Clip> out;
  for (const std::string& id : ids_)
    if (auto c = editor_.clipFor(id)) out.push_back(*c);
  return out;
}

std::set<std::string> AudioTab::idSet() const { return {ids_.begin(), ids_.end()}; }

QWidget* AudioTab::levelRow(const QString& label, QWidget* controls) {
  QWidget* row = propertyRow(label, controls);
  row->setFixedHeight(22);
  return row;
}

// Creates the field and stores it through the reference, which is how one helper fills both
// fadeIn_ and fadeOut_. The upper limit is worked out once, here: 90 frames at 30 fps allow 3 s.
QWidget* AudioTab::fadeRow(const QString& label, FadeEdge edge, ScrubbableNumberField*& field) {
  // The longest fade: the single clip's length, 60 s for several.
  double longest = 60;
  if (single_)
    if (auto c = editor_.clipFor(*single_)) longest = static_cast<double>(c->durationFrames) / frameRate();
  field = new ScrubbableNumberField(config(0, longest, QStringLiteral("%.2f"), QStringLiteral(" s"), 0.02));
  field->onChanged = [this, edge](double s) {
    // The rate is read when the edit happens, not captured when the row is built, so seconds
    // convert at the timeline's current fps.
    const int64_t frames = framesOf(s, frameRate());
    for (const std::string& id : ids_) editor_.applyFade(id, edge, frames);
  };
  field->onCommit = [this, edge](double s) {
    const int64_t frames = framesOf(s, frameRate());
    namedUndoStep(editor_, edge == FadeEdge::left ? QStringLiteral("Change Fade In") : QStringLiteral("Change Fade Out"),
                  [&] {
                    for (const std::string& id : ids_) editor_.commitFade(id, edge, frames);
                  });
  };
  return levelRow(label, field);
}

QWidget* AudioTab::denoiseRow() {
  denoiseBlock_ = new QWidget;
  auto* column = new QVBoxLayout(denoiseBlock_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* trailing = new QWidget;
  auto* row = new QHBoxLayout(trailing);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  strength_ = new ScrubbableNumberField(config(0, 100, QStringLiteral("%.0f"), QStringLiteral("%"), 0.5));
  strength_->setToolTip(
      QStringLiteral("Blends denoised and original audio — lower this if voices sound thin or over-compressed."));
  // The field works in percent and setDenoise() in a fraction, so 60 is sent as 0.6. There is no
  // onChanged handler, so scrubbing alone sends nothing to the editor.
  strength_->onCommit = [this](double percent) {
    editor_.setDenoise(idSet(), true, std::clamp(percent / 100, 0.0, 1.0), "Change Denoise Strength");
  };
  denoise_ = new MiniSwitch;
  // clicked fires for user clicks but not for setChecked(), so refresh() can set the switch
  // without starting another edit. The switch passes no strength.
  connect(denoise_, &QAbstractButton::clicked, this, [this](bool on) {
    editor_.setDenoise(idSet(), on, std::nullopt, on ? "Enable Denoise" : "Disable Denoise");
  });
  row->addWidget(strength_);
  row->addWidget(denoise_);
  denoiseLine_ = propertyRow(QStringLiteral("Denoise"), trailing);
  column->addWidget(denoiseLine_);

  busy_ = statusLabel(QStringLiteral("Прибираю фоновий шум…"), AppTheme::Text::muted());
  auto* busyRow = new QWidget;
  auto* busyLayout = new QHBoxLayout(busyRow);
  busyLayout->setContentsMargins(0, 0, 0, 0);
  busyLayout->setSpacing(4);
  auto* spinner = new QProgressBar;
  // An equal minimum and maximum put QProgressBar in its busy state, with no measured progress.
  spinner->setRange(0, 0);
  spinner->setFixedSize(12, 12);
  spinner->setTextVisible(false);
  busyLayout->addWidget(spinner);
  busyLayout->addWidget(busy_, 1);
  // The label carries a pointer to the row around it, because refresh() has to hide the spinner
  // together with the text. It must be set before the first refresh(), which uses the pointer
  // without a null check.
  busy_->setProperty("row", QVariant::fromValue<QObject*>(busyRow));
  column->addWidget(busyRow);
  failed_ = statusLabel(QStringLiteral("Denoise failed. Playback uses the original audio — adjust Strength to retry."),
                        AppTheme::Status::error());
  column->addWidget(failed_);
  road_ = statusLabel(QString::fromStdString(AudioEnhancer::roadLabel(AudioEnhancer::Road::spectral)),
                      AppTheme::Text::muted());
  column->addWidget(road_);
  // Denoise jobs can start, end or fail without an edit in this tab, so both signals lead to
  // refresh(). With this as the receiver, Qt drops the connections when the tab is destroyed.
  connect(&editor_, &EditorViewModel::denoiseInFlightChanged, this, &AudioTab::refresh);
  connect(&editor_, &EditorViewModel::denoiseFailedChanged, this, &AudioTab::refresh);
  return denoiseBlock_;
}

// Live changes go clip by clip, but commitClipSpeed() takes the whole id list in one call, so no
// named undo step is opened here as it is for volume and fades.
QWidget* AudioTab::speedSection() {
  auto* section = new QWidget;
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(sectionTitleLabel(QStringLiteral("Playback")));
  auto c = config(0.25, 4, QStringLiteral("%.2f"), QStringLiteral("x"), 0.01);
  c.fieldWidth = 50;
  speed_ = new ScrubbableNumberField(c);
  speed_->onChanged = [this](double v) {
    for (const std::string& id : ids_) editor_.applyClipSpeed(id, v);
  };
  speed_->onCommit = [this](double v) { editor_.commitClipSpeed(ids_, v); };
  column->addWidget(propertyRow(QStringLiteral("Speed"), speed_));
  return section;
}

void AudioTab::refresh() {
  const std::vector<Clip> list = clips();
  const int64_t playhead = editor_.playheadState().timelineFrame();
  const double rate = frameRate();
  std::vector<double> db, in, out, strengths, speeds;
  for (const Clip& c : list) {
    // This value depends on the playhead as well as the clip, so it can change with no edit made.
    db.push_back(displayedDecibels(c, playhead));
    in.push_back(static_cast<double>(c.fadeInFrames) / rate);
    out.push_back(static_cast<double>(c.fadeOutFrames) / rate);
    strengths.push_back(c.denoiseAmount() * 100);
    speeds.push_back(c.speed);
  }
  volume_->setValue(clipvalues::common(db));
  fadeIn_->setValue(clipvalues::common(in));
  fadeOut_->setValue(clipvalues::common(out));
  if (volumeKeyframes_) volumeKeyframes_->refresh();

  denoiseBlock_->setVisible(!list.empty());
  // all_of is true for an empty range, so the explicit check keeps the switch off when no clips
  // are left.
  const bool onForAll = !list.empty() && std::all_of(list.begin(), list.end(), hasDenoiseOn);
  bool busy = false, failed = false;
  for (const Clip& c : list) {
    // Jobs are matched by media, not by clip, so a clip also shows as busy when the job was
    // started for another clip of the same media.
    busy = busy || anyKeyStartsWith(editor_.denoiseInFlight(), c.mediaRef);
    failed = failed || anyKeyStartsWith(editor_.denoiseFailed(), c.mediaRef);
  }
  // A mixed selection shows the switch off and hides the strength; the next click then turns
  // denoise on for all the clips.
  denoise_->setChecked(onForAll);
  strength_->setVisible(onForAll);
  strength_->setValue(clipvalues::common(strengths));
  qobject_cast<QWidget*>(busy_->property("row").value<QObject*>())->setVisible(busy);
  // A running job hides an earlier failure, so a retry swaps the error for the busy line.
  failed_->setVisible(!busy && onForAll && failed);
  const bool spectral = AudioEnhancer::road() == AudioEnhancer::Road::spectral;
  road_->setVisible(onForAll && spectral);
  denoiseLine_->setToolTip(
      spectral ? QStringLiteral("Removes steady background noise from this audio with FFmpeg\u2019s spectral noise "
                                "suppressor (no speech model is installed).")
               : QStringLiteral("Removes background noise from this audio using an on-device model."));
  if (speed_) speed_->setValue(clipvalues::common(speeds));
  if (toggleBar_) toggleBar_->refresh();
}

}  // namespace tremvalo
