#pragma once
// One placement of a source on a track: which source, where on the
// timeline, which part of the source, how it looks and sounds.
//
// Units: startFrame, durationFrames, trims and fades are whole frames of
// the owning timeline. The source position shown at timeline frame P is
// trimStartFrame + (P - startFrame) * speed; the clip covers
// [startFrame, startFrame + durationFrames). Keyframe and word-timing
// frames count from the clip's first frame (frame 0 = startFrame).
//
// Frame sums on stored values never overflow into undefined behaviour:
// queries saturate (an end past INT64_MAX reads as INT64_MAX), and edits
// whose clip-relative frame does not fit in 64 bits change nothing.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/models/BlendMode.h"
#include "core/models/BlurRegion.h"
#include "core/models/BoxedOptional.h"
#include "core/models/ClipType.h"
#include "core/models/Effect.h"
#include "core/models/Keyframe.h"
#include "core/models/TextAnimation.h"
#include "core/models/TextStyle.h"
#include "core/models/Transform.h"
#include "core/models/VoiceChain.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"

namespace tremvalo {

// Names one of a clip's six keyframe tracks (as the agent's keyframe tool
// passes it). Not stored.
enum class AnimatableProperty { opacity, position, scale, rotation, crop, volume };

inline constexpr std::array<AnimatableProperty, 6> kAllAnimatableProperties = {
    AnimatableProperty::opacity,  AnimatableProperty::position, AnimatableProperty::scale,
    AnimatableProperty::rotation, AnimatableProperty::crop,     AnimatableProperty::volume};

std::string_view toString(AnimatableProperty p);
// Exactly one of the six strings (case-sensitive), else none.
std::optional<AnimatableProperty> animatablePropertyFromString(std::string_view s);

struct Clip {
  std::string id = uuid::make();
  std::string mediaRef;  // media entry id; a timeline id when sourceClipType is sequence
  ClipType mediaType = ClipType::video;       // the kind of lane it plays on
  ClipType sourceClipType = ClipType::video;  // the kind of source mediaRef names
  int64_t startFrame = 0;
  int64_t durationFrames = 0;
  int64_t trimStartFrame = 0;  // in project frames, not the source's own rate
  int64_t trimEndFrame = 0;
  double speed = 1;
  double volume = 1;
  int64_t fadeInFrames = 0;  // 0 or less: no fade
  int64_t fadeOutFrames = 0;
  Interpolation fadeInInterpolation = Interpolation::linear;  // smooth eases, others ramp
  Interpolation fadeOutInterpolation = Interpolation::linear;
  double opacity = 1;
  Transform transform;
  Crop crop;
  // The parts most clips lack are kept off the clip's own footprint (a
  // pointer each, not the value's size), so that a timeline of a million
  // clips costs about as much as its file.
  BoxedOptional<std::string> linkGroupId;
  BoxedOptional<std::string> captionGroupId;
  BoxedOptional<std::string> multicamGroupId;
  BoxedOptional<std::string> textContent;
  BoxedOptional<TextStyle> textStyle;
  BoxedOptional<TextAnimation> textAnimation;
  BoxedOptional<std::vector<WordTiming>> wordTimings;
  BoxedOptional<KeyframeTrack<double>> opacityTrack;
  BoxedOptional<KeyframeTrack<AnimPair>> positionTrack;  // top-left corner (not the centre)
  BoxedOptional<KeyframeTrack<AnimPair>> scaleTrack;     // box width and height (not a factor)
  BoxedOptional<KeyframeTrack<double>> rotationTrack;    // degrees clockwise
  BoxedOptional<KeyframeTrack<Crop>> cropTrack;
  // Decibels relative to `volume` (0 leaves it unchanged), as the mix,
  // the inspector and the interchange writers read it.
  BoxedOptional<KeyframeTrack<double>> volumeTrack;
  BoxedOptional<std::vector<Effect>> effects;
  BoxedOptional<std::vector<BlurRegion>> blurRegions;
  std::optional<BlendMode> blendMode;

