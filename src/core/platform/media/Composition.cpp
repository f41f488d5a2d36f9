/*
 * Keeps each track as a sorted run of segments that covers composition time from zero without
 * gaps, and keeps the tracks of a composition. An edit first checks its arguments, then lets
 * splitAt put boundaries at the ends of the change, so that whole segments can be inserted, erased
 * or remapped. After that shiftFrom moves the later segments and mergeEmptyNeighbours joins empty
 * ones, a step that scaling leaves to the next merge. The indexes passed between these steps hold
 * only until the next insertion or erasure. Lookups bisect the segments, so they depend on the
 * order the edits keep.
 */
#include "core/platform/media/Composition.h"

#include <algorithm>
#include <limits>

#include "core/platform/media/ComposeSupport.h"

namespace tremvalo {
namespace {

Unexpected<CompositionError> fail(CompositionError::Code code, std::string message) {
  return unexpected(CompositionError{code, std::move(message)});
}

// Says nothing about sign: a caller that needs a start of at least zero or a positive duration
// tests that itself.
bool isNumericRange(const MediaTimeRange& r) {
  return r.isValid() && r.start.isNumeric() && r.duration.isNumeric();
}

// The finer of two timescales, for positions computed from both.
int32_t finerTimescale(const MediaTime& a, const MediaTime& b) {
  // A timescale counts ticks per second, so the larger one is the finer.
  return std::max(a.timescale(), b.timescale());
}

}  // namespace

// ---- segments ---------------------------------------------------------------

const AssetTrack* CompositionTrackSegment::sourceTrack() const {
  if (!asset) return nullptr;
  for (const AssetTrack& t : asset->tracks)
    if (t.streamIndex == sourceStreamIndex) return &t;
  return nullptr;
}

// With source 10..14 played at target 2..4, time 3 has offset 1, which scales to 1 × 4 ÷ 2 = 2 and
// gives source time 12. The time is not checked against the target range; outside it the same line
// is simply extended.
MediaTime CompositionTrackSegment::sourceTime(const MediaTime& compositionTime) const {
  if (isEmpty() || !compositionTime.isNumeric()) return MediaTime::invalid();
  const MediaTime offset = compositionTime - targetRange.start;
  // An unscaled edit skips the scaling, and with it the rounding to the source duration's
  // timescale.
  if (sourceRange.duration == targetRange.duration) return sourceRange.start + offset;
  return sourceRange.start + compose::scaleDuration(offset, sourceRange.duration,
                                                       targetRange.duration,
                                                       sourceRange.duration.timescale());
}

double CompositionTrackSegment::rate() const {
  if (isEmpty()) return 1.0;
  const double t = targetRange.duration.seconds();
  // A target without length would divide by zero, so it counts as normal speed.
  return t > 0 ? sourceRange.duration.seconds() / t : 1.0;
}

// ---- tracks -----------------------------------------------------------------

MediaTime CompositionTrack::endTime() const {
  return segments_.empty() ? MediaTime::zero() : segments_.back().targetRange.end();
}

const CompositionTrackSegment* CompositionTrack::segmentAt(const MediaTime& time) const {
  if (!time.isNumeric()) return nullptr;
  // Finds the first edit starting after `time`; only the one before it can play then. On a
  // boundary between two edits this picks the later one.
  auto after = std::upper_bound(segments_.begin(), segments_.end(), time,
                                [](const MediaTime& t, const CompositionTrackSegment& s) {
                                  return t < s.targetRange.start;
                                });
  if (after == segments_.begin()) return nullptr;
  const CompositionTrackSegment& s = *std::prev(after);
  // Still needed for a time past the end of the track, where the last edit is the candidate.
  return s.targetRange.contains(time) ? &s : nullptr;
}

SizeF CompositionTrack::naturalSize() const {
  if (mediaType_ != TrackKind::video) return {};
  // Empty edits and edits whose stream is not in their asset are passed over.
  for (const CompositionTrackSegment& s : segments_)
    if (const AssetTrack* t = s.sourceTrack()) return t->naturalSize;
  return {};
}

size_t CompositionTrack::splitAt(const MediaTime& time) {
  // Edits are contiguous and in order: the first starting at or after
  // `time` is found by bisection, and only the one before it can hold it.
  const auto first = std::lower_bound(segments_.begin(), segments_.end(), time,
                                      [](const CompositionTrackSegment& s, const MediaTime& t) {
                                        return s.targetRange.start < t;
                                      });
  const auto i = static_cast<size_t>(first - segments_.begin());
  if (i == 0) return 0;
  CompositionTrackSegment& s = segments_[i - 1];
  // The edit before ends at or before `time`, so a boundary is there already or the track has
  // ended.
  if (!(time < s.targetRange.end())) return i;
  CompositionTrackSegment right = s;
  right.targetRange = MediaTimeRange::fromStartEnd(time, s.targetRange.end());
  if (!s.isEmpty()) {
    // Computed while both ranges of `s` are still whole, since sourceTime reads them. Both halves
    // use this one value, so even when it is rounded no source time is lost or played twice.
    const MediaTime cut = s.sourceTime(time);
    right.sourceRange = MediaTimeRange::fromStartEnd(cut, s.sourceRange.end());
    s.sourceRange = MediaTimeRange::fromStartEnd(s.sourceRange.start, cut);
  }
  s.targetRange.duration = time - s.targetRange.start;
  // Comes last because the insertion may move the vector's storage, after which `s` would dangle.
  segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(i), std::move(right));
  return i;
}

