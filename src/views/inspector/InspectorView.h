#pragma once
// The editor window's right-hand inspector. It never edits the project
// itself: from the session's selection it decides what the panel shows and
// hands that content the clips it works on.
//
//   rubber-band drag in progress      -> "N selected"
//   clips of the active timeline      -> tab bar + the active tab
//   else exactly one library item     -> the item's details
//   else                              -> project settings
//
// Everything it shows is derived from the session each time it is read;
// the view keeps only view state (the preferred tabs and fold states).
// Its widgets are built only when what is shown changes (the mode, the
// tabs, the active tab, the selected clips, a fold); a playhead tick or a
// live edit updates the shown values in place and creates no widget.
// Main thread only.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/models/Clip.h"
#include "core/models/MediaAsset.h"
#include "engine/editor/SessionTypes.h"
#include "session/editor/EditorViewModel.h"
#include "views/inspector/InspectorPane.h"

class QVBoxLayout;

namespace tremvalo {

class AfterPaintCall;

class TitleTabBar;

class InspectorView : public QWidget {
  Q_OBJECT
 public:
  // In the order tabs appear; each tab's title is also its key.
  enum class ClipTab { text, textAnimate, video, effects, audio, multicam, ai };
  enum class AssetTab { details, ai };
  enum class Mode { marquee, asset, project, clips };

  static QString title(ClipTab tab);
  static QString title(AssetTab tab);

  // isMisconfigured tells whether the account's backend is unusable (no
  // AI Edit tab then); the shared account service when empty.
  explicit InspectorView(EditorViewModel& editor, std::function<bool()> isMisconfigured = {},
                         QWidget* parent = nullptr);
  ~InspectorView() override;

  EditorViewModel& editor() const { return *editor_; }

  // ---- View state ----
  ClipTab preferredTab() const { return preferredTab_; }
  // Leaving the Video tab ends crop and blur editing on the preview.
  void setPreferredTab(ClipTab tab);
  AssetTab preferredAssetTab() const { return preferredAssetTab_; }
  void setPreferredAssetTab(AssetTab tab);
  bool transformExpanded() const { return transformExpanded_; }
  void setTransformExpanded(bool expanded);
  std::set<std::string> collapsedAdjustSections{"Curves", "Color Wheels", "Hue Curves", "LUTs", "Effects"};
  std::set<std::string> collapsedAdjustSubgroups{"Detail", "Blur", "Motion Blur", "Vignette", "Film Grain", "Glow",
                                                 "Chroma Key"};

  // ---- Selection facts, read afresh from the session ----
  std::vector<Clip> selectedVisualClips() const;
  std::vector<Clip> selectedAudioClips() const;
  std::vector<Clip> selectedTextClips() const;
  std::vector<Clip> nonTextVisualClips() const;
  MediaAssetRef selectedMediaAsset() const;
  MediaAssetRef resolvedClipAsset() const;
  std::optional<std::string> selectedMulticamGroupId() const;
  bool aiEditEligible() const;
  std::vector<ClipTab> availableTabs() const;
  std::optional<ClipTab> activeTab() const;
  Mode mode() const;
  // Moves the preference to suit a new selection and ends the preview's
  // crop and blur editing.
  void resolvePreferredTab();

  // ---- What is shown ----
  InspectorPane* currentPane() const { return pane_; }
  // The clip or asset tab bar, when one is shown.
  TitleTabBar* tabBar() const;
  // How many times the shown content was built.
  int buildCount() const { return buildCount_; }
  // How many times it was brought up to date with the session.
  int syncCount() const { return syncCount_; }
  // Brings the shown content up to date with the session now. Changes of
  // the session bring it up to date once per event-loop turn.
  void sync();

 private:
  struct Shape {
    Mode mode = Mode::project;
    std::vector<ClipTab> tabs;
    std::optional<ClipTab> active;
    std::vector<std::string> clipIds;
    std::string assetId;
    bool assetTabs = false;
    AssetTab assetTab = AssetTab::details;
    bool projectHasLocation = false;
    bool transformExpanded = true;
    bool keyframesSplit = false;
    std::optional<std::string> multicamGroupId;
    bool operator==(const Shape&) const = default;
  };
  // The selected clips by kind, in one pass over the session's selection
  // index; held while a sync pass runs and made afresh outside one.
  struct SelectionFacts {
    std::vector<Clip> visual, audio;
  };
  const SelectionFacts& selectionFacts() const;
  Shape currentShape() const;
  void build(const Shape& shape);
  void watchSession();
  void scheduleSync();
  bool isMisconfigured() const;

  QPointer<EditorViewModel> editor_;
  std::function<bool()> isMisconfigured_;
  ClipTab preferredTab_ = ClipTab::video;
  AssetTab preferredAssetTab_ = AssetTab::details;
  bool transformExpanded_ = true;
  QVBoxLayout* root_;
  InspectorPane* pane_ = nullptr;
  std::optional<Shape> shape_;
  int buildCount_ = 0;
  int syncCount_ = 0;
  bool syncing_ = false;
  bool syncAgain_ = false;
  bool syncQueued_ = false;
  AfterPaintCall* syncCall_ = nullptr;
  mutable std::optional<SelectionFacts> facts_;
};

}  // namespace tremvalo
