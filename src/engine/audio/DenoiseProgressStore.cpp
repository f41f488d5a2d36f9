#include "engine/audio/DenoiseProgressStore.h"

#include <cmath>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace tremvalo {

DenoiseProgressStore& DenoiseProgressStore::shared() {
  static DenoiseProgressStore* store = [] {
    auto* s = new DenoiseProgressStore();
    if (QCoreApplication* app = QCoreApplication::instance(); app && s->thread() != app->thread())
      s->moveToThread(app->thread());
    return s;
  }();
  return *store;
}

void DenoiseProgressStore::begin(const std::string& key) {
  active_.insert(key);
  fractions_[key] = 0;
  emit fractionsChanged();
}

void DenoiseProgressStore::update(const std::string& key, double fraction) {
  if (!active_.count(key)) return;
  const double v = std::isnan(fraction) || fraction < 0 ? 0.0 : (fraction > 1 ? 1.0 : fraction);
  fractions_[key] = v;
  emit fractionsChanged();
}

void DenoiseProgressStore::finish(const std::string& key) {
  active_.erase(key);
  fractions_.erase(key);
  emit fractionsChanged();
}

double DenoiseProgressStore::overall() const {
  if (fractions_.empty()) return 0;
  double sum = 0;
  for (const auto& [key, f] : fractions_) sum += f;
  return sum / static_cast<double>(fractions_.size());
}

void DenoiseProgressStore::began(const std::string& key) {
  DenoiseProgressStore& s = shared();
  QMetaObject::invokeMethod(&s, [&s, key] { s.begin(key); }, Qt::QueuedConnection);
}

void DenoiseProgressStore::report(const std::string& key, double fraction) {
  DenoiseProgressStore& s = shared();
  QMetaObject::invokeMethod(&s, [&s, key, fraction] { s.update(key, fraction); }, Qt::QueuedConnection);
}

void DenoiseProgressStore::ended(const std::string& key) {
  DenoiseProgressStore& s = shared();
  QMetaObject::invokeMethod(&s, [&s, key] { s.finish(key); }, Qt::QueuedConnection);
}

}  // namespace tremvalo
