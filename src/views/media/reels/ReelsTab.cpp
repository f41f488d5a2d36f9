/*
 * Builds the reels tab: a scrolling column of settings sections, with the progress and results of
 * runs above them, over a fixed bar with the generate button. Handlers write the choices into
 * state_, and refresh() shows state_ in the widgets again. Generating turns state_ into a request
 * for the controller, whose signals bring stages, results and errors back. The price takes its own
 * path: a changed video or language restarts a timer, a coroutine asks for the estimate, and a
 * generation counter drops late answers.
 */
#include "views/media/reels/ReelsTab.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "core/models/MediaAsset.h"
#include "engine/account/AccountService.h"
#include "session/editor/EditorViewModel.h"
#include "views/controls/InspectorSection.h"
#include "views/controls/captions/CaptionTemplateGallery.h"
#include "views/media/PanelGround.h"
#include "views/media/captions/CaptionDesignSections.h"
#include "views/media/reels/LibraryWatch.h"
#include "views/media/reels/MenuValueLabel.h"
#include "views/media/reels/ReelTemplateGallery.h"
#include "views/media/reels/TabParts.h"
#include "views/ui/ActivitySpinner.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/Symbols.h"
#include "core/platform/base/FileNameText.h"

namespace tremvalo {

namespace {

using tabparts::divider;
using tabparts::text;

constexpr auto kCostDelay = std::chrono::milliseconds(150);

QString q(const std::string& s) { return QString::fromStdString(s); }
// This overload passes the length, as a view need not end in a null character.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QString videoTitle(const MediaAsset& a) {
  return q(filename::shownText(a.name())) + QStringLiteral(" · ") + q(ReelsTabState::durationLabel(a.duration()));
}

CapsuleButtonStyle smallSecondary() {
  CapsuleButtonStyle style;
  style.size = CapsuleButtonStyle::Size::small;
  return style;
}

// The first setChecked() comes before the connection, so building the box does not call `changed`.
QCheckBox* switchBox(const QString& title, bool on, std::function<void(bool)> changed) {
  auto* box = new QCheckBox(title);
  box->setFont(AppTheme::systemFont(11));
  QPalette pal = box->palette();
  pal.setColor(QPalette::WindowText, AppTheme::Text::secondary());
  box->setPalette(pal);
  box->setChecked(on);
  box->setFocusPolicy(Qt::NoFocus);
  QObject::connect(box, &QCheckBox::toggled, box, std::move(changed));
  return box;
}

// The round score of a result: the AI gradient from 70, muted below.
class ScoreBadge : public QWidget {
 public:
  explicit ScoreBadge(int64_t score) : score_(score) {
    setFixedSize(28, 28);
    setToolTip(QStringLiteral("Прогноз віральності 0–100"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    p.setPen(Qt::NoPen);
    if (ReelsTabState::scoreUsesGradient(score_))
      p.setBrush(AppTheme::aiGradient().over(box));
    else
      p.setBrush(AppTheme::Text::muted());
    p.drawEllipse(box);
    QFont f = AppTheme::systemFont(11, AppTheme::FontWeight::bold);
    f.setStyleHint(QFont::Monospace);
    p.setFont(f);
    p.setPen(AppTheme::Background::base());
    p.drawText(box, Qt::AlignCenter, QString::number(score_));
  }

 private:
  int64_t score_;
};

// A run's stage text, filled with the AI gradient.
class GradientText : public QLabel {
 public:
  explicit GradientText(const QString& text) : QLabel(text) {
    setFont(AppTheme::systemFont(11, AppTheme::FontWeight::medium));
  }

 protected:
  // QLabel's own painting is replaced for the gradient, so its alignment setting has no effect
  // here; the label still supplies the text, font and size hint.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    const QRectF box(rect());
    p.setPen(QPen(QBrush(AppTheme::aiGradient().over(box)), 1));
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text());
  }
};

// Runs on after startCostEstimate() has returned, so the id and locale are held by value and the
// tab and controller by QPointer. `current` points at the tab's counter and may be read only once
// `tab` is known to be alive, which fixes the order of the check after the await. For example, a
// request started at generation 4 finds 5 after another video was picked, and its credits are not
// stored.
QCoro::Task<> estimateCost(QPointer<ReelsTab> tab, QPointer<ReelsController> pipeline, uint64_t generation,
                           uint64_t* current, std::string assetId, std::optional<std::string> locale) {
  if (!pipeline) co_return;
  const int64_t credits = co_await pipeline->estimatedCost(std::move(assetId), std::move(locale));
  // A newer key cancelled this one: its answer is dropped.
  if (!tab || *current != generation) co_return;
  tab->state().estimatedCost = credits;
  tab->refresh();
}

}  // namespace

