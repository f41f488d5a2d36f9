/*
 * Prices a request by its model id alone, so the input's other fields leave the result unchanged.
 */
#include "generation/catalog/CostEstimator.h"

#include "generation/catalog/ModelCatalog.h"

namespace tremvalo::CostEstimator {

std::optional<int64_t> cost(const GenerationInput& input) {
  const CatalogModel* model = ModelCatalog::shared().model(input.model);
  if (!model) return std::nullopt;
  return model->creditsPerRequest;
}

}  // namespace tremvalo::CostEstimator
