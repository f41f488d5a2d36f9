/*
 * Reads the visual search settings from UserDefaults at each call, so nothing is cached here, and
 * passes on the sampling options and the export state.
 */
#include "services/search/SearchIndexConfig.h"

#include "core/platform/async/ExportCoordinator.h"
#include "core/platform/defaults/UserDefaults.h"

namespace tremvalo::SearchIndexConfig {

bool enabled() {
  const auto value = UserDefaults::standard().objectForKey(QString::fromLatin1(kEnabledKey));
  // A value of another type, such as the string "false", counts as on.
  if (!value || value->typeId() != QMetaType::Bool) return true;
  return value->toBool();
}

std::vector<QUrl> hostedURLs() {
  const auto value = UserDefaults::standard().objectForKey(QString::fromLatin1(kModelBaseKey));
  if (value && value->typeId() == QMetaType::QString) {
    QString text = value->toString();
    int b = 0, e = static_cast<int>(text.size());
    while (b < e && (text[b] == QLatin1Char(' ') || text[b] == QLatin1Char('\t'))) ++b;
    while (e > b && (text[e - 1] == QLatin1Char(' ') || text[e - 1] == QLatin1Char('\t'))) --e;
    text = text.mid(b, e - b);
    const QUrl url(text, QUrl::StrictMode);
    // Strict parsing still accepts a relative address, so a scheme is required too: "models/v1"
    // yields no base.
    if (!text.isEmpty() && url.isValid() && !url.scheme().isEmpty()) return {url};
  }
  return {};
}

FrameSampler::Options samplingOptions() { return FrameSampler::Options{2, 8, 12, QSize(512, 512), 3000}; }

bool exportActive() { return ExportCoordinator::exportActive(); }

}  // namespace tremvalo::SearchIndexConfig
