// The player's choice, once the frame due is past the lag bound, between
// letting the readers' surplus close the lag and jumping ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "core/platform/media/CatchUp.h"

namespace tremvalo {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kFrame30 = 33'333'333;

CatchUpInput at30(double rate, bool grows, int64_t readerLagMs, int64_t latencyMs) {
  CatchUpInput in;
  in.lagNs = 130 * kMs;
  in.decodeRate = rate;
  in.lagGrows = grows;
  in.readerLagNs = readerLagMs * kMs;
  in.latencyNs = latencyMs * kMs;
  in.latencySpreadNs = 10 * kMs;
  in.frameNs = kFrame30;
  in.boundNs = 100 * kMs;
  in.maxLeadNs = 3000 * kMs;
  return in;
}

using Action = CatchUpChoice::Action;

TEST(PlayerCatchUp, ChoosesBetweenDrainAndJump) {
  struct Case {
    const char* name;
    double rate;
    bool grows;
    Action action;
  };
  const Case cases[] = {
      {"surplus, closing: drain", 1.37, false, Action::drain},
      {"textured 4K on 8 cores: drain", 2.1, false, Action::drain},
      {"surplus but the lag still grows: jump", 1.37, true, Action::jump},
      {"barely faster than the rate: jump", 1.05, false, Action::jump},
      {"slower than the rate: jump", 0.8, false, Action::jump},
      {"no rate measured yet: jump", 0.0, false, Action::jump},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chooseCatchUp(at30(c.rate, c.grows, 130, 60)).action, c.action);
  }
}

// Decoding on from where the readers stand, the jump's first frame must be
// finished by the time the clock reaches it; check the lead against a
// simulation of exactly that.
TEST(PlayerCatchUp, JumpLeadCoversTheReadersOwnLag) {
  struct Case {
    double rate;
    int64_t readerLagMs, latencyMs;
  };
  const Case cases[] = {{1.37, 130, 60}, {2.0, 200, 40}, {1.2, 50, 80}, {1.5, 0, 30}, {1.5, -40, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << "x, readers " << c.readerLagMs << " ms behind");
    const CatchUpChoice choice = chooseCatchUp(at30(c.rate, true, c.readerLagMs, c.latencyMs));
    ASSERT_EQ(choice.action, Action::jump);
    const double behind = double(std::max<int64_t>(c.readerLagMs, 0) * kMs);
    const double ready = (behind + double(choice.leadNs)) / c.rate + double(c.latencyMs * kMs);
    EXPECT_LE(ready, double(choice.leadNs)) << "the first frame after the jump comes late";
    // Not needlessly far: within two frames of the least lead that works.
    const double least = (behind + c.rate * double(c.latencyMs * kMs)) / (c.rate - 1);
    EXPECT_LE(double(choice.leadNs), std::max(least, 100.0 * kMs + kFrame30) + 2.0 * kFrame30);
  }
}

TEST(PlayerCatchUp, JumpWithoutSurplusDoublesWhileItStillComesLate) {
  CatchUpInput in = at30(0.8, true, 300, 120);
  // The first: the latency and twice its spread, a frame more; never
  // within the bound.
  EXPECT_EQ(chooseCatchUp(in).leadNs, 120 * kMs + 20 * kMs + kFrame30);
  EXPECT_EQ(chooseCatchUp(at30(0.8, true, 300, 30)).leadNs, 100 * kMs + kFrame30);
  in.lastLeadNs = 400 * kMs;
  in.lastJumpLate = true;
  EXPECT_EQ(chooseCatchUp(in).leadNs, 800 * kMs);
  in.lastJumpLate = false;  // the last one came in time: its lead stands
  EXPECT_EQ(chooseCatchUp(in).leadNs, 400 * kMs);
  in.lastLeadNs = 2500 * kMs;
  in.lastJumpLate = true;
  EXPECT_EQ(chooseCatchUp(in).leadNs, 3000 * kMs);
  // A surplus measured before the last jump whose first frame has still
  // not come is not trusted over the doubling.
  CatchUpInput stale = at30(2.0, true, 0, 30);
  stale.lastLeadNs = 430 * kMs;
  stale.lastJumpLate = true;
  EXPECT_EQ(chooseCatchUp(stale).leadNs, 860 * kMs);
  stale.lastJumpLate = false;  // what the last one took stays the floor
  EXPECT_EQ(chooseCatchUp(stale).leadNs, 430 * kMs);
  // With a surplus the lead is capped the same way.
  EXPECT_EQ(chooseCatchUp(at30(1.11, true, 2000, 60)).leadNs, 3000 * kMs);
}

}  // namespace
}  // namespace tremvalo
