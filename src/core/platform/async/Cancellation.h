#pragma once
// Cooperative cancellation for main-thread tasks and detached work.
//
// A CancellationSource belongs to whoever may cancel (the session, a
// controller); the tasks it starts get its CancellationToken by value and
// check it after every co_await, before touching anything that may have
// gone away meanwhile:
//
//   auto frames = co_await async::runDetached([path] { return decode(path); });
//   if (token.isCancelled()) co_return;
//
// Both are cheap to copy and safe to use from any thread (they wrap
// std::stop_source / std::stop_token). Destroying a source does not cancel.
#include <stop_token>
#include <utility>

namespace tremvalo {

// What a cancelled wait or sleep reports instead of its result.
struct CancellationError {
  bool operator==(const CancellationError&) const = default;
};

class CancellationToken {
 public:
  // A token that is never cancelled.
  CancellationToken() = default;
  explicit CancellationToken(std::stop_token token) : token_(std::move(token)) {}

  bool isCancelled() const { return token_.stop_requested(); }
  // For std::stop_callback: run code the moment cancellation is requested.
  const std::stop_token& native() const { return token_; }

 private:
  std::stop_token token_;
};

class CancellationSource {
 public:
  CancellationToken token() const { return CancellationToken(source_.get_token()); }
  // Idempotent. Callbacks registered on the token run on this thread.
  void cancel() { source_.request_stop(); }
  bool isCancelled() const { return source_.stop_requested(); }

 private:
  std::stop_source source_;
};

}  // namespace tremvalo
