// The voice tools' shared clip selection and processing gate, and
// denoise_audio. Voice processing is never stacked: before switching
// denoise on, a source already carrying denoised audio (its own metadata
// tag, else the processed-audio ledger) or measuring clean (noise floor at
// or below -60 dBFS) is refused with a note unless the caller forces it.
// The bake itself starts from the session's change notification.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include <QFileInfo>

#include "agent/tools/ToolArgs.h"
#include "agent/tools/ToolExecutor.h"
#include "audio/AudioSourceProbe.h"
#include "audio/ProcessedAudioProvenance.h"
#include "models/MediaAsset.h"
#include "models/MediaResolver.h"
#include "platform/async/Async.h"
#include "platform/base/DoubleText.h"
#include "platform/json/JsonWriter.h"

namespace tremvalo {

namespace {

// The limit is inclusive, and the skip note in denoiseAudio spells out -60 in its text, so both
// have to change together.
constexpr double kCleanNoiseFloorDB = -60;
// Stands in for the stored mix when an active denoise effect has no amount. A request for strength
// 0.6 on such a clip therefore counts as no change.
constexpr double kDefaultMix = 0.6;

// The chain is filled only for alreadyProcessed and the noise floor only for alreadyClean. A
// default-made verdict allows the clip.
struct Verdict {
  enum class Kind { allow, alreadyProcessed, alreadyClean };
  Kind kind = Kind::allow;
  std::vector<std::string> chain;
  double noiseFloorDB = 0;
};

// Notes keep the order of their first appearance, and an identical text is added once however many
// clips cause it.
void addNote(std::vector<std::string>& notes, std::string note) {
  if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
}

// Checks every id before anything is edited, so one bad id refuses the whole call. The clips are
// returned as copies, which lets denoiseAudio go on using them after a suspension even if the
// timeline has changed by then.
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

std::string clipLabel(const EditorViewModel& editor, const Clip& clip) {
  // The media reference serves as the name when no asset with that id is found.
  std::string name = clip.mediaRef;
  for (const MediaAssetRef& a : editor.mediaAssets())
    if (a && a->id() == clip.mediaRef) {
      name = a->name();
      break;
    }
  return "clip " + clip.id + " ('" + name + "')";
}

// An empty path means the source could not be resolved to a local file. sourceDenoiseVerdicts then
// checks nothing and lets the clip through.
struct SourceChain {
  std::optional<std::string> path;
  std::vector<std::string> chain;
};

// The processing recorded for a source: its own tag, else the ledger.
QCoro::Task<SourceChain> sourceProcessingChain(QPointer<EditorViewModel> editor, std::string mediaRef) {
  if (!editor || !editor->mediaResolver()) co_return SourceChain{};
  const auto url = editor->mediaResolver()->resolveURL(mediaRef);
  if (!url || !url->isLocalFile()) co_return SourceChain{};
  const std::string path = url->toLocalFile().toStdString();
  // The file is read away from the calling thread, so the lambda owns a copy of the path.
  auto reading = async::runDetached([path] { return ProcessedAudioProvenance::metadataChain(path); });
  std::optional<std::vector<std::string>> chain = co_await reading;
  // An empty tag counts like a missing one, and both fall back to the ledger.
  if (!chain || chain->empty()) chain = ProcessedAudioLedger::shared().chain(path);
  co_return SourceChain{path, std::move(*chain)};
}

// One verdict per distinct source, in the order of first use.
QCoro::Task<std::map<std::string, Verdict>> sourceDenoiseVerdicts(QPointer<EditorViewModel> editor,
                                                                  std::vector<Clip> clips,
                                                                  std::vector<std::string>& notes) {
  // The notes vector is held by reference across suspensions, so the caller must keep it alive
  // until this task has finished.
  std::map<std::string, Verdict> out;
  for (const Clip& clip : clips) {
    // Clips cut from the same source share one verdict, so the file is looked up and measured once
    // per call.
    if (out.count(clip.mediaRef)) continue;
    auto looking = sourceProcessingChain(editor, clip.mediaRef);
    const SourceChain source = co_await looking;
    // The editor can be destroyed while the task is suspended, and the QPointer then turns null.
    // It has to be checked again after each await before anything uses it.
    if (!editor) throw ToolError{"Editor not available"};
    Verdict v;
    // Recorded processing is checked first, so a source already known to be denoised is not
    // measured at all.
    if (source.path && ProcessedAudioProvenance::containsDenoise(source.chain)) {
      v = {Verdict::Kind::alreadyProcessed, source.chain, 0};
    } else if (source.path) {
      auto measuring = async::runDetached(
          [path = *source.path, ref = clip.mediaRef] { return AudioSourceProbe::cachedMeasurement(path, ref); });
      const auto measured = co_await measuring;
      if (!editor) throw ToolError{"Editor not available"};
      // A failed measurement doesn't block the clip: the verdict stays at allow, and a note tells
      // the caller that the check was skipped.
      if (!measured || !measured->noiseFloorDB) {
        addNote(notes, "Noise floor of '" + QFileInfo(QString::fromStdString(*source.path)).fileName().toStdString() +
                           "' could not be measured — proceeding without the cleanliness gate.");
      } else if (*measured->noiseFloorDB <= kCleanNoiseFloorDB) {
        // A floor of -60 or -72 lands here, while -59.9 keeps the default verdict and is denoised.
        v = {Verdict::Kind::alreadyClean, {}, *measured->noiseFloorDB};
      }
    }
    out[clip.mediaRef] = v;
  }
  co_return out;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : separator) + p;
  return out;
}

// The answer when no clip is to be edited. It keeps clips that already have the wanted state apart
// from those the gate refused, and lists either group only if it has members.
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
  return ToolResult::text(text ? *text : "{}");
}

