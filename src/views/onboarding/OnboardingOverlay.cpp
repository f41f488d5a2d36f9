#include "views/onboarding/OnboardingOverlay.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/platform/async/Async.h"
#include "engine/account/AccountService.h"
#include "engine/transcription/CloudTranscription.h"
#include "services/app/AppServices.h"
#include "services/app/AppState.h"
#include "services/search/models/VisualModelLoader.h"
#include "views/onboarding/FirstRunOnboarding.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/RoundedPanel.h"
#include "views/ui/SettingsKit.h"

namespace tremvalo {

namespace {

using Step = FirstRunOnboarding::Step;
using Permission = Permissions::State;

QString titleOf(Step step) {
  switch (step) {
    case Step::prepare: return QStringLiteral("Готуємо застосунок");
    case Step::search: return QStringLiteral("Пошук по кадрах");
    case Step::permissions: return QStringLiteral("Диктовка");
    case Step::captions: return QStringLiteral("Мова субтитрів");
    case Step::done: return QStringLiteral("Готово");
  }
  return {};
}

QLabel* paragraph(const QString& text) { return settingsText(text, 12, AppTheme::Text::secondary(), true); }
QLabel* footnote(const QString& text) { return settingsText(text, 11, AppTheme::Text::tertiary(), true); }

QWidget* checkRow(bool done, const QString& title, const QString& detail) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(new SymbolLabel(done ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle.dotted"), 14,
                                    done ? AppTheme::Text::primary() : AppTheme::Text::tertiary()));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  texts->addWidget(settingsText(title, 12, AppTheme::Text::primary()));
  texts->addWidget(settingsText(detail, 10, AppTheme::Text::tertiary(), true));
  layout->addLayout(texts, 1);
  row->setProperty("done", done);
  return row;
}

QString permissionDetail(Permission state) {
  switch (state) {
    case Permission::unknown: return QStringLiteral("не запитано");
    case Permission::granted: return QStringLiteral("дозволено");
    case Permission::denied: return QStringLiteral("заборонено — можна ввімкнути в системних налаштуваннях");
    case Permission::missing: return QStringLiteral("мікрофон не знайдено — під’єднайте його, щоб диктувати");
  }
  return {};
}

// The five capsules of the steps, the current one wide.
class StepIndicators : public QWidget {
 public:
  explicit StepIndicators(int current) : current_(current) { setFixedSize(18 + 4 * 6 + 4 * 4, 6); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    qreal x = 0;
    for (int i = 0; i < 5; ++i) {
      const qreal w = i == current_ ? 18 : 6;
      p.setBrush(i == current_ ? AppTheme::Text::primary() : AppTheme::Border::primary());
      p.drawRoundedRect(QRectF(x, 0, w, 6), 3, 3);
      x += w + 4;
    }
  }

 private:
  int current_;
};

}  // namespace

OnboardingOverlay::OnboardingOverlay(FirstRunOnboarding& onboarding, QWidget* parent)
    : QWidget(parent), onboarding_(&onboarding) {
  setAttribute(Qt::WA_NoMousePropagation);
  card_ = new RoundedPanel(AppTheme::Background::raised(), AppTheme::Border::primary(), 12, 0.5, this);
  card_->setFixedWidth(520);
  shadow(card_, AppTheme::Shadow::lg());
  cardLayout_ = new QVBoxLayout(card_);
  cardLayout_->setContentsMargins(28, 28, 28, 28);
  cardLayout_->setSpacing(14);
  connect(&onboarding, &FirstRunOnboarding::changed, this, &OnboardingOverlay::rebuild);
  connect(&VisualModelLoader::shared(), &VisualModelLoader::stateChanged, this, &OnboardingOverlay::rebuild);
  rebuild();
}

QString OnboardingOverlay::title() const { return onboarding_ ? titleOf(onboarding_->step()) : QString(); }

