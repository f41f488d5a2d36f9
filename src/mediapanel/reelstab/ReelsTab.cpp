/*
 * Collects the choices for cutting short clips from a long video, starts the run and shows its
 * progress and results. The choices live in state_; most controls write there and call refresh(),
 * which rebuilds the sections and the bottom bar from it, as do the signals of the controller, the
 * account and the media library. Generating turns state_ into a request and hands it to the
 * controller. The price takes a path of its own: a changed key starts a short timer, the timer
 * starts a coroutine, and a generation counter discards answers that arrive too late. The caption
 * gallery and design sections are carried over from one rebuild to the next.
 */
#include "mediapanel/reelstab/ReelsTab.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "account/AccountService.h"
#include "editor/viewmodel/EditorViewModel.h"
#include "inspector/components/InspectorSection.h"
#include "mediapanel/PanelGround.h"
#include "mediapanel/captionstab/CaptionDesignSections.h"
#include "mediapanel/captionstab/CaptionTemplateGallery.h"
#include "mediapanel/reelstab/TabParts.h"
#include "mediapanel/reelstab/MenuValueLabel.h"
#include "mediapanel/reelstab/ReelTemplateGallery.h"
#include "models/MediaAsset.h"
#include "ui/ActivitySpinner.h"
#include "ui/AppTheme.h"
#include "ui/CapsuleButtonStyle.h"
#include "ui/Symbols.h"

namespace tremvalo {

namespace {

using tabparts::divider;
using tabparts::text;

// Each new key restarts the timer, so several changes within 150 ms lead to one request, for the
// last of them.
constexpr auto kCostDelay = std::chrono::milliseconds(150);

QString q(const std::string& s) { return QString::fromStdString(s); }
// A string_view need not end in a zero byte, so its length is passed along.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

CapsuleButtonStyle smallSecondary() {
  CapsuleButtonStyle style;
  style.size = CapsuleButtonStyle::Size::small;
  return style;
}

QCheckBox* switchBox(const QString& title, bool on, std::function<void(bool)> changed) {
  auto* box = new QCheckBox(title);
  box->setFont(AppTheme::systemFont(11));
  QPalette pal = box->palette();
  pal.setColor(QPalette::WindowText, AppTheme::Text::secondary());
  box->setPalette(pal);
  // Set before the connection is made, so building the box doesn't call changed with the value it
  // was given.
  box->setChecked(on);
  box->setFocusPolicy(Qt::NoFocus);
  // The box is its own context object, so the handler goes when the box does.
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
    // The threshold sits in ReelsTabState, apart from the painting.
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
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    const QRectF box(rect());
    // A pen with a gradient brush colours the glyphs. The gradient spans the whole label, so a
    // short text in a wide label shows just its first part.
    p.setPen(QPen(QBrush(AppTheme::aiGradient().over(box)), 1));
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text());
  }
};

// Arguments are taken by value because the coroutine outlives its caller, and references would
// dangle after the first suspension. The task starts at once and runs on although
// startCostEstimate() drops the returned object. current points to a member of the tab, so the tab
// must be checked before it is read; the order of that condition matters.
QCoro::Task<> estimateCost(QPointer<ReelsTab> tab, QPointer<ReelsController> pipeline, uint64_t generation,
                           uint64_t* current, std::string assetId, std::optional<std::string> locale) {
  if (!pipeline) co_return;
  const int64_t credits = co_await pipeline->estimatedCost(std::move(assetId), std::move(locale));
  // A newer key cancelled this one: its answer is dropped.
  if (!tab || *current != generation) co_return;
  // Writing the cost before the refresh lets the button show it in the same pass.
  tab->state().estimatedCost = credits;
  tab->refresh();
}

}  // namespace

