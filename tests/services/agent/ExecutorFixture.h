#pragma once
// A real session whose undo manager is set up as a document sets it (each
// user command in its own main-loop turn), an executor over it, and for the
// tools whose handlers live elsewhere small handlers built on the session's
// real edits: add_clips places clips with placeClip inside one named undo
// step, as the clip tools do.
#include <gtest/gtest.h>

#include <QTimer>
#include <memory>
#include <string>

#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolMedia.h"
#include "services/agent/tools/ToolUndo.h"
#include "session/editor/StructuralFixture.h"
#include "support/CapturedStderr.h"

namespace tremvalo::test {

// add_clips: {"entries":[{"mediaRef","trackIndex","startFrame","endFrame"}]}.
inline const ArgType& addClipsEntryType() {
  static const ArgType type{"AddClipsEntry",
                            {{"mediaRef", ArgKind::string, true},
                             {"trackIndex", ArgKind::integer},
                             {"startFrame", ArgKind::integer, true},
                             {"endFrame", ArgKind::integer},
                             {"source", ArgKind::array, false, nullptr, ArgKind::number}}};
  return type;
}
inline const ArgType& addClipsInputType() {
  static const ArgType type{"AddClipsInput", {{"entries", ArgKind::array, true, &addClipsEntryType()}}};
  return type;
}

inline QCoro::Task<ToolResult> addClipsHandler(ToolCall call) {
  decodeToolArgs(call.args, addClipsInputType(), "add_clips");
  EditorViewModel& vm = *call.editor;
  const auto before = ToolExecutor::timelineSnapshot(vm);
  const Json& entries = call.args["entries"];
  tools::withUndoGroup(vm, entries.size() == 1 ? "Add Clip (Agent)" : "Add Clips (Agent)", [&] {
    size_t i = 0;
    for (const Json& e : entries) {
      const std::string path = "add_clips.entries[" + std::to_string(i++) + "]";
      MediaAssetRef source = tools::clipSource(e["mediaRef"].get<std::string>(), vm, path + ".mediaRef");
      const int64_t start = e["startFrame"].get<int64_t>();
      const int64_t end = e.value("endFrame", start + 30);
      vm.withTimelineSwap("Add Clip", true, [&] { vm.placeClip(*source, e.value("trackIndex", 0), start, end - start); });
    }
  });
  co_return ToolExecutor::mutationResult(vm, before);
}

// remove_clips: {"clipIds":[...]}, one step of the session's own.
inline QCoro::Task<ToolResult> removeClipsHandler(ToolCall call) {
  EditorViewModel& vm = *call.editor;
  const auto before = ToolExecutor::timelineSnapshot(vm);
  const auto ids = argStringArray(call.args, "clipIds");
  tools::withUndoGroup(vm, "Remove Clips (Agent)",
                              [&] { vm.removeClips(std::set<std::string>(ids.begin(), ids.end()), false); });
  co_return ToolExecutor::mutationResult(vm, before);
}

class ExecutorTest : public StructuralTest {
 protected:
  ExecutorTest() {
    setTracks({trackOf("V1", ClipType::video), trackOf("A1", ClipType::audio)});
    asset("11111111-2222-4333-8444-555555555555", ClipType::video, 10);
    endTurn();
  }

  static ToolHandlerTable table() {
    ToolHandlerTable t = ToolHandlers::defaults();
    t[static_cast<size_t>(ToolName::addClips)] = addClipsHandler;
    t[static_cast<size_t>(ToolName::removeClips)] = removeClipsHandler;
    return t;
  }

  // One tool call, run to its end; then the turn ends, as after any call.
  ToolResult call(const std::string& name, Json args = Json::object()) {
    auto task = executor_->execute(name, std::move(args));
    ToolResult r = QCoro::waitFor(task);
    endTurn();
    return r;
  }
  ToolResult callLogged(const std::string& name, Json args, std::string& log) {
    ToolResult r;
    log = testsupport::capturedStderr([&] { r = call(name, std::move(args)); });
    return r;
  }

  Json addAt(int64_t start, int64_t end = -1) {
    Json entry = {{"mediaRef", "11111111-2222-4333-8444-555555555555"}, {"trackIndex", 0}, {"startFrame", start}};
    if (end >= 0) entry["endFrame"] = end;
    return Json{{"entries", Json::array({entry})}};
  }

  // A step of the user's that leaves the timelines alone (typing in a field).
  void userFieldEdit(const std::string& name) {
    command([&] {
      undo().registerUndo(&fieldOwner_, [] {});
      undo().setActionName(QString::fromStdString(name));
    });
  }

  ToolExecutor& executor() { return *executor_; }
  void rebuildExecutor(ToolHandlerTable handlers) { executor_ = std::make_unique<ToolExecutor>(&vm(), std::move(handlers)); }

 private:
  QObject fieldOwner_;
  std::unique_ptr<ToolExecutor> executor_ = std::make_unique<ToolExecutor>(&vm(), table());
};

}  // namespace tremvalo::test
