#pragma once
// Where the cloud backend is. The base address is read afresh on every
// call: the user default "TremvaloServerURL", then the build's bundle
// setting TREMVALO_BACKEND_URL, then the build's default address (empty
// unless the deployment sets one). A text is taken only when it parses
// as an https address, or an http address of a loopback host; anything
// else (no scheme, another scheme, plain http elsewhere) is passed over
// silently. With nothing left the backend is misconfigured: cloud
// features hold back and requests fail at once.
#include <optional>

#include <QString>
#include <QUrl>
#include <QUrlQuery>

namespace tremvalo::BackendConfig {

inline constexpr const char* kServerURLKey = "TremvaloServerURL";

// The candidates in order; the first usable one wins.
struct Sources {
  std::optional<QString> userDefault;
  QString bundle;
  QString builtInDefault;
};

std::optional<QUrl> serverURL(const Sources& sources);
std::optional<QUrl> serverURL();
bool isMisconfigured();
// The build's built-in default address alone; none when it has none.
std::optional<QUrl> defaultServerURL();

// A base address this client may talk to (https, or http to loopback).
// Every address a key or token goes to is held to it.
bool isUsableBase(const QUrl& url);
// What the settings say of an address refused for a key.
inline constexpr const char* kKeyNeedsHttps =
    "Ключ не надсилається відкритим http: для іншого комп'ютера потрібна адреса https://";
bool isLoopbackHost(const QString& host);

// The endpoint path ("api/auth/me") joined to the base's own path with
// one "/", the query (if any) after it.
QUrl endpoint(const QUrl& base, const QString& path, const QUrlQuery& query = {});

}  // namespace tremvalo::BackendConfig
