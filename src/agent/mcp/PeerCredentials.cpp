/*
 * Finds which user owns the other end of a local TCP connection by searching the text of the
 * kernel's socket table. findSocketOwner() walks the table row by row, fields() splits a row into
 * columns, and sameEndpoint() decodes the hexadecimal addresses for comparison. A row that cannot
 * be read is skipped, and no match gives nullopt.
 */
#include "agent/mcp/PeerCredentials.h"

#include <charconv>
#include <cstring>
#include <vector>

namespace tremvalo::mcp {

namespace {

// Linux prints uid 0 for sockets in this state, whatever user had them, so such a row must not
// answer.
constexpr std::string_view kTimeWait = "06";

std::optional<uint32_t> hexWord(std::string_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  // Trailing characters count as failure, so "4Dxy" is refused and not read as 4D.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "0100007F:4D4D" (or its 32-digit IPv6 form) against an IPv4 endpoint. The
// kernel prints each 32-bit word of the address as it lies in memory, so the
// word's bytes in host order are the address bytes.
bool sameEndpoint(std::string_view field, bool ipv6, const IPv4Endpoint& endpoint) {
  size_t colon = field.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view address = field.substr(0, colon);
  auto port = hexWord(field.substr(colon + 1));
  if (!port || *port != endpoint.port) return false;
  size_t words = ipv6 ? 4 : 1;
  if (address.size() != words * 8) return false;
  uint8_t bytes[16];
  for (size_t w = 0; w < words; ++w) {
    auto word = hexWord(address.substr(w * 8, 8));
    if (!word) return false;
    // On a little-endian machine 0100007F is stored as the bytes 7F 00 00 01, which is 127.0.0.1.
    std::memcpy(bytes + w * 4, &*word, 4);
  }
  if (!ipv6) return std::memcmp(bytes, endpoint.address.data(), 4) == 0;
  // An IPv6 socket shows an IPv4 peer as ::ffff:a.b.c.d; other IPv6 addresses do not match.
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(bytes, kMappedPrefix, 12) == 0 &&
         std::memcmp(bytes + 12, endpoint.address.data(), 4) == 0;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t b = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > b) out.push_back(line.substr(b, i - b));
  }
  return out;
}

}  // namespace

std::optional<uint32_t> findSocketOwner(std::string_view table, bool ipv6, const IPv4Endpoint& peer,
                                        const IPv4Endpoint& ours) {
  // Columns: sl, local_address, rem_address, st, tx:rx, tr:when, retrnsmt, uid, ...
  while (!table.empty()) {
    size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    auto f = fields(line);
    // The uid is column 7, hence at least eight fields.
    if (f.size() < 8 || f[3] == kTimeWait) continue;
    // The row wanted has the peer as its local side. The reversed row is our own socket and would
    // give our uid. The heading row drops out here, as "local_address" has no colon.
    if (!sameEndpoint(f[1], ipv6, peer) || !sameEndpoint(f[2], ipv6, ours)) continue;
    uint32_t uid = 0;
    auto [p, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
    if (ec != std::errc() || p != f[7].data() + f[7].size()) continue;
    return uid;
  }
  return std::nullopt;
}

}  // namespace tremvalo::mcp
