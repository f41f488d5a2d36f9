#pragma once
// Who is on the other end of a loopback TCP connection. The kernel lists
// every TCP socket in /proc/net/tcp and /proc/net/tcp6 with its owner's uid;
// the peer's socket is the entry whose local endpoint is the peer's address
// and whose remote endpoint is ours. Pure parsing; reading the files is the
// caller's business (peerUid in MCPHTTPServer.cpp).
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tremvalo::mcp {

// An IPv4 endpoint: the address as the four bytes on the wire
// (127.0.0.1 is {127, 0, 0, 1}) and the port as a number.
struct IPv4Endpoint {
  std::array<uint8_t, 4> address{};
  uint16_t port = 0;
};

// The uid owning the socket whose local endpoint is `peer` and whose remote
// endpoint is `ours`, in the text of /proc/net/tcp (`ipv6` false) or
// /proc/net/tcp6 (`ipv6` true, where IPv4 endpoints appear v4-mapped).
// Sockets in TIME_WAIT are skipped: the kernel lists them without an owner.
std::optional<uint32_t> findSocketOwner(std::string_view table, bool ipv6, const IPv4Endpoint& peer,
                                        const IPv4Endpoint& ours);

// The same for many connections at once, each a (peer, ours) pair, in one
// pass over the table: one owner (or none) per connection, in order. The
// tables list every socket of the machine, so connections that arrive
// together are looked up together.
std::vector<std::optional<uint32_t>> findSocketOwners(
    std::string_view table, bool ipv6, const std::vector<std::pair<IPv4Endpoint, IPv4Endpoint>>& connections);

}  // namespace tremvalo::mcp
