#pragma once
// The agent page's cloud transcription choice: the Tremvalo account (the
// default) or an OpenAI-compatible transcription server with its address,
// optional key and model name. Addresses and models are stored when a
// field is left; the key goes to the secret service and is only ever
// shown masked. A key and a plain-http address of another machine are
// never kept together: whichever is typed second is refused. The line
// under the fields says where requests go, or why they cannot.
//
// Main thread.
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tremvalo {

class TranscriptionEndpointKey;

class TranscriptionSection : public QWidget {
  Q_OBJECT

 public:
  explicit TranscriptionSection(TranscriptionEndpointKey* key = nullptr, QWidget* parent = nullptr);

  QRadioButton* accountChoice() const { return account_; }
  QRadioButton* endpointChoice() const { return endpoint_; }
  QLineEdit* addressField() const { return address_; }
  QLineEdit* keyField() const { return key_; }
  QLineEdit* modelField() const { return model_; }
  QPushButton* forgetKeyButton() const { return forget_; }
  QString statusText() const;
  QString keyStatusText() const;
  // True while a key save or load is on its way (tests).
  bool keyBusy() const { return keyBusy_; }

 private:
  void store();
  void refresh();
  void loadKey();
  void saveKey(const QString& text);

  TranscriptionEndpointKey* keys_;
  QRadioButton* account_ = nullptr;
  QRadioButton* endpoint_ = nullptr;
  QWidget* fields_ = nullptr;
  QLineEdit* address_ = nullptr;
  QLineEdit* key_ = nullptr;
  QLineEdit* model_ = nullptr;
  QPushButton* forget_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* keyStatus_ = nullptr;
  QString refusal_;  // why the address last typed was not taken
  bool hasKey_ = false;
  bool keyBusy_ = false;
};

}  // namespace tremvalo
