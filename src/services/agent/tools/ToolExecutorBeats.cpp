// detect_beats: the beats, downbeats and tempo of one media asset's sound,
// in source seconds, through the session's beat store, so the timeline's
// beat marks and the agent share one detection and its cache.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <QFileInfo>
#include <qcoro/qcorofuture.h>

#include "core/models/MediaAsset.h"
#include "core/platform/base/CNumbers.h"
#include "core/platform/base/DoubleText.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/json/JsonWriter.h"
#include "engine/beats/BeatDetector.h"
#include "engine/beats/BeatStore.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolMedia.h"

namespace tremvalo {

namespace {

Json decimal(double v, int decimals) { return cRoundedAsPrinted(v, decimals); }

std::string detectMessage(const BeatDetector::DetectError& e) {
  using K = BeatDetector::DetectError::Kind;
  switch (e.kind) {
    case K::noAudioTrack: return "No audio track in " + e.text;
    case K::readFailed: return "Could not read audio: " + e.text;
    case K::modelMissing: return "Beat model missing: " + e.text;
    case K::badOutput: return "Beat detection gave unusable output: " + e.text;
    case K::predictionFailed: return "Beat detection failed: " + e.text;
    case K::cancelled: return "Beat detection was cancelled.";
  }
  return e.text;
}

std::string noBeats(const char* note) {
  return std::string(R"({"beats":[],"note":")") + note + "\"}";
}

}  // namespace

std::optional<std::pair<double, double>> ToolExecutor::beatsRange(const Json& args, double duration) {
  const auto start = argDouble(args, "startSeconds");
  const auto end = argDouble(args, "endSeconds");
  if (!start && !end) return std::nullopt;
  double lo = start.value_or(0);
  if (!(lo > 0)) lo = 0;
  double hi = end.value_or(duration);
  if (hi > duration) hi = duration;
  if (!(lo < hi))
    throw ToolError{"Invalid time range [" + describeDouble(lo) + ", " + describeDouble(hi) + "] for media of duration " +
                    describeDouble(duration) + "s"};
  return std::pair{lo, hi};
}

std::vector<double> ToolExecutor::window(const std::vector<double>& times,
                                         const std::optional<std::pair<double, double>>& range) {
  if (!range) return times;
  std::vector<double> out;
  for (double t : times)
    if (range->first <= t && t <= range->second) out.push_back(t);
  return out;
}

QCoro::Task<ToolResult> ToolExecutor::detectBeats(QPointer<EditorViewModel> editor, Json args) {
  validateUnknownKeys(args, {"mediaRef", "startSeconds", "endSeconds"}, "detect_beats");
  const std::string ref = requireString(args, "mediaRef");
  const MediaAssetRef media = tools::asset(ref, *editor, "Media asset");
  const bool audible = media->type() == ClipType::audio || (media->type() == ClipType::video && media->hasAudio());
  if (!audible)
    throw ToolError{"detect_beats needs audio: " + ref + " is " + std::string(toString(media->type())) +
                    (media->type() == ClipType::video ? " with no audio track" : "") + "."};
  if (!files::isRegularFile(filename::localPath(media->url())))
    throw ToolError{"Media file not on disk: " + QFileInfo(media->url().path()).fileName().toStdString()};
  auto* owner = dynamic_cast<BeatStoreOwner*>(&editor->mediaVisualCache());
  if (!owner) throw ToolError{"Beat detection is not available in this session."};
  BeatStore* store = &owner->beatStore();
  const double duration = media->duration();
  const QUrl url = media->url();

  const BeatStore::Outcome outcome = co_await store->detect(ref, url, false);
  if (!editor) throw ToolError{"Editor not available"};
  if (outcome.error) throw ToolError{detectMessage(*outcome.error)};
  if (!outcome.analysis) throw ToolError{"Beat detection gave no result."};
  const BeatAnalysis& found = *outcome.analysis;
  if (found.beats.empty() && found.downbeats.empty())
    co_return ToolResult::text(noBeats("No beats found — the audio may lack rhythmic content."));

  const auto range = beatsRange(args, duration);
  const std::vector<double> beats = window(found.beats, range);
  const std::vector<double> downbeats = window(found.downbeats, range);
  if (beats.empty() && downbeats.empty())
    co_return ToolResult::text(noBeats(
        "No beats in the requested window; the track has beats elsewhere — widen or drop startSeconds/endSeconds."));

  Json out{{"mediaRef", ref}, {"units", "source seconds — multiply by fps for frame values"}};
  Json list = Json::array();
  for (double t : beats) list.push_back(decimal(t, 3));
  out["beats"] = std::move(list);
  if (!downbeats.empty()) {
    Json downs = Json::array();
    for (double t : downbeats) downs.push_back(decimal(t, 3));
    out["downbeats"] = std::move(downs);
  }
  if (const BeatDetector::Road road = BeatDetector::road(); road != BeatDetector::Road::model)
    out["method"] = BeatDetector::roadLabel(road);
  const std::optional<double> bpm = range ? BeatDetector::estimateBPM(beats) : std::optional(found.bpm);
  if (bpm && *bpm > 0 && std::isfinite(*bpm)) out["bpm"] = decimal(*bpm, 1);
  // Music whose tempo changes: each steady section with its own.
  if (const auto sections = BeatDetector::tempoSections(beats); sections.size() > 1) {
    Json tempos = Json::array();
    for (const BeatDetector::TempoSection& s : sections)
      tempos.push_back(Json{{"bpm", decimal(s.bpm, 1)}, {"end", decimal(s.end, 3)}, {"start", decimal(s.start, 3)}});
    out["tempos"] = std::move(tempos);
  }
  auto text = json::write(out, {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
  if (!text) throw ToolError{"Failed to encode result."};
  co_return ToolResult::text(*text);
}

}  // namespace tremvalo
