#pragma once
// What one composition build hands back: the composition with its tracks,
// the audio mix, the video composition with the compositor instructions,
// and what each composition track carries.
//
// Plain values. The composition and the video composition are shared
// read-only with players, exporters and image generators on any thread.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/models/SharedClip.h"
#include "core/models/Timeline.h"
#include "core/platform/media/AffineTransform.h"
#include "core/platform/media/AudioMix.h"
#include "core/platform/media/Composition.h"
#include "core/platform/media/MediaTime.h"
#include "core/platform/media/VideoComposition.h"
#include "engine/compositing/CompositorInstruction.h"

namespace tremvalo {

// A clip as the key of a build's tables, ordered by its id. It holds the
// clip rather than a copy of the id: a long timeline's tables have an
// entry per clip, and each copied id would be an allocation of its own.
// Looked up by id text (std::less<> style).
struct ClipKey {
  SharedClip clip;
  const std::string& id() const { return clip->id; }
  bool operator==(const ClipKey& o) const { return clip->id == o.clip->id; }
};
struct ClipKeyLess {
  using is_transparent = void;
  bool operator()(const ClipKey& a, const ClipKey& b) const { return a.clip->id < b.clip->id; }
  bool operator()(const ClipKey& a, std::string_view b) const { return std::string_view(a.clip->id) < b; }
  bool operator()(std::string_view a, const ClipKey& b) const { return a < std::string_view(b.clip->id); }
};

// One source's geometry, held once for all the clips of that source.
class SharedGeometry {
 public:
  explicit SharedGeometry(std::shared_ptr<const ClipGeometry> g) : g_(std::move(g)) {}
  const ClipGeometry& operator*() const { return *g_; }
  const ClipGeometry* operator->() const { return g_.get(); }
  const ClipGeometry* get() const { return g_.get(); }
  const std::shared_ptr<const ClipGeometry>& shared() const { return g_; }
  bool operator==(const SharedGeometry& o) const { return g_ == o.g_ || *g_ == *o.g_; }

 private:
  std::shared_ptr<const ClipGeometry> g_;
};
// One track's picture clips with their geometry, by id.
using TrackGeometry = std::vector<std::pair<ClipKey, SharedGeometry>>;

// The source geometry of a build's picture clips, read through the arrays
// its tracks' lanes made (held by the build record) rather than merged
// into a table of its own: a long timeline has an entry per clip. Where
// one id is in several tracks, the last track's entry holds, as the lanes
// wrote them.
class ClipGeometries {
 public:
  ClipGeometries() = default;
  // In timeline track order; null for a track that recorded none.
  explicit ClipGeometries(std::vector<std::shared_ptr<const TrackGeometry>> tracks)
      : tracks_(std::move(tracks)) {
    findRepeats();
  }

  // The clip's geometry, or null. `track` is where the clip is expected
  // (the timeline track whose lanes placed it), looked in first.
  const SharedGeometry* find(std::string_view id, std::optional<size_t> track = std::nullopt) const {
    if (!repeats_ && track && *track < tracks_.size() && tracks_[*track])
      if (const SharedGeometry* g = findIn(*tracks_[*track], id)) return g;
    for (size_t i = tracks_.size(); i-- > 0;)
      if (tracks_[i])
        if (const SharedGeometry* g = findIn(*tracks_[i], id)) return g;
    return nullptr;
  }

