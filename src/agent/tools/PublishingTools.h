#pragma once
// The agent's publishing tools: the project's output loudness.
#include "agent/tools/ToolResult.h"
#include "platform/json/Json.h"

namespace tremvalo {

class EditorViewModel;

namespace publishing_tools {

// set_output_loudness: off, or a target clamped to −20…−9 LUFS; never
// throws, the one refusal is an error result.
ToolResult setOutputLoudness(EditorViewModel& editor, const Json& args);

}  // namespace publishing_tools
}  // namespace tremvalo
