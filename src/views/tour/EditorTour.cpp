/*
 * Runs a guided tour of the editor as a list of steps and an index into it. start() builds the
 * list for the session and applies step 0; advance() and goBack() then move through applyStep(),
 * which opens the panels a step needs before publishing the new index. Separately, widgets
 * register as anchors, and a watcher on each raises a revision signal when its geometry or
 * visibility changes. The setters emit only on a real change. The free functions at the end tie
 * the tour to a session and do nothing if the session carries another kind of tour.
 */
#include "views/tour/EditorTour.h"

#include <QEvent>

#include "core/models/MediaAsset.h"
#include "services/app/AppServices.h"
#include "services/search/models/VisualModelLoader.h"

namespace tremvalo {

namespace {

// The texts are decoded as UTF-8, so literals passed here may hold non-ASCII characters.
TourStep spotlight(TourTarget target, const char* title, const char* instruction) {
  return {TourStep::Kind::spotlight, target, QString::fromUtf8(title), QString::fromUtf8(instruction)};
}

// The steps from the preview on; the same for every session.
const std::vector<TourStep>& fixedTail() {
  // Built on the first call and shared afterwards; makeSteps() copies it. The outro has no target
  // and must stay last, because advancing past the end of the list ends the tour.
  static const std::vector<TourStep> tail = {
      spotlight(TourPanel::preview, "Прев'ю", "This is your preview panel to play a selected media or the whole timeline."),
      spotlight(TourAnchorID::screenshotButton, "Screenshot a frame",
                "Take a screenshot of the preview and use it as a reference for generation. Particularly useful for "
                "creating AI transitions."),
      spotlight(TourPanel::inspector, "Інспектор", "This is your inspector panel. Select a clip from the timeline to edit it."),
      spotlight(TourPanel::timeline, "Timeline",
                "Your timeline: the top half is video, the bottom half is audio. This is where you edit. Right-click a "
                "clip for some cool AI features such as upscale, edit, or generate music."),
      spotlight(TourAnchorID::timelineRuler, "Select a range",
                "This is the timeline ruler. Shift+drag on the ruler to select a range to render. You can pick any slot "
                "to AI edit or generate music that fits that range."),
      spotlight(TourPanel::agent, "AI agent",
                "Chat with your agent! It can generate content, edit clips, organize your assets, and much more. Start "
                "by signing in, or bring your own Anthropic API key."),
      spotlight(TourAnchorID::skillsButton, "Skills",
                "Open Skills to browse community playbooks, create your own, or add them to other agents."),
      {TourStep::Kind::outro, std::nullopt, QStringLiteral("You're all set"),
       QStringLiteral("Start creating, or explore these to get the most out of Tremvalo Studio.")},
  };
  return tail;
}

// Posts one queued revision bump per move, resize, show or hide of an anchor.
class AnchorWatcher : public QObject {
 public:
  static constexpr const char* kName = "tourAnchorWatcher";
  // The view owns the watcher, so the two are destroyed together. The object name is what
  // registerAnchor() looks for to avoid adding a second one.
  AnchorWatcher(QWidget* view, EditorTour& tour) : QObject(view), tour_(&tour) {
    setObjectName(QLatin1String(kName));
    view->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
        // Queued, so listeners run later from the event loop and not in the middle of the view's
        // own event handling. The tour is the call's context, so a pending call is dropped if the
        // tour is destroyed first.
        QMetaObject::invokeMethod(
            tour_,
            [tour = tour_] {
              if (tour) tour->bumpAnchorRevision();
            },
            Qt::QueuedConnection);
        break;
      default: break;
    }
    // Returning false lets the view receive the event as usual.
    return false;
  }

 private:
  QPointer<EditorTour> tour_;
};

}  // namespace

EditorTour::EditorTour(ModelQuery smartSearchStep) : modelQuery_(std::move(smartSearchStep)) {}

// Gives null when the session's tour is of another type, so callers must check the result.
EditorTour* EditorTour::of(EditorViewModel& session) { return dynamic_cast<EditorTour*>(&session.tour()); }

