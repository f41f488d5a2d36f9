#pragma once
// Credit estimates of generation requests from their model's prices in the
// shared catalogue, and the Ukrainian text of an amount of credits. An
// estimate is a whole number: a positive amount rounds up, zero or less is
// 0, and an amount too large for 64 bits is no estimate. Main thread (the
// catalogue is read); format() is pure.
#include <cstdint>
#include <optional>
#include <string>

#include "core/models/GenerationRecords.h"
#include "engine/generation/ModelConfigs.h"

namespace tremvalo::CostEstimator {

// None when the catalogue has no such model or no price applies.
std::optional<int64_t> cost(const GenerationInput& input);
std::optional<int64_t> imageCost(const ImageModelConfig& model, const std::optional<std::string>& resolution,
                                 const std::optional<std::string>& quality, std::optional<int64_t> numImages);
std::optional<int64_t> audioCost(const AudioModelConfig& model, const std::string& prompt,
                                 std::optional<int64_t> durationSeconds);
// "—", "0 кредитів", "1 кредит", "2 кредити", "5 кредитів", ...
std::string format(std::optional<int64_t> amount);
// An amount as credits: the ceiling above 0, 0 at or below, none when not
// finite or too large.
std::optional<int64_t> credits(double amount);

}  // namespace tremvalo::CostEstimator
