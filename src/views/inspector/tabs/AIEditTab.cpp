/*
 * Builds the inspector tab that starts AI edits of a media asset, optionally on behalf of one
 * timeline clip. build() lays out the rows once, and refresh() then brings their texts, colours
 * and enabled states in line with the asset, the scope switches and the sign-in state. An action
 * takes one of two paths: upscales and their reruns are submitted directly with completion
 * handlers, while the others fill the session's pending fields and open the generation panel. The
 * scope switches write flags that both paths read when the action starts. Without a clip id there
 * is no replacement, trimming or timeline placement.
 */
#include "views/inspector/tabs/AIEditTab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "engine/generation/CostEstimator.h"
#include "session/editor/EditorViewModel.h"
#include "session/generation/EditSubmitter.h"
#include "views/controls/InspectorKit.h"
#include "views/controls/InspectorSection.h"
#include "views/controls/TextControls.h"
#include "views/inspector/InspectorView.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CapsuleButtonStyle.h"

namespace tremvalo {
namespace {

// Used as a divisor, so a frame rate below 1 counts as 1.
double rate(int64_t fps) { return static_cast<double>(fps < 1 ? 1 : fps); }

// A SymbolButton used as a plain picture. It ignores the mouse, so pointer events go to the row
// behind it.
SymbolButton* rowIcon(const QString& symbol, int size) {
  SymbolButton::Look look;
  look.symbolSize = size;
  look.color = AppTheme::Text::secondary();
  look.frame = QSize(16, 16);
  look.hoverHighlight = false;
  auto* icon = new SymbolButton(symbol, look);
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  return icon;
}

void setColor(QLabel* label, const QColor& color) {
  // Changes a copy of the label's palette, so its other colours stay. WindowText is the role a
  // QLabel draws its text in.
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, color);
  label->setPalette(pal);
}

}  // namespace

AIEditTab::AIEditTab(EditorViewModel& editor, MediaAssetRef asset, std::optional<std::string> clipId, QWidget* parent)
    : InspectorPane(parent), editor_(editor), asset_(std::move(asset)), clipId_(std::move(clipId)) {
  // The rows must exist before refresh() fills them, whether it is called below or by one of the
  // asset's signals.
  build();
  for (auto signal : {&MediaAsset::durationChanged, &MediaAsset::generationInputChanged,
                      &MediaAsset::generationStatusChanged, &MediaAsset::sourceHeightChanged})
    connect(asset_.get(), signal, this, &AIEditTab::refresh);
  refresh();
}

// ---- Derived values ----

bool AIEditTab::trimmedClipAvailable() const {
  if (asset_->type() != ClipType::video || !clipId_) return false;
  const std::optional<Clip> clip = editor_.clipFor(*clipId_);
  // Either end being trimmed is enough. A clip that left the timeline counts as untrimmed.
  return clip && (clip->trimStartFrame > 0 || clip->trimEndFrame > 0);
}

// The trimmed range to send to the model, or none when the whole source is to be used. Looks the
// clip up anew on each call, so it follows trim and speed edits.
std::optional<TrimmedSource> AIEditTab::trimmedSourceIfEnabled() const {
  if (!trimmedClipAvailable() || !useTrimmedClip) return std::nullopt;
  // Dereferenced without a check because trimmedClipAvailable() has just found this clip.
  const Clip clip = *editor_.clipFor(*clipId_);
  // Timeline frames times speed gives the source frames played: 90 frames at speed 2 use up 180.
  // If the rounding yields no value, the full source is used.
  const auto consumed = checked::roundToInt<int64_t>(static_cast<double>(clip.durationFrames) * clip.speed);
  if (!consumed) return std::nullopt;
  return TrimmedSource{asset_->url(), clip.trimStartFrame, clip.trimEndFrame, *consumed, editor_.activeTimeline().fps};
}

// Length in seconds of the trimmed range, which stands in for the asset's own duration in prices
// and availability checks. 180 source frames at 30 fps give 6 seconds; none means the asset's
// duration applies.
std::optional<double> AIEditTab::effectiveDurationOverride() const {
  const auto t = trimmedSourceIfEnabled();
  if (!t) return std::nullopt;
  return static_cast<double>(t->sourceFramesConsumed) / rate(t->fps);
}

// The price is shown only when the asset has stored generation input and the estimator can price
// it; otherwise a plain description takes its place.
QString AIEditTab::rerunDescription() const {
  if (asset_->generationInput())
    if (auto cost = CostEstimator::cost(*asset_->generationInput()))
      return QStringLiteral("Regenerate · ") + QString::fromStdString(CostEstimator::format(cost));
  return QStringLiteral("Regenerate with the same parameters");
}

