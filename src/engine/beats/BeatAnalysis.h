#pragma once
// The beats found in one media item. The session reads them from its
// visual cache (session/ports/MediaVisualCache.h).
#include <vector>

namespace tremvalo {

// The beats found in one media item, in source seconds, ascending.
struct BeatAnalysis {
  double bpm = 0;
  std::vector<double> beats;
  std::vector<double> downbeats;

  bool operator==(const BeatAnalysis&) const = default;
};

}  // namespace tremvalo
