#pragma once
// The batch tools' side of batch processing: the session's batch
// controller as the program makes it, transcribing through the agent's
// transcript service (a fresh executor per call, so no earlier context).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/json/Json.h"
#include "services/agent/tools/ToolResult.h"
#include "services/batch/BatchJobController.h"

namespace tremvalo {

std::unique_ptr<BatchJobController> makeBatchController();
// The transcript of the session's active timeline for pause cleaning.
QCoro::Task<Expected<std::vector<BatchTranscriptWord>, BatchTranscriptFailure>> batchTranscript(
    QPointer<EditorViewModel> editor);

namespace batch_tools {

// The library media reference lookup: exact id, a unique id prefix of at
// least 8 characters, a name equal ignoring case, then a name containing
// the text ignoring case.
std::optional<std::string> resolveAsset(const EditorViewModel& editor, const std::string& ref);
// run_batch: an estimate, or with confirm the job handed to the session's
// batch controller.
ToolResult runBatch(EditorViewModel& editor, const Json& args);
ToolResult batchStatus(EditorViewModel& editor);
// get_media_transcript: one library file's cloud transcript with source
// timecodes.
QCoro::Task<ToolResult> mediaTranscript(QPointer<EditorViewModel> editor, Json args);
// "%d:%02d" of whole seconds cut toward zero.
std::string stamp(double seconds);

}  // namespace batch_tools
}  // namespace tremvalo
