/*
 * Shows a clip's frame rate and canvas beside the active timeline's and carries out the answer.
 * Both buttons end in dismiss, and adaptToClip applies the clip's values before it. The prompt and
 * the deferred continuation live in the session; the sheet does not close itself but empties the
 * prompt, and SettingsMismatchSheets, which follows that value, takes the sheet down.
 */
#include "app/editor/ProjectSettingsMismatchView.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "views/ui/AppTheme.h"
#include "views/ui/CapsuleButtonStyle.h"

namespace tremvalo {

namespace {

const QColor kChangeColor(255, 159, 10);  // the desktop's orange in the dark scheme

// The label has no parent yet; it gets one when its layout is installed in the dialog.
QLabel* text(const QString& content, const QFont& font, const QColor& color) {
  auto* label = new QLabel(content);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

// The fixed-width font keeps the digits of the two columns comparable.
QLabel* value(const QString& content, bool changes) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(11);
  return text(content, font, changes ? kChangeColor : AppTheme::Text::primary());
}

QString sizeText(int64_t width, int64_t height) { return QStringLiteral("%1 x %2").arg(width).arg(height); }

}  // namespace

// The body must read mismatch_, as the parameter has been moved from. frameRateDiffers and
// canvasDiffers are called below and rely on both members being set already.
ProjectSettingsMismatchView::ProjectSettingsMismatchView(EditorViewModel& editor,
                                                         EditorViewModel::SettingsMismatch mismatch, QWidget* parent)
    : QDialog(parent), editor_(&editor), mismatch_(std::move(mismatch)) {
  setWindowModality(Qt::WindowModal);
  setFixedWidth(360);
  setPalette(AppTheme::palette());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(30, 30, 30, 30);
  layout->setSpacing(20);
  layout->setAlignment(Qt::AlignHCenter);

  auto* title = text(QStringLiteral("Кліп не збігається з налаштуваннями"),
                     AppTheme::systemFont(18, AppTheme::FontWeight::semibold), AppTheme::Text::primary());
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  layout->addWidget(title);
  auto* subtitle = text(QStringLiteral("The clip you're adding has different settings than the current project."),
                        AppTheme::systemFont(11), AppTheme::Text::secondary());
  subtitle->setAlignment(Qt::AlignCenter);
  subtitle->setWordWrap(true);
  layout->addWidget(subtitle);

  // Read once while the sheet is built; the labels do not follow later changes of the timeline.
  const Timeline& timeline = editor.activeTimeline();
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(20);
  grid->setVerticalSpacing(6);
  const QFont header = AppTheme::systemFont(10, AppTheme::FontWeight::semibold);
  const QFont rowLabel = AppTheme::systemFont(11);
  grid->addWidget(new QLabel, 0, 0);
  grid->addWidget(text(QStringLiteral("Проєкт"), header, AppTheme::Text::tertiary()), 0, 1);
  grid->addWidget(text(QStringLiteral("Кліп"), header, AppTheme::Text::tertiary()), 0, 2);
  grid->addWidget(text(QStringLiteral("FPS"), rowLabel, AppTheme::Text::secondary()), 1, 0);
  // The project column is never marked. For a 30 fps timeline and a 25 fps clip of the same size,
  // only the clip's 25 turns orange.
  grid->addWidget(value(QString::number(timeline.fps), false), 1, 1);
  grid->addWidget(value(QString::number(mismatch_.clipFPS), frameRateDiffers()), 1, 2);
  grid->addWidget(text(QStringLiteral("Роздільність"), rowLabel, AppTheme::Text::secondary()), 2, 0);
  grid->addWidget(value(sizeText(timeline.width, timeline.height), false), 2, 1);
  grid->addWidget(value(sizeText(mismatch_.clipWidth, mismatch_.clipHeight), canvasDiffers()), 2, 2);
  layout->addLayout(grid);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  auto* keep = new CapsuleButton(QStringLiteral("Keep Current"),
                                 {CapsuleButtonStyle::Variant::secondary, CapsuleButtonStyle::Size::regular, {}});
  auto* adapt = new CapsuleButton(QStringLiteral("Підігнати під кліп"),
                                  {CapsuleButtonStyle::Variant::prominent, CapsuleButtonStyle::Size::regular, {}});
  connect(keep, &QAbstractButton::clicked, this, &ProjectSettingsMismatchView::keepCurrent);
  connect(adapt, &QAbstractButton::clicked, this, &ProjectSettingsMismatchView::adaptToClip);
  buttons->addStretch(1);
  buttons->addWidget(keep);
  buttons->addWidget(adapt);
  buttons->addStretch(1);
  layout->addLayout(buttons);
}

bool ProjectSettingsMismatchView::frameRateDiffers() const {
  // With the session gone there is nothing to compare with, and the answer is that they differ;
  // canvasDiffers does the same.
  return !editor_ || editor_->activeTimeline().fps != mismatch_.clipFPS;
}

bool ProjectSettingsMismatchView::canvasDiffers() const {
  if (!editor_) return true;
  const Timeline& t = editor_->activeTimeline();
  // One differing side is enough: 1920 x 1080 against 1920 x 1200 marks the whole size.
  return t.width != mismatch_.clipWidth || t.height != mismatch_.clipHeight;
}

void ProjectSettingsMismatchView::dismiss() {
  if (!editor_) return;
  // A copy, so the function being run stays alive even if the session's own is replaced during the
  // call.
  const EditorViewModel::PendingContinuation continuation = editor_->pendingSettingsContinuation();
  if (continuation) continuation();
  // The deferred work may have ended the session, so the pointer is tested again.
  if (!editor_) return;
  // The continuation is emptied before the prompt, so whoever reacts to the prompt's change no
  // longer finds work that has already run.
  editor_->setPendingSettingsContinuation({});
  editor_->setPendingSettingsMismatch(std::nullopt);
}

void ProjectSettingsMismatchView::adaptToClip() {
  if (!editor_) return;
  // Must precede dismiss: the deferred work is then run on a timeline that already has the clip's
  // settings.
  editor_->applyTimelineSettings(mismatch_.clipFPS, mismatch_.clipWidth, mismatch_.clipHeight);
  dismiss();
}

SettingsMismatchSheets::SettingsMismatchSheets(EditorViewModel& editor, QWidget& window)
    : QObject(&window), editor_(&editor), window_(&window) {
  connect(&editor, &EditorViewModel::pendingSettingsMismatchChanged, this, &SettingsMismatchSheets::follow);
  // A prompt may already be waiting when this object is made, and no signal would announce it.
  follow();
}

void SettingsMismatchSheets::follow() {
  if (!editor_) return;
  const auto& prompt = editor_->pendingSettingsMismatch();
  // Prompts are told apart by id: a notification for the same prompt keeps the open sheet, a new
  // id replaces it.
  if (sheet_ && (!prompt || sheet_->mismatch().id != prompt->id)) {
    sheet_->hide();
    // Not deleted directly, because this can run inside the sheet's own dismiss, which still has
    // to return.
    sheet_->deleteLater();
    // The pointer would stay set until the deferred deletion happens, and the check below would
    // then keep a new prompt from getting its sheet.
    sheet_ = nullptr;
  }
  if (!prompt || sheet_) return;
  sheet_ = new ProjectSettingsMismatchView(*editor_, *prompt, window_);
  sheet_->open();
}

}  // namespace tremvalo
