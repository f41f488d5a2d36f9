#pragma once
// Voice-overs through the cloud backend's speech synthesis: the client
// (the spoken audio stored as an MP3 file, the voice list) and the two
// agent tools that import the audio into the library and list voices.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/platform/json/Json.h"
#include "services/agent/tools/ToolResult.h"

namespace tremvalo {

class EditorViewModel;

namespace CloudVoiceover {

struct Voice {
  std::string voiceId;
  std::string name;
  std::string category;
  std::map<std::string, std::string> labels;
  bool operator==(const Voice&) const = default;
};

// The stored file and the spoken length in whole seconds (0 when the
// backend gave none). Throws ToolError with the client's texts.
QCoro::Task<std::pair<QString, int64_t>> synthesize(std::string text, std::optional<std::string> voiceId);
QCoro::Task<std::vector<Voice>> voices();

}  // namespace CloudVoiceover

namespace voiceover_tools {

QCoro::Task<ToolResult> generateVoiceover(QPointer<EditorViewModel> editor, Json args);
QCoro::Task<ToolResult> listVoiceoverVoices();

}  // namespace voiceover_tools
}  // namespace tremvalo
