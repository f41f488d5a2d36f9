#pragma once
// The browser sign-in comes back as tremvalo://callback?gtoken=<token>.
#include <optional>
#include <string>

#include <QUrl>

namespace tremvalo::SignInCallback {

// The token of a well-formed callback: scheme "tremvalo", host "callback",
// the value of the first query item named exactly "gtoken" (decoded);
// none for anything else or an empty value.
std::optional<std::string> token(const QUrl& url);

}  // namespace tremvalo::SignInCallback
