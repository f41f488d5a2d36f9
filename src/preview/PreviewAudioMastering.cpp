#include "preview/PreviewAudioMastering.h"

#include <algorithm>
#include <cmath>

#include "models/Timeline.h"
#include "platform/base/DoubleText.h"
#include "platform/json/JsonWriter.h"
#include "platform/media/Asset.h"

namespace tremvalo::preview_audio {

float outputGainLinear(const EditorViewModel& editor) {
  const std::optional<LoudnessMeasurement>& m = editor.loudnessMeasurement();
  if (!editor.loudnessNormalizationEnabled() || !m) return 1.0f;
  const double g = std::clamp(std::min(editor.outputLoudnessTargetLUFS() - m->lufs, -1.5 - m->peakDBFS), -24.0, 24.0);
  return float(std::pow(10.0, g / 20.0));
}

std::string audioStateKey(const EditorViewModel& editor) {
  // The tracks that can sound, as stored: any change to their clips, gain,
  // mute or processing gives another key.
  Json tracks = Json::array();
  for (const Track& track : editor.activeTimeline().tracks)
    if (track.type == ClipType::audio || track.type == ClipType::video) tracks.push_back(toJson(track));
  auto text = json::write(tracks);
  return editor.activeTimeline().id + ":" + (text ? *text : std::string());
}

std::string masterKey(const EditorViewModel& editor) {
  return audioStateKey(editor) + "|t" + describeDouble(editor.outputLoudnessTargetLUFS());
}

void masterPreviewAudioIfNeeded(EditorViewModel& editor, std::shared_ptr<const Composition> composition,
                                const AudioMix& rawMix, std::function<void()> onUpdate) {
  if (!editor.loudnessNormalizationEnabled()) return;
  editor.audioDrivenEditing().masterPreviewAudio(editor, std::move(composition), rawMix, std::move(onUpdate));
}

Expected<void, ErrorInfo> replaceAudioTracks(Composition& composition, const std::string& file) {
  auto probed = Asset::probe(file);
  if (!probed) return unexpected(ErrorInfo{"MediaError", long(probed.error().code), probed.error().message, {}, {}});
  auto asset = std::make_shared<const Asset>(std::move(*probed));
  const AssetTrack* sound = asset->firstTrack(TrackKind::audio);
  if (!sound) return unexpected(ErrorInfo{"LoudnessNormalizer", 1, "No sound in " + asset->path, {}, {}});
  for (const CompositionTrack* track : composition.tracksOf(TrackKind::audio)) composition.removeTrack(track->trackId());
  MediaTimeRange range = sound->timeRange;
  if (!range.isValid() || !(range.duration > MediaTime::zero()))
    range = {MediaTime::zero(), asset->duration.isNumeric() ? asset->duration : composition.duration()};
  CompositionTrack* track = composition.addTrack(TrackKind::audio);
  auto inserted = track->insertTimeRange(range, asset, sound->streamIndex, MediaTime::zero());
  if (!inserted) return unexpected(ErrorInfo{"LoudnessNormalizer", 2, inserted.error().message, {}, {}});
  return Ok{};
}

void applyOutputLoudness(EditorViewModel& editor) {
  editor.previewMasterURL.reset();
  if (const std::shared_ptr<VideoEngine>& engine = editor.videoEngine()) engine->rebuild();
  if (editor.onProjectCheckpointRequired) editor.onProjectCheckpointRequired();
}

}  // namespace tremvalo::preview_audio
