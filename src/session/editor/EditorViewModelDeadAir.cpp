// Dead air: the silence inside pauses of speech, from each media item's
// dead-air mask (one flag per 0.032 s of source), mapped onto the clips of
// the active timeline and removed with ripple deletes.
//
//   mask      ....######.....        window k = source [0.032k, 0.032(k+1))
//   clip      [====|####|====]       span in timeline frames, through trim and speed
//   after     [====][====]           ripple delete closes it
//
// Main thread only; every query walks cached masks afresh, so spans follow
// trims, moves and speed changes at once.
#include <algorithm>
#include <cmath>

#include "core/platform/base/Checked.h"
#include "core/platform/base/Log.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

// Answers come in layers: a clip's mask is fetched in its own source time, cut into runs of
// flagged windows, and each run is clamped to the source the clip uses and turned into timeline
// frames. Per-track lists of those ranges then feed the ripple deletes. Source positions are
// counted in frames at the timeline's rate, so at 30 fps one window is 0.96 frames wide. Since a
// delete shifts what follows it, ranges hold only until the next edit and have to be asked for
// again.
constexpr double kWindowSeconds = 0.032;

// Video tracks count only in the content role, while audio tracks count whatever their role.
bool consideredTrack(const Track& t, bool audioTracks) {
  return audioTracks ? t.type == ClipType::audio : t.type == ClipType::video && t.role == TrackRole::content;
}

}  // namespace

// The result is indexed so that window 0 is the start of the clip's own media, which is what the
// callers' trim arithmetic expects. It is returned by value because a group's mask gets shifted
// here. A clip with no group, an unknown group or media that is no member falls through to the
// mask of its media.
std::optional<std::vector<bool>> EditorViewModel::deadAirMaskOf(const Clip& clip) const {
  if (clip.multicamGroupId)
    if (const MulticamSource* group = multicamGroup(*clip.multicamGroupId))
      if (const MulticamSource::Member* member = group->member(clip.mediaRef)) {
        // The group's mask lies in group time; the member's own source
        // starts offsetSeconds into it.
        std::optional<std::vector<bool>> mask = multicamDeadAirMask(clip);
        // A member of a group whose mask is absent gets no answer; it does not fall back to the
        // mask of its own media.
        if (!mask) return std::nullopt;
        // An offset of 0.32 s makes 10 windows, so ten flags are dropped and group window 10
        // becomes source window 0. An offset of -0.064 s puts two windows in front instead.
        // Rounding to whole windows misplaces a flag by at most 16 ms.
        const double windows = member->sync.offsetSeconds / kWindowSeconds;
        const int64_t s = std::isfinite(windows) ? checked::roundClamped<int64_t>(windows) : 0;
        if (s > 0) {
          // The minimum keeps the erase inside the mask; an offset past its end leaves an empty
          // mask, in which the range queries find no span.
          mask->erase(mask->begin(), mask->begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(s, mask->size())));
        } else if (s < 0) {
          // No recording starts this far ahead; the cap keeps the padding bounded.
          constexpr int64_t kMaxPad = int64_t{1} << 24;
          // The padding is unflagged, so source time the group mask does not cover is never
          // reported as dead air.
          mask->insert(mask->begin(), static_cast<size_t>(s < -kMaxPad ? kMaxPad : -s), false);
        }
        return mask;
      }
  const std::vector<bool>* mask =
      mediaVisualCache_->deadAirMask(clip.mediaRef, mediaVisualCache_->samples(clip.mediaRef));
  if (!mask) return std::nullopt;
  return *mask;
}

// Takes source frames and gives a half-open timeline range. With startFrame 100, trim 30, 60
// frames at speed 2, the clip uses source 30 to 150; a run from 20 to 50 is clamped to 30 to 50
// and becomes [100, 110).
std::optional<FrameRange> EditorViewModel::deadAirTimelineRange(const Clip& clip, double sourceStart,
                                                                 double sourceEnd) const {
  // Written as a negation so that a NaN speed is refused too; the divisions below need a positive,
  // finite one.
  if (!(clip.speed > 0) || !std::isfinite(clip.speed)) return std::nullopt;
  const double used = std::round(clip.speed * static_cast<double>(clip.durationFrames));
  const double trim = static_cast<double>(clip.trimStartFrame);
  const double start = std::max(sourceStart, trim);
  const double end = std::min(sourceEnd, trim + used);
  if (!(start < end)) return std::nullopt;
  const auto s = checked::roundToInt<int64_t>((start - trim) / clip.speed + static_cast<double>(clip.startFrame));
  const auto e = checked::roundToInt<int64_t>((end - trim) / clip.speed + static_cast<double>(clip.startFrame));
  // Dropped as well when rounding leaves less than one frame, so a returned range is never empty.
  if (!s || !e || *e - *s < 1) return std::nullopt;
  return FrameRange{*s, *e};
}

