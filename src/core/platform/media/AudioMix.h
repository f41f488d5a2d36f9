#pragma once
// The audio mix of a composition: per composition track a list of volume
// points and straight-line volume ramps, read by AudioMixer.
//
// Volume of a track at time t:
//   - 1 before its first entry (a track without parameters plays at full
//     level);
//   - on a ramp [start, start + duration): startVolume + (endVolume −
//     startVolume) × (t − start) ÷ duration, linear in gain;
//   - after a ramp or a point: that entry's end volume, until the next one.
// A point (setVolume) is a ramp of zero duration. Entries never overlap: a
// ramp whose interior would overlap another entry is refused.
//
// Plain values: build them on any thread, hand a copy to the mixer.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/platform/media/MediaTime.h"

namespace tremvalo {

struct VolumeRamp {
  MediaTimeRange timeRange;  // duration zero for a point
  float startVolume = 1;
  float endVolume = 1;
  bool operator==(const VolumeRamp&) const = default;
};

class AudioMixInputParameters {
 public:
  AudioMixInputParameters() = default;
  explicit AudioMixInputParameters(int32_t trackId) : trackId_(trackId) {}

  int32_t trackId() const { return trackId_; }
  void setTrackId(int32_t trackId) { trackId_ = trackId; }

  // The volume from `time` on. A point already at that time is replaced.
  // False (nothing changed) for a non-numeric time or a point inside a ramp.
  bool setVolume(float volume, const MediaTime& time);
  // A linear ramp over the range. False (nothing changed) when the range is
  // invalid, not numeric, or overlaps another entry's interior.
  bool setVolumeRamp(float startVolume, float endVolume, const MediaTimeRange& range);

  // The entry in force at `time`: the ramp containing it, else the last
  // entry that ended at or before it; none before the first entry.
  std::optional<VolumeRamp> rampAt(const MediaTime& time) const;
  // The volume at `time` by the rules above.
  float volumeAt(const MediaTime& time) const;

  // Sorted by start time.
  const std::vector<VolumeRamp>& ramps() const;
  // Gives back the room the ramps grew into, once all are set.
  void shrinkToFit() {
    if (ramps_ && ramps_.use_count() == 1) ramps_->shrink_to_fit();
  }

  bool operator==(const AudioMixInputParameters& o) const {
    return trackId_ == o.trackId_ && (ramps_ == o.ramps_ || ramps() == o.ramps());
  }

 private:
  bool insert(const VolumeRamp& ramp);
  // The ramps to change: copied first while another copy shares them.
  std::vector<VolumeRamp>& writableRamps();

  int32_t trackId_ = 0;
  // Shared between copies until one of them changes: the preview, the
  // player and the export each hold the mix of a long timeline, a ramp or
  // two per clip.
  std::shared_ptr<std::vector<VolumeRamp>> ramps_;
};

struct AudioMix {
  std::vector<AudioMixInputParameters> inputParameters;

  // The first parameters for the track, or null (the track plays at 1).
  const AudioMixInputParameters* parametersFor(int32_t trackId) const;

  bool operator==(const AudioMix&) const = default;
};

}  // namespace tremvalo