// A null account means the shared service. The order of the body matters: the sections create the
// widgets that refresh() uses without a null check, and costTimer_ must exist before
// costKeyMayHaveChanged() runs.
ReelsTab::ReelsTab(EditorViewModel& session, AccountService* account, QWidget* parent)
    : QWidget(parent), session_(&session), account_(account ? account : &AccountService::shared()),
      controller_(&session.reelsController()) {
  setObjectName(QStringLiteral("ReelsTab"));
  fillWithSurface(*this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column_ = new QWidget;
  fillWithSurface(*column_);
  columnLayout_ = new QVBoxLayout(column_);
  columnLayout_->setContentsMargins(16, 10, 16, 10);
  columnLayout_->setSpacing(12);
  scroll_->setWidget(column_);
  outer->addWidget(scroll_, 1);
  results_ = new QWidget;
  auto* resultsLayout = new QVBoxLayout(results_);
  resultsLayout->setContentsMargins(0, 0, 0, 0);
  resultsLayout->setSpacing(12);
  columnLayout_->addWidget(results_);
  columnLayout_->addWidget(sourceSection());
  columnLayout_->addWidget(divider());
  columnLayout_->addWidget(focusSection());
  columnLayout_->addWidget(divider());
  columnLayout_->addWidget(settingsSection());
  columnLayout_->addWidget(divider());
  columnLayout_->addWidget(frameSection());
  columnLayout_->addWidget(divider());
  columnLayout_->addWidget(captionsSection());
  columnLayout_->addStretch(1);

  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("ReelsGenerateBar"));
  auto* barLayout = new QVBoxLayout(bar);
  barLayout->setContentsMargins(16, 10, 16, 10);
  barLayout->setSpacing(6);
  outer->addWidget(divider());
  message_ = text({}, 10, AppTheme::FontWeight::medium, AppTheme::Status::error(), true);
  message_->setObjectName(QStringLiteral("ReelsMessage"));
  barLayout->addWidget(message_);
  generateButton_ = new QPushButton;
  generateButton_->setObjectName(QStringLiteral("ReelsGenerateButton"));
  generateButton_->setFocusPolicy(Qt::NoFocus);
  generateButton_->setFont(AppTheme::systemFont(11, AppTheme::FontWeight::semibold));
  generateButton_->setMinimumHeight(30);
  connect(generateButton_, &QPushButton::clicked, this, &ReelsTab::generate);
  // While a run is going the button shows a spinner and the stage.
  runningFace_ = new QWidget;
  // The face lies over the button as its child and would otherwise take the mouse events meant for
  // it.
  runningFace_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* face = new QHBoxLayout(runningFace_);
  face->setContentsMargins(0, 0, 0, 0);
  face->setSpacing(4);
  face->addStretch(1);
  face->addWidget(new ActivitySpinner(ActivitySpinner::Size::mini, AppTheme::Text::secondary()));
  runningText_ = text({}, 11, AppTheme::FontWeight::semibold, AppTheme::Text::secondary(), false);
  face->addWidget(runningText_);
  face->addStretch(1);
  auto* over = new QHBoxLayout(generateButton_);
  over->setContentsMargins(8, 0, 8, 0);
  over->addWidget(runningFace_);
  runningFace_->hide();
  barLayout->addWidget(generateButton_);
  outer->addWidget(bar);

  costTimer_ = new QTimer(this);
  // Single shot and restarted by a changed key: changes at 0 and 100 ms lead to one request at 250
  // ms.
  costTimer_->setSingleShot(true);
  costTimer_->setInterval(kCostDelay);
  connect(costTimer_, &QTimer::timeout, this, &ReelsTab::startCostEstimate);

  if (controller_) {
    for (auto signal : {&ReelsController::stageChanged, &ReelsController::resultsChanged})
      connect(controller_, signal, this, [this] {
        rebuildResults();
        refresh();
      });
    connect(controller_, &ReelsController::errorMessageChanged, this, &ReelsTab::refresh);
    controller_->setEditor(session_);
  }
  // A video's length arrives after its import; it decides which videos
  // qualify and which is the longest.
  watchLibrary(*this, *session_, [this] {
    // refresh() does not ask for a new price, so a library change has to do it separately: the
    // selected video may be gone.
    refresh();
    costKeyMayHaveChanged();
  });
  connect(account_, &AccountService::tokenChanged, this, &ReelsTab::refresh);
  connect(account_, &AccountService::userChanged, this, &ReelsTab::refresh);

  // Shown: the longest video is the source unless one was chosen.
  if (!state_.assetId)
    if (const MediaAssetRef first = state_.selectedAsset(session_->mediaAssets())) state_.assetId = first->id();
  // A run may already be going or finished when the tab is built, so the results are shown from
  // the controller's present state and not only after a signal.
  rebuildResults();
  refresh();
  costKeyMayHaveChanged();
}

