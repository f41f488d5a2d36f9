// The project's speaker registry as the speech tab edits it, and the
// waveform tints it gives this session's timeline while speaker marking
// is on. Registry edits are saved by the checkpoint autosave and are never
// undo steps, so undo never brings a removed speaker back.
#include <algorithm>
#include <cmath>

#include <QColor>

#include "editor/viewmodel/EditorViewModel.h"

namespace tremvalo {
namespace {

constexpr double kTintAlpha = 0.8;

EditorViewModel::SpeakerRGBA shown(const std::vector<double>& stored) {
  if (stored.size() != 4) return EditorViewModel::kSystemBlue;
  for (double v : stored)
    if (!std::isfinite(v)) return EditorViewModel::kSystemBlue;
  return {stored[0], stored[1], stored[2], stored[3]};
}

}  // namespace

const std::array<EditorViewModel::SpeakerRGBA, 8>& EditorViewModel::speakerPalette() {
  // The platform's named system colours, in sRGB.
  static const std::array<SpeakerRGBA, 8> palette = {{
      {0.0, 122.0 / 255, 1.0, 1.0},                // blue
      {52.0 / 255, 199.0 / 255, 89.0 / 255, 1.0},  // green
      {1.0, 149.0 / 255, 0.0, 1.0},                // orange
      {175.0 / 255, 82.0 / 255, 222.0 / 255, 1.0}, // purple
      {1.0, 45.0 / 255, 85.0 / 255, 1.0},          // pink
      {48.0 / 255, 176.0 / 255, 199.0 / 255, 1.0}, // teal
      {1.0, 204.0 / 255, 0.0, 1.0},                // yellow
      {88.0 / 255, 86.0 / 255, 214.0 / 255, 1.0},  // indigo
  }};
  return palette;
}

std::vector<EditorViewModel::ProjectSpeaker> EditorViewModel::projectSpeakers() const {
  std::vector<ProjectSpeaker> out;
  for (const SpeakerRegistryEntry& e : speakerRegistry_) out.push_back({e.id, e.name, shown(e.color)});
  return out;
}

void EditorViewModel::renameSpeaker(int64_t id, const std::string& name) {
  std::vector<SpeakerRegistryEntry> registry = speakerRegistry_;
  auto it = std::find_if(registry.begin(), registry.end(), [&](const auto& e) { return e.id == id; });
  if (it == registry.end()) return;
  it->name = name;
  setSpeakerRegistry(std::move(registry));
  if (onProjectCheckpointRequired) onProjectCheckpointRequired();
}

void EditorViewModel::setSpeakerColor(int64_t id, const SpeakerRGBA& color) {
  std::vector<SpeakerRegistryEntry> registry = speakerRegistry_;
  auto it = std::find_if(registry.begin(), registry.end(), [&](const auto& e) { return e.id == id; });
  if (it == registry.end()) return;
  const SpeakerRGBA c = shown({color.begin(), color.end()});
  it->color = {c.begin(), c.end()};
  setSpeakerRegistry(std::move(registry));
  if (onProjectCheckpointRequired) onProjectCheckpointRequired();
  syncSpeakerColors();
}

void EditorViewModel::removeSpeaker(int64_t id) {
  std::vector<SpeakerRegistryEntry> registry = speakerRegistry_;
  std::erase_if(registry, [&](const SpeakerRegistryEntry& e) { return e.id == id; });
  setSpeakerRegistry(std::move(registry));
  SpeakerAssignments assignments = speakerAssignments_;
  for (auto& [ref, labels] : assignments) std::erase_if(labels, [&](const auto& l) { return l.second == id; });
  setSpeakerAssignments(std::move(assignments));
  if (onProjectCheckpointRequired) onProjectCheckpointRequired();
  mediaVisualCache_->clearSpeakerInMasks(id);
  syncSpeakerColors();
}

void EditorViewModel::syncSpeakerColors() {
  std::map<int64_t, QColor> tints;
  if (markSpeakers_)
    for (const ProjectSpeaker& s : projectSpeakers()) {
      auto unit = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); };
      QColor c = QColor::fromRgbF(unit(s.color[0]), unit(s.color[1]), unit(s.color[2]));
      c.setAlphaF(static_cast<float>(kTintAlpha));
      tints[s.id] = c;
    }
  mediaVisualCache_->setSpeakerTints(std::move(tints));
  mediaVisualCache_->redrawTimelineView();
}

}  // namespace tremvalo
