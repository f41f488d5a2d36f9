// The audio mix: per audio composition track, the levels of its clips over
// time (volume, volume keyframes in dB relative to it, fades, the enclosing
// nest's volume and fades, the dry/processed voice share, a muted track)
// as constant levels and straight-line gain ramps.
//
//   level(a) = g × kf(a) × volume × fade(start + a) × carrier(start + a)
//
// Clip settings are read from the timeline given, so a volume or fade edit
// shows in the next mix without a rebuild.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "core/models/VoiceChain.h"
#include "core/platform/base/Checked.h"
#include "engine/compositing/CompositionBuilder.h"
#include "engine/compositing/UncoveredClip.h"

namespace tremvalo {
namespace {

// Keeps the master gain within 0.02 to 8, so a gain of 0 or below still leaves 0.02 and cannot
// silence the mix. NaN needs its own test because std::min and std::max would let it through.
float clampedMasterGain(float gain) {
  if (std::isnan(gain)) return 1;
  return std::max(std::min(gain, 8.0f), 0.02f);
}

std::vector<Keyframe<double>> volumeKeyframes(const Clip& clip) {
  return clip.volumeTrack ? clip.volumeTrack->keyframes : std::vector<Keyframe<double>>{};
}

// Takes a frame counted from the clip's start, not a timeline frame. No keyframes means a factor
// of 1, leaving the clip's own volume unchanged.
double keyframeFactor(const Clip& clip, int64_t clipFrame) {
  if (!clip.volumeTrack || clip.volumeTrack->keyframes.empty()) return 1;
  return CompositionBuilder::decibelsToFactor(clip.volumeTrack->sample(clipFrame, 0.0));
}

// t is a timeline frame: the keyframes need it relative to the carrier's start, while
// fadeMultiplier takes it as is.
double carrierFactor(const Clip* carrier, int64_t t) {
  if (!carrier) return 1;
  return carrier->volume * keyframeFactor(*carrier, checked::subSat(t, carrier->startFrame)) *
         carrier->fadeMultiplier(t);
}

// The two copies of a blended clip share its level: a mix of 0.7 gives 0.7 on the wet mapping and
// 0.3 on the dry one. A clip missing from blendedClipIds has no twin to share with, so it plays in
// full.
float voiceShare(const Clip& clip, const TrackMapping& mapping) {
  const VoiceChain chain = clip.voiceChain();
  const double mix = chain.needsVoiceProcessor()
                         ? 1
                         : denoiseWetShare(chain.denoiseMix, mapping.spectralWetClipIds.count(clip.id) > 0);
  if (mapping.wetAudio) return static_cast<float>(mix);
  return mapping.blendedClipIds.count(clip.id) ? static_cast<float>(1 - mix) : 1.0f;
}

// A plain carrier volume does not count as varying, since it scales the whole clip evenly and
// carrierFactor already includes it.
bool carrierVaries(const Clip* carrier) {
  if (!carrier) return false;
  const bool keyed = carrier->volumeTrack && !carrier->volumeTrack->keyframes.empty();
  return keyed || carrier->fadeInFrames > 0 || carrier->fadeOutFrames > 0;
}

// The carrier's own breakpoints (its fades and keyframes), as frames of
// the clip strictly inside it.
std::vector<int64_t> carrierBreakpoints(const Clip& clip, const Clip& carrier) {
  const int64_t cs = carrier.startFrame;
  std::vector<int64_t> timeline;
  auto addSpan = [&](int64_t from, int64_t to, Interpolation shape) {
    // Other shapes get no points between their ends here; a smooth curve must be cut into short
    // straight pieces.
    if (shape != Interpolation::smooth) return;
    for (int64_t s : CompositionBuilder::smoothSubdivisions(from, to))
      timeline.push_back(checked::addSat(cs, s));
  };
  if (carrier.fadeInFrames >= 1) {
    timeline.push_back(checked::addSat(cs, carrier.fadeInFrames));
    addSpan(0, carrier.fadeInFrames, carrier.fadeInInterpolation);
  }
  if (carrier.fadeOutFrames > 0) {
    const int64_t from = checked::subSat(carrier.durationFrames, carrier.fadeOutFrames);
    timeline.push_back(checked::addSat(cs, from));
    addSpan(from, carrier.durationFrames, carrier.fadeOutInterpolation);
  }
  const std::vector<Keyframe<double>> kfs = volumeKeyframes(carrier);
  for (const auto& k : kfs) timeline.push_back(checked::addSat(cs, k.frame));
  // A held level must stay flat until one frame before the next key. With keys at 10 and 20, the
  // extra point at 19 confines the jump to 19–20 instead of sloping from 10.
  for (size_t i = 0; i + 1 < kfs.size(); ++i)
    if (kfs[i].interpolationOut == Interpolation::hold)
      timeline.push_back(checked::subSat(checked::addSat(cs, kfs[i + 1].frame), 1));

  std::vector<int64_t> out;
  for (int64_t t : timeline) {
    // Turns timeline frames into clip offsets. A carrier at 100 with a 30-frame fade-in breaks at
    // 130, which is offset 10 in a clip starting at 120. Offsets 0 and the duration are left out
    // because emitEnvelopeRamps adds them itself.
    const int64_t a = checked::subSat(t, clip.startFrame);
    if (a > 0 && a < clip.durationFrames) out.push_back(a);
  }
  return out;
}

}  // namespace

double CompositionBuilder::decibelsToFactor(double decibels) {
  // Written as a negated comparison so that NaN also gives silence, like -60 dB and below. Above
  // that, -20 dB gives 0.1, 0 dB gives 1, and anything over 15 dB is held at about 5.62.
  if (!(decibels > -60)) return 0;
  return std::pow(10.0, std::min(decibels, 15.0) / 20.0);
}

// Cuts a span at its inner eighths: 0 to 80 gives 10, 20 and so on up to 70. In short spans
// several cuts round to the same frame, and the set keeps one.
std::vector<int64_t> CompositionBuilder::smoothSubdivisions(int64_t from, int64_t to) {
  if (from >= to) return {};
  std::set<int64_t> frames;
  // Subtracting as doubles avoids integer overflow when the ends are very far apart.
  const double span = static_cast<double>(to) - static_cast<double>(from);
  for (int i = 1; i <= 7; ++i)
    frames.insert(checked::addSat(from, checked::roundClamped<int64_t>(span * i * 0.125)));
  return {frames.begin(), frames.end()};
}

// Returns keys in frame order, one per frame, the later entry winning a tie. Keys outside 0 to
// duration are dropped, with both ends allowed. This only decides the breakpoints; levels are
// still sampled from the clip's full track.
std::vector<Keyframe<double>> CompositionBuilder::normalizedKeyframes(
    const std::vector<Keyframe<double>>& kfs, int64_t duration) {
  std::map<int64_t, Keyframe<double>> byFrame;
  for (const auto& k : kfs)
    if (k.frame >= 0 && k.frame <= duration) byFrame.insert_or_assign(k.frame, k);
  std::vector<Keyframe<double>> out;
  for (auto& [frame, k] : byFrame) out.push_back(k);
  return out;
}

// Collects every offset where the level may bend, then emits one straight ramp between each pair
// of neighbours. A 100-frame clip with linear fades of 20 in and 30 out breaks at 0, 20, 70 and
// 100, giving three ramps. Extra offsets must lie within the clip, or ramps would run past its
// end.
void CompositionBuilder::emitEnvelopeRamps(const Clip& clip,
                                           const std::vector<Keyframe<double>>& keyframes,
                                           int32_t timescale,
                                           const std::vector<int64_t>& extraOffsets,
                                           const SampleAt& sampleAt, const EmitRamp& emit) {
  const int64_t d = clip.durationFrames;
  if (d <= 0) return;
  const std::vector<Keyframe<double>> kfs = normalizedKeyframes(keyframes, d);
  std::set<int64_t> breaks{0, d};
  breaks.insert(extraOffsets.begin(), extraOffsets.end());
  auto addAll = [&breaks](const std::vector<int64_t>& frames) {
    breaks.insert(frames.begin(), frames.end());
  };
  for (const auto& k : kfs) breaks.insert(k.frame);
  for (size_t i = 0; i + 1 < kfs.size(); ++i) {
    const auto& k0 = kfs[i];
    const auto& k1 = kfs[i + 1];
    // When the keys are on adjacent frames, the frame before the second is the first key itself,
    // so no extra point is needed.
    if (k0.interpolationOut == Interpolation::hold && k1.frame - k0.frame >= 2)
      breaks.insert(k1.frame - 1);
    if (k0.interpolationOut == Interpolation::smooth)
      addAll(smoothSubdivisions(k0.frame, k1.frame));
  }
  if (clip.fadeInFrames >= 1) {
    const int64_t f = std::min(clip.fadeInFrames, d);
    breaks.insert(f);
    if (clip.fadeInInterpolation == Interpolation::smooth) addAll(smoothSubdivisions(0, f));
  }
  if (clip.fadeOutFrames >= 1) {
    // A fade-out longer than the clip starts at offset 0: 80 frames on a 50-frame clip gives 0,
    // not -30.
    const int64_t h = std::max<int64_t>(d - clip.fadeOutFrames, 0);
    breaks.insert(h);
    if (clip.fadeOutInterpolation == Interpolation::smooth) addAll(smoothSubdivisions(h, d));
  }

  const std::vector<int64_t> sorted(breaks.begin(), breaks.end());
  for (size_t i = 0; i + 1 < sorted.size(); ++i) {
    const auto from = checked::add(clip.startFrame, sorted[i]);
    const auto to = checked::add(clip.startFrame, sorted[i + 1]);
    // A piece whose ends overflow the frame range is skipped, while the others are still emitted.
    if (!from || !to || *to <= *from) continue;
    emit(sampleAt(sorted[i]), sampleAt(sorted[i + 1]),
         MediaTimeRange::fromStartEnd(MediaTime(*from, timescale), MediaTime(*to, timescale)));
  }
}

void CompositionBuilder::emitVolumeEnvelope(AudioMixInputParameters& params, const Clip& clip,
                                            int32_t timescale, const Clip* carrier, float gain,
                                            float masterGain) {
  const float g = gain * masterGain;
  const std::vector<Keyframe<double>> kfs =
      normalizedKeyframes(volumeKeyframes(clip), clip.durationFrames);
  const bool hasFades = clip.fadeInFrames > 0 || clip.fadeOutFrames > 0;
  const bool varies = carrierVaries(carrier);
  // Takes a clip offset; keyframes use it directly, while the fades and the carrier need the
  // timeline frame t.
  auto levelAt = [&](int64_t a) {
    const int64_t t = checked::addSat(clip.startFrame, a);
    const double level =
        keyframeFactor(clip, a) * clip.volume * clip.fadeMultiplier(t) * carrierFactor(carrier, t);
    return g * static_cast<float>(level);
  };

  // With nothing to bend the level, one flat ramp at the level of offset 0 covers the clip. A
  // level that is not finite, or an end that overflows, emits nothing.
  if (kfs.empty() && !hasFades && !varies) {
    const float v = levelAt(0);
    const auto end = checked::add(clip.startFrame, clip.durationFrames);
    if (std::isfinite(v) && end && clip.durationFrames > 0)
      params.setVolumeRamp(v, v,
                           MediaTimeRange::fromStartEnd(MediaTime(clip.startFrame, timescale),
                                                        MediaTime(*end, timescale)));
    return;
  }
  const std::vector<int64_t> extra =
      varies ? carrierBreakpoints(clip, *carrier) : std::vector<int64_t>{};
  emitEnvelopeRamps(clip, kfs, timescale, extra, levelAt,
                    [&params](float from, float to, const MediaTimeRange& range) {
                      params.setVolumeRamp(from, to, range);
                    });
}

// An empty result makes audioMix add no entry for the mapping, whereas parameters without ramps
// still add one.
std::optional<AudioMixInputParameters> CompositionBuilder::audioMixInputParameters(
    const TrackMapping& mapping, const Timeline& timeline, int32_t timescale, float masterGain) {
  const auto trackAt = [&timeline](int64_t index) -> const Track* {
    if (index < 0 || static_cast<uint64_t>(index) >= timeline.tracks.size()) return nullptr;
    return &timeline.tracks[static_cast<size_t>(index)];
  };

  if (const auto* top = std::get_if<TrackMapping::Timeline>(&mapping.kind)) {
    const Track* track = trackAt(top->trackIndex);
    if (!track) return std::nullopt;
    AudioMixInputParameters params(mapping.compositionTrack);
    if (track->muted) {
      params.setVolume(0, MediaTime(0, timescale));
      return params;
    }
    // The lowest possible value lets the first clip count as uncovered, even if it starts at a
    // negative frame.
    int64_t cursor = std::numeric_limits<int64_t>::min();
    for (const Clip& listed : clipsByStart(*track)) {
      const auto end = checked::add(listed.startFrame, listed.durationFrames);
      if (listed.durationFrames < 1 || !end) continue;
      // The levels of the part the lane placed: a clip under the one before
      // it must not ramp that one's sound. The lane's rule holds here too: a
      // nest under the clip before it stays out, and every clip past that
      // test blocks its frames, placed (listed in clipIds) or not.
      if (listed.sourceClipType == ClipType::sequence && listed.startFrame < cursor) continue;
      const std::optional<Clip> clip = uncoveredPart(listed, cursor);
      if (!clip) continue;
      // Must advance before the clipIds test. If a clip at 0–100 was not placed, one at 50–150
      // still gets levels only for 100–150, matching what the lane inserted.
      cursor = *end;
      if (top->clipIds && !top->clipIds->contains(listed.id)) continue;
      emitVolumeEnvelope(params, *clip, timescale, nullptr, voiceShare(*clip, mapping), masterGain);
    }
    params.shrinkToFit();
    return params;
  }

  if (const auto* nested = std::get_if<TrackMapping::Nested>(&mapping.kind)) {
    AudioMixInputParameters params(mapping.compositionTrack);
    const Track* track = trackAt(nested->parentTrackIndex);
    if (!track) return params;
    if (track->muted) {
      params.setVolume(0, MediaTime(0, timescale));
      return params;
    }
    // The nest clip as it stands now, so its current volume and fades apply.
    const Clip* carrier = &*nested->carrier;
    // Falls back to the carrier stored in the mapping when the track no longer holds a clip with
    // its id.
    for (const Clip& c : track->clips)
      if (c.id == nested->carrier->id) {
        carrier = &c;
        break;
      }
    // Stored clip volumes already include the nests below the top carrier, but not the top
    // carrier's own volume, which is applied here. With a top carrier at 0.5, an inner nest at 0.8
    // and a clip at 1, the stored volume is 0.8 and the level 0.4.
    for (const Clip& clip : nested->clips)
      emitVolumeEnvelope(params, clip, timescale, carrier, voiceShare(clip, mapping), masterGain);
    return params;
  }
  return std::nullopt;
}

AudioMix CompositionBuilder::audioMix(const Timeline& timeline,
                                      const std::vector<TrackMapping>& trackMappings,
                                      float audioMasterGain) {
  AudioMix mix;
  // The frame rate becomes the timescale, so one frame is one tick. It must be at least 1 and fit
  // in 32 bits; otherwise the mix is returned empty.
  if (timeline.fps < 1 || timeline.fps > std::numeric_limits<int32_t>::max()) return mix;
  const auto timescale = static_cast<int32_t>(timeline.fps);
  const float gain = clampedMasterGain(audioMasterGain);
  for (const TrackMapping& mapping : trackMappings) {
    if (mapping.isVideo) continue;
    if (auto params = audioMixInputParameters(mapping, timeline, timescale, gain))
      mix.inputParameters.push_back(std::move(*params));
  }
  return mix;
}

}  // namespace tremvalo
