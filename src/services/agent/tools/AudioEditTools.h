#pragma once
// The agent tools that edit from the sound, on the session's audio-driven
// operations: the voice switches and the adaptive voice pass, dead air,
// captions and clip sync. Each handler checks its arguments before it
// changes anything and holds the session by QPointer across its waits.
#include <set>
#include <string>

#include <QPointer>
#include <qcoro/qcorotask.h>

#include "core/platform/json/Json.h"
#include "services/agent/tools/ToolResult.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

namespace AudioSourceProbe {
struct Measurement;
}

namespace AudioEditTools {

// radio_voice and voice_dynamics (ToolExecutorDenoise.cpp): the radio
// equaliser, de-esser and compressor switched like denoise, gated on the
// sources' recorded processing.
QCoro::Task<ToolResult> radioVoice(QPointer<EditorViewModel> editor, Json args);
QCoro::Task<ToolResult> voiceDynamics(QPointer<EditorViewModel> editor, Json args);

// auto_enhance_voice (ToolExecutorAutoVoice.cpp): measured, planned and
// applied per source in one step, output at -14 LUFS, then each bake
// verified and corrected at most once.
QCoro::Task<ToolResult> autoEnhanceVoice(QPointer<EditorViewModel> editor, Json args);
// A measurement as the report shows it: whole analysed seconds, levels to
// one decimal, missing values left out.
Json measurementPayload(const AudioSourceProbe::Measurement& m);
// Sets `key` on the first report entry of that media reference.
void updateReport(Json& report, const std::string& ref, const std::string& key, Json value);

// remove_silence (ToolExecutorSilence.cpp): the session's dead air listed
// (preview) or cut in one step.
QCoro::Task<ToolResult> removeSilence(QPointer<EditorViewModel> editor, Json args);

// add_captions (ToolExecutorCaptions.cpp): one caption request for the
// dominant speech track.
QCoro::Task<ToolResult> addCaptions(QPointer<EditorViewModel> editor, Json args);
const std::set<std::string>& addCaptionsAllowedKeys();
// White bold Helvetica 48 with a soft shadow, no box, no outline.
TextStyle captionBaseStyle();
// The arguments checked in order and turned into the session's request.
EditorViewModel::CaptionRequest captionRequest(const Json& args);

// sync_clips (ToolExecutorSync.cpp): targets aligned to a reference by
// timecode or sound.
QCoro::Task<ToolResult> syncClips(QPointer<EditorViewModel> editor, Json args);
const std::set<std::string>& syncClipsAllowedKeys();

}  // namespace AudioEditTools
}  // namespace tremvalo
