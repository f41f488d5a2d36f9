#pragma once
// The media panel's reels tab: one long talking video of the library
// becomes several vertical reels planned in the cloud and built by the
// session's reel pipeline. Sections (results, source, focus, settings,
// frame, captions) scroll above a fixed generation bar. The tab keeps only
// its view state (ReelsTabState); runs, errors and results belong to the
// pipeline and outlive the tab. Main thread.
#include <cstdint>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "mediapanel/reelstab/ReelsTabState.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace tremvalo {

class AccountService;
class CaptionDesignSections;
class CaptionTemplateGallery;
class EditorViewModel;
class ReelsController;

class ReelsTab : public QWidget {
  Q_OBJECT

 public:
  // `account` is the shared one when null.
  explicit ReelsTab(EditorViewModel& session, AccountService* account = nullptr, QWidget* parent = nullptr);
  ~ReelsTab() override;

  ReelsTabState& state() { return state_; }
  // Redraws everything from the state, the library, the account and the run.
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
  void rebuildSections();
  void rebuildBar();
  QWidget* resultsSection();
  QWidget* sourceSection();
  QWidget* focusSection();
  QWidget* settingsSection();
  QWidget* frameSection();
  QWidget* captionsSection();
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
  QLabel* message_ = nullptr;
  QPushButton* generateButton_ = nullptr;
  QWidget* runningFace_ = nullptr;
  QLabel* runningText_ = nullptr;
  QTimer* costTimer_ = nullptr;
  // Kept across rebuilds while captions are on.
  QPointer<CaptionTemplateGallery> captionGallery_;
  QPointer<CaptionDesignSections> captionDesign_;
  std::string costKey_;
  uint64_t costGeneration_ = 0;
  int costRequests_ = 0;
};

}  // namespace tremvalo
