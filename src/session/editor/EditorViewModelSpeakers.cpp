// The project's speaker registry as the speech tab edits it, the waveform
// tints it gives this session's timeline while speaker marking is on, and
// speaker identification, which fills it from cloud transcripts. Registry
// edits are saved by the checkpoint autosave and are never undo steps, so
// undo never brings a removed speaker back.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include <QColor>
#include <QPointer>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "core/models/MediaAsset.h"
#include "core/models/MediaResolver.h"
#include "core/platform/async/MediaReads.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"
#include "engine/account/AccountService.h"
#include "engine/transcription/CloudTranscription.h"
#include "engine/transcription/TranscriptCache.h"
#include "engine/voice/SpeakerIdentity.h"
#include "engine/voice/VoiceActivity.h"
#include "session/editor/CaptionTargetClips.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

// Used for each tint in place of the alpha stored with the speaker's colour.
constexpr double kTintAlpha = 0.8;
// Seconds covered by one mask entry. maskLength takes an analysis' chunk count or a count made
// with this length, so the two have to agree.
constexpr double kChunkSeconds = 0.032;
// A phase text is also the running mark: identifySpeakers starts nothing while one is set.
const char* const kTranscribingPhase = "Транскрибування…";
const char* const kIdentifyingPhase = "Визначення спікерів…";

// A medium with sound that a run looks at. identifySpeakers fills the path from the record alone,
// and runSpeakerIdentity empties it again unless the file is found.
struct Candidate {
  std::string mediaRef;
  std::string path;  // empty when the item has no readable local file
  double duration = 0;
  // Where its entry says the file is: path once it was found there.
  std::optional<MediaManifestEntry> entry;
};

// The part of each medium the active timeline's caption targets use, in
// seconds, padded by 1 s on each side.
using SourceRanges = std::map<std::string, SecondsRange>;

