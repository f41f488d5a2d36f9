#pragma once
// The agent page's provider section: the agent's note, then "AI-провайдер"
// with the Tremvalo account (the default) or the user's own Messages API
// endpoint: its base address, the API key (kept in the secret store, shown
// only masked) and the model, one of the listed ones or any id typed in.
// Edits are applied when a field is left or Enter is pressed; a refused
// address keeps the stored one and says why.
//
// Main thread.
#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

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
  QWidget* endpointFields() const { return fields_; }
  QLineEdit* baseURLField() const { return baseURL_; }
  QLineEdit* keyField() const { return key_; }
  QPushButton* saveKeyButton() const { return saveKey_; }
  QComboBox* modelField() const { return model_; }
  QString noteText() const;
  QString statusText() const;

 private:
  void refresh();
  void applyBaseURL();
  void applyModel();
  void saveKey();

  QPointer<agent::AgentProvider> provider_;
  QLabel* note_;
  QRadioButton* account_;
  QRadioButton* endpoint_;
  QWidget* fields_;
  QLineEdit* baseURL_;
  QLineEdit* key_;
  QPushButton* saveKey_;
  QComboBox* model_;
  QLabel* status_;
  // The last address refusal or key save result; the key hint otherwise.
  QString message_;
};

}  // namespace tremvalo
