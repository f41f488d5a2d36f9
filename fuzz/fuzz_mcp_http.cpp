// Feeds arbitrary bytes to the MCP listener's request framing. The same
// bytes cut into reads anywhere must give the same requests and the same
// final verdict as one read holding them all; every framed request must
// parse or be refused without harm; the socket-table parser must survive
// any text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "services/mcp/HTTPFraming.h"
#include "services/mcp/PeerCredentials.h"

using namespace tremvalo::mcp;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  __builtin_trap();
}

struct Outcome {
  std::vector<std::string> requests;
  Framing last = Framing::needMore;
};

// Pulls requests until the framer wants more bytes or gives up.
void drain(RequestFramer& framer, Outcome& out) {
  std::string request;
  while (out.last != Framing::invalid && out.last != Framing::lengthRequired) {
    out.last = framer.next(request);
    if (out.last != Framing::complete) return;
    out.requests.push_back(request);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t seed = data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 4, size - 4);

  Outcome whole;
  RequestFramer one;
  one.append(bytes);
  drain(one, whole);

  Outcome cut;
  RequestFramer many;
  for (size_t at = 0; at < bytes.size() && cut.last != Framing::invalid && cut.last != Framing::lengthRequired;) {
    seed = seed * 1103515245u + 12345u;
    size_t len = 1 + (seed >> 16) % 97;
    std::string_view piece = bytes.substr(at, len);
    at += piece.size();
    many.append(piece);
    drain(many, cut);
  }
  if (cut.requests != whole.requests) fail("requests differ when the bytes arrive in pieces");
  if ((cut.last == Framing::invalid) != (whole.last == Framing::invalid) ||
      (cut.last == Framing::lengthRequired) != (whole.last == Framing::lengthRequired))
    fail("verdict differs when the bytes arrive in pieces");

  for (const auto& r : whole.requests) {
    if (r.size() > kMaxRequestBytes) fail("request over the size limit");
    if (auto parsed = parseHTTPRequest(r)) {
      if (parsed->method.empty() || !parsed->path) fail("parsed request without method or path");
      if (parsed->body && parsed->body->empty()) fail("empty body kept");
    }
  }
  (void)findSocketOwner(bytes, seed & 1, IPv4Endpoint{{127, 0, 0, 1}, 1}, IPv4Endpoint{{127, 0, 0, 1}, 19789});
  return 0;
}