// The mask length of a file: its voice-activity analysis' chunk count, else
// from the item's duration; none without either.
std::optional<int64_t> maskLength(const std::string& path, const std::string& mediaRef, double duration) {
  if (!path.empty())
    if (const std::optional<std::string> file = VoiceActivity::cacheFile(path, mediaRef)) {
      std::ifstream in(*file, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      // An analysis that can't be decoded, or that has no chunks, falls through to the duration.
      if (const std::optional<VoiceActivity::Analysis> a = VoiceActivity::decodeAnalysis(bytes.str()))
        if (a->chunkCount > 0) return a->chunkCount;
    }
  // The finite test and the upper bound keep the cast within range. Ten seconds give 312.5 chunks,
  // so floor plus one makes 313 and the part chunk at the end is covered.
  if (duration > 0 && std::isfinite(duration / kChunkSeconds) && duration / kChunkSeconds < 1e12)
    return static_cast<int64_t>(std::floor(duration / kChunkSeconds)) + 1;
  return std::nullopt;
}

// One speaker id per chunk, -1 where nobody is known to speak. Turns whose label has no speaker
// are left out, and where turns overlap the later one in the list wins.
std::vector<int64_t> speakerMaskOf(const std::vector<SpeakerIdentity::Turn>& turns,
                                   const std::map<std::string, int64_t>& labels, int64_t n) {
  std::vector<int64_t> mask(static_cast<size_t>(n), -1);
  for (const SpeakerIdentity::Turn& t : turns) {
    auto id = labels.find(t.speaker);
    if (id == labels.end() || !std::isfinite(t.start) || !std::isfinite(t.end)) continue;
    // Rounded outwards, so chunks touched in part count too: a turn from 1.0 to 1.1 s covers
    // chunks 31 to 34. The limits at 0 and n keep writes inside the mask.
    const double first = std::max(std::floor(t.start / kChunkSeconds), 0.0);
    const double last = std::min(static_cast<double>(n), std::ceil(t.end / kChunkSeconds));
    for (int64_t i = static_cast<int64_t>(first); i < static_cast<int64_t>(last); ++i) mask[size_t(i)] = id->second;
  }
  return mask;
}

// Publishes a run's result on the main thread: new registry speakers, the
// masks of the files with confirmed turns and their label assignments.
void applySpeakerIdentity(EditorViewModel& session, const std::vector<Candidate>& candidates,
                          const std::vector<SpeakerIdentity::File>& files, const SpeakerIdentity::Assignments& result) {
  const auto& palette = EditorViewModel::speakerPalette();
  for (const SpeakerIdentity::Speaker& s : result.newSpeakers) {
    std::vector<SpeakerRegistryEntry> registry = session.speakerRegistry();
    SpeakerRegistryEntry e;
    e.id = s.id;
    e.name = "Speaker " + std::to_string(s.id);
    // Ids start the palette over after eight: 1 and 9 both take index 0. The added 8 keeps the
    // index from going negative, so id 0 takes 7.
    const int64_t index = ((s.id - 1) % 8 + 8) % 8;
    const auto& c = palette[size_t(index)];
    e.color = {c.begin(), c.end()};
    e.centroid = s.centroid;
    registry.push_back(std::move(e));
    session.setSpeakerRegistry(std::move(registry));
  }
  static const std::map<std::string, int64_t> none;
  for (const SpeakerIdentity::File& f : files) {
    auto candidate = std::find_if(candidates.begin(), candidates.end(),
                                  [&](const Candidate& c) { return c.mediaRef == f.mediaRef; });
    const double duration = candidate == candidates.end() ? 0 : candidate->duration;
    const std::optional<int64_t> n = maskLength(f.path, f.mediaRef, duration);
    // Without a length no mask can be made, and the medium keeps the one it had.
    if (!n) continue;
    auto labels = result.byMedia.find(f.mediaRef);
    // A file with turns but no matched labels gets a mask of -1 throughout, which replaces an
    // earlier one.
    session.mediaVisualCache().setSpeakerMask(
        f.mediaRef, speakerMaskOf(f.turns, labels == result.byMedia.end() ? none : labels->second, *n));
  }
  // Merged into the present assignments: a medium in the result has its labels replaced whole,
  // others keep theirs.
  EditorViewModel::SpeakerAssignments assignments = session.speakerAssignments();
  for (const auto& [ref, labels] : result.byMedia) assignments[ref] = labels;
  session.setSpeakerAssignments(std::move(assignments));
  if (!result.newSpeakers.empty() && session.onProjectCheckpointRequired) session.onProjectCheckpointRequired();
  // Comes last, since the tints are made from the registry just extended and the redraw should
  // find the new masks.
  session.syncSpeakerColors();
}

// Why a run matched no voice, from the first step that came up empty, and
// how voices are told apart on this machine.
std::string noSpeakersMessage(int transcripts, int labelled, bool confirmed) {
  std::string why;
  if (transcripts == 0)
    why = "немає хмарних транскриптів медіа цього таймлайна — транскрибуйте їх через хмару.";
  else if (labelled == 0)
    why = "транскрипти не містять міток спікерів (їх дає лише транскрипція через акаунт Tremvalo, OpenAI-сумісний "
          "сервер транскрипції їх не дає).";
  else if (!confirmed)
    why = "детектор мовлення не підтвердив жодної репліки спікерів.";
  else
    why = "замало мовлення для відбитків голосів (потрібні репліки від 1 с).";
  return "Спікерів не знайдено: " + why + " Зіставлення голосів: " +
         SpeakerIdentity::roadLabel(SpeakerIdentity::road()) + ".";
}

// What a run could not be sure of, in the registry's names; none when sure.
std::optional<std::string> unsureNote(const EditorViewModel& session, const SpeakerIdentity::Assignments& result) {
  std::map<int64_t, std::string> names;
  for (const SpeakerRegistryEntry& e : session.speakerRegistry()) names.emplace(e.id, e.name);
  // An id without a registry entry still gets a readable name.
  const auto name = [&](int64_t id) {
    const auto it = names.find(id);
    return it == names.end() ? "Speaker " + std::to_string(id) : it->second;
  };
  std::vector<std::string> parts;
  for (const SpeakerIdentity::Closeness& c : result.tooClose) {
    // Both lookups throw when the entry is missing, so each closeness must name a medium and label
    // that the result has assigned. If the close speaker is the assigned one, the doubt is about
    // that match; otherwise it is whether two speakers are one person.
    const int64_t own = result.byMedia.at(c.mediaRef).at(c.label);
    parts.push_back(own == c.speaker ? "голос, зарахований до " + name(own) + ", може бути іншою людиною"
                                     : name(own) + " і " + name(c.speaker) + " можуть бути однією людиною");
  }
  // The detailed notes go to the log; the text returned for display is put together separately.
  for (const std::string& p : SpeakerIdentity::notes(result, name)) Log::preview().notice("identify speakers: " + p);
  std::string note;
  if (!parts.empty()) {
    // Sorted because unique drops only neighbours: the same pair found in two files would
    // otherwise be named twice.
    std::sort(parts.begin(), parts.end());
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    note = "Голоси надто близькі, щоб розрізнити їх за статистикою: ";
    for (size_t i = 0; i < parts.size(); ++i) note += (i ? "; " : "") + parts[i];
    note += ".";
  }
  if (!result.incomparable.empty()) {
    std::string who;
    for (int64_t id : result.incomparable) who += (who.empty() ? "" : ", ") + name(id);
    note += std::string(note.empty() ? "" : " ") + "Збережені відбитки голосів (" + who +
            ") давнішого виду не порівнювались: ці голоси можуть з'явитися як нові спікери.";
  }
  if (note.empty()) return std::nullopt;
  return note;
}

// Checks the files, gathers transcripts, keeps the turns confirmed as speech, matches voices and
// publishes the result. Parameters are taken by value because they must last across the waits. The
// view model can be gone after any of them, so self is tested again before use.
QCoro::Task<> runSpeakerIdentity(QPointer<EditorViewModel> self, std::vector<Candidate> candidates,
                                 SourceRanges ranges, bool transcribeMissing, std::optional<std::string> projectId,
                                 std::optional<std::string> projectPath) {
  // Whether each file is there is asked on the media reads, each with
  // their bound: this runs as the project opens, and a file on a mount
  // that stopped answering would hold the window. One that does not
  // answer is taken as having no file.
  auto entries = std::make_shared<std::vector<std::optional<MediaManifestEntry>>>();
  // Filled in candidate order, as the answers are read back by the same index. The lambda shares
  // ownership, so the entries live as long as it does.
  for (const Candidate& c : candidates) entries->push_back(c.entry);
  QFuture<std::vector<async::media_reads::Answer>> looking = async::media_reads::askEach(
      entries->size(),
      [entries, projectPath](size_t i) {
        // A candidate without an entry answers no and loses its path below.
        const auto& e = (*entries)[i];
        return e && MediaResolver::standsThere(e->source, e->type, projectPath);
      },
      async::media_reads::kBound);
  const std::vector<async::media_reads::Answer> there = co_await looking;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (there[i] == async::media_reads::Answer::none)
      Log::preview().warning("identify speakers: media file did not answer within " +
                             std::to_string(async::media_reads::kBound.count()) + " s id=" + candidates[i].mediaRef);
    // Both a no and a missing answer empty the path. The candidate stays in the list but is then
    // passed over for want of a transcript.
    if (there[i] != async::media_reads::Answer::yes) candidates[i].path.clear();
  }
  std::vector<SpeakerIdentity::File> files;
  int transcripts = 0, labelled = 0;
  for (const Candidate& c : candidates) {
    std::optional<TranscriptionResult> transcript;
    std::optional<SecondsRange> range;
    if (auto r = ranges.find(c.mediaRef); r != ranges.end()) range = r->second;
    if (!c.path.empty()) {
      // The cheapest source goes first: a cached transcript of this range, then one of the whole
      // file, then the cloud if allowed. Without a range the first lookup already asks for the
      // whole file, so the second is skipped.
      auto exact = TranscriptCache::shared().cachedCloudTranscript(c.path, range, std::nullopt);
      transcript = co_await std::move(exact);
      if (!transcript && range) {
        auto whole = TranscriptCache::shared().cachedCloudTranscript(c.path, std::nullopt, std::nullopt);
        transcript = co_await std::move(whole);
      }
      // Media without a range, those no caption target on the active timeline uses, are not sent
      // to the cloud.
      if (!transcript && transcribeMissing && range) {
        auto cloud = CloudTranscription::transcribe(c.path, range, std::nullopt, projectId);
        auto outcome = co_await std::move(cloud);
        if (outcome) {
          transcript = std::move(*outcome);
        } else {
          const std::string detail = outcome.error().description();
          Log::preview().error("identify speakers: transcription failed for " + c.mediaRef + ": " + detail);
          // The first failure is the one kept for display, and the run goes on with the other
          // media.
          if (self && !self->speakerIdentifyError()) self->setSpeakerIdentifyError(detail);
        }
      }
    }
    if (!transcript) {
      Log::preview().notice("identify speakers: no cached cloud transcript for " + c.mediaRef);
      continue;
    }
    ++transcripts;
    std::vector<SpeakerIdentity::Turn> turns = SpeakerIdentity::turns(*transcript);
    // Together with transcripts this tells noSpeakersMessage which step came up empty.
    if (!turns.empty()) ++labelled;
    auto confirming = SpeakerIdentity::speechConfirmed(std::move(turns), c.path, c.mediaRef);
    std::vector<SpeakerIdentity::Turn> confirmed = co_await std::move(confirming);
    // A file without a confirmed turn is left out, so it is not matched and its mask is not
    // touched.
    if (!confirmed.empty()) files.push_back({c.mediaRef, c.path, std::move(confirmed)});
  }
  Log::preview().notice("identify speakers: " + std::to_string(files.size()) + " files with speaker turns");
  if (self) self->setSpeakerIdentifyPhase(std::string(kIdentifyingPhase));
  // Read only now, after the transcripts, so that speakers renamed, added or removed meanwhile are
  // taken as they stand.
  std::vector<SpeakerIdentity::Speaker> registry;
  if (self)
    for (const SpeakerRegistryEntry& e : self->speakerRegistry()) registry.push_back({e.id, e.centroid});
  auto matching = SpeakerIdentity::assignments(files, std::move(registry));
  const SpeakerIdentity::Assignments result = co_await std::move(matching);
  // With the view model gone there is nowhere to publish, and the result is dropped.
  if (!self) co_return;
  applySpeakerIdentity(*self, candidates, files, result);
  // Must follow applySpeakerIdentity, which puts the new speakers' names into the registry that
  // the note reads.
  self->setSpeakerIdentifyNote(unsureNote(*self, result));
  // An error from transcription is more exact, so it is not overwritten by the general message.
  if (result.byMedia.empty() && !self->speakerIdentifyError())
    self->setSpeakerIdentifyError(noSpeakersMessage(transcripts, labelled, !files.empty()));
  // Clearing the phase ends the run and lets identifySpeakers start another.
  self->setSpeakerIdentifyPhase(std::nullopt);
}

