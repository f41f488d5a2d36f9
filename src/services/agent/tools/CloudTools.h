#pragma once
// The agent's cloud tools: media generation into the library, the model
// list, and the account's memory. Each call reads the account's token
// first and suspends on the main thread while the backend works; results
// enter the library of the session that started the call.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "core/models/Timeline.h"
#include "core/platform/json/Json.h"
#include "services/agent/tools/ToolResult.h"

namespace tremvalo {

class EditorViewModel;

namespace cloud_tools {

// generate_media: one model by id; the file enters the library.
QCoro::Task<ToolResult> generateMedia(QPointer<EditorViewModel> editor, Json args);
// generate_video / generate_image / generate_audio ("video", "image",
// "music"): a listed model named by "model", else the first available one
// of the kind.
QCoro::Task<ToolResult> legacyGenerate(QPointer<EditorViewModel> editor, Json args, std::string kind);
QCoro::Task<ToolResult> listGenerationModels();
// upscale_media: a placeholder at once; the generation service runs the job.
ToolResult upscaleMedia(EditorViewModel& editor, const Json& args);
// The active timeline's composited frame at a time (truncated to a frame,
// clamped to the timeline) as JPEG; its index beside it. "Порожній
// таймлайн." for an empty timeline, the builder's error or "Не вдалося
// зняти кадр." otherwise.
struct CapturedFrame {
  int64_t frame = 0;
  QByteArray jpeg;
};
QCoro::Task<CapturedFrame> captureFrame(QPointer<EditorViewModel> editor, double timeSeconds);
// The still itself, at the timeline's size.
QCoro::Task<QImage> captureImage(QPointer<EditorViewModel> editor, double timeSeconds);
// The same as base64 JPEG text.
QCoro::Task<std::string> renderFrameB64(QPointer<EditorViewModel> editor, double timeSeconds);
// The files a still of these frames of `timeline` reads: the clips under
// them on its shown video tracks, and every file of a nested timeline
// there; `paths` by media ref. A missing one is left out, unless it is
// missing only for not answering: it is asked again.
std::vector<std::string> filesUnderFrames(const Timeline& timeline, const std::vector<Timeline>& timelines,
                                          const std::map<std::string, std::string>& paths,
                                          const std::set<std::string>& missing,
                                          const std::set<std::string>& unanswered, const std::vector<int64_t>& frames);
// Each file's first touch on the media reads, with their bound: throws a
// ToolError naming the first that did not answer (its mount may have
// stopped), rather than leave the render to wait on it.
QCoro::Task<> refuseUnanswered(std::vector<std::string> files);
// A cover is one picture; its download stops at this size.
inline constexpr int64_t kMaxThumbnailBytes = int64_t(64) << 20;
// generate_thumbnail: a cover made by the cloud from a frame.
QCoro::Task<ToolResult> generateThumbnail(QPointer<EditorViewModel> editor, Json args);
// The multipart form of a cover request: prompt, style, frame.jpg.
QByteArray thumbnailForm(const QByteArray& boundary, const std::string& prompt, const std::string& style,
                         const QByteArray& jpeg);
// remember: one rule saved to the account's memory.
QCoro::Task<ToolResult> remember(Json args);
// What runs once a memory was saved: the program drops the agent's cached
// account context so the next turn reads the rule.
void setMemorySavedHandler(std::function<void()> handler);

}  // namespace cloud_tools
}  // namespace tremvalo