  // The entries that hold, by id.
  std::vector<std::pair<std::string_view, const SharedGeometry*>> entries() const {
    std::vector<std::pair<std::string_view, const SharedGeometry*>> all;
    for (const auto& t : tracks_)
      if (t)
        for (const auto& [key, g] : *t) all.emplace_back(key.id(), &g);
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string_view, const SharedGeometry*>> kept;
    for (size_t i = 0; i < all.size(); ++i)
      if (i + 1 == all.size() || all[i + 1].first != all[i].first) kept.push_back(all[i]);
    return kept;
  }
  bool operator==(const ClipGeometries& o) const {
    const auto a = entries();
    const auto b = o.entries();
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.first == y.first && *x.second == *y.second; });
  }

 private:
  static const SharedGeometry* findIn(const TrackGeometry& g, std::string_view id) {
    auto it = std::lower_bound(g.begin(), g.end(), id,
                               [](const auto& e, std::string_view v) { return std::string_view(e.first.id()) < v; });
    return it != g.end() && it->first.id() == id ? &it->second : nullptr;
  }
  // Whether an id is in more than one track: one walk over the sorted
  // arrays together.
  void findRepeats() {
    std::vector<std::pair<TrackGeometry::const_iterator, TrackGeometry::const_iterator>> at;
    for (const auto& t : tracks_)
      if (t && !t->empty()) at.emplace_back(t->begin(), t->end());
    const std::string* last = nullptr;
    while (!at.empty() && !repeats_) {
      size_t least = 0;
      for (size_t i = 1; i < at.size(); ++i)
        if (at[i].first->first.id() < at[least].first->first.id()) least = i;
      const std::string& id = at[least].first->first.id();
      repeats_ = last && *last == id;
      last = &id;
      if (++at[least].first == at[least].second) at.erase(at.begin() + static_cast<std::ptrdiff_t>(least));
    }
  }

  std::vector<std::shared_ptr<const TrackGeometry>> tracks_;
  bool repeats_ = false;
};

// The clips a lane placed, as one sorted array of the clips themselves
// (a long lane places hundreds of thousands).
class PlacedClips {
 public:
  PlacedClips() = default;
  // Later duplicates of an id are dropped.
  explicit PlacedClips(std::vector<SharedClip> clips) : clips_(std::move(clips)) {
    std::stable_sort(clips_.begin(), clips_.end(),
                     [](const SharedClip& a, const SharedClip& b) { return a->id < b->id; });
    clips_.erase(std::unique(clips_.begin(), clips_.end(),
                             [](const SharedClip& a, const SharedClip& b) { return a->id == b->id; }),
                 clips_.end());
    // A lane's list grew as it placed them.
    clips_.shrink_to_fit();
  }
  bool contains(std::string_view id) const {
    auto it = std::lower_bound(clips_.begin(), clips_.end(), id,
                               [](const SharedClip& c, std::string_view v) { return std::string_view(c->id) < v; });
    return it != clips_.end() && (*it)->id == id;
  }
  size_t size() const { return clips_.size(); }
  bool empty() const { return clips_.empty(); }
  // In id order.
  std::vector<SharedClip>::const_iterator begin() const { return clips_.begin(); }
  std::vector<SharedClip>::const_iterator end() const { return clips_.end(); }
  bool operator==(const PlacedClips& o) const {
    return std::equal(clips_.begin(), clips_.end(), o.clips_.begin(), o.clips_.end(),
                      [](const SharedClip& a, const SharedClip& b) { return a->id == b->id; });
  }

 private:
  std::vector<SharedClip> clips_;
};

// What a composition track carries (TrackMapping::Kind).
namespace track_mapping {

// A lane of a top-level track, or the processed-voice twin of a clip on
// one.
struct Timeline {
  int64_t trackIndex = 0;  // in Timeline::tracks
  // The clips actually placed; the build always gives a set. Without one
  // every non-text clip of the track counts.
  std::optional<PlacedClips> clipIds;
  bool operator==(const Timeline&) const = default;
};
// A lane of a nested timeline's track, or the twin of a clip on one.
struct Nested {
  std::vector<SharedClip> clips;  // as placed, already on the parent's time
  SharedClip carrier;             // the sequence clip that holds the nest
  int64_t parentTrackIndex = 0;
  bool operator==(const Nested&) const = default;
};
// The black filler under the picture lanes.
struct BlackBackground {
  MediaTimeRange range;
  bool operator==(const BlackBackground&) const = default;
};
}  // namespace track_mapping

struct TrackMapping {
  using Timeline = track_mapping::Timeline;
  using Nested = track_mapping::Nested;
  using BlackBackground = track_mapping::BlackBackground;
  using Kind = std::variant<Timeline, Nested, BlackBackground>;

