/*
 * Turns the session's selection into one pane: it derives a Shape describing what should be on
 * screen, compares it with the Shape last built, and then either refreshes the existing pane or
 * replaces it. Session signals go through scheduleSync(), which folds a burst into one delayed
 * sync(), while the view-state setters call sync() directly. The selection accessors share one
 * split of the selected clips, which is reused only while a sync pass runs. The tabs get this
 * view, or its editor and the item they work on, and are updated through InspectorPane::refresh().
 * Anything that decides which widgets exist must therefore be part of Shape, or a change to it
 * will only refresh the old widgets.
 */
#include "views/inspector/InspectorView.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/account/AccountService.h"
#include "session/editor/EditorViewModel.h"
#include "views/controls/InspectorKit.h"
#include "views/controls/TitleTabBar.h"
#include "views/inspector/tabs/AIEditTab.h"
#include "views/inspector/tabs/AdjustTab.h"
#include "views/inspector/tabs/AssetDetails.h"
#include "views/inspector/tabs/AudioTab.h"
#include "views/inspector/tabs/MulticamTab.h"
#include "views/inspector/tabs/ProjectSettingsPane.h"
#include "views/inspector/tabs/TextAnimateTab.h"
#include "views/inspector/tabs/TextTab.h"
#include "views/inspector/tabs/VideoTab.h"
#include "views/ui/AfterPaintCall.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {

namespace {

// Wraps content so that it follows the viewport's width and scrolls vertically only. The scroll
// area takes ownership of content, so a caller may keep a plain pointer to it only as long as the
// scroll area lives.
QScrollArea* verticalScroll(QWidget* content) {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  scroll->setWidget(content);
  return scroll;
}

// A pane shown inside another widget (a scroll view) that it refreshes.
class PaneHolder : public InspectorPane {
 public:
  // Two pointers are needed because the widget in the layout is the scroll area, while the one to
  // refresh sits inside it. Inner must be a descendant of shown: it is then destroyed together
  // with this holder, and inner_ needs no guard.
  PaneHolder(InspectorPane* inner, QWidget* shown) : inner_(inner) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(shown);
  }
  void refresh() override { inner_->refresh(); }

 private:
  InspectorPane* inner_;
};

// The count of clips a rubber band has caught so far, centred.
class MarqueeSummary : public InspectorPane {
 public:
  explicit MarqueeSummary(EditorViewModel& editor) : editor_(editor) {
    auto* column = new QVBoxLayout(this);
    label_ = inspectorLabel({}, 11, QFont::Normal, AppTheme::Text::tertiary());
    label_->setAlignment(Qt::AlignCenter);
    column->addWidget(label_);
    refresh();
  }
  // Counts all selected clip ids, whatever their kind. Three caught clips read "3 selected", and
  // an empty band reads "0 selected".
  void refresh() override { label_->setText(QString::number(editor_.selectedClipIds().size()) + " selected"); }

 private:
  EditorViewModel& editor_;
  QLabel* label_;
};

