#include "core/platform/media/AudioMix.h"

#include <algorithm>

namespace tremvalo {

bool AudioMixInputParameters::setVolume(float volume, const MediaTime& time) {
  if (!time.isNumeric()) return false;
  return insert({{time, MediaTime::zero()}, volume, volume});
}

bool AudioMixInputParameters::setVolumeRamp(float startVolume, float endVolume,
                                             const MediaTimeRange& range) {
  if (!range.isValid() || !range.start.isNumeric() || !range.duration.isNumeric()) return false;
  return insert({range, startVolume, endVolume});
}

namespace {
bool isPoint(const VolumeRamp& r) { return r.timeRange.duration == MediaTime::zero(); }

// Two entries collide when one's interior holds the other's start or they
// share interior time; touching ends and points on ramp ends are fine.
bool collides(const VolumeRamp& x, const VolumeRamp& y) {
  const MediaTime xs = x.timeRange.start, xe = x.timeRange.end();
  const MediaTime ys = y.timeRange.start, ye = y.timeRange.end();
  if (isPoint(x) && isPoint(y)) return false;
  if (isPoint(x)) return ys < xs && xs < ye;
  if (isPoint(y)) return xs < ys && ys < xe;
  return xs < ye && ys < xe;
}
}  // namespace

const std::vector<VolumeRamp>& AudioMixInputParameters::ramps() const {
  // Never destroyed: a mixer on a worker may read it while the process exits.
  static const auto* const none = new std::vector<VolumeRamp>();
  return ramps_ ? *ramps_ : *none;
}

std::vector<VolumeRamp>& AudioMixInputParameters::writableRamps() {
  // Only this copy holds them when the count is one: no other can start
  // sharing them but through it.
  if (!ramps_)
    ramps_ = std::make_shared<std::vector<VolumeRamp>>();
  else if (ramps_.use_count() > 1)
    ramps_ = std::make_shared<std::vector<VolumeRamp>>(*ramps_);
  return *ramps_;
}

bool AudioMixInputParameters::insert(const VolumeRamp& ramp) {
  std::vector<VolumeRamp>& list = writableRamps();
  const MediaTime start = ramp.timeRange.start;
  // Sorted by start; at one start a point comes before the ramp that
  // leaves from it. Entries never overlap, so only the two neighbours of
  // the insertion place can collide with the new one.
  auto at = std::partition_point(list.begin(), list.end(), [&](const VolumeRamp& r) {
    return r.timeRange.start < start ||
           (r.timeRange.start == start && (isPoint(r) || !isPoint(ramp)));
  });
  if (at != list.begin()) {
    VolumeRamp& previous = *std::prev(at);
    if (isPoint(ramp) && isPoint(previous) && previous.timeRange.start == start) {
      previous = ramp;
      return true;
    }
    if (collides(ramp, previous)) return false;
  }
  if (at != list.end() && collides(ramp, *at)) return false;
  list.insert(at, ramp);
  return true;
}

std::optional<VolumeRamp> AudioMixInputParameters::rampAt(const MediaTime& time) const {
  if (!time.isValid()) return std::nullopt;
  const std::vector<VolumeRamp>& list = ramps();
  auto after = std::upper_bound(list.begin(), list.end(), time,
                                [](const MediaTime& t, const VolumeRamp& r) { return t < r.timeRange.start; });
  if (after == list.begin()) return std::nullopt;
  return *std::prev(after);
}

float AudioMixInputParameters::volumeAt(const MediaTime& time) const {
  const auto ramp = rampAt(time);
  if (!ramp) return 1.0f;
  if (!ramp->timeRange.contains(time)) return ramp->endVolume;
  const double x = (time - ramp->timeRange.start).seconds() / ramp->timeRange.duration.seconds();
  return static_cast<float>(ramp->startVolume + (double(ramp->endVolume) - ramp->startVolume) * x);
}

const AudioMixInputParameters* AudioMix::parametersFor(int32_t trackId) const {
  for (const AudioMixInputParameters& p : inputParameters)
    if (p.trackId() == trackId) return &p;
  return nullptr;
}

}  // namespace tremvalo
