/*
 * Builds the cloud tools' requests and turns replies into text. An Account from account() feeds
 * get() and post(); detailOr() and bodyStart() read error bodies, while streamed() hands a long
 * reply on as it arrives. Lengths are counted in grapheme clusters, not in bytes or UTF-16 units.
 */
#include "services/agent/tools/CloudRequests.h"

#include <QFuture>
#include <QPromise>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <qcoro/qcorofuture.h>

#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"

namespace tremvalo::cloud_requests {

std::optional<Account> account() {
  const auto token = AccountService::shared().token();
  const auto base = BackendConfig::serverURL();
  if (!token || !base) return std::nullopt;
  return Account{*token, *base};
}

net::HttpRequest get(const Account& account, const QString& path, std::chrono::milliseconds timeout) {
  net::HttpRequest request;
  request.url = BackendConfig::endpoint(account.base, path);
  request.timeout = timeout;
  request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + QByteArray::fromStdString(account.token)));
  return request;
}

net::HttpRequest post(const Account& account, const QString& path, std::chrono::milliseconds timeout,
                      const Json& body) {
  // Built on get(), so the address, time-out and bearer header are set in one place.
  net::HttpRequest request = get(account, path, timeout);
  request.method = "POST";
  request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  request.body = QByteArray::fromStdString(body.dump());
  return request;
}

std::string detailOr(const QByteArray& body, const std::string& fallback) {
  // A body that is no JSON parses to a discarded value and gives the fallback, as does a "detail"
  // that is a list or an object.
  const Json reply = Json::parse(body.begin(), body.end(), nullptr, false);
  if (reply.is_object())
    if (auto d = reply.find("detail"); d != reply.end() && d->is_string()) return d->get<std::string>();
  return fallback;
}

std::string firstCharacters(const QString& text, int limit) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype end = 0;
  for (int i = 0; i < limit; ++i) {
    const qsizetype next = finder.toNextBoundary();
    // No boundary is left, so the text is shorter than the limit. With limit 3, "ab" returns
    // whole, while "abcd" stops at boundary 3 and gives "abc".
    if (next < 0) return text.toStdString();
    end = next;
  }
  return text.left(end).toStdString();
}

std::string bodyStart(const QByteArray& body, int limit) {
  // Stateless makes a sequence cut off at the end an error instead of holding it back for a next
  // call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(body);
  // decode() converts only when its result is assigned to the QString above, so the error flag
  // means nothing before that.
  if (utf8.hasError()) return {};
  return firstCharacters(text, limit);
}

// Each boundary after the start closes one character, so "e" with a combining accent counts as 1
// and empty text as 0.
int64_t characterCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int64_t n = 0;
  while (finder.toNextBoundary() >= 0) ++n;
  return n;
}

QCoro::Task<Expected<StreamedReply, net::TransportError>> streamed(net::HttpRequest request,
                                                                   std::chrono::milliseconds timeout,
                                                                   std::function<void(QByteArrayView)> onBody) {
  constexpr qsizetype kErrorBodyLimit = 64 * 1024;
  struct State {
    StreamedReply reply;
    std::optional<net::TransportError> error;
    QPromise<void> done;
  };
  // Shared with the callbacks, so the state outlives this coroutine's frame if they still hold it.
  auto state = std::make_shared<State>();
  state->done.start();
  net::HttpStream::Callbacks callbacks;
  callbacks.onHead = [state](int status, const net::Headers&) { state->reply.status = status; };
  callbacks.onChunk = [state, onBody](const QByteArray& piece) {
    // Depends on onHead having stored the status before the first piece. An error body is cut at
    // the limit: with 60 KiB kept, a 10 KiB piece adds only 4.
    if (state->reply.status <= 399)
      onBody(piece);
    else if (state->reply.errorBody.size() < kErrorBodyLimit)
      state->reply.errorBody += piece.left(kErrorBodyLimit - state->reply.errorBody.size());
  };
  callbacks.onFinished = [state](std::optional<net::TransportError> error) {
    // Stored before finish(), which lets the waiting coroutine go on and read it.
    state->error = std::move(error);
    state->done.finish();
  };
  auto stream = net::HttpClient::shared().openStream(request, {timeout, timeout, timeout}, std::move(callbacks));
  co_await state->done.future();
  // Only transport failures become an error; a status such as 500 is returned as a reply, and the
  // caller has to check it.
  if (state->error) co_return unexpected(*state->error);
  co_return state->reply;
}

}  // namespace tremvalo::cloud_requests