ReelsTab::~ReelsTab() { ++costGeneration_; }

// The first value is true only with both a token and a user; a token whose user is not there yet
// gives false.
ReelsAccountView ReelsTab::accountView() const {
  return {account_->token().has_value() && account_->user().has_value(), account_->budgetCredits(),
          account_->spentCredits()};
}

// Without a controller the tab counts as idle. Callers rely on that: when this is false,
// controller_ can be used without another null check.
bool ReelsTab::controllerIdle() const { return !controller_ || controller_->stage().isIdle(); }

// Shows state_ again in the sections and in the bar. The result rows are not rebuilt and no
// estimate is requested; rebuildResults() and costKeyMayHaveChanged() have to be called for those.
void ReelsTab::refresh() {
  updateSections();
  rebuildBar();
}

// Call this after anything that may alter the selected video or the language. An unchanged key is
// left alone while its delay runs or its price is known. Otherwise the old price goes at once, so
// that the button does not show it for another choice. A key whose request is still out is asked
// for again under a new generation.
void ReelsTab::costKeyMayHaveChanged() {
  const std::string key = state_.costEstimateKey(session_->mediaAssets());
  if (key == costKey_ && (costTimer_->isActive() || state_.estimatedCost)) return;
  costKey_ = key;
  ++costGeneration_;  // an answer still on its way is stale now
  state_.estimatedCost.reset();
  rebuildBar();
  if (!state_.selectedAsset(session_->mediaAssets())) return;
  costTimer_->start();
}

void ReelsTab::startCostEstimate() {
  // Looked up again, because a timer started earlier can fire after the library has lost its last
  // video.
  const MediaAssetRef asset = state_.selectedAsset(session_->mediaAssets());
  if (!asset) return;
  ++costRequests_;
  // The returned task need not be kept: a QCoro task starts at the call and runs on by itself.
  estimateCost(QPointer<ReelsTab>(this), controller_, costGeneration_, &costGeneration_, asset->id(), state_.locale);
}

// state_ decides whether there is a request; with none, nothing is started. The refresh runs in
// either case, because the bar's message comes from state_ as well as from the controller.
void ReelsTab::generate() {
  const auto request = state_.generate(session_->mediaAssets());
  if (request && controller_) {
    controller_->setEditor(session_);
    controller_->start(*request);
  }
  refresh();
}

