#pragma once
// What every cloud tool request shares: the signed-in account's token and
// the backend address, requests with the bearer header, the "detail" of an
// error reply, and texts cut to a number of user-perceived characters.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>
#include "core/platform/json/Json.h"
#include "core/platform/net/HttpClient.h"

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

// A reply taken as it arrives: the body of a status up to 399 goes to
// `onBody` piece by piece and is not kept; a larger status's body (its
// first 64 KiB) is kept for its error text. `timeout` bounds the wait for
// the head, any pause and the whole exchange, with the client's time-out
// text.
struct StreamedReply {
  int status = 0;
  QByteArray errorBody;
};
QCoro::Task<Expected<StreamedReply, net::TransportError>> streamed(net::HttpRequest request,
                                                                   std::chrono::milliseconds timeout,
                                                                   std::function<void(QByteArrayView)> onBody);

}  // namespace tremvalo::cloud_requests
