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

  explicit SoundClock(int sampleRate) : rate_(sampleRate) {}

  // Forgets the position: the next update takes its account as it is.
  void reset() { started_ = false; }

  // The clock in samples at steady time nowNs (never earlier than the last
  // call's), given the sound system's account of the same moment.
  int64_t update(int64_t reported, int64_t nowNs);

 private:
  int rate_;
  bool started_ = false;
  double position_ = 0;  // samples
  int64_t atNs_ = 0;
};

}  // namespace tremvalo
