// Adding a title: one text clip at the playhead on a new track of its own,
// its box fitted to the measured text. Measuring needs fonts, so a
// QGuiApplication.
#include <algorithm>

#include "core/models/TextLayout.h"
#include "core/platform/base/Checked.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

constexpr const char* kAddTextName = "Add Text";

// The box a text needs, in fractions of the canvas; the whole canvas when
// the canvas has no area (a fraction of nothing is no number to store).
Transform measuredBox(const std::optional<std::string>& content, const TextStyle& style, int64_t canvasWidth,
                      int64_t canvasHeight) {
  Transform box;
  if (canvasWidth < 1 || canvasHeight < 1) return box;
  const double w = static_cast<double>(canvasWidth);
  const double h = static_cast<double>(canvasHeight);
  const QSizeF size = TextLayout::naturalSize(content.value_or(""), style, 0.9 * w, h);
  box.width = size.width() / w;
  box.height = size.height() / h;
  return box;
}

void refreshPreviewPicture(const EditorViewModel& vm) {
  if (std::shared_ptr<VideoEngine> engine = vm.videoEngine()) engine->refreshVisuals();
}

void putBackAddedText(EditorViewModel& vm, const Clip& clip, const std::string& trackId);

// The undo of an added title: the clip leaves its track, and putting the
// very same clip back becomes the redo. A clip gone since leaves nothing.
void removeAddedText(EditorViewModel& vm, const std::string& clipId) {
  auto at = vm.findClip(clipId);
  if (!at) return;
  const Track& track = vm.activeTimeline().tracks[static_cast<size_t>(at->trackIndex)];
  const std::string trackId = track.id;
  const Clip clip = track.clips[static_cast<size_t>(at->clipIndex)];
  vm.mutateActiveTimeline([&](Timeline& t) {
    auto& clips = t.tracks[static_cast<size_t>(at->trackIndex)].clips;
    clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(at->clipIndex));
  });
  refreshPreviewPicture(vm);
  // The step keeps the name it was undone under.
  vm.registerTimelineUndo([clip, trackId](EditorViewModel& s) { putBackAddedText(s, clip, trackId); });
}

void putBackAddedText(EditorViewModel& vm, const Clip& clip, const std::string& trackId) {
  auto index = vm.activeTimeline().trackIndex(trackId);
  if (!index) return;
  vm.mutateActiveTimeline([&](Timeline& t) { t.tracks[static_cast<size_t>(*index)].clips.push_back(clip); });
  vm.sortClips(*index);
  refreshPreviewPicture(vm);
  vm.registerTimelineUndo([id = clip.id](EditorViewModel& s) { removeAddedText(s, id); });
}

}  // namespace

std::string EditorViewModel::addTextClip(const std::optional<std::string>& content, const TextStyle& style) {
  const int64_t duration = std::max<int64_t>(checked::mulSat(activeTimeline().fps, 3), 1);
  // Visual tracks lie above audio ones, so the top stays index 0. The new
  // track is its own "Add Track" registration; the event groups it with
  // the clip's below into one step.
  const int64_t trackIndex = insertTrack(0, ClipType::video);

  Clip clip;
  clip.mediaRef = "";
  clip.mediaType = ClipType::text;
  clip.sourceClipType = ClipType::text;
  clip.startFrame = std::max<int64_t>(currentFrame_, 0);
  clip.durationFrames = duration;
  clip.transform = measuredBox(content, style, activeTimeline().width, activeTimeline().height);
  clip.textContent = content;
  clip.textStyle = style;
  const std::string id = clip.id;

  mutateActiveTimeline([&](Timeline& t) { t.tracks[static_cast<size_t>(trackIndex)].clips.push_back(clip); });
  sortClips(trackIndex);
  if (registerTimelineUndo([id](EditorViewModel& vm) { removeAddedText(vm, id); })) nameStep(kAddTextName);
  setSelectedClipIds({id});
  refreshPicture();
  return id;
}

std::vector<std::string> EditorViewModel::placeTextClips(const std::vector<TextClipSpec>& specs,
                                                        bool clearExistingRegions, bool refreshVisuals) {
  if (specs.empty()) return {};
  const int64_t width = activeTimeline().width, height = activeTimeline().height;
  // Per track in start order (equal starts keep input order), so clearing
  // for a later spec cuts the clips placed before it on that track.
  std::map<int64_t, std::vector<size_t>> byTrack;
  for (size_t i = 0; i < specs.size(); ++i) byTrack[specs[i].trackIndex].push_back(i);
  std::vector<std::optional<std::string>> ids(specs.size());
  for (auto& [trackIndex, positions] : byTrack) {
    std::stable_sort(positions.begin(), positions.end(),
                     [&](size_t a, size_t b) { return specs[a].startFrame < specs[b].startFrame; });
    for (size_t i : positions) {
      const TextClipSpec& spec = specs[i];
      if (trackIndex < 0 || trackIndex >= static_cast<int64_t>(activeTimeline().tracks.size())) continue;
      const int64_t start = std::max<int64_t>(spec.startFrame, 0);
      const int64_t duration = std::max<int64_t>(spec.durationFrames, 1);
      if (clearExistingRegions) clearRegion(trackIndex, start, checked::addSat(start, duration), false, {});
      Clip clip;
      clip.mediaRef = "";
      clip.mediaType = ClipType::text;
      clip.sourceClipType = ClipType::text;
      clip.startFrame = start;
      clip.durationFrames = duration;
      clip.transform = spec.transform.value_or(measuredBox(spec.content, spec.style, width, height));
      clip.textContent = spec.content;
      clip.textStyle = spec.style;
      clip.textAnimation = spec.animation;
      clip.wordTimings = spec.words;
      clip.captionGroupId = spec.captionGroupId;
      ids[i] = clip.id;
      mutateActiveTimeline(
          [&](Timeline& t) { t.tracks[static_cast<size_t>(trackIndex)].clips.push_back(std::move(clip)); });
    }
  }
  for (const auto& [trackIndex, positions] : byTrack)
    if (trackIndex >= 0 && trackIndex < static_cast<int64_t>(activeTimeline().tracks.size())) sortClips(trackIndex);
  if (refreshVisuals) refreshPreviewPicture(*this);
  std::vector<std::string> placed;
  for (const auto& id : ids)
    if (id) placed.push_back(*id);
  return placed;
}

}  // namespace tremvalo