QString AIEditTab::upscaleLabel(const UpscaleModelConfig& model) const {
  const double seconds = effectiveDurationOverride().value_or(asset_->duration());
  // Prices count whole seconds, with at least one: 7.6 s becomes 8, 0.3 s becomes 1, and a
  // duration that is not finite also becomes 1.
  const double whole = std::max(1.0, std::isfinite(seconds) ? std::round(seconds) : 1.0);
  // At 8 seconds and 2 credits per second the estimator is given 16. A model without a per-second
  // price is shown at zero.
  const auto credits = CostEstimator::credits(whole * model.entry.creditsPerSecondUpscale.value_or(0));
  return QString::fromStdString(model.entry.displayName + " · " + model.caps.speed + " · " +
                                CostEstimator::format(credits.value_or(0)));
}

bool AIEditTab::signedIn() const { return editor_.editContext().signedIn; }

// ---- Layout ----

QWidget* AIEditTab::scopeToggleRow(const QString& icon, const QString& label, const QString& help, bool& flag,
                                   MiniSwitch*& toggle) {
  // `flag` is held by reference in the handlers below, so it must outlive the switch. `toggle` is
  // an output, through which the caller receives the new switch.
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  SymbolButton* symbol = rowIcon(icon, 11);
  layout->addWidget(symbol);
  layout->addWidget(inspectorLabel(label, 11, QFont::Normal, AppTheme::Text::secondary()));
  layout->addStretch(1);
  toggle = new MiniSwitch;
  // Set before the signal is connected, so building the row does not call refresh() on a
  // half-built tab.
  toggle->setChecked(flag);
  layout->addWidget(toggle);
  row->setToolTip(help);
  // Tints the icon by the flag, now and after each toggle.
  auto paint = [symbol, &flag] {
    symbol->setColor(flag ? AppTheme::Accent::primary() : AppTheme::Text::tertiary());
  };
  paint();
  connect(toggle, &QAbstractButton::toggled, this, [this, &flag, paint](bool on) {
    // Written first, because paint() and refresh() both read the flag. The refresh is needed since
    // the trimmed switch changes the duration that availability is judged by.
    flag = on;
    paint();
    refresh();
  });
  return row;
}

QWidget* AIEditTab::actionRow(EditAction action, const QString& icon, const QString& title,
                              const QString& description, QWidget* trigger) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(rowIcon(icon, 13), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* titleLabel = inspectorLabel(title, 11, AppTheme::FontWeight::medium, AppTheme::Text::primary());
  auto* line = inspectorLabel(description, 10, QFont::Normal, AppTheme::Text::tertiary());
  line->setWordWrap(true);
  texts->addWidget(titleLabel);
  texts->addWidget(line);
  layout->addLayout(texts, 1);
  layout->addSpacing(6);
  layout->addWidget(trigger, 0, Qt::AlignVCenter);
  // rows_ and descriptions_ grow together and share an index, which refresh() relies on. The
  // original description is kept because refresh() overwrites the line with a reason while the
  // action is unavailable.
  rows_.push_back({action, row, titleLabel, line, trigger});
  descriptions_.emplace_back(line, description);
  return row;
}

QWidget* AIEditTab::actionButton(EditAction action, const QString& title) {
  auto* button = new CapsuleButton(title, CapsuleButtonStyle{CapsuleButtonStyle::Variant::secondary,
                                                             CapsuleButtonStyle::Size::small, std::nullopt});
  // Only for actions that present() handles; upscale and createVideo have menus as their triggers
  // instead.
  connect(button, &QAbstractButton::clicked, this, [this, action] { present(action); });
  return button;
}

