#include "services/agent/tools/ToolFamilies.h"

#include "services/agent/tools/ToolSchema.h"

namespace tremvalo::ToolFamilies {

using T = ToolName;

const std::vector<ToolName>& core() {
  static const std::vector<ToolName> tools = {T::getTimeline, T::getMedia,  T::addClips, T::splitClips, T::moveClips,
                                              T::removeClips, T::addTexts, T::undo,     T::exportProject};
  return tools;
}

// Small families, so that one more fits beside the core in an 8K window.
const std::vector<Family>& families() {
  static const std::vector<Family> list = {
      {"inspect", "look at frames of the timeline or of media, and find moments in the library",
       {T::inspectTimeline, T::inspectMedia, T::searchMedia}},
      {"timelines", "create and switch timelines, project settings, export every timeline",
       {T::createTimeline, T::setActiveTimeline, T::setProjectSettings, T::exportAllTimelines}},
      {"arrange", "insert with ripple, manage tracks, close gaps, ripple-delete ranges",
       {T::insertClips, T::manageTracks, T::closeGaps, T::rippleDeleteRanges}},
      {"media", "import and organise media, read documents and media transcripts",
       {T::importMedia, T::organizeMedia, T::readDocument, T::getMediaTranscript}},
      {"speech", "timeline transcript, cutting words and silences",
       {T::getTranscript, T::removeWords, T::removeSilence}},
      {"joints", "inspect and smooth cuts, detect glances", {T::inspectJoints, T::smoothJoints, T::detectGlances}},
      {"properties", "clip properties (volume, speed, transform, fades) and keyframes",
       {T::setClipProperties, T::setKeyframes}},
      {"layout", "layout templates and syncing clips by sound", {T::applyLayout, T::syncClips}},
      {"multicam", "multicam clips, angle changes, beats",
       {T::manageMulticam, T::changeCam, T::getMulticam, T::detectBeats}},
      {"text", "edit texts, captions from speech, branded overlays", {T::updateText, T::addCaptions, T::addSmartOverlays}},
      {"color", "colour grading and reading colour", {T::applyColor, T::inspectColor}},
      {"effects", "effects, blur regions, finding sensitive regions",
       {T::applyEffect, T::setBlurRegions, T::detectSensitiveRegions}},
      {"audio", "voice clean-up and output loudness",
       {T::denoiseAudio, T::radioVoice, T::voiceDynamics, T::autoEnhanceVoice, T::setOutputLoudness}},
      {"generation", "cloud generation through the catalogue, thumbnails, YouTube metadata, upscaling",
       {T::listGenerationModels, T::generateMedia, T::generateThumbnail, T::generateYoutubeMetadata, T::upscaleMedia}},
      {"studio", "generating video, images and audio with a chosen model",
       {T::listModels, T::generateVideo, T::generateImage, T::generateAudio}},
      {"voiceover", "narration and its voices", {T::generateVoiceover, T::listVoiceoverVoices}},
      {"batch", "batch jobs over many projects", {T::runBatch, T::batchStatus}},
      {"assistant", "skills, memory and feedback", {T::readSkill, T::remember, T::sendFeedback}},
  };
  return list;
}

const Family* family(std::string_view name) {
  for (const Family& f : families())
    if (f.name == name) return &f;
  return nullptr;
}

const std::string& loadToolsDescription() {
  static const std::string text = [] {
    std::string out =
        "Only a core set of tools is loaded. Call this with a family name to add that family's tools; their schemas "
        "are offered from your next step. Families:";
    for (const Family& f : families()) out += "\n- " + f.name + ": " + f.summary;
    return out;
  }();
  return text;
}

const Json& loadToolsSchema() {
  static const Json schema = [] {
    schema::Names names;
    for (const Family& f : families()) names.push_back(f.name);
    return schema::objectSchema(schema::props({{"family", schema::enumeration("The family to add.", names)}}),
                                {"family"});
  }();
  return schema;
}

}  // namespace tremvalo::ToolFamilies
