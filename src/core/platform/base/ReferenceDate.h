#pragma once
// Dates in files are seconds since 2001-01-01 00:00:00 UTC, as doubles.
#include <chrono>
#include <string>

namespace tremvalo::refdate {

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
inline constexpr double kUnixToReference = 978307200.0;

using Clock = std::chrono::system_clock;

double now();  // seconds since 2001
inline double fromUnix(double unixSeconds) { return unixSeconds - kUnixToReference; }
inline double toUnix(double referenceSeconds) { return referenceSeconds + kUnixToReference; }
double fromTimePoint(Clock::time_point tp);
Clock::time_point toTimePoint(double referenceSeconds);

// "2026-12-21 18:41:44 +0000": the platform's default description of a
// date, in UTC. Non-finite or out-of-range inputs give "".
std::string describeUtc(double referenceSeconds);

}  // namespace tremvalo::refdate
