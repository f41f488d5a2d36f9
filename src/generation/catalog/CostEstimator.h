#pragma once
// The estimated price of a generation request, in whole credits, from the
// shared model catalogue; none when the model is not in it or has no
// known price. Reads only.
#include <cstdint>
#include <optional>

#include "models/GenerationRecords.h"

namespace tremvalo::CostEstimator {

std::optional<int64_t> cost(const GenerationInput& input);

}  // namespace tremvalo::CostEstimator
