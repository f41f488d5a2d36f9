#pragma once
// The editor window's panels in one tree of splitters, in three
// arrangements (LayoutPreset): the agent panel on the left of a content
// split that holds media, preview, inspector and the timeline column.
//
//   default:   [agent] | [ media | preview | inspector ] / [ timeline ]
//   media:     [agent] | [ media ] | ( [ preview | inspector ] / [ timeline ] )
//   vertical:  [agent] | ( [ media | inspector ] / [ timeline ] ) | [ preview ]
//
// Every panel sits on a rounded card (PanelCard) named "<panel>Panel",
// which is how the window finds the clicked panel. Divider positions are
// kept per split in the user defaults under the split's autosave name;
// a split with nothing saved gets its first-use positions once it has a
// size. The agent, media and inspector cards collapse (animated) when
// their switches are off; maximising a panel collapses every sibling
// along its chain of splits, restoring brings back what the switches
// allow. Rebuilds and collapses run on later turns of the main loop.
// Main thread.
#include <QPointer>
#include <QSplitter>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>

#include "session/editor/EditorViewModel.h"

namespace tremvalo {

namespace SplitAutosave {
// "editor.<preset>.preset": the content split's name.
QString preset(LayoutPreset preset);
// The user defaults key a split's positions are kept under.
QString framesKey(const QString& name);
bool hasSavedFrames(const std::optional<QString>& name);
}  // namespace SplitAutosave

// A panel's rounded card with its focus ring.
class PanelCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kRadius = 6;
  PanelCard(EditorViewModel& session, EditorViewModel::FocusedPanel panel, QWidget* content);
  EditorViewModel::FocusedPanel panel() const { return panel_; }
  QWidget* content() const { return content_; }
  // The ring's opacity now (0.6 while focused, 0 otherwise, animated).
  double ringOpacity() const { return ringOpacity_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void followFocus();
  QPointer<EditorViewModel> session_;
  EditorViewModel::FocusedPanel panel_;
  QWidget* content_;
  QWidget* ring_;
  QVariantAnimation fade_;
  double ringOpacity_ = 0;
};

// A splitter whose dividers are grabbed across the whole gutter between
// two cards (2.5 points either side of the line) and which keeps its
// positions under its autosave name.
class PaddedSplitter : public QSplitter {
  Q_OBJECT
 public:
  static constexpr int kGutter = 6;
  PaddedSplitter(Qt::Orientation orientation, std::optional<QString> autosaveName, QWidget* parent = nullptr);
  const std::optional<QString>& autosaveName() const { return autosaveName_; }
  // Puts back the saved positions; false when nothing is saved.
  bool restoreSaved();
  void save();

 protected:
  QSplitterHandle* createHandle() override;

 private:
  std::optional<QString> autosaveName_;
};

class EditorSplitViewController : public QWidget {
  Q_OBJECT
 public:
  using Panel = EditorViewModel::FocusedPanel;
  // The five panels' widgets, made once and moved between trees.
  struct Panels {
    QWidget* agent = nullptr;
    QWidget* media = nullptr;
    QWidget* preview = nullptr;
    QWidget* inspector = nullptr;
    QWidget* timeline = nullptr;
  };
  EditorSplitViewController(EditorViewModel& session, Panels panels, QWidget* parent = nullptr);

  const std::optional<LayoutPreset>& currentPreset() const { return currentPreset_; }
  const std::optional<Panel>& currentMaximized() const { return currentMaximized_; }
  PanelCard* card(Panel panel) const;
  PaddedSplitter* root() const { return root_; }
  // Whether the panel's card currently takes space.
  bool isShown(Panel panel) const;
  // The splitter of the given autosave name in the current tree.
  PaddedSplitter* split(const QString& autosaveName) const;

  void applyLayoutIfNeeded(LayoutPreset preset);
  void applyMaximize(std::optional<Panel> panel);

 protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void update();
  void buildLayout(LayoutPreset preset);
  PaddedSplitter* makeSplit(Qt::Orientation o, std::optional<QString> name);
  void applyAfterLayout(std::function<void()> step);
  void runPendingPositioning();
  void applyCollapsed(QWidget* item, bool collapsed, bool animated = true);
  std::vector<QWidget*> ancestorChainSiblings(QWidget* item) const;
  void restore();
  bool wantedVisible(QWidget* item) const;
  // The size an item had along its split's axis when it last collapsed in
  // that split; a hidden item measures 0, so it comes back at this.
  std::optional<int> sizeBeforeCollapse(QWidget* item, QSplitter* split) const;

  QPointer<EditorViewModel> session_;
  PaddedSplitter* root_ = nullptr;
  PanelCard* cards_[5] = {};
  std::optional<LayoutPreset> currentPreset_;
  std::optional<Panel> currentMaximized_;
  std::function<void()> pendingPositioning_;
  bool isPositioning_ = false;
  struct CollapsedSize {
    QPointer<QWidget> item;
    QPointer<QSplitter> split;
    int size = 0;
  };
  std::vector<CollapsedSize> collapsedSizes_;
  // Items whose collapse or expansion is animating. An item stays listed
  // until every animation in its split has ended, so one that ends first
  // never gives room to the others' last steps.
  struct Animating {
    QPointer<QWidget> item;
    QPointer<QSplitter> split;
    bool running = true;
  };
  std::vector<Animating> animating_;
};

}  // namespace tremvalo
