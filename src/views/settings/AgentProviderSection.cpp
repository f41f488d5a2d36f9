#include "views/settings/AgentProviderSection.h"

#include <utility>

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "core/platform/async/Async.h"
#include "services/agent/clients/AgentProvider.h"
#include "services/agent/clients/AnthropicWire.h"
#include "services/agent/clients/LocalServer.h"
#include "views/ui/AppTheme.h"
#include "views/ui/SettingsKit.h"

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
  server_ = new QRadioButton(QString::fromUtf8("OpenAI-сумісний сервер"));
  auto* group = new QButtonGroup(this);
  group->addButton(account_);
  group->addButton(endpoint_);
  group->addButton(server_);
  column->addWidget(settingsColumn(
      {settingsText(QString::fromUtf8("AI-провайдер"), 12, AppTheme::Text::secondary(), false, QFont::Medium),
       account_, endpoint_, server_},
      4));
  // clicked, not toggled: redrawing the state never counts as the user's change
  connect(account_, &QRadioButton::clicked, this, [this] {
    if (provider_) provider_->setKind(AgentProviderKind::tremvaloAccount);
  });
  connect(endpoint_, &QRadioButton::clicked, this, [this] {
    if (provider_) provider_->setKind(AgentProviderKind::messagesAPI);
  });
  connect(server_, &QRadioButton::clicked, this, [this] {
    if (!provider_) return;
    message_.clear();
    provider_->setKind(AgentProviderKind::openAICompatible);
    listModels();
  });

  fields_ = new QWidget;
  auto* form = new QFormLayout(fields_);
  form_ = form;
  form->setContentsMargins(20, 0, 0, 0);
  form->setSpacing(6);
  preset_ = new QComboBox;
  preset_->setAccessibleName(QString::fromUtf8("Сервер"));
  for (const agent::ServerPreset& p : AgentProvider::serverPresets())
    preset_->addItem(QString::fromUtf8(p.name), QString::fromLatin1(p.baseURL));
  preset_->addItem(QString::fromUtf8("Інший сервер"));
  connect(preset_, &QComboBox::activated, this, &AgentProviderSection::applyPreset);
  form->addRow(QString::fromUtf8("Сервер"), preset_);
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
  context_ = new QLineEdit;
  context_->setAccessibleName(QString::fromUtf8("Контекст моделі, токенів"));
  // Digits or nothing: an empty field is a valid answer that clears the setting.
  context_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), context_));
  connect(context_, &QLineEdit::editingFinished, this, &AgentProviderSection::applyContext);
  form->addRow(QString::fromUtf8("Контекст, токенів"), context_);
  column->addWidget(fields_);

  status_ = settingsText({}, 11, AppTheme::Text::tertiary(), true);
  column->addWidget(status_);

  connect(&provider, &AgentProvider::changed, this, &AgentProviderSection::refresh);
  refresh();
}

void AgentProviderSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Opened (not merely uncovered by the window system): what the server says now.
  if (!event->spontaneous()) listModels();
}

QString AgentProviderSection::noteText() const { return note_->text(); }
QString AgentProviderSection::statusText() const { return status_->isHidden() ? QString() : status_->text(); }

