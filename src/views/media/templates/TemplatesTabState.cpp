/*
 * Turns the tab's stored choices, together with the library and the timeline's rate, into the
 * layout to apply, and carries out the apply and hand-off actions. resolvedAssignments() is the
 * centre: the button state, the length, the window names, the tool request and the agent draft all
 * go through it, so they agree on which item sits where. Results aren't cached, so a changed
 * library takes effect on the next call.
 */
#include "views/media/templates/TemplatesTabState.h"

#include <cmath>
#include <set>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "engine/editor/ToolError.h"
#include "services/agent/tools/ToolExecutor.h"
#include "session/editor/EditorViewModel.h"
#include "views/media/reels/ReelsTabState.h"

namespace tremvalo {

namespace {

// Replaces an image's own duration() in durationFrames(), so a layout of images alone lasts 5 s,
// or 150 frames at 30 fps.
constexpr double kImageSeconds = 5;

std::string shortDuration(double seconds) {
  // Written as a negated comparison so that NaN gets the dash as well as zero and negative values.
  if (!(seconds > 0)) return "—";
  return ReelsTabState::durationLabel(seconds);
}

}  // namespace

// An id that matches no template falls back to the first one, so the list must never be empty.
const LayoutTemplate& TemplatesTabState::chosenTemplate() const {
  for (const LayoutTemplate& t : LayoutTemplate::all())
    if (t.id == selectedTemplateId) return t;
  return LayoutTemplate::all().front();
}

// A stored variant counts only if it parses and belongs to the chosen template; otherwise the
// template's own layout is used.
VideoLayout TemplatesTabState::layout() const {
  const LayoutTemplate& t = chosenTemplate();
  if (variantRaw)
    if (auto chosen = videoLayoutFromString(*variantRaw))
      for (const LayoutTemplate::Variant& v : t.variants)
        if (v.layout == *chosen) return *chosen;
  return t.layout;
}

std::vector<MediaAssetRef> TemplatesTabState::visualAssets(const std::vector<MediaAssetRef>& library) {
  std::vector<MediaAssetRef> out;
  // Skips null references and items whose duration is negative or NaN. A length of exactly 0
  // passes: the item is listed, but durationFrames() then gives 0 and canApply() refuses.
  for (const MediaAssetRef& a : library)
    if (a && (a->type() == ClipType::video || a->type() == ClipType::image) && a->duration() >= 0) out.push_back(a);
  return out;
}

std::vector<TemplatesTabState::Assignment> TemplatesTabState::resolvedAssignments(
    const std::vector<MediaAssetRef>& library) const {
  const std::vector<MediaAssetRef> visual = visualAssets(library);
  std::set<std::string> used;
  std::vector<Assignment> out;
  for (const LayoutSlot& slot : layoutSlots(layout())) {
    MediaAssetRef chosen;
    // An explicit choice is taken even if an earlier window uses the same item, so one clip can
    // fill several windows.
    if (auto it = slotAssignments.find(slot.id); it != slotAssignments.end())
      for (const MediaAssetRef& a : visual)
        if (a->id() == it->second) {
          chosen = a;
          break;
        }
    // Reached without a choice, or when the chosen item is no longer in the library.
    if (!chosen)
      for (const MediaAssetRef& a : visual)
        if (!used.count(a->id())) {
          chosen = a;
          break;
        }
    // An unfilled window is left out, which makes the result shorter than the slot list;
    // canApply() relies on that. Two windows and one video give one assignment, so applying is
    // off.
    if (!chosen) continue;
    used.insert(chosen->id());
    out.push_back({slot, chosen});
  }
  return out;
}

int64_t TemplatesTabState::durationFrames(const std::vector<MediaAssetRef>& library, int64_t fps) const {
  const auto assignments = resolvedAssignments(library);
  if (assignments.empty()) return 0;
  double shortest = std::numeric_limits<double>::infinity();
  // A 12 s video beside an image gives min(12, 5) = 5 s.
  for (const Assignment& a : assignments)
    shortest = std::min(shortest, a.asset->type() == ClipType::image ? kImageSeconds : a.asset->duration());
  if (!(shortest > 0)) return 0;
  const auto frames = checked::toInt<int64_t>(double(std::max<int64_t>(fps, 1)) * shortest);
  // A conversion without a result gives 0, which blocks applying; a converted 0 is raised to one
  // frame.
  return frames ? std::max<int64_t>(*frames, 1) : 0;
}

bool TemplatesTabState::canApply(const std::vector<MediaAssetRef>& library, int64_t fps) const {
  if (isApplying) return false;
  return resolvedAssignments(library).size() == layoutSlots(layout()).size() && durationFrames(library, fps) > 0;
}

// Goes back from whole frames to seconds, so the label shows the length really requested. The rate
// has the same lower bound of 1 as in durationFrames(): 150 frames at 30 fps read as 5 s.
std::string TemplatesTabState::durationLabel(const std::vector<MediaAssetRef>& library, int64_t fps) const {
  return shortDuration(double(durationFrames(library, fps)) / double(std::max<int64_t>(fps, 1)));
}

std::string TemplatesTabState::assignedName(const std::string& slotId, const std::vector<MediaAssetRef>& library) const {
  for (const Assignment& a : resolvedAssignments(library))
    if (a.slot.id == slotId) return a.asset->name();
  return "Виберіть відео";
}

std::string TemplatesTabState::variantName() const {
  const LayoutTemplate& t = chosenTemplate();
  if (t.variants.empty()) return {};
  for (const LayoutTemplate::Variant& v : t.variants)
    if (v.layout == layout()) return v.name;
  // Used when the current layout is the template's own and no variant lists it.
  return t.variants.front().name;
}

// Window choices are keyed by slot id and belong to the old layout, so they go; the fit setting is
// kept.
void TemplatesTabState::selectTemplate(const std::string& id) {
  selectedTemplateId = id;
  variantRaw.reset();
  slotAssignments.clear();
  success.reset();
}

Json TemplatesTabState::layoutRequest(const std::vector<MediaAssetRef>& library, int64_t fps,
                                      int64_t currentFrame) const {
  Json windows = Json::array();
  for (const Assignment& a : resolvedAssignments(library))
    windows.push_back({{"slot", a.slot.id}, {"mediaRef", a.asset->id()}});
  // A negative playhead counts as 0. From frame 90 with 150 frames, the request spans 90 to 240,
  // and the saturating sum can't overflow.
  const int64_t start = std::max<int64_t>(currentFrame, 0);
  return Json{{"layout", std::string(toString(layout()))},
              {"slots", std::move(windows)},
              {"startFrame", start},
              {"endFrame", checked::addSat(start, durationFrames(library, fps))},
              {"fit", fit == LayoutFit::fit ? "fit" : "fill"}};
}

// Works with partly filled windows too, since the hand-off isn't gated by canApply().
std::string TemplatesTabState::agentDraft(const std::vector<MediaAssetRef>& library) const {
  std::string videos;
  for (const Assignment& a : resolvedAssignments(library)) {
    if (!videos.empty()) videos += "; ";
    videos += LayoutTemplate::slotName(a.slot.id) + ": " + a.asset->name();
  }
  return "Застосуй шаблон компоновки «" + chosenTemplate().name + "» (apply_layout " +
         std::string(toString(layout())) + ", fit " + (fit == LayoutFit::fit ? "fit" : "fill") + ") з відео: " +
         videos + ". Постав від плейхеда, підбери тривалість за змістом і скажи, що ще покращити.";
}

// Old messages are cleared before the check, so a refused call leaves both empty. The request is
// built in full before the tool edits anything, and both handlers fall through to the reset of
// isApplying.
void TemplatesTabState::apply(EditorViewModel& editor) {
  note.reset();
  success.reset();
  const std::vector<MediaAssetRef>& library = editor.mediaAssets();
  const int64_t fps = editor.activeTimeline().fps;
  if (!canApply(library, fps)) return;
  const Json request = layoutRequest(library, fps, editor.currentFrame());
  isApplying = true;
  try {
    ToolExecutor executor(&editor);
    (void)executor.applyLayout(editor, request);
    success = "Шаблон «" + chosenTemplate().name + "» застосовано від плейхеда.";
  } catch (const ToolError& e) {
    note = e.message;
  } catch (const std::exception& e) {
    note = std::string(e.what());
  }
  isApplying = false;
}

// The new chat comes first, so the draft lands there and not in the conversation that was open.
void TemplatesTabState::handoffToAgent(EditorViewModel& editor) const {
  const std::string draft = agentDraft(editor.mediaAssets());
  editor.agentService().newChat();
  editor.agentService().setDraftText(draft);
  editor.setAgentPanelVisible(true);
}

}  // namespace tremvalo
