#pragma once
// The beats found in one media item, in source seconds, ascending.
#include <vector>

namespace tremvalo {

struct BeatAnalysis {
  double bpm = 0;  // 0 when no tempo could be estimated
  std::vector<double> beats;
  std::vector<double> downbeats;

  bool operator==(const BeatAnalysis&) const = default;
};

}  // namespace tremvalo