std::vector<FrameRange> EditorViewModel::deadAirRanges(const Clip& clip) const {
  std::vector<FrameRange> out;
  const std::optional<std::vector<bool>> mask = deadAirMaskOf(clip);
  if (!mask || mask->empty()) return out;
  // The floor of 1 fps keeps the divisor below from being zero.
  const double framesPerWindow = static_cast<double>(std::max<int64_t>(activeTimeline().fps, 1)) * kWindowSeconds;
  const size_t n = mask->size();
  // Only the windows under the clip's part of the source can give a span:
  // scan those, widened to the whole runs at both ends.
  size_t from = 0, to = n;
  // At 30 fps, trim 100 and 50 frames at speed 1 give 104.17 and 156.25, so windows 104 up to but
  // not including 158 are scanned. The clamp to n is done in double, before the cast, because a
  // huge value would not fit size_t. An unusable speed leaves the full scan, where each run is
  // then refused.
  if (std::isfinite(clip.speed) && clip.speed > 0) {
    const double first = static_cast<double>(clip.trimStartFrame) / framesPerWindow;
    const double last =
        (static_cast<double>(clip.trimStartFrame) + clip.speed * static_cast<double>(clip.durationFrames)) /
        framesPerWindow;
    if (std::isfinite(first) && std::isfinite(last) && first >= 0 && last >= first) {
      from = static_cast<size_t>(std::min(std::floor(first), static_cast<double>(n)));
      to = static_cast<size_t>(std::min(std::ceil(last) + 1, static_cast<double>(n)));
      while (from > 0 && (*mask)[from - 1]) --from;
      while (to < n && (*mask)[to]) ++to;
    }
  }
  // Each unbroken run of flags gives at most one range, so the output is in ascending order.
  for (size_t j = from; j < to;) {
    if (!(*mask)[j]) {
      ++j;
      continue;
    }
    size_t i = j;
    while (i < to && (*mask)[i]) ++i;
    if (auto r = deadAirTimelineRange(clip, static_cast<double>(j) * framesPerWindow,
                                      static_cast<double>(i) * framesPerWindow))
      out.push_back(*r);
    j = i;
  }
  return out;
}

// Finds the window under the frame, then widens to the whole run before clamping, so any frame
// inside a pause yields the full pause and not just the part after it.
std::optional<FrameRange> EditorViewModel::deadAirSpanRange(const Clip& clip, int64_t atTimelineFrame) const {
  const std::optional<std::vector<bool>> mask = deadAirMaskOf(clip);
  if (!mask || mask->empty()) return std::nullopt;
  const double framesPerWindow = static_cast<double>(std::max<int64_t>(activeTimeline().fps, 1)) * kWindowSeconds;
  // The inverse of the mapping in deadAirTimelineRange: at 30 fps, speed 1, no trim and startFrame
  // 100, frame 150 gives 50 / 0.96 = 52.08, window 52.
  const double at = (clip.speed * static_cast<double>(atTimelineFrame - clip.startFrame) +
                     static_cast<double>(clip.trimStartFrame)) /
                    framesPerWindow;
  const auto index = checked::toInt<int64_t>(at);
  if (!index || *index < 0 || static_cast<uint64_t>(*index) >= mask->size() || !(*mask)[*index]) return std::nullopt;
  size_t j = static_cast<size_t>(*index);
  size_t i = j + 1;
  while (j > 0 && (*mask)[j - 1]) --j;
  while (i < mask->size() && (*mask)[i]) ++i;
  return deadAirTimelineRange(clip, static_cast<double>(j) * framesPerWindow, static_cast<double>(i) * framesPerWindow);
}

// Running analysis outranks masks that already exist. Ready means some clip has a mask, not that
// the mask holds a pause.
EditorViewModel::DeadAirAvailability EditorViewModel::deadAirAvailability() const {
  if (speechAnalyzingCount_ > 0) return {DeadAirAvailability::Kind::analyzing, speechAnalyzingCount_};
  for (const Track& t : activeTimeline().tracks) {
    if (!consideredTrack(t, true) && !consideredTrack(t, false)) continue;
    for (const Clip& c : t.clips)
      if (c.mediaType != ClipType::text && deadAirMaskOf(c)) return {DeadAirAvailability::Kind::ready, 0};
  }
  return {DeadAirAvailability::Kind::notReady, 0};
}