const ArgType& denoiseInputType() {
  static const ArgType t{"DenoiseAudioInput",
                         {{"clipIds", ArgKind::array, true, nullptr, ArgKind::string},
                          {"strength", ArgKind::number},
                          {"enabled", ArgKind::boolean},
                          {"force", ArgKind::boolean}}};
  return t;
}

// Finds the first denoise effect whether or not it is enabled, unlike denoiseOn. The pointer
// refers into the clip's own effects.
const Effect* firstDenoise(const Clip& clip) {
  if (!clip.effects) return nullptr;
  for (const Effect& e : *clip.effects)
    if (e.type == "audio.denoise") return &e;
  return nullptr;
}

bool denoiseOn(const Clip& clip) {
  if (!clip.effects) return false;
  return std::any_of(clip.effects->begin(), clip.effects->end(),
                     [](const Effect& e) { return e.type == "audio.denoise" && e.enabled; });
}

std::optional<bool> boolField(const Json& args, const char* key) {
  auto it = args.find(key);
  // An explicit null counts as a missing argument, so the caller's default applies.
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

// Sorts the clips into those to change, those already in the wanted state and those the gate
// refuses, then edits the first group in one undo step. Refusals by the gate are reported in the
// result, whereas bad arguments and unknown clips throw.
QCoro::Task<ToolResult> ToolExecutor::denoiseAudio(QPointer<EditorViewModel> editor, Json args) {
  // Must come first: the typed reads below rely on the arguments having passed this check.
  decodeToolArgs(args, denoiseInputType(), "denoise_audio");
  std::vector<std::string> ids;
  for (const Json& id : args.at("clipIds")) ids.push_back(id.get<std::string>());
  if (ids.empty()) throw ToolError{"clipIds is empty."};
  std::optional<double> strength;
  if (auto it = args.find("strength"); it != args.end() && !it->is_null()) strength = it->get<double>();
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (strength && !(*strength >= 0 && *strength <= 1))
    throw ToolError{"strength must be 0–1 (got " + describeDouble(*strength) + ")"};
  const std::vector<Clip> clips = audioClips(*editor, ids, "denoise_audio");
  const bool enabling = boolField(args, "enabled").value_or(true);
  const bool force = boolField(args, "force").value_or(false);

  std::vector<std::string> change, already, skipped, notes;
  std::vector<Clip> candidates;
  for (const Clip& clip : clips) {
    // Switching off needs no look at the source, so the gate is left out entirely.
    if (!enabling) {
      (denoiseOn(clip) ? change : already).push_back(clip.id);
      continue;
    }
    // Only clips without active denoise go to the gate. A clip that already has it is judged just
    // by whether the requested strength differs.
    if (!denoiseOn(clip)) {
      candidates.push_back(clip);
    } else if (!strength) {
      already.push_back(clip.id);
    } else {
      // Can't be null here, because denoiseOn has just found an effect of this type.
      const Effect* e = firstDenoise(clip);
      auto amount = e->params.find("amount");
      // The comparison that follows ignores differences up to 0.005: with a stored mix of 0.6,
      // strength 0.604 changes nothing while 0.61 does.
      const double mix = amount != e->params.end() && amount->second.value ? *amount->second.value : kDefaultMix;
      (std::abs(*strength - mix) > 0.005 ? change : already).push_back(clip.id);
    }
  }
  if (enabling && !force && !candidates.empty()) {
    auto judging = sourceDenoiseVerdicts(editor, candidates, notes);
    const auto verdicts = co_await judging;
    if (!editor) throw ToolError{"Editor not available"};
    for (const Clip& clip : candidates) {
      auto it = verdicts.find(clip.mediaRef);
      // A source without an entry is treated as allowed.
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
        std::snprintf(floor, sizeof floor, "%.1f", v.noiseFloorDB);
        addNote(notes, "Skipped " + clipLabel(*editor, clip) + ": measured noise floor " + floor +
                           " dBFS is at or below -60 — the recording is already clean, denoise would degrade the "
                           "voice, not help. Tell the user; pass force:true only if they explicitly insist.");
      } else {
        change.push_back(clip.id);
      }
    }
  } else if (enabling) {
    // Reached when the caller forces the change or when there are no candidates, in which case the
    // loop adds nothing.
    for (const Clip& clip : candidates) change.push_back(clip.id);
    if (force && !change.empty())
      addNote(notes, "force:true — measurement and provenance gates were bypassed at explicit user request.");
  }

  // Returns before the undo group is opened, so a call that changes nothing leaves no undo step.
  if (change.empty()) co_return noOpResult(enabling, "Denoise", already, skipped, notes);
  // Taken after the last await and before the edit. Nothing can suspend between here and the
  // result, so the comparison doesn't pick up edits made while sources were being measured.
  const TimelineSnapshot snapshot = timelineSnapshot(*editor);
  const std::string actionName = enabling ? "Denoise Audio (Agent)" : "Disable Denoise (Agent)";
  withUndoGroup(*editor, actionName, [&] {
    editor->setDenoise(std::set<std::string>(change.begin(), change.end()), enabling, strength, actionName);
  });
  if (enabling) addNote(notes, "Denoise bakes in the background; the preview picks it up automatically when it finishes.");
  if (!already.empty())
    addNote(notes, std::string("Already ") + (enabling ? "enabled" : "off") + " on " + std::to_string(already.size()) +
                       " clip(s) — left untouched (re-applying changes nothing).");
  // Denoise moves no clip, so comparing placements would find nothing. The changed ids have to be
  // passed in to be listed.
  co_return mutationResult(*editor, snapshot, change, Json::object(), notes);
}

}  // namespace tremvalo
