#include "core/platform/media/SoundClock.h"

#include <algorithm>
#include <cmath>

namespace tremvalo {

void SoundClock::start(int64_t nowNs) {
  started_ = true;
  awaitingAccount_ = true;
  slowingStart_ = false;
  position_ = given_ = 0;
  atNs_ = startNs_ = nowNs;
}

int64_t SoundClock::update(int64_t reported, int64_t nowNs, int64_t hold, int64_t handed) {
  if (reported < 0) {
    // No account yet: on the steady clock from the start, as far as the
    // first account may lag without being stood for, and never past the
    // picture. Without a start there is nothing to run from.
    if (!started_ || !awaitingAccount_) return started_ ? int64_t(std::floor(given_)) : 0;
    const int64_t elapsedNs = std::max<int64_t>(nowNs - atNs_, 0);
    atNs_ = std::max(atNs_, nowNs);
    const double bound = std::min(double(kFirstAccountNs) * rate_ / 1e9, std::max(position_, double(hold)));
    position_ = std::max(position_, std::min(position_ + double(elapsedNs) * rate_ / 1e9, bound));
    given_ = std::max(given_, position_);
    return int64_t(std::floor(given_));
  }
  awaitingAccount_ = false;
  if (!started_) {
    started_ = true;
    position_ = double(reported);
    atNs_ = nowNs;
    startNs_ = nowNs;
    slowingStart_ = false;
    given_ = std::min(position_, double(handed));
    return int64_t(std::floor(given_));
  }
  const int64_t elapsedNs = std::max<int64_t>(nowNs - atNs_, 0);
  atNs_ = std::max(atNs_, nowNs);
  const double step = double(elapsedNs) * rate_ / 1e9;
  const double error = double(reported) - (position_ + step);
  const double snap = double(kSnapNs) * rate_ / 1e9;
  const double jump = double(kJumpNs) * rate_ / 1e9;
  slowingStart_ = error < -snap && error > -jump && (slowingStart_ || nowNs - startNs_ < kStartNs);
  if (error > jump) {
    position_ = double(reported);
  } else if (error < -snap && !slowingStart_) {
    // The sound stands or went back: wait for it.
  } else {
    // Towards the account, no faster than the slew of the time passed and
    // never past it.
    const double slew = error > snap ? kCatchUpSlew : kMaxSlew;
    double correction = error * std::min(double(elapsedNs) / double(kSettleNs), 1.0);
    correction = std::clamp(correction, -slew * step, slew * step);
    double next = position_ + step + correction;
    if (slowingStart_) next = std::min(next, std::max(position_, double(hold)));
    position_ = next;
  }
  // Standing at the sound handed, never back from where it was given.
  given_ = slowingStart_ ? position_ : std::max(given_, std::min(position_, double(handed)));
  return int64_t(std::floor(given_));
}

}  // namespace tremvalo