// Gives the button one of three faces: spinner and stage during a run, the reason why no run is
// possible, or the generate label with the price. Icon, text and colours are set anew on each
// call, so nothing of the previous face remains.
void ReelsTab::rebuildBar() {
  const auto& library = session_->mediaAssets();
  const ReelsAccountView account = accountView();
  const auto message = state_.message(controller_ ? controller_->errorMessage() : std::nullopt);
  message_->setVisible(message.has_value());
  message_->setText(message ? q(*message) : QString());
  const bool can = state_.canGenerate(library, account, controllerIdle());
  generateButton_->setEnabled(can);
  generateButton_->setToolTip(q(state_.costHelpText()));
  QString label;
  generateButton_->setIcon({});
  runningFace_->setVisible(!controllerIdle());
  // `label` stays empty here, so the button's own text does not show under the running face.
  if (!controllerIdle()) {
    runningText_->setText(q(controller_->stage().label()));
  } else if (auto unavailable = state_.unavailableMessage(library, account)) {
    label = q(*unavailable);
  } else {
    label = QStringLiteral("Згенерувати рілси");
    // A price of 12 adds the icon and "  12" to the label; an unknown price and one of 0 leave the
    // plain label.
    if (state_.estimatedCost && *state_.estimatedCost >= 1) {
      generateButton_->setIcon(symbols::icon(QStringLiteral("dollarsign.circle.fill"), AppTheme::Background::base(), 10));
      label += QStringLiteral("  ") + QString::number(*state_.estimatedCost);
    }
  }
  generateButton_->setText(label);
  generateButton_->setStyleSheet(
      QStringLiteral("QPushButton{border:none;border-radius:6px;padding:8px;background:%1;color:%2;}")
          .arg((can ? AppTheme::Accent::primary() : AppTheme::Background::prominent()).name(QColor::HexArgb),
               (can ? AppTheme::Background::base() : AppTheme::Text::secondary()).name(QColor::HexArgb)));
}

// Rebuilds the whole area from the controller: the old section goes and, if there is a run or a
// result, a new one comes. The fold state is kept in resultsExpanded_, so it outlasts the section
// that shows it.
void ReelsTab::rebuildResults() {
  auto* host = static_cast<QVBoxLayout*>(results_->layout());
  while (QLayoutItem* item = host->takeAt(0)) {
    // deleteLater(), since this can run inside a click of the Cancel button that sits in one of
    // these widgets: cancel() may change the stage, and that signal leads here. Deleting the
    // layout item does not delete its widget, so both steps are needed.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  // The host is hidden when empty, so the column does not leave its spacing above the first
  // section.
  const bool showResults = controller_ && (!controller_->results().empty() || !controller_->stage().isIdle());
  results_->setVisible(showResults);
  if (!showResults) return;
  auto* section = new InspectorSection(
      QStringLiteral("Готові рілси"), [this] { return resultsExpanded_; },
      [this](bool on) { resultsExpanded_ = on; }, 10);
  if (!controller_->stage().isIdle()) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(new ActivitySpinner(ActivitySpinner::Size::small, AppTheme::Text::secondary()));
    auto* stage = new GradientText(q(controller_->stage().label()));
    stage->setObjectName(QStringLiteral("ReelsStageLabel"));
    h->addWidget(stage);
    h->addStretch(1);
    auto* cancel = new CapsuleButton(QStringLiteral("Скасувати"),
                                     smallSecondary());
    cancel->setObjectName(QStringLiteral("ReelsCancelButton"));
    connect(cancel, &QAbstractButton::clicked, this, [this] {
      if (controller_) controller_->cancel();
    });
    h->addWidget(cancel);
    section->content()->addWidget(row);
  }
  for (const ReelResult& result : controller_->results()) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("ReelResultRow"));
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(QStringLiteral("#ReelResultRow{background:%1;border-radius:6px;}")
                           .arg(AppTheme::Background::raised().name(QColor::HexArgb)));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 8, 8, 8);
    h->setSpacing(8);
    h->addWidget(new ScoreBadge(result.score), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = text(q(result.title), 11, AppTheme::FontWeight::semibold, AppTheme::Text::primary(), true);
    texts->addWidget(title);
    texts->addWidget(text(q(ReelsTabState::resultDetail(result)), 9, QFont::Normal, AppTheme::Text::tertiary(), true));
    h->addLayout(texts, 1);
    auto* open = new CapsuleButton(QStringLiteral("Відкрити"),
                                   smallSecondary());
    open->setObjectName(QStringLiteral("ReelOpenButton"));
    // The id is copied, as `result` refers into the controller's list, which may be replaced
    // before the click.
    connect(open, &QAbstractButton::clicked, this, [this, id = result.timelineId] { session_->activateTimeline(id); });
    h->addWidget(open, 0, Qt::AlignTop);
    section->content()->addWidget(row);
  }
  section->sync();
  host->addWidget(section);
  // Part of the host, so the line disappears together with the results.
  host->addWidget(divider());
}

