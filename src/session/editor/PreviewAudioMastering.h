#pragma once
// What the preview needs of the output-loudness chain: the gain on the
// preview mix, the key of the current master, the mastering hand-off, the
// swap of a composition's sound for a mastered file, and the reaction to
// the loudness control. One place, so that the engine and the panel do not
// depend on how the audio chain does it.
//
// Until a measurement exists the gain is 1.0; the session measures and
// masters the mix itself.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/base/Expected.h"
#include "core/platform/base/Log.h"
#include "core/platform/media/AudioMix.h"
#include "core/platform/media/Composition.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::preview_audio {

// 1.0 while normalisation is off or the mix is not measured, else
// 10^(g/20) with g = min(target − LUFS, −1.5 − peak dBFS) within ±24 dB.
float outputGainLinear(const EditorViewModel& editor);
// A key over everything that shapes the active timeline's mix.
std::string audioStateKey(const EditorViewModel& editor);
// audioStateKey, "|t" and the target as a double's standard text.
std::string masterKey(const EditorViewModel& editor);
// Hands the raw preview mix to the session's mastering; `onUpdate` runs on
// the main thread once a new master is ready.
void masterPreviewAudioIfNeeded(EditorViewModel& editor, std::shared_ptr<const Composition> composition,
                                const AudioMix& rawMix, std::function<void()> onUpdate);
// Every audio track of the composition gives way to the file's sound.
// Blocks while it probes the file.
Expected<void, ErrorInfo> replaceAudioTracks(Composition& composition, const std::string& file);
// The preview's mastered mix of `timeline` when an export at `target` may
// use it as its mastered audio: normalisation on, the session's target
// within 0.05 LU of it, the active timeline, a master made for the
// current audio state and target, and its file still there.
std::optional<std::string> reusablePreviewMaster(const EditorViewModel& editor, const Timeline& timeline,
                                                 std::optional<double> target);
// After the loudness switch or target changed: the preview master is
// forgotten, the preview rebuilt and a checkpoint asked for.
void applyOutputLoudness(EditorViewModel& editor);

}  // namespace tremvalo::preview_audio