// The order here is the order of the tour. There are five opening steps, an optional search step
// and eight closing ones, so the list holds 13 or 14. The search step comes in two forms: one
// gives the reason the feature is unavailable, the other offers the download.
std::vector<TourStep> EditorTour::makeSteps(EditorViewModel& editor, SmartSearchStep smartSearch) {
  std::vector<TourStep> steps = {
      {TourStep::Kind::intro, std::nullopt, QStringLiteral("Навчання"),
       QStringLiteral("Швидко оглянемо робочий простір і те, що в ньому можна робити.")},
      spotlight(TourPanel::media, "Media panel", "This is where all your footage and assets live."),
      spotlight(TourAnchorID::importButton, "Import footage",
                "Import your footage here, or drag and drop, or copy-paste, into the media panel."),
      spotlight(TourAnchorID::generateButton, "Generate", "Click Generate to open the generation panel."),
      spotlight(TourAnchorID::generation, "Generation panel",
                "Generate video, image, or audio with different models and settings. Drag assets from the media "
                "panel above into the reference frame."),
  };
  if (smartSearch == SmartSearchStep::unavailable)
    steps.push_back({TourStep::Kind::spotlight, TourAnchorID::smartSearch, QStringLiteral("Розумний пошук"),
                     QStringLiteral("Пошук кліпів за описом у цій збірці недоступний: %1. Пошук по словах із "
                                    "транскрипту працює одразу, без завантаження.")
                         .arg(VisualModelLoader::unavailableReason())});
  else if (smartSearch == SmartSearchStep::download)
    steps.push_back(spotlight(TourAnchorID::smartSearch, "Розумний пошук",
                              "Download a local model to index your media, so you or your agent can search any clips "
                              "by describing them. The model runs on-device and nothing leaves your computer."));
  steps.insert(steps.end(), fixedTail().begin(), fixedTail().end());
  return steps;
}

// The query is worth asking only if the session has a video or image, so it runs at the first such
// asset and its answer is final. Null assets are skipped, and an empty query means no search step.
EditorTour::SmartSearchStep EditorTour::smartSearchStep(EditorViewModel& editor) const {
  if (!modelQuery_) return SmartSearchStep::none;
  for (const MediaAssetRef& asset : editor.mediaAssets())
    if (asset && (asset->type() == ClipType::video || asset->type() == ClipType::image)) return modelQuery_();
  return SmartSearchStep::none;
}

// The order matters: applyStep() ignores its call without an editor or with an index outside the
// list. The steps are fixed here, so media imported during the tour adds no search step until the
// next start. On a restart, stepsChanged is emitted while the old index still stands.
void EditorTour::start(EditorViewModel& editor) {
  editor_ = &editor;
  setSteps(makeSteps(editor, smartSearchStep(editor)));
  applyStep(0);
}

void EditorTour::applyStep(int index) {
  if (!editor_ || index < 0 || index >= int(steps_.size())) return;
  EditorViewModel& e = *editor_;
  // A maximized panel is released first, since the step's target may lie in another panel.
  if (e.maximizedPanel()) e.setMaximizedPanel(std::nullopt);
  const TourStep& step = steps_[size_t(index)];
  // True for one target alone, so the generation panel opens on step 4 and closes again on any
  // other step, whichever direction the user comes from.
  bool generation = false;
  if (step.kind == TourStep::Kind::spotlight && step.target) {
    if (const auto* panel = std::get_if<TourPanel>(&*step.target)) {
      if (*panel == TourPanel::media) e.setMediaPanelVisible(true);
      if (*panel == TourPanel::inspector) e.setInspectorPanelVisible(true);
      if (*panel == TourPanel::agent) e.setAgentPanelVisible(true);
    } else {
      switch (std::get<TourAnchorID>(*step.target)) {
        case TourAnchorID::importButton:
        case TourAnchorID::generateButton:
        case TourAnchorID::smartSearch: e.setMediaPanelVisible(true); break;
        case TourAnchorID::generation:
          e.setMediaPanelVisible(true);
          generation = true;
          break;
        case TourAnchorID::skillsButton: e.setAgentPanelVisible(true); break;
        case TourAnchorID::screenshotButton:
        case TourAnchorID::timelineRuler: break;
      }
    }
  }
  if (e.showGenerationPanel() != generation) e.setShowGenerationPanel(generation);
  // Set last, so the panels have already been asked to show when stepIndexChanged reaches its
  // listeners.
  setStepIndex(index);
}

