/*
 * Turns each kind of generation settings into a JSON object for a job backend. The overloads for
 * the single kinds write their own "kind" tag and fields, and the variant overload only dispatches
 * to them, so a new kind needs its own overload as well as a place in the variant. Optional fields
 * pass through two small helpers that leave the key out rather than write null or an empty array.
 */
#include "engine/generation/GenerationParams.h"

namespace tremvalo {
namespace {

// Tests presence, not content: an optional that holds an empty string or 0 is still written.
template <class T>
void putIfPresent(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

void putIfNotEmpty(Json& j, const char* key, const std::vector<std::string>& v) {
  if (!v.empty()) j[key] = v;
}

}  // namespace

Json toJson(const VideoGenerationParams& p) {
  Json j = Json::object();
  j["kind"] = "video";
  j["prompt"] = p.prompt;
  j["duration"] = p.duration;
  j["aspectRatio"] = p.aspectRatio;
  putIfPresent(j, "resolution", p.resolution);
  putIfPresent(j, "sourceVideoURL", p.sourceVideoURL);
  putIfPresent(j, "startFrameURL", p.startFrameURL);
  putIfPresent(j, "endFrameURL", p.endFrameURL);
  putIfNotEmpty(j, "referenceImageURLs", p.referenceImageURLs);
  putIfNotEmpty(j, "referenceVideoURLs", p.referenceVideoURLs);
  putIfNotEmpty(j, "referenceAudioURLs", p.referenceAudioURLs);
  j["generateAudio"] = p.generateAudio;
  return j;
}

Json toJson(const ImageGenerationParams& p) {
  Json j = Json::object();
  j["kind"] = "image";
  j["prompt"] = p.prompt;
  j["aspectRatio"] = p.aspectRatio;
  putIfPresent(j, "resolution", p.resolution);
  putIfPresent(j, "quality", p.quality);
  putIfNotEmpty(j, "imageURLs", p.imageURLs);
  j["numImages"] = p.numImages;
  return j;
}

Json toJson(const AudioGenerationParams& p) {
  Json j = Json::object();
  j["kind"] = "audio";
  j["prompt"] = p.prompt;
  putIfPresent(j, "voice", p.voice);
  putIfPresent(j, "lyrics", p.lyrics);
  putIfPresent(j, "styleInstructions", p.styleInstructions);
  j["instrumental"] = p.instrumental;
  putIfPresent(j, "durationSeconds", p.durationSeconds);
  putIfPresent(j, "videoURL", p.videoURL);
  return j;
}

Json toJson(const UpscaleGenerationParams& p) {
  Json j = Json::object();
  j["kind"] = "upscale";
  j["sourceURL"] = p.sourceURL;
  j["durationSeconds"] = p.durationSeconds;
  return j;
}

Json toJson(const BackendGenerationParams& p) {
  // Overload resolution on the held type picks the function, so a kind without its own overload
  // can't be told apart here.
  return std::visit([](const auto& v) { return toJson(v); }, p);
}

// The parameter is unnamed because the enum has one case; a second case would need a switch here.
std::string errorDescription(GenerationBackendError) { return "Генерація медіа в цій версії недоступна."; }

}  // namespace tremvalo
