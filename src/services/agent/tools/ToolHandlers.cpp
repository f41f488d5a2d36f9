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
#include "services/agent/tools/OverlayTools.h"
#include "services/agent/tools/PublishingTools.h"
#include "services/agent/tools/VoiceoverTools.h"
#include "services/agent/tools/MediaSearchTool.h"
#include "services/agent/tools/ToolExecutor.h"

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
  set(ToolName::getTimeline, [](ToolCall call) -> QCoro::Task<ToolResult> {
    co_return call.executor->getTimeline(*call.editor, call.args);
  });
  set(ToolName::inspectTimeline, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto render = call.executor->inspectTimeline(call.editor, std::move(call.args));
    ToolResult result = co_await render;
    co_return result;
  });
  set(ToolName::createTimeline, [](ToolCall call) -> QCoro::Task<ToolResult> {
    co_return call.executor->createTimeline(*call.editor, call.args);
  });
  set(ToolName::setActiveTimeline, [](ToolCall call) -> QCoro::Task<ToolResult> {
    co_return call.executor->setActiveTimeline(*call.editor, call.args);
  });
  set(ToolName::setProjectSettings, [](ToolCall call) -> QCoro::Task<ToolResult> {
    co_return ToolExecutor::setProjectSettings(*call.editor, call.args);
  });
  set(ToolName::getMedia, onSession(MediaInventoryTool::getMedia));
  set(ToolName::inspectMedia, suspending(&MediaInspectTool::inspectMedia));
  set(ToolName::searchMedia, [](ToolCall call) -> QCoro::Task<ToolResult> {
    co_return co_await MediaSearchTool::searchMedia(call.editor, std::move(call.args));
  });
  set(ToolName::importMedia, suspending(&MediaImportTool::importMedia));
  set(ToolName::organizeMedia, onSession(MediaOrganizeTool::organizeMedia));
  set(ToolName::manageTracks, onSession(&ToolExecutor::manageTracks));
  set(ToolName::addClips, onSession(&ToolExecutor::addClips));
  set(ToolName::insertClips, onSession(&ToolExecutor::insertClips));
  set(ToolName::moveClips, onSession(&ToolExecutor::moveClips));
  set(ToolName::removeClips, onSession(&ToolExecutor::removeClips));
  set(ToolName::splitClips, onSession(&ToolExecutor::splitClips));
  set(ToolName::rippleDeleteRanges, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto cutting = call.executor->rippleDeleteRanges(call.editor, std::move(call.args));
    ToolResult result = co_await cutting;
    co_return result;
  });
  set(ToolName::closeGaps, onSession(&ToolExecutor::closeGaps));
  set(ToolName::inspectJoints, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto running = call.executor->inspectJoints(call.editor, std::move(call.args));
    ToolResult result = co_await running;
    co_return result;
  });
  set(ToolName::smoothJoints, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto smoothing = ToolExecutor::smoothJoints(call.editor, std::move(call.args));
    ToolResult result = co_await smoothing;
    co_return result;
  });
  set(ToolName::detectGlances, suspending(&LookScanTools::detectGlances));
  set(ToolName::setClipProperties, onSession(&ToolExecutor::setClipProperties));
  set(ToolName::setKeyframes, onSession(&ToolExecutor::setKeyframes));
  set(ToolName::applyLayout, onSession(&ToolExecutor::applyLayout));
  set(ToolName::syncClips, suspending(&AudioEditTools::syncClips));
  set(ToolName::undo, [](ToolCall call) -> QCoro::Task<ToolResult> { co_return call.executor->undo(*call.editor); });
  set(ToolName::manageMulticam, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto managed = call.executor->manageMulticam(call.editor, std::move(call.args));
    ToolResult result = co_await managed;
    co_return result;
  });
  set(ToolName::changeCam, [](ToolCall call) -> QCoro::Task<ToolResult> {
    co_return ToolExecutor::changeCam(*call.editor, call.args);
  });
  set(ToolName::getMulticam, [](ToolCall call) -> QCoro::Task<ToolResult> {
    co_return ToolExecutor::getMulticam(*call.editor, call.args);
  });
  set(ToolName::getTranscript, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto reading = call.executor->getTranscript(call.editor, std::move(call.args));
    ToolResult result = co_await reading;
    co_return result;
  });
  set(ToolName::removeWords, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto running = call.executor->removeWords(call.editor, std::move(call.args));
    ToolResult result = co_await running;
    co_return result;
  });
  set(ToolName::removeSilence, suspending(&AudioEditTools::removeSilence));
  set(ToolName::detectBeats, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto running = ToolExecutor::detectBeats(call.editor, std::move(call.args));
    ToolResult result = co_await running;
    co_return result;
  });
  set(ToolName::addTexts, onSession(&ToolExecutor::addTexts));
  set(ToolName::updateText, onSession(&ToolExecutor::updateText));
  set(ToolName::addCaptions, suspending(&AudioEditTools::addCaptions));
  set(ToolName::applyColor, onSession(&ToolExecutor::applyColor));
  set(ToolName::applyEffect, onSession(&ToolExecutor::applyEffect));
  set(ToolName::setBlurRegions, onSession(&ToolExecutor::setBlurRegions));
  set(ToolName::detectSensitiveRegions, suspending(&LookScanTools::detectSensitiveRegions));
  set(ToolName::inspectColor, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto measuring = ToolExecutor::inspectColor(call.editor, std::move(call.args));
    ToolResult result = co_await measuring;
    co_return result;
  });
  set(ToolName::denoiseAudio, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto running = ToolExecutor::denoiseAudio(call.editor, std::move(call.args));
    ToolResult result = co_await running;
    co_return result;
  });
  set(ToolName::radioVoice, suspending(&AudioEditTools::radioVoice));
  set(ToolName::voiceDynamics, suspending(&AudioEditTools::voiceDynamics));
  set(ToolName::autoEnhanceVoice, suspending(&AudioEditTools::autoEnhanceVoice));
  set(ToolName::sendFeedback, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto upload = call.executor->sendFeedback(call.editor, std::move(call.args));
    ToolResult result = co_await upload;
    co_return result;
  });
  set(ToolName::readSkill, [](ToolCall call) -> QCoro::Task<ToolResult> { co_return ToolExecutor::readSkill(call.args); });
  set(ToolName::readDocument, onSession(DocumentReaderTool::readDocument));
  // Batches and exports.
  set(ToolName::runBatch, onSession(&batch_tools::runBatch));
  set(ToolName::batchStatus, [](ToolCall call) -> QCoro::Task<ToolResult> {
    co_return batch_tools::batchStatus(*call.editor);
  });
  set(ToolName::getMediaTranscript, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto transcribing = batch_tools::mediaTranscript(call.editor, std::move(call.args));
    ToolResult result = co_await transcribing;
    co_return result;
  });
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
  set(ToolName::generateMedia, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto generating = cloud_tools::generateMedia(call.editor, std::move(call.args));
    ToolResult result = co_await generating;
    co_return result;
  });
  for (auto [name, kind] : {std::pair{ToolName::generateVideo, "video"}, std::pair{ToolName::generateImage, "image"},
                            std::pair{ToolName::generateAudio, "music"}}) {
    set(name, [kind = std::string(kind)](ToolCall call) -> QCoro::Task<ToolResult> {
      auto generating = cloud_tools::legacyGenerate(call.editor, std::move(call.args), kind);
      ToolResult result = co_await generating;
      co_return result;
    });
  }
  for (ToolName name : {ToolName::listGenerationModels, ToolName::listModels}) {
    set(name, [](ToolCall) -> QCoro::Task<ToolResult> {
      auto listing = cloud_tools::listGenerationModels();
      ToolResult result = co_await listing;
      co_return result;
    });
  }
  set(ToolName::generateVoiceover, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto speaking = voiceover_tools::generateVoiceover(call.editor, std::move(call.args));
    ToolResult result = co_await speaking;
    co_return result;
  });
  set(ToolName::listVoiceoverVoices, [](ToolCall) -> QCoro::Task<ToolResult> {
    auto listing = voiceover_tools::listVoiceoverVoices();
    ToolResult result = co_await listing;
    co_return result;
  });
  set(ToolName::upscaleMedia, onSession(&cloud_tools::upscaleMedia));
  set(ToolName::addSmartOverlays, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto adding = overlay_tools::addSmartOverlays(call.editor, std::move(call.args));
    ToolResult result = co_await adding;
    co_return result;
  });
  set(ToolName::generateThumbnail, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto making = cloud_tools::generateThumbnail(call.editor, std::move(call.args));
    ToolResult result = co_await making;
    co_return result;
  });
  set(ToolName::remember, [](ToolCall call) -> QCoro::Task<ToolResult> {
    auto saving = cloud_tools::remember(std::move(call.args));
    ToolResult result = co_await saving;
    co_return result;
  });
  if (projectTools()) projectTools()(table);
  return table;
}

}  // namespace tremvalo::ToolHandlers
