#pragma once
// The agent's publishing tools: the project's output loudness.
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

#include "core/platform/json/Json.h"
#include "services/agent/tools/ToolResult.h"

namespace tremvalo {

class EditorViewModel;
class ToolExecutor;
struct TimelineWord;

namespace publishing_tools {

// set_output_loudness: off, or a target clamped to −20…−9 LUFS; never
// throws, the one refusal is an error result.
ToolResult setOutputLoudness(EditorViewModel& editor, const Json& args);

// generate_youtube_metadata: the backend's publishing package from the
// active timeline's speech, kept as a project document, and up to two
// covers into the library. `executor` lends its transcript context.
QCoro::Task<ToolResult> generateYoutubeMetadata(ToolExecutor* executor, QPointer<EditorViewModel> editor, Json args);

struct Cue {
  double start = 0;  // seconds on the timeline
  std::string text;
  bool operator==(const Cue&) const = default;
};
// Groups of at most 42 words, split after ".", "!" or "?" and before more
// than one second of silence.
std::vector<Cue> cues(const std::vector<TimelineWord>& words, int64_t fps);
// The publishing package as Markdown, sections in their fixed order.
std::string metadataMarkdown(const Json& reply);
// "%d:%02d" below an hour, else "%d:%02d:%02d".
std::string chapterTime(double seconds);

}  // namespace publishing_tools
}  // namespace tremvalo
