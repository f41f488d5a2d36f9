// Member sync of a planned multicam group: every recording placed on the
// group's clock by a pinned offset, by correlating its audio level
// envelope with the master's (or with a member already placed by audio),
// or by the source timecode it shares with the master.
//
// Threading: a main-thread task. Files are first looked at on the media
// reads (the session's only read), timings and envelopes are read on workers
// (the members' envelopes all at once), correlations run one at a time on
// a worker. Nothing is written to the session; a session closed while the
// work ran gets an empty outcome.
#include <algorithm>
#include <cmath>

#include <QPointer>

#include "core/platform/async/Async.h"
#include "core/platform/async/MediaReads.h"
#include "core/platform/base/Checked.h"
#include "core/utilities/SourceTimingReader.h"
#include "engine/audio/AudioSyncCorrelator.h"
#include "session/editor/ClipEnvelope.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/MediaFileLook.h"

namespace tremvalo {
namespace {

constexpr double kHopSeconds = 0.01;
constexpr double kReadBeyondWindowSeconds = 300;
constexpr int64_t kSeedWindowHops = 300;
constexpr int64_t kMinOverlapHops = 300;
constexpr double kMinConfidence = 0.5;
// Far beyond any recording; keeps the window countable in hops.
constexpr double kLongestWindowSeconds = 1e7;

using Envelope = std::vector<float>;
using Timings = SourceTimingReader::Timings;

struct Anchor {
  double offsetSeconds = 0;
  std::string mediaRef;
  Envelope samples;
};

struct Alignment {
  double offsetSeconds = 0;
  double confidence = 0;
};

struct Candidate {
  std::string mediaRef;
  Envelope samples;
  std::optional<Alignment> direct;
};

QFuture<Envelope> readEnvelope(const std::optional<std::string>& path, double upperSeconds) {
  return readEnvelopeDetached(path, AudioTrackReader::SecondsRange{0, upperSeconds});
}

std::optional<double> timecodeSeconds(const Timings& timings, const std::string& ref) {
  auto it = timings.find(ref);
  if (it == timings.end() || !it->second.timecode) return std::nullopt;
  const SourceTimecode& tc = *it->second.timecode;
  const double frameSeconds = tc.frameDuration ? *tc.frameDuration : tc.quanta > 0 ? 1.0 / static_cast<double>(tc.quanta) : 0;
  return static_cast<double>(tc.frame) * frameSeconds;
}

std::optional<double> captureDate(const Timings& timings, const std::string& ref) {
  auto it = timings.find(ref);
  return it == timings.end() ? std::nullopt : it->second.captureDate;
}

// One correlation on a worker; accepted at a confidence of 0.5 or more.
QCoro::Task<std::optional<Alignment>> align(const Anchor& anchor, const std::string& targetRef, const Envelope& target,
                                            const Timings& timings, int64_t windowHops) {
  std::optional<int64_t> seed;
  auto a = captureDate(timings, anchor.mediaRef);
  auto b = captureDate(timings, targetRef);
  if (a && b) seed = checked::roundToInt<int64_t>((*b - *a) / kHopSeconds);
  const int64_t shorter = static_cast<int64_t>(std::min(anchor.samples.size(), target.size()));
  const int64_t maxLag = std::max<int64_t>(1, std::min(shorter / 2, windowHops));
  auto work = async::runDetached([reference = anchor.samples, target, seed, maxLag] {
    return AudioSyncCorrelator::seededCorrelate(reference, target, seed, kSeedWindowHops, maxLag, kMinOverlapHops,
                                                kMinConfidence);
  });
  const std::optional<AudioSyncCorrelator::Result> result = co_await work;
  if (!result || result->confidence < kMinConfidence) co_return std::nullopt;
  co_return Alignment{anchor.offsetSeconds + static_cast<double>(result->lagHops) * kHopSeconds, result->confidence};
}

double roundedConfidence(double c) { return std::round(c * 1000) / 1000; }

}  // namespace

EditorViewModel::MulticamSyncOutcome EditorViewModel::rebasedMulticamSync(MulticamSyncOutcome outcome) {
  std::optional<double> earliest;
  for (const auto& [ref, map] : outcome.syncMaps)
    if (map.isUsable()) earliest = std::min(earliest.value_or(map.offsetSeconds), map.offsetSeconds);
  if (!earliest || *earliest == 0) return outcome;
  for (auto& [ref, map] : outcome.syncMaps)
    if (map.isUsable()) map.offsetSeconds -= *earliest;
  return outcome;
}

QCoro::Task<EditorViewModel::MulticamSyncOutcome> EditorViewModel::syncMulticamMembers(
    std::vector<MulticamMemberSpec> specs, std::string masterRef, double searchWindowSeconds, bool rebase) {
  QPointer<EditorViewModel> self(this);
  const double window = std::isfinite(searchWindowSeconds) ? std::clamp(searchWindowSeconds, 0.0, kLongestWindowSeconds) : 0;
  const double readUpTo = window + kReadBeyondWindowSeconds;
  const int64_t windowHops = checked::roundClamped<int64_t>(window / kHopSeconds);

  MulticamSyncOutcome outcome;
  auto& maps = outcome.syncMaps;
  double masterOffset = 0;
  std::vector<std::string> pending;
  for (const MulticamMemberSpec& spec : specs) {
    if (spec.pinnedOffsetSeconds) {
      maps[spec.mediaRef] = {*spec.pinnedOffsetSeconds, 1.0, true};
      if (spec.mediaRef == masterRef) masterOffset = *spec.pinnedOffsetSeconds;
    } else if (spec.mediaRef == masterRef) {
      maps[spec.mediaRef] = {0, 1.0, false};
    } else {
      pending.push_back(spec.mediaRef);
    }
  }
  auto finish = [&] { return rebase ? rebasedMulticamSync(std::move(outcome)) : std::move(outcome); };
  if (pending.empty()) co_return finish();

  // Where the files are, each first looked at on the media reads: the
  // session's only read. One that does not answer ends the sync there,
  // each such file a failure in the words that say so.
  std::set<std::string> refs{masterRef};
  refs.insert(pending.begin(), pending.end());
  auto looking = lookAtMediaFiles(*this, {refs.begin(), refs.end()});
  const MediaFileLook look = co_await std::move(looking);
  if (!self) co_return MulticamSyncOutcome{};
  if (!look.unanswered.empty()) {
    for (const std::string& ref : pending) maps[ref] = {0, 0, false};
    for (const MediaFileLook::Unanswered& u : look.unanswered)
      outcome.failures.push_back({u.mediaRef, async::media_reads::notAnsweredText(u.fileName)});
    co_return finish();
  }
  const std::map<std::string, std::string>& paths = look.paths;
  auto pathOf = [&](const std::string& ref) -> std::optional<std::string> {
    auto it = paths.find(ref);
    return it == paths.end() ? std::nullopt : std::optional<std::string>(it->second);
  };

  auto timingRead = SourceTimingReader::cache(refs, paths);
  const Timings timings = co_await timingRead;
  const std::optional<double> masterTimecode = timecodeSeconds(timings, masterRef);
  auto byTimecode = [&](const std::string& ref) -> std::optional<double> {
    auto member = timecodeSeconds(timings, ref);
    if (!member || !masterTimecode) return std::nullopt;
    return *member + masterOffset - *masterTimecode;
  };
  auto placeByTimecodeOr = [&](const std::string& ref, const char* reason) {
    if (auto offset = byTimecode(ref)) {
      maps[ref] = {*offset, 1.0, false};
    } else {
      maps[ref] = {0, 0, false};
      outcome.failures.push_back({ref, reason});
    }
  };

  auto masterRead = readEnvelope(pathOf(masterRef), readUpTo);
  Envelope masterEnvelope = co_await masterRead;
  if (masterEnvelope.empty()) {
    outcome.failures.push_back({masterRef, "Master has no readable audio."});
    for (const std::string& ref : pending) placeByTimecodeOr(ref, "No audio to sync with and no shared timecode.");
    if (!self) co_return MulticamSyncOutcome{};
    co_return finish();
  }

  std::vector<QFuture<Envelope>> reads;
  for (const std::string& ref : pending) reads.push_back(readEnvelope(pathOf(ref), readUpTo));
  std::vector<Anchor> anchors{{masterOffset, masterRef, std::move(masterEnvelope)}};
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < pending.size(); ++i) {
    Envelope envelope = co_await reads[i];
    if (envelope.empty()) {
      placeByTimecodeOr(pending[i], "No readable audio to sync with.");
      continue;
    }
    std::optional<Alignment> direct = co_await align(anchors.front(), pending[i], envelope, timings, windowHops);
    candidates.push_back({pending[i], std::move(envelope), direct});
  }

  // The surest first, so that later members may line up through them.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return (a.direct ? a.direct->confidence : 0) > (b.direct ? b.direct->confidence : 0);
  });
  for (Candidate& candidate : candidates) {
    std::optional<Alignment> best = candidate.direct;
    for (size_t k = 1; k < anchors.size(); ++k) {
      std::optional<Alignment> through = co_await align(anchors[k], candidate.mediaRef, candidate.samples, timings, windowHops);
      if (through && (!best || through->confidence > best->confidence)) best = through;
    }
    if (best) {
      maps[candidate.mediaRef] = {best->offsetSeconds, roundedConfidence(best->confidence), false};
      anchors.push_back({best->offsetSeconds, candidate.mediaRef, std::move(candidate.samples)});
    } else {
      placeByTimecodeOr(candidate.mediaRef,
                        "No confident alignment \u2014 pin an offset or re-sync with a wider window.");
    }
  }
  if (!self) co_return MulticamSyncOutcome{};
  co_return finish();
}

}  // namespace tremvalo
