#pragma once
// The names of the agent tools: one case per tool, with the snake_case name
// the model and MCP clients call it by.
#include <array>
#include <optional>
#include <string_view>

namespace tremvalo {

enum class ToolName {
  getProjects,
  openProject,
  newProject,
  closeProject,
  getTimeline,
  inspectTimeline,
  createTimeline,
  setActiveTimeline,
  setProjectSettings,
  exportProject,
  getMedia,
  inspectMedia,
  searchMedia,
  importMedia,
  organizeMedia,
  manageTracks,
  addClips,
  insertClips,
  moveClips,
  removeClips,
  splitClips,
  rippleDeleteRanges,
  closeGaps,
  inspectJoints,
  smoothJoints,
  detectGlances,
  setClipProperties,
  setKeyframes,
  applyLayout,
  syncClips,
  undo,
  manageMulticam,
  changeCam,
  getMulticam,
  getTranscript,
  removeWords,
  removeSilence,
  detectBeats,
  addTexts,
  updateText,
  addCaptions,
  applyColor,
  applyEffect,
  setBlurRegions,
  detectSensitiveRegions,
  inspectColor,
  denoiseAudio,
  radioVoice,
  voiceDynamics,
  autoEnhanceVoice,
  listModels,
  generateVideo,
  generateImage,
  generateAudio,
  upscaleMedia,
  sendFeedback,
  readSkill,
  remember,
  generateThumbnail,
  generateMedia,
  listGenerationModels,
  generateYoutubeMetadata,
  setOutputLoudness,
  addSmartOverlays,
  readDocument,
  runBatch,
  batchStatus,
  exportAllTimelines,
  getMediaTranscript,
  generateVoiceover,
  listVoiceoverVoices,
};

inline constexpr size_t kToolNameCount = 71;

// Every case, in declaration order.
const std::array<ToolName, kToolNameCount>& allToolNames();
// "get_timeline" for ToolName::getTimeline.
std::string_view rawValue(ToolName name);
// Exact, case-sensitive, whole-string match only.
std::optional<ToolName> toolNameFromRaw(std::string_view raw);

}  // namespace tremvalo