// Builds the fixed frame: a scrolled column for the sections and, below it, a bar that stays in
// view. Sections are filled in by refresh(), while the bar's widgets are made once here and later
// only updated. A null account means the shared one.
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
  // The face lies on top of the button, so it lets the mouse through to it.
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

  // Must exist before costKeyMayHaveChanged() is first called at the end of this constructor,
  // since that asks whether the timer is active.
  costTimer_ = new QTimer(this);
  costTimer_->setSingleShot(true);
  costTimer_->setInterval(kCostDelay);
  connect(costTimer_, &QTimer::timeout, this, &ReelsTab::startCostEstimate);

  if (controller_) {
    for (auto signal : {&ReelsController::stageChanged, &ReelsController::resultsChanged,
                        &ReelsController::errorMessageChanged})
      connect(controller_, signal, this, &ReelsTab::refresh);
    controller_->setEditor(session_);
  }
  // The library can change the selected video or its length, so both the sections and the price
  // are looked at again.
  connect(session_, &EditorViewModel::mediaAssetsChanged, this, [this] {
    refresh();
    costKeyMayHaveChanged();
  });
  connect(account_, &AccountService::tokenChanged, this, &ReelsTab::refresh);
  connect(account_, &AccountService::userChanged, this, &ReelsTab::refresh);

  // Shown: the longest video is the source unless one was chosen.
  if (!state_.assetId)
    if (const MediaAssetRef first = state_.selectedAsset(session_->mediaAssets())) state_.assetId = first->id();
  refresh();
  costKeyMayHaveChanged();
}

// Makes an estimate that is still awaited out of date; the coroutine also holds the tab in a
// QPointer.
ReelsTab::~ReelsTab() { ++costGeneration_; }

// Signed in means both a token and a user are there. Having just one of them, as between the two
// change signals, counts as signed out.
ReelsAccountView ReelsTab::accountView() const {
  return {account_->token().has_value() && account_->user().has_value(), account_->budgetCredits(),
          account_->spentCredits()};
}

// Having no controller counts as idle, so the bar then never shows a running stage.
bool ReelsTab::controllerIdle() const { return !controller_ || controller_->stage().isIdle(); }

void ReelsTab::refresh() {
  rebuildSections();
  rebuildBar();
}

// Does nothing for an unchanged key while its timer runs or its cost is known, so the calls made
// after each choice are cheap. Otherwise the old price is cleared and the bar redrawn at once, so
// a price for another video or language isn't left on the button. With no video selected it stops
// there, without a request.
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
  const MediaAssetRef asset = state_.selectedAsset(session_->mediaAssets());
  if (!asset) return;
  // Counts requests really sent, as opposed to key changes, several of which can fall into one.
  ++costRequests_;
  // Passes the generation twice: by value, as it is now, and by address, so the coroutine can
  // compare the two once the answer is in.
  estimateCost(QPointer<ReelsTab>(this), controller_, costGeneration_, &costGeneration_, asset->id(), state_.locale);
}

// A request is made only if state_ yields one, and the controller gets its editor before it
// starts. The refresh follows in either case, so a message left in state_ by a refusal shows up
// too.
void ReelsTab::generate() {
  const auto request = state_.generate(session_->mediaAssets());
  if (request && controller_) {
    controller_->setEditor(session_);
    controller_->start(*request);
  }
  refresh();
}

