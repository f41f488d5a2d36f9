#pragma once
// The local MCP server's HTTP/1.1 listener: 127.0.0.1 only, requests framed
// by Content-Length (HTTPFraming.h) and handed to MCP transports
// (MCPProtocol.h); one stateful session per "MCP-Session-Id", at most
// kMaxSessions (a small record each: the transports share one set of
// checks, and the factory may hand every session the same protocol
// server), those idle for an hour dropped when the next one opens, and one
// shared session-less pair for requests that name no session.
//
// Assistants keep a session and go quiet for minutes between calls, and
// clients mostly go without ending theirs. A new session makes room by
// evicting, idle longest first, one not used since an initialize kRecentUse
// ago or more, else one with no request in flight and no reply within
// kRecentUse, else the one used least recently (an unused one as of its
// initialize) with no request in flight, leaving out a floor: the
// kKeptUsers sessions opened first among those used within kRecentUse,
// which go only when nothing else is left. A burst of sessions, used or
// not, thus pushes out only its own (the floor was there before it), an
// assistant idle between calls keeps its session, and a newcomer is
// served at once and keeps its session until thousands more have opened.
// One with a request in flight is never given up: when every one of
// kMaxSessions has one, the initialize is answered 503, nothing is evicted
// and the refusal is logged as a warning.
//
// A connection may wait for its next request (or for the rest of one) for
// the idle timeout, then it is closed. Its peer must take its replies: the
// socket's send buffer is kSendBufferBytes, and while more than
// kMaxUntakenReplies replies, or more than kMaxUntakenBytes bytes, are
// still in it, no further request of the connection is read or answered.
// A peer that leaves replies untaken (or one reply unsent) for the reply
// timeout is reset. Connections are capped below the descriptor limit; at
// the cap a new one takes the place of, longest waiting first, one that
// lingers after its last reply, else one whose peer is not taking its
// replies, else one waiting for its first request, else one waiting for a
// later one; with none of these it is closed at once.
// Accept errors are retried after a pause that grows to a second, so
// running out of descriptors does not spin the worker.
//
// Access: at accept the peer's socket is looked up in /proc/net/tcp and
// tcp6 (read once for all the connections waiting to be accepted); a peer
// owned by another uid than ours (or not found) is answered 403 and closed
// before anything is read. Host and Origin are checked by
// the transports against pages rebinding a name to 127.0.0.1.
//
// The other way round, a client may ask the server to prove it is this
// program: the server announces its port and a secret made at each start
// in a file only this user can read (announceAt), and a request carrying
// kBridgeNonceHeader is answered with kBridgeProofHeader, the hexadecimal
// HMAC-SHA256 of the nonce under that secret. Whoever else holds a port
// the client might try cannot answer so. Clients that ask nothing are
// served as before.
//
// Threads: one worker thread owns the acceptor, the connections, the
// sessions and the fallback; everything the listener does runs there, but
// for the transports' work on a request whose body is 64 KiB or more:
// reading megabytes of JSON takes a noticeable time, so that request goes
// to its transport on one of two reader threads (and, naming no session,
// is tested for an initialize there), and the other connections are
// served meanwhile.
// start() and stop() may be called from any thread; replies of transports
// may complete on any thread. A reply that changes no listener state (all
// but initialize and DELETE) is sent by the thread that completes it as far
// as the socket takes it at once; the rest, and everything else, is carried
// back to the worker. Requests
// of one connection are answered one after the other, in order; requests
// of different connections interleave, so a long tool call holds up only
// its own connection.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "services/mcp/MCPProtocol.h"

namespace tremvalo::mcp {

// start() failures: code 1 for a port that cannot be used, 2 for a socket
// that cannot be opened, bound or listened on (the system's text follows).
struct MCPHTTPServerError : std::runtime_error {
  MCPHTTPServerError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
  int code;
};

inline constexpr std::string_view kBridgeNonceHeader = "Tremvalo-Bridge-Nonce";
inline constexpr std::string_view kBridgeProofHeader = "Tremvalo-Bridge-Proof";

// Whether replies that change no listener state are sent by the thread
// that completes them (on by default). Off, every reply goes back to the
// worker to be sent: the round-trip benchmark compares the two ways.
void setDirectRepliesEnabled(bool enabled);
bool directRepliesEnabled();

struct ListenerLimits {
  // How long a connection may wait for a request to arrive whole.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
  // How long its peer may leave replies untaken (more than a connection may
  // have queued, or one not written whole) before the connection is reset.
  std::chrono::milliseconds replyTimeout{std::chrono::seconds(10)};
  // Open connections at most; 0: a quarter of the descriptor limit, at
  // most MCPHTTPServer::kMaxConnections, leaving the rest to the program
  // and to accepting.
  size_t maxConnections = 0;
};

class MCPHTTPServer {
 public:
  using ServerFactory = std::function<std::shared_ptr<MCPProtocolServer>()>;  // any thread
  using Clock = std::function<std::chrono::nanoseconds()>;                    // any thread

  static constexpr std::chrono::seconds kIdleLimit{3600};
  static constexpr size_t kMaxSessions = 4096;
  // A session answered last within this long is evicted to make room for
  // another only after every session idle longer.
  static constexpr std::chrono::minutes kRecentUse{10};
  // Sessions used within kRecentUse that outlast any burst opened after
  // them: the first opened of them, a quarter of the table.
  static constexpr size_t kKeptUsers = kMaxSessions / 4;

  // What one connection may have queued for a peer that does not read: the
  // socket's send buffer (the system doubles it for its bookkeeping), and
  // the replies and bytes left in it before the connection's next request
  // waits.
  static constexpr int kSendBufferBytes = 65'536;
  static constexpr size_t kMaxUntakenReplies = 8;
  static constexpr size_t kMaxUntakenBytes = 65'536;

  using Limits = ListenerLimits;
  static constexpr size_t kMaxConnections = 256;

  // The clock counts on while the machine sleeps (CLOCK_BOOTTIME) unless
  // one is handed in.
  MCPHTTPServer(uint16_t port, std::function<void()> onSessionStarted, ServerFactory makeServer,
                Clock clock = {}, Limits limits = {});
  // Stops and waits for the worker thread.
  ~MCPHTTPServer();
  MCPHTTPServer(const MCPHTTPServer&) = delete;
  MCPHTTPServer& operator=(const MCPHTTPServer&) = delete;

  // Makes start() write {"port":…,"secret":…} to `path`, a file in a
  // folder only this user may enter (mode 0600, written whole under
  // another name and renamed into place), and stop() remove it while it
  // still holds this start's secret. Before start().
  void announceAt(std::string path);
  // Binds 127.0.0.1:port (address reuse on, port reuse never, so a port
  // another socket listens on throws) and starts accepting. Once only.
  void start();
  // Closes the listener and every connection, drops and disconnects every
  // session and the fallback, and removes the announcement. Returns at
  // once.
  void stop();

  uint16_t port() const { return port_; }
  size_t sessionCount() const { return sessionCount_.load(); }

  // The clock used when none is handed in.
  static std::chrono::nanoseconds bootClock();

 private:
  struct Core;
  const uint16_t port_;
  std::atomic<size_t> sessionCount_{0};
  std::unique_ptr<Core> core_;
};

}  // namespace tremvalo::mcp
