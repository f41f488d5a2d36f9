#pragma once
// Ready-made sample packages. No network here: there is no listing and no
// download, and a sample opens only when its package already lies in the
// samples folder (the generic data location + "TremvaloStudio/Samples").
#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"

namespace tremvalo {

class SampleProjectService {
 public:
  // One sample as the backend would describe it; decoding only.
  struct Summary {
    std::string slug;  // also its folder's name, after safeName()
    std::string title;
    std::optional<std::string> posterUrl;

    bool operator==(const Summary&) const = default;
  };

  struct SampleError {
    enum class Kind { http, notConfigured, malformed };
    Kind kind = Kind::notConfigured;
    int64_t status = 0;  // http only

    static SampleError http(int64_t status) { return {Kind::http, status}; }
    static SampleError notConfigured() { return {Kind::notConfigured, 0}; }
    static SampleError malformed() { return {Kind::malformed, 0}; }
    // "Server returned HTTP 404.", "Backend not configured.", "The sample
    // response was malformed."
    std::string description() const;

    bool operator==(const SampleError&) const = default;
  };

  static SampleProjectService& shared();

  // The sample's package already on this computer: the first entry of its
  // folder whose extension is exactly "tremvalo". None when there is none,
  // when the folder cannot be listed, or when the slug names no folder
  // inside the samples folder.
  std::optional<std::string> cachedURL(const std::string& slug) const;

  // The samples folder (created if missing). When the data location cannot
  // be had, the user's private runtime folder stands in for the temporary
  // folder; none without either.
  static std::optional<std::string> cacheRoot();
  // Every "/", ":" and backslash becomes a space, spaces and tabs are
  // trimmed from both ends, and an empty result is "Sample".
  static std::string safeName(const std::string& slug);
};

json::Decoded<SampleProjectService::Summary> decodeSampleSummary(const Json& value);

}  // namespace tremvalo
