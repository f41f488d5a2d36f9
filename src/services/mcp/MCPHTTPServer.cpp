#include "services/mcp/MCPHTTPServer.h"

#include <linux/sockios.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <tuple>
#include <thread>
#include <vector>
#include <asio.hpp>

#include "core/platform/base/Log.h"
#include "services/mcp/PeerCredentials.h"

namespace tremvalo::mcp {

namespace {

using asio::ip::tcp;

constexpr size_t kReadChunk = 65'536;  // within the 1 MiB a read may ask for
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::chrono::milliseconds kFirstAcceptPause{10};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};
constexpr size_t kAcceptBatch = 128;  // connections taken in together, looked up with one table read
constexpr std::string_view kDiscoveryPath = "/.well-known/oauth-protected-resource";
constexpr size_t kSecretBytes = 32;
constexpr size_t kMaxNonceBytes = 256;
// Request bodies from this size on are read off the worker (readsOffWorker),
// by this many readers: a second large request need not wait behind one.
constexpr size_t kReadOffWorkerBytes = 65'536;
constexpr int kReaderThreads = 2;

// Carries completions from other threads onto the worker while it runs;
// after shutdown they are dropped.
struct Mailbox {
  std::mutex mutex;
  asio::io_context* io = nullptr;

  template <class F>
  void post(F&& f) {
    std::lock_guard lock(mutex);
    if (io) asio::post(*io, std::forward<F>(f));
  }
  void close() {
    std::lock_guard lock(mutex);
    io = nullptr;
  }
};

std::string hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Hexadecimal HMAC-SHA256 of `message` under `key`; empty when it cannot be made.
std::string hmacSHA256(const std::string& key, const std::string& message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t size = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                 reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, sizeof mac, &size))
    return {};
  return hex(mac, size);
}

// Writes `text` to `path` as a whole: another name in the same folder,
// mode 0600, renamed into place.
bool writePrivateFile(const std::string& path, const std::string& text) {
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());  // 0600
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += static_cast<size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

std::string readWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::optional<IPv4Endpoint> asIPv4(const tcp::endpoint& e) {
  asio::ip::address a = e.address();
  asio::ip::address_v4 v4;
  if (a.is_v4())
    v4 = a.to_v4();
  else if (a.is_v6() && a.to_v6().is_v4_mapped())
    v4 = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  else
    return std::nullopt;
  IPv4Endpoint out;
  auto bytes = v4.to_bytes();
  std::copy(bytes.begin(), bytes.end(), out.address.begin());
  out.port = e.port();
  return out;
}