  // The id of the track in the result's composition.
  int32_t compositionTrack = 0;
  Kind kind;
  // Picture lanes: the track's natural size, or the render size when that
  // is empty; black background: the render size; audio: zero.
  SizeF naturalSize;
  // Picture lanes: the end of the last clip placed; black background: the
  // end of its range; audio: zero. Timescale = fps.
  MediaTime endTime = MediaTime::zero();
  bool isVideo = false;
  bool wetAudio = false;  // a processed-voice twin
  // Audio lanes: the clips that got a processed-voice twin.
  std::set<std::string> blendedClipIds;
  // Audio lanes and twins: the clips whose twin is the spectral
  // suppressor's denoised sound, which mixes by its own law.
  std::set<std::string> spectralWetClipIds;

  bool operator==(const TrackMapping&) const = default;
};

// What a build keeps so that the next build of the same timeline after an
// edit redoes only the tracks the edit touched. Plain read-only data,
// shared between the results it describes.
struct CompositionBuildRecord {
  // Media refs a track's lanes named. A long timeline whose media are
  // elsewhere names one per clip, and the result's sets hold them already:
  // a ref one of the track's own clips carries is kept as that clip's
  // position in TrackPart::clips (the same objects in the same order
  // wherever the output is reused), only others (a nest's) as text.
  struct TrackRefs {
    std::vector<uint32_t> clipPositions;
    std::set<std::string> others;
    bool empty() const { return clipPositions.empty() && others.empty(); }
  };
  // What the lanes of one top-level track gave.
  struct TrackOutput {
    TrackGeometry geometry;
    TrackRefs offlineMediaRefs;
    TrackRefs unprocessableMediaRefs;
    std::map<std::string, MediaTime> shortMediaRefs;
  };
  struct TrackPart {
    ClipType type = ClipType::video;
    // The clips the lanes were given, in start order (the same objects as
    // the timeline's).
    std::vector<SharedClip> clips;
    // Made from the clips alone: no nest (its timeline may change) and no
    // voice chain (its processed file may appear).
    bool reusable = false;
    // Its mappings in the result, and the track ids before and after it.
    size_t firstMapping = 0;
    size_t endMapping = 0;
    int32_t lastTrackIdBefore = 0;
    int32_t lastTrackIdAfter = 0;
    std::shared_ptr<const TrackOutput> output;
  };
  Timeline timeline;  // as built; shares its clips with the editor's
  std::vector<TrackPart> tracks;
  SizeF renderSize;
  float audioMasterGain = 1;
  std::set<std::string> missingMediaRefs;
  // Files probed by the build, by path.
  std::map<std::string, std::shared_ptr<const Asset>> probedAssets;
  std::shared_ptr<const Asset> blackBackground;
};

struct CompositionResult {
  std::shared_ptr<Composition> composition;
  AudioMix audioMix;
  std::shared_ptr<const VideoComposition> videoComposition;
  // One per composition track, in the order the tracks were made.
  std::vector<TrackMapping> trackMappings;
  // Per picture-lane clip whose source loaded: the upright source size and
  // the transform that turns the stored picture upright at the origin.
  // Reads the build record's arrays.
  ClipGeometries clipGeometry;
  // Media refs without a usable file, and nested timelines not found.
  std::set<std::string> offlineMediaRefs;
  // Media refs whose file is there but could not be made playable.
  std::set<std::string> unprocessableMediaRefs;
  // Media refs whose file ends before a clip of them does (replaced by a
  // shorter file, cut short), with the composition time the earliest such
  // clip runs out at: the build leaves the rest of the clip empty.
  std::map<std::string, MediaTime> shortMediaRefs;
  // For CompositionBuilder::rebuild; none for a single-instant build.
  std::shared_ptr<const CompositionBuildRecord> buildRecord;
};

// Notes that `ref` runs out at `at`, keeping the earliest time.
inline void noteShortSource(std::map<std::string, MediaTime>& refs, const std::string& ref, const MediaTime& at) {
  auto [it, added] = refs.emplace(ref, at);
  if (!added && at < it->second) it->second = at;
}

}  // namespace tremvalo
