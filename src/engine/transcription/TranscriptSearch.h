#pragma once
// Spoken moments: transcript segments of the media library that contain
// every term of a query, found in the on-device transcripts the cache
// already holds (nothing is transcribed). Matching ignores case and
// diacritics; a hit is always a whole segment. Pure and stateless; reads
// files, so callers run it off the main thread.
#include <string>
#include <utility>
#include <vector>

#include "engine/transcription/Transcript.h"

namespace tremvalo::TranscriptSearch {

struct Hit {
  std::string assetID;
  double start = 0;
  double end = 0;
  std::string text;
  bool operator==(const Hit&) const = default;
};

// The query split at white space, each piece trimmed of punctuation at
// both ends, empty pieces dropped.
std::vector<std::string> terms(const std::string& query);

// Text folded for matching: decomposed, combining marks removed, case
// folded.
std::string folded(const std::string& text);

// Hits in media order, then segment order, at most `limit`. `assets` are
// (media id, file path) pairs; `directory` the transcript cache folder.
std::vector<Hit> search(const std::string& query, const std::vector<std::pair<std::string, std::string>>& assets,
                        int limit);
std::vector<Hit> search(const std::string& query, const std::vector<std::pair<std::string, std::string>>& assets,
                        int limit, const std::string& directory);

}  // namespace tremvalo::TranscriptSearch
