// The active timeline, clip lookup and clip placement. Nothing here
// registers undo or rebuilds the preview; the callers do.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/FrameCount.h"
#include "core/platform/base/QtFileName.h"
#include "engine/compositing/StillImageMovie.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

// Source frames cut off at the clip's two ends; none when a product of
// seconds and rate does not fit a frame count.
struct Trims {
  int64_t start = 0;
  int64_t end = 0;
};

// All counts are in frames at the timeline's rate. With a segment, the start comes from its lower
// bound and the caller's own trims are ignored.
std::optional<Trims> placementTrims(double assetSeconds, int64_t fps, int64_t duration,
                                    const std::optional<SourceSegment>& segment,
                                    std::optional<int64_t> trimStartFrame,
                                    std::optional<int64_t> trimEndFrame) {
  const double rate = static_cast<double>(fps);
  // Media lengths drop the fraction.
  auto assetFrames = wholeFramesIn(assetSeconds, rate);
  if (!assetFrames) return std::nullopt;
  if (segment) {
    auto srcStart = checked::toInt<int64_t>(segment->lowerBound * rate);
    if (!srcStart) return std::nullopt;
    auto rest = checked::sub(*assetFrames, *srcStart);
    if (!rest) return std::nullopt;
    // A 10 s asset at 30 fps has 300 frames. A segment from 2 s starts at 60 and leaves 240, so a
    // 90-frame clip trims 150 off the end. A clip longer than what is left gets an end trim of 0.
    return Trims{*srcStart, std::max<int64_t>(0, checked::subSat(*rest, duration))};
  }
  Trims t;
  // A negative start trim counts as none.
  t.start = std::max<int64_t>(0, trimStartFrame.value_or(0));
  if (*assetFrames < 1) {
    t.end = trimEndFrame.value_or(0);  // stills have no length to cut from
    return t;
  }
  const int64_t rest =
      std::max<int64_t>(0, checked::subSat(checked::subSat(*assetFrames, t.start), duration));
  // The caller's end trim can be shorter than what is left but not longer. With 300 frames, a
  // start trim of 50 and a duration of 100, 150 are left: a request for 200 becomes 150, and one
  // for 20 stays 20.
  t.end = trimEndFrame ? std::min(rest, *trimEndFrame) : rest;
  return t;
}

}  // namespace

// There must be at least one timeline; the assert checks this only in debug builds. An active id
// that matches none falls back to the first timeline.
size_t EditorViewModel::activeTimelineIndex() const {
  assert(!timelines_.empty());
  for (size_t i = 0; i < timelines_.size(); ++i)
    if (timelines_[i].id == activeTimelineId_) return i;
  return 0;
}

// A reference into timelines_, so code that changes the list or its timelines must fetch it again;
// timeline() gives a copy to keep.
const Timeline& EditorViewModel::activeTimeline() const { return timelines_[activeTimelineIndex()]; }

Timeline EditorViewModel::timeline() const { return activeTimeline(); }

// Stores the timeline by id, makes it active and makes sure it has a tab. A known id overwrites
// that timeline, whichever is active.
void EditorViewModel::setTimeline(const Timeline& v) {
  auto same =
      std::find_if(timelines_.begin(), timelines_.end(), [&](const Timeline& t) { return t.id == v.id; });
  if (same != timelines_.end()) {
    mutateTimeline(static_cast<size_t>(same - timelines_.begin()), [&](Timeline& t) { t = v; });
  } else {
    // A new id takes over the active timeline and its tab.
    const size_t index = activeTimelineIndex();
    // The old id is saved first, because the assignment below overwrites it and the tab list still
    // refers to it.
    const std::string replaced = timelines_[index].id;
    mutateTimeline(index, [&](Timeline& t) { t = v; });
    std::vector<std::string> tabs = openTimelineIds_;
    std::replace(tabs.begin(), tabs.end(), replaced, v.id);
    setOpenTimelineIds(std::move(tabs));
  }
  // Comes after the timeline is stored, since activeTimelineIndex falls back to the first timeline
  // for an id it cannot find.
  setActiveTimelineId(v.id);
  // Covers a timeline whose tab was closed, and a replaced one that had no tab to take over.
  if (std::find(openTimelineIds_.begin(), openTimelineIds_.end(), v.id) == openTimelineIds_.end()) {
    std::vector<std::string> tabs = openTimelineIds_;
    tabs.push_back(v.id);
    setOpenTimelineIds(std::move(tabs));
  }
}