// The clip inspector: the tab bar when there are two or more tabs, above
// the active tab's content.
class ClipInspector : public InspectorPane {
 public:
  ClipInspector(InspectorView& view, const std::vector<InspectorView::ClipTab>& tabs,
                std::optional<InspectorView::ClipTab> active)
      : view_(view) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A single tab gets no bar, so bar_ stays null and refresh() has to test it.
    if (tabs.size() >= 2) {
      QStringList titles;
      for (auto tab : tabs) titles << InspectorView::title(tab);
      // The bar reports the chosen title, which is mapped back to its tab, so two tabs must not
      // share a title: the first match would win. The tab list is captured by copy because the
      // callback outlives the constructor's argument.
      bar_ = new TitleTabBar(titles, active ? std::optional(InspectorView::title(*active)) : std::nullopt, true,
                             [&view, tabs](const QString& chosen) {
                               for (auto tab : tabs)
                                 if (InspectorView::title(tab) == chosen) return view.setPreferredTab(tab);
                             });
      column->addWidget(bar_);
    }
    if (active) column->addWidget(content(*active), 1);
    column->addStretch(0);
  }

  // Updates values only. A different active tab changes the Shape and gets a new ClipInspector, so
  // tab_ never has to be swapped here.
  void refresh() override {
    if (bar_) {
      const auto active = view_.activeTab();
      bar_->setSelected(active ? std::optional(InspectorView::title(*active)) : std::nullopt);
    }
    if (tab_) tab_->refresh();
  }

 private:
  QWidget* content(InspectorView::ClipTab tab) {
    using T = InspectorView::ClipTab;
    // tab_ can stay null: the multicam group or the asset is looked up again here and may not be
    // found. An empty widget then fills the place, and refresh() skips the tab.
    switch (tab) {
      case T::video: tab_ = new VideoTab(view_); break;
      case T::multicam:
        if (auto group = view_.selectedMulticamGroupId()) tab_ = new MulticamTab(view_.editor(), *group);
        break;
      case T::effects: tab_ = new AdjustTab(view_); break;
      case T::text: tab_ = new TextTab(view_); break;
      case T::textAnimate: tab_ = new TextAnimateTab(view_); break;
      case T::audio: tab_ = new AudioTab(view_); break;
      case T::ai:
        // A resolved asset implies at least one selected visual clip, which is what makes front()
        // below valid.
        if (MediaAssetRef asset = view_.resolvedClipAsset())
          tab_ = new AIEditTab(view_.editor(), asset, view_.selectedVisualClips().front().id);
        break;
    }
    if (!tab_) return new QWidget;
    return verticalScroll(tab_);
  }

  InspectorView& view_;
  TitleTabBar* bar_ = nullptr;
  InspectorPane* tab_ = nullptr;
};

}  // namespace

QString InspectorView::title(ClipTab tab) {
  switch (tab) {
    case ClipTab::text: return QStringLiteral("Content");
    case ClipTab::textAnimate: return QStringLiteral("Animate");
    case ClipTab::video: return QStringLiteral("Video");
    case ClipTab::effects: return QStringLiteral("Adjust");
    case ClipTab::audio: return QStringLiteral("Audio");
    case ClipTab::multicam: return QStringLiteral("Multicam");
    case ClipTab::ai: return QStringLiteral("AI Edit");
  }
  // Reached only with a value outside the enum.
  return {};
}

QString InspectorView::title(AssetTab tab) {
  return tab == AssetTab::details ? QStringLiteral("Details") : QStringLiteral("AI Edit");
}

InspectorView::InspectorView(EditorViewModel& editor, std::function<bool()> isMisconfigured, QWidget* parent)
    : QWidget(parent), editor_(&editor), isMisconfigured_(std::move(isMisconfigured)), root_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("Inspector"));
  setMinimumSize(120, 80);
  root_->setContentsMargins(0, 0, 0, 0);
  root_->setSpacing(0);
  // Watching starts before the first sync, so a session change made while the first pane is being
  // built is not missed. That first sync always builds, since no Shape is stored yet.
  watchSession();
  sync();
}

InspectorView::~InspectorView() = default;

bool InspectorView::isMisconfigured() const {
  return isMisconfigured_ ? isMisconfigured_() : AccountService::shared().isMisconfigured();
}

void InspectorView::watchSession() {
  EditorViewModel& s = *editor_;
  // While a rubber band is being dragged the selection changes constantly, so the preferred tab is
  // left alone. The handler below settles it once, when the drag ends.
  connect(&s, &EditorViewModel::selectedClipIdsChanged, this, [this] {
    if (!editor_->isMarqueeSelecting()) resolvePreferredTab();
    scheduleSync();
  });
  connect(&s, &EditorViewModel::isMarqueeSelectingChanged, this, [this] {
    if (!editor_->isMarqueeSelecting()) resolvePreferredTab();
    scheduleSync();
  });
  // The list's element type is deduced from its entries, so each signal added here must have the
  // same member-pointer type. One with other parameters needs its own connect.
  for (auto signal : {&EditorViewModel::timelinesChanged, &EditorViewModel::activeTimelineIdChanged,
                      &EditorViewModel::timelineRenderRevisionChanged, &EditorViewModel::selectedMediaAssetIdsChanged,
                      &EditorViewModel::mediaAssetsChanged, &EditorViewModel::multicamGroupsChanged,
                      &EditorViewModel::cropEditingActiveChanged, &EditorViewModel::cropAspectLockChanged,
                      &EditorViewModel::blurEditingActiveChanged, &EditorViewModel::selectedBlurRegionIdChanged,
                      &EditorViewModel::keyframesPanelVisibleChanged, &EditorViewModel::projectURLChanged})
    connect(&s, signal, this, &InspectorView::scheduleSync);
  connect(&s.playheadState(), &PreviewPlayheadState::timelineFrameChanged, this, &InspectorView::scheduleSync);
}

