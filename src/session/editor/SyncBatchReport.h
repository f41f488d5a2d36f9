#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tremvalo {

// How a synchronise run aligned each clip, and what it could not align.
enum class SyncMethod { timecode, audio };
struct SyncBatchReport {
  struct Aligned {
    std::string clipId;
    int64_t offsetFrames = 0;  // new start minus old start, the group shift included
    double confidence = 0;     // 1 for timecode
    SyncMethod method = SyncMethod::audio;
    bool operator==(const Aligned&) const = default;
  };
  struct Failure {
    std::string clipId;
    std::string reason;  // an English sentence
    bool operator==(const Failure&) const = default;
  };
  std::vector<Aligned> aligned;   // in processing order
  std::vector<Failure> failures;  // in the order the reasons arose
  int64_t groupShiftFrames = 0;  // how far right the group moved to start at 0 or later
  bool operator==(const SyncBatchReport&) const = default;
};

}  // namespace tremvalo