// A stored colour needs exactly four finite numbers, otherwise blue stands in. Values outside
// 0...1 pass through here and are clamped in syncSpeakerColors.
EditorViewModel::SpeakerRGBA shown(const std::vector<double>& stored) {
  if (stored.size() != 4) return EditorViewModel::kSystemBlue;
  for (double v : stored)
    if (!std::isfinite(v)) return EditorViewModel::kSystemBlue;
  return {stored[0], stored[1], stored[2], stored[3]};
}

}  // namespace

// The order matters: applySpeakerIdentity picks by id. A speaker keeps its own copy of the colour,
// so a change here affects only those added later.
const std::array<EditorViewModel::SpeakerRGBA, 8>& EditorViewModel::speakerPalette() {
  // The platform's named system colours, in sRGB.
  static const std::array<SpeakerRGBA, 8> palette = {{
      {0.0, 122.0 / 255, 1.0, 1.0},                // blue
      {52.0 / 255, 199.0 / 255, 89.0 / 255, 1.0},  // green
      {1.0, 149.0 / 255, 0.0, 1.0},                // orange
      {175.0 / 255, 82.0 / 255, 222.0 / 255, 1.0}, // purple
      {1.0, 45.0 / 255, 85.0 / 255, 1.0},          // pink
      {48.0 / 255, 176.0 / 255, 199.0 / 255, 1.0}, // teal
      {1.0, 204.0 / 255, 0.0, 1.0},                // yellow
      {88.0 / 255, 86.0 / 255, 214.0 / 255, 1.0},  // indigo
  }};
  return palette;
}

