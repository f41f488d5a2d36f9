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
  // Sound not handed cannot have played (an account run on from before a
  // stall says it has).
  reported = std::min(reported, handed);
  const int64_t elapsedNs = std::max<int64_t>(nowNs - atNs_, 0);
  atNs_ = std::max(atNs_, nowNs);
  if (elapsedNs > kJumpNs) {
    // Not read for longer than a jump: the program itself stood (stopped,
    // starved), and that time is not run on the steady clock, which would
    // leave the clock ahead of all the sound then heard; the account is
    // taken as it is, forwards.
    position_ = std::max(position_, double(reported));
    slowingStart_ = false;
    given_ = std::max(given_, std::min(position_, double(handed)));
    return int64_t(std::floor(given_));
  }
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

void SoundPlayable::wrote(int64_t before, int64_t nowNs) {
  // All before this write could have played by now: the server may have
  // gone dry, and this write plays from now at the earliest.
  if (!started_ || bound(before, nowNs) >= before) {
    fromSample_ = before;
    fromNs_ = nowNs;
    started_ = true;
  }
}

int64_t SoundPlayable::bound(int64_t handed, int64_t nowNs) const {
  if (!started_) return 0;
  const double along =
      double(fromSample_) + double(std::max<int64_t>(nowNs - fromNs_, 0)) * rate_ * (1 + kSlack) / 1e9;
  return std::min(handed, int64_t(along));
}

}  // namespace tremvalo
