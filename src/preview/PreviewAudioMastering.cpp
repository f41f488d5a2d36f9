/*
 * Connects the editor's loudness settings to the preview's sound. It works out the output gain,
 * starts the mastering of the preview audio and decides whether an already mastered file can be
 * used again. That decision rests on a key built from the timeline's sounding tracks and the
 * loudness target, compared with the key stored in the editor.
 */
#include "preview/PreviewAudioMastering.h"

#include <cmath>
#include <filesystem>

#include "models/Timeline.h"
#include "audio/LoudnessNormalizer.h"
#include "audio/OutputLoudness.h"
#include "platform/json/JsonWriter.h"

namespace tremvalo::preview_audio {

float outputGainLinear(const EditorViewModel& editor) {
  std::optional<LoudnessNormalizer::LoudnessMeasurement> measured;
  if (const std::optional<LoudnessMeasurement>& m = editor.loudnessMeasurement())
    measured = LoudnessNormalizer::LoudnessMeasurement{m->lufs, m->peakDBFS};
  return OutputLoudness::outputGainLinear(editor.loudnessNormalizationEnabled(), editor.outputLoudnessTargetLUFS(),
                                          measured);
}

std::string audioStateKey(const EditorViewModel& editor) {
  // The tracks that can sound, as stored: any change to their clips, gain,
  // mute or processing gives another key.
  Json tracks = Json::array();
  for (const Track& track : editor.activeTimeline().tracks)
    if (track.type == ClipType::audio || track.type == ClipType::video) tracks.push_back(toJson(track));
  auto text = json::write(tracks);
  // The id keeps two timelines with equal tracks apart.
  return editor.activeTimeline().id + ":" + (text ? *text : std::string());
}

std::string masterKey(const EditorViewModel& editor) {
  return OutputLoudness::masterKey(audioStateKey(editor), editor.outputLoudnessTargetLUFS());
}

void masterPreviewAudioIfNeeded(EditorViewModel& editor, std::shared_ptr<const Composition> composition,
                                const AudioMix& rawMix, std::function<void()> onUpdate) {
  // With normalization off, onUpdate isn't called either.
  if (!editor.loudnessNormalizationEnabled()) return;
  editor.audioDrivenEditing().masterPreviewAudio(editor, std::move(composition), rawMix, std::move(onUpdate));
}

Expected<void, ErrorInfo> replaceAudioTracks(Composition& composition, const std::string& file) {
  auto replaced = LoudnessNormalizer::replaceAudioTracks(composition, file);
  if (!replaced) return unexpected(ErrorInfo{"LoudnessNormalizer", long(replaced.error().code), replaced.error().message, {}, {}});
  return Ok{};
}

void applyOutputLoudness(EditorViewModel& editor) {
  // Dropped before the rebuild, so the old master is no longer on offer to reusablePreviewMaster;
  // the engine may be absent.
  editor.previewMasterURL.reset();
  if (const std::shared_ptr<VideoEngine>& engine = editor.videoEngine()) engine->rebuild();
  if (editor.onProjectCheckpointRequired) editor.onProjectCheckpointRequired();
}

// Returns the path only if every check passes. The cheap ones come first, as masterKey writes out
// all sounding tracks as JSON.
std::optional<std::string> reusablePreviewMaster(const EditorViewModel& editor, const Timeline& timeline,
                                                 std::optional<double> target) {
  if (!target || !editor.loudnessNormalizationEnabled()) return std::nullopt;
  // Targets of -14.0 and -14.04 count as equal, -14.0 and -14.1 don't. Written as a negated
  // comparison, so NaN refuses the file.
  if (!(std::fabs(editor.outputLoudnessTargetLUFS() - *target) < 0.05)) return std::nullopt;
  // The key describes the active timeline, so it says nothing about another one.
  if (timeline.id != editor.activeTimelineId()) return std::nullopt;
  if (!editor.previewMasterKey || *editor.previewMasterKey != masterKey(editor)) return std::nullopt;
  if (!editor.previewMasterURL || !editor.previewMasterURL->isLocalFile()) return std::nullopt;
  const std::string path = editor.previewMasterURL->toLocalFile().toStdString();
  std::error_code ec;
  // The file may have been deleted since it was made; the error code overload reports that without
  // throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

}  // namespace tremvalo::preview_audio