// The blue fallback is put into the returned list alone; the registry keeps what it has.
std::vector<EditorViewModel::ProjectSpeaker> EditorViewModel::projectSpeakers() const {
  std::vector<ProjectSpeaker> out;
  for (const SpeakerRegistryEntry& e : speakerRegistry_) out.push_back({e.id, e.name, shown(e.color)});
  return out;
}

// Edits a copy and hands it to the setter; an unknown id changes nothing. Tints depend on id and
// colour, so no sync is needed.
void EditorViewModel::renameSpeaker(int64_t id, const std::string& name) {
  std::vector<SpeakerRegistryEntry> registry = speakerRegistry_;
  auto it = std::find_if(registry.begin(), registry.end(), [&](const auto& e) { return e.id == id; });
  if (it == registry.end()) return;
  it->name = name;
  setSpeakerRegistry(std::move(registry));
  if (onProjectCheckpointRequired) onProjectCheckpointRequired();
}

void EditorViewModel::setSpeakerColor(int64_t id, const SpeakerRGBA& color) {
  std::vector<SpeakerRegistryEntry> registry = speakerRegistry_;
  auto it = std::find_if(registry.begin(), registry.end(), [&](const auto& e) { return e.id == id; });
  if (it == registry.end()) return;
  // Passed through shown so that a colour with a number that is not finite is stored as blue.
  const SpeakerRGBA c = shown({color.begin(), color.end()});
  it->color = {c.begin(), c.end()};
  setSpeakerRegistry(std::move(registry));
  if (onProjectCheckpointRequired) onProjectCheckpointRequired();
  syncSpeakerColors();
}