  bool operator==(const Clip&) const = default;

  // --- Per-frame queries (timeline frames; called by the renderer for
  // every layer of every frame, so they allocate nothing) ---

  // Static or keyframed opacity, times the fade factor unless the clip is
  // audio or has no fades.
  double opacityAt(int64_t frame) const;
  // 0...1, the lower of the fade-in and fade-out ramps; 0 outside
  // [startFrame, startFrame + durationFrames] (the end itself still ramps).
  double fadeMultiplier(int64_t frame) const;
  // The static transform with the position, scale and rotation tracks
  // applied; flips are never animated and stay as they are.
  Transform transformAt(int64_t frame) const;
  // The timeline frame showing a source time, or none when that time is
  // not on screen within the clip (or its frame does not fit 64 bits).
  std::optional<int64_t> timelineFrame(double sourceSeconds, int64_t fps) const;

  // --- Edits that keep a clip consistent ---

  // Stretches a text clip's word timings from `oldDuration` to the
  // current durationFrames.
  void rescaleWordTimings(int64_t oldDuration);
  // Multiplies every keyframe frame by `factor` (a speed change); nothing
  // unless the factor is finite and positive. Frames beyond 64 bits
  // saturate.
  void rescaleKeyframes(double factor);
  // Drops keyframes outside 0...durationFrames (both ends kept).
  void clampKeyframesToDuration();
  // The fade-in within 0...durationFrames, then the fade-out within what
  // the fade-in leaves.
  void clampFadesToDuration();
  // Link and caption groups remapped through `groups` (old id -> new id,
  // shared by every clip copied in one operation and filled as it goes),
  // so the copies stay grouped among themselves but not with the
  // originals.
  void renewGroupIds(std::unordered_map<std::string, std::string>& groups);
  // A new id for a duplicate, its groups renewed; the multicam group is
  // cleared.
  void freshenIds(std::unordered_map<std::string, std::string>& groups);

  // Strength of the first "audio.denoise" effect (enabled or not), 0.6 by
  // default.
  double denoiseAmount() const;
  VoiceChain voiceChain() const;

  // --- Keyframes addressed by property and timeline frame ---

  // startFrame + frame of each keyframe, in stored order.
  std::vector<int64_t> keyframeFrames(AnimatableProperty p) const;
  // The interpolation of the first keyframe at that frame.
  std::optional<Interpolation> interpolation(AnimatableProperty p, int64_t atFrame) const;
  // Removes every keyframe at that frame; a track left empty (or stored
  // empty) goes, so the property reads its static value again.
  void removeKeyframe(AnimatableProperty p, int64_t at);
  // Sets the interpolation of the first keyframe at that frame.
  void setInterpolation(AnimatableProperty p, int64_t atFrame, Interpolation i);

  // Upserts a smooth keyframe at a timeline frame into one of the six
  // tracks, creating the track when the clip has none:
  //   clip.upsertKeyframe(&Clip::opacityTrack, 120, 0.5);
  template <class V>
  void upsertKeyframe(BoxedOptional<KeyframeTrack<V>> Clip::*track, int64_t frame,
                      const V& value) {
    auto relative = checked::sub(frame, startFrame);
    if (!relative) return;
    auto& t = this->*track;
    if (!t) t.emplace();
    t->upsert({*relative, value, Interpolation::smooth});
  }

 private:
  template <class V>
  static std::optional<KeyframeTrack<V>> rescaledKeyframeTrack(
      const BoxedOptional<KeyframeTrack<V>>& track, double factor);
  template <class V>
  std::optional<KeyframeTrack<V>> clampedKeyframeTrack(
      const BoxedOptional<KeyframeTrack<V>>& track) const;
};

// The 17 fields from id to crop always; the optional ones only when present.
Json toJson(const Clip& c);
// Fails only on a missing or unreadable mediaRef, startFrame or
// durationFrames; every other bad field (a nested record that fails
// included) takes its default.
json::Decoded<Clip> decodeClip(const Json& j);

}  // namespace tremvalo