// The uids owning the peers' ends of loopback connections, from the
// kernel's socket tables; none for a peer that cannot be found. Each table
// lists every socket of the machine and takes milliseconds to read, so it
// is read once for all the connections accepted together.
std::vector<std::optional<uint32_t>> peerUids(const std::vector<tcp::socket>& sockets) {
  std::vector<std::optional<uint32_t>> owners(sockets.size());
  std::vector<std::pair<IPv4Endpoint, IPv4Endpoint>> queries;
  std::vector<size_t> asked;
  for (size_t i = 0; i < sockets.size(); ++i) {
    asio::error_code e1, e2;
    auto peer = sockets[i].remote_endpoint(e1);
    auto ours = sockets[i].local_endpoint(e2);
    if (e1 || e2) continue;
    auto p = asIPv4(peer), o = asIPv4(ours);
    if (!p || !o) continue;
    queries.emplace_back(*p, *o);
    asked.push_back(i);
  }
  for (bool ipv6 : {false, true}) {
    if (queries.empty()) break;
    auto found = findSocketOwners(readWholeFile(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp"), ipv6, queries);
    // What the IPv4 table did not list is looked for v4-mapped in tcp6.
    std::vector<std::pair<IPv4Endpoint, IPv4Endpoint>> rest;
    std::vector<size_t> restAsked;
    for (size_t q = 0; q < queries.size(); ++q) {
      if (found[q]) {
        owners[asked[q]] = found[q];
      } else {
        rest.push_back(queries[q]);
        restAsked.push_back(asked[q]);
      }
    }
    queries = std::move(rest);
    asked = std::move(restAsked);
  }
  return owners;
}

struct Connection {
  explicit Connection(tcp::socket s)
      : socket(std::move(s)), deadline(socket.get_executor()), recheck(socket.get_executor()), readBuffer(kReadChunk) {}
  tcp::socket socket;
  // Runs while the connection waits on its peer.
  asio::steady_timer deadline;
  // Looks again, while the peer is behind, whether it has caught up.
  asio::steady_timer recheck;
  RequestFramer framer;
  std::vector<char> readBuffer;
  // Worker only. Waiting on the peer since `waitingSince`, for a request
  // or for it to take replies (`waits` counts the waits, so a deadline
  // that fired just as its wait ended is told apart), or answered for the
  // last time and lingering: what the connection cap may close to make
  // room.
  bool waiting = false;
  bool replying = false;  // waiting for the peer to take replies
  bool lingering = false;
  bool everAnswered = false;  // a reply has been handed out
  uint64_t waits = 0;
  std::chrono::steady_clock::time_point waitingSince;
  // Worker only. Bytes of replies handed to the socket whole, and where in
  // that count each reply the peer may not have taken yet ends.
  uint64_t handedOut = 0;
  std::deque<uint64_t> untakenReplyEnds;
  // A reply may start on the thread that completes it (sendNow) while the
  // worker could close the connection: both hold this.
  std::mutex closing;
  bool closed = false;
  // The proof the request being answered asked for (kBridgeProofHeader),
  // or empty. Set by the worker before the request goes to a transport.
  std::string proof;
};
using ConnectionPtr = std::shared_ptr<Connection>;

// Whether this call closed it (false when it was closed already). Worker only.
bool closeConnection(Connection& c) {
  std::lock_guard lock(c.closing);
  if (c.closed) return false;
  c.closed = true;
  c.deadline.cancel();
  c.recheck.cancel();
  asio::error_code ignored;
  // What the peer has not taken of a reply would stay queued in the system
  // after the close, for as long as the peer holds its end: reset instead.
  if (c.replying) c.socket.set_option(asio::socket_base::linger(true, 0), ignored);
  c.socket.shutdown(tcp::socket::shutdown_both, ignored);
  c.socket.close(ignored);
  return true;
}

// A quarter of the descriptor limit, at most kMaxConnections, at least 1.
size_t connectionCapFromDescriptorLimit() {
  rlimit limit{};
  size_t cap = MCPHTTPServer::kMaxConnections;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    cap = std::min<size_t>(cap, static_cast<size_t>(limit.rlim_cur / 4));
  return std::max<size_t>(cap, 1);
}

// A reply as it goes out: its head, then its body sent from where it lies.
struct OutgoingReply {
  std::string head;
  std::string body;
  size_t size() const { return head.size() + body.size(); }
};

// A transport's reply to the connection's request, with the proof asked for.
std::shared_ptr<OutgoingReply> outgoing(const Connection& c, HTTPResponse r) {
  if (!c.proof.empty()) r.headers.emplace_back(kBridgeProofHeader, c.proof);
  auto head = serializeResponseHead(r);
  return std::make_shared<OutgoingReply>(OutgoingReply{std::move(head), r.body ? std::move(*r.body) : std::string()});
}

// Sends what the socket takes of `reply` from byte `from` on, without
// waiting; the bytes sent in all, or none when the connection failed or
// is closed. Any thread: nothing else writes to a connection while one of
// its requests is being answered.
std::optional<size_t> sendNow(Connection& c, const OutgoingReply& reply, size_t from) {
  std::lock_guard lock(c.closing);
  if (c.closed) return std::nullopt;
  const int fd = c.socket.native_handle();
  size_t sent = from;
  while (sent < reply.size()) {
    std::array<iovec, 2> parts{};
    size_t count = 0;
    if (sent < reply.head.size())
      parts[count++] = {const_cast<char*>(reply.head.data() + sent), reply.head.size() - sent};
    const size_t bodyFrom = sent > reply.head.size() ? sent - reply.head.size() : 0;
    if (bodyFrom < reply.body.size())
      parts[count++] = {const_cast<char*>(reply.body.data() + bodyFrom), reply.body.size() - bodyFrom};
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = count;
    const ssize_t n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return std::nullopt;
    }
    sent += static_cast<size_t>(n);
  }
  return sent;
}

TransportChecks transportChecks(uint16_t port) {
  return std::make_shared<const std::vector<TransportCheck>>(
      std::vector<TransportCheck>{originCheck(port), contentTypeCheck(), protocolVersionCheck()});
}

std::atomic<bool> directReplies{true};

}  // namespace

