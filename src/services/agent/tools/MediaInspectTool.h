#pragma once
// "inspect_media": one library item's metadata and contents for the agent:
// an image itself, a video's sampled frames or storyboard with its
// transcript, an audio file's transcript, a few frames of an animation.
// Reads only: no undo step. Arguments and the session are read on the main
// thread; decoding, rendering and transcription run on workers.
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <QPointer>
#include <qcoro/qcorotask.h>

#include "core/platform/json/Json.h"
#include "services/agent/tools/ToolResult.h"

namespace tremvalo {

class EditorViewModel;
class MediaAsset;

namespace MediaInspectTool {

const std::set<std::string>& allowedKeys();
QCoro::Task<ToolResult> inspectMedia(QPointer<EditorViewModel> editor, Json args);
// id, name, type, durationSeconds, fileName, and what is known of size,
// rate, generation status and prompt.
Json baseMeta(const MediaAsset& asset);
// The closed window of startSeconds/endSeconds within the duration; none
// without either; "Invalid time range [...]" when it is empty.
std::optional<std::pair<double, double>> sourceRange(const Json& args, double duration);
// maxFrames within 1...12, 6 when absent.
int64_t frameCount(const Json& args);
// pixelWidth, pixelHeight, orientation, depth and colorModel of an image
// file as far as they are known; none when nothing is.
std::optional<Json> imagePropertiesSummary(const std::string& path);

}  // namespace MediaInspectTool
}  // namespace tremvalo
