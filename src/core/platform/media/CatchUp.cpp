#include "core/platform/media/CatchUp.h"

#include <algorithm>
#include <cmath>

namespace tremvalo {

CatchUpChoice chooseCatchUp(const CatchUpInput& in) {
  CatchUpChoice out;
  if (in.decodeRate >= kDrainMinRate && !in.lagGrows) return out;
  out.action = CatchUpChoice::Action::jump;
  int64_t lead = 0;
  if (in.decodeRate >= kDrainMinRate) {
    const double r = in.decodeRate;
    const double behind = double(std::max<int64_t>(in.readerLagNs, 0));
    lead = int64_t(std::ceil((behind + r * double(in.latencyNs)) / (r - 1))) + in.frameNs;
    lead = std::max(lead, in.boundNs + in.frameNs);
    // Never short of what the last jump's first frame took, and doubled
    // while it has still not come (the rate was wrong).
    lead = std::max(lead, in.lastJumpLate ? 2 * in.lastLeadNs : in.lastLeadNs);
  } else if (in.lastLeadNs == 0) {
    lead = std::max(in.latencyNs + 2 * in.latencySpreadNs, in.boundNs) + in.frameNs;
  } else {
    lead = in.lastJumpLate ? 2 * in.lastLeadNs : in.lastLeadNs;
  }
  out.leadNs = std::min(lead, in.maxLeadNs);
  return out;
}

}  // namespace tremvalo
