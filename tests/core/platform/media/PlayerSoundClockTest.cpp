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
  int64_t standingMs = 0, longestStandMs = 0;
  int64_t mostAheadMs = 0;  // of the account
  // The picture's hold (samples, from the wall time in ms); none by default.
  std::function<int64_t(int64_t)> hold = [](int64_t) { return INT64_MAX; };
  // How far beyond the account sound has been handed to the server (ms);
  // none: no bound.
  double leadMs = -1;
  int64_t read(const std::function<int64_t(int64_t)>& account, int64_t ms) {
    for (int64_t end = nowMs + ms; nowMs < end;) {
      ++nowMs;
      const int64_t played = account(nowMs);  // kNoAccount: none yet
      const int64_t handed = leadMs < 0 || played < 0 ? INT64_MAX : played + samplesOfMs(leadMs);
      const int64_t value = clock.update(played, nowMs * kMs, hold(nowMs), handed);
      if (last >= 0) {
        EXPECT_GE(value, last) << "at " << nowMs << " ms";
        largestStep = std::max(largestStep, value - last);
        standingMs = value == last ? standingMs + 1 : 0;
        longestStandMs = std::max(longestStandMs, standingMs);
      }
      if (played >= 0) mostAheadMs = std::max(mostAheadMs, (value - played) * 1000 / kRate);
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
  double stepMs;        // the account moves by this at 1.5 s, past a start
  double clockAfter10;  // where the clock is 10 ms later (ms of sound)
  bool jumps;           // whether the clock may pass over a frame for it
};

// A correction of the size a server makes after a start is caught up a
// quarter faster than the wall, every frame still shown; beyond that the
// account is no estimate being corrected: a jump ahead is taken at once,
// sound standing is waited for.
TEST(PlayerSoundClock, GapsInTheSoundAreTakenAtOnceOrWaitedFor) {
  const GapRow rows[] = {
      {"a start-up correction ahead is caught up", 72, 1512.5, false},
      {"sound jumped ahead", 300, 1810, true},
      {"sound stands (a server stall)", -300, 1499, false},
      {"a small step back slows the clock, never reverses it", -10, 1509, false},
  };
  for (const GapRow& row : rows) {
    SCOPED_TRACE(row.what);
    Reading run;
    const auto account = [&](int64_t ms) { return samplesOfMs(double(ms) + (ms >= 1500 ? row.stepMs : 0)); };
    run.read(account, 1499);
    EXPECT_NEAR(run.read(account, 11), samplesOfMs(row.clockAfter10), samplesOfMs(0.5));
    // And it meets the account again, however it went.
    run.read(account, 2000);
    EXPECT_NEAR(run.last, account(run.nowMs), samplesOfMs(0.5));
    // A 60 fps frame interval lasts at least 13 ms of the wall.
    if (!row.jumps) EXPECT_LE(run.largestStep, samplesOfMs(1.25) + 1);
  }
}

// A start as PulseAudio accounts for it on a null sink: the account runs
// at half the wall's rate for 160 ms, then stands 130 ms while the server's
// latency fills, then runs on 210 ms behind the wall.
double startMs(int64_t ms) { return ms < 160 ? ms / 2.0 : ms < 290 ? 80.0 : ms - 210.0; }
// The same on a loaded machine: the account stands 200 ms.
double loadedStartMs(int64_t ms) { return ms < 160 ? ms / 2.0 : ms < 360 ? 80.0 : ms - 280.0; }

struct StartRow {
  const char* what;
  double (*playedMs)(int64_t ms);
  int64_t checkMs;        // where the clock is looked at
  double clockAtCheckMs;  // and where it is then (ms of sound), -1: anywhere
  bool stands;            // whether it stands at all (more than 1 ms)
  double leadMs = 200;    // sound handed beyond the account, as the feed hands it
};

// The sound has not stalled while a start's account lags, so the picture
// must not stand: the clock slows by at most a tenth and meets the account
// again, though it passes the sound handed beyond that account. A stall as
// long later in the run is still waited for, and so is sound that stands
// from the start, once it is further behind than a start's lag; sound that
// was never handed is not played past.
TEST(PlayerSoundClock, AStartsLaggingAccountIsAbsorbedAndAStallStillWaitedFor) {
  const StartRow rows[] = {
      {"a start while the server's latency fills", startMs, 3000, -1, false},
      {"a loaded start, past the sound handed", loadedStartMs, 3000, -1, false},
      {"the same lag past the start: a stall",
       [](int64_t ms) { return ms < 2000   ? double(ms)
                               : ms < 2130 ? 2000.0
                                           : ms - 130.0; }, 2100, 2050, true},
      {"sound standing from the start",
       [](int64_t ms) { return ms < 100    ? double(ms)
                               : ms < 1500 ? 100.0
                                           : ms - 1400.0; }, 1400, 350, true},
      {"a feed that ran dry past the start",
       [](int64_t ms) { return ms < 2000 ? double(ms) : ms < 2100 ? 2000.0 : ms - 100.0; }, 2100, 2020, true, 20},
  };
  for (const StartRow& row : rows) {
    SCOPED_TRACE(row.what);
    Reading run;
    run.leadMs = row.leadMs;
    const auto account = [&](int64_t ms) { return samplesOfMs(row.playedMs(ms)); };
    run.read(account, row.checkMs);
    if (row.clockAtCheckMs >= 0) EXPECT_NEAR(run.last, samplesOfMs(row.clockAtCheckMs), samplesOfMs(2));
    run.read(account, 3000);
    if (row.stands) {
      EXPECT_GE(run.longestStandMs, 50);
    } else {
      EXPECT_LE(run.longestStandMs, 1);
    }
    // Never further ahead of the sound than a jump, nor faster than the
    // slew, and in step with the sound again in the end.
    EXPECT_LE(run.mostAheadMs, SoundClock::kJumpNs / kMs + 1);
    EXPECT_LE(run.largestStep, samplesOfMs(1.1) + 1);
    EXPECT_NEAR(run.last, account(run.nowMs), samplesOfMs(0.5));
  }
}

// While it slows towards a start's account the clock is ahead of the sound
// anyway: a picture held up (no frame handed over from 400 ms to 430) is
// waited for rather than left two frames behind. In step with the sound,
// the picture holds nothing.
TEST(PlayerSoundClock, ASlowingStartWaitsForAPictureHeldUp) {
  const auto account = [](int64_t ms) { return samplesOfMs(startMs(ms)); };
  const int64_t frame = samplesOfMs(1000.0 / 60);
  Reading run;
  int64_t handedUpTo = 0;  // the start of the last frame handed over
  run.hold = [&](int64_t ms) {
    if ((ms < 400 || ms >= 430) && run.last > 0) handedUpTo = std::max(handedUpTo, run.last - run.last % frame);
    return handedUpTo + frame + frame / 2;
  };
  run.read(account, 400);
  const int64_t heldAt = handedUpTo;
  run.read(account, 29);
  EXPECT_LE(run.last, heldAt + frame + frame / 2);
  EXPECT_GE(run.longestStandMs, 5) << "the clock ran on without the picture";
  run.read(account, 3000);
  EXPECT_NEAR(run.last, account(run.nowMs), samplesOfMs(0.5));

  SoundClock inStep(kRate);
  inStep.update(0, 0);
  EXPECT_EQ(inStep.update(samplesOfMs(100), 100 * kMs, samplesOfMs(20)), samplesOfMs(100));
}

TEST(PlayerSoundClock, AResetTakesTheNextAccountAsItIs) {
  SoundClock clock(kRate);
  EXPECT_EQ(clock.update(1000, 0), 1000);
  EXPECT_EQ(clock.update(1048, kMs), 1048);
  clock.reset();
  EXPECT_EQ(clock.update(96'000, 2 * kMs), 96'000);
}

struct FirstAccountRow {
  const char* what;
  int64_t firstMs;         // the first account comes then
  double (*playedMs)(int64_t ms);  // from then on
  double holdMs;           // the picture's hold (ms of sound), -1: none
  int64_t checkMs;         // where the clock is looked at, before the account
  double clockAtCheckMs;   // and where it is then
  bool stands;             // whether it stands at all (more than 1 ms)
};

// The sound plays from the start, though the server accounts for it only
// later: the clock runs on the wall meanwhile, so the picture after Space
// does not stand for the account, but no further than a snap (beyond that
// the sound may really stand) nor past the picture. The account, when it
// comes, is followed on from there: the clock never runs backwards, faster
// than the slew, or further ahead than a start's lag, and meets it.
TEST(PlayerSoundClock, BeforeItsFirstAccountAStartRunsOnTheWallAsFarAsASnap) {
  const FirstAccountRow rows[] = {
      {"the account comes at 8 ms, in step", 8, [](int64_t ms) { return double(ms); }, -1, 7, 7, false},
      {"it comes at 30 ms, lagging as a start does", 30, [](int64_t ms) { return startMs(ms - 20); }, -1, 29, 29, false},
      {"it comes at 120 ms: the clock stands at a snap", 120, [](int64_t ms) { return double(ms - 120); }, -1, 110,
       SoundClock::kFirstAccountNs / kMs, true},
      {"a picture held up is waited for", 40, [](int64_t ms) { return double(ms - 10); }, 25, 39, 25, true},
  };
  for (const FirstAccountRow& row : rows) {
    SCOPED_TRACE(row.what);
    Reading run;
    run.leadMs = 200;
    if (row.holdMs >= 0) run.hold = [&](int64_t ms) { return ms < row.firstMs ? samplesOfMs(row.holdMs) : INT64_MAX; };
    run.clock.start(0);
    const auto account = [&](int64_t ms) {
      return ms < row.firstMs ? SoundClock::kNoAccount : std::max<int64_t>(samplesOfMs(row.playedMs(ms)), 0);
    };
    run.read(account, row.checkMs);
    EXPECT_NEAR(run.last, samplesOfMs(row.clockAtCheckMs), samplesOfMs(1));
    run.read(account, 3000);
    if (row.stands) {
      EXPECT_GE(run.longestStandMs, 10);
    } else {
      EXPECT_LE(run.longestStandMs, 1);
    }
    EXPECT_LE(run.mostAheadMs, SoundClock::kJumpNs / kMs + 1);
    EXPECT_LE(run.largestStep, samplesOfMs(1.1) + 1);
    EXPECT_NEAR(run.last, account(run.nowMs), samplesOfMs(0.5));
  }
  // Without a start there is no run to go on from: the first account is
  // taken as it is.
  SoundClock clock(kRate);
  EXPECT_EQ(clock.update(SoundClock::kNoAccount, 0), 0);
  EXPECT_EQ(clock.update(4800, 10 * kMs), 4800);
}

// The sink's feed and the clock as the player runs them: every 4 ms the
// feed takes the server's account, no more than could have played
// (SoundPlayable), and hands sound up to a 200 ms lead beyond it; every
// millisecond, before the feed, the clock reads the last report run on to
// that moment (going on after a stall, it meets the report from before it
// first). The server's account runs on the wall `latencyMs` behind, dry
// or not, until its first timing update after a dry spell; the program
// stops between `stallFromMs` and `stallToMs` (no feed, no read), and the
// server plays out what it had, then what it is handed.
struct FeedRow {
  const char* what;
  int64_t latencyMs;
  int64_t stallFromMs, stallToMs;  // none: equal
};

TEST(PlayerSoundClock, AfterTheProgramStoodTheClockIsWithTheSoundHeard) {
  const FeedRow rows[] = {
      {"no stall", 30, 0, 0},
      {"a stall shorter than the lead: nothing ran dry", 30, 1000, 1150},
      {"a stall of a second: the lead played out, then dry", 30, 1000, 2000},
      {"a stall of a second on a server of 150 ms", 150, 1000, 2000},
  };
  const double frameMs = 1000.0 / 60;
  for (const FeedRow& row : rows) {
    SCOPED_TRACE(row.what);
    SoundPlayable playable(kRate);
    playable.reset();
    SoundClock clock(kRate);
    clock.start(0);
    int64_t handed = 0, handedAtStall = -1;
    int64_t reportPlayed = 0, reportHanded = 0, reportMs = 0;
    int64_t last = 0, mostAhead = 0, mostBehind = 0;
    const auto account = [&](int64_t ms) { return std::max<int64_t>(samplesOfMs(double(ms - row.latencyMs)), 0); };
    for (int64_t ms = 0; ms < 5000; ++ms) {
      if (ms >= row.stallFromMs && ms < row.stallToMs) {
        if (handedAtStall < 0) handedAtStall = handed;
        continue;
      }
      // What the server has really played: its account, or once it ran
      // dry, what it had and then from the first feed after on.
      int64_t heard = std::min(handed, account(ms));
      const bool ranDry = handedAtStall >= 0 && account(row.stallToMs) > handedAtStall;
      if (ranDry && ms >= row.stallToMs)
        heard = std::min(handed, handedAtStall + samplesOfMs(double(ms - row.stallToMs)));
      const int64_t value =
          clock.update(reportPlayed + samplesOfMs(double(ms - reportMs)), ms * kMs, INT64_MAX, reportHanded);
      EXPECT_GE(value, last) << "at " << ms << " ms";
      last = value;
      if (ms >= SoundClock::kStartNs / kMs) {
        mostAhead = std::max(mostAhead, value - heard);
        mostBehind = std::max(mostBehind, heard - value);
      }
      if (ms % 4 == 0) {
        // The server's account runs on past a dry spell until its next
        // timing update, half a second on.
        const int64_t told = ranDry && ms >= row.stallToMs + 500 ? heard : account(ms);
        const int64_t played = std::min(playable.bound(handed, ms * kMs), std::min(handed, told));
        // No more than heard, but for the bound's slack since it went on.
        const int64_t slack =
            ms >= row.stallToMs ? int64_t(SoundPlayable::kSlack * samplesOfMs(double(ms - row.stallToMs))) : 0;
        EXPECT_LE(played, heard + slack) << "at " << ms << " ms";
        const int64_t wanted = played + samplesOfMs(200) - handed;
        if (wanted > 0) {
          playable.wrote(handed, ms * kMs);
          handed += wanted;
        }
        reportPlayed = played;
        reportHanded = handed;
        reportMs = ms;
      }
    }
    // Within a frame at 60 fps of what is heard, after the stall too.
    EXPECT_LE(mostAhead, samplesOfMs(frameMs));
    EXPECT_LE(mostBehind, samplesOfMs(frameMs));
  }
  // Nothing handed yet, or since a reset: nothing played.
  SoundPlayable playable(kRate);
  EXPECT_EQ(playable.bound(0, 0), 0);
  playable.wrote(0, 0);
  EXPECT_EQ(playable.bound(4800, 50 * kMs), int64_t(2400 * (1 + SoundPlayable::kSlack)));
  playable.reset();
  EXPECT_EQ(playable.bound(4800, 60 * kMs), 0);
}

}  // namespace
}  // namespace tremvalo
