#pragma once
// What every cloud tool request shares: the signed-in account's token and
// the backend address, requests with the bearer header, the "detail" of an
// error reply, and texts cut to a number of user-perceived characters.
#include <chrono>
#include <optional>
#include <string>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "platform/json/Json.h"
#include "platform/net/HttpClient.h"

namespace tremvalo::cloud_requests {

struct Account {
  std::string token;
  QUrl base;
};
// None while signed out or without a backend address.
std::optional<Account> account();
net::HttpRequest get(const Account& account, const QString& path, std::chrono::milliseconds timeout);
// A JSON body with its content type.
net::HttpRequest post(const Account& account, const QString& path, std::chrono::milliseconds timeout,
                      const Json& body);
// The reply's "detail" text, else the fallback.
std::string detailOr(const QByteArray& body, const std::string& fallback);
std::string firstCharacters(const QString& text, int limit);
// The first characters of a reply body read as UTF-8 (nothing when it is
// not valid UTF-8).
std::string bodyStart(const QByteArray& body, int limit);
int64_t characterCount(const QString& text);

}  // namespace tremvalo::cloud_requests
