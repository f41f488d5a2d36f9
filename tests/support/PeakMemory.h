#pragma once
// The process's peak resident memory, and a way to start measuring it
// afresh (Linux: writing 5 to clear_refs resets the high-water mark).
#include <cstdint>
#include <fstream>
#include <string>

namespace tremvalo::testsupport {

// VmHWM in bytes; 0 when unknown.
inline int64_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

// The peak from now on starts at what is resident now.
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// How far the peak rose above what was resident when `work` began.
template <class Work>
int64_t peakGrowth(Work&& work) {
  resetPeakResident();
  const int64_t start = peakResidentBytes();
  work();
  return peakResidentBytes() - start;
}

}  // namespace tremvalo::testsupport
