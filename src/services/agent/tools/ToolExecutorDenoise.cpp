// The voice tools' shared clip selection and processing gate, and
// denoise_audio, radio_voice and voice_dynamics. Voice processing is never stacked: before switching
// denoise on, a source already carrying denoised audio (its own metadata
// tag, else the processed-audio ledger) or measuring clean (noise floor at
// or below -60 dBFS) is refused with a note unless the caller forces it.
// The bake itself starts from the session's change notification.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "core/models/MediaAsset.h"
#include "core/models/MediaResolver.h"
#include "core/platform/async/Async.h"
#include "core/platform/async/MediaReads.h"
#include "core/platform/base/CNumbers.h"
#include "core/platform/base/DoubleText.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/cache/DiskCache.h"
#include "core/platform/json/JsonWriter.h"
#include "engine/audio/AudioEnhancer.h"
#include "engine/audio/AudioSourceProbe.h"
#include "engine/audio/ProcessedAudioProvenance.h"
#include "services/agent/tools/AudioEditTools.h"
#include "services/agent/tools/CloudTools.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolUndo.h"
#include "services/agent/tools/VoiceToolGate.h"

namespace tremvalo {

namespace voicegate {

// Notes keep the order in which they were first added, and an exact repeat is dropped. The
// comparison is on the whole text, so two notes that differ only in a clip id both stay.
void addNote(std::vector<std::string>& notes, std::string note) {
  if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
}

// Validates the whole selection before a tool changes anything: the first unknown id or non-audio
// clip throws and ends the call. The result holds copies in request order, so it stays usable
// across suspensions, and an id given twice yields two entries.
std::vector<Clip> audioClips(const EditorViewModel& editor, const std::vector<std::string>& ids, const std::string& tool) {
  std::vector<Clip> out;
  for (const std::string& id : ids) {
    const std::optional<Clip> found = editor.clipFor(id);
    if (!found) throw ToolError{"Clip not found: " + id};
    const Clip& clip = *found;
    if (clip.mediaType != ClipType::audio)
      throw ToolError{"Clip " + id + " is a " + std::string(toString(clip.mediaType)) + " clip; " + tool +
                      " needs an audio clip."};
    out.push_back(clip);
  }
  return out;
}

// Falls back to the raw reference when no asset matches, so a message always has something to
// print. Null entries in the asset list are stepped over.
std::string mediaName(const EditorViewModel& editor, const std::string& mediaRef) {
  for (const MediaAssetRef& a : editor.mediaAssets())
    if (a && a->id() == mediaRef) return a->name();
  return mediaRef;
}

std::string clipLabel(const EditorViewModel& editor, const Clip& clip) {
  return "clip " + clip.id + " ('" + mediaName(editor, clip.mediaRef) + "')";
}

// Callers must tell three outcomes apart: no path (no editor, no resolver, no local file, or the
// file is not there), answered == false (the read gave no result), and a path with its chain,
// which may be empty. The editor is used only before the suspension, so this coroutine needs no
// second check of it; callers check it themselves after awaiting.
QCoro::Task<SourceChain> sourceProcessingChain(QPointer<EditorViewModel> editor, std::string mediaRef) {
  if (!editor || !editor->mediaResolver()) co_return SourceChain{};
  // By the record here; whether the file is there, its tag and its
  // attributes are read on the media reads.
  const auto url = editor->mediaResolver()->namedURL(mediaRef);
  if (!url || !url->isLocalFile()) co_return SourceChain{};
  struct Read {
    bool there = false;
    std::optional<std::vector<std::string>> chain;
    std::string tag;
  };
  // The path is copied into the job, which therefore depends on neither the editor nor the
  // resolver while it runs elsewhere.
  const std::string path = filename::localPath(*url);
  auto reading = async::media_reads::run(
      [path] {
        Read read;
        // The cheap path test comes first, so a path reached through proc is reported as not there
        // without being touched.
        read.there = !files::reachedThroughProc(path) && async::media_reads::touch(path);
        if (!read.there) return read;
        read.chain = ProcessedAudioProvenance::metadataChain(path);
        // Taken in the same job as the metadata, so the ledger lookup after the await needs no
        // further trip to the file.
        read.tag = DiskCache::sizeMtimeTag(path);
        return read;
      },
      async::media_reads::kBound);
  std::optional<Read> read = co_await reading;
  // No result is kept apart from a missing file: callers turn this one into an error, while a
  // missing file passes as a source with nothing known about it.
  if (!read) co_return SourceChain{std::nullopt, {}, false};
  if (!read->there) co_return SourceChain{};
  // The file's own metadata wins. The ledger is asked only when the metadata is absent or lists
  // nothing, and is keyed by size and modification time rather than by path.
  if (!read->chain || read->chain->empty()) read->chain = ProcessedAudioLedger::shared().chainOfTag(read->tag);
  co_return SourceChain{path, std::move(*read->chain)};
}

// Prefers the name of the file on disk, and uses the asset's name when the reference has no local
// file behind it.
std::string notAnsweredText(const EditorViewModel& editor, const std::string& mediaRef) {
  const auto url = editor.mediaResolver() ? editor.mediaResolver()->namedURL(mediaRef) : std::nullopt;
  return async::media_reads::notAnsweredText(url && url->isLocalFile() ? filename::nameOf(filename::localPath(*url))
                                                                       : mediaName(editor, mediaRef));
}

// The separator goes in front of each part once there is text before it, so "a" and "b" with "+"
// give "a+b", a single part stands alone and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : separator) + p;
  return out;
}

// The answer for a call that ends with nothing to change. The notes are taken by value because one
// may be added here without touching the caller's list, and the two id lists appear in the JSON
// only when they hold something.
ToolResult noOpResult(bool enabled, const std::string& effect, const std::vector<std::string>& alreadyInState,
                      const std::vector<std::string>& blocked, std::vector<std::string> notes) {
  Json out{{"changed", 0}};
  if (!alreadyInState.empty()) {
    out["alreadyInState"] = alreadyInState;
    addNote(notes, effect + " is already " + (enabled ? "enabled" : "off") + " on " +
                       std::to_string(alreadyInState.size()) +
                       " clip(s) — nothing to change; re-applying is never needed (the effect does not stack and "
                       "bakes are cached).");
  }
  if (!blocked.empty()) out["skippedClipIds"] = blocked;
  out["notes"] = notes;
  auto text = json::write(out, {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
  // If the JSON cannot be written, the caller still gets a valid empty object instead of a
  // failure.
  return ToolResult::text(text ? *text : "{}");
}

// Finds the effect whether or not it is enabled, which is why callers that need it running ask
// effectOn. The pointer leads into the clip's own effect list, so it is valid only while that clip
// lives and its effects are unchanged.
const Effect* firstEffect(const Clip& clip, const std::string& type) {
  if (!clip.effects) return nullptr;
  for (const Effect& e : *clip.effects)
    if (e.type == type) return &e;
  return nullptr;
}

// One enabled effect of the type is enough, even if an earlier one of the same type is switched
// off.
bool effectOn(const Clip& clip, const std::string& type) {
  if (!clip.effects) return false;
  return std::any_of(clip.effects->begin(), clip.effects->end(),
                     [&](const Effect& e) { return e.type == type && e.enabled; });
}

// A missing key and an explicit null both give no value, which leaves the default to the caller:
// the tools here take enabled as true and force as false.
std::optional<bool> boolField(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace voicegate

namespace {

using namespace voicegate;

// The limit itself counts as clean: a source measured at -60.0 is refused, one at -59.9 goes
// through.
constexpr double kCleanNoiseFloorDB = -60;
// The mix assumed for a denoise effect that stores no amount. The dynamics effects use a different
// fallback, 0.5, in currentAmount.
constexpr double kDefaultMix = 0.6;
// Requested amounts closer than this to the current ones count as the same.
constexpr double kAmountTolerance = 0.005;

// A default Verdict lets the clip through, so every path that finds no reason to refuse can leave
// it alone. The chain is filled only for alreadyProcessed and noiseFloorDB only for alreadyClean;
// in other cases they carry no information.
struct Verdict {
  enum class Kind { allow, alreadyProcessed, alreadyClean };
  Kind kind = Kind::allow;
  std::vector<std::string> chain;
  double noiseFloorDB = 0;
};

// One verdict per distinct source, in the order of first use.
QCoro::Task<std::map<std::string, Verdict>> sourceDenoiseVerdicts(QPointer<EditorViewModel> editor,
                                                                  std::vector<Clip> clips,
                                                                  std::vector<std::string>& notes) {
  // Keyed by media reference, so three clips cut from one recording cost one read and one
  // measurement. The clips come in by value to survive the suspensions, but the notes are a
  // reference: the caller has to keep its list alive until this task has finished, which
  // denoiseAudio does by awaiting it.
  std::map<std::string, Verdict> out;
  for (const Clip& clip : clips) {
    if (out.count(clip.mediaRef)) continue;
    auto looking = sourceProcessingChain(editor, clip.mediaRef);
    const SourceChain source = co_await looking;
    // The editor can be destroyed while this task is suspended. The check is repeated after each
    // wait, before the pointer is used again.
    if (!editor) throw ToolError{"Editor not available"};
    // One silent source ends the whole call instead of being taken for unprocessed. No clip has
    // been changed at this point.
    if (!source.answered) throw ToolError{notAnsweredText(*editor, clip.mediaRef)};
    Verdict v;
    // Provenance is asked before the measurement because it is cheaper and settles the matter. A
    // chain with other processing but no denoise does not refuse the clip; it goes on to be
    // measured.
    if (source.path && ProcessedAudioProvenance::containsDenoise(source.chain)) {
      v = {Verdict::Kind::alreadyProcessed, source.chain, 0};
    } else if (source.path) {
      // Measuring runs off this thread, with its own copies of the path and reference.
      auto measuring = async::runDetached(
          [path = *source.path, ref = clip.mediaRef] { return AudioSourceProbe::cachedMeasurement(path, ref); });
      const auto measured = co_await measuring;
      if (!editor) throw ToolError{"Editor not available"};
      // A failed measurement lets the source through: the verdict stays at allow and the note
      // tells the user that the check did not take place.
      if (!measured || !measured->noiseFloorDB) {
        addNote(notes, "Noise floor of '" + filename::nameOf(*source.path) +
                           "' could not be measured — proceeding without the cleanliness gate.");
      } else if (*measured->noiseFloorDB <= kCleanNoiseFloorDB) {
        // With a floor of -63.2 the source is refused and the figure kept for the note; with -41
        // the branch is not taken and the default verdict stands.
        v = {Verdict::Kind::alreadyClean, {}, *measured->noiseFloorDB};
      }
    }
    // Stored for every outcome, including a source without a path, so the count test above also
    // skips sources that were allowed.
    out[clip.mediaRef] = v;
  }
  co_return out;
}

// Built once, on the first call, and then shared. The denoise tool checks the 0–1 range of
// strength itself after decoding.
const ArgType& denoiseInputType() {
  static const ArgType t{"DenoiseAudioInput",
                         {{"clipIds", ArgKind::array, true, nullptr, ArgKind::string},
                          {"strength", ArgKind::number},
                          {"enabled", ArgKind::boolean},
                          {"force", ArgKind::boolean}}};
  return t;
}

// No amount here: radio voice is either on or off, so a clip that has it never needs an update.
const ArgType& radioInputType() {
  static const ArgType t{"RadioVoiceInput",
                         {{"clipIds", ArgKind::array, true, nullptr, ArgKind::string},
                          {"enabled", ArgKind::boolean},
                          {"force", ArgKind::boolean}}};
  return t;
}

// Both amounts are optional on their own. That at least one is needed for enabling depends on
// another argument, so voiceDynamics checks it after decoding.
const ArgType& dynamicsInputType() {
  static const ArgType t{"VoiceDynamicsInput",
                         {{"clipIds", ArgKind::array, true, nullptr, ArgKind::string},
                          {"deesser", ArgKind::number},
                          {"compressor", ArgKind::number},
                          {"enabled", ArgKind::boolean},
                          {"force", ArgKind::boolean}}};
  return t;
}

// Expects arguments that have passed decodeToolArgs, since it reads clipIds without looking
// whether it is there. Order and repeats are kept, and an empty list is an error rather than a
// call that does nothing.
std::vector<std::string> clipIdsOf(const Json& args) {
  std::vector<std::string> ids;
  for (const Json& id : args.at("clipIds")) ids.push_back(id.get<std::string>());
  if (ids.empty()) throw ToolError{"clipIds is empty."};
  return ids;
}

// Like boolField, treats null as not given. That differs from 0, which is a real amount and is
// passed on.
std::optional<double> numberField(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<double>();
}

// The "amount" of the clip's first effect of the type; 0.5 without one.
double currentAmount(const Clip& clip, const std::string& type) {
  // The 0.5 also stands in for an effect that exists but has no amount, or an amount without a
  // value.
  const Effect* e = firstEffect(clip, type);
  if (!e) return 0.5;
  auto amount = e->params.find("amount");
  return amount != e->params.end() && amount->second.value ? *amount->second.value : 0.5;
}

std::string fileName(const std::string& path) {
  return filename::nameOf(path);
}

// The files of the clips about to be switched on, each looked at on the
// media reads with their bound before anything changes: their bake would
// wait on one that does not answer. Where the gate has read them (no
// force:true, no new amount) they answer at once.
QCoro::Task<> refuseUnansweredSources(QPointer<EditorViewModel> editor, std::vector<std::string> clipIds) {
  // The set makes several clips of one file cost a single look. Clips that are gone or have no
  // local file are passed over. The editor is used here before the first wait, so the caller must
  // hand in one it has just checked.
  std::set<std::string> files;
  for (const std::string& id : clipIds)
    if (const std::optional<Clip> clip = editor->clipFor(id))
      if (auto url = editor->mediaResolver() ? editor->mediaResolver()->namedURL(clip->mediaRef) : std::nullopt;
          url && url->isLocalFile())
        files.insert(filename::localPath(*url));
  auto looking = cloud_tools::refuseUnanswered({files.begin(), files.end()});
  co_await std::move(looking);
  if (!editor) throw ToolError{"Editor not available"};
}

}  // namespace

// Sorts the clips into change, already and skipped, and edits only the first group. Clips where
// denoise is off are candidates that must pass the gate; turning denoise off bypasses the gate and
// the file checks. All refusals come before the single undo group, so a call that throws leaves
// the timeline as it was.
QCoro::Task<ToolResult> ToolExecutor::denoiseAudio(QPointer<EditorViewModel> editor, Json args) {
  decodeToolArgs(args, denoiseInputType(), "denoise_audio");
  const std::vector<std::string> ids = clipIdsOf(args);
  std::optional<double> strength;
  if (auto it = args.find("strength"); it != args.end() && !it->is_null()) strength = it->get<double>();
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
  if (strength && !(*strength >= 0 && *strength <= 1))
    throw ToolError{"strength must be 0–1 (got " + describeDouble(*strength) + ")"};
  const std::vector<Clip> clips = audioClips(*editor, ids, "denoise_audio");
  const bool enabling = boolField(args, "enabled").value_or(true);
  const bool force = boolField(args, "force").value_or(false);

  std::vector<std::string> change, already, skipped, notes;
  std::vector<Clip> candidates;
  for (const Clip& clip : clips) {
    if (!enabling) {
      (effectOn(clip, "audio.denoise") ? change : already).push_back(clip.id);
      continue;
    }
    // Only a clip without running denoise would gain a new pass, so only such a clip becomes a
    // candidate. A new strength for one that already has it goes straight to the change list.
    if (!effectOn(clip, "audio.denoise")) {
      candidates.push_back(clip);
    } else if (!strength) {
      already.push_back(clip.id);
    } else {
      // Cannot be null here, because effectOn has just found an effect of this type. With a stored
      // amount of 0.6, a request of 0.604 counts as the same and one of 0.7 is a change.
      const Effect* e = firstEffect(clip, "audio.denoise");
      auto amount = e->params.find("amount");
      const double mix = amount != e->params.end() && amount->second.value ? *amount->second.value : kDefaultMix;
      (std::abs(*strength - mix) > kAmountTolerance ? change : already).push_back(clip.id);
    }
  }
  if (enabling && !force && !candidates.empty()) {
    auto judging = sourceDenoiseVerdicts(editor, candidates, notes);
    const auto verdicts = co_await judging;
    if (!editor) throw ToolError{"Editor not available"};
    for (const Clip& clip : candidates) {
      auto it = verdicts.find(clip.mediaRef);
      // Every candidate's source has an entry by now; the default only keeps the lookup from
      // depending on that.
      const Verdict v = it == verdicts.end() ? Verdict{} : it->second;
      if (v.kind == Verdict::Kind::alreadyProcessed) {
        skipped.push_back(clip.id);
        addNote(notes, "Skipped " + clipLabel(*editor, clip) + ": the source file already carries processed audio (" +
                           joined(v.chain, "+") +
                           ") — denoising it again would only add artifacts. Tell the user; pass force:true only if "
                           "they explicitly insist after hearing this.");
      } else if (v.kind == Verdict::Kind::alreadyClean) {
        skipped.push_back(clip.id);
        char floor[32];
        // One decimal is enough for the message: -63.24 reads as -63.2. The gate itself compared
        // the unrounded value.
        cSnprintf(floor, sizeof floor, "%.1f", v.noiseFloorDB);
        addNote(notes, "Skipped " + clipLabel(*editor, clip) + ": measured noise floor " + floor +
                           " dBFS is at or below -60 — the recording is already clean, denoise would degrade the "
                           "voice, not help. Tell the user; pass force:true only if they explicitly insist.");
      } else {
        change.push_back(clip.id);
      }
    }
  } else if (enabling) {
    // Reached with force, or when no clip needs the gate, in which case this loop has nothing to
    // do.
    for (const Clip& clip : candidates) change.push_back(clip.id);
    if (force && !change.empty())
      addNote(notes, "force:true — measurement and provenance gates were bypassed at explicit user request.");
  }

  // Leaving here keeps a call without effect from opening an undo group.
  if (change.empty()) co_return noOpResult(enabling, "Denoise", already, skipped, notes);
  if (enabling) {
    // Still needed after the gate, since forced clips and those that only get a new strength never
    // had their files looked at.
    auto looking = refuseUnansweredSources(editor, change);
    co_await std::move(looking);
  }
  // The road the bakes take, with the model loaded (or found broken)
  // first, so that the result names the one that runs.
  AudioEnhancer::Road road = AudioEnhancer::Road::spectral;
  if (enabling) {
    road = co_await async::runDetached([] { return AudioEnhancer::settledRoad(); });
    if (!editor) throw ToolError{"Editor not available"};
  }
  // Taken after the last suspension and right before the edit, so edits made while this task was
  // waiting are not mixed into the result of this one.
  const TimelineSnapshot snapshot = timelineSnapshot(*editor);
  const std::string actionName = enabling ? "Denoise Audio (Agent)" : "Disable Denoise (Agent)";
  // One group makes the change to all clips a single undo step. The set folds together ids that
  // were listed twice.
  tools::withUndoGroup(*editor, actionName, [&] {
    editor->setDenoise(std::set<std::string>(change.begin(), change.end()), enabling, strength, actionName);
  });
  if (enabling) {
    addNote(notes, road == AudioEnhancer::Road::model
                       ? "Denoise bakes in the background; the preview picks it up automatically when it finishes."
                       : "Denoise bakes in the background (" + AudioEnhancer::roadLabel(road) +
                             "); the preview picks it up automatically when it finishes.");
  }
  if (!already.empty())
    addNote(notes, std::string("Already ") + (enabling ? "enabled" : "off") + " on " + std::to_string(already.size()) +
                       " clip(s) — left untouched (re-applying changes nothing).");
  // Skipped clips are not passed on separately here. When other clips did change, the notes are
  // the only place where the user learns of the refusals.
  co_return mutationResult(*editor, snapshot, change, Json::object(), notes);
}

// Follows the same order as denoiseAudio: sort, gate, look at the files, then edit. There is no
// strength and no noise measurement, so the gate rests on the source's processing chain alone.
QCoro::Task<ToolResult> AudioEditTools::radioVoice(QPointer<EditorViewModel> editor, Json args) {
  decodeToolArgs(args, radioInputType(), "radio_voice");
  const std::vector<std::string> ids = clipIdsOf(args);
  const std::vector<Clip> clips = audioClips(*editor, ids, "radio_voice");
  const bool enabling = boolField(args, "enabled").value_or(true);
  const bool force = boolField(args, "force").value_or(false);

  std::vector<std::string> change, already, skipped, notes;
  std::vector<Clip> candidates;
  for (const Clip& clip : clips) {
    const bool on = effectOn(clip, "audio.radioVoice");
    if (!enabling) {
      (on ? change : already).push_back(clip.id);
    } else if (on) {
      already.push_back(clip.id);
    } else {
      candidates.push_back(clip);
    }
  }
  if (enabling && !force) {
    // An entry without a value means the source was looked at and is free of radio processing.
    // Keeping such entries lets the count test skip it for the next clip.
    std::map<std::string, std::optional<std::vector<std::string>>> processed;  // media -> its radio chain
    for (const Clip& clip : candidates) {
      if (processed.count(clip.mediaRef)) continue;
      auto looking = sourceProcessingChain(editor, clip.mediaRef);
      const SourceChain source = co_await looking;
      if (!editor) throw ToolError{"Editor not available"};
      if (!source.answered) throw ToolError{notAnsweredText(*editor, clip.mediaRef)};
      processed[clip.mediaRef] = source.path && ProcessedAudioProvenance::containsRadio(source.chain)
                                     ? std::optional(source.chain)
                                     : std::nullopt;
    }
    // A second pass over the clips, because the first handled each source once while change and
    // skipped need every clip. The map has an entry for each of them, so the lookup inserts
    // nothing.
    for (const Clip& clip : candidates) {
      const auto& chain = processed[clip.mediaRef];
      if (!chain) {
        change.push_back(clip.id);
        continue;
      }
      skipped.push_back(clip.id);
      // The label contains the clip id, so two clips of one refused source give two notes.
      addNote(notes, "Skipped " + clipLabel(*editor, clip) + ": the source file already carries radio-processed audio (" +
                         joined(*chain, "+") +
                         " — a Tremvalo cloud render or re-imported export). A second radio pass would double the EQ "
                         "(+6 dB @ 3 kHz, double highpass). Tell the user; pass force:true only if they explicitly "
                         "insist after hearing this.");
    }
  } else if (enabling) {
    // Forced clips skip the provenance check but not the look at their files further down.
    for (const Clip& clip : candidates) change.push_back(clip.id);
    if (!change.empty()) addNote(notes, "force:true — provenance gate bypassed at explicit user request.");
  }

  if (change.empty()) co_return noOpResult(enabling, "Radio voice", already, skipped, notes);
  if (enabling) {
    auto looking = refuseUnansweredSources(editor, change);
    co_await std::move(looking);
  }
  // No wait lies between this snapshot and the edit, so the two describe the same state of the
  // timeline.
  const ToolExecutor::TimelineSnapshot snapshot = ToolExecutor::timelineSnapshot(*editor);
  const std::string actionName = enabling ? "Radio Voice (Agent)" : "Disable Radio Voice (Agent)";
  tools::withUndoGroup(*editor, actionName, [&] {
    editor->setRadioVoice(std::set<std::string>(change.begin(), change.end()), enabling, actionName);
  });
  if (enabling)
    addNote(notes, "Radio voice bakes in the background; the preview picks it up automatically when it finishes.");
  if (!already.empty())
    addNote(notes, std::string("Already ") + (enabling ? "enabled" : "off") + " on " + std::to_string(already.size()) +
                       " clip(s) — left untouched (re-applying changes nothing).");
  co_return ToolExecutor::mutationResult(*editor, snapshot, change, Json::object(), notes);
}

// Handles two effects in one call, either of which may be left out. A clip is judged only on the
// stages the caller named, and enters the gate only if one of those is not running yet.
QCoro::Task<ToolResult> AudioEditTools::voiceDynamics(QPointer<EditorViewModel> editor, Json args) {
  decodeToolArgs(args, dynamicsInputType(), "voice_dynamics");
  const std::vector<std::string> ids = clipIdsOf(args);
  const std::optional<double> deesser = numberField(args, "deesser");
  const std::optional<double> compressor = numberField(args, "compressor");
  // Both amounts pass the same test, and the key in the pair names the offending one. NaN fails
  // the range and is refused.
  for (const auto& [key, value] : {std::pair{"deesser", deesser}, std::pair{"compressor", compressor}})
    if (value && !(*value >= 0 && *value <= 1))
      throw ToolError{std::string(key) + " must be 0–1 (got " + describeDouble(*value) + ")"};
  const std::vector<Clip> clips = audioClips(*editor, ids, "voice_dynamics");
  const bool enabling = boolField(args, "enabled").value_or(true);
  const bool force = boolField(args, "force").value_or(false);
  // Also protects the sorting below: with neither amount given, its stage loop would skip
  // everything and report each clip as already matching. Disabling needs no amounts.
  if (enabling && !deesser && !compressor) throw ToolError{"voice_dynamics: pass deesser and/or compressor (0–1)."};

  struct Stage {
    const char* type;
    std::optional<double> amount;
  };
  // An empty amount marks a stage the caller did not mention; the sorting passes over it.
  const Stage stages[] = {{"audio.deesser", deesser}, {"audio.compressor", compressor}};
  std::vector<std::string> change, already, skipped, notes;
  std::vector<Clip> candidates;
  for (const Clip& clip : clips) {
    if (!enabling) {
      // One running stage of the two is enough to make switching off a real change.
      const bool on = effectOn(clip, "audio.deesser") || effectOn(clip, "audio.compressor");
      (on ? change : already).push_back(clip.id);
      continue;
    }
    // Take a request for deesser 0.4. A clip running it at 0.4 is left alone, one running it at
    // 0.7 is changed without the gate, and one where it is off becomes a candidate. With both
    // amounts given, a single stage that is off makes the clip a candidate.
    bool allMatch = true, allEnabled = true;
    for (const Stage& stage : stages) {
      if (!stage.amount) continue;
      const bool on = effectOn(clip, stage.type);
      allEnabled = allEnabled && on;
      // The running test comes before the comparison, so the fallback of currentAmount cannot make
      // a clip without the effect look like a match.
      allMatch = allMatch && on && std::abs(*stage.amount - currentAmount(clip, stage.type)) < kAmountTolerance;
    }
    if (allMatch) {
      already.push_back(clip.id);
    } else if (allEnabled) {
      change.push_back(clip.id);
    } else {
      candidates.push_back(clip);
    }
  }
  if (enabling && !force) {
    // Holds an answer for allowed sources too, so each source is read once however many clips use
    // it.
    std::map<std::string, bool> blocked;
    for (const Clip& clip : candidates) {
      if (blocked.count(clip.mediaRef)) continue;
      auto looking = sourceProcessingChain(editor, clip.mediaRef);
      const SourceChain source = co_await looking;
      if (!editor) throw ToolError{"Editor not available"};
      if (!source.answered) throw ToolError{notAnsweredText(*editor, clip.mediaRef)};
      const bool refused = source.path && ProcessedAudioProvenance::containsDynamics(source.chain);
      // The note is written here, once per source, and names the file instead of the clips; the
      // affected ids are collected below.
      blocked[clip.mediaRef] = refused;
      if (refused)
        addNote(notes, "Skipped source '" + fileName(*source.path) + "': it already carries dynamics processing (" +
                           joined(source.chain, "+") +
                           ") — compressing again makes voices pump and breathe. Tell the user; pass force:true only "
                           "if they explicitly insist.");
    }
    // The loop above filled an entry for every candidate's source, so indexing only reads.
    for (const Clip& clip : candidates) (blocked[clip.mediaRef] ? skipped : change).push_back(clip.id);
  } else if (enabling) {
    for (const Clip& clip : candidates) change.push_back(clip.id);
  }

  if (change.empty()) co_return noOpResult(enabling, "Voice dynamics", already, skipped, notes);
  if (enabling) {
    // Covers forced clips and those that only get new amounts, whose files the gate has not read.
    auto looking = refuseUnansweredSources(editor, change);
    co_await std::move(looking);
  }
  const ToolExecutor::TimelineSnapshot snapshot = ToolExecutor::timelineSnapshot(*editor);
  const std::string actionName = enabling ? "Voice Dynamics (Agent)" : "Disable Voice Dynamics (Agent)";
  // The amounts go in as they were given, so a stage the caller left out arrives as an empty value
  // and not as 0.
  tools::withUndoGroup(*editor, actionName, [&] {
    editor->setVoiceDynamics(std::set<std::string>(change.begin(), change.end()), deesser, compressor, enabling,
                             actionName);
  });
  if (enabling)
    addNote(notes, "Voice dynamics bakes in the background (de-esser → compressor → EQ → limiter, one chain); the "
                   "preview picks it up automatically.");
  if (!already.empty())
    addNote(notes, std::string("Already ") + (enabling ? "at these settings" : "off") + " on " +
                       std::to_string(already.size()) + " clip(s) — left untouched.");
  co_return ToolExecutor::mutationResult(*editor, snapshot, change, Json::object(), notes);
}

}  // namespace tremvalo