// Called once, from the constructor; later changes go through refresh(). The asset's type and the
// presence of a clip id decide here which rows exist at all.
void AIEditTab::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 10, 14, 10);
  column->setSpacing(20);
  if (clipId_) {
    auto* scope = new InspectorSection(QStringLiteral("Scope"), 8);
    scope->content()->addWidget(scopeToggleRow(
        QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Replace clip source"),
        QStringLiteral("Swap the clip's media when generation completes. Speed, volume, trim, and transform are "
                       "preserved."),
        replaceClipSource, replace_));
    // Built for any clip, even an untrimmed one; refresh() shows or hides the row as the trim
    // changes.
    trimmedRow_ = scopeToggleRow(QStringLiteral("scissors"), QStringLiteral("Use trimmed portion only"),
                                 QStringLiteral("Send only the visible clip range to the model, not the full source."),
                                 useTrimmedClip, trimmed_);
    scope->content()->addWidget(trimmedRow_);
    scope_ = scope;
    column->addWidget(scope);
  }

  // The section reads and writes its open state through these two lambdas, so the state is not
  // tied to the section widget.
  auto* enhance = new InspectorSection(
      QStringLiteral("AI Enhance"), [this] { return aiEnhanceExpanded; },
      [this](bool on) { aiEnhanceExpanded = on; }, 8);
  const MenuButton::Look menuLook{.fontSize = 11,
                                  .weight = AppTheme::FontWeight::medium,
                                  .textColor = AppTheme::Text::secondary(),
                                  .chevronColor = AppTheme::Text::tertiary()};
  // Fills the menu when the lambda runs, not when the tab is built, so the labels price the
  // duration and trim of that moment. Each entry holds its own copy of the model, because the loop
  // variable is gone by the time it is chosen.
  upscaleMenu_ = new MenuButton(menuLook, [this](QMenu& menu) {
    for (const UpscaleModelConfig& model : UpscaleModelConfig::models(asset_->type()))
      addMenuItem(menu, upscaleLabel(model), false, [this, model] { upscale(model); });
  });
  upscaleMenu_->setFaceText(QStringLiteral("Upscale"));
  enhance->content()->addWidget(actionRow(EditAction::upscale, QStringLiteral("sparkles.rectangle.stack"),
                                          QStringLiteral("Upscale"), QStringLiteral("Enhance resolution with AI"),
                                          upscaleMenu_));
  enhance->content()->addWidget(actionRow(EditAction::edit, QStringLiteral("wand.and.stars"), QStringLiteral("Edit"),
                                          QStringLiteral("Transform with a prompt or motion reference"),
                                          actionButton(EditAction::edit, QStringLiteral("Edit"))));
  enhance->content()->addWidget(actionRow(EditAction::rerun, QStringLiteral("arrow.clockwise"),
                                          QStringLiteral("Повторити"), rerunDescription(),
                                          actionButton(EditAction::rerun, QStringLiteral("Повторити"))));
  // Only an image can serve as a first frame or reference here, so other assets get no such row.
  if (asset_->type() == ClipType::image) {
    auto* create = new MenuButton(menuLook, [this](QMenu& menu) {
      addMenuItem(menu, QStringLiteral("Зробити першим кадром"), false, [this] { createVideo(false); });
      addMenuItem(menu, QStringLiteral("Зробити референсом"), false, [this] { createVideo(true); });
    });
    create->setFaceText(QStringLiteral("Create Video"));
    enhance->content()->addWidget(actionRow(EditAction::createVideo, QStringLiteral("video.badge.plus"),
                                            QStringLiteral("Create Video"),
                                            QStringLiteral("Use as first frame or reference"), create));
  }
  column->addWidget(enhance);

  // Music and sound effects are generated to fit a video, so only video assets get this section.
  // Its placement switch also needs a clip, whose start frame is where the audio goes.
  if (asset_->type() == ClipType::video) {
    auto* audio = new InspectorSection(
        QStringLiteral("AI Audio"), [this] { return aiAudioExpanded; }, [this](bool on) { aiAudioExpanded = on; }, 8);
    if (clipId_)
      audio->content()->addWidget(scopeToggleRow(QStringLiteral("plus.rectangle.on.rectangle"),
                                                 QStringLiteral("Place on timeline"),
                                                 QStringLiteral("Add generated audio to an audio track at this clip's start."),
                                                 placeAudioOnTimeline, place_));
    audio->content()->addWidget(actionRow(EditAction::generateMusic, QStringLiteral("music.note"),
                                          QStringLiteral("Generate Music"),
                                          QStringLiteral("Generate music that fits the video"),
                                          actionButton(EditAction::generateMusic, QStringLiteral("Згенерувати"))));
    audio->content()->addWidget(actionRow(EditAction::generateSFX, QStringLiteral("waveform"),
                                          QStringLiteral("Generate SFX"),
                                          QStringLiteral("Create matching sound for the video"),
                                          actionButton(EditAction::generateSFX, QStringLiteral("Згенерувати"))));
    audio_ = audio;
    column->addWidget(audio);
  }
  column->addStretch(1);
}

// Null when the tab has no row for the action, such as createVideo on a video asset. The pointer
// leads into rows_ and would dangle if more rows were added.
const AIEditTab::Row* AIEditTab::row(EditAction action) const {
  for (const Row& r : rows_)
    if (r.action == action) return &r;
  return nullptr;
}