QWidget* ReelsTab::sourceSection() {
  auto* section = new InspectorSection(
      QStringLiteral("Джерело"), [this] { return sourceExpanded_; }, [this](bool on) { sourceExpanded_ = on; }, 10);
  videoPicker_ = menuPicker({}, [this](QMenu& m) {
    for (const MediaAssetRef& a : ReelsTabState::videoAssets(session_->mediaAssets()))
      m.addAction(videoTitle(*a), this, [this, id = a->id()] {
        state_.assetId = id;
        refresh();
        // The estimate is asked for with the video and the language, so these two menus also
        // report a possible key change; count and duration just refresh.
        costKeyMayHaveChanged();
      });
  });
  videoPicker_->setObjectName(QStringLiteral("ReelsVideoPicker"));
  section->content()->addWidget(new InspectorRow(
      QStringLiteral("film"), QStringLiteral("Відео"),
      QStringLiteral("Довге відео, з якого наріжемо рілси. Транскрипція йде через хмару — спікери розпізнаються "
                     "автоматично."),
      videoPicker_));
  languagePicker_ = menuPicker({}, [this](QMenu& m) {
    for (const ReelsLanguage& l : reelsLanguages())
      m.addAction(QString::fromUtf8(l.name), this, [this, code = l.code] {
        state_.locale = code ? std::optional<std::string>(code) : std::nullopt;
        refresh();
        costKeyMayHaveChanged();
      });
  });
  languagePicker_->setObjectName(QStringLiteral("ReelsLanguagePicker"));
  section->content()->addWidget(
      new InspectorRow(QStringLiteral("globe"), QStringLiteral("Мова"), std::nullopt, languagePicker_));
  section->sync();
  return section;
}

QWidget* ReelsTab::focusSection() {
  auto* section = new InspectorSection(
      QStringLiteral("Фокус"), [this] { return focusExpanded_; }, [this](bool on) { focusExpanded_ = on; }, 10);
  focusEditor_ = new QPlainTextEdit;
  focusEditor_->setObjectName(QStringLiteral("ReelsFocusEditor"));
  focusEditor_->setFont(AppTheme::systemFont(11));
  focusEditor_->setPlaceholderText(QStringLiteral("На чому сконцентруватись: тема, спікер, продукт…"));
  focusEditor_->setPlainText(q(state_.focus));
  focusEditor_->setMinimumHeight(56);
  focusEditor_->setMaximumHeight(90);
  focusEditor_->setStyleSheet(QStringLiteral("QPlainTextEdit{background:%1;border:1px solid %2;border-radius:6px;"
                                             "padding:4px;color:%3;}")
                                  .arg(AppTheme::Background::raised().name(QColor::HexArgb),
                                       AppTheme::Border::subtle().name(QColor::HexArgb),
                                       AppTheme::Text::primary().name(QColor::HexArgb)));
  // Connected after the first setPlainText(), so filling the editor does not write back into
  // state_. Typing only stores the text and refreshes nothing.
  connect(focusEditor_, &QPlainTextEdit::textChanged, this,
          [this] { state_.focus = focusEditor_->toPlainText().toStdString(); });
  section->content()->addWidget(focusEditor_);
  section->content()->addWidget(
      text(QStringLiteral("AI обере моменти насамперед про це."), 9, QFont::Normal, AppTheme::Text::muted()));
  section->sync();
  return section;
}