void EditorViewModel::mutateActiveTimeline(const std::function<void(Timeline&)>& f) {
  mutateTimeline(activeTimelineIndex(), f);
}

std::optional<Timeline> EditorViewModel::timeline(const std::string& id) const {
  for (const Timeline& t : timelines_)
    if (t.id == id) return t;
  return std::nullopt;
}

// Searches the active timeline only. The indexes hold until tracks or clips are added, removed or
// sorted, so keep the id rather than the location across an edit.
std::optional<ClipLocation> EditorViewModel::findClip(const std::string& id) const {
  const Timeline& active = activeTimeline();
  for (size_t ti = 0; ti < active.tracks.size(); ++ti) {
    const auto& clips = active.tracks[ti].clips;
    for (size_t ci = 0; ci < clips.size(); ++ci)
      if (clips[ci].id == id) return ClipLocation{static_cast<int64_t>(ti), static_cast<int64_t>(ci)};
  }
  return std::nullopt;
}

// Returns a copy, which survives later edits but does not follow them.
std::optional<Clip> EditorViewModel::clipFor(const std::string& id) const {
  auto at = findClip(id);
  if (!at) return std::nullopt;
  return activeTimeline().tracks[at->trackIndex].clips[at->clipIndex];
}

// Returns the ids of the clips placed, the main clip first and its linked audio second. The list
// is empty when the track index is invalid or the trims do not fit a frame count, and the timeline
// is then unchanged.
std::vector<std::string> EditorViewModel::placeClip(const MediaAsset& asset, int64_t trackIndex,
                                                    int64_t startFrame, int64_t durationFrames,
                                                    bool addLinkedAudio,
                                                    std::optional<int64_t> linkedAudioTrackIndex,
                                                    std::optional<SourceSegment> sourceSegment,
                                                    std::optional<int64_t> trimStartFrame,
                                                    std::optional<int64_t> trimEndFrame) {
  const Timeline& active = activeTimeline();
  if (!checked::validIndex(trackIndex, active.tracks.size())) return {};
  // Linked audio is made only on a video track, from a video or sequence that has sound; otherwise
  // the request is ignored and one clip is placed.
  const bool linked = addLinkedAudio && active.tracks[trackIndex].type == ClipType::video &&
                      asset.hasAudio() &&
                      (asset.type() == ClipType::video || asset.type() == ClipType::sequence);
  auto trims = placementTrims(asset.duration(), active.fps, durationFrames, sourceSegment, trimStartFrame,
                              trimEndFrame);
  // A length or segment start beyond a frame count places nothing.
  if (!trims) return {};

  Clip clip;
  clip.mediaRef = asset.id();
  clip.mediaType = asset.type();
  clip.sourceClipType = asset.type();
  clip.startFrame = startFrame;
  clip.durationFrames = durationFrames;
  clip.trimStartFrame = trims->start;
  clip.trimEndFrame = trims->end;
  clip.transform = fitTransform(asset, active.width, active.height);
  if (linked) clip.linkGroupId = uuid::make();

  std::vector<std::string> ids{clip.id};
  const std::optional<std::string> link = clip.linkGroupId;
  mutateActiveTimeline([&](Timeline& t) { t.tracks[trackIndex].clips.push_back(clip); });
  sortClips(trackIndex);
  if (!link) return ids;

  // The caller's audio track is used when its index is valid; otherwise one is found or created.
  // That may add a track, so the count is read afresh here and below.
  int64_t audioTrack =
      linkedAudioTrackIndex && checked::validIndex(*linkedAudioTrackIndex, activeTimeline().tracks.size())
          ? *linkedAudioTrackIndex
          : resolveOrCreateAudioTrack(startFrame, durationFrames);
  if (!checked::validIndex(audioTrack, activeTimeline().tracks.size())) return ids;

  // Same span, trims and link group as the main clip, so the two stay in step. mediaType makes it
  // audio while sourceClipType still records what the asset is.
  Clip audio;
  audio.mediaRef = asset.id();
  audio.mediaType = ClipType::audio;
  audio.sourceClipType = asset.type();
  audio.startFrame = startFrame;
  audio.durationFrames = durationFrames;
  audio.trimStartFrame = trims->start;
  audio.trimEndFrame = trims->end;
  audio.linkGroupId = link;
  ids.push_back(audio.id);
  mutateActiveTimeline([&](Timeline& t) { t.tracks[audioTrack].clips.push_back(audio); });
  sortClips(audioTrack);
  return ids;
}

