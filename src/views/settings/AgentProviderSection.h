#pragma once
// The agent page's provider section: the agent's note, then "AI-провайдер"
// with the Tremvalo account (the default), the user's own Messages API
// endpoint or an OpenAI-compatible server: its base address (for a server,
// also a preset that fills it), the API key (kept in the secret store,
// shown only masked; optional for a server) and the model, one of the
// listed ones or any id typed in. A server's models are the ones it lists
// for chat (LocalServer); its context window can be given when the server
// does not say it, and on Ollama it is the most the agent asks for (32,768
// unless set); an empty field clears it. Edits are applied when a field is
// left or Enter is pressed; a refused address or key keeps the stored one and
// says why. The server is read again each time the section is shown and
// each time a model is picked: a server may have been restarted with
// another window since.
//
// Main thread.
#include <cstdint>
#include <vector>

#include <QPointer>
#include <QWidget>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

#include "services/agent/clients/LocalServer.h"

namespace tremvalo::agent {
class AgentProvider;
}

namespace tremvalo {

class AgentProviderSection : public QWidget {
  Q_OBJECT

 public:
  explicit AgentProviderSection(agent::AgentProvider& provider, QWidget* parent = nullptr);

  QRadioButton* accountChoice() const { return account_; }
  QRadioButton* endpointChoice() const { return endpoint_; }
  QRadioButton* serverChoice() const { return server_; }
  QComboBox* presetField() const { return preset_; }
  QLineEdit* contextField() const { return context_; }
  // The server's model list is being read.
  bool isListingModels() const { return listing_; }
  QWidget* endpointFields() const { return fields_; }
  QLineEdit* baseURLField() const { return baseURL_; }
  QLineEdit* keyField() const { return key_; }
  QPushButton* saveKeyButton() const { return saveKey_; }
  QComboBox* modelField() const { return model_; }
  QString noteText() const;
  QString statusText() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void applyBaseURL();
  void applyModel();
  void saveKey();
  void applyPreset(int index);
  void applyContext();
  // Reads the chosen server's model list into the model field.
  void listModels();

  QPointer<agent::AgentProvider> provider_;
  QLabel* note_;
  QRadioButton* account_;
  QRadioButton* endpoint_;
  QRadioButton* server_;
  QFormLayout* form_;
  QComboBox* preset_;
  QLineEdit* context_;
  QWidget* fields_;
  QLineEdit* baseURL_;
  QLineEdit* key_;
  QPushButton* saveKey_;
  QComboBox* model_;
  QLabel* status_;
  // The last address refusal or key save result; the key hint otherwise.
  // A model as the list shows it: a model file's name, not its whole path.
  static QString shownModel(const std::string& id);
  QString message_;
  // "Key saved", kept through the model listing that follows the save.
  QString keyNote_;
  // The server's models as last listed, with the windows the list gave.
  std::vector<agent::LocalModel> listed_;
  bool listing_ = false;
  int listRequest_ = 0;
};

}  // namespace tremvalo
