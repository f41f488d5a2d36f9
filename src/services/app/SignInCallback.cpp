/*
 * Extracts the sign-in token from a callback link, checking scheme and host before looking at the
 * query.
 */
#include "services/app/SignInCallback.h"

#include <QUrlQuery>

namespace tremvalo::SignInCallback {

std::optional<std::string> token(const QUrl& url) {
  if (!url.isValid() || url.scheme() != QLatin1String("tremvalo") || url.host() != QLatin1String("callback"))
    return std::nullopt;
  if (!url.hasQuery()) return std::nullopt;
  for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
    if (name != QLatin1String("gtoken")) continue;
    // The first gtoken decides: ?gtoken=&gtoken=abc gives none.
    if (value.isEmpty()) return std::nullopt;
    return value.toStdString();
  }
  return std::nullopt;
}

}  // namespace tremvalo::SignInCallback
