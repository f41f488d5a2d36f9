#pragma once
// What the templates tab remembers and everything it derives from that,
// the session's library and the active timeline: the chosen look and
// corner, which item goes into each window, the length of the applied
// layout, the layout request and the draft handed to the agent. Plain
// code; the tab only draws it. Main thread (library items are read).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/json/Json.h"
#include "engine/editor/SessionTypes.h"
#include "views/media/templates/LayoutTemplate.h"

namespace tremvalo {

class EditorViewModel;

struct TemplatesTabState {
  std::string selectedTemplateId = LayoutTemplate::all().front().id;
  std::optional<std::string> variantRaw;
  std::map<std::string, std::string> slotAssignments;  // slot id → asset id
  LayoutFit fit = LayoutFit::fill;
  std::optional<std::string> note;
  std::optional<std::string> success;
  bool isApplying = false;
  bool templatesExpanded = true;
  bool slotsExpanded = true;

  struct Assignment {
    LayoutSlot slot;
    MediaAssetRef asset;
  };

  const LayoutTemplate& chosenTemplate() const;
  VideoLayout layout() const;
  // Videos and images of the library in library order.
  static std::vector<MediaAssetRef> visualAssets(const std::vector<MediaAssetRef>& library);
  // Filled windows in slot order: an explicit choice still in the library,
  // else the first item no earlier window uses.
  std::vector<Assignment> resolvedAssignments(const std::vector<MediaAssetRef>& library) const;
  // The shortest item (an image counts 5 s) in frames at max(fps, 1).
  int64_t durationFrames(const std::vector<MediaAssetRef>& library, int64_t fps) const;
  bool canApply(const std::vector<MediaAssetRef>& library, int64_t fps) const;
  std::string durationLabel(const std::vector<MediaAssetRef>& library, int64_t fps) const;
  // The item in the window, "Виберіть відео" for an empty one.
  std::string assignedName(const std::string& slotId, const std::vector<MediaAssetRef>& library) const;
  // The name of the corner shown in the "Кут" menu.
  std::string variantName() const;

  // A gallery tap: the look, with the corner, choices and success cleared.
  void selectTemplate(const std::string& id);
  // The apply_layout arguments from the playhead.
  Json layoutRequest(const std::vector<MediaAssetRef>& library, int64_t fps, int64_t currentFrame) const;
  std::string agentDraft(const std::vector<MediaAssetRef>& library) const;

  // "Застосувати шаблон": the layout through the agent's tool, one undo
  // step; the outcome lands in note or success.
  void apply(EditorViewModel& editor);
  // "Доручити агенту": a new chat with the draft, the agent panel shown.
  void handoffToAgent(EditorViewModel& editor) const;
};

}  // namespace tremvalo