// Does nothing unless a tour is running. On the last of 13 steps the index is 12, next is 13, and
// the tour ends.
void EditorTour::advance() {
  if (!stepIndex_) return;
  const int next = *stepIndex_ + 1;
  if (next >= 0 && next < int(steps_.size()))
    applyStep(next);
  else
    end();
}

void EditorTour::goBack() {
  if (stepIndex_ && *stepIndex_ > 0) applyStep(*stepIndex_ - 1);
}

// Clears the position but keeps the steps and leaves the panels as the last step set them. A
// second call emits nothing.
void EditorTour::end() {
  setStepIndex(std::nullopt);
  setTargetFrame(std::nullopt);
}

std::optional<TourStep> EditorTour::currentStep() const {
  // The upper bound matters during a restart: with index 13 of 14 steps and a new list of 13, a
  // stepsChanged listener gets no step instead of reading past the end.
  if (!stepIndex_ || *stepIndex_ < 0 || *stepIndex_ >= int(steps_.size())) return std::nullopt;
  return steps_[size_t(*stepIndex_)];
}

// Leaves out the intro and outro, so the lists built here give 11, or 12 with the search step.
int EditorTour::spotlightCount() const {
  return int(std::count_if(steps_.begin(), steps_.end(), [](const TourStep& s) { return s.kind == TourStep::Kind::spotlight; }));
}

void EditorTour::setStepIndex(std::optional<int> index) {
  if (index == stepIndex_) return;
  stepIndex_ = index;
  emit stepIndexChanged();
}

void EditorTour::setSteps(std::vector<TourStep> steps) {
  if (steps == steps_) return;
  steps_ = std::move(steps);
  emit stepsChanged();
}

void EditorTour::setTargetFrame(std::optional<QRectF> frame) {
  if (frame == targetFrame_) return;
  targetFrame_ = frame;
  emit targetFrameChanged();
}

// The number carries no position; a change tells listeners to read the anchors' geometry again.
void EditorTour::bumpAnchorRevision() {
  ++anchorRevision_;
  emit anchorRevisionChanged();
}

// Null both for an id that was never registered and for a view since destroyed, as the map holds
// weak pointers.
QWidget* EditorTour::anchorView(TourAnchorID id) const {
  auto it = anchorViews_.find(id);
  return it == anchorViews_.end() ? nullptr : it->second.data();
}

// A later view replaces the earlier one under the same id, and a null view clears the slot. A view
// registered under two ids still gets one watcher. The search covers direct children only, because
// a nested anchor's watcher would otherwise be mistaken for this view's own.
void EditorTour::registerAnchor(TourAnchorID id, QWidget* view) {
  QPointer<QWidget>& slot = anchorViews_[id];
  if (slot == view) return;
  slot = view;
  // By name: the watcher has no meta-object of its own to look it up by type.
  if (view && !view->findChild<QObject*>(QLatin1String(AnchorWatcher::kName), Qt::FindDirectChildrenOnly))
    new AnchorWatcher(view, *this);
}

std::unique_ptr<TourController> makeSessionTour() {
  // The lambda is stored, not run, so the model's state is read at each start that finds visual
  // media. A model that is installed, in another state or switched off yields no step.
  return std::make_unique<EditorTour>([] {
    const VisualModelLoader& loader = VisualModelLoader::shared();
    if (loader.state() != VisualModelLoader::State::notInstalled || !loader.enabled())
      return EditorTour::SmartSearchStep::none;
    return VisualModelLoader::downloadOffered() ? EditorTour::SmartSearchStep::download
                                                : EditorTour::SmartSearchStep::unavailable;
  });
}

void startSessionTour(EditorViewModel& session) {
  if (EditorTour* tour = EditorTour::of(session)) tour->start(session);
}

// Views can call this without knowing which kind of tour the session has.
void tourAnchor(QWidget* view, EditorViewModel& session, TourAnchorID id) {
  if (EditorTour* tour = EditorTour::of(session)) tour->registerAnchor(id, view);
}

}  // namespace tremvalo