void setDirectRepliesEnabled(bool enabled) { directReplies.store(enabled, std::memory_order_relaxed); }
bool directRepliesEnabled() { return directReplies.load(std::memory_order_relaxed); }

std::chrono::nanoseconds MCPHTTPServer::bootClock() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

struct MCPHTTPServer::Core {
  struct Session {
    std::shared_ptr<MCPProtocolServer> server;
    std::shared_ptr<StatefulTransport> transport;
    std::chrono::nanoseconds lastUsed;
    bool used = false;  // a request has named it since its initialize
    size_t inFlight = 0;  // its requests not yet answered
    uint64_t opened = 0;  // the order sessions were opened in
  };
  struct Fallback {
    std::shared_ptr<MCPProtocolServer> server;
    std::shared_ptr<StatelessTransport> transport;
  };

  Core(uint16_t port, std::atomic<size_t>& sessionCount, std::function<void()> onSessionStarted,
       ServerFactory makeServer, Clock clock, Limits limits)
      : port(port),
        sessionCount(sessionCount),
        onSessionStarted(std::move(onSessionStarted)),
        makeServer(std::move(makeServer)),
        clock(clock ? std::move(clock) : Clock(&MCPHTTPServer::bootClock)),
        idleTimeout(limits.idleTimeout),
        replyTimeout(limits.replyTimeout),
        maxConnections(limits.maxConnections ? limits.maxConnections : connectionCapFromDescriptorLimit()),
        checks(transportChecks(port)) {
    mailbox->io = &io;
  }

  ~Core() {
    mailbox->close();
    io.stop();
    if (worker.joinable()) worker.join();
    // What a reader still has goes to closed connections.
    readers.stop();
    readers.join();
    // The worker is gone: its state is ours to tear down.
    shutDown();
  }

  const uint16_t port;
  std::atomic<size_t>& sessionCount;
  const std::function<void()> onSessionStarted;
  const ServerFactory makeServer;
  const Clock clock;
  const std::chrono::milliseconds idleTimeout;
  const std::chrono::milliseconds replyTimeout;
  const size_t maxConnections;
  const TransportChecks checks;  // every transport's
  // Set before start; read-only once the worker runs.
  std::string announcement;  // where the port and secret are written; empty: nowhere
  std::string secret;

  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer acceptTimer{io};
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  std::thread worker;
  // Where large bodies are read (readsOffWorker).
  asio::thread_pool readers{kReaderThreads};

  // Worker state.
  std::map<std::string, Session> sessions;
  uint64_t sessionsOpened = 0;
  std::optional<std::chrono::nanoseconds> lastRefusalLog;
  size_t refusedSinceLog = 0;
  std::optional<Fallback> fallback;
  std::vector<std::weak_ptr<Connection>> connections;
  size_t openConnections = 0;  // made and not yet closed, refused ones included
  std::chrono::milliseconds acceptPause{0};
  bool stopped = false;

