/*
 * Builds a small generation form whose controls are redrawn from the panel's fields by one refresh
 * method. Choosing a model, finishing a load or changing the status alters the fields and then
 * refreshes, while editing the prompt refreshes directly. Showing the panel starts a model load, a
 * coroutine that stops if the panel is gone when the reply arrives. Generating starts a static
 * coroutine that holds the panel and the editor weakly, imports the file through the editor, and
 * then reports back if the panel still exists.
 */
#include "views/generation/SimpleGeneratePanel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "session/editor/EditorViewModel.h"
#include "views/generation/GenerationRules.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CapsuleButtonStyle.h"

namespace tremvalo {

namespace {

// Writes the colour as #AARRGGBB so that its alpha survives in the style sheet: black at alpha 128
// becomes "#80000000".
QString colorCss(const QColor& c) { return c.name(QColor::HexArgb); }

}  // namespace

// Creates the controls first and connects them afterwards, because refresh touches all of them.
// The last call draws the state before any load: an empty picker, no duration field and a disabled
// button.
SimpleGeneratePanel::SimpleGeneratePanel(EditorViewModel& editor, double maxPanelHeight, QWidget* parent)
    : QWidget(parent), editor_(&editor) {
  setAttribute(Qt::WA_StyledBackground, false);
  // A negative height is raised to zero, as a widget's maximum size cannot be negative.
  setMaximumHeight(static_cast<int>(std::max(maxPanelHeight, 0.0)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);
  column->addStretch(1);  // content sits at the bottom when the panel is tall

  auto* title = new QHBoxLayout;
  title->setSpacing(6);
  auto* heading = new QLabel(QStringLiteral("Генерація"));
  QFont headingFont = heading->font();
  headingFont.setPixelSize(13);
  headingFont.setWeight(AppTheme::FontWeight::medium);
  heading->setFont(headingFont);
  heading->setStyleSheet("color: " + colorCss(AppTheme::Text::primary()));
  title->addWidget(heading);
  title->addStretch(1);
  picker_ = new QComboBox;
  picker_->setMaximumWidth(240);
  picker_->setAccessibleName(QStringLiteral("Модель"));
  title->addWidget(picker_);
  column->addLayout(title);

  prompt_ = new QPlainTextEdit;
  prompt_->setMinimumHeight(54);
  prompt_->setMaximumHeight(96);
  prompt_->setStyleSheet("QPlainTextEdit { background: rgba(0,0,0,38); border: none; border-radius: 6px; padding: 4px; color: " +
                         colorCss(AppTheme::Text::primary()) + "; }");
  column->addWidget(prompt_);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(10);
  stepper_ = new QSpinBox;
  // The spin box enforces the limits of 2 to 12; the starting value of seconds_, 6, lies inside
  // them.
  stepper_->setRange(2, 12);
  stepper_->setValue(seconds_);
  stepper_->setPrefix(QStringLiteral("Тривалість: "));
  stepper_->setSuffix(QStringLiteral(" c"));
  QFont small = stepper_->font();
  small.setPixelSize(11);
  stepper_->setFont(small);
  actions->addWidget(stepper_);
  statusLabel_ = new QLabel;
  statusLabel_->setWordWrap(true);
  QFont statusFont = statusLabel_->font();
  statusFont.setPixelSize(10);
  statusLabel_->setFont(statusFont);
  // Room for two lines of the wrapped status text, so a long error message cannot stretch the row.
  statusLabel_->setMaximumHeight(QFontMetrics(statusFont).lineSpacing() * 2 + 2);
  actions->addWidget(statusLabel_, 1);
  actions->addStretch(0);
  button_ = new CapsuleButton(QStringLiteral("Згенерувати"),
                              CapsuleButtonStyle{CapsuleButtonStyle::Variant::prominent, CapsuleButtonStyle::Size::regular});
  actions->addWidget(button_);
  column->addLayout(actions);

  // activated fires for a choice by the user and not for changes made in code, so refilling the
  // picker in refresh does not come back here. The row is used as an index into models_, which
  // refresh keeps in the same order.
  connect(picker_, &QComboBox::activated, this, [this](int row) {
    if (row >= 0 && row < static_cast<int>(models_.size())) setSelectedId(models_[static_cast<size_t>(row)].id);
  });
  connect(prompt_, &QPlainTextEdit::textChanged, this, &SimpleGeneratePanel::refresh);
  connect(stepper_, &QSpinBox::valueChanged, this, [this](int v) { seconds_ = v; });
  connect(button_, &QAbstractButton::clicked, this, &SimpleGeneratePanel::generate);
  refresh();
}

// An id that matches no model is kept: selected() then returns null until a loaded list contains
// it.
void SimpleGeneratePanel::setSelectedId(std::string id) {
  selectedId_ = std::move(id);
  refresh();
}

QString SimpleGeneratePanel::prompt() const { return prompt_->toPlainText(); }
void SimpleGeneratePanel::setPrompt(const QString& text) { prompt_->setPlainText(text); }

// Goes through the spin box, so the value is clamped before the change handler stores it: 20 is
// stored as 12.
void SimpleGeneratePanel::setSeconds(int seconds) { stepper_->setValue(seconds); }

// The pointer goes into models_ and is valid only until the next load replaces that vector, so it
// must not be kept across a co_await.
const CloudGeneration::Model* SimpleGeneratePanel::selected() const {
  for (const auto& m : models_)
    if (!selectedId_.empty() && m.id == selectedId_) return &m;
  return nullptr;
}

// Any kind other than video or music, and also no selection, gets the image text.
QString SimpleGeneratePanel::placeholder() const {
  const auto* m = selected();
  if (m && m->kind == "video") return QStringLiteral("Опишіть кадр: рух камери, сцена, світло…");
  if (m && m->kind == "music") return QStringLiteral("Опишіть музику: жанр, темп, настрій…");
  return QStringLiteral("Опишіть зображення…");
}

// Decides whether the button is enabled; refresh evaluates it again on each prompt edit, selection
// and status change.
bool SimpleGeneratePanel::canGenerate() const {
  const auto* m = selected();
  return !isGenerating_ && m && m->available && !GenerationRules::isPromptEmpty(prompt().toStdString());
}

// The returned task is dropped on purpose of design: a QCoro task starts at once and runs on
// without its handle.
void SimpleGeneratePanel::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  loadModels();
}

QCoro::Task<> SimpleGeneratePanel::loadModels() {
  // Taken before the wait, because this may be destroyed during it and no member may be touched
  // until the pointer is checked.
  QPointer<SimpleGeneratePanel> self(this);
  auto result = co_await CloudGeneration::models();
  if (!self) co_return;  // the load ends with the panel
  if (result) {
    models_ = std::move(*result);
    // A default is chosen only when nothing is selected yet, so loading again keeps the user's
    // model. The first available model wins, otherwise the first one: with A disabled and B
    // available, B is selected.
    if (selectedId_.empty() && !models_.empty()) {
      auto available = std::find_if(models_.begin(), models_.end(), [](const auto& m) { return m.available; });
      selectedId_ = available != models_.end() ? available->id : models_.front().id;
    }
  } else {
    // The models from an earlier successful load stay in the picker after a failure.
    setStatus(QStringLiteral("Не вдалося завантажити моделі — перевірте вхід."), true);
  }
  refresh();
  emit modelsLoaded();
}

void SimpleGeneratePanel::generate() {
  const auto* m = selected();
  if (!m) return;
  // Set before setStatus, whose refresh then shows the busy button and blocks a second click.
  isGenerating_ = true;
  setStatus(QStringLiteral("Це може тривати до кількох хвилин…"), false);
  const std::string text = prompt().trimmed().toStdString();
  // Only video models get a duration; for other kinds the hidden field's value is not sent.
  const std::optional<int64_t> secs = m->kind == "video" ? std::optional<int64_t>(seconds_) : std::nullopt;
  // Not bound to the panel: the result is kept even when it has closed.
  runGeneration(this, editor_, m->id, m->kind, text, secs);
}

// Static, with its arguments taken by value, so it depends neither on the panel nor on the model
// list while it waits. The outcome is gathered in local variables first and applied to the panel
// at the end.
QCoro::Task<> SimpleGeneratePanel::runGeneration(QPointer<SimpleGeneratePanel> panel, QPointer<EditorViewModel> editor,
                                                 std::string model, std::string kind, std::string prompt,
                                                 std::optional<int64_t> seconds) {
  auto file = co_await CloudGeneration::generate(std::move(model), std::move(kind), std::move(prompt), seconds,
                                                 std::nullopt);
  std::optional<QString> status;
  bool error = false;
  bool clearPrompt = false;
  if (!file) {
    status = file.error();
    error = true;
  } else {
    // If the editor is gone the asset stays null, which takes the same branch as a failed import;
    // the message there includes the file's path.
    MediaAssetRef asset = editor ? editor->addMediaAsset(QUrl::fromLocalFile(*file), std::nullopt) : nullptr;
    if (asset) {
      status = QStringLiteral("Готово — додано в медіатеку.");
      clearPrompt = true;
    } else {
      status = QStringLiteral("Згенеровано, але імпорт не вдався: ") + *file;
      error = true;
    }
  }
  if (!panel) co_return;
  // Cleared first, because emptying the prompt and setting the status each trigger a refresh that
  // reads it. The prompt is emptied only after a successful import, so after an error the text is
  // still there for another try. The signal comes last, when listeners can see the final state.
  panel->isGenerating_ = false;
  if (clearPrompt) panel->prompt_->clear();
  panel->setStatus(status, error);
  emit panel->generationFinished();
}

// No status hides the label; the error flag only changes its colour.
void SimpleGeneratePanel::setStatus(std::optional<QString> status, bool isError) {
  status_ = std::move(status);
  isError_ = isError;
  refresh();
}

// Rebuilds the picker and then updates the other controls from the fields. While the picker is
// being filled, filling_ makes a nested call return at once, so the list cannot be cleared in the
// middle of the loop.
void SimpleGeneratePanel::refresh() {
  if (filling_) return;
  filling_ = true;
  picker_->clear();
  int current = -1;
  for (size_t i = 0; i < models_.size(); ++i) {
    const auto& m = models_[i];
    picker_->addItem(QString::fromStdString(m.label) + (m.available ? QString() : QStringLiteral(" · вимкнено")));
    if (m.id == selectedId_) current = static_cast<int>(i);
  }
  // Needed even when current is -1: adding the first item to an empty combo box selects it, which
  // would show a model that selectedId_ does not name.
  picker_->setCurrentIndex(current);
  filling_ = false;

  prompt_->setPlaceholderText(placeholder());
  const auto* m = selected();
  // Hiding the field leaves seconds_ alone, so the duration is still there when a video model is
  // chosen again.
  stepper_->setVisible(m && m->kind == "video");
  statusLabel_->setVisible(status_.has_value());
  statusLabel_->setText(status_.value_or(QString()));
  statusLabel_->setStyleSheet("color: " + colorCss(isError_ ? AppTheme::Status::error() : AppTheme::Text::tertiary()));
  button_->setText(isGenerating_ ? QStringLiteral("Генерую…") : QStringLiteral("Згенерувати"));
  button_->setBusy(isGenerating_);
  button_->setEnabled(canGenerate());
}

// The panel fills its own background here; styled background painting is turned off in the
// constructor.
void SimpleGeneratePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppTheme::Background::raised());
}

}  // namespace tremvalo
