/*
 * Picks the backend's base address from candidate texts and builds request addresses on it. The
 * overload without arguments gathers the preference and the two build texts, and the Sources
 * overload puts each through the same check, so a preference gets no more leeway than a build
 * setting.
 */
#include "engine/account/BackendConfig.h"

#include <QHostAddress>

#include "core/platform/defaults/UserDefaults.h"
#include "engine/account/BackendBuildSettings.h"

namespace tremvalo::BackendConfig {

namespace {

std::optional<QUrl> usable(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || !isUsableBase(url)) return std::nullopt;
  return url;
}

QString fromView(std::string_view view) { return QString::fromUtf8(view.data(), qsizetype(view.size())); }

}  // namespace

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

bool isUsableBase(const QUrl& url) {
  if (url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

std::optional<QUrl> serverURL(const Sources& sources) {
  if (sources.userDefault)
    if (auto url = usable(*sources.userDefault)) return url;
  if (auto url = usable(sources.bundle)) return url;
  return usable(sources.builtInDefault);
}

std::optional<QUrl> serverURL() {
  return serverURL({UserDefaults::standard().stringForKey(QString::fromLatin1(kServerURLKey)),
                    fromView(backendbuild::bundleURL), fromView(backendbuild::defaultURL)});
}

bool isMisconfigured() { return !serverURL().has_value(); }

std::optional<QUrl> defaultServerURL() { return serverURL({std::nullopt, QString(), fromView(backendbuild::defaultURL)}); }

QUrl endpoint(const QUrl& base, const QString& path, const QUrlQuery& query) {
  QUrl url = base;
  // Taken encoded because setPath parses percent escapes again. A base path "/v1" with
  // "api/auth/me" gives "/v1/api/auth/me".
  QString prefix = base.path(QUrl::FullyEncoded);
  if (!prefix.endsWith('/')) prefix += '/';
  url.setPath(prefix + path, QUrl::TolerantMode);
  // An empty query also removes one the base carried.
  url.setQuery(query);
  url.setFragment(QString());
  return url;
}

}  // namespace tremvalo::BackendConfig