void OnboardingOverlay::rebuild() {
  while (QLayoutItem* item = cardLayout_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  skip_ = primary_ = privacy_ = nullptr;
  if (!onboarding_) return;
  FirstRunOnboarding& o = *onboarding_;
  const Step step = o.step();

  auto* header = new QVBoxLayout;
  header->setSpacing(6);
  header->addWidget(new StepIndicators(int(step)));
  QLabel* title = settingsText(titleOf(step), 28, AppTheme::Text::primary(), false, AppTheme::FontWeight::light);
  QFont font = title->font();
  font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
  title->setFont(font);
  header->addWidget(title);
  auto* headerBox = new QWidget;
  headerBox->setLayout(header);
  header->setContentsMargins(0, 0, 0, 0);
  cardLayout_->addWidget(headerBox);

  auto* content = new QWidget;
  auto* rows = new QVBoxLayout(content);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(step == Step::prepare ? 6 : 10);
  const VisualModelLoader::State loader = VisualModelLoader::shared().state();
  switch (step) {
    case Step::prepare: {
      const int skills = o.seededSkills();
      rows->addWidget(checkRow(skills > 0, QStringLiteral("Плейбуки монтажу"),
                               skills < 1 ? QStringLiteral("готуємо…") : QString::number(skills) + QStringLiteral(" на місці")));
      rows->addWidget(checkRow(o.readyModels() == 3, QStringLiteral("Моделі звуку й голосів"),
                               QString::number(o.readyModels()) + QStringLiteral(" з 3 — працюють офлайн")));
      QString health;
      if (AccountService::shared().isMisconfigured())
        health = QStringLiteral("у цій збірці недоступний — власний провайдер: Параметри → Агент");
      else if (o.health())
        health = o.health()->agent ? QStringLiteral("доступний") : QStringLiteral("тимчасово недоступний");
      else
        health = o.isPreparing() ? QStringLiteral("перевіряємо…") : QStringLiteral("стан невідомий — працюємо як є");
      rows->addWidget(checkRow(o.health() && o.health()->agent, QStringLiteral("AI-агент у хмарі"), health));
      rows->addWidget(footnote(QStringLiteral("Нічого робити не треба — це кілька секунд.")));
      break;
    }
    case Step::search:
      if (VisualModelLoader::downloadOffered())
        rows->addWidget(paragraph(QStringLiteral(
            "Пошук по кадрах знаходить фрагменти за описом — «людина з мікрофоном», «загальний план вулиці». Працює "
            "локально, потрібна модель на 355 МБ.")));
      else
        rows->addWidget(paragraph(
            QStringLiteral("Пошук по кадрах знаходить фрагменти за описом — «людина з мікрофоном», «загальний план "
                           "вулиці». У цій збірці він недоступний: %1.")
                .arg(VisualModelLoader::unavailableReason())));
      if (loader == VisualModelLoader::State::downloading) {
        auto* bar = new QProgressBar;
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        rows->addWidget(bar);
      }
      rows->addWidget(footnote(QStringLiteral("Пошук по словах із транскрипту працює одразу, без завантаження.")));
      break;
    case Step::permissions: {
      const bool speechOnDevice = Permissions::englishOnDevice();
      rows->addWidget(paragraph(QStringLiteral(
          "Диктовка в чаті агента потребує мікрофона й розпізнавання мовлення. Запросимо обидва дозволи зараз, щоб "
          "система не питала посеред роботи.")));
      rows->addWidget(checkRow(o.microphone() == Permission::granted, QStringLiteral("Мікрофон"), permissionDetail(o.microphone())));
      rows->addWidget(checkRow(speechOnDevice, QStringLiteral("Розпізнавання мовлення"),
                               Permissions::speechRecognitionDetail()));
      // Speech recognition asks nobody here (its row names the model), so
      // only a microphone the desktop turns off sends the user there.
      if (o.microphone() == Permission::denied) {
        privacy_ = new CapsuleButton(QStringLiteral("Відкрити Конфіденційність та безпеку"),
                                     {CapsuleButtonStyle::Variant::secondary, CapsuleButtonStyle::Size::small});
        connect(privacy_, &QAbstractButton::clicked, this, [] { Permissions::openPrivacySettings(); });
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(privacy_);
        line->addStretch(1);
        rows->addLayout(line);
      }
      break;
    }
    case Step::captions: {
      rows->addWidget(paragraph(QStringLiteral(
          "Якою мовою переважно говорять у ваших відео? Це мова субтитрів за замовчуванням — інакше вона бралася б із "
          "мови системи.")));
      auto* segments = new QWidget;
      auto* segmentRow = new QHBoxLayout(segments);
      segmentRow->setContentsMargins(0, 0, 0, 0);
      segmentRow->setSpacing(0);
      auto* group = new QButtonGroup(segments);
      const QString selected = languageSelection();
      for (const auto& [label, code] : {std::pair{QStringLiteral("Українська"), QStringLiteral("uk")},
                                        std::pair{QStringLiteral("English"), QStringLiteral("en")},
                                        std::pair{QStringLiteral("Авто"), QString()}}) {
        auto* button = new QPushButton(label);
        button->setCheckable(true);
        // The chosen segment shows in the accent colour.
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 12px; border: 1px solid %1; background: transparent; "
                                             "color: %2; } QPushButton:checked { background: %3; color: black; }")
                                  .arg(AppTheme::Border::primary().name(QColor::HexArgb), AppTheme::Text::primary().name(),
                                       AppTheme::Accent::primary().name()));
        button->setChecked(code == selected && (o.captionLocale().has_value() || code.isEmpty()));
        button->setProperty("code", code);
        group->addButton(button);
        segmentRow->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, code = code] { chooseLanguage(code); });
      }
      segmentRow->addStretch(1);
      rows->addWidget(segments);
      if (o.localEngineSupportsChoice() == false)
        rows->addWidget(footnote(CloudTranscription::chosenProvider(AccountService::shared()) == TranscriptionProvider::cloud
                                     ? QStringLiteral("Локальний рушій цю мову не розпізнає — субтитри йдуть через хмару")
                                     : QStringLiteral("Локальний рушій цю мову не розпізнає — для неї задайте сервер "
                                                      "транскрипції: ") +
                                           QString::fromUtf8(kTranscriptionRoadSetting)));
      break;
    }
    case Step::done:
      rows->addWidget(paragraph(QStringLiteral(
          "Усе готово. Перетягніть відео у вікно проєкту або створіть проєкт — далі можна просто попросити агента: "
          "«зроби базову чистку».")));
      break;
  }
  cardLayout_->addWidget(content);

  auto* footer = new QHBoxLayout;
  footer->setSpacing(10);
  if (step != Step::done) {
    skip_ = new CapsuleButton(QStringLiteral("Пропустити"));
    connect(skip_, &QAbstractButton::clicked, this, [this] {
      if (onboarding_) onboarding_->skipStep();
    });
    footer->addWidget(skip_);
  }
  footer->addStretch(1);
  QString label = QStringLiteral("Далі");
  bool enabled = true;
  const bool answered = o.microphone() != Permission::unknown && o.speech() != Permission::unknown;
  switch (step) {
    case Step::prepare: enabled = !o.isPreparing(); break;
    case Step::search:
      label = loader == VisualModelLoader::State::downloading ? QStringLiteral("Качається у фоні — далі")
              : loader == VisualModelLoader::State::ready || !VisualModelLoader::downloadOffered()
                  ? QStringLiteral("Далі")
                  : QStringLiteral("Завантажити (355 МБ)");
      break;
    case Step::permissions:
      label = answered ? QStringLiteral("Далі") : QStringLiteral("Дозволити");
      enabled = !o.isRequestingPermissions();
      break;
    case Step::captions: break;
    case Step::done: label = QStringLiteral("Створити проєкт"); break;
  }
  primary_ = new CapsuleButton(label, {CapsuleButtonStyle::Variant::prominent, CapsuleButtonStyle::Size::regular});
  primary_->setEnabled(enabled);
  connect(primary_, &QAbstractButton::clicked, this, &OnboardingOverlay::pressPrimary);
  footer->addWidget(primary_);
  auto* footerBox = new QWidget;
  footer->setContentsMargins(0, 0, 0, 0);
  footerBox->setLayout(footer);
  cardLayout_->addWidget(footerBox);
  // Shown now, so the card's size counts them (a visible card shows new children only later).
  for (QWidget* part : {headerBox, content, footerBox}) part->show();
  place();
}

