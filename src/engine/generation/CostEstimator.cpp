#include "engine/generation/CostEstimator.h"

#include <algorithm>
#include <cmath>

#include "core/platform/base/Checked.h"
#include "engine/generation/ModelCatalog.h"

namespace tremvalo::CostEstimator {
namespace {

std::optional<double> price(const std::optional<CatalogEntry::PriceTable>& table, const std::string& key) {
  if (!table) return std::nullopt;
  auto it = table->find(key);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

std::optional<int64_t> videoCost(const VideoModelConfig& model, const GenerationInput& input) {
  if (!model.entry.creditsPerSecond || model.entry.creditsPerSecond->empty() || input.duration < 1)
    return std::nullopt;
  std::optional<double> rate;
  if (input.resolution) rate = price(model.entry.creditsPerSecond, *input.resolution);
  if (!rate) rate = price(model.entry.creditsPerSecond, "");
  if (!rate) return std::nullopt;
  if (input.generateAudio == false)
    if (auto discount = model.audioDiscount(input.resolution)) *rate *= *discount;
  return credits(*rate * static_cast<double>(input.duration));
}

}  // namespace

std::optional<int64_t> credits(double amount) {
  if (std::isnan(amount)) return std::nullopt;
  if (amount <= 0) return 0;
  return checked::toInt<int64_t>(std::ceil(amount));
}

std::optional<int64_t> imageCost(const ImageModelConfig& model, const std::optional<std::string>& resolution,
                                 const std::optional<std::string>& quality, std::optional<int64_t> numImages) {
  const auto& table = model.entry.creditsPerImage;
  if (!table || table->empty()) return std::nullopt;
  const int64_t count = std::max<int64_t>(numImages.value_or(1), 1);
  std::optional<double> each;
  if (resolution && quality) each = price(table, *resolution + "|" + *quality);
  if (!each && quality && model.caps.qualities) each = price(table, *quality);
  if (!each && resolution) each = price(table, *resolution);
  if (!each) each = price(table, "");
  if (!each) return std::nullopt;
  return credits(*each * static_cast<double>(count));
}

std::optional<int64_t> audioCost(const AudioModelConfig& model, const std::string& prompt,
                                 std::optional<int64_t> durationSeconds) {
  const auto& pricing = model.entry.audioPricing;
  if (!pricing) return std::nullopt;
  using Mode = CatalogEntry::AudioPricing::Mode;
  switch (pricing->mode) {
    case Mode::flat: return credits(pricing->amount);
    case Mode::perSecond:
      if (!durationSeconds || *durationSeconds <= 0) return std::nullopt;
      return credits(pricing->amount * static_cast<double>(*durationSeconds));
    case Mode::perThousandChars: {
      const int64_t c = graphemeCount(prompt);
      if (c == 0) return std::nullopt;
      return credits(static_cast<double>(c) / 1000.0 * pricing->amount);
    }
  }
  return std::nullopt;
}

std::optional<int64_t> cost(const GenerationInput& input) {
  const auto& index = ModelCatalog::shared().byId();
  auto it = index.find(input.model);
  if (it == index.end()) return std::nullopt;
  const auto& config = it->second.config;
  if (const auto* v = std::get_if<VideoModelConfig>(&config)) return videoCost(*v, input);
  if (const auto* i = std::get_if<ImageModelConfig>(&config))
    return imageCost(*i, input.resolution, input.quality, input.numImages);
  if (const auto* a = std::get_if<AudioModelConfig>(&config)) {
    std::optional<int64_t> seconds;
    if (a->caps.durations || a->acceptsVideo()) seconds = input.duration;
    return audioCost(*a, input.prompt, seconds);
  }
  const auto& u = std::get<UpscaleModelConfig>(config);
  return credits(u.entry.creditsPerSecondUpscale.value_or(0) * static_cast<double>(std::max<int64_t>(input.duration, 1)));
}

std::string format(std::optional<int64_t> amount) {
  if (!amount) return "—";
  const int64_t n = *amount;
  if (n <= 0) return "0 кредитів";
  const std::string digits = std::to_string(n);
  if (n % 100 >= 11 && n % 100 <= 14) return digits + " кредитів";
  if (n % 10 == 1) return digits + " кредит";
  if (n % 10 >= 2 && n % 10 <= 4) return digits + " кредити";
  return digits + " кредитів";
}

}  // namespace tremvalo::CostEstimator
