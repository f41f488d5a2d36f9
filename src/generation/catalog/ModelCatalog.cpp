/*
 * Keeps one owned catalogue behind shared() and answers lookups by scanning its model list from
 * the front.
 */
#include "generation/catalog/ModelCatalog.h"

namespace tremvalo {
namespace {

std::unique_ptr<ModelCatalog>& slot() {
  static std::unique_ptr<ModelCatalog> catalog;
  return catalog;
}

}  // namespace

ModelCatalog& ModelCatalog::shared() {
  if (!slot()) slot() = std::make_unique<ModelCatalog>();
  return *slot();
}

// Destroys the catalogue held before, so references from shared() and pointers from model() must
// not be kept across this call.
void ModelCatalog::setShared(std::unique_ptr<ModelCatalog> catalog) { slot() = std::move(catalog); }

// The pointer leads into models_, so setModels invalidates it.
const CatalogModel* ModelCatalog::model(const std::string& id) const {
  for (const CatalogModel& m : models_)
    if (m.id == id) return &m;
  return nullptr;
}

std::map<std::string, ModelKind> ModelCatalog::byId() const {
  std::map<std::string, ModelKind> kinds;
  // emplace keeps the first of duplicate ids, the one model() finds too.
  for (const CatalogModel& m : models_) kinds.emplace(m.id, m.kind);
  return kinds;
}

std::set<std::string> ModelCatalog::upscaleIds() const {
  std::set<std::string> ids;
  for (const CatalogModel& m : models_)
    if (m.kind == ModelKind::upscale) ids.insert(m.id);
  return ids;
}

std::string ModelCatalog::displayName(const std::string& id) const {
  const CatalogModel* m = model(id);
  return m ? m->displayName : id;
}

}  // namespace tremvalo
