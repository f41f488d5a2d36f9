#pragma once
// The agent prompt box: the text area bound to the agent service's draft,
// the "@" picker over the media library, the bottom bar with dictation and
// send/stop, and the import of dropped and pasted files.
//
// The picker is a frameless window that is never activated, so the text
// area keeps the keyboard focus and every key goes through the box's
// key table first. Which rows of the picker are visible is read from their
// geometry (95 % of a row inside the list).
// Main thread.
#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <set>

#include "views/agent/Conversation.h"
#include "views/agent/DictationController.h"
#include "views/agent/ElidedDraft.h"

class QLabel;
class QMimeData;

namespace tremvalo {
class EditorViewModel;
}

namespace tremvalo::agent::panel {

class MentionPopover : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 260;
  static constexpr int kContentHeight = 280;
  static constexpr double kVisibleShare = 0.95;
  explicit MentionPopover(QWidget* owner);

  // The box's state, drawn.
  void set(const QString& query, std::vector<MediaAssetRef> candidates, int highlightedIndex, MentionTab tab);
  void setScrollTick(int tick);
  const std::set<std::string>& visibleIDs() const { return visibleIDs_; }
  QString emptyText() const;
  std::vector<QAbstractButton*> tabCells() const { return tabs_; }
  QWidget* row(size_t index) const;
  QScrollArea* scroller() const { return scroll_; }

 signals:
  void tabPicked(MentionTab tab);
  void hovered(int index);
  void picked(const MediaAssetRef& asset);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuildRows();
  void updateVisible();
  void scrollHighlightIntoView();

  QString query_;
  std::vector<MediaAssetRef> candidates_;
  int highlighted_ = 0;
  MentionTab tab_ = MentionTab::all;
  int scrollTick_ = 0;
  std::vector<QAbstractButton*> tabs_;
  QLabel* empty_;
  QScrollArea* scroll_;
  std::vector<QWidget*> rows_;
  std::vector<std::string> rowIds_;
  std::set<std::string> visibleIDs_;
  QVariantAnimation scrollAnimation_;
};

class AgentInputBox;

// The text area: keys go to the box's table before the editor sees them,
// and pastes of files and images to the box.
class PromptTextEdit : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit PromptTextEdit(AgentInputBox& box);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
  QMimeData* createMimeDataFromSelection() const override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  AgentInputBox& box_;
};

class AgentInputBox : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    std::function<bool()> isSending;
    std::function<bool()> canSend;
    std::function<void()> onSend;
    std::function<void()> onCancel;
  };
  AgentInputBox(EditorViewModel& editor, const PanelContext& context, Inputs inputs, QWidget* parent = nullptr);
  ~AgentInputBox() override;

  PromptTextEdit* textEdit() const { return edit_; }
  QString placeholderText() const;
  bool placeholderShown() const;
  // The picker.
  const std::optional<std::string>& mentionQuery() const { return mentionQuery_; }
  int highlightedMentionIndex() const { return highlighted_; }
  MentionTab mentionTab() const { return tab_; }
  int mentionScrollTick() const { return scrollTick_; }
  std::vector<MediaAssetRef> mentionCandidates() const;
  MentionPopover* popover() const { return popover_; }
  void pickMention(const MediaAssetRef& asset);
  void setMentionTab(MentionTab tab);
  void cycleMentionTab(bool reverse);
  void moveMentionHighlight(int step);
  void dismissPicker();
  // Answers whether the key was taken.
  bool handleKey(QKeyEvent* event);
  // Bottom bar.
  CircleButton* micButton() const { return mic_; }
  CircleButton* sendStopButton() const { return sendStop_; }
  bool showsStop() const;
  QString dictationError() const;
  DictationController& dictation() { return dictation_; }
  const std::string& dictationBase() const { return dictationBase_; }
  void toggleDictation();
  // Drop and paste.
  bool isDropTargeted() const { return dropTargeted_; }
  // Imports the local files among `urls` and attaches them, in order;
  // answers whether any URL was offered.
  bool handleDrop(const QList<QUrl>& urls);
  void handlePaste(const QMimeData& data);
  // Whether a paste of `data` is the box's (files and images) rather than
  // the text area's own.
  static bool takesPaste(const QMimeData& data);
  // The border's colour and width now.
  std::pair<QColor, double> border() const;
  // Called by the panel when what it supplies may have changed.
  void refreshSendState();

 protected:
  void paintEvent(QPaintEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;
  void moveEvent(QMoveEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  friend class PromptTextEdit;
  void followDraft();
  void draftEdited();
  void replaceEditor();
  void fitHeight();
  // Shows the whole text in the text area, its too long lines elided.
  void showDraft(const QString& whole);
  // The text pasted in place of the selection, never laid out whole.
  void insertWhole(const QString& pasted);
  // The whole text to the service's draft.
  void publishDraft();
  // Wraps anywhere while `text` holds a run too long to break at a word.
  void fitWrapping(const QString& text);
  void fitPlaceholder();
  void setMentionQuery(std::optional<std::string> query);
  void refreshPopover();
  void placePopover();
  void attach(const MediaAssetRef& asset);

  QPointer<EditorViewModel> editor_;
  PanelContext context_;
  Inputs inputs_;
  PromptTextEdit* edit_ = nullptr;
  QLabel* placeholder_;
  class QVBoxLayout* column_;
  std::string shownDraft_;
  ElidedDraft elided_;  // what the text area shows of the draft
  bool applyingDraft_ = false;
  bool focused_ = false;
  std::optional<std::string> mentionQuery_;
  int highlighted_ = 0;
  MentionTab tab_ = MentionTab::all;
  int scrollTick_ = 0;
  MentionPopover* popover_;
  DictationController dictation_;
  std::string dictationBase_;
  CircleButton* mic_;
  CircleButton* sendStop_;
  QLabel* dictationError_;
  bool dropTargeted_ = false;
};

}  // namespace tremvalo::agent::panel
