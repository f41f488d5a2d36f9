// Clip sync: lines up clips recorded at the same moment by different
// devices, by their source timecode or by the shape of their sound.
//
// Threading: a main-thread task. The files are first looked at on the
// media reads, with their bound; timings are then read on workers, each
// envelope off the main thread, correlations one at a time on a worker.
// The user may edit while it waits, so clips are looked up again by id
// after every suspension; a session closed meanwhile ends the run.
//
// Sound alignment chains: a target whose sound does not overlap the
// reference's may line up against a target accepted earlier.
//   ref  [~~~~A~~~~]
//   B          [~~~~B~~~~]          B matches A directly
//   C                   [~~~~C~~~~] C matches only B
#include <algorithm>
#include <cmath>

#include <QPointer>

#include "core/platform/async/Async.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/QtFileName.h"
#include "engine/audio/AudioSyncCorrelator.h"
#include "session/editor/ClipEnvelope.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/MediaFileLook.h"

namespace tremvalo {
namespace {

// Lags, seeds and windows below are counted in hops of this length, so a two-second search window
// is 200 hops.
constexpr double kHopSeconds = 0.01;
// 300 hops of 0.01 s come to 3 seconds.
constexpr int64_t kMinOverlapHops = 300;
// Caps the window that goes with a capture-date seed: a 10 s search window is 1000 hops but its
// seed window is 300, while a 1 s window gives 100 for both.
constexpr int64_t kSeedWindowCapHops = 300;
// Speeds are divided by and multiply durations, so a zero or negative speed is raised to this
// floor to keep those results finite and positive.
constexpr double kSpeedFloor = 0.0001;

using Timings = SourceTimingReader::Timings;

// A clip's sound as matching reads it, frozen when it enters matching.
struct SoundClip {
  std::string clipId;
  std::vector<float> samples;
  double speed = 1;
  std::string mediaRef;
  // Counted in timeline frames: match divides it by the timeline's fps to get seconds into the
  // file.
  int64_t trimStartFrame = 0;
};

// A clip whose start is settled, against which others are matched. rawStart is the planned
// timeline frame, not the stored one, and may be negative until the group shift is added.
struct Anchor {
  int64_t rawStart = 0;
  SoundClip clip;
};

struct Match {
  int64_t rawStart = 0;
  double confidence = 0;
};

// A target with sound of its own. direct is its match against the reference, empty when there was
// none; timecodeStart is kept as the fallback if no sound match is found.
struct Candidate {
  SoundClip clip;
  std::optional<Match> direct;
  std::optional<int64_t> timecodeStart;
};

struct SyncResult {
  std::string clipId;
  int64_t rawStart = 0;
  double confidence = 0;
  SyncMethod method = SyncMethod::audio;
};

// The member of a link unit that supplies the timecode, as it stood when the unit was searched.
// Its position is looked up again before use.
struct Carrier {
  Clip clip;
  SourceTimecode timecode;
};

// An unlinked clip is keyed by its own id, so it forms a unit of one and the same key comparison
// serves linked and lone clips.
std::string linkKey(const Clip& c) { return c.linkGroupId.value_or(c.id); }

// A stated frame duration wins over the one derived from quanta: frame 90 with quanta 30 and no
// duration is 3 s. With neither, the result is 0 s.
double timecodeSeconds(const SourceTimecode& tc) {
  const double perFrame =
      tc.frameDuration ? *tc.frameDuration : tc.quanta > 0 ? 1.0 / static_cast<double>(tc.quanta) : 0;
  return static_cast<double>(tc.frame) * perFrame;
}

std::optional<double> captureDate(const Timings& timings, const std::string& ref) {
  auto it = timings.find(ref);
  return it == timings.end() ? std::nullopt : it->second.captureDate;
}

// The target's sound against an anchor's: where the target starts when
// its envelope lines up with the anchor's.
QCoro::Task<std::optional<Match>> match(const Anchor& anchor, const SoundClip& target, const Timings& timings,
                                        int64_t seedWindowHops, int64_t maxLagHops, double fps,
                                        double minConfidence) {
  // Stays empty unless both files have a capture date.
  std::optional<int64_t> seed;
  const auto a = captureDate(timings, anchor.clip.mediaRef);
  const auto t = captureDate(timings, target.mediaRef);
  // Capture dates apply to the start of each file, so the difference in trims is added. Dates 2 s
  // apart, with the target trimmed 50 frames more at 25 fps, give (2 + 2) / 0.01 = 400 hops.
  if (a && t)
    seed = checked::roundToInt<int64_t>(
        ((*t - *a) + static_cast<double>(target.trimStartFrame - anchor.clip.trimStartFrame) / fps) / kHopSeconds);
  // The envelopes are copied into the worker's closure, so it holds no reference to an anchor or
  // candidate owned by the waiting coroutine.
  auto work = async::runDetached([reference = anchor.clip.samples, samples = target.samples, seed, seedWindowHops,
                                  maxLagHops, minConfidence] {
    return AudioSyncCorrelator::seededCorrelate(reference, samples, seed, seedWindowHops, maxLagHops,
                                                kMinOverlapHops, minConfidence);
  });
  const std::optional<AudioSyncCorrelator::Result> result = co_await work;
  // The comparison is written as a negated >= so that a NaN confidence is refused as well.
  if (!result || !(result->confidence >= minConfidence)) co_return std::nullopt;
  // Turns the lag into timeline frames. 200 hops are 2 s, or 50 frames at 25 fps; an anchor at
  // double speed plays those 2 s in half the time, so the offset becomes 25.
  const double frames =
      fps * (kHopSeconds * static_cast<double>(result->lagHops)) / std::max(anchor.clip.speed, kSpeedFloor);
  const auto offset = checked::roundToInt<int64_t>(frames);
  if (!offset) co_return std::nullopt;
  // Measured from the anchor's planned start, so a match through an earlier target lands in the
  // same coordinates as one against the reference.
  co_return Match{checked::addSat(anchor.rawStart, *offset), result->confidence};
}

}  // namespace

std::string_view EditorViewModel::syncModeText(SyncMode mode) {
  switch (mode) {
    case SyncMode::audio: return "audio";
    case SyncMode::timecode: return "timecode";
    // Leaves the switch to share the final return, which also covers a value outside the
    // enumeration.
    case SyncMode::automatic: break;
  }
  return "auto";
}

// Compares with syncModeText's own words, so the two directions cannot drift apart. The match is
// exact, and any other text gives nullopt rather than a default mode.
std::optional<EditorViewModel::SyncMode> EditorViewModel::syncModeFromString(std::string_view s) {
  for (SyncMode m : {SyncMode::automatic, SyncMode::audio, SyncMode::timecode})
    if (syncModeText(m) == s) return m;
  return std::nullopt;
}

// Places the target so that equal timecodes fall on the same timeline frame. With the reference at
// frame 100, no trims, timecodes of 10 s and 12 s, 25 fps and speed 1, the target starts at 100 +
// 25 * 2 = 150; at reference speed 2 it starts at 125. The result may be negative.
int64_t EditorViewModel::timecodeAlignedStart(int64_t refStartFrame, int64_t refTrimStartFrame, double refSpeed,
                                              const SourceTimecode& refTimecode, int64_t targetTrimStartFrame,
                                              const SourceTimecode& targetTimecode, double fps) {
  const double refPosition = static_cast<double>(refTrimStartFrame) / fps + timecodeSeconds(refTimecode);
  const double targetPosition = static_cast<double>(targetTrimStartFrame) / fps + timecodeSeconds(targetTimecode);
  const double frames = fps * (targetPosition - refPosition) / std::max(refSpeed, kSpeedFloor);
  return checked::addSat(refStartFrame, checked::roundClamped<int64_t>(frames));
}

// Works in stages: read timings, settle each target by timecode or a direct sound match, retry
// sound through accepted targets, then plan and make the moves together. Nothing on the timeline
// changes before the last stage, so returning early leaves it as it was. The ids are taken by
// value because the coroutine outlives the call that started it.
QCoro::Task<SyncBatchReport> EditorViewModel::syncClips(std::string referenceClipId,
                                                        std::vector<std::string> targetClipIds, SyncMode mode,
                                                        double searchWindowSeconds, double minConfidence) {
  // QPointer clears itself when the view model is destroyed. Each co_await below is followed by a
  // test of it before a member is used; a new suspension needs the same test.
  QPointer<EditorViewModel> self(this);
  std::vector<std::string> targets;
  for (std::string& id : targetClipIds)
    if (id != referenceClipId) targets.push_back(std::move(id));

  SyncBatchReport report;
  const int64_t timelineFps = activeTimeline().fps;
  const std::optional<Clip> reference = clipFor(referenceClipId);
  // Everything below divides by fps, so a rate under 1 ends the run here with the same words as a
  // missing reference.
  if (timelineFps < 1 || !reference) {
    for (const std::string& id : targets) report.failures.push_back({id, "Reference clip unavailable."});
    co_return report;
  }
  if (targets.empty()) co_return report;
  const double fps = static_cast<double>(timelineFps);
  const std::string referenceKey = linkKey(*reference);

  // Gathers the clip and its link partners from the live timeline on each call, in track order.
  // That order decides which member carrierOf and soundClipOf find first.
  auto unitOf = [this](const Clip& clip) {
    std::vector<Clip> unit;
    if (!clip.linkGroupId) return std::vector<Clip>{clip};
    for (const Track& t : activeTimeline().tracks)
      for (const Clip& c : t.clips)
        if (c.linkGroupId == clip.linkGroupId) unit.push_back(c);
    return unit;
  };

  // Timings of every file involved, read in every mode: capture dates seed
  // sound matching.
  std::set<std::string> refs;
  // A set, so a file shared by a video clip and its linked audio is looked at and read once.
  for (const Clip& c : unitOf(*reference)) refs.insert(c.mediaRef);
  for (const std::string& id : targets)
    if (auto c = clipFor(id))
      for (const Clip& u : unitOf(*c)) refs.insert(u.mediaRef);
  // Each file is first looked at on the media reads: one that does not
  // answer fails every target, and nothing moves.
  auto looking = lookAtMediaFiles(*this, {refs.begin(), refs.end()});
  const MediaFileLook look = co_await std::move(looking);
  if (!self) co_return SyncBatchReport{};
  if (auto words = look.notAnswered()) {
    for (const std::string& id : targets) report.failures.push_back({id, *words});
    co_return report;
  }
  // Refers into look, which must stay alive as long as paths and the lambdas capturing it are
  // used.
  const std::map<std::string, std::string>& paths = look.paths;
  auto timingRead = SourceTimingReader::cache(refs, paths);
  const Timings timings = co_await timingRead;
  if (!self) co_return SyncBatchReport{};

  // A picture clip with timecode is returned at once; an audio clip with timecode is only
  // remembered and used when no picture clip has one.
  auto carrierOf = [&](const std::vector<Clip>& unit) -> std::optional<Carrier> {
    std::optional<Carrier> first;
    for (const Clip& c : unit) {
      auto it = timings.find(c.mediaRef);
      if (it == timings.end() || !it->second.timecode) continue;
      if (c.mediaType != ClipType::audio) return Carrier{c, *it->second.timecode};
      if (!first) first = Carrier{c, *it->second.timecode};
    }
    return first;
  };
  // The reverse preference to carrierOf: a linked audio clip is heard before the picture clip, and
  // the picture's own sound is the second choice.
  auto soundClipOf = [this](const std::vector<Clip>& unit) -> std::optional<Clip> {
    for (const Clip& c : unit)
      if (c.mediaType == ClipType::audio && captionCanTranscribe(c)) return c;
    for (const Clip& c : unit)
      if (captionCanTranscribe(c)) return c;
    return std::nullopt;
  };
  // The envelope of the part of the file the clip uses.
  auto envelopeOf = [&paths, fps](const Clip& clip) -> QFuture<std::vector<float>> {
    std::optional<std::string> path;
    if (auto it = paths.find(clip.mediaRef); it != paths.end()) path = it->second;
    // The range is in file seconds. A trim of 50 frames at 25 fps starts at 2 s, and 100 timeline
    // frames at speed 2 use 8 s of the file, so the range is 2 s to 10 s.
    const double s = static_cast<double>(clip.trimStartFrame) / fps;
    double e = s + std::max(clip.speed, kSpeedFloor) * static_cast<double>(clip.durationFrames) / fps;
    // Guarantees a range of at least one hop; the negated test also catches a NaN end.
    if (!(e >= s + kHopSeconds)) e = s + kHopSeconds;
    // An infinite bound cannot be read, so the path is dropped and the reader is given no file.
    if (!std::isfinite(s) || !std::isfinite(e)) path.reset();
    return readEnvelopeDetached(path, AudioTrackReader::SecondsRange{s, e});
  };
  auto soundClip = [](const Clip& c, std::vector<float> samples) {
    return SoundClip{c.id, std::move(samples), c.speed, c.mediaRef, c.trimStartFrame};
  };

  // Audio mode leaves both carriers empty, which switches off the timecode branch and every
  // timecode fallback in the loop.
  const std::optional<Carrier> referenceCarrier =
      mode == SyncMode::audio ? std::nullopt : carrierOf(unitOf(*reference));
  // A window that is not finite counts as 0, and the lag limit is then raised to one hop.
  const double window = std::isfinite(searchWindowSeconds) ? searchWindowSeconds : 0;
  const int64_t maxLag = std::max<int64_t>(1, checked::roundClamped<int64_t>(window / kHopSeconds));
  const int64_t seedWindow = std::min(maxLag, kSeedWindowCapHops);

  std::vector<SyncResult> results;
  std::vector<Candidate> candidates;
  std::vector<Anchor> anchors;
  bool referenceRead = false;
  std::set<std::string> handledKeys;

  for (const std::string& targetId : targets) {
    const std::optional<Clip> target = clipFor(targetId);
    if (!target) {
      report.failures.push_back({targetId, "Clip not found."});
      continue;
    }
    const std::string key = linkKey(*target);
    if (key == referenceKey) {
      report.failures.push_back({targetId, "Clip is linked to the reference — they already move together."});
      continue;
    }
    // A second target from a unit already handled is skipped without a report entry, since its
    // clips move with the first one.
    if (!handledKeys.insert(key).second) continue;

    const std::vector<Clip> unit = unitOf(*target);
    std::optional<int64_t> timecodeStart;
    std::optional<std::string> timecodeClipId;
    const std::optional<Carrier> targetCarrier = mode == SyncMode::audio ? std::nullopt : carrierOf(unit);
    if (referenceCarrier && targetCarrier) {
      // Only the timecodes come from the carriers. Start, trim and speed are read live, because
      // the timings read and earlier turns of this loop may have waited while the user edited.
      const std::optional<Clip> r = clipFor(referenceCarrier->clip.id);
      const std::optional<Clip> t = clipFor(targetCarrier->clip.id);
      if (!r || !t) {
        report.failures.push_back({targetId, "Clip not found."});
        continue;
      }
      timecodeStart = timecodeAlignedStart(r->startFrame, r->trimStartFrame, r->speed, referenceCarrier->timecode,
                                           t->trimStartFrame, targetCarrier->timecode, fps);
      timecodeClipId = t->id;
      if (mode == SyncMode::timecode) {
        results.push_back({t->id, *timecodeStart, 1.0, SyncMethod::timecode});
        continue;
      }
    } else if (mode == SyncMode::timecode) {
      report.failures.push_back(
          {targetId, referenceCarrier ? "Clip has no source timecode." : "Reference has no source timecode."});
      continue;
    }
    // For a target whose sound cannot be used: it falls back to the timecode start if there is
    // one, otherwise it fails with the given reason. The start was worked out for the timecode
    // carrier, so the result names that clip.
    auto byTimecodeOr = [&](const std::string& clipId, const char* reason) {
      if (timecodeStart)
        results.push_back({*timecodeClipId, *timecodeStart, 1.0, SyncMethod::timecode});
      else
        report.failures.push_back({clipId, reason});
    };

    const std::optional<Clip> sound = soundClipOf(unit);
    if (!sound) {
      byTimecodeOr(targetId, mode == SyncMode::audio ? "Clip has no audio." : "No source timecode, and clip has no audio.");
      continue;
    }
    auto read = envelopeOf(*sound);
    std::vector<float> samples = co_await read;
    if (!self) co_return SyncBatchReport{};
    if (samples.empty()) {
      byTimecodeOr(sound->id, "Clip has no audio.");
      continue;
    }
    // Reached only when a target has sound of its own, so a batch settled by timecode never reads
    // the reference's envelope.
    if (!referenceRead) {
      // Read once per batch, from the reference itself, whatever comes of it.
      referenceRead = true;
      if (const std::optional<Clip> live = clipFor(referenceClipId)) {
        auto refRead = envelopeOf(*live);
        std::vector<float> referenceSamples = co_await refRead;
        if (!self) co_return SyncBatchReport{};
        if (!referenceSamples.empty()) anchors.push_back({live->startFrame, soundClip(*live, std::move(referenceSamples))});
      }
    }
    // During this loop anchors holds the reference or nothing; accepted targets are added only in
    // the next one.
    if (anchors.empty()) {
      byTimecodeOr(sound->id, mode == SyncMode::audio || referenceCarrier ? "Reference clip has no audio."
                                                                          : "Reference has no source timecode or audio.");
      continue;
    }
    const std::optional<Clip> liveSound = clipFor(sound->id);
    if (!liveSound) {
      byTimecodeOr(sound->id, "Clip not found.");
      continue;
    }
    Candidate candidate{soundClip(*liveSound, std::move(samples)), std::nullopt, timecodeStart};
    // The front anchor is the reference. Its result also ranks the candidates for the chained
    // pass.
    candidate.direct = co_await match(anchors.front(), candidate.clip, timings, seedWindow, maxLag, fps, minConfidence);
    if (!self) co_return SyncBatchReport{};
    candidates.push_back(std::move(candidate));
  }

  // The surest first, so that later candidates may line up through them.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // Candidates without a direct match count as 0 and so come last; the stable sort keeps equal
    // ones in the order the caller gave.
    return (a.direct ? a.direct->confidence : 0) > (b.direct ? b.direct->confidence : 0);
  });
  for (Candidate& candidate : candidates) {
    std::optional<Match> best = candidate.direct;
    // Starts at 1 because candidate.direct already holds the result for anchor 0. The list grows
    // as candidates are accepted: if B matched the reference, C is tried against B here even when
    // C had no direct match.
    for (size_t k = 1; k < anchors.size(); ++k) {
      const std::optional<Match> through =
          co_await match(anchors[k], candidate.clip, timings, seedWindow, maxLag, fps, minConfidence);
      if (!self) co_return SyncBatchReport{};
      // A first match needs a confidence above 0 and a later one must be strictly higher, so on a
      // tie the direct match or the earlier anchor stays.
      if (through && ((!best && through->confidence > 0) || (best && through->confidence > best->confidence)))
        best = through;
    }
    if (best) {
      results.push_back({candidate.clip.clipId, best->rawStart, best->confidence, SyncMethod::audio});
      // The clip is moved out only here, after its id has gone into the result above. The planned
      // start is stored because the clip itself has not moved yet.
      anchors.push_back({best->rawStart, std::move(candidate.clip)});
    } else if (candidate.timecodeStart) {
      results.push_back({candidate.clip.clipId, *candidate.timecodeStart, 1.0, SyncMethod::timecode});
      // A clip placed by timecode also becomes an anchor, so later candidates can line up with its
      // sound.
      anchors.push_back({*candidate.timecodeStart, std::move(candidate.clip)});
    } else {
      report.failures.push_back({candidate.clip.clipId, "No confident alignment — clips may not overlap."});
    }
  }

  // ---- Move planning: no suspension from here on. ----
  std::vector<ClipMove> queue;
  std::set<std::string> queued;
  auto durationOf = [this](const std::string& id) -> int64_t {
    auto c = clipFor(id);
    return c ? c->durationFrames : 0;
  };
  // Ranges are half-open, so clips may touch. With the reference on frames 100 to 200, a 50-frame
  // clip on its track may start at 50 but not at 51. Moves on other tracks are ignored.
  auto clobbersReference = [&](const std::vector<ClipMove>& planned) {
    const std::optional<ClipLocation> at = findClip(referenceClipId);
    if (!at) return false;
    const Clip& ref = storedClip(*at);
    const int64_t refEnd = checked::addSat(ref.startFrame, ref.durationFrames);
    for (const ClipMove& m : planned) {
      if (m.toTrack != at->trackIndex) continue;
      const std::optional<Clip> c = clipFor(m.clipId);
      if (!c) continue;
      if (m.toFrame < refEnd && checked::addSat(m.toFrame, c->durationFrames) > ref.startFrame) return true;
    }
    return false;
  };
  // Tests only against moves queued earlier. Clips within one planned unit are not compared with
  // each other, as they shift by the same amount.
  auto overlapsQueued = [&](const std::vector<ClipMove>& planned) {
    for (const ClipMove& m : planned) {
      const int64_t mEnd = checked::addSat(m.toFrame, durationOf(m.clipId));
      for (const ClipMove& q : queue)
        if (q.toTrack == m.toTrack && m.toFrame < checked::addSat(q.toFrame, durationOf(q.clipId)) &&
            q.toFrame < mEnd)
          return true;
    }
    return false;
  };
  // Queues a clip together with its link partners, or returns the reason for refusing. Both checks
  // run before anything is added, so a refused unit leaves no partial moves in the queue.
  auto queueMove = [&](const std::string& id, int64_t toFrame) -> std::optional<std::string> {
    const std::optional<ClipLocation> at = findClip(id);
    if (!at) return "Clip not found.";
    // Partners shift by the same distance: if the clip goes from 100 to 130, a partner at 104 goes
    // to 134.
    const int64_t delta = checked::subSat(toFrame, storedClip(*at).startFrame);
    std::vector<ClipMove> planned{{id, at->trackIndex, toFrame}};
    for (const std::string& partner : linkedPartnerIds(id)) {
      if (partner == referenceClipId) continue;
      const std::optional<ClipLocation> p = findClip(partner);
      if (!p) continue;
      planned.push_back({partner, p->trackIndex, checked::addSat(storedClip(*p).startFrame, delta)});
    }
    // The reference is exempt when it is queued itself, since it would otherwise collide with its
    // own position.
    if (id != referenceClipId && clobbersReference(planned))
      return "Shares the reference's track — move it to its own track first.";
    if (overlapsQueued(planned)) return "Overlaps another clip being synced on the same track.";
    // The set keeps a clip to one move even if it is reached twice.
    for (ClipMove& m : planned)
      if (queued.insert(m.clipId).second) queue.push_back(std::move(m));
    return std::nullopt;
  };

  // Remembers where the clip stood before any move, which the reported offset is measured from.
  struct Accepted {
    SyncResult result;
    int64_t startWhenQueued = 0;
  };
  std::vector<Accepted> accepted;
  for (const SyncResult& r : results) {
    const std::optional<Clip> c = clipFor(r.clipId);
    if (!c) {
      report.failures.push_back({r.clipId, "Clip not found."});
      continue;
    }
    if (auto refusal = queueMove(r.clipId, r.rawStart)) {
      report.failures.push_back({r.clipId, *refusal});
      continue;
    }
    accepted.push_back({r, c->startFrame});
  }

  int64_t shift = 0;
  // The shift is the furthest any move reaches below frame 0. Moves to -30 and 20 give 30 and end
  // at 0 and 50, so their distance is kept.
  for (const ClipMove& m : queue) shift = std::max(shift, checked::subSat(0, m.toFrame));
  report.groupShiftFrames = shift;
  // Clears the aligned list so that no clip is reported both as aligned and as failed.
  auto failEveryAccepted = [&](const std::string& why) {
    for (const Accepted& a : accepted) report.failures.push_back({a.result.clipId, why});
    report.aligned.clear();
  };
  // When the group shifts, the reference must shift too or the alignment is lost. It is queued at
  // its present start, so the common shift is its whole move.
  if (shift > 0) {
    const std::optional<Clip> ref = clipFor(referenceClipId);
    const std::optional<std::string> refusal =
        ref ? queueMove(referenceClipId, ref->startFrame) : std::optional<std::string>("Reference clip unavailable.");
    if (refusal) {
      failEveryAccepted(*refusal);
      co_return report;
    }
  }
  // The offset is the net distance moved: a clip at 40 with a raw start of -30 and a shift of 30
  // lands on 0 and reports -40.
  for (const Accepted& a : accepted)
    report.aligned.push_back({a.result.clipId,
                              checked::subSat(checked::addSat(a.result.rawStart, shift), a.startWhenQueued),
                              a.result.confidence, a.result.method});

  std::vector<ClipMove> moves;
  for (const ClipMove& m : queue) {
    const std::optional<Clip> c = clipFor(m.clipId);
    const int64_t to = checked::addSat(m.toFrame, shift);
    // Clips already in place are left out, so a batch that is already in sync opens no undo group;
    // its clips are still reported as aligned.
    if (c && to != c->startFrame) moves.push_back({m.clipId, m.toTrack, to});
  }
  if (moves.empty()) co_return report;
  std::optional<std::string> refused;
  asUndoGroup("Synchronize", [&] { refused = moveClips(moves); });
  // A move set that would split a multicam group moves nothing: the report
  // says so rather than listing clips that stayed where they were.
  if (refused) failEveryAccepted(*refused);
  co_return report;
}

