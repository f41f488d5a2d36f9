#pragma once
// Brief glances away from the lens on a talking-head recording: the file
// sampled six times a second, the head turn of its most prominent face
// read per frame, and runs of "away" samples kept when they are short
// (a long turn is a deliberate move, not a glance at notes).
//
// Times are seconds of the media file. sample() blocks (call it on a
// worker); runs() is pure.
#include <atomic>
#include <string>
#include <vector>

namespace tremvalo::GlanceDetector {

struct Sample {
  double time = 0;  // the requested time
  double yaw = 0;   // radians; 0 without a face or a pose
  double pitch = 0;  // radians, negative looks down; 0 without
  bool hasFace = false;
  bool operator==(const Sample&) const = default;
};

struct Run {
  double start = 0;  // padded, never below 0
  double end = 0;    // padded
  bool operator==(const Run&) const = default;
};

inline constexpr double kStep = 1.0 / 6.0;
inline constexpr int kFrameSide = 384;
inline constexpr double kTolerance = 0.05;
inline constexpr double kYawLimit = 0.35;
inline constexpr double kPitchLimit = -0.22;
inline constexpr double kPadding = 1.0 / 12.0;
inline constexpr double kShortest = 0.12;
inline constexpr double kLongest = 1.2;

// The times sampled over [from, to]: from, then steps of 1/6 s while ≤ to.
std::vector<double> sampleTimes(double from, double to);
// One sample per time whose frame decodes. `stop` set ends the scan early
// (the samples so far are returned; the caller discards them).
std::vector<Sample> sample(const std::string& path, double from, double to, const std::atomic<bool>* stop = nullptr);
std::vector<Run> runs(std::vector<Sample> samples);

}  // namespace tremvalo::GlanceDetector
