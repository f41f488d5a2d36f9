#pragma once
// What the player does when the frame due is further behind the clock
// than its bound and no finished frame within the bound follows it.
//
// Drain: the readers decode faster than the play rate and the lag is not
// growing, so the surplus closes it. Frames past the bound are dropped as
// they finish (or before they start), frames are still asked for at the
// clock, and nothing already decoded is thrown away. A 130 ms lag at 1.37×
// closes within about a dozen frames.
//
// Jump: the lag grows (the readers cannot keep up, or a drain is not
// closing it). Every frame in flight goes and the frames restart `leadNs`
// ahead of the clock. Where the readers outrun the play rate, the lead is
// the least that lets them decode on from where they stand (readerLagNs
// behind the clock) to the new target and still finish its first frame in
// time: L ≥ (R + rate·latency) / (rate − 1), one frame more; at least the
// last jump's lead (set from what its first frame took), doubled while that
// frame has not come. Where they do
// not, no lead is reached by decoding on: the lead is a little more than
// the last jump's first frame took (a seek of the readers and a group of
// pictures), doubled while that still came late. Never above maxLeadNs.
//
// Pure: no clock, no state; the player keeps the measurements.
#include <cstdint>

namespace tremvalo {

struct CatchUpInput {
  int64_t lagNs = 0;        // how far the clock is past the due frame's interval end
  double decodeRate = 0;    // frames the readers finish per frame of play (0: not known yet)
  bool lagGrows = false;    // it rose since the catch-up began, or is not closing in time
  int64_t readerLagNs = 0;  // how far behind the clock the readers' next frame is (≤ 0: ahead)
  int64_t latencyNs = 0;    // how long a frame takes from asked to finished, recently
  int64_t latencySpreadNs = 0;
  int64_t frameNs = 0;
  int64_t boundNs = 0;        // the lag past which no frame shows
  int64_t lastLeadNs = 0;     // the last jump's lead (0: none yet)
  bool lastJumpLate = false;  // the last jump's first frame is not finished yet
  int64_t maxLeadNs = 0;
};

struct CatchUpChoice {
  enum class Action { drain, jump };
  Action action = Action::drain;
  int64_t leadNs = 0;  // jump: how far ahead of the clock the frames restart
};

// The surplus below which a drain would take too long to be worth it.
inline constexpr double kDrainMinRate = 1.1;

CatchUpChoice chooseCatchUp(const CatchUpInput& in);

}  // namespace tremvalo