void ReelsTab::rebuildBar() {
  const auto& library = session_->mediaAssets();
  const ReelsAccountView account = accountView();
  // The controller's error is handed to state_, which decides which message, if any, is shown.
  const auto message = state_.message(controller_ ? controller_->errorMessage() : std::nullopt);
  message_->setVisible(message.has_value());
  message_->setText(message ? q(*message) : QString());
  const bool can = state_.canGenerate(library, account, controllerIdle());
  generateButton_->setEnabled(can);
  generateButton_->setToolTip(q(state_.costHelpText()));
  QString label;
  // Cleared on every pass, because only the branch with a known price sets an icon and an old one
  // would stay.
  generateButton_->setIcon({});
  runningFace_->setVisible(!controllerIdle());
  // Three cases in order: a run shows its stage on the overlaid face and leaves the button's own
  // text empty; next comes the reason why generating isn't possible; otherwise the normal title.
  if (!controllerIdle()) {
    runningText_->setText(q(controller_->stage().label()));
  } else if (auto unavailable = state_.unavailableMessage(library, account)) {
    label = q(*unavailable);
  } else {
    label = QStringLiteral("Згенерувати рілси");
    // A price below 1 is left out like an unknown one. An estimate of 12 makes the label
    // "Згенерувати рілси  12".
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

// Replaces the sections with new ones read from state_. What must survive is kept outside them:
// the open or closed state in the *Expanded_ members, the scroll position in a local, and the two
// caption widgets by taking them out first.
void ReelsTab::rebuildSections() {
  const int scrolled = scroll_->verticalScrollBar()->value();
  // The caption gallery and design sections outlive a rebuild while
  // captions stay on, so their previews and open sections stay as they are.
  if (captionGallery_) captionGallery_->setParent(nullptr);
  // Taking an item from the layout leaves its widget alive, so each old section is deleted
  // explicitly. deleteLater() is used because the control that caused this rebuild may sit inside
  // one of them and still be running its handler. captionDesign_ is a direct child of the column
  // and is skipped here, then added again below.
  while (QLayoutItem* item = columnLayout_->takeAt(0)) {
    QWidget* w = item->widget();
    if (w && w != captionDesign_) w->deleteLater();
    delete item;
  }
  if (!state_.captionsEnabled) {
    delete captionGallery_;
    delete captionDesign_;
  }
  // The results come first while there is something to show: finished clips or a run in progress.
  // This test also guarantees resultsSection() a controller, which it uses without checking.
  const bool showResults = controller_ && (!controller_->results().empty() || !controller_->stage().isIdle());
  if (showResults) {
    columnLayout_->addWidget(resultsSection());
    columnLayout_->addWidget(divider());
  }
  columnLayout_->addWidget(sourceSection());
  columnLayout_->addWidget(divider());
  columnLayout_->addWidget(focusSection());
  columnLayout_->addWidget(divider());
  columnLayout_->addWidget(settingsSection());
  columnLayout_->addWidget(divider());
  columnLayout_->addWidget(frameSection());
  columnLayout_->addWidget(divider());
  columnLayout_->addWidget(captionsSection());
  if (state_.captionsEnabled) {
    if (!captionDesign_) {
      // Made for a portrait frame, 1080 by 1920, which is the 9:16 shape the frame section names.
      captionDesign_ = new CaptionDesignSections(1080, 1920, divider);
      // Copies edits into state_ without a refresh: the design sections already show them, and a
      // rebuild during a drag would be wasted work.
      captionDesign_->onChange = [this](const CaptionDesign& d) {
        state_.captionStyle = d.style;
        state_.captionCenterX = d.center.x();
        state_.captionCenterY = d.center.y();
        state_.captionTextCase = d.textCase;
        state_.captionPreset = d.animationPreset;
        state_.captionHighlight = d.animationHighlight;
      };
      // A new set of design sections knows nothing of earlier choices, so it is filled from state_
      // before it is shown.
      syncCaptionDesign();
    }
    columnLayout_->addWidget(divider());
    columnLayout_->addWidget(captionDesign_);
  }
  columnLayout_->addStretch(1);
  // The scroll range isn't right until the new sections have been laid out, and setting the value
  // now would clamp it to the old range. The next turn of the event loop is soon enough; the
  // QPointer covers a bar that is gone by then.
  QTimer::singleShot(0, scroll_, [bar = QPointer(scroll_->verticalScrollBar()), scrolled] {
    if (bar) bar->setValue(scrolled);
  });
}

QWidget* ReelsTab::resultsSection() {
  auto* section = new InspectorSection(
      QStringLiteral("Готові рілси"), [this] { return resultsExpanded_; },
      [this](bool on) { resultsExpanded_ = on; }, 10);
  // The stage and the cancel button appear during a run, above results that may already be listed.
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
    // The selector names the row, so the background and the round corners don't spread to the
    // labels and the button inside it.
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
    // Captures a copy of the id, because the controller's list can change before the click.
    connect(open, &QAbstractButton::clicked, this, [this, id = result.timelineId] { session_->activateTimeline(id); });
    h->addWidget(open, 0, Qt::AlignTop);
    section->content()->addWidget(row);
  }
  section->sync();
  return section;
}

QWidget* ReelsTab::sourceSection() {
  auto* section = new InspectorSection(
      QStringLiteral("Джерело"), [this] { return sourceExpanded_; }, [this](bool on) { sourceExpanded_ = on; }, 10);
  const MediaAssetRef selected = state_.selectedAsset(session_->mediaAssets());
  auto videoTitle = [](const MediaAsset& a) {
    return q(a.name()) + QStringLiteral(" · ") + q(ReelsTabState::durationLabel(a.duration()));
  };
  auto* video = menuPicker(selected ? videoTitle(*selected) : QStringLiteral("Немає відео"), [this, videoTitle](QMenu& m) {
    // The library is read again inside the callback, not taken from the time the row was built.
    // Each action keeps the asset's id, not a reference into the list.
    for (const MediaAssetRef& a : ReelsTabState::videoAssets(session_->mediaAssets()))
      m.addAction(videoTitle(*a), this, [this, id = a->id()] {
        // The refresh shows the new title, and the price is then checked because it depends on the
        // video.
        state_.assetId = id;
        refresh();
        costKeyMayHaveChanged();
      });
  });
  video->setObjectName(QStringLiteral("ReelsVideoPicker"));
  section->content()->addWidget(new InspectorRow(
      QStringLiteral("film"), QStringLiteral("Відео"),
      QStringLiteral("Довге відео, з якого наріжемо рілси. Транскрипція йде через хмару — спікери розпізнаються "
                     "автоматично."),
      video));
  auto* language = menuPicker(q(state_.languageLabel()), [this](QMenu& m) {
    for (const ReelsLanguage& l : reelsLanguages())
      m.addAction(QString::fromUtf8(l.name), this, [this, code = l.code] {
        // An entry without a code clears the locale, so the request carries none. As with the
        // video, the price key is checked again afterwards.
        state_.locale = code ? std::optional<std::string>(code) : std::nullopt;
        refresh();
        costKeyMayHaveChanged();
      });
  });
  language->setObjectName(QStringLiteral("ReelsLanguagePicker"));
  section->content()->addWidget(new InspectorRow(QStringLiteral("globe"), QStringLiteral("Мова"), std::nullopt, language));
  section->sync();
  return section;
}

QWidget* ReelsTab::focusSection() {
  auto* section = new InspectorSection(
      QStringLiteral("Фокус"), [this] { return focusExpanded_; }, [this](bool on) { focusExpanded_ = on; }, 10);
  auto* editor = new QPlainTextEdit;
  editor->setObjectName(QStringLiteral("ReelsFocusEditor"));
  editor->setFont(AppTheme::systemFont(11));
  editor->setPlaceholderText(QStringLiteral("На чому сконцентруватись: тема, спікер, продукт…"));
  // Filled in before the connection below, so a rebuild doesn't write the text back into state_.
  editor->setPlainText(q(state_.focus));
  editor->setMinimumHeight(56);
  editor->setMaximumHeight(90);
  editor->setStyleSheet(QStringLiteral("QPlainTextEdit{background:%1;border:1px solid %2;border-radius:6px;"
                                       "padding:4px;color:%3;}")
                            .arg(AppTheme::Background::raised().name(QColor::HexArgb),
                                 AppTheme::Border::subtle().name(QColor::HexArgb),
                                 AppTheme::Text::primary().name(QColor::HexArgb)));
  // Writes the text on each keystroke but doesn't refresh, since that would replace the editor and
  // lose the cursor.
  connect(editor, &QPlainTextEdit::textChanged, this,
          [this, editor] { state_.focus = editor->toPlainText().toStdString(); });
  section->content()->addWidget(editor);
  section->content()->addWidget(
      text(QStringLiteral("AI обере моменти насамперед про це."), 9, QFont::Normal, AppTheme::Text::muted()));
  section->sync();
  return section;
}

QWidget* ReelsTab::settingsSection() {
  auto* section = new InspectorSection(
      QStringLiteral("Налаштування"), [this] { return settingsExpanded_; },
      [this](bool on) { settingsExpanded_ = on; }, 10);
  auto* count = menuPicker(QString::number(state_.count), [this](QMenu& m) {
    for (int n = 1; n <= 6; ++n)
      m.addAction(QString::number(n), this, [this, n] {
        // No price check follows here or after a change of length: the estimate is asked for with
        // the video and the language alone.
        state_.count = n;
        refresh();
      });
  });
  section->content()->addWidget(new InspectorRow(QStringLiteral("number"), QStringLiteral("Кількість"), std::nullopt, count));
  auto* length = menuPicker(q(label(state_.duration)), [this](QMenu& m) {
    for (ReelDurationPreset p : kAllReelDurationPresets)
      m.addAction(q(label(p)), this, [this, p] {
        state_.duration = p;
        refresh();
      });
  });
  section->content()->addWidget(new InspectorRow(
      QStringLiteral("timer"), QStringLiteral("Тривалість"),
      QStringLiteral("Цільова тривалість одного рілса. Фрагменти склеюються в одну думку: гачок → суть → панч."),
      length));
  // The box shows its own new state, so the handler stores the value and leaves the sections
  // alone.
  section->content()->addWidget(switchBox(QStringLiteral("Заголовок-гачок зверху"), state_.hookTitleEnabled,
                                          [this](bool on) { state_.hookTitleEnabled = on; }));
  section->sync();
  return section;
}

QWidget* ReelsTab::frameSection() {
  auto* section = new InspectorSection(
      QStringLiteral("Кадр 9:16"), [this] { return frameExpanded_; }, [this](bool on) { frameExpanded_ = on; }, 10);
  section->content()->addWidget(new ReelTemplateGallery(state_.frameTemplate, [this](ReelFrameTemplate t) {
    state_.frameTemplate = t;
    QTimer::singleShot(0, this, &ReelsTab::refresh);  // the gallery that called is replaced
  }));
  section->content()->addWidget(text(q(detail(state_.frameTemplate)), 9, QFont::Normal, AppTheme::Text::muted(), true));
  section->sync();
  return section;
}

QWidget* ReelsTab::captionsSection() {
  auto* section = new InspectorSection(
      QStringLiteral("Субтитри"), [this] { return captionsExpanded_; },
      [this](bool on) { captionsExpanded_ = on; }, 10);
  section->content()->addWidget(switchBox(QStringLiteral("Додавати субтитри"), state_.captionsEnabled, [this](bool on) {
    state_.captionsEnabled = on;
    // Put off until the box has finished sending its signal, since the rebuild replaces the
    // section it sits in. Switching off also deletes the gallery and the design sections; their
    // choices remain in state_ and are used again when captions are switched back on.
    QTimer::singleShot(0, this, &ReelsTab::refresh);
  }));
  if (state_.captionsEnabled) {
    // The gallery is made once and then reused by later rebuilds. Its handler therefore captures
    // only the tab and reads state_ when called.
    if (!captionGallery_) {
      captionGallery_ = new CaptionTemplateGallery(110);
      captionGallery_->onSelect = [this](const CaptionTemplate& look) {
        // The look is written to state_ first. The mark in the gallery and the design sections are
        // then brought in line from there, with no rebuild.
        state_.applyCaptionLook(look);
        captionGallery_->setSelectedId(state_.captionTemplateId);
        syncCaptionDesign();
      };
    }
    captionGallery_->setSelectedId(state_.captionTemplateId);
    section->content()->addWidget(captionGallery_);
    // Needed for a reused gallery: rebuildSections() took it from its parent, which hides a
    // widget, and adding it to a layout doesn't undo that.
    captionGallery_->show();
    auto* words = menuPicker(state_.captionMaxWords ? QString::number(*state_.captionMaxWords) : QStringLiteral("Немає"),
                             [this](QMenu& m) {
                               m.addAction(QStringLiteral("Немає"), this, [this] {
                                 // No limit is stored as an empty optional, not as 0; the numbers
                                 // on offer run from 1 to 8.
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
    section->content()->addWidget(new InspectorRow(QStringLiteral("textformat.123"), QStringLiteral("Макс. слів"), std::nullopt, words));
  }
  section->sync();
  return section;
}

// Pushes the caption choices from state_ into the design sections, the reverse of their onChange
// handler. Both cover the same fields, so a field added to one belongs in the other. With captions
// off there is nothing to update, and rebuildSections() calls this again after creating the
// sections.
void ReelsTab::syncCaptionDesign() {
  if (!captionDesign_) return;
  captionDesign_->setDesign({state_.captionStyle, QPointF(state_.captionCenterX, state_.captionCenterY),
                             state_.captionTextCase, state_.captionPreset, state_.captionHighlight});
}

}  // namespace tremvalo