// The id is held in three places, the registry, the label assignments and the waveform masks, and
// has to leave all of them.
void EditorViewModel::removeSpeaker(int64_t id) {
  std::vector<SpeakerRegistryEntry> registry = speakerRegistry_;
  std::erase_if(registry, [&](const SpeakerRegistryEntry& e) { return e.id == id; });
  setSpeakerRegistry(std::move(registry));
  SpeakerAssignments assignments = speakerAssignments_;
  // A medium that loses its last label stays in the map with an empty set of labels.
  for (auto& [ref, labels] : assignments) std::erase_if(labels, [&](const auto& l) { return l.second == id; });
  setSpeakerAssignments(std::move(assignments));
  if (onProjectCheckpointRequired) onProjectCheckpointRequired();
  // Done before the sync, whose redraw then no longer finds the id in the masks.
  mediaVisualCache_->clearSpeakerInMasks(id);
  syncSpeakerColors();
}

// With marking off an empty map is passed, which takes the tints away but leaves the masks, so
// turning it on again needs no new run.
void EditorViewModel::syncSpeakerColors() {
  std::map<int64_t, QColor> tints;
  if (markSpeakers_)
    for (const ProjectSpeaker& s : projectSpeakers()) {
      // Stored values may lie outside the range QColor accepts.
      auto unit = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); };
      QColor c = QColor::fromRgbF(unit(s.color[0]), unit(s.color[1]), unit(s.color[2]));
      c.setAlphaF(static_cast<float>(kTintAlpha));
      tints[s.id] = c;
    }
  mediaVisualCache_->setSpeakerTints(std::move(tints));
  mediaVisualCache_->redrawTimelineView();
}

