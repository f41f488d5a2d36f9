#pragma once
// The catalogue-driven generation panel. It shows its unavailable view
// while the model catalogue lacks a video, an image or an audio model;
// otherwise the resize handle, the kind tabs with the usage badge, the
// project's activity and the close button, the frames-or-references tabs,
// the reference area of the current model, the drop message and the input
// box (prompt with @-mentions, lyrics and style fields, pickers, settings,
// cost and submit). Every decision is GenerationRules' over the view
// state; the widgets draw that state and route events into the rules.
// Main thread.
#include <functional>
#include <set>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "views/generation/GenerationRules.h"
#include "views/generation/GenerationState.h"

class QLabel;
class QMimeData;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;
class QStackedWidget;

namespace tremvalo {

class EditorViewModel;
class PresenceAnimation;

// A tile that media-library items are dragged onto: it offers copy for
// any plain text, reports whether a drag is over it and hands the dropped
// text on unparsed.
class AssetDropTarget : public QWidget {
  Q_OBJECT
 public:
  explicit AssetDropTarget(QWidget* parent = nullptr);
  std::function<void(bool)> onTargetChanged;
  std::function<void(const QString&)> onDrop;
  // The drop itself, as a platform drop runs it; false when no text came.
  bool performDrop(const QMimeData* data);

 protected:
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;
};

// The list of reference tags under the prompt. It never takes focus, so
// typing stays in the prompt; rows are painted, not widgets.
class MentionList : public QWidget {
  Q_OBJECT
 public:
  explicit MentionList(QWidget* parent = nullptr);
  void setRows(std::vector<generation::RefTag> rows, int64_t highlighted);
  const std::vector<generation::RefTag>& rows() const { return rows_; }
  std::function<void(int)> onHover;
  std::function<void(int)> onPick;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  int rowAt(const QPoint& p) const;
  std::vector<generation::RefTag> rows_;
  int64_t highlighted_ = 0;
};

class GenerationView : public QWidget {
  Q_OBJECT
 public:
  GenerationView(EditorViewModel& editor, double maxPanelHeight, QWidget* parent = nullptr);
  ~GenerationView() override;

  GenerationViewState& state() { return state_; }
  void setMaxPanelHeight(double height);
  bool showsUnavailableView() const;
  // Draws the whole panel afresh from the state.
  void refresh();

  // The controls, for tests and the benchmark.
  QPlainTextEdit* promptEdit() const { return prompt_; }
  QPlainTextEdit* lyricsEdit() const { return lyrics_; }
  QPlainTextEdit* styleEdit() const { return style_; }
  MentionList* mentionList() const { return mentions_; }
  QToolButton* typeTab(generation::GenerationType t) const;
  // How far the kind tab shows as selected: 0 not, 1 fully, between while
  // the selection eases over.
  qreal typeTabSelection(generation::GenerationType t) const;
  QToolButton* modelPicker() const { return modelPicker_; }
  QToolButton* voicePicker() const { return voicePicker_; }
  QToolButton* settingsButton() const { return settingsButton_; }
  QWidget* settingsPopover() const { return popover_; }
  QLabel* costLabel() const { return cost_; }
  QToolButton* submitButton() const { return submit_; }
  QToolButton* closeButton() const { return close_; }
  QLabel* dropMessage() const { return dropMessage_; }
  QWidget* referencesArea() const { return refs_; }
  QLabel* unavailableLabel() const { return unavailable_; }
  // The drop tiles of the reference area now, in layout order.
  std::vector<AssetDropTarget*> dropTargets() const;
  // Opens the settings popover.
  void openSettings();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QWidget* buildBody();
  QWidget* buildInputBox();
  void rebuildReferences();
  void refreshTyping();
  void refreshMentions();
  void refreshSizing();
  void fillModelMenu();
  void fillVoiceMenu();
  void submit();
  void setPromptText(const std::string& text);
  void followCatalog();
  // A drop tile wired to a hover flag and an asset callback.
  AssetDropTarget* dropTile(bool GenerationViewState::*flag, const QString& icon,
                            std::function<void(const std::vector<MediaAssetRef>&)> onAssets);
  QWidget* frameSlot(const QString& label, const MediaAssetRef& asset, bool GenerationViewState::*flag,
                     ClipType accepts, const QString& icon, std::function<void(const MediaAssetRef&)> onDrop,
                     std::function<void()> onClear);
  QWidget* refCard(const MediaAssetRef& asset, const std::string& tag, std::function<void()> onRemove);

  GenerationViewState state_;
  EditorViewModel* editor_;
  bool appeared_ = false;
  bool settingText_ = false;

  QStackedWidget* stack_ = nullptr;
  QLabel* unavailable_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* handle_ = nullptr;
  std::vector<QToolButton*> tabs_;
  QToolButton* close_ = nullptr;
  QWidget* modeRow_ = nullptr;
  std::vector<QToolButton*> modeButtons_;
  QWidget* refs_ = nullptr;
  QLabel* dropMessage_ = nullptr;
  PresenceAnimation* dropFade_ = nullptr;
  QWidget* inputBox_ = nullptr;
  QPlainTextEdit* prompt_ = nullptr;
  QLabel* promptPlaceholder_ = nullptr;
  QWidget* lyricsBlock_ = nullptr;
  QPlainTextEdit* lyrics_ = nullptr;
  QWidget* styleBlock_ = nullptr;
  QPlainTextEdit* style_ = nullptr;
  QToolButton* modelPicker_ = nullptr;
  QToolButton* voicePicker_ = nullptr;
  QToolButton* settingsButton_ = nullptr;
  QLabel* cost_ = nullptr;
  QToolButton* submit_ = nullptr;
  MentionList* mentions_ = nullptr;
  QPointer<QWidget> popover_;
  std::optional<double> dragOriginY_;
};

}  // namespace tremvalo
