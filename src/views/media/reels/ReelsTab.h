#pragma once
// The media panel's reels tab: one long talking video of the library
// becomes several vertical reels planned in the cloud and built by the
// session's reel pipeline. Sections (results, source, focus, settings,
// frame, captions) scroll above a fixed generation bar. The tab keeps only
// its view state (ReelsTabState); runs, errors and results belong to the
// pipeline and outlive the tab. The sections are built once and updated in
// place, so an estimate or a stage arriving never takes a half-typed focus
// or an open picker away. Main thread.
#include <cstdint>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "views/media/reels/ReelsTabState.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace tremvalo {

class AccountService;
class CaptionDesignSections;
class CaptionTemplateGallery;
class EditorViewModel;
class InspectorSection;
class ReelTemplateGallery;
class ReelsController;

class ReelsTab : public QWidget {
  Q_OBJECT

 public:
  // `account` is the shared one when null.
  explicit ReelsTab(EditorViewModel& session, AccountService* account = nullptr, QWidget* parent = nullptr);
  ~ReelsTab() override;

  ReelsTabState& state() { return state_; }
  // Shows the state, the library, the account and the run in the widgets
  // already there.
  void refresh();
  // The cost estimate starts again (150 ms after the last change of its key).
  void costKeyMayHaveChanged();
  // A press of the generation button.
  void generate();

  QPushButton* generateButton() const { return generateButton_; }
  QLabel* messageLabel() const { return message_; }
  int costRequests() const { return costRequests_; }

 private:
  ReelsAccountView accountView() const;
  bool controllerIdle() const;
  void rebuildBar();
  // The results section is remade when the run's stage or results change.
  void rebuildResults();
  QWidget* sourceSection();
  QWidget* focusSection();
  QWidget* settingsSection();
  QWidget* frameSection();
  QWidget* captionsSection();
  void updateSections();
  // The look gallery, the words row and the design sections exist while
  // captions are on.
  void updateCaptionParts();
  void startCostEstimate();
  // The design sections show the tab's caption values.
  void syncCaptionDesign();

  EditorViewModel* session_;
  AccountService* account_;
  QPointer<ReelsController> controller_;
  ReelsTabState state_;
  bool resultsExpanded_ = true;
  bool sourceExpanded_ = true;
  bool focusExpanded_ = true;
  bool settingsExpanded_ = true;
  bool frameExpanded_ = true;
  bool captionsExpanded_ = false;
  QScrollArea* scroll_ = nullptr;
  QWidget* column_ = nullptr;
  QVBoxLayout* columnLayout_ = nullptr;
  QWidget* results_ = nullptr;  // the results section and its divider
  QToolButton* videoPicker_ = nullptr;
  QToolButton* languagePicker_ = nullptr;
  QPlainTextEdit* focusEditor_ = nullptr;
  QToolButton* countPicker_ = nullptr;
  QToolButton* durationPicker_ = nullptr;
  QCheckBox* hookSwitch_ = nullptr;
  ReelTemplateGallery* frameGallery_ = nullptr;
  QLabel* frameDetail_ = nullptr;
  InspectorSection* captionsSection_ = nullptr;
  QCheckBox* captionsSwitch_ = nullptr;
  QPointer<QWidget> wordsRow_;
  QPointer<QToolButton> wordsPicker_;
  QPointer<QWidget> designDivider_;
  QLabel* message_ = nullptr;
  QPushButton* generateButton_ = nullptr;
  QWidget* runningFace_ = nullptr;
  QLabel* runningText_ = nullptr;
  QTimer* costTimer_ = nullptr;
  QPointer<CaptionTemplateGallery> captionGallery_;
  QPointer<CaptionDesignSections> captionDesign_;
  std::string costKey_;
  uint64_t costGeneration_ = 0;
  int costRequests_ = 0;
};

}  // namespace tremvalo