void CompositionTrack::shiftFrom(size_t index, const MediaTime& delta) {
  // A negative delta moves the edits left; an index at the end of the track moves nothing.
  for (size_t i = index; i < segments_.size(); ++i) segments_[i].targetRange.start += delta;
}

void CompositionTrack::mergeEmptyNeighbours(size_t from, size_t to) {
  // Without a split empty edit only the edits around the change can have
  // become empty neighbours; otherwise the whole track is looked at.
  if (adjacentEmpties_) {
    from = 1;
    to = segments_.size();
    adjacentEmpties_ = false;
  }
  from = std::max<size_t>(from, 1);
  // Each step compares edit i with the one before it, hence the start at 1. After a join i stays
  // put, so the grown edit meets its next neighbour and three empties in a row become one.
  for (size_t i = from; i < segments_.size() && i <= to;) {
    if (segments_[i - 1].isEmpty() && segments_[i].isEmpty()) {
      segments_[i - 1].targetRange = MediaTimeRange::fromStartEnd(segments_[i - 1].targetRange.start,
                                                                  segments_[i].targetRange.end());
      segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(i));
      // The edits behind the erased one moved down by one, so the bound follows them.
      if (to > 0) --to;
    } else {
      ++i;
    }
  }
}

Expected<void, CompositionError> CompositionTrack::insertTimeRange(
    const MediaTimeRange& sourceRange, std::shared_ptr<const Asset> asset, int sourceStreamIndex,
    const MediaTime& at) {
  if (!isNumericRange(sourceRange) || !(MediaTime::zero() < sourceRange.duration))
    return fail(CompositionError::Code::invalidTimeRange,
                "source range " + sourceRange.description() + " is not a numeric non-empty range");
  if (!at.isNumeric() || at < MediaTime::zero())
    return fail(CompositionError::Code::invalidTime, "insertion time " + at.description());
  if (!asset) return fail(CompositionError::Code::noSuchSourceTrack, "no source asset");
  // The asset is moved in here, so the code below reaches it through the segment. Source and
  // target get the same duration: an insertion plays at normal speed.
  CompositionTrackSegment segment{std::move(asset), sourceStreamIndex, sourceRange,
                                  {at, sourceRange.duration}};
  const AssetTrack* source = segment.sourceTrack();
  if (!source)
    return fail(CompositionError::Code::noSuchSourceTrack,
                "stream " + std::to_string(sourceStreamIndex) + " not in " + segment.asset->path);
  if (source->kind != mediaType_)
    return fail(CompositionError::Code::mediaTypeMismatch,
                "stream " + std::to_string(sourceStreamIndex) + " of " + segment.asset->path +
                    " is not of this track's media type");

  // The refusals all lie above this line, so a failed insertion leaves the track as it was.
  const MediaTime end = endTime();
  const bool gap = end < at;
  if (gap) segments_.push_back({nullptr, -1, {}, MediaTimeRange::fromStartEnd(end, at)});
  // After a gap was filled the track ends exactly at `at`, and this gives the index past the last
  // edit.
  const size_t index = splitAt(at);
  segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(index), std::move(segment));
  // Starts behind the new edit, which already has its final position.
  shiftFrom(index + 1, sourceRange.duration);
  // The filled gap may follow an empty edit that ended the track.
  mergeEmptyNeighbours(gap && index > 0 ? index - 1 : index, index + 1);
  return Ok{};
}