void InspectorView::scheduleSync() {
  // One edit sends several of these signals, some while it is half done:
  // the panel follows once, when the event loop next turns.
  // It runs after the window's next paint, so that the timeline shows the
  // edit first and the panel follows in the next frame.
  if (syncQueued_) return;
  syncQueued_ = true;
  if (!syncCall_)
    syncCall_ = new AfterPaintCall(this, [this] {
      // A direct sync() made after the request has already cleared the flag, so the late call
      // finds nothing to do.
      if (syncQueued_) sync();
    });
  syncCall_->schedule();
}

// ---- View state ----

void InspectorView::setPreferredTab(ClipTab tab) {
  // The early return keeps a click on the current tab from ending crop or blur editing.
  if (preferredTab_ == tab) return;
  preferredTab_ = tab;
  if (tab != ClipTab::video) {
    if (editor_->cropEditingActive()) editor_->setCropEditingActive(false);
    editor_->setBlurEditingActive(false);
  }
  // Syncs at once so the click shows its result without waiting for a paint. It also cancels a
  // sync queued by the editing flags changed just above.
  sync();
}

void InspectorView::setPreferredAssetTab(AssetTab tab) {
  if (preferredAssetTab_ == tab) return;
  preferredAssetTab_ = tab;
  sync();
}

void InspectorView::setTransformExpanded(bool expanded) {
  if (transformExpanded_ == expanded) return;
  transformExpanded_ = expanded;
  sync();
}

// ---- Selection facts ----

const InspectorView::SelectionFacts& InspectorView::selectionFacts() const {
  // Held facts are trusted only inside a sync pass, where several accessors ask for the same
  // split. Outside one, each call copies the selected clips again and overwrites facts_, so a
  // reference from an earlier call must not be kept.
  if (facts_ && syncing_) return *facts_;
  SelectionFacts facts;
  const Timeline& timeline = editor_->activeTimeline();
  for (const ClipLocation& at : editor_->selectedClipLocations()) {
    // The indexes are used unchecked: the locations must belong to the active timeline as it is
    // now. Everything that is not audio counts as visual, text clips included.
    const Clip& c = timeline.tracks[static_cast<size_t>(at.trackIndex)].clips[static_cast<size_t>(at.clipIndex)];
    (c.mediaType == ClipType::audio ? facts.audio : facts.visual).push_back(c);
  }
  facts_ = std::move(facts);
  return *facts_;
}

std::vector<Clip> InspectorView::selectedVisualClips() const { return selectionFacts().visual; }

std::vector<Clip> InspectorView::selectedAudioClips() const { return selectionFacts().audio; }

std::vector<Clip> InspectorView::selectedTextClips() const {
  std::vector<Clip> out = selectedVisualClips();
  std::erase_if(out, [](const Clip& c) { return c.mediaType != ClipType::text; });
  return out;
}

std::vector<Clip> InspectorView::nonTextVisualClips() const {
  std::vector<Clip> out = selectedVisualClips();
  std::erase_if(out, [](const Clip& c) { return c.mediaType == ClipType::text; });
  return out;
}

namespace {

// Skips null entries and returns the first asset with this id, or null when there is none.
MediaAssetRef firstAsset(const EditorViewModel& s, const std::string& id) {
  for (const MediaAssetRef& a : s.mediaAssets())
    if (a && a->id() == id) return a;
  return nullptr;
}

}  // namespace

