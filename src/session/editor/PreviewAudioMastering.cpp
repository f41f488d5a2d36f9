/*
 * Passes the preview's loudness work on to two places: EditorViewModel supplies the gain, the
 * keys, the mastering and the reusable master, while LoudnessNormalizer swaps a composition's
 * tracks. Nothing is stored here between calls. Where the inner types differ from what the preview
 * expects, they are converted on the way out: an error into ErrorInfo, a URL into a local path.
 */
#include "session/editor/PreviewAudioMastering.h"

#include "core/platform/base/QtFileName.h"
#include "engine/audio/LoudnessNormalizer.h"

namespace tremvalo::preview_audio {

float outputGainLinear(const EditorViewModel& editor) { return editor.outputGainLinear(); }

std::string audioStateKey(const EditorViewModel& editor) { return editor.audioStateKey(); }

std::string masterKey(const EditorViewModel& editor) { return editor.currentMasterKey(); }

void masterPreviewAudioIfNeeded(EditorViewModel& editor, std::shared_ptr<const Composition> composition,
                                const AudioMix& rawMix, std::function<void()> onUpdate) {
  editor.masterPreviewAudioIfNeeded(std::move(composition), rawMix, std::move(onUpdate));
}

Expected<void, ErrorInfo> replaceAudioTracks(Composition& composition, const std::string& file) {
  auto replaced = LoudnessNormalizer::replaceAudioTracks(composition, file);
  // Callers see one error type: the normaliser's code, cast to long, and its message go under the
  // "LoudnessNormalizer" domain, with the last two fields left empty.
  if (!replaced) return unexpected(ErrorInfo{"LoudnessNormalizer", long(replaced.error().code), replaced.error().message, {}, {}});
  return Ok{};
}

void applyOutputLoudness(EditorViewModel& editor) { editor.applyOutputLoudness(); }

std::optional<std::string> reusablePreviewMaster(const EditorViewModel& editor, const Timeline& timeline,
                                                 std::optional<double> target) {
  const std::optional<QUrl> url = editor.reusablePreviewMaster(timeline, target);
  // The result is a file path, so a URL that is not a local file counts as no master.
  if (!url || !url->isLocalFile()) return std::nullopt;
  return filename::localPath(*url);
}

}  // namespace tremvalo::preview_audio