Expected<void, CompositionError> CompositionTrack::insertEmptyTimeRange(const MediaTimeRange& range) {
  if (!isNumericRange(range) || range.start < MediaTime::zero())
    return fail(CompositionError::Code::invalidTimeRange, "empty range " + range.description());
  if (range.duration == MediaTime::zero()) return Ok{};
  const MediaTime end = endTime();
  size_t index = segments_.size();
  if (end < range.start) {
    // One edit covers both the distance and the range: on a track ending at 4, a range of 6..8
    // adds an empty edit 4..8.
    segments_.push_back({nullptr, -1, {}, MediaTimeRange::fromStartEnd(end, range.end())});
    index = segments_.size() - 1;
  } else {
    index = splitAt(range.start);
    segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(index),
                     CompositionTrackSegment{nullptr, -1, {}, range});
    shiftFrom(index + 1, range.duration);
  }
  // Looks at both sides of the new edit. Inside an existing empty edit the split makes three
  // empties, which end up as one longer edit.
  mergeEmptyNeighbours(index, index + 2);
  return Ok{};
}

Expected<void, CompositionError> CompositionTrack::removeTimeRange(const MediaTimeRange& range) {
  if (!isNumericRange(range) || range.start < MediaTime::zero())
    return fail(CompositionError::Code::invalidTimeRange, "removed range " + range.description());
  // Only the part of the range that lies on the track is removed.
  const MediaTime end = minTime(range.end(), endTime());
  if (!(range.start < end)) return Ok{};
  // The start is split first: that split may add an edit, which the index from the second split
  // then counts. Removing 3..5 from a single edit 0..10 gives first = 1 and last = 2; the edit
  // 5..10 then moves to 3..8.
  const size_t first = splitAt(range.start);
  const size_t last = splitAt(end);
  segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(first),
                  segments_.begin() + static_cast<std::ptrdiff_t>(last));
  shiftFrom(first, range.start - end);
  mergeEmptyNeighbours(first, first + 1);
  return Ok{};
}

Expected<void, CompositionError> CompositionTrack::scaleTimeRange(const MediaTimeRange& range,
                                                                  const MediaTime& duration) {
  if (!isNumericRange(range) || range.start < MediaTime::zero() ||
      !(MediaTime::zero() < range.duration))
    return fail(CompositionError::Code::invalidTimeRange, "scaled range " + range.description());
  if (!duration.isNumeric() || !(MediaTime::zero() < duration))
    return fail(CompositionError::Code::invalidTime, "scaled duration " + duration.description());
  const MediaTime end = minTime(range.end(), endTime());
  if (!(range.start < end)) return Ok{};

  const size_t first = splitAt(range.start);
  const size_t last = splitAt(end);
  // Scaling merges nothing: an empty edit split here stays two.
  for (size_t at : {first, last})
    if (at > 0 && at < segments_.size() && segments_[at - 1].isEmpty() && segments_[at].isEmpty())
      adjacentEmpties_ = true;
  const int32_t ts = finerTimescale(range.start, duration);
  // New position of an old time inside the range.
  auto mapped = [&](const MediaTime& t) {
    // The end of the range maps to the new end directly, without rounding.
    if (!(t < range.end())) return range.start + duration;
    return range.start +
           compose::scaleDuration(t - range.start, duration, range.duration, ts);
  };
  // The range may reach past the track, whose part is then scaled in proportion: squeezing 0..10
  // to 5 on a track ending at 6 ends it at 3.
  const MediaTime newEnd = mapped(end);
  // Source ranges stay as they are, so the new target lengths alone change the speed. Neighbours
  // map their shared boundary through the same function and still touch after rounding: edits 0..2
  // and 2..6 squeezed from 6 to 3 become 0..1 and 1..3.
  for (size_t i = first; i < last; ++i) {
    CompositionTrackSegment& s = segments_[i];
    const MediaTime oldEnd = s.targetRange.end();
    const MediaTime newStart = mapped(s.targetRange.start);
    const MediaTime segmentEnd = i + 1 == last ? newEnd : mapped(oldEnd);
    s.targetRange = MediaTimeRange::fromStartEnd(newStart, segmentEnd);
  }
  shiftFrom(last, newEnd - end);
  return Ok{};
}