QWidget* ReelsTab::settingsSection() {
  auto* section = new InspectorSection(
      QStringLiteral("Налаштування"), [this] { return settingsExpanded_; },
      [this](bool on) { settingsExpanded_ = on; }, 10);
  countPicker_ = menuPicker({}, [this](QMenu& m) {
    for (int n = 1; n <= 6; ++n)
      m.addAction(QString::number(n), this, [this, n] {
        state_.count = n;
        refresh();
      });
  });
  countPicker_->setObjectName(QStringLiteral("ReelsCountPicker"));
  section->content()->addWidget(
      new InspectorRow(QStringLiteral("number"), QStringLiteral("Кількість"), std::nullopt, countPicker_));
  durationPicker_ = menuPicker({}, [this](QMenu& m) {
    for (ReelDurationPreset p : kAllReelDurationPresets)
      m.addAction(q(label(p)), this, [this, p] {
        state_.duration = p;
        refresh();
      });
  });
  durationPicker_->setObjectName(QStringLiteral("ReelsDurationPicker"));
  section->content()->addWidget(new InspectorRow(
      QStringLiteral("timer"), QStringLiteral("Тривалість"),
      QStringLiteral("Цільова тривалість одного рілса. Фрагменти склеюються в одну думку: гачок → суть → панч."),
      durationPicker_));
  hookSwitch_ = switchBox(QStringLiteral("Заголовок-гачок зверху"), state_.hookTitleEnabled,
                          [this](bool on) { state_.hookTitleEnabled = on; });
  section->content()->addWidget(hookSwitch_);
  section->sync();
  return section;
}

QWidget* ReelsTab::frameSection() {
  auto* section = new InspectorSection(
      QStringLiteral("Кадр 9:16"), [this] { return frameExpanded_; }, [this](bool on) { frameExpanded_ = on; }, 10);
  frameGallery_ = new ReelTemplateGallery(state_.frameTemplate, [this](ReelFrameTemplate t) {
    state_.frameTemplate = t;
    refresh();
  });
  section->content()->addWidget(frameGallery_);
  frameDetail_ = text({}, 9, QFont::Normal, AppTheme::Text::muted(), true);
  section->content()->addWidget(frameDetail_);
  section->sync();
  return section;
}

QWidget* ReelsTab::captionsSection() {
  captionsSection_ = new InspectorSection(
      QStringLiteral("Субтитри"), [this] { return captionsExpanded_; },
      [this](bool on) { captionsExpanded_ = on; }, 10);
  // The refresh is what adds or removes the caption widgets, through updateCaptionParts().
  captionsSwitch_ = switchBox(QStringLiteral("Додавати субтитри"), state_.captionsEnabled, [this](bool on) {
    state_.captionsEnabled = on;
    refresh();
  });
  captionsSection_->content()->addWidget(captionsSwitch_);
  captionsSection_->sync();
  return captionsSection_;
}

// Runs on every refresh, so its steps must bear repetition: menuValueLabel() returns early for an
// equal value, and setChecked() is kept from reaching the switch's handler.
void ReelsTab::updateSections() {
  const auto& library = session_->mediaAssets();
  const MediaAssetRef selected = state_.selectedAsset(library);
  menuValueLabel(*videoPicker_, selected ? videoTitle(*selected) : QStringLiteral("Немає відео"));
  menuValueLabel(*languagePicker_, q(state_.languageLabel()));
  // Only a change from outside the editor is written into it: rewriting
  // the same text would move the caret.
  if (focusEditor_->toPlainText().toStdString() != state_.focus) focusEditor_->setPlainText(q(state_.focus));
  menuValueLabel(*countPicker_, QString::number(state_.count));
  menuValueLabel(*durationPicker_, q(label(state_.duration)));
  {
    const QSignalBlocker quiet(hookSwitch_);
    hookSwitch_->setChecked(state_.hookTitleEnabled);
  }
  frameGallery_->setSelected(state_.frameTemplate);
  frameDetail_->setText(q(detail(state_.frameTemplate)));
  updateCaptionParts();
}