MediaAssetRef InspectorView::selectedMediaAsset() const {
  const auto& ids = editor_->selectedMediaAssetIds();
  // With two or more library items selected there is no single item to describe, so mode() falls
  // through to the project settings.
  if (ids.size() != 1) return nullptr;
  return firstAsset(*editor_, *ids.begin());
}

// Looks at the first selected visual clip only. Null means either no visual clip or a media
// reference that matches no library asset.
MediaAssetRef InspectorView::resolvedClipAsset() const {
  const std::vector<Clip> visual = selectedVisualClips();
  if (visual.empty() || visual.front().mediaType == ClipType::audio) return nullptr;
  return firstAsset(*editor_, visual.front().mediaRef);
}

std::optional<std::string> InspectorView::selectedMulticamGroupId() const {
  std::vector<Clip> clips = nonTextVisualClips();
  // The accessors return copies, so moving clips out of this list leaves the held facts intact.
  for (Clip& c : selectedAudioClips()) clips.push_back(std::move(c));
  // Visual clips are searched before audio ones, and a group id the session cannot find is passed
  // over. The first group that resolves wins, even if later clips belong to another.
  for (const Clip& c : clips)
    if (c.multicamGroupId && editor_->multicamGroup(*c.multicamGroupId)) return c.multicamGroupId;
  return std::nullopt;
}

bool InspectorView::aiEditEligible() const {
  const std::vector<Clip> visual = selectedVisualClips();
  // Exactly one visual clip with a known asset is required. Audio may be selected beside it only
  // if it shares the clip's link group: a video in group A with its audio in group A qualifies,
  // and adding audio from group B, or any audio to an unlinked video, does not.
  if (visual.size() != 1 || !resolvedClipAsset()) return false;
  // Partners share the clip's link group: read from the selection, not
  // from a walk over every clip.
  const Clip& clip = visual.front();
  for (const Clip& audio : selectedAudioClips())
    if (!clip.linkGroupId || audio.linkGroupId != clip.linkGroupId || audio.id == clip.id) return false;
  return true;
}

std::vector<InspectorView::ClipTab> InspectorView::availableTabs() const {
  std::vector<ClipTab> tabs;
  const bool texts = !selectedTextClips().empty();
  const bool others = !nonTextVisualClips().empty();
  const bool audio = !selectedAudioClips().empty();
  // The text tabs need a selection of text alone. Text plus audio gives only Audio from these
  // three tests, and text plus video gives Video and Adjust.
  if (texts && !others && !audio) tabs.insert(tabs.end(), {ClipTab::text, ClipTab::textAnimate});
  if (others) tabs.insert(tabs.end(), {ClipTab::video, ClipTab::effects});
  if (audio) tabs.push_back(ClipTab::audio);
  if (selectedMulticamGroupId()) tabs.push_back(ClipTab::multicam);
  if (aiEditEligible() && !isMisconfigured()) tabs.push_back(ClipTab::ai);
  return tabs;
}

std::optional<InspectorView::ClipTab> InspectorView::activeTab() const {
  const std::vector<ClipTab> tabs = availableTabs();
  if (tabs.empty()) return std::nullopt;
  // Falls back to the first tab without touching the preference. With Adjust preferred, selecting
  // only audio shows Audio, and selecting a video again brings Adjust back.
  if (std::find(tabs.begin(), tabs.end(), preferredTab_) != tabs.end()) return preferredTab_;
  return tabs.front();
}

// The order is the priority: a running rubber band hides everything else, and selected clips win
// over a selected library item.
InspectorView::Mode InspectorView::mode() const {
  if (editor_->isMarqueeSelecting()) return Mode::marquee;
  if (selectedVisualClips().empty() && selectedAudioClips().empty())
    return selectedMediaAsset() ? Mode::asset : Mode::project;
  return Mode::clips;
}

