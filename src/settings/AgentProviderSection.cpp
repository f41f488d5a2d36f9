#include "settings/AgentProviderSection.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "agent/clients/AgentProvider.h"
#include "agent/clients/AnthropicWire.h"
#include "platform/async/Async.h"
#include "settings/SettingsKit.h"
#include "ui/AppTheme.h"

namespace tremvalo {

using agent::AgentProvider;
using agent::AgentProviderKind;

AgentProviderSection::AgentProviderSection(AgentProvider& provider, QWidget* parent)
    : QWidget(parent), provider_(&provider) {
  setObjectName(QStringLiteral("AgentProviderSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  note_ = settingsText({}, 11, AppTheme::Text::tertiary(), true);
  column->addWidget(settingsColumn(
      {settingsText(QString::fromUtf8("AI-агент"), 13, AppTheme::Text::primary(), false, QFont::Medium), note_}, 4));

  account_ = new QRadioButton(QString::fromUtf8("Акаунт Tremvalo"));
  endpoint_ = new QRadioButton(QString::fromUtf8("Адреса Messages API (власний ключ)"));
  auto* group = new QButtonGroup(this);
  group->addButton(account_);
  group->addButton(endpoint_);
  column->addWidget(settingsColumn(
      {settingsText(QString::fromUtf8("AI-провайдер"), 12, AppTheme::Text::secondary(), false, QFont::Medium),
       account_, endpoint_},
      4));
  // clicked, not toggled: redrawing the state never counts as the user's change
  connect(account_, &QRadioButton::clicked, this, [this] {
    if (provider_) provider_->setKind(AgentProviderKind::tremvaloAccount);
  });
  connect(endpoint_, &QRadioButton::clicked, this, [this] {
    if (provider_) provider_->setKind(AgentProviderKind::messagesAPI);
  });

  fields_ = new QWidget;
  auto* form = new QFormLayout(fields_);
  form->setContentsMargins(20, 0, 0, 0);
  form->setSpacing(6);
  baseURL_ = new QLineEdit;
  baseURL_->setPlaceholderText(QString::fromLatin1(AgentProvider::kDefaultBaseURL));
  baseURL_->setAccessibleName(QString::fromUtf8("Адреса"));
  connect(baseURL_, &QLineEdit::editingFinished, this, &AgentProviderSection::applyBaseURL);
  form->addRow(QString::fromUtf8("Адреса"), baseURL_);

  key_ = new QLineEdit;
  key_->setEchoMode(QLineEdit::Password);
  key_->setAccessibleName(QString::fromUtf8("Ключ API"));
  saveKey_ = new QPushButton(QString::fromUtf8("Зберегти ключ"));
  connect(saveKey_, &QPushButton::clicked, this, &AgentProviderSection::saveKey);
  connect(key_, &QLineEdit::returnPressed, this, &AgentProviderSection::saveKey);
  form->addRow(QString::fromUtf8("Ключ API"), settingsFieldRow(key_, saveKey_));

  model_ = new QComboBox;
  model_->setEditable(true);
  model_->setAccessibleName(QString::fromUtf8("Модель"));
  for (agent::AnthropicModel m : {agent::AnthropicModel::sonnet5, agent::AnthropicModel::opus48,
                                  agent::AnthropicModel::haiku45})
    model_->addItem(QString::fromLatin1(agent::modelId(m).data()));
  connect(model_, &QComboBox::activated, this, &AgentProviderSection::applyModel);
  connect(model_->lineEdit(), &QLineEdit::editingFinished, this, &AgentProviderSection::applyModel);
  form->addRow(QString::fromUtf8("Модель"), model_);
  column->addWidget(fields_);

  status_ = settingsText({}, 11, AppTheme::Text::tertiary(), true);
  column->addWidget(status_);

  connect(&provider, &AgentProvider::changed, this, &AgentProviderSection::refresh);
  refresh();
}

QString AgentProviderSection::noteText() const { return note_->text(); }
QString AgentProviderSection::statusText() const { return status_->isHidden() ? QString() : status_->text(); }

void AgentProviderSection::refresh() {
  if (!provider_) return;
  const bool endpoint = provider_->usesEndpoint();
  note_->setText(endpoint ? QString::fromUtf8("Працює через вашу адресу Messages API з вашим ключем — вхід в акаунт "
                                              "не потрібен. Чати зберігаються лише в проєкті, без хмари.")
                          : QString::fromUtf8("Працює через вашу підписку Tremvalo — окремі API-ключі не потрібні. "
                                              "Ліміти й тариф — у Параметрах → Акаунт."));
  account_->setChecked(!endpoint);
  endpoint_->setChecked(endpoint);
  fields_->setVisible(endpoint);
  if (!baseURL_->hasFocus()) baseURL_->setText(provider_->baseURL());
  key_->setPlaceholderText(provider_->hasAPIKey() ? provider_->maskedAPIKey()
                                                  : QString::fromUtf8("sk-ant-… (зберігається у сховищі паролів)"));
  if (!model_->lineEdit()->hasFocus()) model_->setCurrentText(QString::fromStdString(provider_->model()));
  status_->setText(!message_.isEmpty()         ? message_
                   : !provider_->hasAPIKey() ? QString::fromUtf8("Додайте ключ API, щоб агент працював через цю адресу.")
                                             : QString());
  status_->setVisible(endpoint && !status_->text().isEmpty());
}

void AgentProviderSection::applyBaseURL() {
  if (!provider_) return;
  const auto result = provider_->setBaseURL(baseURL_->text());
  message_ = result ? QString() : result.error();
  refresh();
}

void AgentProviderSection::applyModel() {
  if (!provider_) return;
  const QString text = model_->currentText().trimmed();
  if (text.isEmpty()) {
    model_->setCurrentText(QString::fromStdString(provider_->model()));
    return;
  }
  provider_->setModel(text.toStdString());
}

void AgentProviderSection::saveKey() {
  if (!provider_) return;
  const std::string key = key_->text().trimmed().toStdString();
  if (key.empty()) return;
  key_->clear();
  saveKey_->setEnabled(false);
  message_ = QString::fromUtf8("Зберігаю ключ у сховищі паролів…");
  async::startTask([self = QPointer<AgentProviderSection>(this), provider = provider_, key]() -> QCoro::Task<> {
    if (!provider) co_return;
    const TokenStore::SaveResult result = co_await provider->setAPIKey(key);
    if (!self) co_return;
    self->saveKey_->setEnabled(true);
    self->message_ = result.stored ? QString::fromUtf8("Ключ збережено у сховищі паролів.")
                                   : QString::fromUtf8("Немає сховища паролів: ключ діятиме лише до закриття програми.");
    self->refresh();
  });
}

}  // namespace tremvalo
