// Where dropped media lands: picture in the visual zone, sound in the
// audio zone, a cursor over the wrong zone mirrored across the boundary
// between them, and new tracks planned where no existing one fits.
//
//   0  V  <--+          a = 2, the first audio track; audio track i
//   1  V  <-+|          mirrors visual track 2a - 1 - i
//   --------||-------  boundary
//   2  A  <-+|
//   3  A  <--+
#include <algorithm>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/FrameCount.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

using Target = EditorViewModel::TrackDropTarget;

// The track as far on the other side of the boundary at `a` as `i` is on
// this side.
int64_t mirrored(int64_t a, int64_t i) { return checked::subSat(checked::subSat(checked::mulSat(2, a), 1), i); }

bool hasAudio(const MediaAsset& asset) {
  switch (asset.type()) {
    case ClipType::audio:
      return true;
    case ClipType::video:
      return asset.hasAudio();
    default:
      return false;
  }
}

}  // namespace

// ---- Plan values ----

std::vector<MediaAssetRef> EditorViewModel::DropPlan::visualAssets() const {
  std::vector<MediaAssetRef> out;
  for (const Placement& p : placements)
    if (p.hasVisual) out.push_back(p.asset);
  return out;
}

std::vector<MediaAssetRef> EditorViewModel::DropPlan::audioOnlyAssets() const {
  std::vector<MediaAssetRef> out;
  for (const Placement& p : placements)
    if (!p.hasVisual && p.hasAudio) out.push_back(p.asset);
  return out;
}

int64_t EditorViewModel::DropPlan::visualDurationFrames() const {
  int64_t total = 0;
  for (const Placement& p : placements)
    if (p.hasVisual) total = checked::addSat(total, p.durationFrames);
  return total;
}

int64_t EditorViewModel::DropPlan::audioOnlyDurationFrames() const {
  int64_t total = 0;
  for (const Placement& p : placements)
    if (!p.hasVisual && p.hasAudio) total = checked::addSat(total, p.durationFrames);
  return total;
}

// ---- Planning ----

EditorViewModel::DropPlan EditorViewModel::resolveDropPlan(const TrackDropTarget& cursor,
                                                           const std::vector<MediaAssetRef>& assets, int64_t atFrame,
                                                           const SourceSegments& segments) const {
  const double fps = static_cast<double>(activeTimeline().fps);
  DropPlan plan;
  int64_t frame = atFrame;
  for (const MediaAssetRef& asset : assets) {
    if (!asset) continue;
    auto segment = segments.find(asset->id());
    const double seconds =
        segment != segments.end() ? segment->second.upperBound - segment->second.lowerBound : asset->duration();
    const int64_t frames = std::max<int64_t>(1, wholeFramesIn(seconds, fps).value_or(1));
    // Every kind shares one running frame: sound after a video lands after it.
    plan.placements.push_back({asset, frame, frames, asset->type() != ClipType::audio, hasAudio(*asset)});
    frame = checked::addSat(frame, frames);
  }
  const auto& ps = plan.placements;
  if (std::any_of(ps.begin(), ps.end(), [](const auto& p) { return p.hasVisual; }))
    plan.visualTarget = resolveVisualDropTarget(cursor);
  if (std::any_of(ps.begin(), ps.end(), [](const auto& p) { return p.hasAudio; }))
    plan.audioTarget = resolveAudioDropTarget(cursor);
  return plan;
}

EditorViewModel::TrackDropTarget EditorViewModel::resolveVisualDropTarget(const TrackDropTarget& cursor) const {
  const TrackZones z = zones();
  const int64_t c = z.count;
  const int64_t a = z.firstAudioIndex;
  if (c == 0) return Target::newTrackAt(0);
  const int64_t i = cursor.index;
  if (cursor.kind == Target::Kind::newTrackAt)
    return Target::newTrackAt(i <= a ? i : std::max<int64_t>(0, checked::subSat(checked::mulSat(2, a), i)));
  if (i < 0 || i >= c) return Target::newTrackAt(0);
  if (activeTimeline().tracks[static_cast<size_t>(i)].type != ClipType::audio) return Target::existingTrack(i);
  const int64_t m = mirrored(a, i);
  if (m >= 0 && m < a) return Target::existingTrack(m);
  return a <= 0 ? Target::newTrackAt(0) : Target::existingTrack(0);
}

EditorViewModel::TrackDropTarget EditorViewModel::resolveAudioDropTarget(const TrackDropTarget& cursor) const {
  const TrackZones z = zones();
  const int64_t c = z.count;
  const int64_t a = z.firstAudioIndex;
  if (c == 0) return Target::newTrackAt(1);  // below the visual track the same drop makes
  if (cursor.kind == Target::Kind::newTrackAt) {
    const int64_t i = cursor.index;
    if (i > a) return Target::newTrackAt(i);
    return Target::newTrackAt(checked::addSat(a, std::min(c - a, checked::subSat(a, i))));
  }
  if (auto p = preferredAudioTrack(cursor)) return Target::existingTrack(*p);
  return Target::newTrackAt(c);
}

std::optional<int64_t> EditorViewModel::preferredAudioTrack(const TrackDropTarget& cursor) const {
  if (cursor.kind == Target::Kind::newTrackAt) return std::nullopt;
  const TrackZones z = zones();
  const int64_t c = z.count;
  const int64_t a = z.firstAudioIndex;
  const int64_t i = cursor.index;
  if (i < 0 || i >= c || c - a < 1) return std::nullopt;
  if (activeTimeline().tracks[static_cast<size_t>(i)].type == ClipType::audio) return i;
  const int64_t m = mirrored(a, i);
  return m >= a && m < c ? m : a;
}

// ---- Tracks ----

EditorViewModel::DropTracks EditorViewModel::materialize(const DropPlan& plan) {
  DropTracks tracks;
  const std::optional<Target>& visual = plan.visualTarget;
  if (visual) {
    // insertTrack keeps the new track in the visual zone and records it as
    // "Add Track" unless an enclosing edit records it.
    tracks.visual =
        visual->kind == Target::Kind::existingTrack ? visual->index : insertTrack(visual->index, ClipType::video);
  }
  std::optional<Target> audio = audioTargetAfterVisualInsertion(plan);
  if (!audio) return tracks;
  tracks.audio = audio->kind == Target::Kind::existingTrack ? audio->index : insertTrack(audio->index, ClipType::audio);
  return tracks;
}

std::optional<EditorViewModel::TrackDropTarget> EditorViewModel::audioTargetAfterVisualInsertion(
    const DropPlan& plan) const {
  std::optional<Target> audio = plan.audioTarget;
  if (!audio) return std::nullopt;
  // A new visual track pushes everything at or below it down by one.
  const std::optional<Target>& visual = plan.visualTarget;
  if (visual && visual->kind == Target::Kind::newTrackAt && audio->index >= visual->index)
    audio->index = checked::addSat(audio->index, 1);
  return audio;
}

}  // namespace tremvalo
