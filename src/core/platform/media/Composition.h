#pragma once
// A composition: tracks of edits laid on one timeline. Each edit (segment)
// either shows a range of a source track at a range of composition time,
// or is empty (nothing plays there: silence, no picture). A source range
// and its target range may differ in length; the edit then plays its media
// faster or slower (a scaled edit), mapped linearly:
//
//   source(t) = source.start + (t − target.start) × source.duration ÷ target.duration
//
// Editing follows the platform composition the editor was written
// against: inserting pushes later edits right, removing pulls them left,
// scaling stretches the edits inside a range and moves the ones after it.
//
//     before  |A-----|B---|            insertTimeRange(C, at 3)
//     after   |A--|C----|-A|B---|
//
// Threading: a Composition is a plain value with no locks. Build it on one
// thread, then share it read-only (std::shared_ptr<const Composition>)
// with mixers, exporters and image generators on any threads.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/base/Expected.h"
#include "core/platform/media/AffineTransform.h"
#include "core/platform/media/Asset.h"
#include "core/platform/media/MediaTime.h"

namespace tremvalo {

struct CompositionError {
  enum class Code {
    invalidTimeRange,  // not numeric, negative, or empty where media is wanted
    invalidTime,
    noSuchSourceTrack,  // the stream index is not a track of the asset
    mediaTypeMismatch,  // audio into a video track or the other way round
  };
  Code code = Code::invalidTimeRange;
  std::string message;
};

struct CompositionTrackSegment {
  // Null for an empty edit.
  std::shared_ptr<const Asset> asset;
  int sourceStreamIndex = -1;
  MediaTimeRange sourceRange;  // in the source track's time; unused when empty
  MediaTimeRange targetRange;  // in composition time

  bool isEmpty() const { return asset == nullptr; }
  const AssetTrack* sourceTrack() const;
  // Composition time → source time by the linear map above. Meaningless for
  // an empty edit (gives invalid).
  MediaTime sourceTime(const MediaTime& compositionTime) const;
  // Source duration ÷ target duration: 2 plays twice as fast.
  double rate() const;
};

class CompositionTrack {
 public:
  CompositionTrack(int32_t trackId, TrackKind mediaType) : trackId_(trackId), mediaType_(mediaType) {}

  // Unique within its composition, never 0, kept for the track's life.
  int32_t trackId() const { return trackId_; }
  TrackKind mediaType() const { return mediaType_; }

  // In composition order, without gaps, the first starting at zero.
  const std::vector<CompositionTrackSegment>& segments() const { return segments_; }
  bool isEmpty() const { return segments_.empty(); }
  // The end of the last edit; zero for a track without edits.
  MediaTime endTime() const;
  MediaTimeRange timeRange() const { return {MediaTime::zero(), endTime()}; }

  // The edit that plays at `time`, or null outside the track.
  const CompositionTrackSegment* segmentAt(const MediaTime& time) const;

  // The stored picture size of the first source placed on the track (zero
  // for audio and for tracks without media) and its display transform.
  SizeF naturalSize() const;
  AffineTransform preferredTransform() const { return preferredTransform_; }
  void setPreferredTransform(const AffineTransform& t) { preferredTransform_ = t; }

  // Room for that many edits, so that a long track is made without
  // copies of its edits growing.
  void reserve(size_t segments) { segments_.reserve(segments); }

  // Places `sourceRange` of the asset's stream at `at`; what lay at and
  // after `at` moves right by the range's duration. Inserting past the end
  // fills the distance with an empty edit.
  Expected<void, CompositionError> insertTimeRange(const MediaTimeRange& sourceRange,
                                                   std::shared_ptr<const Asset> asset,
                                                   int sourceStreamIndex, const MediaTime& at);
  // An empty edit of the range's duration at its start; later edits move
  // right. Past the end, the track grows to the range's end.
  Expected<void, CompositionError> insertEmptyTimeRange(const MediaTimeRange& range);
  // Takes the range out; later edits move left.
  Expected<void, CompositionError> removeTimeRange(const MediaTimeRange& range);
  // Stretches or squeezes the edits inside the range to last `duration`
  // together; later edits move by the difference.
  Expected<void, CompositionError> scaleTimeRange(const MediaTimeRange& range,
                                                  const MediaTime& duration);

 private:
  // Splits the edit containing `time` so that an edit boundary lies there;
  // returns the index of the first edit starting at or after `time`.
  size_t splitAt(const MediaTime& time);
  void shiftFrom(size_t index, const MediaTime& delta);
  // Joins empty edits that became neighbours among the edits from..to.
  void mergeEmptyNeighbours(size_t from, size_t to);

  int32_t trackId_;
  TrackKind mediaType_;
  std::vector<CompositionTrackSegment> segments_;
  AffineTransform preferredTransform_;
  // A split left two empty edits side by side (scaleTimeRange does not
  // merge): the next merge looks at the whole track.
  bool adjacentEmpties_ = false;
};

class Composition {
 public:
  Composition() = default;
  Composition(const Composition& other);
  Composition& operator=(const Composition& other);
  Composition(Composition&&) = default;
  Composition& operator=(Composition&&) = default;

  // A new empty track. preferredTrackId 0 picks the next free id; a
  // preferred id already in use (or negative) gives null. Only video and
  // audio tracks can be added. The pointer stays valid until the track is
  // removed or the composition is destroyed.
  CompositionTrack* addTrack(TrackKind mediaType, int32_t preferredTrackId = 0);
  // A copy of another composition's track under the same id; null when
  // that id is in use here.
  CompositionTrack* addTrackCopy(const CompositionTrack& track);
  void removeTrack(int32_t trackId);
  // The highest id handed out so far, removed tracks' included; 0 first.
  int32_t lastTrackId() const { return lastTrackId_; }
  // Ids up to `trackId` count as handed out: a new track gets a higher one.
  void reserveTrackIds(int32_t trackId) { lastTrackId_ = std::max(lastTrackId_, trackId); }

  CompositionTrack* track(int32_t trackId);
  const CompositionTrack* track(int32_t trackId) const;
  std::vector<const CompositionTrack*> tracks() const;
  std::vector<const CompositionTrack*> tracksOf(TrackKind mediaType) const;

  // The end of the longest track; zero without tracks.
  MediaTime duration() const;

  // The deepest sample of the sound the audio tracks play (24 for a 24-bit
  // recording); 0 when no source says.
  int sourceAudioBitDepth() const;

  // The size a player shows the composition at when no video composition
  // says otherwise.
  SizeF naturalSize() const { return naturalSize_; }
  void setNaturalSize(SizeF size) { naturalSize_ = size; }

 private:
  std::vector<std::unique_ptr<CompositionTrack>> tracks_;
  int32_t lastTrackId_ = 0;
  SizeF naturalSize_;
};

}  // namespace tremvalo
