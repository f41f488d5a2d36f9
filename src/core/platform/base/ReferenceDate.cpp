#include "core/platform/base/ReferenceDate.h"

#include <cmath>
#include <ctime>

namespace tremvalo::refdate {

double fromTimePoint(Clock::time_point tp) {
  using namespace std::chrono;
  double unix = duration<double>(tp.time_since_epoch()).count();
  return fromUnix(unix);
}

double now() { return fromTimePoint(Clock::now()); }

Clock::time_point toTimePoint(double ref) {
  using namespace std::chrono;
  if (!std::isfinite(ref)) return Clock::time_point{};
  double unix = toUnix(ref);
  // Keep within what the clock's duration can hold (about ±292 years in ns).
  if (std::fabs(unix) > 9.0e9) unix = unix < 0 ? -9.0e9 : 9.0e9;
  return Clock::time_point{duration_cast<Clock::duration>(duration<double>(unix))};
}

std::string describeUtc(double ref) {
  if (!std::isfinite(ref)) return {};
  double unix = std::floor(toUnix(ref));
  if (std::fabs(unix) > 6.0e16) return {};
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return std::string(buf, n);
}

}  // namespace tremvalo::refdate
