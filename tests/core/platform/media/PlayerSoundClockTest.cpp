// The player's clock against sound-system accounts as PulseAudio gives
// them: running at the wall rate, with a step now and then.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>

#include "core/platform/media/SoundClock.h"

namespace tremvalo {
namespace {

constexpr int kRate = 48'000;
constexpr int64_t kMs = 1'000'000;

int64_t samplesOfMs(double ms) { return int64_t(ms * kRate / 1000); }

// Reads the clock every millisecond for `ms`, the account at each moment
// given by `account` (samples, from the wall time in ms); checks that it
// never runs backwards nor faster than the slew allows, and gives the
// clock at the end.
struct Reading {
  SoundClock clock{kRate};
  int64_t nowMs = 0;
  int64_t last = -1;
  int64_t largestStep = 0;  // samples in one millisecond
  int64_t read(const std::function<int64_t(int64_t)>& account, int64_t ms) {
    for (int64_t end = nowMs + ms; nowMs < end;) {
      ++nowMs;
      const int64_t value = clock.update(account(nowMs), nowMs * kMs);
      if (last >= 0) {
        EXPECT_GE(value, last) << "at " << nowMs << " ms";
        largestStep = std::max(largestStep, value - last);
      }
      last = value;
    }
    return last;
  }
};

// The fault this clock is for: the account steps 24 ms ahead at once (a
// timing update of the sound server). Taken as is, the frame interval
// under the step is passed over and its frame dropped at 60 fps.
TEST(PlayerSoundClock, AStepOfTheAccountIsFollowedWithoutSkippingAFrame) {
  Reading run;
  int64_t stepMs = 0;  // the account's steps so far
  const auto account = [&](int64_t ms) { return samplesOfMs(double(ms + stepMs)); };
  run.read(account, 1000);
  EXPECT_NEAR(run.last, samplesOfMs(1000), 1);
  for (const int step : {24, 17, 28}) {
    SCOPED_TRACE(step);
    stepMs += step;
    run.read(account, 1500);
    EXPECT_NEAR(run.last, account(run.nowMs), samplesOfMs(0.5));
  }
  // Never more than a tenth faster than the wall, so a 60 fps frame
  // interval always lasts at least 15 ms on this clock.
  EXPECT_LE(run.largestStep, samplesOfMs(1.1) + 1);
  // Within 2 ms of the sound 0.3 s after a 24 ms step.
  stepMs += 24;
  run.read(account, 300);
  EXPECT_NEAR(run.last, account(run.nowMs), samplesOfMs(2));
}

struct GapRow {
  const char* what;
  double stepMs;       // the account moves by this at 500 ms
  double clockAt510;   // where the clock is 10 ms later (ms of sound)
  bool jumps;          // whether the clock may pass over a frame for it
};

// A correction of the size a server makes after a start is caught up a
// quarter faster than the wall, every frame still shown; beyond that the
// account is no estimate being corrected: a jump ahead is taken at once,
// sound standing is waited for.
TEST(PlayerSoundClock, GapsInTheSoundAreTakenAtOnceOrWaitedFor) {
  const GapRow rows[] = {
      {"a start-up correction ahead is caught up", 72, 512.5, false},
      {"sound jumped ahead", 300, 810, true},
      {"sound stands (a server stall)", -300, 499, false},
      {"a small step back slows the clock, never reverses it", -10, 509, false},
  };
  for (const GapRow& row : rows) {
    SCOPED_TRACE(row.what);
    Reading run;
    const auto account = [&](int64_t ms) { return samplesOfMs(double(ms) + (ms >= 500 ? row.stepMs : 0)); };
    run.read(account, 499);
    EXPECT_NEAR(run.read(account, 11), samplesOfMs(row.clockAt510), samplesOfMs(0.5));
    // And it meets the account again, however it went.
    run.read(account, 2000);
    EXPECT_NEAR(run.last, account(run.nowMs), samplesOfMs(0.5));
    // A 60 fps frame interval lasts at least 13 ms of the wall.
    if (!row.jumps) EXPECT_LE(run.largestStep, samplesOfMs(1.25) + 1);
  }
}

TEST(PlayerSoundClock, AResetTakesTheNextAccountAsItIs) {
  SoundClock clock(kRate);
  EXPECT_EQ(clock.update(1000, 0), 1000);
  EXPECT_EQ(clock.update(1048, kMs), 1048);
  clock.reset();
  EXPECT_EQ(clock.update(96'000, 2 * kMs), 96'000);
}

}  // namespace
}  // namespace tremvalo
