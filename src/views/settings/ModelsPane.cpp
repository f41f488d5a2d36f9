/*
 * Shows the catalogue of generation models, read from the cloud and grouped by kind, with a search
 * field above it. load() moves the state from loading to loaded or failed and stores the models or
 * the error; rebuild() turns that state and the search text into widgets. Typing and account
 * changes only call rebuild(), so they work on the models already held and send no request. A
 * request starts on the first show and on retry, and a generation number makes sure that only the
 * newest one may change the state.
 */
#include "views/settings/ModelsPane.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "core/platform/async/Async.h"
#include "engine/account/AccountService.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/RoundedPanel.h"
#include "views/ui/SettingsKit.h"

namespace tremvalo {

namespace {

struct Group {
  const char* kind;
  const char* title;
};
// The order here is the order on the page. A model whose kind is not listed is not shown at all,
// so a new kind needs a line here.
constexpr Group kGroups[] = {{"image", "Зображення"}, {"video", "Відео"}, {"music", "Музика"}};

// Blanks are spaces and tabs; line breaks stay.
QString trimBlanks(const QString& text) {
  // For "  ab" followed by a tab, start stops at 2 and end at 4, which leaves "ab". In a text of
  // blanks only, start reaches end and the result is empty, which sections() takes as no filter.
  qsizetype start = 0, end = text.size();
  auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (start < end && blank(text[start])) ++start;
  while (end > start && blank(text[end - 1])) --end;
  return text.mid(start, end - start);
}

// The rounded card under the search field and each group.
RoundedPanel* card() { return new RoundedPanel(QColor(255, 255, 255, 10), AppTheme::Border::primary(), 10); }

class Dot : public QWidget {
 public:
  explicit Dot(QColor colour) : colour_(colour) { setFixedSize(7, 7); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    p.drawEllipse(rect());
  }

 private:
  QColor colour_;
};

// The row is returned without a parent; the layout it is added to gives it one. An unavailable
// model is still listed, with a muted dot, paler text and a note in words, so its state does not
// depend on colour alone.
QWidget* modelRow(const CloudGeneration::Model& model) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 8, 0, 8);
  layout->setSpacing(10);
  layout->addWidget(new Dot(model.available ? AppTheme::Status::success() : AppTheme::Text::muted()));
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  names->addWidget(settingsText(QString::fromStdString(model.label), 13,
                                model.available ? AppTheme::Text::primary() : AppTheme::Text::tertiary()));
  names->addWidget(settingsText(QString::fromStdString(model.id), 10, AppTheme::Text::muted()));
  layout->addLayout(names);
  layout->addStretch(1);
  layout->addSpacing(14);
  layout->addWidget(model.available ? settingsText(QStringLiteral("доступна"), 10, AppTheme::Text::secondary())
                                    : settingsText(QStringLiteral("вимкнена на сервері"), 10, AppTheme::Text::muted()));
  return row;
}

}  // namespace

// Works from its arguments alone, so filtering and order can be checked without a page. Within a
// group the available models come first and both halves keep the order of the catalogue: A (off),
// B (on), C (on) becomes B, C, A.
std::vector<ModelsPane::Section> ModelsPane::sections(const std::vector<CloudGeneration::Model>& models,
                                                      const QString& query) {
  const QString needle = trimBlanks(query).toLower();
  std::vector<Section> out;
  for (const Group& group : kGroups) {
    std::vector<CloudGeneration::Model> available, unavailable;
    for (const CloudGeneration::Model& model : models) {
      if (model.kind != group.kind) continue;
      // Case does not matter, and a match in either the label or the id is enough.
      if (!needle.isEmpty() && !QString::fromStdString(model.label).toLower().contains(needle) &&
          !QString::fromStdString(model.id).toLower().contains(needle))
        continue;
      (model.available ? available : unavailable).push_back(model);
    }
    // A group with no matches is dropped, so an empty result means there is nothing to show and
    // rebuild() can put a message there instead.
    if (available.empty() && unavailable.empty()) continue;
    available.insert(available.end(), unavailable.begin(), unavailable.end());
    out.push_back({QString::fromLatin1(group.kind), QString::fromUtf8(group.title), std::move(available)});
  }
  return out;
}

