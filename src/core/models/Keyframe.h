#pragma once
// Keyframes and keyframe tracks: the single definition of sampling, upsert,
// rebasing and clamping that the renderer, the editors and the tools share.
//
// A value type V takes part by providing, findable by argument-dependent
// lookup (or here for double):
//   V interpolate(const V& p, const V& q, double t);   // p + (q - p) * t, per component
//   Json keyframeValueToJson(const V&);
//   json::Decoded<V> decodeKeyframeValue(json::View, V*);
// (the JSON pair is only needed for tracks that are stored).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"

namespace tremvalo {

enum class Interpolation { linear, hold, smooth };

std::string_view toString(Interpolation i);
std::optional<Interpolation> interpolationFromString(std::string_view s);

// x * x * (3 - 2x): the ease of "smooth" keyframes and fades.
inline double smoothstep(double x) { return x * x * (3.0 - 2.0 * x); }

inline double interpolate(double p, double q, double t) { return p + (q - p) * t; }

// Two components blended together: a position (x, y) or a size (w, h).
struct AnimPair {
  double a = 0;
  double b = 0;
  bool operator==(const AnimPair&) const = default;
};
inline AnimPair interpolate(const AnimPair& p, const AnimPair& q, double t) {
  return {interpolate(p.a, q.a, t), interpolate(p.b, q.b, t)};
}

template <class V>
struct Keyframe {
  int64_t frame = 0;  // relative to the owner's first frame
  V value{};
  Interpolation interpolationOut = Interpolation::linear;
  bool operator==(const Keyframe&) const = default;
};

// Keyframes in ascending frame order, at most one per frame (kept so by
// upsert; a track read from a file keeps its stored order).
template <class V>
struct KeyframeTrack {
  std::vector<Keyframe<V>> keyframes;

  bool operator==(const KeyframeTrack&) const = default;
  bool empty() const { return keyframes.empty(); }

  // The value at `frame`; the fallback only for an empty track. Allocates
  // nothing: it runs for every animated property of every rendered frame.
  V sample(int64_t frame, const V& fallback) const {
    const size_t n = keyframes.size();
    if (n == 0) return fallback;
    if (n == 1 || frame <= keyframes.front().frame) return keyframes.front().value;
    if (frame >= keyframes.back().frame) return keyframes.back().value;
    for (size_t i = 1; i < n; ++i) {
      const Keyframe<V>& next = keyframes[i];
      if (next.frame > frame) {
        const Keyframe<V>& prev = keyframes[i - 1];
        // Differences as doubles: frames from files may be far apart.
        double t = (static_cast<double>(frame) - static_cast<double>(prev.frame)) /
                   (static_cast<double>(next.frame) - static_cast<double>(prev.frame));
        switch (prev.interpolationOut) {
          case Interpolation::linear: return interpolate(prev.value, next.value, t);
          case Interpolation::hold: return prev.value;
          case Interpolation::smooth: return interpolate(prev.value, next.value, smoothstep(t));
        }
      }
    }
    return keyframes.back().value;  // unsorted stored track: behave as past the end
  }

  // Replaces the keyframe at k.frame, or inserts k before the first later one.
  void upsert(const Keyframe<V>& k) {
    for (auto& e : keyframes)
      if (e.frame == k.frame) {
        e.value = k.value;
        e.interpolationOut = k.interpolationOut;
        return;
      }
    auto it = keyframes.begin();
    while (it != keyframes.end() && it->frame <= k.frame) ++it;
    keyframes.insert(it, k);
  }

  // Moves the keyframe at `from` to `to`, unless another keyframe already
  // sits at `to`. Nothing happens when no keyframe is at `from`.
  void move(int64_t from, int64_t to) {
    for (size_t i = 0; i < keyframes.size(); ++i) {
      if (keyframes[i].frame != from) continue;
      if (to == from) return;
      for (const auto& e : keyframes)
        if (e.frame == to) return;
      Keyframe<V> k = keyframes[i];
      keyframes.erase(keyframes.begin() + static_cast<std::ptrdiff_t>(i));
      k.frame = to;
      upsert(k);
      return;
    }
  }

