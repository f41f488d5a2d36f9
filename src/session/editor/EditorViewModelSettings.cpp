// Keeping a timeline's frame rate and canvas in step with the media put on
// it: the check before a drop, and the one undoable settings change.
#include <cmath>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/TimelineEdits.h"

namespace tremvalo {
namespace {

bool holdsClips(const Timeline& t) {
  for (const Track& track : t.tracks)
    if (!track.clips.empty()) return true;
  return false;
}

// The media's rate as a whole number; none when unknown or when it does
// not round to a usable rate (the timeline then keeps its own).
std::optional<int64_t> roundedFPS(const MediaAsset& asset) {
  auto fps = asset.sourceFPS();
  if (!fps) return std::nullopt;
  auto rounded = checked::roundToInt<int64_t>(*fps);
  if (!rounded || *rounded < 1) return std::nullopt;
  return rounded;
}

std::optional<int64_t> positive(std::optional<int64_t> v) {
  if (v && *v > 0) return v;
  return std::nullopt;
}

// The same picture on a new canvas: a clip at its fitted size takes the
// new fit, anything else keeps its width and is stretched in height by the
// change of canvas aspect.
void refitClip(Clip& clip, const EditorViewModel::SourceSize& source, int64_t oldWidth, int64_t oldHeight,
               int64_t width, int64_t height) {
  const double sourceAspect = static_cast<double>(source.width) / static_cast<double>(source.height);
  const double oldAspect = static_cast<double>(oldWidth) / static_cast<double>(oldHeight);
  const double newAspect = static_cast<double>(width) / static_cast<double>(height);
  const double k = (sourceAspect / oldAspect) / (sourceAspect / newAspect);
  if (clip.scaleTrack && !clip.scaleTrack->empty()) {
    clip.transform.height *= k;
    for (auto& key : clip.scaleTrack->keyframes) key.value.b *= k;
    return;
  }
  const Transform oldFit = EditorViewModel::fitTransform(source.width, source.height, oldWidth, oldHeight);
  if (std::abs(clip.transform.width - oldFit.width) < 0.0001 &&
      std::abs(clip.transform.height - oldFit.height) < 0.0001) {
    const Transform newFit = EditorViewModel::fitTransform(source.width, source.height, width, height);
    clip.transform.width = newFit.width;
    clip.transform.height = newFit.height;
    return;
  }
  clip.transform.height *= k;
}

}  // namespace

EditorViewModel::ProjectSettingsAction EditorViewModel::checkProjectSettings(
    const std::vector<MediaAssetRef>& assets, bool adoptFPS) {
  const MediaAsset* video = nullptr;
  for (const MediaAssetRef& a : assets)
    if (a && a->type() == ClipType::video) {
      video = a.get();
      break;
    }
  if (!video) return ProjectSettingsAction::noChange();

  const Timeline& active = activeTimeline();
  const bool activeEmpty = !holdsClips(active);
  bool projectEmpty = adoptFPS;
  for (const Timeline& t : timelines_) projectEmpty = projectEmpty && !holdsClips(t);

  const std::optional<int64_t> mediaFPS = roundedFPS(*video);
  // Sizes that are not positive count as unknown.
  const std::optional<int64_t> mediaWidth = positive(video->sourceWidth());
  const std::optional<int64_t> mediaHeight = positive(video->sourceHeight());
  const bool takeFPS = projectEmpty && mediaFPS.has_value();
  const int64_t fps = takeFPS ? *mediaFPS : active.fps;
  const int64_t width = mediaWidth.value_or(active.width);
  const int64_t height = mediaHeight.value_or(active.height);

  if (!active.settingsConfigured) {
    // Never configured: the first video's settings are taken silently.
    applyTimelineSettings(fps, width, height);
    return ProjectSettingsAction::noChange();
  }
  if (!activeEmpty) return ProjectSettingsAction::noChange();
  const bool differ = width != active.width || height != active.height || fps != active.fps;
  return differ ? ProjectSettingsAction::mismatch(fps, width, height) : ProjectSettingsAction::noChange();
}

void EditorViewModel::applyTimelineSettings(int64_t fps, int64_t width, int64_t height) {
  const Timeline& active = activeTimeline();
  const int64_t oldFps = active.fps;
  const int64_t oldWidth = active.width;
  const int64_t oldHeight = active.height;

  if (fps >= 1 && oldFps >= 1 && fps != oldFps) {
    const double factor = static_cast<double>(fps) / static_cast<double>(oldFps);
    auto rescale = [factor](int64_t frame) {
      return checked::roundClamped<int64_t>(static_cast<double>(frame) * factor);
    };
    setCurrentFrame(rescale(currentFrame_));
    setSourcePlayheadFrame(rescale(sourcePlayheadFrame_));
    for (size_t i = 0; i < timelines_.size(); ++i)
      mutateTimeline(i, [factor](Timeline& t) { rescaleFrames(t, factor); });
    for (auto& entry : liveViewStates_) entry.second.playheadFrame = rescale(entry.second.playheadFrame);
  }

  if ((width != oldWidth || height != oldHeight) && !activeTimeline().tracks.empty())
    refitClipsForCanvas(oldWidth, oldHeight, width, height);

  std::vector<std::pair<std::string, bool>> configured;
  configured.reserve(timelines_.size());
  for (const Timeline& t : timelines_) configured.emplace_back(t.id, t.settingsConfigured);

  // The frame rate is the project's; the canvas is the active timeline's.
  for (size_t i = 0; i < timelines_.size(); ++i)
    mutateTimeline(i, [fps](Timeline& t) {
      t.fps = fps;
      t.settingsConfigured = true;
    });
  mutateActiveTimeline([&](Timeline& t) {
    t.width = width;
    t.height = height;
  });

  // Undone by the inverse change (which files the redo), not by copies.
  const bool filed = registerTimelineUndo([oldFps, oldWidth, oldHeight, configured](EditorViewModel& vm) {
    vm.applyTimelineSettings(oldFps, oldWidth, oldHeight);
    vm.restoreConfiguredFlags(configured);
  });
  if (filed) setUndoActionName("Change Project Settings");
  notifyTimelineChanged(true);
}

void EditorViewModel::refitClipsForCanvas(int64_t oldWidth, int64_t oldHeight, int64_t width,
                                          int64_t height) {
  if (oldWidth <= 0 || oldHeight <= 0 || width <= 0 || height <= 0) return;
  const size_t trackCount = activeTimeline().tracks.size();
  for (size_t ti = 0; ti < trackCount; ++ti) {
    const size_t clipCount = activeTimeline().tracks[ti].clips.size();
    for (size_t ci = 0; ci < clipCount; ++ci) {
      auto source = sourceDimensions(activeTimeline().tracks[ti].clips[ci]);
      if (!source) continue;
      mutateActiveTimeline([&](Timeline& t) {
        refitClip(t.tracks[ti].clips[ci], *source, oldWidth, oldHeight, width, height);
      });
    }
  }
}

void EditorViewModel::restoreConfiguredFlags(const std::vector<std::pair<std::string, bool>>& flags) {
  for (const auto& [id, flag] : flags) {
    for (size_t i = 0; i < timelines_.size(); ++i) {
      if (timelines_[i].id != id) continue;
      mutateTimeline(i, [flag = flag](Timeline& t) { t.settingsConfigured = flag; });
      break;
    }
  }
}

}  // namespace tremvalo