ModelsPane::ModelsPane(AccountService& account, QWidget* parent) : QWidget(parent), account_(&account) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);
  auto* bar = card();
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(10, 8, 10, 8);
  barLayout->setSpacing(6);
  barLayout->addWidget(new SymbolLabel(QStringLiteral("magnifyingglass"), 11, AppTheme::Text::muted()));
  search_ = new QLineEdit;
  search_->setFrame(false);
  search_->setPlaceholderText(QStringLiteral("Пошук моделей"));
  search_->setFont(AppTheme::systemFont(11));
  search_->setStyleSheet(QStringLiteral("background: transparent;"));
  barLayout->addWidget(search_, 1);
  layout->addWidget(bar);
  // The search field sits outside this layout, so the redraw that follows each typed letter leaves
  // its text, cursor and focus alone.
  content_ = new QVBoxLayout;
  content_->setSpacing(14);
  layout->addLayout(content_);
  connect(search_, &QLineEdit::textChanged, this, &ModelsPane::rebuild);
  // The text of a failed load depends on whether the user is signed in, so it has to be redrawn
  // when that changes.
  for (auto signal : {&AccountService::tokenChanged, &AccountService::userChanged})
    connect(&account, signal, this, &ModelsPane::rebuild);
  rebuild();
}

QString ModelsPane::query() const { return search_->text(); }

void ModelsPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Later shows keep the models or the failure already there; after a failure it is the retry
  // button that loads again.
  if (loadedOnce_) return;
  loadedOnce_ = true;
  load();
}

void ModelsPane::retry() { load(); }

void ModelsPane::load() {
  state_ = LoadState::loading;
  rebuild();
  // With two overlapping loads, numbered 1 and 2, generation_ is 2, so answer 1 is dropped even if
  // it arrives last. The member is raised before the task starts and the task keeps its own copy
  // to compare.
  const uint64_t generation = ++generation_;
  async::startTask([self = QPointer<ModelsPane>(this), generation]() -> QCoro::Task<> {
    auto result = co_await CloudGeneration::models();
    // A pane that went away, or a newer load, drops this answer.
    if (!self || self->generation_ != generation) co_return;
    if (result) {
      self->models_ = std::move(*result);
      self->state_ = LoadState::loaded;
    } else {
      self->failure_ = result.error();
      self->state_ = LoadState::failed;
    }
    // The state is complete before the redraw, and the signal comes last, so a listener sees the
    // finished page.
    self->rebuild();
    emit self->loadFinished();
  });
}

void ModelsPane::rebuild() {
  // takeAt() only detaches the item; its widget would stay a visible child of the pane, so both
  // are deleted. The items put into content_ are all widgets, and their inner layouts go with
  // them.
  while (QLayoutItem* item = content_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  message_.clear();
  // Keeps the text in message_ as well as in the label. message_ is cleared above, so it stays
  // empty when the list is shown.
  auto note = [this](const QString& text) {
    message_ = text;
    QLabel* label = settingsText(text, 11, AppTheme::Text::tertiary(), true);
    label->setContentsMargins(0, 14, 0, 0);
    return label;
  };
  switch (state_) {
    case LoadState::loading: content_->addWidget(note(QStringLiteral("Завантажую каталог…"))); return;
    case LoadState::failed: {
      const bool signedIn = account_ && account_->token() && account_->user();
      auto* box = new QWidget;
      auto* column = new QVBoxLayout(box);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(6);
      // Signed out, the page asks the user to sign in rather than showing the error text, since
      // that is the step they can take.
      column->addWidget(note(signedIn ? QStringLiteral("Не вдалося завантажити каталог: ") + failure_
                                      : QStringLiteral("Увійдіть у Tremvalo, щоб бачити моделі генерації.")));
      auto* retryButton = new CapsuleButton(QStringLiteral("Спробувати ще раз"));
      connect(retryButton, &QAbstractButton::clicked, this, &ModelsPane::retry);
      column->addWidget(retryButton, 0, Qt::AlignLeft);
      content_->addWidget(box);
      return;
    }
    case LoadState::loaded: break;
  }
  const std::vector<Section> groups = sections(models_, query());
  if (groups.empty()) {
    content_->addWidget(note(query().isEmpty() ? QStringLiteral("Каталог порожній.")
                                               : QStringLiteral("Нічого не знайдено за «") + query() +
                                                     QStringLiteral("».")));
    return;
  }
  for (const Section& section : groups) {
    auto* box = card();
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(10, 4, 10, 4);
    rows->setSpacing(0);
    // Dividers go between rows only: three rows get two.
    for (size_t i = 0; i < section.rows.size(); ++i) {
      if (i > 0) rows->addWidget(settingsDivider());
      rows->addWidget(modelRow(section.rows[i]));
    }
    content_->addWidget(new SettingsSection(section.title, box));
  }
  // Reached only with at least one group on the page; the messages above return earlier.
  content_->addWidget(settingsText(
      QStringLiteral("Список моделей і їхню доступність налаштовують на сервері; тут він лише показаний."), 10,
      AppTheme::Text::tertiary(), true));
}

}  // namespace tremvalo