void AgentProviderSection::refresh() {
  if (!provider_) return;
  const AgentProviderKind kind = provider_->kind();
  const bool server = kind == AgentProviderKind::openAICompatible;
  const bool endpoint = provider_->usesEndpoint();
  note_->setText(server ? QString::fromUtf8("Працює через ваш OpenAI-сумісний сервер — вхід в акаунт не потрібен, "
                                            "ключ API — лише якщо сервер його просить. Чати зберігаються лише в "
                                            "проєкті, без хмари.")
                 : endpoint ? QString::fromUtf8("Працює через вашу адресу Messages API з вашим ключем — вхід в акаунт "
                                                "не потрібен. Чати зберігаються лише в проєкті, без хмари.")
                            : QString::fromUtf8("Працює через вашу підписку Tremvalo — окремі API-ключі не потрібні. "
                                                "Ліміти й тариф — у Параметрах → Акаунт."));
  account_->setChecked(!endpoint);
  endpoint_->setChecked(endpoint && !server);
  server_->setChecked(server);
  fields_->setVisible(endpoint);
  form_->setRowVisible(preset_, server);
  form_->setRowVisible(context_, server);
  const QString base = provider_->baseURL();
  int presetIndex = preset_->count() - 1;
  for (int i = 0; i + 1 < preset_->count(); ++i)
    if (preset_->itemData(i).toString() == base) presetIndex = i;
  preset_->setCurrentIndex(presetIndex);
  baseURL_->setPlaceholderText(QString::fromLatin1(server ? AgentProvider::kDefaultServerBaseURL
                                                          : AgentProvider::kDefaultBaseURL));
  if (!baseURL_->hasFocus()) baseURL_->setText(base);
  key_->setPlaceholderText(provider_->hasAPIKey() ? provider_->maskedAPIKey()
                           : server ? QString::fromUtf8("необов'язковий (зберігається у сховищі паролів)")
                                    : QString::fromUtf8("sk-ant-… (зберігається у сховищі паролів)"));
  if (!model_->lineEdit()->hasFocus()) {
    // The road's own list: the Messages API's models, or the server's.
    QStringList ids;
    if (server) {
      for (const agent::LocalModel& m : listed_) ids << shownModel(m.id);
    } else {
      for (agent::AnthropicModel m : {agent::AnthropicModel::sonnet5, agent::AnthropicModel::opus48,
                                      agent::AnthropicModel::haiku45})
        ids << QString::fromLatin1(agent::modelId(m).data());
    }
    QStringList shown;
    for (int i = 0; i < model_->count(); ++i) shown << model_->itemText(i);
    if (shown != ids) {
      const QSignalBlocker blocker(model_);
      model_->clear();
      model_->addItems(ids);
    }
    model_->setCurrentText(server ? shownModel(provider_->model()) : QString::fromStdString(provider_->model()));
  }
  if (!context_->hasFocus()) {
    const int64_t own = provider_->userContextTokens();
    context_->setText(own > 0 ? QString::number(own) : QString());
    const int64_t reported = provider_->serverContextTokens();
    if (provider_->serverIsOllama())
      context_->setPlaceholderText(
          reported > 0 ? QString::fromUtf8("до %1 (модель навчена на %2)")
                             .arg(std::min(reported, AgentProvider::kDefaultOllamaContextLimit))
                             .arg(reported)
                       : QString::fromUtf8("до %1").arg(AgentProvider::kDefaultOllamaContextLimit));
    else
      context_->setPlaceholderText(reported > 0 ? QString::fromUtf8("з сервера: %1").arg(reported)
                                                : QString::fromUtf8("невідомо — сервер не каже"));
  }
  QString status = message_;
  if (status.isEmpty() && server && listing_) status = QString::fromUtf8("Читаю список моделей сервера…");
  if (status.isEmpty() && server && provider_->model().empty())
    status = QString::fromUtf8("Виберіть модель зі списку сервера або введіть її назву.");
  if (status.isEmpty() && !server && !provider_->hasAPIKey())
    status = QString::fromUtf8("Додайте ключ API, щоб агент працював через цю адресу.");
  status_->setText(status);
  status_->setVisible(endpoint && !status_->text().isEmpty());
}

void AgentProviderSection::applyPreset(int index) {
  if (!provider_) return;
  const QString url = preset_->itemData(index).toString();
  if (url.isEmpty()) {
    // Another server: its address is typed in.
    baseURL_->setFocus();
    baseURL_->selectAll();
    return;
  }
  const auto result = provider_->setBaseURL(url);
  message_ = result ? QString() : result.error();
  refresh();
  listModels();
}

void AgentProviderSection::applyContext() {
  if (!provider_) return;
  provider_->setUserContextTokens(context_->text().trimmed().toLongLong());
}

