#include "core/platform/media/SoundClock.h"

#include <algorithm>
#include <cmath>

namespace tremvalo {

int64_t SoundClock::update(int64_t reported, int64_t nowNs) {
  if (!started_) {
    started_ = true;
    position_ = double(reported);
    atNs_ = nowNs;
    return reported;
  }
  const int64_t elapsedNs = std::max<int64_t>(nowNs - atNs_, 0);
  atNs_ = std::max(atNs_, nowNs);
  const double step = double(elapsedNs) * rate_ / 1e9;
  const double error = double(reported) - (position_ + step);
  const double snap = double(kSnapNs) * rate_ / 1e9;
  if (error > double(kJumpNs) * rate_ / 1e9) {
    position_ = double(reported);
  } else if (error < -snap) {
    // The sound stands or went back: wait for it.
  } else {
    // Towards the account, no faster than the slew of the time passed and
    // never past it.
    const double slew = error > snap ? kCatchUpSlew : kMaxSlew;
    double correction = error * std::min(double(elapsedNs) / double(kSettleNs), 1.0);
    correction = std::clamp(correction, -slew * step, slew * step);
    position_ += step + correction;
  }
  return int64_t(std::floor(position_));
}

}  // namespace tremvalo
