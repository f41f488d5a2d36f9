// Nesting: a timeline shown inside another through carrier clips. The
// guards that keep nesting free of cycles and empty nests, the nest
// command, carrier placement and decomposition back into plain clips.
//
//   nest:       V [a][b]      ->  V [carrier of "Nest 1"]     Nest 1: V [a][b]
//               A [a']        ->  A [audio carrier]                   A [a']
#include <algorithm>
#include <unordered_map>

#include "core/platform/base/Checked.h"
#include "core/platform/undo/UndoManager.h"
#include "engine/compositing/NestFlattener.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/TimelineEdits.h"

namespace tremvalo {
namespace {

// A carrier is known by its source type. The media type can't tell, because a sound carrier has
// media type audio just like a plain sound clip.
bool isCarrier(const Clip& c) { return c.sourceClipType == ClipType::sequence; }

// The media ref of a carrier holds a timeline id where a plain clip holds a library ref, so code
// that gathers media refs has to leave carriers out first.
Clip carrierClip(const Timeline& nested, ClipType kind, int64_t start, int64_t duration) {
  Clip c;
  c.mediaRef = nested.id;
  c.mediaType = kind;
  c.sourceClipType = ClipType::sequence;
  c.startFrame = start;
  c.durationFrames = duration;
  return c;
}

}  // namespace

// ---- Guards ----

bool EditorViewModel::wouldCreateNestCycle(const std::string& nesting, const std::string& into) const {
  // Nesting a timeline in itself is the shortest cycle. It is answered before the lookup, so it
  // holds even for an id that is not in the list.
  if (nesting == into) return true;
  auto child = std::find_if(timelines_.begin(), timelines_.end(), [&](const Timeline& t) { return t.id == nesting; });
  if (child == timelines_.end()) return false;
  const Timeline::Resolve resolve = timelineResolver();
  // A new carrier closes a loop exactly when the receiving timeline can already be reached from
  // the one being nested. Example: A holds B. Nesting A into B finds B within A's reach and is
  // refused; nesting B into A finds nothing and is allowed.
  auto reached = child->reachableTimelines(resolve);
  return std::any_of(reached.begin(), reached.end(), [&](const Timeline* t) { return t->id == into; });
}

// No value means there is no reason to refuse, and an unknown id gives that answer too, so it does
// not prove that the timeline exists.
std::optional<std::string> EditorViewModel::nestBlockReason(const std::string& childId) const {
  auto child = timeline(childId);
  if (!child) return std::nullopt;
  // Emptiness first: an empty active timeline reports that, not the cycle.
  if (child->totalFrames() == 0) return "\"" + child->name + "\" is empty. Add clips before nesting it.";
  if (wouldCreateNestCycle(childId, activeTimelineId_))
    return "Can't nest \"" + child->name + "\" \u2014 it would contain itself.";
  return std::nullopt;
}

// Both ranges are half-open, so clips that merely touch the span do not count: for a span of 0 to
// 10, a clip starting at 10 is free and one starting at 9 overlaps. A bad track index also answers
// false, so callers must check the index themselves before reading "no overlap" as "this track can
// be used".
bool EditorViewModel::trackOverlaps(int64_t trackIndex, FrameRange span) const {
  const auto& tracks = activeTimeline().tracks;
  if (!checked::validIndex(trackIndex, tracks.size())) return false;
  const auto& clips = tracks[static_cast<size_t>(trackIndex)].clips;
  return std::any_of(clips.begin(), clips.end(), [&](const Clip& c) {
    // The saturating sum keeps a clip with a huge length ending at the largest frame. A wrapped,
    // negative end would make it look as if it lay before the span.
    return c.startFrame < span.end && span.start < checked::addSat(c.startFrame, c.durationFrames);
  });
}

// ---- Carriers ----

std::set<std::string> EditorViewModel::insertNestCarriers(const Timeline& nested, int64_t start, int64_t duration,
                                                          std::optional<int64_t> videoIdx,
                                                          std::optional<int64_t> audioIdx) {
  // The two carriers share a link group only when both indices are given. decomposeNest later uses
  // that group to reach the second carrier from the first.
  const std::optional<std::string> link = videoIdx && audioIdx ? std::optional(uuid::make()) : std::nullopt;
  const int64_t end = checked::addSat(start, duration);
  std::set<std::string> placed;
  auto place = [&](std::optional<int64_t> index, ClipType kind) {
    if (!index || !checked::validIndex(*index, activeTimeline().tracks.size())) return;
    clearRegion(*index, start, end, false, {});
    Clip carrier = carrierClip(nested, kind, start, duration);
    // The fit computed here is also the baseline carrierHasGroupLook compares against. If the two
    // calls drift apart, an untouched carrier would be reported as having lost its settings.
    if (kind != ClipType::audio) {
      const Timeline& canvas = activeTimeline();
      carrier.transform = fitTransform(nested.width, nested.height, canvas.width, canvas.height);
    }
    carrier.linkGroupId = link;
    // The id is noted before the move below, which leaves the local carrier without dependable
    // contents.
    placed.insert(carrier.id);
    insertClipSorted(*index, std::move(carrier));
  };
  // The picture carrier gets media type sequence, not video; the sound carrier gets audio. That
  // difference is how decomposeNest tells the halves apart.
  place(videoIdx, ClipType::sequence);
  place(audioIdx, ClipType::audio);
  return placed;
}

// ---- Nest ----

void EditorViewModel::nestSelectedClips() {
  struct Group {
    int64_t trackIndex = 0;
    ClipType type = ClipType::video;
    std::vector<Clip> clips;
  };
  // Holds copies of the selected clips, in track order. They outlive the originals, which are
  // erased further down, and their old ids say what to erase.
  std::vector<Group> groups;
  const Timeline& active = activeTimeline();
  for (size_t t = 0; t < active.tracks.size(); ++t) {
    Group g{static_cast<int64_t>(t), active.tracks[t].type, {}};
    for (const Clip& c : active.tracks[t].clips)
      if (selectedClipIds_.contains(c.id)) g.clips.push_back(c);
    if (!g.clips.empty()) groups.push_back(std::move(g));
  }
  if (groups.empty()) return;

  // Starts inverted so that the first clip sets both ends; the return above ensures there is one.
  // Clips at 100 to 150 and 130 to 200 give a span of 100 to 200 and a length of 100.
  FrameRange span{INT64_MAX, INT64_MIN};
  for (const Group& g : groups)
    for (const Clip& c : g.clips) {
      span.start = std::min(span.start, c.startFrame);
      span.end = std::max(span.end, checked::addSat(c.startFrame, c.durationFrames));
    }
  const int64_t length = checked::subSat(span.end, span.start);

  Timeline nest;
  nest.name = uniqueName([](int64_t n) { return "Nest " + std::to_string(n); }, 1);
  nest.fps = active.fps;
  nest.width = active.width;
  nest.height = active.height;
  nest.settingsConfigured = active.settingsConfigured;
  for (const Group& g : groups) {
    Track track;
    track.type = g.type;
    for (Clip c : g.clips) {
      // Moves the earliest clip to frame 0 and keeps the offsets between clips, so picture and
      // sound stay in step: with a span start of 100, a clip at 130 lands at 30.
      c.startFrame = checked::subSat(c.startFrame, span.start);
      track.clips.push_back(std::move(c));
    }
    nest.tracks.push_back(std::move(track));
  }
  // Must come before the nest is copied into the list, so the stored timeline and this local one
  // carry the same ids; the carriers, the undo entry and the tab all use the local one. The clips
  // in `groups` are separate copies and keep their old ids.
  regenerateIds(nest);

  // The new timeline and the rewrite of this one are one step.
  if (undoManager_) undoManager_->beginUndoGrouping();
  // The list gets its own copy, and it has it before any carrier refers to it. The push may also
  // move the list's elements, so `active` is not read past this point.
  mutateTimelines([&](std::vector<Timeline>& list) { list.push_back(nest); });
  setSelectedClipIds({});

  std::set<std::string> carriers;
  const std::set<std::string> nested = [&] {
    std::set<std::string> ids;
    for (const Group& g : groups)
      for (const Clip& c : g.clips) ids.insert(c.id);
    return ids;
  }();
  asOneStep("Nest Clips", true, [&] {
    mutateActiveTimeline([&](Timeline& t) {
      // Takes out clips but leaves emptied tracks standing, so the track indices noted in `groups`
      // still hold for the placement below.
      for (Track& track : t.tracks) erase_if(track.clips, [&](const Clip& c) { return nested.contains(c.id); });
    });
    // Gives the topmost track of the kind that had selected clips, as the groups are in track
    // order; whatever is not audio counts as picture. With no group of that kind there is no
    // index, and so no carrier.
    auto firstOf = [&](bool audio) -> std::optional<int64_t> {
      for (const Group& g : groups)
        if ((g.type == ClipType::audio) == audio) return g.trackIndex;
      return std::nullopt;
    };
    std::optional<int64_t> video = firstOf(false);
    std::optional<int64_t> audio = firstOf(true);
    // A track still busy over the span gets a fresh one beside it: above
    // for picture, below for sound.
    if (video && trackOverlaps(*video, span)) {
      video = insertTrack(*video, ClipType::video);
      // A track inserted at or above the sound track pushes that one down. With picture on 1 and
      // sound on 2, a new track at 1 moves the sound to 3; the old index would put the sound
      // carrier on the wrong track.
      if (audio && *audio >= *video) ++*audio;
    }
    if (audio && trackOverlaps(*audio, span)) audio = insertTrack(*audio + 1, ClipType::audio);
    carriers = insertNestCarriers(nest, span.start, length, video, audio);
    // Comes last because dropping tracks shifts indices, and a freshly inserted track is empty
    // until its carrier is in.
    pruneEmptyTracks();
  });
  // Registered after the swap, so undo removes the nest before the swap
  // puts the carriers' timeline back.
  if (registrationOn()) registerRemoveUndo(nest.id, "Nest Clips");
  setSelectedClipIds(carriers);
  if (undoManager_) {
    undoManager_->endUndoGrouping();
    nameStep("Nest Clips");
  }

  std::vector<std::string> tabs = openTimelineIds_;
  tabs.push_back(nest.id);
  setOpenTimelineIds(std::move(tabs));
  setTimelineTabRenameRequest(nest.id);
}

// ---- Decompose ----

bool EditorViewModel::carrierHasGroupLook(const Clip& carrier, const Timeline& child) const {
  // Anything set on the carrier as a whole counts, as does a transform other than the plain fit.
  // The fit uses the present sizes of the child and the canvas.
  const Timeline& canvas = activeTimeline();
  const Crop& k = carrier.crop;
  return carrier.opacity != 1 || k.left != 0 || k.top != 0 || k.right != 0 || k.bottom != 0 ||
         (carrier.effects && !carrier.effects->empty()) || carrier.fadeInFrames > 0 || carrier.fadeOutFrames > 0 ||
         carrier.blendMode || carrier.opacityTrack || carrier.positionTrack || carrier.scaleTrack ||
         carrier.rotationTrack || carrier.cropTrack ||
         carrier.transform != fitTransform(child.width, child.height, canvas.width, canvas.height);
}

void EditorViewModel::decomposeNest(const std::string& clipId) {
  auto at = findClip(clipId);
  if (!at || !isCarrier(storedClip(*at))) return;
  const std::string childId = storedClip(*at).mediaRef;
  auto child = timeline(childId);
  if (!child) return;

  // Either half may be passed in: the link group brings the other along.
  const std::set<std::string> ids = expandToLinkGroup({clipId});
  // Copies, because the carriers are erased during the step while their position, volume and look
  // are still needed afterwards.
  std::optional<Clip> visual;
  std::optional<Clip> audio;
  for (const std::string& id : ids) {
    auto found = findClip(id);
    if (!found) continue;
    const Clip& c = storedClip(*found);
    // Other clips linked to the carrier, and carriers of another timeline, are left where they
    // are.
    if (!isCarrier(c) || c.mediaRef != childId) continue;
    (c.mediaType == ClipType::audio ? audio : visual) = c;
  }
  std::set<std::string> selection = selectedClipIds_;
  for (const std::string& id : ids) selection.erase(id);
  setSelectedClipIds(std::move(selection));

  // Shared by picture and sound: a linked pair inside the nest stays linked.
  std::unordered_map<std::string, std::string> groups;
  auto place = [&](const std::vector<std::vector<SharedClip>>& lanes, const Clip& carrier, ClipType type,
                   double volumeScale) {
    // Looked up again by id: placing the picture lanes may have inserted tracks, which moves the
    // sound carrier to another index.
    auto found = findClip(carrier.id);
    if (!found) return;
    const FrameRange span{carrier.startFrame, checked::addSat(carrier.startFrame, carrier.durationFrames)};
    // The carrier goes first, or its own span would make its track look busy and the first lane
    // could not take its place.
    mutateActiveTimeline([&](Timeline& t) {
      auto& clips = t.tracks[found->trackIndex].clips;
      clips.erase(clips.begin() + found->clipIndex);
    });
    int64_t p = found->trackIndex;
    for (const std::vector<SharedClip>& lane : lanes) {
      const auto& tracks = activeTimeline().tracks;
      // The index test has to lead: trackOverlaps answers false for a bad index, and the track's
      // type would be read past the end.
      const bool fits = checked::validIndex(p, tracks.size()) && tracks[p].type == type && !trackOverlaps(p, span);
      const int64_t used = fits ? p : insertTrack(p, type);
      std::vector<Clip> copies;
      for (const Clip& laid : lane) {
        Clip c = laid;
        // The child keeps its own clips and other carriers may show it too, so the copies need ids
        // of their own.
        c.id = uuid::make();
        // The carrier's constant volume is folded into the clips: 0.5 under a carrier at 0.8
        // becomes 0.4. That is why a plain volume is not counted as a lost setting below, while a
        // volume track is.
        c.volume *= volumeScale;
        c.renewGroupIds(groups);
        copies.push_back(std::move(c));
      }
      mutateActiveTimeline([&](Timeline& t) {
        auto& clips = t.tracks[used].clips;
        clips.insert(clips.end(), copies.begin(), copies.end());
      });
      // The copies were appended behind the track's existing clips, so start order has to be
      // restored.
      sortClips(used);
      // The next lane tries the track just below. With a carrier on 2 and an audio track on 3, the
      // second picture lane does not fit on 3 and gets a new track there.
      p = used + 1;
    }
  };

  asOneStep("Decompose Nested Timeline", true, [&] {
    if (visual) place(NestFlattener::flatten(*visual, *child, true).videoTracks, *visual, ClipType::video, 1);
    if (audio) place(NestFlattener::flatten(*audio, *child, false).audioTracks, *audio, ClipType::audio, audio->volume);
    pruneEmptyTracks();
  });

  const bool lostLook = (visual && carrierHasGroupLook(*visual, *child)) ||
                        (audio && (audio->fadeInFrames >= 1 || audio->fadeOutFrames >= 1 || audio->volumeTrack));
  if (lostLook) setMediaPanelToast(MediaPanelToast::warning("Nest settings discarded. Undo to restore."));
}

}  // namespace tremvalo
