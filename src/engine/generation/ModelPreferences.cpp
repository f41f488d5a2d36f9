/*
 * Loads the switched-off model ids when the object is built and signals when the set is replaced;
 * changes stay in memory.
 */
#include "engine/generation/ModelPreferences.h"

#include "core/platform/defaults/UserDefaults.h"

namespace tremvalo {

ModelPreferences& ModelPreferences::shared() {
  static ModelPreferences* preferences = new ModelPreferences(UserDefaults::standard());
  return *preferences;
}

ModelPreferences::ModelPreferences(UserDefaults& defaults) {
  // An absent key leaves the set empty, so no model is switched off.
  if (auto ids = defaults.stringArrayForKey(QStringLiteral("disabledModelIds")))
    for (const QString& id : *ids) disabledIds_.insert(id.toStdString());
}

void ModelPreferences::setDisabledIds(std::set<std::string> ids) {
  // Setting an equal set is silent, so listeners hear only of real changes.
  if (ids == disabledIds_) return;
  disabledIds_ = std::move(ids);
  emit disabledIdsChanged();
}

}  // namespace tremvalo