// Picks a reference and targets from the selection, one clip per link unit. Gives nullopt unless
// at least two units have a usable clip.
std::optional<EditorViewModel::SyncSelection> EditorViewModel::syncSelection() const {
  struct Unit {
    std::string key;
    std::vector<Clip> clips;
  };
  std::vector<Unit> units;
  for (const Track& t : activeTimeline().tracks)
    for (const Clip& c : t.clips) {
      // Members of a multicam group take no part, even when selected.
      if (!selectedClipIds_.contains(c.id) || c.multicamGroupId) continue;
      const std::string key = linkKey(c);
      auto it = std::find_if(units.begin(), units.end(), [&](const Unit& u) { return u.key == key; });
      if (it == units.end()) units.push_back({key, {c}});
      else it->clips.push_back(c);
    }
  // Tuples compare element by element, lowest first: linked units, then units with something
  // besides audio, then the earliest start. A linked camera clip at frame 500 ranks (0, 0, 500)
  // and beats a lone recording at 0, ranked (1, 1, 0).
  struct Ranked {
    std::tuple<int, int, int64_t> rank;
    Clip clip;
  };
  std::vector<Ranked> ranked;
  for (const Unit& u : units) {
    // The three passes run in order of preference, and the first hit blocks the rest:
    // transcribable audio, any transcribable clip, any video. A unit with none of these is dropped
    // and does not count towards the two.
    std::optional<Clip> representative;
    for (const Clip& c : u.clips)
      if (!representative && c.mediaType == ClipType::audio && captionCanTranscribe(c)) representative = c;
    for (const Clip& c : u.clips)
      if (!representative && captionCanTranscribe(c)) representative = c;
    for (const Clip& c : u.clips)
      if (!representative && c.mediaType == ClipType::video) representative = c;
    if (!representative) continue;
    const bool linked = std::any_of(u.clips.begin(), u.clips.end(), [](const Clip& c) { return c.linkGroupId; });
    const bool allAudio =
        std::all_of(u.clips.begin(), u.clips.end(), [](const Clip& c) { return c.mediaType == ClipType::audio; });
    int64_t earliest = u.clips.front().startFrame;
    for (const Clip& c : u.clips) earliest = std::min(earliest, c.startFrame);
    ranked.push_back({{linked ? 0 : 1, allAudio ? 1 : 0, earliest}, *representative});
  }
  if (ranked.size() < 2) return std::nullopt;
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
  std::vector<Clip> rest;
  for (size_t i = 1; i < ranked.size(); ++i) rest.push_back(ranked[i].clip);
  // Rank only chooses the reference; the targets are put back in timeline order.
  std::stable_sort(rest.begin(), rest.end(), [](const Clip& a, const Clip& b) { return a.startFrame < b.startFrame; });
  SyncSelection out{ranked.front().clip.id, {}};
  for (const Clip& c : rest) out.targetClipIds.push_back(c.id);
  return out;
}

}  // namespace tremvalo