  //   before:  0 ---- r ---- 10        after:  0 ---- (10 - r)
  // Frame r becomes frame 0; the segment cut at r keeps its interpolation.
  // None only for an empty track.
  std::optional<KeyframeTrack> rebased(int64_t r, const V& fallback) const {
    if (keyframes.empty()) return std::nullopt;
    V v = sample(r, fallback);
    KeyframeTrack out;
    std::optional<Interpolation> before;
    for (const auto& k : keyframes) {
      if (k.frame >= r) {
        Keyframe<V> moved = k;
        moved.frame = subtractFrames(k.frame, r);
        out.keyframes.push_back(moved);
      } else {
        before = k.interpolationOut;
      }
    }
    if (!out.keyframes.empty() && out.keyframes.front().frame == 0) return out;
    out.keyframes.insert(out.keyframes.begin(),
                         Keyframe<V>{0, v, before.value_or(Interpolation::smooth)});
    return out;
  }

  // The keyframes within 0...duration (both ends), rebuilt through upsert;
  // none when no keyframe qualifies.
  std::optional<KeyframeTrack> clamped(int64_t duration) const {
    KeyframeTrack out;
    for (const auto& k : keyframes)
      if (k.frame >= 0 && k.frame <= duration) out.upsert(k);
    if (out.keyframes.empty()) return std::nullopt;
    return out;
  }

 private:
  static int64_t subtractFrames(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? INT64_MAX : INT64_MIN;
  }
};

// Clamping of an optional track (held inline or boxed), as the clip's
// length changes.
template <class OptionalTrack>
auto clampedTrack(const OptionalTrack& t, int64_t duration) -> decltype(t->clamped(duration)) {
  if (!t) return std::nullopt;
  return t->clamped(duration);
}

// --- JSON -----------------------------------------------------------------

inline Json keyframeValueToJson(double v) { return v; }
inline json::Decoded<double> decodeKeyframeValue(json::View j, double*) {
  auto d = json::asDouble(j);
  if (!d) return unexpected(json::DecodeError{json::DecodeError::Kind::typeMismatch, "", "Expected to decode Double"});
  return *d;
}
Json keyframeValueToJson(const AnimPair& v);
json::Decoded<AnimPair> decodeKeyframeValue(json::View j, AnimPair*);
json::Decoded<AnimPair> decodeAnimPair(const Json& j);

// {"frame": 12, "value": ..., "interpolationOut": "smooth"}; all three
// required (keyframes decode strictly).
template <class V>
Json toJson(const Keyframe<V>& k) {
  Json j = Json::object();
  j["frame"] = k.frame;
  j["value"] = keyframeValueToJson(k.value);
  j["interpolationOut"] = std::string(toString(k.interpolationOut));
  return j;
}

template <class V>
json::Decoded<Keyframe<V>> decodeKeyframe(json::View j) {
  json::ObjectReader r(j);
  Keyframe<V> k;
  if (auto f = r.read<int64_t>("frame", json::Field::required)) k.frame = *f;
  if (auto v = r.record("value", [](json::View x) { return decodeKeyframeValue(x, static_cast<V*>(nullptr)); },
                        json::Field::required))
    k.value = *v;
  if (auto i = r.readEnum("interpolationOut", &interpolationFromString, json::Field::required))
    k.interpolationOut = *i;
  return r.finish(std::move(k));
}

// {"keyframes": [...]}
template <class V>
Json toJson(const KeyframeTrack<V>& t) {
  Json list = Json::array();
  for (const auto& k : t.keyframes) list.push_back(toJson(k));
  Json j = Json::object();
  j["keyframes"] = std::move(list);
  return j;
}

template <class V>
json::Decoded<KeyframeTrack<V>> decodeKeyframeTrack(json::View j) {
  json::ObjectReader r(j);
  KeyframeTrack<V> t;
  if (auto ks = r.list("keyframes", &decodeKeyframe<V>, json::Field::required)) t.keyframes = std::move(*ks);
  return r.finish(std::move(t));
}

}  // namespace tremvalo