// Checks that a run may start, collects the media and the ranges in use, and hands both to
// runSpeakerIdentity. Refusals come before the phase is set, since a phase left behind would block
// later runs.
void EditorViewModel::identifySpeakers(bool transcribeMissing) {
  if (speakerIdentifyPhase_) return;
  if (transcribeMissing) {
    if (CloudTranscription::chosenProvider(AccountService::shared()) == TranscriptionProvider::local) {
      setSpeakerIdentifyError(std::string("Увійдіть, щоб користуватися хмарною транскрипцією."));
      return;
    }
    if (std::optional<std::string> problem = CloudTranscription::endpointProblem()) {
      setSpeakerIdentifyError(std::move(problem));
      return;
    }
    setSpeakerIdentifyPhase(std::string(kTranscribingPhase));
  } else {
    setSpeakerIdentifyPhase(std::string(kIdentifyingPhase));
  }
  // The run reads this error to tell whether a transcription failed, so one left from an earlier
  // run has to go first.
  setSpeakerIdentifyError(std::nullopt);
  setSpeakerIdentifyNote(std::nullopt);

  std::vector<Candidate> candidates;
  // By the record alone here, in one pass; runSpeakerIdentity asks
  // whether each file is there.
  const auto named = mediaResolver_ ? mediaResolver_->namedEntries()
                                    : std::unordered_map<std::string, MediaResolver::Named>{};
  for (const MediaAssetRef& a : mediaAssets_) {
    if (!(a->type() == ClipType::audio || (a->type() == ClipType::video && a->hasAudio()))) continue;
    Candidate c{a->id(), {}, a->duration(), std::nullopt};
    // A medium with no record or with a remote address stays a candidate without a path.
    if (auto it = named.find(a->id()); it != named.end() && it->second.url.isLocalFile()) {
      c.path = filename::localPath(it->second.url);
      c.entry = it->second.entry;
    }
    candidates.push_back(std::move(c));
  }

  // Ranges only of the media that can be heard: a long timeline whose
  // clips name media the project does not hold would otherwise keep an
  // entry per clip, made on the main thread as the project opens.
  std::set<std::string_view> heard;
  // Views into the candidates' strings, so the list must stay unchanged until the ranges are made.
  for (const Candidate& c : candidates) heard.insert(c.mediaRef);
  SourceRanges ranges;
  // At least 1, as it is a divisor below.
  const double fps = std::max<double>(static_cast<double>(activeTimeline().fps), 1.0);
  for (const Clip* target : heard.empty() ? std::vector<const Clip*>{} : captionTargetClipsOfActiveTimeline(*this)) {
    const Clip& clip = *target;
    if (!heard.contains(clip.mediaRef)) continue;
    const double speed = std::isfinite(clip.speed) ? std::max(clip.speed, 0.0001) : 0.0001;
    const double start = static_cast<double>(clip.trimStartFrame);
    // Source frames used are the timeline length times the speed: trim 60, duration 300 and speed
    // 2 end at 660. At 30 fps that is 2 to 22 s, padded to 1 to 23.
    const double end = start + speed * static_cast<double>(clip.durationFrames);
    if (!(end > start) || !std::isfinite(end)) continue;
    const double low = std::max(start / fps - 1, 0.0);
    const double high = end / fps + 1;
    auto [it, fresh] = ranges.try_emplace(clip.mediaRef, SecondsRange{low, high});
    // Clips of the same medium share one range that spans them all, gaps included: 1 to 23 and 100
    // to 110 become 1 to 110.
    if (!fresh) it->second = SecondsRange{std::min(it->second.lower, low), std::max(it->second.upper, high)};
  }
  std::optional<std::string> projectPath;
  if (projectURL_ && projectURL_->isLocalFile()) projectPath = filename::localPath(*projectURL_);
  runSpeakerIdentity(QPointer<EditorViewModel>(this), std::move(candidates), std::move(ranges), transcribeMissing,
                     projectId_, std::move(projectPath));
}

}  // namespace tremvalo
