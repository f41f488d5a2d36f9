#pragma once
// The compact generator at the bottom of the media tab: one of the models
// the cloud backend offers, a prompt, a duration for video models, and a
// button whose result is added to the library's top level. The model list
// loads each time the panel appears and ends with it; a generation runs
// on after the panel closes and still adds its file through the session.
// Main thread.
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "engine/account/CloudGeneration.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QSpinBox;

namespace tremvalo {

class CapsuleButton;
class EditorViewModel;

class SimpleGeneratePanel : public QWidget {
  Q_OBJECT
 public:
  SimpleGeneratePanel(EditorViewModel& editor, double maxPanelHeight, QWidget* parent = nullptr);

  // ---- View state ----
  const std::vector<CloudGeneration::Model>& models() const { return models_; }
  const std::string& selectedId() const { return selectedId_; }
  void setSelectedId(std::string id);
  QString prompt() const;
  void setPrompt(const QString& text);
  int seconds() const { return seconds_; }
  void setSeconds(int seconds);
  bool isGenerating() const { return isGenerating_; }
  const std::optional<QString>& status() const { return status_; }
  bool isError() const { return isError_; }

  // ---- Derived ----
  const CloudGeneration::Model* selected() const;
  QString placeholder() const;
  bool canGenerate() const;

  // ---- Actions ----
  QCoro::Task<> loadModels();
  void generate();

  // The controls, for tests.
  QComboBox* picker() const { return picker_; }
  QPlainTextEdit* promptBox() const { return prompt_; }
  QSpinBox* stepper() const { return stepper_; }
  QLabel* statusLabel() const { return statusLabel_; }
  CapsuleButton* button() const { return button_; }

 signals:
  void modelsLoaded();
  void generationFinished();

 protected:
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  static QCoro::Task<> runGeneration(QPointer<SimpleGeneratePanel> panel, QPointer<EditorViewModel> editor,
                                     std::string model, std::string kind, std::string prompt,
                                     std::optional<int64_t> seconds);
  void setStatus(std::optional<QString> status, bool isError);
  void refresh();

  QPointer<EditorViewModel> editor_;
  std::vector<CloudGeneration::Model> models_;
  std::string selectedId_;
  int seconds_ = 6;
  bool isGenerating_ = false;
  std::optional<QString> status_;
  bool isError_ = false;

  QComboBox* picker_ = nullptr;
  QPlainTextEdit* prompt_ = nullptr;
  QSpinBox* stepper_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  CapsuleButton* button_ = nullptr;
  bool filling_ = false;
};

}  // namespace tremvalo
