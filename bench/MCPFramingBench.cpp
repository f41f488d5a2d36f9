// The MCP listener's request framing against the cheapest possible look at
// the same bytes: one memchr pass. A 16 MiB request arrives in 1 MiB reads
// (the largest read the listener asks for), and a burst of small pipelined
// requests arrives in one read; both are framed whole.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "services/mcp/HTTPFraming.h"

using namespace tremvalo::mcp;

namespace {

std::string bigRequest() {
  std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:19789\r\nContent-Type: application/json\r\nContent-Length: ";
  size_t body = kMaxRequestBytes - head.size() - 12;  // leaves room for the digits and the blank line
  std::string out = head + std::to_string(body) + "\r\n\r\n";
  out.resize(out.size() + body, 'x');
  return out;
}

std::string smallRequests(size_t count) {
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_timeline","arguments":{}}})";
  std::string one = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:19789\r\nContent-Type: application/json\r\n"
                    "MCP-Session-Id: 1B4E28BA-2FA1-41D2-883F-0016D3CCA427\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string out;
  for (size_t i = 0; i < count; ++i) out += one;
  return out;
}

void frameInReads(benchmark::State& state, const std::string& bytes, size_t readSize) {
  std::string request;
  for (auto _ : state) {
    RequestFramer framer;
    size_t framed = 0;
    for (size_t at = 0; at < bytes.size(); at += readSize) {
      framer.append(std::string_view(bytes).substr(at, readSize));
      while (framer.next(request) == Framing::complete) ++framed;
    }
    benchmark::DoNotOptimize(framed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void memchrPass(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    // A byte that never occurs, so the pass covers everything.
    benchmark::DoNotOptimize(std::memchr(bytes.data(), '\x01', bytes.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

const std::string& big() {
  static const std::string b = bigRequest();
  return b;
}
const std::string& burst() {
  static const std::string b = smallRequests(4000);
  return b;
}

void BM_Frame16MiBIn1MiBReads(benchmark::State& s) { frameInReads(s, big(), kMaxReadBytes); }
void BM_Memchr16MiB(benchmark::State& s) { memchrPass(s, big()); }
void BM_FramePipelinedBurst(benchmark::State& s) { frameInReads(s, burst(), burst().size()); }
void BM_MemchrPipelinedBurst(benchmark::State& s) { memchrPass(s, burst()); }

}  // namespace

BENCHMARK(BM_Frame16MiBIn1MiBReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memchr16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePipelinedBurst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrPipelinedBurst)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
