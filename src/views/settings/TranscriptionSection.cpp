/*
 * Builds the form and keeps it in step with two stores: the endpoint settings, read back through
 * stored(), and the key, reached through keys_. The widgets' signals lead to store() or saveKey(),
 * and refresh() then derives the visible state from the stored settings and the key flags, not
 * from the fields. Loading and saving the key run as coroutines that come back later to set
 * hasKey_ and clear keyBusy_. hasKey_ in turn decides whether store() checks a new address against
 * the key.
 */
#include "views/settings/TranscriptionSection.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/platform/async/Async.h"
#include "engine/transcription/CloudTranscription.h"
#include "views/ui/AppTheme.h"
#include "views/ui/SettingsKit.h"

namespace tremvalo {

namespace {

QLineEdit* field(const QString& text, const QString& placeholder) {
  auto* edit = new QLineEdit(text);
  edit->setPlaceholderText(placeholder);
  edit->setFont(AppTheme::systemFont(11));
  return edit;
}

// Changes one role in a copy of the label's palette, so its other colours stay as they were.
void setTextColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

}  // namespace

// A null key selects the shared one. The pointer is kept bare and copied into running tasks, so a
// key passed in must outlive both the section and those tasks.
TranscriptionSection::TranscriptionSection(TranscriptionEndpointKey* key, QWidget* parent)
    : QWidget(parent), keys_(key ? key : &TranscriptionEndpointKey::shared()) {
  setObjectName(QStringLiteral("TranscriptionSection"));
  const TranscriptionEndpointSettings settings = TranscriptionEndpointSettings::stored();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(settingsColumn(
      {settingsText(QString::fromUtf8("Хмарна транскрипція"), 13, AppTheme::Text::primary(), false, QFont::Medium),
       settingsText(QString::fromUtf8("Звідси беруть транскрипти субтитри в режимі «Хмара», визначення спікерів, рілси "
                                      "й інструменти транскрипту агента."),
                    11, AppTheme::Text::tertiary(), true)},
      4));

  account_ = new QRadioButton(QString::fromUtf8("Акаунт Tremvalo"));
  endpoint_ = new QRadioButton(QString::fromUtf8("OpenAI-сумісний сервер"));
  for (QRadioButton* choice : {account_, endpoint_}) choice->setFont(AppTheme::systemFont(11));
  auto* group = new QButtonGroup(this);
  group->addButton(account_);
  group->addButton(endpoint_);
  (settings.road == CloudTranscriptionRoad::endpoint ? endpoint_ : account_)->setChecked(true);
  column->addWidget(settingsRow({account_, endpoint_}, 14));

  fields_ = new QWidget;
  auto* form = new QFormLayout(fields_);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(6);
  address_ = field(QString::fromStdString(settings.base), QStringLiteral("http://127.0.0.1:8080"));
  address_->setAccessibleName(QString::fromUtf8("Адреса сервера транскрипції"));
  key_ = field({}, QString::fromUtf8("необов’язково"));
  key_->setEchoMode(QLineEdit::Password);
  key_->setAccessibleName(QString::fromUtf8("Ключ сервера транскрипції"));
  model_ = field(QString::fromStdString(settings.model), QString::fromLatin1(TranscriptionEndpointSettings::kDefaultModel));
  model_->setAccessibleName(QString::fromUtf8("Модель транскрипції"));
  forget_ = new QPushButton(QString::fromUtf8("Видалити ключ"));
  forget_->setFont(AppTheme::systemFont(11));
  const auto label = [](const char* text) { return settingsText(QString::fromUtf8(text), 11, AppTheme::Text::secondary()); };
  form->addRow(label("Адреса"), address_);
  form->addRow(label("Ключ"), settingsFieldRow(key_, forget_));
  form->addRow(label("Модель"), model_);
  column->addWidget(fields_);
  keyStatus_ = settingsText({}, 11, AppTheme::Text::tertiary(), true);
  column->addWidget(keyStatus_);
  status_ = settingsText({}, 11, AppTheme::Text::tertiary(), true);
  column->addWidget(status_);

  // clicked is not emitted by setChecked(), and only the pressed button emits it, so one switch of
  // the choice runs store() once; toggled would come from both buttons.
  connect(account_, &QRadioButton::clicked, this, &TranscriptionSection::store);
  connect(endpoint_, &QRadioButton::clicked, this, &TranscriptionSection::store);
  connect(address_, &QLineEdit::editingFinished, this, &TranscriptionSection::store);
  connect(model_, &QLineEdit::editingFinished, this, &TranscriptionSection::store);
  // An empty field is ignored here, so leaving it untouched does not delete the kept key. Deletion
  // has its own path: the button below passes an empty string.
  connect(key_, &QLineEdit::editingFinished, this, [this] {
    const QString text = key_->text().trimmed();
    if (!text.isEmpty()) saveKey(text);
  });
  connect(forget_, &QPushButton::clicked, this, [this] { saveKey({}); });
  // The first refresh() shows the page as if no key were kept; loadKey() refreshes again once the
  // answer is there.
  refresh();
  loadKey();
}

QString TranscriptionSection::statusText() const { return status_->text(); }
QString TranscriptionSection::keyStatusText() const { return keyStatus_->text(); }

void TranscriptionSection::store() {
  TranscriptionEndpointSettings s;
  s.road = endpoint_->isChecked() ? CloudTranscriptionRoad::endpoint : CloudTranscriptionRoad::account;
  s.base = address_->text().trimmed().toStdString();
  s.model = model_->text().trimmed().toStdString();
  // A refusal lasts only until the next attempt to store.
  refusal_.clear();
  // A password typed into the address is never kept: settings are stored
  // in the clear. The key has a field of its own.
  if (!QUrl(QString::fromStdString(s.base)).userInfo().isEmpty()) {
    // The message has to be taken while s still carries the typed address; the next line puts the
    // stored one back.
    refusal_ = QString::fromStdString(CloudTranscription::endpointProblem(s).value_or(""));
    // Only the address falls back. The road and the model from this same call are still stored.
    s.base = TranscriptionEndpointSettings::stored().base;
  }
  // With a key kept, an address it may not go to is not taken.
  if (hasKey_ && s.road == CloudTranscriptionRoad::endpoint)
    if (const std::optional<std::string> problem = s.keyProblem()) {
      // Replaces a refusal set above, so the last check to fail is the one shown.
      refusal_ = QString::fromStdString(*problem);
      s.base = TranscriptionEndpointSettings::stored().base;
    }
  // Pressing the choice that is already checked also arrives here, and the comparison keeps that
  // from writing anything.
  if (s != TranscriptionEndpointSettings::stored()) s.store();
  refresh();
}

// Reads the stored settings again, so after a refusal the line describes what is in force while
// the address field keeps the typed text.
void TranscriptionSection::refresh() {
  const TranscriptionEndpointSettings s = TranscriptionEndpointSettings::stored();
  const bool endpoint = s.road == CloudTranscriptionRoad::endpoint;
  fields_->setEnabled(endpoint);
  keyStatus_->setVisible(endpoint);
  // Deleting is offered only with a key held and no load or save running, so it cannot overlap a
  // save in progress.
  forget_->setEnabled(hasKey_ && !keyBusy_);
  key_->setPlaceholderText(hasKey_ ? QString::fromUtf8("ключ збережено — введіть новий, щоб замінити")
                                   : QString::fromUtf8("необов’язково"));
  // The account road returns early: neither a refusal nor an address problem is shown on it.
  if (!endpoint) {
    status_->setText(QString::fromUtf8("Через акаунт Tremvalo: потрібен вхід, хмара списує кредити й розрізняє спікерів."));
    setTextColor(status_, AppTheme::Text::tertiary());
    return;
  }
  std::optional<std::string> problem = CloudTranscription::endpointProblem(s);
  if (!problem && hasKey_) problem = s.keyProblem();  // a key kept from before this check
  if (!refusal_.isEmpty() || problem) {
    // A refusal of the last input goes before a problem of the stored address. With no refusal,
    // the condition above guarantees that problem holds a value.
    status_->setText(refusal_.isEmpty() ? QString::fromStdString(*problem) : refusal_);
    setTextColor(status_, AppTheme::Status::error());
    return;
  }
  // The dereference relies on endpointProblem() having found nothing above. RemoveUserInfo keeps a
  // name or password within the address off the screen.
  status_->setText(QString::fromUtf8("Запити йдуть на ") + s.transcriptionsURL()->toString(QUrl::RemoveUserInfo) +
                   QString::fromUtf8(" — без входу й кредитів; мітки спікерів сервер не дає."));
  setTextColor(status_, AppTheme::Text::tertiary());
}

void TranscriptionSection::loadKey() {
  keyBusy_ = true;
  // keys is captured beside self because the section may be destroyed while the load is suspended.
  // After co_await, self must be tested before any member is touched.
  async::startTask([self = QPointer<TranscriptionSection>(this), keys = keys_]() -> QCoro::Task<> {
    const std::optional<std::string> stored = co_await keys->load();
    if (!self) co_return;
    self->hasKey_ = stored.has_value();
    self->keyBusy_ = false;
    self->keyStatus_->setText(self->hasKey_ ? QString::fromUtf8("Ключ збережено.") : QString::fromUtf8("Без ключа."));
    // With hasKey_ now known, the stored address may show a problem that the first refresh() could
    // not see.
    self->refresh();
  });
}

void TranscriptionSection::saveKey(const QString& text) {
  key_->clear();  // the typed key leaves the widget at once
  // Only a new key is checked, and against the stored address, not the text in the field. An empty
  // text, the deletion, passes whatever the address is.
  if (!text.isEmpty())
    if (const std::optional<std::string> problem = TranscriptionEndpointSettings::stored().keyProblem()) {
      keyStatus_->setText(QString::fromStdString(*problem));
      setTextColor(keyStatus_, AppTheme::Status::error());
      // hasKey_ is left alone, so a key kept earlier stays in use when its replacement is refused.
      return;
    }
  // Takes back the error colour an earlier refusal may have left.
  setTextColor(keyStatus_, AppTheme::Text::tertiary());
  // Set before refresh(), which then disables the delete button for the time of the save.
  keyBusy_ = true;
  refresh();
  // The coroutine owns its copy of the text, since the reference parameter need not outlive this
  // call.
  async::startTask([self = QPointer<TranscriptionSection>(this), keys = keys_,
                    secret = text.toStdString()]() -> QCoro::Task<> {
    const TokenStore::SaveResult result = co_await keys->save(secret);
    if (!self) co_return;
    self->keyBusy_ = false;
    // True even when the secret store did not take the key: it then still serves until the program
    // closes, and the address check has to apply to it.
    self->hasKey_ = !secret.empty();
    if (secret.empty())
      self->keyStatus_->setText(QString::fromUtf8("Ключ видалено."));
    else if (result.stored)
      self->keyStatus_->setText(QString::fromUtf8("Ключ збережено у сховищі секретів."));
    else
      self->keyStatus_->setText(
          QString::fromUtf8("Сховище секретів недоступне — ключ діятиме лише до закриття програми."));
    self->refresh();
  });
}

}  // namespace tremvalo
