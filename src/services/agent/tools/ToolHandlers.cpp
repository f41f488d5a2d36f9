// The dispatch table of the executor: one handler per tool. The handlers of
// the project, clip, transcript, look, media library and cloud tools come
// with their own tool libraries; until one lands, its tools answer with the
// pending result, never a success.
#include "services/agent/tools/AudioEditTools.h"
#include "services/agent/tools/BatchTools.h"
#include "services/agent/tools/CloudTools.h"
#include "services/agent/tools/ExportTools.h"
#include "services/agent/tools/LookScanTools.h"
#include "services/agent/tools/MediaImportTool.h"
#include "services/agent/tools/MediaInspectTool.h"
#include "services/agent/tools/MediaLibraryTools.h"
#include "services/agent/tools/MediaSearchTool.h"
#include "services/agent/tools/OverlayTools.h"
#include "services/agent/tools/PublishingTools.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/VoiceoverTools.h"

namespace tremvalo::ToolHandlers {

namespace {

ToolHandler pendingHandler(ToolName name) {
  return [name](ToolCall) -> QCoro::Task<ToolResult> { co_return pending(name); };
}

// A handler that may suspend, holding the session by QPointer.
ToolHandler suspending(QCoro::Task<ToolResult> (*run)(QPointer<EditorViewModel>, Json)) {
  return [run](ToolCall call) -> QCoro::Task<ToolResult> {
    auto running = run(call.editor, std::move(call.args));
    ToolResult result = co_await running;
    co_return result;
  };
}

// A handler that runs to its end on the session without suspending.
ToolHandler onSession(ToolResult (*run)(EditorViewModel&, const Json&)) {
  return [run](ToolCall call) -> QCoro::Task<ToolResult> { co_return run(*call.editor, call.args); };
}

// The same two for the executor's own tools, which keep state of the run.
ToolHandler suspending(QCoro::Task<ToolResult> (ToolExecutor::*run)(QPointer<EditorViewModel>, Json)) {
  return [run](ToolCall call) -> QCoro::Task<ToolResult> {
    auto running = (call.executor->*run)(call.editor, std::move(call.args));
    ToolResult result = co_await running;
    co_return result;
  };
}

ToolHandler onSession(ToolResult (ToolExecutor::*run)(EditorViewModel&, const Json&)) {
  return [run](ToolCall call) -> QCoro::Task<ToolResult> { co_return (call.executor->*run)(*call.editor, call.args); };
}

// A handler that needs neither the session nor the arguments.
ToolHandler withoutSession(QCoro::Task<ToolResult> (*run)()) {
  return [run](ToolCall) -> QCoro::Task<ToolResult> {
    auto running = run();
    ToolResult result = co_await running;
    co_return result;
  };
}

std::function<void(ToolHandlerTable&)>& projectTools() {
  static std::function<void(ToolHandlerTable&)> fill;
  return fill;
}

}  // namespace

void installProjectTools(std::function<void(ToolHandlerTable&)> fill) { projectTools() = std::move(fill); }

ToolResult pending(ToolName name) { return ToolResult::error("Tool not available yet: " + std::string(rawValue(name))); }

ToolHandlerTable defaults() {
  ToolHandlerTable table;
  auto set = [&table](ToolName name, ToolHandler handler) { table[static_cast<size_t>(name)] = std::move(handler); };
  set(ToolName::getProjects, pendingHandler(ToolName::getProjects));
  set(ToolName::openProject, pendingHandler(ToolName::openProject));
  set(ToolName::newProject, pendingHandler(ToolName::newProject));
  set(ToolName::closeProject, pendingHandler(ToolName::closeProject));
  set(ToolName::getTimeline, onSession(&ToolExecutor::getTimeline));
  set(ToolName::inspectTimeline, suspending(&ToolExecutor::inspectTimeline));
  set(ToolName::createTimeline, onSession(&ToolExecutor::createTimeline));
  set(ToolName::setActiveTimeline, onSession(&ToolExecutor::setActiveTimeline));
  set(ToolName::setProjectSettings, onSession(&ToolExecutor::setProjectSettings));
  set(ToolName::getMedia, onSession(MediaInventoryTool::getMedia));
  set(ToolName::inspectMedia, suspending(&MediaInspectTool::inspectMedia));
  set(ToolName::searchMedia, suspending(&MediaSearchTool::searchMedia));
  set(ToolName::importMedia, suspending(&MediaImportTool::importMedia));
  set(ToolName::organizeMedia, onSession(MediaOrganizeTool::organizeMedia));
  set(ToolName::manageTracks, onSession(&ToolExecutor::manageTracks));
  set(ToolName::addClips, onSession(&ToolExecutor::addClips));
  set(ToolName::insertClips, onSession(&ToolExecutor::insertClips));
  set(ToolName::moveClips, onSession(&ToolExecutor::moveClips));
  set(ToolName::removeClips, onSession(&ToolExecutor::removeClips));
  set(ToolName::splitClips, onSession(&ToolExecutor::splitClips));
  set(ToolName::rippleDeleteRanges, suspending(&ToolExecutor::rippleDeleteRanges));
  set(ToolName::closeGaps, onSession(&ToolExecutor::closeGaps));
  set(ToolName::inspectJoints, suspending(&ToolExecutor::inspectJoints));
  set(ToolName::smoothJoints, suspending(&ToolExecutor::smoothJoints));
  set(ToolName::detectGlances, suspending(&LookScanTools::detectGlances));
  set(ToolName::setClipProperties, onSession(&ToolExecutor::setClipProperties));
  set(ToolName::setKeyframes, onSession(&ToolExecutor::setKeyframes));
  set(ToolName::applyLayout, onSession(&ToolExecutor::applyLayout));
  set(ToolName::syncClips, suspending(&AudioEditTools::syncClips));
  set(ToolName::undo, [](ToolCall call) -> QCoro::Task<ToolResult> { co_return call.executor->undo(*call.editor); });
  set(ToolName::manageMulticam, suspending(&ToolExecutor::manageMulticam));
  set(ToolName::changeCam, onSession(&ToolExecutor::changeCam));
  set(ToolName::getMulticam, onSession(&ToolExecutor::getMulticam));
  set(ToolName::getTranscript, suspending(&ToolExecutor::getTranscript));
  set(ToolName::removeWords, suspending(&ToolExecutor::removeWords));
  set(ToolName::removeSilence, suspending(&AudioEditTools::removeSilence));
  set(ToolName::detectBeats, suspending(&ToolExecutor::detectBeats));
  set(ToolName::addTexts, onSession(&ToolExecutor::addTexts));
  set(ToolName::updateText, onSession(&ToolExecutor::updateText));
  set(ToolName::addCaptions, suspending(&AudioEditTools::addCaptions));
  set(ToolName::applyColor, onSession(&ToolExecutor::applyColor));
  set(ToolName::applyEffect, onSession(&ToolExecutor::applyEffect));
  set(ToolName::setBlurRegions, onSession(&ToolExecutor::setBlurRegions));
  set(ToolName::detectSensitiveRegions, suspending(&LookScanTools::detectSensitiveRegions));
  set(ToolName::inspectColor, suspending(&ToolExecutor::inspectColor));
  set(ToolName::denoiseAudio, suspending(&ToolExecutor::denoiseAudio));
  set(ToolName::radioVoice, suspending(&AudioEditTools::radioVoice));
  set(ToolName::voiceDynamics, suspending(&AudioEditTools::voiceDynamics));
  set(ToolName::autoEnhanceVoice, suspending(&AudioEditTools::autoEnhanceVoice));
  set(ToolName::sendFeedback, suspending(&ToolExecutor::sendFeedback));
  set(ToolName::readSkill, [](ToolCall call) -> QCoro::Task<ToolResult> { co_return ToolExecutor::readSkill(call.args); });
  set(ToolName::readDocument, onSession(DocumentReaderTool::readDocument));
  // Batches and exports.
  set(ToolName::runBatch, onSession(&batch_tools::runBatch));
  set(ToolName::batchStatus, [](ToolCall call) -> QCoro::Task<ToolResult> { co_return batch_tools::batchStatus(*call.editor); });
  set(ToolName::getMediaTranscript, suspending(&batch_tools::mediaTranscript));
  set(ToolName::exportProject, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto exporting = export_tools::exportProject(call.editor, std::move(call.args), call.executor->servesOutsideClient());
    ToolResult result = co_await exporting;
    co_return result;
  });
  set(ToolName::exportAllTimelines, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto exporting =
        export_tools::exportAllTimelines(call.editor, std::move(call.args), call.executor->servesOutsideClient());
    ToolResult result = co_await exporting;
    co_return result;
  });
  set(ToolName::setOutputLoudness, onSession(&publishing_tools::setOutputLoudness));
  set(ToolName::generateYoutubeMetadata, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto writing = publishing_tools::generateYoutubeMetadata(call.executor, call.editor, std::move(call.args));
    ToolResult result = co_await writing;
    co_return result;
  });
  // Cloud generation and memory.
  set(ToolName::generateMedia, suspending(&cloud_tools::generateMedia));
  for (auto [name, kind] : {std::pair{ToolName::generateVideo, "video"}, std::pair{ToolName::generateImage, "image"},
                            std::pair{ToolName::generateAudio, "music"}}) {
    set(name, [kind = std::string(kind)](ToolCall call) -> QCoro::Task<ToolResult> {
      auto generating = cloud_tools::legacyGenerate(call.editor, std::move(call.args), kind);
      ToolResult result = co_await generating;
      co_return result;
    });
  }
  for (ToolName name : {ToolName::listGenerationModels, ToolName::listModels})
    set(name, withoutSession(&cloud_tools::listGenerationModels));
  set(ToolName::generateVoiceover, suspending(&voiceover_tools::generateVoiceover));
  set(ToolName::listVoiceoverVoices, withoutSession(&voiceover_tools::listVoiceoverVoices));
  set(ToolName::upscaleMedia, onSession(&cloud_tools::upscaleMedia));
  set(ToolName::addSmartOverlays, suspending(&overlay_tools::addSmartOverlays));
  set(ToolName::generateThumbnail, suspending(&cloud_tools::generateThumbnail));
  set(ToolName::remember, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto saving = cloud_tools::remember(std::move(call.args));
    ToolResult result = co_await saving;
    co_return result;
  });
  if (projectTools()) projectTools()(table);
  return table;
}

}  // namespace tremvalo::ToolHandlers
