#pragma once
// Where a library item came from: the cloud generation request behind it,
// an import that has not finished yet, and the progress of its generation.
// Stored inside the item's media.json entry; decoding is strict.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"

namespace tremvalo {

struct GenerationInput {
  std::string prompt;
  std::string model;
  int64_t duration = 0;  // whole seconds
  std::string aspectRatio;
  std::optional<std::string> resolution;
  std::optional<std::string> quality;
  std::optional<std::vector<std::string>> imageURLs;
  std::optional<int64_t> numImages;  // none means one
  std::optional<std::string> voice;
  std::optional<std::string> lyrics;
  std::optional<std::string> styleInstructions;
  std::optional<bool> instrumental;
  std::optional<bool> generateAudio;
  std::optional<std::vector<std::string>> referenceImageURLs;
  std::optional<std::vector<std::string>> referenceVideoURLs;
  std::optional<std::vector<std::string>> referenceAudioURLs;
  std::optional<std::vector<std::string>> imageURLAssetIds;
  std::optional<std::vector<std::string>> referenceImageAssetIds;
  std::optional<std::vector<std::string>> referenceVideoAssetIds;
  std::optional<std::vector<std::string>> referenceAudioAssetIds;
  std::optional<double> createdAt;  // seconds since 2001
  std::optional<std::string> backendJobId;
  std::optional<int64_t> outputIndex;  // among the results of one job; none counts as 0
  std::optional<std::vector<std::string>> resultURLs;

  bool operator==(const GenerationInput&) const = default;
};

// Present only while an import of the item's file is under way.
struct MediaImportInput {
  std::optional<std::string> sourceURL;   // import from a web address
  std::optional<std::string> sourcePath;  // import from a local path
  std::optional<double> createdAt;        // seconds since 2001

  bool operator==(const MediaImportInput&) const = default;
};

Json toJson(const GenerationInput& g);
json::Decoded<GenerationInput> decodeGenerationInput(const Json& v);
Json toJson(const MediaImportInput& i);
json::Decoded<MediaImportInput> decodeMediaImportInput(const Json& v);

// Progress of an item's cloud generation. Only `failed` carries a message;
// two statuses are equal when their cases are and, for `failed`, their
// messages are.
class GenerationStatus {
 public:
  enum class Kind { none, preparing, generating, downloading, rendering, failed };

  GenerationStatus() = default;
  static GenerationStatus none() { return GenerationStatus(Kind::none, {}); }
  static GenerationStatus preparing() { return GenerationStatus(Kind::preparing, {}); }
  static GenerationStatus generating() { return GenerationStatus(Kind::generating, {}); }
  static GenerationStatus downloading() { return GenerationStatus(Kind::downloading, {}); }
  static GenerationStatus rendering() { return GenerationStatus(Kind::rendering, {}); }
  static GenerationStatus failed(std::string message) {
    return GenerationStatus(Kind::failed, std::move(message));
  }

  // The status stored as `text` in media.json: the four stage words
  // exactly, or "failed: " and the message; anything else is none.
  static GenerationStatus fromSerialized(const std::optional<std::string>& text);
  // The stored text; none and preparing are not stored.
  std::optional<std::string> manifestValue() const;

  Kind kind() const { return kind_; }
  // The failure message; empty for every other case.
  const std::string& message() const { return message_; }
  bool isFailed() const { return kind_ == Kind::failed; }

  bool operator==(const GenerationStatus&) const = default;

 private:
  GenerationStatus(Kind k, std::string message) : kind_(k), message_(std::move(message)) {}
  Kind kind_ = Kind::none;
  std::string message_;
};

namespace mediajson {
// Shared by the coders of the media records: an optional key is written
// only when it has a value, never as null.
template <class T>
void putIfPresent(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}
// One element of a list of strings (ObjectReader::list fails the list on
// an element that is not a string).
json::Decoded<std::string> decodeString(const Json& v);
}  // namespace mediajson

}  // namespace tremvalo