// Recomputes each row from the asset and the flags, so it can be called at any time after build()
// and as often as needed.
void AIEditTab::refresh() {
  if (trimmedRow_) trimmedRow_->setVisible(trimmedClipAvailable());
  // With the trimmed switch on, a long video is judged by the range that would be sent: a 60 s
  // source trimmed to 6 s counts as 6 s.
  const std::optional<double> override = effectiveDurationOverride();
  for (size_t i = 0; i < rows_.size(); ++i) {
    Row& r = rows_[i];
    const EditActionAvailability availability = EditActions::availability(r.action, *asset_, override);
    const bool enabled = availability.isAvailable();
    QString description = descriptions_[i].second;
    // This text carries a price that depends on the stored generation input, so the one saved at
    // build time may be out of date.
    if (r.action == EditAction::rerun) description = rerunDescription();
    // The reason is read only for an unavailable action; an available one need not have any.
    r.line->setText(enabled ? description : QString::fromStdString(*availability.reason));
    setColor(r.line, enabled ? AppTheme::Text::tertiary() : AppTheme::Text::secondary());
    setColor(r.title, enabled ? AppTheme::Text::primary() : AppTheme::Text::muted());
    r.widget->setToolTip(enabled ? QString() : QString::fromStdString(*availability.reason));
    // Upscaling is submitted straight from its menu, so its trigger also requires a signed-in
    // session. The row's texts follow availability alone, and the sign-in hint sits on the button.
    if (r.action == EditAction::upscale) {
      r.trigger->setEnabled(enabled && signedIn());
      r.trigger->setToolTip(signedIn() ? QString() : QStringLiteral("Sign in to upscale"));
    } else {
      r.trigger->setEnabled(enabled);
    }
  }
}

// ---- Actions ----

GenerationService::ResultHandler AIEditTab::replacementCompletion(bool resetTrim) const {
  // An empty handler means the result does not replace any clip.
  if (!replaceClipSource || !clipId_) return {};
  // The handler can run long after the tab is closed, so it holds no reference to the tab, and the
  // session pointer turns null if the session goes first.
  QPointer<EditorViewModel> session(&editor_);
  // Shared by all copies of the handler. If one job delivers four results, the first replaces the
  // clip and the other three return at once.
  auto flag = std::make_shared<FirstOnlyFlag>();
  return [flag, session, clipId = *clipId_, resetTrim](MediaAssetRef result) {
    if (flag->fired) return;
    flag->fired = true;
    if (session && result) session->replaceClipMediaRef(clipId, result->id(), resetTrim);
    // Done even when the result is null, so the clip does not stay marked as waiting.
    if (session) session->clearPendingReplacement(clipId);
  };
}

// Counterpart of replacementCompletion() under the same conditions: it leaves the clip's media
// alone and only takes back the pending mark.
GenerationService::FailureHandler AIEditTab::replacementFailure() const {
  if (!replaceClipSource || !clipId_) return {};
  QPointer<EditorViewModel> session(&editor_);
  return [session, clipId = *clipId_] {
    if (session) session->clearPendingReplacement(clipId);
  };
}

void AIEditTab::upscale(const UpscaleModelConfig& model) {
  // Marked before submitting, so a handler that ends the job clears a mark that is already there.
  if (replaceClipSource && clipId_) editor_.markPendingReplacement(*clipId_);
  // Read once, so the range sent and the trim reset agree. A result made from the trimmed range
  // holds only that range, so the clip's old trim would cut it again; a result from the full
  // source keeps the trim.
  const std::optional<TrimmedSource> t = trimmedSourceIfEnabled();
  (void)EditSubmitter::submitUpscale(asset_, model, editor_.editContext(), t, replacementCompletion(t.has_value()),
                                     replacementFailure());
}

// Opens the generation panel with the image as reference or first frame; nothing happens when no
// seed can be made. An image has no trimmed range to pass on.
void AIEditTab::createVideo(bool asReference) {
  const auto seed = EditSubmitter::createVideoSeed(*asset_, asReference);
  if (!seed) return;
  seedPanel(*seed, std::nullopt, true, std::nullopt);
}

