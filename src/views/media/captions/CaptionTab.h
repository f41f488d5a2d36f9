#pragma once
// The media panel's captions tab: caption looks, source, provider and
// language, words per caption, censoring, the look editor and, pinned at
// the bottom, the generate bar with its status line, cost badge and the
// agent's caption tasks. A view over CaptionTabModel, which holds all of
// its state; the media panel makes a new tab (and model) each time the tab
// is shown. Main thread.
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace tremvalo {

class AccountService;
class CaptionDesignSections;
class CaptionTabModel;
class CaptionTemplateGallery;
class EditorViewModel;
class GeneratingOverlay;
class InspectorSection;
class MenuButton;
class MiniSwitch;
class RadioIndicator;

class CaptionTab : public QWidget {
  Q_OBJECT
 public:
  CaptionTab(EditorViewModel& editor, AccountService& account, QWidget* parent = nullptr);

  CaptionTabModel& model() const { return *model_; }
  CaptionTemplateGallery* templates() const { return templates_; }
  CaptionDesignSections* design() const { return design_; }
  MenuButton* sourceMenu() const { return sourceMenu_; }
  MenuButton* languageMenu() const { return languageMenu_; }
  MenuButton* maxWordsMenu() const { return maxWordsMenu_; }
  MenuButton* agentMenu() const { return agentMenu_; }
  QAbstractButton* providerButton(bool cloud) const { return cloud ? cloudOption_ : localOption_; }
  MiniSwitch* censorSwitch() const { return censor_; }
  QAbstractButton* generateButton() const { return generate_; }
  QLabel* noteLabel() const { return note_; }
  QWidget* overlay() const { return overlay_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QWidget* templatesSection();
  QWidget* sourceSection();
  QWidget* settingsSection();
  QWidget* generateBar();
  QAbstractButton* providerOption(bool cloud);
  void sync();

  EditorViewModel& editor_;
  CaptionTabModel* model_;
  InspectorSection* templatesBox_ = nullptr;
  InspectorSection* sourceBox_ = nullptr;
  InspectorSection* settingsBox_ = nullptr;
  CaptionTemplateGallery* templates_ = nullptr;
  CaptionDesignSections* design_ = nullptr;
  MenuButton* sourceMenu_ = nullptr;
  MenuButton* languageMenu_ = nullptr;
  MenuButton* maxWordsMenu_ = nullptr;
  MenuButton* agentMenu_ = nullptr;
  QAbstractButton* localOption_ = nullptr;
  QAbstractButton* cloudOption_ = nullptr;
  MiniSwitch* censor_ = nullptr;
  QAbstractButton* generate_ = nullptr;
  QLabel* note_ = nullptr;
  QWidget* overlay_ = nullptr;
};

}  // namespace tremvalo