  void start() {
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    asio::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) acceptor.non_blocking(true, ec);
    if (ec) {
      asio::error_code ignored;
      acceptor.close(ignored);
      throw MCPHTTPServerError(2, ec.message());
    }
    announce();
    accept();
    worker = std::thread([this] { io.run(); });
  }

  void announce() {
    if (announcement.empty()) return;
    unsigned char bytes[kSecretBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
      Log::mcp().error("no secret to announce: the random source failed");
      return;
    }
    secret = hex(bytes, sizeof bytes);
    const std::string text = "{\"port\":" + std::to_string(port) + ",\"secret\":\"" + secret + "\"}\n";
    if (!writePrivateFile(announcement, text)) Log::mcp().warning("cannot write " + announcement);
  }

  // Removes the announcement unless another start has written its own since.
  void withdraw() {
    if (announcement.empty() || secret.empty()) return;
    if (readWholeFile(announcement.c_str()).find(secret) != std::string::npos) ::unlink(announcement.c_str());
  }

  void updateCount() { sessionCount.store(sessions.size()); }

  // ---- connections ----

  void accept() {
    acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
      if (stopped || !acceptor.is_open()) return;
      if (ec) return acceptLater(ec);
      acceptPause = std::chrono::milliseconds(0);
      // What else is waiting comes in with it (the acceptor does not
      // block), so that one look at the socket tables serves them all.
      std::vector<tcp::socket> batch;
      batch.push_back(std::move(socket));
      asio::error_code more;
      while (batch.size() < kAcceptBatch) {
        tcp::socket next = acceptor.accept(more);
        if (more) break;
        batch.push_back(std::move(next));
      }
      admit(std::move(batch));
      if (stopped) return;
      if (more && more != asio::error::would_block && more != asio::error::try_again) return acceptLater(more);
      accept();
    });
  }

  // An accept that failed (out of descriptors, say) fails again at once
  // while its cause lasts: wait, longer each time, instead of spinning.
  void acceptLater(const asio::error_code& ec) {
    if (acceptPause.count() == 0) Log::mcp().warning("accept failed: " + ec.message());
    acceptPause = acceptPause.count() == 0 ? kFirstAcceptPause : std::min(acceptPause * 2, kLongestAcceptPause);
    acceptTimer.expires_after(acceptPause);
    acceptTimer.async_wait([this](const asio::error_code& e) {
      if (!e && !stopped) accept();
    });
  }

  void close(const ConnectionPtr& c) {
    if (closeConnection(*c)) --openConnections;
  }

  // Which connections give way first to a newcomer, lower first: one that
  // lingers after its last reply, one whose peer is not taking its
  // replies, one that has not been answered yet (a silent peer's, say),
  // then a client's kept connection between its calls once it has been
  // idle for kKeptGrace. None for one busy with a request, nor for a kept
  // connection idle for less: its client may be sending its next call on
  // it right now, and a client does not send a POST again on a connection
  // closed under it (the call would fail). Clients drop kept connections
  // of their own after a few seconds (Node's after 4 s).
  static constexpr std::chrono::seconds kKeptGrace{5};
  static std::optional<int> closingRank(const Connection& c, std::chrono::steady_clock::time_point now) {
    if (c.closed) return std::nullopt;
    if (c.lingering) return 0;
    if (!c.waiting) return std::nullopt;
    if (c.replying) return 1;
    if (!c.everAnswered) return 2;
    if (now - c.waitingSince < kKeptGrace) return std::nullopt;
    return 3;
  }

  // Closes the connection of the lowest closingRank that has waited
  // longest; false when every open connection is busy with a request.
  bool closeLongestWaiting() {
    const auto now = std::chrono::steady_clock::now();
    ConnectionPtr chosen;
    std::pair<int, std::chrono::steady_clock::time_point> best;
    for (const auto& w : connections) {
      auto c = w.lock();
      if (!c) continue;
      const auto rank = closingRank(*c, now);
      if (!rank) continue;
      const std::pair key{*rank, c->waitingSince};
      if (!chosen || key < best) {
        chosen = c;
        best = key;
      }
    }
    if (!chosen) return false;
    close(chosen);
    return true;
  }

  void admit(std::vector<tcp::socket> sockets) {
    std::erase_if(connections, [](const auto& w) {
      auto c = w.lock();
      return !c || c->closed;
    });
    const auto owners = peerUids(sockets);
    for (size_t i = 0; i < sockets.size() && !stopped; ++i) admit(std::move(sockets[i]), owners[i]);
  }

  void admit(tcp::socket socket, std::optional<uint32_t> uid) {
    auto connection = std::make_shared<Connection>(std::move(socket));
    ++openConnections;
    connections.push_back(connection);
    if (!uid || *uid != geteuid()) {
      Log::mcp().info(uid ? "refused a peer of uid " + std::to_string(*uid) : "refused a peer of unknown owner");
      // Over the cap a refusal is not worth a descriptor held while it lingers.
      if (openConnections > maxConnections) return close(connection);
      sendRaw(connection, std::string(kForbiddenPeerReply), false);
      return;
    }
    // Only our own user's peers make room: others cannot push ours out.
    if (openConnections > maxConnections && !closeLongestWaiting()) {
      Log::mcp().info("refused a connection: all " + std::to_string(maxConnections) + " are busy");
      return close(connection);
    }
    // Replies go out whole in one write; nothing is gained by holding back
    // their last segment until the peer acknowledges the others.
    asio::error_code ignored;
    connection->socket.set_option(tcp::no_delay(true), ignored);
    // Fixed, so that the system does not grow it to megabytes for a peer
    // that never reads.
    connection->socket.set_option(asio::socket_base::send_buffer_size(kSendBufferBytes), ignored);
    process(connection);
  }

  // The connection waits on its peer, for a request or for replies to be
  // taken: from now on for at most the idle timeout, or the reply timeout,
  // however its bytes trickle in or out.
  void awaitPeer(const ConnectionPtr& c, bool reply = false) {
    if (c->waiting) return;
    c->waiting = true;
    c->replying = reply;
    c->waitingSince = std::chrono::steady_clock::now();
    const uint64_t wait = ++c->waits;
    c->deadline.expires_after(reply ? replyTimeout : idleTimeout);
    c->deadline.async_wait([this, weak = std::weak_ptr<Connection>(c), wait](const asio::error_code& ec) {
      auto c = weak.lock();
      if (ec || !c || !c->waiting || c->waits != wait) return;
      close(c);
    });
  }

  void stopWaiting(const ConnectionPtr& c) {
    c->waiting = false;
    c->replying = false;
    c->deadline.cancel();
    c->recheck.cancel();
  }

  // A reply of `size` bytes is with the socket, whole.
  static void replyHandedOut(Connection& c, size_t size) {
    c.everAnswered = true;
    c.handedOut += size;
    c.untakenReplyEnds.push_back(c.handedOut);
  }

  // Whether the peer has left more of the connection's replies in its
  // socket than it may: what the system has not delivered to the peer yet
  // is the tail of what was handed out.
  static bool peerIsBehind(Connection& c) {
    int queued = 0;
    if (::ioctl(c.socket.native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
    const uint64_t taken = c.handedOut - std::min<uint64_t>(c.handedOut, static_cast<uint64_t>(queued));
    while (!c.untakenReplyEnds.empty() && c.untakenReplyEnds.front() <= taken) c.untakenReplyEnds.pop_front();
    return c.untakenReplyEnds.size() > MCPHTTPServer::kMaxUntakenReplies ||
           static_cast<size_t>(queued) > MCPHTTPServer::kMaxUntakenBytes;
  }

  // No further request is read or answered until the peer catches up,
  // looked at again after a pause that grows to a tenth of a second; the
  // reply timeout ends the wait (awaitPeer).
  void awaitCatchingUp(const ConnectionPtr& c, std::chrono::milliseconds pause = std::chrono::milliseconds(1)) {
    // Caught waiting for the rest of a request: it waits on the replies now.
    if (c->waiting && !c->replying) stopWaiting(c);
    awaitPeer(c, true);
    c->recheck.expires_after(pause);
    c->recheck.async_wait([this, c, pause, wait = c->waits](const asio::error_code& ec) {
      if (ec || c->closed || c->waits != wait) return;
      if (peerIsBehind(*c)) return awaitCatchingUp(c, std::min(pause * 2, std::chrono::milliseconds(100)));
      stopWaiting(c);
      process(c);
    });
  }

  void read(const ConnectionPtr& c) {
    c->socket.async_read_some(asio::buffer(c->readBuffer), [this, c](const asio::error_code& ec, size_t n) {
      if (ec || n == 0) return close(c);
      c->framer.append(std::string_view(c->readBuffer.data(), n));
      process(c);
    });
  }

  // The next request of the connection: one already buffered behind the
  // last, or one still to be read.
  void process(const ConnectionPtr& c) {
    if (stopped) return close(c);
    if (peerIsBehind(*c)) return awaitCatchingUp(c);
    c->proof.clear();
    std::string bytes;
    switch (c->framer.next(bytes)) {
      case Framing::needMore:
        awaitPeer(c);
        return read(c);
      case Framing::invalid:
        stopWaiting(c);
        return sendRaw(c, std::string(kBadRequestReply), false);
      case Framing::lengthRequired:
        stopWaiting(c);
        return sendRaw(c, std::string(kLengthRequiredReply), false);
      case Framing::complete: break;
    }
    stopWaiting(c);
    auto request = parseHTTPRequest(bytes);
    if (!request) return sendRaw(c, std::string(kBadRequestReply), false);
    handle(c, std::move(*request));
  }

  void sendRaw(const ConnectionPtr& c, std::string text, bool keepAlive) {
    if (!c->proof.empty())
      text.insert(text.find("\r\n") + 2, std::string(kBridgeProofHeader) + ": " + c->proof + "\r\n");
    auto data = std::make_shared<std::string>(std::move(text));
    awaitPeer(c, true);
    asio::async_write(c->socket, asio::buffer(*data), [this, c, data, keepAlive](const asio::error_code& ec, size_t) {
      if (ec) return close(c);
      stopWaiting(c);
      replyHandedOut(*c, data->size());
      if (!keepAlive) return finish(c);
      process(c);
    });
  }

  // Ends a connection after its last reply. Closing with unread input
  // would reset the connection and could destroy the reply before the peer
  // reads it, so the sending side is shut first and what still arrives is
  // discarded for a moment.
  void finish(const ConnectionPtr& c) {
    c->lingering = true;
    asio::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_send, ignored);
    auto timer = std::make_shared<asio::steady_timer>(io, kLingerTime);
    timer->async_wait([this, c](const asio::error_code&) { close(c); });
    discard(c, timer);
  }

  void discard(const ConnectionPtr& c, const std::shared_ptr<asio::steady_timer>& timer) {
    c->socket.async_read_some(asio::buffer(c->readBuffer), [this, c, timer](const asio::error_code& ec, size_t n) {
      if (ec || n == 0) {
        timer->cancel();
        return close(c);
      }
      discard(c, timer);
    });
  }

  // A reply on a kept connection, from byte `from` on; then the
  // connection's next request.
  void write(const ConnectionPtr& c, std::shared_ptr<OutgoingReply> reply, size_t from = 0) {
    const size_t head = reply->head.size();
    std::array<asio::const_buffer, 2> buffers{asio::buffer(reply->head) + std::min(from, head),
                                              asio::buffer(reply->body) + (from > head ? from - head : 0)};
    awaitPeer(c, true);
    asio::async_write(c->socket, buffers, [this, c, reply](const asio::error_code& ec, size_t) {
      if (ec) return close(c);
      stopWaiting(c);
      replyHandedOut(*c, reply->size());
      process(c);
    });
  }
  void write(const ConnectionPtr& c, HTTPResponse response) { write(c, outgoing(*c, std::move(response))); }

  // A transport's completion, run on the worker whatever thread calls it.
  std::function<void(HTTPResponse)> onWorker(std::function<void(HTTPResponse)> f) {
    return [mailbox = mailbox, f = std::move(f)](HTTPResponse r) mutable {
      mailbox->post([f = std::move(f), r = std::move(r)]() mutable { f(std::move(r)); });
    };
  }

  // The reply to a request that changes nothing the worker keeps. It is
  // sent by the thread that completes it (the main thread, for a tool
  // call), so the answer does not wait for the worker to be woken and
  // scheduled; the worker then sends what the socket did not take at once
  // and reads the connection's next request.
  // `answered` runs on the worker with the time the reply left the
  // transport, taken before the peer can see it.
  using Answered = std::function<void(std::chrono::nanoseconds)>;
  std::function<void(HTTPResponse)> replyDirectly(const ConnectionPtr& c, Answered answered = {}) {
    if (!directRepliesEnabled())
      return onWorker([this, c, answered](HTTPResponse r) {
        if (answered) answered(clock());
        write(c, std::move(r));
      });
    return [this, mailbox = mailbox, c, answered](HTTPResponse r) {
      const auto at = clock();
      auto reply = outgoing(*c, std::move(r));
      const std::optional<size_t> sent = sendNow(*c, *reply, 0);
      mailbox->post([this, c, reply, sent, answered, at] {
        if (answered) answered(at);
        if (!sent) return close(c);
        if (*sent < reply->size()) return write(c, reply, *sent);
        replyHandedOut(*c, reply->size());
        process(c);
      });
    };
  }

  // ---- routing ----

  void handle(const ConnectionPtr& c, HTTPRequest request) {
    const std::string* nonce = request.header(kBridgeNonceHeader);
    if (nonce && !secret.empty() && !nonce->empty() && nonce->size() <= kMaxNonceBytes)
      c->proof = hmacSHA256(secret, *nonce);
    const std::string path = request.path.value_or("");
    if (path == kDiscoveryPath) return sendRaw(c, discoveryReply(port), true);
    if (path != "/mcp" && path != "/") return sendRaw(c, std::string(kNotFoundReply), false);
    const std::string* sent = request.header(kSessionHeader);
    if (!sent) {
      if (!readsOffWorker(request)) return serveWithoutSession(c, std::move(request), isInitializeRequest(request));
      return asio::post(readers, [this, mailbox = mailbox, c, request = std::move(request)]() mutable {
        const bool initialize = isInitializeRequest(request);
        mailbox->post([this, c, request = std::move(request), initialize]() mutable {
          serveWithoutSession(c, std::move(request), initialize);
        });
      });
    }
    auto it = sessions.find(*sent);
    if (it == sessions.end()) return sendRaw(c, std::string(kNotFoundReply), true);
    it->second.lastUsed = clock();
    it->second.used = true;
    ++it->second.inFlight;
    auto transport = it->second.transport;
    const std::string id = *sent;
    if (asciiLower(request.method) != "delete")
      return handOver(transport, std::move(request),
                      replyDirectly(c, [this, id, transport](auto at) { answered(id, transport, at); }));
    transport->handleRequest(request, onWorker([this, c, transport, id](HTTPResponse r) {
      answered(id, transport, clock());
      if (r.status == 200) {
        auto found = sessions.find(id);
        if (found != sessions.end() && found->second.transport == transport) {
          sessions.erase(found);
          updateCount();
        }
      }
      write(c, std::move(r));
    }));
  }

  // A body this large takes a transport a noticeable time to read (16 MiB
  // of JSON, a quarter second), so it is read, with what the transport
  // does next on the same thread, on a reader: the worker meanwhile serves
  // the other connections.
  static bool readsOffWorker(const HTTPRequest& request) {
    return request.body && request.body->size() >= kReadOffWorkerBytes;
  }

  // The request to its transport, here or on a reader (readsOffWorker);
  // transports take any thread, and `done` runs where the reply is made.
  void handOver(std::shared_ptr<MCPTransport> transport, HTTPRequest request, std::function<void(HTTPResponse)> done) {
    if (!readsOffWorker(request)) return transport->handleRequest(request, std::move(done));
    asio::post(readers, [transport = std::move(transport), request = std::move(request), done = std::move(done)] {
      transport->handleRequest(request, done);
    });
  }

  void serveWithoutSession(const ConnectionPtr& c, HTTPRequest request, bool initialize) {
    if (stopped) return close(c);
    if (initialize) return openSession(c, std::move(request));
    serveFallback(c, std::move(request));
  }

  void openSession(const ConnectionPtr& c, HTTPRequest request) {
    auto transport = std::make_shared<StatefulTransport>(checks);
    auto server = makeServer ? makeServer() : nullptr;
    if (server) transport->connect(server);
    handOver(transport, std::move(request), onWorker([this, c, server, transport](HTTPResponse r) {
      const std::string* id = nullptr;
      for (const auto& [name, value] : r.headers)
        if (name == kSessionHeader) id = &value;
      if (!id || stopped) {
        // Refused (by the origin check, say): nothing is kept.
        transport->disconnect();
        return write(c, std::move(r));
      }
      pruneIdleSessions();
      if (sessions.size() >= kMaxSessions) {
        // Every session has a request in flight: none is given up for a newcomer.
        logRefusal();
        transport->disconnect();
        return write(c, errorResponse(503, "Service Unavailable: too many sessions in use"));
      }
      sessions[*id] = Session{server, transport, clock(), false, 0, ++sessionsOpened};
      updateCount();
      Log::mcp().notice("session started id=" + *id + " total=" + std::to_string(sessions.size()));
      if (onSessionStarted) onSessionStarted();
      write(c, std::move(r));
    }));
  }

  void serveFallback(const ConnectionPtr& c, HTTPRequest request) {
    if (!fallback) {
      auto transport = std::make_shared<StatelessTransport>(checks);
      auto server = makeServer ? makeServer() : nullptr;
      if (server) transport->connect(server);
      fallback = Fallback{server, transport};
    }
    handOver(fallback->transport, std::move(request), replyDirectly(c));
  }

  // ---- sessions ----

  // A request of the session has its reply; the session counts as used
  // until then.
  void answered(const std::string& id, const std::shared_ptr<StatefulTransport>& transport,
                std::chrono::nanoseconds at) {
    auto it = sessions.find(id);
    if (it == sessions.end() || it->second.transport != transport) return;
    --it->second.inFlight;
    it->second.lastUsed = std::max(it->second.lastUsed, at);
  }

  // Which sessions go first to make room, lower first; none for a session
  // in use right now, which stays even when that leaves no room. Clients
  // mostly go without ending their session: one idle for more than
  // kRecentUse with no request in flight may be given up, one never used
  // since its initialize first.
  //
  // Of the sessions used within kRecentUse, the kKeptUsers opened first
  // are a floor that no newcomer evicts while another session is left: a
  // burst opens its sessions after them, so however many it opens and uses
  // it pushes out only its own, and an assistant idle between its calls
  // keeps its session. Every other recent session goes least recently used
  // first (a fresh one counts as used when it opened), so a newcomer keeps
  // its new session through thousands more before it makes its first call,
  // and a flood of initializes only pushes out its own.
  static std::optional<int> evictionRank(const Session& s, std::chrono::nanoseconds recent, uint64_t floorOpened) {
    if (s.inFlight > 0) return std::nullopt;
    if (s.lastUsed < recent) return s.used ? 1 : 0;
    return s.used && s.opened <= floorOpened ? 3 : 2;
  }

  // The latest opening among the kept users (evictionRank).
  uint64_t keptUsersFloor(std::chrono::nanoseconds recent) const {
    std::vector<uint64_t> users;
    for (const auto& [id, s] : sessions)
      if (s.used && s.lastUsed >= recent) users.push_back(s.opened);
    if (users.size() <= kKeptUsers) return std::numeric_limits<uint64_t>::max();
    std::nth_element(users.begin(), users.begin() + (kKeptUsers - 1), users.end());
    return users[kKeptUsers - 1];
  }

  // Refusals come in bursts: one line a second says how many there were.
  void logRefusal() {
    ++refusedSinceLog;
    const auto now = clock();
    if (lastRefusalLog && now - *lastRefusalLog < std::chrono::seconds(1)) return;
    Log::mcp().warning("session refused: all " + std::to_string(kMaxSessions) + " have a request in flight (" +
                       std::to_string(refusedSinceLog) + " refused)");
    lastRefusalLog = now;
    refusedSinceLog = 0;
  }

  // Drops the sessions idle for an hour (a tool call that runs longer is
  // no idleness), then makes room for one more by evicting by
  // evictionRank, least recently used first.
  void pruneIdleSessions() {
    const auto now = clock();
    const auto cutoff = now - std::chrono::nanoseconds(kIdleLimit);
    std::vector<std::string> idle;
    for (const auto& [id, s] : sessions)
      if (s.lastUsed < cutoff && s.inFlight == 0) idle.push_back(id);
    for (const auto& id : idle) evictSession(id);
    const auto recent = now - std::chrono::nanoseconds(kRecentUse);
    if (sessions.size() < kMaxSessions) return;
    const uint64_t floorOpened = keptUsersFloor(recent);
    while (sessions.size() >= kMaxSessions) {
      auto chosen = sessions.end();
      std::tuple<int, std::chrono::nanoseconds, uint64_t> best;
      for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        const auto rank = evictionRank(it->second, recent, floorOpened);
        if (!rank) continue;
        const std::tuple key{*rank, it->second.lastUsed, it->second.opened};
        if (chosen == sessions.end() || key < best) {
          chosen = it;
          best = key;
        }
      }
      if (chosen == sessions.end()) return;
      evictSession(chosen->first);
    }
  }

  void evictSession(std::string id) {  // a copy: callers pass keys of the map
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    auto transport = it->second.transport;
    sessions.erase(it);
    updateCount();
    Log::mcp().notice("session evicted id=" + id);
    transport->disconnect();
  }

  void shutDown() {
    stopped = true;
    asio::error_code ignored;
    acceptor.close(ignored);
    acceptTimer.cancel();
    std::vector<std::shared_ptr<MCPTransport>> transports;
    for (auto& [id, s] : sessions) transports.push_back(s.transport);
    sessions.clear();
    updateCount();
    if (fallback) transports.push_back(fallback->transport);
    fallback.reset();
    for (auto& t : transports) t->disconnect();
    for (auto& w : connections)
      if (auto c = w.lock()) close(c);
    connections.clear();
  }
};

MCPHTTPServer::MCPHTTPServer(uint16_t port, std::function<void()> onSessionStarted, ServerFactory makeServer,
                             Clock clock, Limits limits)
    : port_(port),
      core_(std::make_unique<Core>(port, sessionCount_, std::move(onSessionStarted), std::move(makeServer),
                                   std::move(clock), limits)) {}

MCPHTTPServer::~MCPHTTPServer() { core_->withdraw(); }

void MCPHTTPServer::announceAt(std::string path) { core_->announcement = std::move(path); }

void MCPHTTPServer::start() {
  Log::mcp().info("listener start port=" + std::to_string(port_));
  if (port_ == 0) {
    Log::mcp().fault("invalid port 0");
    throw MCPHTTPServerError(1, "invalid port 0");
  }
  core_->start();
}

void MCPHTTPServer::stop() {
  Core* core = core_.get();
  core->withdraw();
  core->mailbox->post([core] { core->shutDown(); });
}

}  // namespace tremvalo::mcp
