/*
 * Converts generation requests and pending imports to and from JSON, and generation statuses to
 * and from the short text stored for them. Each record has a writer and a view decoder, with a
 * Json overload that forwards to the decoder. A key added to one side has to be added to the
 * other, or the value is lost on the next save and load. The status text works the same way:
 * manifestValue writes the words that fromSerialized recognises.
 */
#include "core/models/GenerationRecords.h"
#include "core/models/FileCoding.h"

namespace tremvalo {

using json::Field;

namespace mediajson {

json::Decoded<std::string> decodeString(const Json& v) { return json::decodeString(v); }

}  // namespace mediajson

using mediajson::putIfPresent;

// The first four fields are written even when empty or 0, because the decoder requires their keys.
Json toJson(const GenerationInput& g) {
  Json j = Json::object();
  j["prompt"] = g.prompt;
  j["model"] = g.model;
  j["duration"] = g.duration;
  j["aspectRatio"] = g.aspectRatio;
  putIfPresent(j, "resolution", g.resolution);
  putIfPresent(j, "quality", g.quality);
  // A list that is set but empty is written too, so it stays distinct from one that was never set.
  putIfPresent(j, "imageURLs", g.imageURLs);
  putIfPresent(j, "numImages", g.numImages);
  putIfPresent(j, "voice", g.voice);
  putIfPresent(j, "lyrics", g.lyrics);
  putIfPresent(j, "styleInstructions", g.styleInstructions);
  putIfPresent(j, "instrumental", g.instrumental);
  putIfPresent(j, "generateAudio", g.generateAudio);
  putIfPresent(j, "referenceImageURLs", g.referenceImageURLs);
  putIfPresent(j, "referenceVideoURLs", g.referenceVideoURLs);
  putIfPresent(j, "referenceAudioURLs", g.referenceAudioURLs);
  putIfPresent(j, "imageURLAssetIds", g.imageURLAssetIds);
  putIfPresent(j, "referenceImageAssetIds", g.referenceImageAssetIds);
  putIfPresent(j, "referenceVideoAssetIds", g.referenceVideoAssetIds);
  putIfPresent(j, "referenceAudioAssetIds", g.referenceAudioAssetIds);
  putIfPresent(j, "createdAt", g.createdAt);
  putIfPresent(j, "backendJobId", g.backendJobId);
  putIfPresent(j, "outputIndex", g.outputIndex);
  putIfPresent(j, "resultURLs", g.resultURLs);
  return j;
}

namespace decoding {
json::Decoded<GenerationInput> decodeGenerationInput(json::View v) {
  json::ObjectReader r(v);
  GenerationInput g;
  // Captures the reader by reference, so a bad list is noted in the same r that finish checks at
  // the end; one element that is not a string fails the whole record.
  auto strings = [&r](const char* key) {
    return r.list(key, json::decodeString, Field::optional);
  };
  // A failed read leaves the default in place and decoding goes on; the failure comes out only
  // through finish, so the function has to return that result and not g itself.
  if (auto x = r.read<std::string>("prompt", Field::required)) g.prompt = std::move(*x);
  if (auto x = r.read<std::string>("model", Field::required)) g.model = std::move(*x);
  if (auto x = r.read<int64_t>("duration", Field::required)) g.duration = *x;
  if (auto x = r.read<std::string>("aspectRatio", Field::required)) g.aspectRatio = std::move(*x);
  g.resolution = r.read<std::string>("resolution", Field::optional);
  g.quality = r.read<std::string>("quality", Field::optional);
  g.imageURLs = strings("imageURLs");
  g.numImages = r.read<int64_t>("numImages", Field::optional);
  g.voice = r.read<std::string>("voice", Field::optional);
  g.lyrics = r.read<std::string>("lyrics", Field::optional);
  g.styleInstructions = r.read<std::string>("styleInstructions", Field::optional);
  g.instrumental = r.read<bool>("instrumental", Field::optional);
  g.generateAudio = r.read<bool>("generateAudio", Field::optional);
  g.referenceImageURLs = strings("referenceImageURLs");
  g.referenceVideoURLs = strings("referenceVideoURLs");
  g.referenceAudioURLs = strings("referenceAudioURLs");
  g.imageURLAssetIds = strings("imageURLAssetIds");
  g.referenceImageAssetIds = strings("referenceImageAssetIds");
  g.referenceVideoAssetIds = strings("referenceVideoAssetIds");
  g.referenceAudioAssetIds = strings("referenceAudioAssetIds");
  g.createdAt = r.read<double>("createdAt", Field::optional);
  g.backendJobId = r.read<std::string>("backendJobId", Field::optional);
  g.outputIndex = r.read<int64_t>("outputIndex", Field::optional);
  g.resultURLs = strings("resultURLs");
  return r.finish(std::move(g));
}
}  // namespace decoding

json::Decoded<GenerationInput> decodeGenerationInput(const Json& v) {
  return decoding::decodeGenerationInput(v);
}

Json toJson(const MediaImportInput& i) {
  Json j = Json::object();
  putIfPresent(j, "sourceURL", i.sourceURL);
  putIfPresent(j, "sourcePath", i.sourcePath);
  putIfPresent(j, "createdAt", i.createdAt);
  return j;
}

namespace decoding {
// No key is required, so {} decodes to a record with nothing set; a present key of the wrong type
// still fails it.
json::Decoded<MediaImportInput> decodeMediaImportInput(json::View v) {
  json::ObjectReader r(v);
  MediaImportInput i;
  i.sourceURL = r.read<std::string>("sourceURL", Field::optional);
  i.sourcePath = r.read<std::string>("sourcePath", Field::optional);
  i.createdAt = r.read<double>("createdAt", Field::optional);
  return r.finish(std::move(i));
}
}  // namespace decoding

json::Decoded<MediaImportInput> decodeMediaImportInput(const Json& v) {
  return decoding::decodeMediaImportInput(v);
}

namespace {
// Shared by reading and writing, so the two stay in step. The trailing space is part of it:
// "failed:" alone does not match.
constexpr std::string_view kFailedPrefix = "failed: ";
}

GenerationStatus GenerationStatus::fromSerialized(const std::optional<std::string>& text) {
  if (!text) return none();
  const std::string& t = *text;
  // Accepted here although manifestValue never writes it, so a preparing status that is saved and
  // loaded comes back as none.
  if (t == "preparing") return preparing();
  if (t == "generating") return generating();
  if (t == "downloading") return downloading();
  if (t == "rendering") return rendering();
  // rfind from position 0 can match only at the start. "failed: no credits" gives the message "no
  // credits", and the bare prefix gives a failure with an empty message.
  if (t.rfind(kFailedPrefix, 0) == 0) return failed(t.substr(kFailedPrefix.size()));
  return none();
}

std::optional<std::string> GenerationStatus::manifestValue() const {
  // There is no default case, so a compiler can warn when a new Kind is missing here. A new stored
  // stage also needs its word in fromSerialized, which would otherwise read it as none.
  switch (kind_) {
    case Kind::none:
    case Kind::preparing: return std::nullopt;
    case Kind::generating: return "generating";
    case Kind::downloading: return "downloading";
    case Kind::rendering: return "rendering";
    case Kind::failed: return std::string(kFailedPrefix) + message_;
  }
  return std::nullopt;
}

}  // namespace tremvalo