// ---- composition ------------------------------------------------------------

Composition::Composition(const Composition& other)
    : lastTrackId_(other.lastTrackId_), naturalSize_(other.naturalSize_) {
  // Tracks are copied one by one, so editing one composition leaves the other alone; the source
  // assets stay shared.
  tracks_.reserve(other.tracks_.size());
  for (const auto& t : other.tracks_) tracks_.push_back(std::make_unique<CompositionTrack>(*t));
}

Composition& Composition::operator=(const Composition& other) {
  // The copy is complete before anything here is replaced, so if it throws this composition is
  // unchanged. Otherwise pointers to the old tracks end here.
  if (this != &other) *this = Composition(other);
  return *this;
}

CompositionTrack* Composition::addTrack(TrackKind mediaType, int32_t preferredTrackId) {
  if (mediaType != TrackKind::video && mediaType != TrackKind::audio) return nullptr;
  if (preferredTrackId < 0) return nullptr;
  int32_t id = preferredTrackId;
  if (id == 0) {
    if (lastTrackId_ == std::numeric_limits<int32_t>::max()) return nullptr;
    // Counts on from the highest id handed out, not from the gaps: after tracks 1 and 7 the next
    // is 8, even when 7 has been removed.
    id = lastTrackId_ + 1;
    while (track(id)) {
      if (id == std::numeric_limits<int32_t>::max()) return nullptr;
      ++id;
    }
  } else if (track(id)) {
    return nullptr;
  }
  // A preferred id below the highest is accepted when free and leaves the highest where it is.
  lastTrackId_ = std::max(lastTrackId_, id);
  // Each track has its own allocation, so pointers handed out earlier survive the vector's growth.
  tracks_.push_back(std::make_unique<CompositionTrack>(id, mediaType));
  return tracks_.back().get();
}

CompositionTrack* Composition::addTrackCopy(const CompositionTrack& copy) {
  if (copy.trackId() <= 0 || track(copy.trackId())) return nullptr;
  lastTrackId_ = std::max(lastTrackId_, copy.trackId());
  tracks_.push_back(std::make_unique<CompositionTrack>(copy));
  return tracks_.back().get();
}

// An unknown id changes nothing. lastTrackId_ stays, so the id is not picked automatically again,
// though a caller may still ask for it.
void Composition::removeTrack(int32_t trackId) {
  tracks_.erase(std::remove_if(tracks_.begin(), tracks_.end(),
                               [&](const auto& t) { return t->trackId() == trackId; }),
                tracks_.end());
}

CompositionTrack* Composition::track(int32_t trackId) {
  for (const auto& t : tracks_)
    if (t->trackId() == trackId) return t.get();
  return nullptr;
}

const CompositionTrack* Composition::track(int32_t trackId) const {
  // The cast only reuses the lookup, which modifies nothing.
  return const_cast<Composition*>(this)->track(trackId);
}

// The list is a snapshot of borrowed pointers: later additions do not show in it, and a removed
// track leaves its pointer dangling.
std::vector<const CompositionTrack*> Composition::tracks() const {
  std::vector<const CompositionTrack*> out;
  for (const auto& t : tracks_) out.push_back(t.get());
  return out;
}

std::vector<const CompositionTrack*> Composition::tracksOf(TrackKind mediaType) const {
  std::vector<const CompositionTrack*> out;
  for (const auto& t : tracks_)
    if (t->mediaType() == mediaType) out.push_back(t.get());
  return out;
}

MediaTime Composition::duration() const {
  MediaTime d = MediaTime::zero();
  for (const auto& t : tracks_) d = maxTime(d, t->endTime());
  return d;
}

int Composition::sourceAudioBitDepth() const {
  int bits = 0;
  // Empty edits and edits without a matching stream add nothing; sources of 16 and 24 bits give
  // 24.
  for (const CompositionTrack* t : tracksOf(TrackKind::audio))
    for (const CompositionTrackSegment& s : t->segments())
      if (const AssetTrack* source = s.sourceTrack()) bits = std::max(bits, source->bitsPerSample);
  return bits;
}

}  // namespace tremvalo