void InspectorView::resolvePreferredTab() {
  const std::vector<Clip> visual = selectedVisualClips();
  const size_t count = visual.size() + selectedAudioClips().size();
  // A lone text clip always opens on Content, even if Animate was preferred. Any other selection
  // moves a Content preference to Video and leaves the remaining preferences alone.
  if (count == 1 && visual.size() == 1 && visual.front().mediaType == ClipType::text)
    preferredTab_ = ClipTab::text;
  else if (preferredTab_ == ClipTab::text)
    preferredTab_ = ClipTab::video;
  if (editor_->cropEditingActive()) editor_->setCropEditingActive(false);
  editor_->setBlurEditingActive(false);
}

// ---- What is shown ----

TitleTabBar* InspectorView::tabBar() const {
  return pane_ ? pane_->findChild<TitleTabBar*>() : nullptr;
}

InspectorView::Shape InspectorView::currentShape() const {
  Shape shape;
  shape.mode = mode();
  switch (shape.mode) {
    // Only the mode is recorded, so catching more clips refreshes the count and builds nothing.
    case Mode::marquee: break;
    case Mode::project: shape.projectHasLocation = editor_->projectURL().has_value(); break;
    case Mode::asset: {
      // Non-null here, because mode() answers asset only when this same lookup succeeds.
      const MediaAssetRef asset = selectedMediaAsset();
      shape.assetId = asset->id();
      shape.assetTabs = AssetDetails::offersTabs(*asset, isMisconfigured());
      shape.assetTab = preferredAssetTab_;
      break;
    }
    case Mode::clips: {
      shape.tabs = availableTabs();
      shape.active = activeTab();
      // The ids are compared in order, visual before audio, so a different selection rebuilds even
      // when the tabs stay the same.
      for (const Clip& c : selectedVisualClips()) shape.clipIds.push_back(c.id);
      for (const Clip& c : selectedAudioClips()) shape.clipIds.push_back(c.id);
      // Folds and the keyframe split are recorded for the Video tab only. On other tabs they keep
      // their defaults, and changing them there rebuilds nothing.
      if (shape.active == ClipTab::video) {
        shape.transformExpanded = transformExpanded_;
        shape.keyframesSplit = nonTextVisualClips().size() == 1 && editor_->keyframesPanelVisible();
      }
      if (shape.active == ClipTab::multicam) shape.multicamGroupId = selectedMulticamGroupId();
      break;
    }
  }
  return shape;
}

void InspectorView::sync() {
  syncQueued_ = false;
  if (!editor_) return;
  // Whatever asked for this sync may have changed the selection's clips.
  facts_.reset();
  // Refreshing or building a pane can lead back here. The nested call only asks for another pass,
  // so a pane is never replaced while it is being built. Each pass counts: one nested request
  // makes syncCount_ grow by 2.
  if (syncing_) {
    syncAgain_ = true;
    return;
  }
  syncing_ = true;
  do {
    syncAgain_ = false;
    ++syncCount_;
    const Shape shape = currentShape();
    if (shape_ && *shape_ == shape && pane_)
      pane_->refresh();
    else
      build(shape);
  } while (syncAgain_);
  syncing_ = false;
  facts_.reset();
}

// Runs only inside sync(), whose syncing_ flag keeps constructors called here from starting a
// second build. The shape must be the one just computed, since the asset is looked up again from
// the session.
void InspectorView::build(const Shape& shape) {
  ++buildCount_;
  shape_ = shape;
  if (pane_) {
    // A control of the old content may be the one whose signal got here.
    pane_->hide();
    root_->removeWidget(pane_);
    pane_->deleteLater();
    pane_ = nullptr;
  }
  switch (shape.mode) {
    case Mode::marquee: pane_ = new MarqueeSummary(*editor_); break;
    case Mode::project: {
      auto* settings = new ProjectSettingsPane(*editor_);
      auto* holder = new PaneHolder(settings, verticalScroll(settings));
      pane_ = holder;
      break;
    }
    case Mode::asset:
      pane_ = new AssetDetails(*this, selectedMediaAsset(), shape.assetTabs);
      break;
    case Mode::clips: pane_ = new ClipInspector(*this, shape.tabs, shape.active); break;
  }
  root_->addWidget(pane_, 1);
}

}  // namespace tremvalo