// The ready case leaves the switch for the last text, which says that no pause was found, so it
// fits a caller that has already searched in vain.
std::string EditorViewModel::deadAirUnavailableReason() const {
  const DeadAirAvailability a = deadAirAvailability();
  switch (a.kind) {
    case DeadAirAvailability::Kind::analyzing:
      return "Мовний аналіз ще триває (" + std::to_string(a.analyzingCount) +
             " у роботі) — повтори за кілька секунд.";
    case DeadAirAvailability::Kind::notReady:
      return "Мовний аналіз ще не готовий (маска або форма хвилі ще вантажаться, або в кліпах немає звуку) — "
             "повтори за мить.";
    case DeadAirAvailability::Kind::ready: break;
  }
  return "Аналіз завершено, але пауз від 1 с не знайдено — усі тихі місця коротші за секунду або в них є фоновий "
         "звук на рівні мови.";
}

// Tracks without a range are left out, so trackIndex, and not the position in the result, names
// the track.
std::vector<EditorViewModel::TrackDeadAir> EditorViewModel::deadAirOn(bool audioTracks) const {
  std::vector<TrackDeadAir> out;
  const Timeline& t = activeTimeline();
  for (size_t i = 0; i < t.tracks.size(); ++i) {
    if (!consideredTrack(t.tracks[i], audioTracks)) continue;
    std::vector<FrameRange> ranges;
    for (const Clip& c : t.tracks[i].clips) {
      if (c.mediaType == ClipType::text) continue;
      std::vector<FrameRange> more = deadAirRanges(c);
      ranges.insert(ranges.end(), more.begin(), more.end());
    }
    if (!ranges.empty()) out.push_back({static_cast<int64_t>(i), std::move(ranges)});
  }
  return out;
}

std::vector<EditorViewModel::TrackDeadAir> EditorViewModel::allDeadAir() const {
  std::vector<TrackDeadAir> audio = deadAirOn(true);
  return audio.empty() ? deadAirOn(false) : audio;
}

// An unknown clip or a frame outside dead air ends quietly; the beep is kept for a refused ripple
// delete.
void EditorViewModel::removeDeadAir(const std::string& clipId, int64_t atTimelineFrame) {
  const std::optional<Clip> clip = clipFor(clipId);
  if (!clip) return;
  const std::optional<FrameRange> span = deadAirSpanRange(*clip, atTimelineFrame);
  if (!span) return;
  const RippleRangesOutcome outcome = rippleDeleteRangesOnTrack(findClip(clipId)->trackIndex, {*span}, {});
  if (!outcome.isOk()) {
    beep_->beep();
    Log::editor().notice("remove dead air blocked: " + outcome.reason);
  }
}

// A refusal stops the loop but keeps the passes already done, so the result can carry both a
// section count and a refusal. Empty means there was nothing to remove.
std::optional<EditorViewModel::DeadAirRemoval> EditorViewModel::removeAllDeadAir() {
  DeadAirRemoval removal;
  QPointer<UndoManager> manager = undoManager_;
  // The group turns the separate deletes into one undo step; it must be closed on each way out of
  // the loop, which is why failures break and do not return.
  if (manager) manager->beginUndoGrouping();
  // Every pass moves what follows, so spans are found afresh each time;
  // audio tracks are cleared before any content video track is touched.
  const size_t passes = activeTimeline().tracks.size();
  for (size_t pass = 0; pass < passes; ++pass) {
    const std::vector<TrackDeadAir> all = allDeadAir();
    if (all.empty()) break;
    const TrackDeadAir& first = all.front();
    const RippleRangesOutcome outcome = rippleDeleteRangesOnTrack(first.trackIndex, first.ranges, {});
    if (!outcome.isOk()) {
      beep_->beep();
      Log::editor().notice("remove dead air blocked: " + outcome.reason);
      removal.refusal = outcome.reason;
      break;
    }
    removal.sections += static_cast<int64_t>(first.ranges.size());
    removal.removedFrames = checked::addSat(removal.removedFrames, outcome.report.removedFrames);
  }
  if (manager) manager->endUndoGrouping();
  if (removal.sections > 0 || removal.refusal) return removal;
  return std::nullopt;
}

}  // namespace tremvalo
