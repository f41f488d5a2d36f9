#include "services/agent/tools/ToolName.h"

namespace tremvalo {

namespace {

struct Entry {
  ToolName name;
  std::string_view raw;
};

constexpr std::array<Entry, kToolNameCount> kEntries = {{
    {ToolName::getProjects, "get_projects"},
    {ToolName::openProject, "open_project"},
    {ToolName::newProject, "new_project"},
    {ToolName::closeProject, "close_project"},
    {ToolName::getTimeline, "get_timeline"},
    {ToolName::inspectTimeline, "inspect_timeline"},
    {ToolName::createTimeline, "create_timeline"},
    {ToolName::setActiveTimeline, "set_active_timeline"},
    {ToolName::setProjectSettings, "set_project_settings"},
    {ToolName::exportProject, "export_project"},
    {ToolName::getMedia, "get_media"},
    {ToolName::inspectMedia, "inspect_media"},
    {ToolName::searchMedia, "search_media"},
    {ToolName::importMedia, "import_media"},
    {ToolName::organizeMedia, "organize_media"},
    {ToolName::manageTracks, "manage_tracks"},
    {ToolName::addClips, "add_clips"},
    {ToolName::insertClips, "insert_clips"},
    {ToolName::moveClips, "move_clips"},
    {ToolName::removeClips, "remove_clips"},
    {ToolName::splitClips, "split_clips"},
    {ToolName::rippleDeleteRanges, "ripple_delete_ranges"},
    {ToolName::closeGaps, "close_gaps"},
    {ToolName::inspectJoints, "inspect_joints"},
    {ToolName::smoothJoints, "smooth_joints"},
    {ToolName::detectGlances, "detect_glances"},
    {ToolName::setClipProperties, "set_clip_properties"},
    {ToolName::setKeyframes, "set_keyframes"},
    {ToolName::applyLayout, "apply_layout"},
    {ToolName::syncClips, "sync_clips"},
    {ToolName::undo, "undo"},
    {ToolName::manageMulticam, "manage_multicam"},
    {ToolName::changeCam, "change_cam"},
    {ToolName::getMulticam, "get_multicam"},
    {ToolName::getTranscript, "get_transcript"},
    {ToolName::removeWords, "remove_words"},
    {ToolName::removeSilence, "remove_silence"},
    {ToolName::detectBeats, "detect_beats"},
    {ToolName::addTexts, "add_texts"},
    {ToolName::updateText, "update_text"},
    {ToolName::addCaptions, "add_captions"},
    {ToolName::applyColor, "apply_color"},
    {ToolName::applyEffect, "apply_effect"},
    {ToolName::setBlurRegions, "set_blur_regions"},
    {ToolName::detectSensitiveRegions, "detect_sensitive_regions"},
    {ToolName::inspectColor, "inspect_color"},
    {ToolName::denoiseAudio, "denoise_audio"},
    {ToolName::radioVoice, "radio_voice"},
    {ToolName::voiceDynamics, "voice_dynamics"},
    {ToolName::autoEnhanceVoice, "auto_enhance_voice"},
    {ToolName::listModels, "list_models"},
    {ToolName::generateVideo, "generate_video"},
    {ToolName::generateImage, "generate_image"},
    {ToolName::generateAudio, "generate_audio"},
    {ToolName::upscaleMedia, "upscale_media"},
    {ToolName::sendFeedback, "send_feedback"},
    {ToolName::readSkill, "read_skill"},
    {ToolName::remember, "remember"},
    {ToolName::generateThumbnail, "generate_thumbnail"},
    {ToolName::generateMedia, "generate_media"},
    {ToolName::listGenerationModels, "list_generation_models"},
    {ToolName::generateYoutubeMetadata, "generate_youtube_metadata"},
    {ToolName::setOutputLoudness, "set_output_loudness"},
    {ToolName::addSmartOverlays, "add_smart_overlays"},
    {ToolName::readDocument, "read_document"},
    {ToolName::runBatch, "run_batch"},
    {ToolName::batchStatus, "batch_status"},
    {ToolName::exportAllTimelines, "export_all_timelines"},
    {ToolName::getMediaTranscript, "get_media_transcript"},
    {ToolName::generateVoiceover, "generate_voiceover"},
    {ToolName::listVoiceoverVoices, "list_voiceover_voices"},
}};

}  // namespace

const std::array<ToolName, kToolNameCount>& allToolNames() {
  static const std::array<ToolName, kToolNameCount> names = [] {
    std::array<ToolName, kToolNameCount> out{};
    for (size_t i = 0; i < kToolNameCount; ++i) out[i] = kEntries[i].name;
    return out;
  }();
  return names;
}

std::string_view rawValue(ToolName name) { return kEntries[static_cast<size_t>(name)].raw; }

std::optional<ToolName> toolNameFromRaw(std::string_view raw) {
  for (const Entry& e : kEntries)
    if (e.raw == raw) return e.name;
  return std::nullopt;
}

}  // namespace tremvalo