// A stable sort, so a clip just appended goes after those already starting on the same frame.
void EditorViewModel::sortClips(int64_t trackIndex) {
  mutateActiveTimeline([&](Timeline& t) {
    t.tracks[trackIndex].clips.stableSort([](const Clip& a, const Clip& b) { return a.startFrame < b.startFrame; });
  });
}

// Looks through every track of the active timeline and leaves emptied tracks in place. An unknown
// id removes nothing, but the signal is still sent.
void EditorViewModel::removeClipInternal(const std::string& id) {
  const size_t trackCount = activeTimeline().tracks.size();
  for (size_t i = 0; i < trackCount; ++i) {
    mutateActiveTimeline([&](Timeline& t) {
      t.tracks[i].clips.eraseIf([&](const Clip& c) { return c.id == id; });
    });
  }
  pendingReplacements_.erase(id);
  emit pendingReplacementsChanged();
}

// The library's size is preferred when both sides are positive. For a nested sequence mediaRef can
// name a timeline, whose canvas size then serves.
std::optional<EditorViewModel::SourceSize> EditorViewModel::sourceDimensions(const Clip& clip) const {
  for (const MediaAssetRef& asset : mediaAssets_) {
    if (!asset || asset->id() != clip.mediaRef) continue;
    auto w = asset->sourceWidth();
    auto h = asset->sourceHeight();
    if (w && h && *w > 0 && *h > 0) return SourceSize{*w, *h};
    break;
  }
  if (clip.sourceClipType == ClipType::sequence) {
    for (const Timeline& t : timelines_) {
      if (t.id != clip.mediaRef) continue;
      if (t.width > 0 && t.height > 0) return SourceSize{t.width, t.height};
      break;
    }
  }
  return std::nullopt;
}

// Source shape relative to canvas shape: a square source on a 2000x1000 canvas gives 1 / 2 = 0.5.
// Above 1 the source is the wider of the two.
std::optional<double> EditorViewModel::mediaCanvasAspect(const Clip& clip) const {
  auto size = sourceDimensions(clip);
  const Timeline& active = activeTimeline();
  if (!size || active.width <= 0 || active.height <= 0) return std::nullopt;
  const double source = static_cast<double>(size->width) / static_cast<double>(size->height);
  const double canvas = static_cast<double>(active.width) / static_cast<double>(active.height);
  return source / canvas;
}

// An asset without a known size gets the default transform. The upright size is looked up only for
// local image files; others are fitted by the size the library holds.
Transform EditorViewModel::fitTransform(const MediaAsset& asset, int64_t canvasWidth,
                                        int64_t canvasHeight) const {
  auto w = asset.sourceWidth();
  auto h = asset.sourceHeight();
  if (!w || !h) return Transform{};
  // The library keeps a photo's size as stored; it is shown upright, so a
  // photo turned a quarter by its orientation is fitted with the sides
  // exchanged.
  if (asset.type() == ClipType::image && asset.url().isLocalFile()) {
    const SizeF upright = ImageVideoGenerator::uprightSize(filename::localPath(asset.url()),
                                                           SizeF{double(*w), double(*h)});
    return fitTransform(int64_t(upright.width), int64_t(upright.height), canvasWidth, canvasHeight);
  }
  return fitTransform(*w, *h, canvasWidth, canvasHeight);
}

// Fits the whole source inside the canvas by shrinking one side and leaving the other at its
// default. Any side below 1 gives the default transform, which also avoids dividing by zero.
Transform EditorViewModel::fitTransform(int64_t sourceWidth, int64_t sourceHeight, int64_t canvasWidth,
                                        int64_t canvasHeight) {
  Transform t;
  if (sourceWidth < 1 || sourceHeight < 1 || canvasWidth < 1 || canvasHeight < 1) return t;
  const double canvasAspect = static_cast<double>(canvasWidth) / static_cast<double>(canvasHeight);
  const double sourceAspect = static_cast<double>(sourceWidth) / static_cast<double>(sourceHeight);
  const double r = sourceAspect / canvasAspect;
  // Sources within 0.02 of the canvas shape fill it exactly.
  if (std::abs(canvasAspect - sourceAspect) < 0.02) return t;
  // A 4000x1000 source on a 2000x1000 canvas has r = 4 / 2 = 2, so its height becomes 0.5. A
  // square one has r = 0.5, which becomes its width.
  if (r > 1) {
    t.height = 1 / r;
  } else {
    t.width = r;
  }
  return t;
}

}  // namespace tremvalo