// Keeps the caption widgets in step with state_.captionsEnabled: they exist while it is on, are
// created when found missing and otherwise only updated. Repeated refreshes therefore leave the
// same widgets in place.
void ReelsTab::updateCaptionParts() {
  {
    // setChecked() would otherwise call the switch's handler, which refreshes, and so enter this
    // function a second time from inside.
    const QSignalBlocker quiet(captionsSwitch_);
    captionsSwitch_->setChecked(state_.captionsEnabled);
  }
  if (!state_.captionsEnabled) {
    // Off drops the look gallery and the design sections; on again starts
    // them afresh from the tab's values.
    delete captionGallery_;
    // Further refreshes with captions off come through here again, and the code below makes new
    // widgets only where it finds null, so these pointers must read null after the delete.
    delete wordsRow_;
    delete designDivider_;
    delete captionDesign_;
    captionsSection_->sync();
    return;
  }
  if (!captionGallery_) {
    captionGallery_ = new CaptionTemplateGallery(110);
    // A look may change values the design sections show as well. They must be given the new ones
    // at once: their onChange reports the whole design, and an old one would overwrite the look's
    // values on the next small edit.
    captionGallery_->onSelect = [this](const CaptionTemplate& look) {
      state_.applyCaptionLook(look);
      captionGallery_->setSelectedId(state_.captionTemplateId);
      syncCaptionDesign();
    };
    captionsSection_->content()->addWidget(captionGallery_);
  }
  captionGallery_->setSelectedId(state_.captionTemplateId);
  if (!wordsRow_) {
    wordsPicker_ = menuPicker({}, [this](QMenu& m) {
      m.addAction(QStringLiteral("Немає"), this, [this] {
        state_.captionMaxWords.reset();
        refresh();
      });
      m.addSeparator();
      for (int n = 1; n <= 8; ++n)
        m.addAction(QString::number(n), this, [this, n] {
          state_.captionMaxWords = n;
          refresh();
        });
    });
    wordsPicker_->setObjectName(QStringLiteral("ReelsWordsPicker"));
    wordsRow_ = new InspectorRow(QStringLiteral("textformat.123"), QStringLiteral("Макс. слів"), std::nullopt, wordsPicker_);
    captionsSection_->content()->addWidget(wordsRow_);
  }
  menuValueLabel(*wordsPicker_,
                 state_.captionMaxWords ? QString::number(*state_.captionMaxWords) : QStringLiteral("Немає"));
  captionsSection_->sync();
  if (!captionDesign_) {
    captionDesign_ = new CaptionDesignSections(1080, 1920, divider);
    // Stores the six values and does not refresh: the sections already show what was edited.
    captionDesign_->onChange = [this](const CaptionDesign& d) {
      state_.captionStyle = d.style;
      state_.captionCenterX = d.center.x();
      state_.captionCenterY = d.center.y();
      state_.captionTextCase = d.textCase;
      state_.captionPreset = d.animationPreset;
      state_.captionHighlight = d.animationHighlight;
    };
    syncCaptionDesign();
    // After the captions section, before the closing stretch.
    const int at = columnLayout_->indexOf(captionsSection_) + 1;
    // The column holds the results, four sections each followed by a divider, then the captions at
    // index 9, so `at` is 10: the divider goes to 10, the design sections to 11, and the stretch
    // moves to 12.
    designDivider_ = divider();
    columnLayout_->insertWidget(at, designDivider_);
    columnLayout_->insertWidget(at + 1, captionDesign_);
  }
}

// Pushes state_ into the design sections, and does nothing while they do not exist. The braces
// fill the design by position, so their order has to match its fields: style, centre, text case,
// preset, highlight.
void ReelsTab::syncCaptionDesign() {
  if (!captionDesign_) return;
  captionDesign_->setDesign({state_.captionStyle, QPointF(state_.captionCenterX, state_.captionCenterY),
                             state_.captionTextCase, state_.captionPreset, state_.captionHighlight});
}

}  // namespace tremvalo
