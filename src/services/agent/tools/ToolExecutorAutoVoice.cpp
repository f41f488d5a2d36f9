// auto_enhance_voice: every source behind the chosen audio clips is
// measured raw, planned (denoise, de-esser, compressor, always the radio
// equaliser) and applied in one undo step; the output loudness goes to
// -14 LUFS. Unless told not to, each source's bake is then awaited,
// measured, and corrected once when its noise floor or sibilance still
// miss. Sources run one after another; every per-source problem is a
// report entry or a note, never a failure of the call.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <qcoro/qcorofuture.h>

#include "core/platform/async/Async.h"
#include "core/platform/json/JsonWriter.h"
#include "engine/audio/AdaptiveVoicePlan.h"
#include "engine/audio/AudioSourceProbe.h"
#include "engine/audio/ProcessedAudioProvenance.h"
#include "engine/audio/RadioVoiceProcessor.h"
#include "services/agent/tools/AudioEditTools.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolUndo.h"
#include "services/agent/tools/VoiceToolGate.h"
#include "session/editor/MediaFileLook.h"

namespace tremvalo {

namespace {

using namespace voicegate;

// The target in LUFS that the session's current setting is compared with. The note text and the
// returned outputLoudnessLUFS spell out -14 on their own, so a new value has to be entered in all
// three places.
constexpr double kOutputLUFS = -14;

// All three arguments may be left out: without clipIds the active timeline's audio clips are
// taken, verify then counts as true and force as false.
const ArgType& autoVoiceInputType() {
  static const ArgType t{"AutoVoiceInput",
                         {{"clipIds", ArgKind::array, false, nullptr, ArgKind::string},
                          {"verify", ArgKind::boolean},
                          {"force", ArgKind::boolean}}};
  return t;
}

// One source that passed every check and will be edited. clipIds holds at least one id, because a
// group only comes into being when a clip is pushed into it; the verification relies on this when
// it takes the front one.
struct PlannedSource {
  std::string ref;
  std::string path;
  std::vector<std::string> clipIds;
  AdaptiveVoicePlan plan;
};

// Halves round away from zero: -14.26 becomes -142.6, then -143, and is reported as -14.3.
double oneDecimal(double v) { return std::round(v * 10) / 10; }

// Every audio clip of the audio tracks whose source is a file, not a
// nested timeline.
std::vector<Clip> timelineAudioClips(const EditorViewModel& editor) {
  // Clips are copied out in track order, so the list stays usable after the caller suspends and
  // the timeline changes.
  std::vector<Clip> out;
  for (const Track& track : editor.activeTimeline().tracks) {
    if (track.type != ClipType::audio) continue;
    for (const Clip& c : track.clips)
      if (c.mediaType == ClipType::audio && c.sourceClipType != ClipType::sequence) out.push_back(c);
  }
  return out;
}

// The file measured under a key, through the probe's cache, on a worker.
QCoro::Task<Expected<AudioSourceProbe::Measurement, AudioSourceProbe::ProbeError>> measured(std::string path,
                                                                                           std::string key) {
  // Path and key are captured by value because the lambda runs on another thread. The key
  // separates measurements of one source: the raw file goes under its media ref, the baked ones
  // under the ref with a suffix.
  auto measuring = async::runDetached([path, key] { return AudioSourceProbe::cachedMeasurement(path, key); });
  co_return co_await measuring;
}

// The plan's four voice switches over its clips, replacing what they had.
void applyPlan(EditorViewModel& editor, const std::vector<std::string>& clipIds, const AdaptiveVoicePlan& plan) {
  static const std::string kAction = "Auto Voice (Agent)";
  const std::set<std::string> ids(clipIds.begin(), clipIds.end());
  // A mix of 0 means off, and then no amount is passed at all.
  editor.setDenoise(ids, plan.denoiseMix > 0,
                    plan.denoiseMix > 0 ? std::optional<double>(plan.denoiseMix) : std::nullopt, kAction);
  // Dynamics are switched off without amounts first, so a plan with neither de-esser nor
  // compressor ends here. Otherwise the second call turns them on with only the stages above 0.
  editor.setVoiceDynamics(ids, std::nullopt, std::nullopt, false, kAction);
  if (plan.deesser > 0 || plan.compressor > 0)
    editor.setVoiceDynamics(ids, plan.deesser > 0 ? std::optional<double>(plan.deesser) : std::nullopt,
                            plan.compressor > 0 ? std::optional<double>(plan.compressor) : std::nullopt, true,
                            kAction);
  editor.setRadioVoice(ids, plan.radio, kAction);
}

std::optional<VoiceChain> chainOf(const EditorViewModel& editor, const std::string& clipId) {
  // The clip is looked up again by id because the user may have deleted it while the call was
  // suspended; the result is then none.
  const std::optional<Clip> clip = editor.clipFor(clipId);
  if (!clip) return std::nullopt;
  return clip->voiceChain();
}

// The source baked with the chain and the baked file measured under the
// key; the failure's text otherwise.
QCoro::Task<Expected<AudioSourceProbe::Measurement, std::string>> bakedMeasurement(PlannedSource source,
                                                                                  VoiceChain chain, std::string key) {
  // The arguments are taken by value since this coroutine suspends twice, first for the bake and
  // then for the measurement. Either failure comes back as plain text, so the caller handles both
  // in one way.
  auto baking = RadioVoice::processedAudio(source.path, source.ref, chain);
  const AudioEnhancer::BakeResult file = co_await baking;
  if (!file) co_return unexpected(file.error().description());
  auto measuring = measured(*file, key);
  auto measurement = co_await measuring;
  if (!measurement) co_return unexpected(measurement.error().description());
  co_return *measurement;
}

}  // namespace

Json AudioEditTools::measurementPayload(const AudioSourceProbe::Measurement& m) {
  // The analysed length is cut to whole seconds, so 12.9 gives 12.
  Json out{{"analyzedSeconds", static_cast<int64_t>(std::trunc(m.analyzedSeconds))}};
  const auto put = [&](const char* key, const std::optional<double>& v) {
    // A value that is absent or not finite is left out of the object, as JSON has no way to write
    // infinity or NaN.
    if (v && std::isfinite(*v)) out[key] = oneDecimal(*v);
  };
  put("lufs", m.lufs);
  put("peakDBFS", m.peakDBFS);
  put("noiseFloorDB", m.noiseFloorDB);
  put("loudnessRangeLU", m.loudnessRangeLU);
  put("sibilanceDB", m.sibilanceDB);
  return out;
}

void AudioEditTools::updateReport(Json& report, const std::string& ref, const std::string& key, Json value) {
  // Only entries of planned sources carry "mediaRef", so skipped ones are passed over. When no
  // entry matches, the value is dropped silently.
  for (Json& entry : report) {
    auto it = entry.find("mediaRef");
    if (it != entry.end() && it->is_string() && it->get<std::string>() == ref) {
      entry[key] = std::move(value);
      return;
    }
  }
}

QCoro::Task<ToolResult> AudioEditTools::autoEnhanceVoice(QPointer<EditorViewModel> editor, Json args) {
  decodeToolArgs(args, autoVoiceInputType(), "auto_enhance_voice");
  const std::vector<std::string> ids = argStringArray(args, "clipIds");
  const bool verify = boolField(args, "verify").value_or(true);
  const bool force = boolField(args, "force").value_or(false);

  std::vector<Clip> clips;
  if (!ids.empty()) {
    clips = audioClips(*editor, ids, "auto_enhance_voice");
  } else {
    clips = timelineAudioClips(*editor);
    if (clips.empty())
      throw ToolError{"auto_enhance_voice: на таймлайні немає аудіо-кліпів. Передай clipIds або додай звук."};
  }
  // The map is ordered by media ref, so sources are processed and reported in that order and not
  // in timeline order. Clips sharing a ref form one group: three clips of one recording cost one
  // measurement and get the same plan.
  std::map<std::string, std::vector<std::string>> groups;  // media ref -> clip ids, in clip order
  for (const Clip& c : clips) groups[c.mediaRef].push_back(c.id);
  // Every source is looked at first on the media reads, with their bound:
  // one that does not answer refuses the call before anything changes.
  std::vector<std::string> refs;
  for (const auto& group : groups) refs.push_back(group.first);
  auto looking = lookAtMediaFiles(*editor, std::move(refs));
  const MediaFileLook look = co_await std::move(looking);
  // The session may close during any suspension, so the pointer is tested again after each
  // co_await before it is dereferenced.
  if (!editor) throw ToolError{"Editor not available"};
  if (auto words = look.notAnswered()) throw ToolError{*words};

  Json report = Json::array();
  std::vector<PlannedSource> planned;
  for (const auto& [ref, clipIds] : groups) {
    const std::string label = mediaName(*editor, ref);
    auto looking = sourceProcessingChain(editor, ref);
    const SourceChain source = co_await looking;
    if (!editor) throw ToolError{"Editor not available"};
    if (!source.path) {
      report.push_back({{"source", label}, {"skipped", "файл недоступний (offline)"}});
      continue;
    }
    // Radio, denoise or dynamics already baked into the file means a measurement would describe
    // processed sound. Any one of them skips the source unless force is set.
    if (!force && (ProcessedAudioProvenance::containsRadio(source.chain) ||
                   ProcessedAudioProvenance::containsDenoise(source.chain) ||
                   ProcessedAudioProvenance::containsDynamics(source.chain))) {
      report.push_back({{"source", label},
                        {"skipped", "джерело вже несе запечену обробку (" + joined(source.chain, "+") +
                                        ") — сирого звуку в цьому файлі немає. Додай оригінальний запис; force:true "
                                        "лише якщо користувач наполягає (radio-EQ тоді все одно не подвоїться — "
                                        "passthrough)."}});
      continue;
    }
    auto measuring = measured(*source.path, ref);
    const auto measurement = co_await measuring;
    if (!editor) throw ToolError{"Editor not available"};
    if (!measurement) {
      report.push_back({{"source", label},
                        {"skipped", "вимір не вдався: " + measurement.error().description() +
                                        " — без виміру адаптивна обробка не вгадує"}});
      continue;
    }
    const AdaptiveVoicePlan plan = AdaptiveVoicePlan::plan(*measurement);
    planned.push_back({ref, *source.path, clipIds, plan});
    // The "mediaRef" field is what updateReport later searches for; without it the verification
    // results would find no entry.
    report.push_back({{"source", label},
                      {"mediaRef", ref},
                      {"measured", measurementPayload(*measurement)},
                      {"chain", plan.chainSummary()},
                      {"rationale", plan.rationale}});
  }

  const auto write = [](const Json& out) {
    auto text = json::write(out, {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
    return ToolResult::text(text ? *text : "{}");
  };
  // Returning here leaves the clips and the output loudness untouched, since nothing has been
  // edited up to this point.
  if (planned.empty())
    co_return write({{"changed", 0},
                     {"sources", report},
                     {"notes", {"Жодного джерела не оброблено — див. причини по кожному."}}});

  // All sources are edited in one group, and nothing suspends inside it, so no user edit can slip
  // in between two sources.
  tools::withUndoGroup(*editor, "Auto Voice (Agent)", [&] {
    for (const PlannedSource& p : planned) applyPlan(*editor, p.clipIds, p.plan);
  });
  std::vector<std::string> notes;
  // Skipped when normalisation is on and the target is within 0.05 of -14: -14.03 is left as it
  // is, while -14.1 is reset and noted.
  if (!(editor->loudnessNormalizationEnabled() && std::abs(editor->outputLoudnessTargetLUFS() - kOutputLUFS) <= 0.05)) {
    editor->setLoudnessNormalizationEnabled(true);
    editor->setOutputLoudnessTargetLUFS(kOutputLUFS);
    editor->applyOutputLoudness();
    notes.push_back("Гучність виходу: -14 LUFS (еталон бренду) — діє на прев'ю і експорт однаково.");
  }

  if (verify) {
    size_t unverified = 0;
    for (const PlannedSource& p : planned) {
      if (!editor) throw ToolError{"Editor not available"};
      // The first clip stands for the whole source, as applyPlan gave all its clips the same
      // settings. The chain is read from the clip and not derived from the plan, so the bake uses
      // what the session holds now.
      const std::optional<VoiceChain> chain = chainOf(*editor, p.clipIds.front());
      if (!chain || !chain->isActive()) continue;
      // A bake that failed here fails the same way in the background: say so, promise nothing.
      const auto failed = [&](const std::string& why) {
        ++unverified;
        notes.push_back("Верифікація '" + p.ref.substr(0, 8) + "' не вдалася: " + why +
                        " — ефекти застосовані, але їхній бейк не готовий і не перевірений.");
      };
      // The "-baked" suffix keeps the probe's cache from answering with the raw measurement stored
      // under the plain ref.
      auto verifying = bakedMeasurement(p, *chain, p.ref + "-baked");
      const auto after = co_await verifying;
      if (!editor) throw ToolError{"Editor not available"};
      if (!after) {
        failed(after.error());
        continue;
      }
      const std::optional<AdaptiveVoicePlan> corrected =
          AdaptiveVoicePlan::corrected(p.plan, after->noiseFloorDB, after->sibilanceDB);
      // No corrected plan means the first one stands, and the measurement just taken becomes the
      // final "afterBake".
      if (!corrected) {
        updateReport(report, p.ref, "afterBake", measurementPayload(*after));
        continue;
      }
      // This is a group of its own, because the first one closed before the bake was awaited.
      tools::withUndoGroup(*editor, "Auto Voice (Agent)", [&] { applyPlan(*editor, p.clipIds, *corrected); });
      // If the first clip has vanished, the chain from before the correction is used.
      const VoiceChain again = chainOf(*editor, p.clipIds.front()).value_or(*chain);
      // Another key is needed here: under "-baked" the cache could return the measurement from
      // before the correction.
      auto reverifying = bakedMeasurement(p, again, p.ref + "-baked2");
      const auto final = co_await reverifying;
      if (!editor) throw ToolError{"Editor not available"};
      if (!final) {
        failed(final.error());
        continue;
      }
      // There is no third round: the second measurement is reported whatever it shows.
      updateReport(report, p.ref, "corrected", corrected->chainSummary());
      updateReport(report, p.ref, "afterBake", measurementPayload(*final));
    }
    if (unverified == 0)
      notes.push_back(
          "Бейк завершено і перевірено виміром — прев'ю вже грає готовий ланцюг; експорт використовує ТОЙ САМИЙ кеш "
          "(WYSIWYG).");
    else
      notes.push_back("Бейк перевірено не для всіх джерел (" + std::to_string(unverified) + " з " +
                      std::to_string(planned.size()) + " без перевірки) — див. нотатки вище.");
  } else {
    notes.push_back("Бейк іде у фоні; прев'ю підхопить його автоматично. Експорт дочекається кешу сам.");
  }
  // Clips are counted, not sources, and a correction does not count them again: two sources with 3
  // and 1 clips give 4.
  size_t changed = 0;
  for (const PlannedSource& p : planned) changed += p.clipIds.size();
  co_return write({{"changed", changed}, {"outputLoudnessLUFS", -14}, {"sources", report}, {"notes", notes}});
}

}  // namespace tremvalo