void OnboardingOverlay::pressPrimary() {
  if (!onboarding_) return;
  FirstRunOnboarding& o = *onboarding_;
  switch (o.step()) {
    case Step::prepare:
      if (!o.isPreparing()) o.advance();
      return;
    case Step::search: {
      const VisualModelLoader::State state = VisualModelLoader::shared().state();
      if ((state == VisualModelLoader::State::failed || state == VisualModelLoader::State::unknown ||
           state == VisualModelLoader::State::notInstalled) &&
          VisualModelLoader::downloadOffered())
        VisualModelLoader::shared().download();
      o.advance();
      return;
    }
    case Step::permissions:
      if (o.isRequestingPermissions()) return;
      if (o.microphone() != Permission::unknown && o.speech() != Permission::unknown) {
        o.advance();
      } else {
        async::startTask([self = QPointer<FirstRunOnboarding>(&o)]() -> QCoro::Task<> {
          if (self) co_await self->requestPermissions();
        });
      }
      return;
    case Step::captions: o.advance(); return;
    case Step::done:
      o.finish();
      AppState::shared().createProjectInteractively();
      return;
  }
}

QString OnboardingOverlay::languageSelection() const {
  if (!onboarding_ || !onboarding_->captionLocale()) return {};
  return onboarding_->captionLocale()->section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0);
}

void OnboardingOverlay::chooseLanguage(const QString& code) {
  if (!onboarding_) return;
  onboarding_->setCaptionLocale(code.isEmpty() ? std::nullopt : std::optional<QString>(code));
}

QStringList OnboardingOverlay::shownTexts() const {
  QStringList texts;
  for (QLabel* label : card_->findChildren<QLabel*>())
    if (!label->text().isEmpty()) texts << label->text();
  return texts;
}

void OnboardingOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 140));
}

void OnboardingOverlay::resizeEvent(QResizeEvent*) { place(); }

void OnboardingOverlay::place() {
  const QSize size = card_->sizeHint().expandedTo(QSize(520, 0));
  card_->resize(520, size.height());
  card_->move((width() - 520) / 2, (height() - card_->height()) / 2);
}

}  // namespace tremvalo
