// sync_clips: aligns target clips to a reference by source timecode or
// sound through the session's synchronise operation (its single step
// "Synchronize"); the tool checks its arguments and keeps multicam members
// out before anything moves, and reports aligned and failed targets.
#include <cmath>

#include "services/agent/tools/AudioEditTools.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"

namespace tremvalo {

// Arguments are read and checked first, then the session's operation is awaited, and its report is
// turned into the JSON result. A failed check throws ToolError before the snapshot is taken, so a
// refused call moves nothing. The editor is held by a QPointer because the work suspends midway,
// and it is tested again before its next use.
const std::set<std::string>& AudioEditTools::syncClipsAllowedKeys() {
  static const std::set<std::string> keys{"referenceClipId", "targetClipIds",       "targetClipId",
                                          "mode",            "searchWindowSeconds", "minConfidence"};
  return keys;
}

QCoro::Task<ToolResult> AudioEditTools::syncClips(QPointer<EditorViewModel> editor, Json args) {
  validateUnknownKeys(args, syncClipsAllowedKeys(), "sync_clips");
  const std::string reference = requireString(args, "referenceClipId");
  std::vector<std::string> targets = argStringArray(args, "targetClipIds");
  // The single id joins the list, so a call may give both forms together.
  if (const auto one = argString(args, "targetClipId")) targets.push_back(*one);
  if (targets.empty()) throw ToolError{"sync_clips: provide targetClipId or targetClipIds."};
  std::vector<std::string> checked{reference};
  checked.insert(checked.end(), targets.begin(), targets.end());
  // The reference is checked along with the targets. An id that finds no clip passes here and is
  // left to the session's operation.
  for (const std::string& id : checked)
    if (const std::optional<Clip> clip = editor->clipFor(id); clip && clip->multicamGroupId)
      throw ToolError{
          "sync_clips: multicam clips are already aligned by their group's sync maps — re-syncing would move them "
          "out of the group."};
  EditorViewModel::SyncMode mode = EditorViewModel::SyncMode::automatic;
  if (const auto text = argString(args, "mode")) {
    const auto parsed = EditorViewModel::syncModeFromString(*text);
    if (!parsed) throw ToolError{"sync_clips: mode must be auto, audio, or timecode."};
    mode = *parsed;
  }
  const double window = argDouble(args, "searchWindowSeconds").value_or(30);
  // Written as a negated comparison so that NaN is refused too: NaN > 0 is false.
  if (!(window > 0)) throw ToolError{"sync_clips: searchWindowSeconds must be > 0."};
  const ToolExecutor::TimelineSnapshot snapshot = ToolExecutor::timelineSnapshot(*editor);
  const double minConfidence = argDouble(args, "minConfidence").value_or(0.5);

  auto syncing = editor->syncClips(reference, targets, mode, window, minConfidence);
  const SyncBatchReport report = co_await syncing;
  // The QPointer turns null if the editor was destroyed during the wait, and mutationResult below
  // dereferences it.
  if (!editor) throw ToolError{"Editor not available"};
  // With nothing aligned, the call fails with the first failure's reason. If at least one clip
  // aligned, it succeeds and lists the others under "failed".
  if (report.aligned.empty())
    throw ToolError{"sync_clips: " + (report.failures.empty() ? std::string("no clips aligned")
                                                              : report.failures.front().reason)};
  Json synced = Json::array();
  std::vector<std::string> touched;
  for (const SyncBatchReport::Aligned& a : report.aligned) {
    // Confidence is rounded to three decimals: 0.87654 becomes 876.54, then 877, then 0.877.
    synced.push_back({{"clipId", a.clipId},
                      {"offsetFrames", a.offsetFrames},
                      {"confidence", std::round(a.confidence * 1000) / 1000},
                      {"method", a.method == SyncMethod::timecode ? "timecode" : "audio"}});
    touched.push_back(a.clipId);
  }
  Json extra{{"referenceClipId", reference}, {"synced", synced}};
  if (report.groupShiftFrames > 0) extra["shiftedFrames"] = report.groupShiftFrames;
  if (!report.failures.empty()) {
    Json failed = Json::array();
    for (const SyncBatchReport::Failure& f : report.failures) failed.push_back({{"clipId", f.clipId}, {"reason", f.reason}});
    extra["failed"] = failed;
  }
  co_return ToolExecutor::mutationResult(*editor, snapshot, touched, extra);
}

}  // namespace tremvalo