void AgentProviderSection::listModels() {
  if (!provider_ || provider_->kind() != AgentProviderKind::openAICompatible) return;
  const auto base = AgentProvider::validatedBaseURL(provider_->baseURL(), AgentProviderKind::openAICompatible,
                                                    provider_->hasAPIKey());
  if (!base) return;
  const int request = ++listRequest_;
  listing_ = true;
  refresh();
  const std::string key = provider_->hasAPIKey() ? *provider_->apiKey() : std::string();
  async::startTask([self = QPointer<AgentProviderSection>(this), url = *base, key, request]() -> QCoro::Task<> {
    auto models = co_await agent::LocalServer::listModels(url, key);
    if (!self || request != self->listRequest_) co_return;
    self->listing_ = false;
    self->listed_.clear();
    const QString keyNote = std::exchange(self->keyNote_, QString());
    if (models) {
      self->listed_ = models->models;
      // A key just saved stays said beside what the list tells.
      self->message_ = models->note.isEmpty() ? keyNote
                       : keyNote.isEmpty()      ? models->note
                                                : keyNote + u' ' + models->note;
      if (self->provider_) {
        self->provider_->setServerIsOllama(models->ollama);
        // The stored model's window and capabilities as this list tells them.
        const std::string chosen = self->provider_->model();
        bool named = false;
        for (const agent::LocalModel& m : self->listed_)
          if (m.id == chosen) {
            named = true;
            self->provider_->setModel(m.id, std::nullopt, m.contextTokens, m.lacksTools);
          }
        // llama.cpp runs its one model under whatever name it is asked for.
        if (!named && !chosen.empty() && models->kind == agent::LocalServer::ServerKind::llamaCpp)
          self->provider_->setModel(chosen, std::nullopt, models->slotWindow, false);
      }
    } else {
      // The reason is a clause of its own; it may come without a full stop.
      QString reason = models.error();
      if (!reason.isEmpty() && !QStringLiteral(".!?…").contains(reason.back())) reason += u'.';
      self->message_ = QString::fromUtf8("Список моделей не прочитано: ") + reason +
                       QString::fromUtf8(" Назву моделі можна ввести вручну.");
    }
    self->refresh();
  });
}

void AgentProviderSection::applyBaseURL() {
  if (!provider_) return;
  const QString before = provider_->baseURL();
  const auto result = provider_->setBaseURL(baseURL_->text());
  message_ = result ? QString() : result.error();
  refresh();
  if (result && provider_->baseURL() != before) listModels();
}

QString AgentProviderSection::shownModel(const std::string& id) {
  // llama.cpp lists its model by the path it was started with.
  const QString text = QString::fromStdString(id);
  if (!text.startsWith(u'/') || !text.endsWith(QLatin1String(".gguf"), Qt::CaseInsensitive)) return text;
  return text.mid(text.lastIndexOf(u'/') + 1);
}

void AgentProviderSection::applyModel() {
  if (!provider_) return;
  const QString text = model_->currentText().trimmed();
  if (text.isEmpty()) {
    model_->setCurrentText(QString::fromStdString(provider_->model()));
    return;
  }
  // The list shows llama.cpp's model paths by their file names; the
  // stored model (and what the server is sent) is the id it listed.
  agent::LocalModel listed{text == shownModel(provider_->model()) ? provider_->model() : text.toStdString()};
  for (const agent::LocalModel& m : listed_)
    if (QString::fromStdString(m.id) == text || shownModel(m.id) == text) listed = m;
  provider_->setModel(listed.id, std::nullopt, listed.contextTokens, listed.lacksTools);
  // The window of the model picked, as the server gives it now.
  listModels();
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
    // A refused key is not kept, and the refusal says why.
    const bool refused = !result.stored && !result.noSecretService && provider && provider->apiKey() != key;
    self->message_ = result.stored ? QString::fromUtf8("Ключ збережено у сховищі паролів.")
                     : refused     ? QString::fromStdString(result.error)
                                   : QString::fromUtf8("Немає сховища паролів: ключ діятиме лише до закриття програми.");
    // The listing that follows replaces the status: it keeps this word.
    if (result.stored) self->keyNote_ = self->message_;
    self->refresh();
    if (!refused) self->listModels();
  });
}

}  // namespace tremvalo