// Where generated audio goes on the timeline, or none when placement is off or the clip is gone.
// The audio starts at the clip's start frame.
std::optional<PendingAudioPlacement> AIEditTab::pendingAudioPlacement(const std::string& actionName) const {
  if (!placeAudioOnTimeline || !clipId_) return std::nullopt;
  const std::optional<Clip> clip = editor_.clipFor(*clipId_);
  if (!clip) return std::nullopt;
  const double timelineRate = rate(editor_.activeTimeline().fps);
  // The length comes from the trimmed range if one is in use, then from the asset's duration, and
  // last from the clip's length on the timeline, where 90 frames at 30 fps give 3 seconds.
  double span = 0;
  if (const auto t = trimmedSourceIfEnabled())
    span = static_cast<double>(t->sourceFramesConsumed) / rate(t->fps);
  else if (asset_->duration() > 0)
    span = asset_->duration();
  else
    span = static_cast<double>(clip->durationFrames) / timelineRate;
  // At least one timeline frame long, which is 1/30 s at 30 fps.
  return PendingAudioPlacement{clip->startFrame, std::max(span, 1.0 / timelineRate), actionName};
}

// Entry point of the action buttons. Edits and audio always go through the generation panel; a
// rerun does so unless its model is an upscaler. An action whose seed cannot be made does nothing.
void AIEditTab::present(EditAction action) {
  switch (action) {
    case EditAction::edit:
      if (auto seed = EditSubmitter::editSeed(*asset_)) seedPanel(*seed, trimmedSourceIfEnabled(), true, std::nullopt);
      return;
    case EditAction::generateMusic:
    case EditAction::generateSFX: {
      // Audio must not take the place of the video clip, so replacement is switched off in the
      // call below and a timeline placement is passed instead.
      const bool music = action == EditAction::generateMusic;
      const auto seed =
          EditSubmitter::videoAudioSeed(*asset_, music ? VideoToAudioEditKind::music : VideoToAudioEditKind::sfx);
      if (seed)
        seedPanel(*seed, trimmedSourceIfEnabled(), false,
                  pendingAudioPlacement(music ? "Add Music" : "Add Sound Effects"));
      return;
    }
    case EditAction::rerun: {
      const std::string model = asset_->generationInput() ? asset_->generationInput()->model : std::string();
      // An asset made by an upscale model is submitted again directly, with the replacement
      // handlers attached. Its trim is kept, as no trimmed range is sent.
      if (UpscaleModelConfig::allIds().contains(model)) {
        // Remembered so that a refused submission takes back the mark only if this call set it.
        const bool marked = replaceClipSource && clipId_;
        if (marked) editor_.markPendingReplacement(*clipId_);
        auto submitted =
            EditSubmitter::rerun(asset_, editor_.editContext(), replacementCompletion(false), replacementFailure());
        if (!submitted) {
          if (marked) editor_.clearPendingReplacement(*clipId_);
          showRerunError(QString::fromStdString(submitted.error().description()));
        }
        return;
      }
      // Other models reopen the panel with the stored input, so the user can look at it before
      // generating. With no stored input there is nothing to repeat.
      if (asset_->generationInput()) seedPanel(*asset_->generationInput(), std::nullopt, true, std::nullopt);
      return;
    }
    // Both start from their own menus through upscale() and createVideo().
    case EditAction::upscale:
    case EditAction::createVideo: return;
  }
}

// Hands an edit over to the generation panel through the session's pending fields.
void AIEditTab::seedPanel(const GenerationInput& stored, std::optional<TrimmedSource> trimmed, bool allowsReplacement,
                          std::optional<PendingAudioPlacement> placement) {
  // This and the two fields below are written on each call, empty values included, so nothing left
  // from an earlier action applies to this one. They are set before the seed and before the panel
  // is shown, so whoever reacts to those finds them complete.
  editor_.setPendingEditReplacementClipId(allowsReplacement && replaceClipSource && clipId_ ? clipId_ : std::nullopt);
  editor_.setPendingEditTrimmedSource(std::move(trimmed));
  editor_.setPendingEditAudioPlacement(std::move(placement));
  editor_.setPendingPanelSeed(PendingPanelSeed{asset_, stored});
  if (!editor_.showGenerationPanel()) editor_.setShowGenerationPanel(true);
}

// Reuses one message box for all rerun errors; rerunError_ holds the text for as long as the box
// is open.
void AIEditTab::showRerunError(const QString& message) {
  rerunError_ = message;
  if (!alert_) {
    alert_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Rerun failed"), message, QMessageBox::NoButton,
                             window());
    alert_->setWindowModality(Qt::WindowModal);
    alert_->addButton(QStringLiteral("Закрити"), QMessageBox::AcceptRole);
    connect(alert_, &QMessageBox::finished, this, [this] { rerunError_.reset(); });
  }
  // Needed for a reused box, which still shows the previous message. open() returns at once, so
  // the message is cleared by the finished signal and not here.
  alert_->setText(message);
  alert_->open();
}

}  // namespace tremvalo
