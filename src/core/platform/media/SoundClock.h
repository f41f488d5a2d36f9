#pragma once
// SoundClock: the player's clock while sound plays, following the sound
// system's own account of what it has played without taking its steps.
//
// That account is read every few milliseconds and run on with the steady
// clock between reads, but the sound server corrects its estimate now and
// then by a few tens of milliseconds at once (PulseAudio's timing updates:
// on a null sink about every 1.5 s, 17-28 ms each). Taken as it comes,
// such a step passes over a whole frame interval at 60 fps, and that frame
// is dropped though it was ready in time. So this clock runs with the
// steady clock, at most kMaxSlew faster or slower, until it meets the
// account again (settling within about kSettleNs for small differences).
// Beyond kSnapNs behind, the sound stands (a stall of the server): the
// clock stands until the sound catches up. It never runs backwards.
// Ahead, the server's first corrections after a start are larger (70-75
// ms within the first seconds on a null sink): taken at once they pass
// over four frames at 60 fps, all of them ready. So a clock up to kJumpNs
// behind its account catches up at kCatchUpSlew, every frame still shown;
// only beyond that (a gap in the sound) does it jump.
// Behind, the server's account of a start runs at about half the wall's
// rate in its first fraction of a second, then stands while its latency
// fills (on a null sink 110-130 ms, a fifth of a second in; the sink's
// account leaves the server's latency out until the stream has played
// longer than it): the sound has not stalled, it is heard later than first
// reported. Waited for, the picture would stand that long right after
// Space. So within kStartNs of a start a clock ahead of its account by more
// than kSnapNs (and less than kJumpNs) slows by kMaxSlew until it is within
// kSnapNs again (every frame shown, each a little longer) instead of
// standing. Meanwhile the clock is ahead of the sound anyway, so it does not
// run past the picture either (`hold`): a picture held up a moment is
// waited for, not left behind.
// Sound not yet handed to the server cannot have been played, so the clock
// does not pass what was handed (`handed`), except while it slows through a
// start: the feed hands a fixed lead beyond the account, and the clock of a
// start whose account stands longer (a loaded machine) reaches that lead
// before kJumpNs, and capped there the picture would stand while the sound
// plays on.
// Before the first account of a run (the server's first report of what it
// played comes 5-30 ms after the stream starts) the sound is already
// playing: a clock standing for it would hold the picture after Space that
// long. So a run begun with start() runs on the steady clock until its
// first account, at most kFirstAccountNs (a snap: the account then found
// behind is slewed to like any other, never stood for) and not past
// `hold`; the first account then goes on from there as a start does.
//
// An account beyond the sound handed is held to it. A clock not read for
// longer than kJumpNs (the program itself stood: stopped, starved) does
// not run that time on the steady clock: the sound it had may have played
// out and gone quiet meanwhile, and a clock run on would be ahead of all
// that is heard after; it takes the account as it then is, forwards.
//
// Threading: none of its own; the owner serialises the calls.
#include <cstdint>

namespace tremvalo {

class SoundClock {
 public:
  static constexpr double kMaxSlew = 0.1;
  static constexpr int64_t kSettleNs = 50'000'000;
  static constexpr int64_t kSnapNs = 50'000'000;
  static constexpr double kCatchUpSlew = 0.25;
  static constexpr int64_t kJumpNs = 250'000'000;
  static constexpr int64_t kStartNs = 1'000'000'000;
  static constexpr int64_t kFirstAccountNs = kSnapNs;

  explicit SoundClock(int sampleRate) : rate_(sampleRate) {}

  // Forgets the position: the next update takes its account as it is.
  void reset() { started_ = false; }
  // Forgets the position and starts at zero at steady time nowNs, the
  // sound starting then: until the first account, update() without one
  // (kNoAccount) runs on the steady clock as above.
  void start(int64_t nowNs);
  static constexpr int64_t kNoAccount = -1;

  // The clock in samples at steady time nowNs (never earlier than the last
  // call's), given the sound system's account of the same moment and the
  // sound handed to it so far (`reported` kNoAccount: none yet). While it
  // slows towards a start's lagging account, or runs before the first, it
  // does not pass `hold`, and `handed` does not hold it back.
  int64_t update(int64_t reported, int64_t nowNs, int64_t hold = INT64_MAX, int64_t handed = INT64_MAX);

 private:
  int rate_;
  bool started_ = false;
  double position_ = 0;  // samples
  double given_ = 0;     // the clock last given (position_ capped at the sound handed)
  int64_t atNs_ = 0;
  int64_t startNs_ = 0;        // the first update's time
  bool slowingStart_ = false;  // ahead of the account since the start phase
  bool awaitingAccount_ = false;  // started, and no account yet
};

// SoundPlayable: how much of the sound handed to the server can have been
// played by a moment, whatever the server's account says. The server runs
// its account on between timing updates; when it ran dry (the program
// stopped a second: nothing handed meanwhile) that account has run on past
// what it had, and the sound handed as the program goes on counts as
// played the moment it is handed: the clock would leap a lead ahead of
// what is heard (200 ms, the picture that far ahead for the seconds its
// slew takes). Sound cannot play before it is handed, nor faster than the
// rate: the bound is a line at the rate, and a write that finds everything
// before it playable by that line starts it again at itself (its first
// sample played no sooner than it was handed). The line runs kSlack
// faster than the rate: held to the rate exactly, it held a null sink's
// account back by a few milliseconds over half a minute, the picture
// drifting behind the sound heard.
class SoundPlayable {
 public:
  static constexpr double kSlack = 0.01;

  explicit SoundPlayable(int sampleRate) : rate_(sampleRate) {}

  // A run begins: nothing handed.
  void reset() { started_ = false; }
  // `before` samples had been handed when a write at steady time nowNs
  // handed more.
  void wrote(int64_t before, int64_t nowNs);
  // The most that can have been played at nowNs of `handed` samples.
  int64_t bound(int64_t handed, int64_t nowNs) const;

 private:
  int rate_;
  bool started_ = false;
  int64_t fromSample_ = 0;  // the line: this sample at fromNs_, then the rate
  int64_t fromNs_ = 0;
};

}  // namespace tremvalo
