#include "services/mcp/HTTPFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tremvalo::mcp;

namespace {

struct Fed {
  std::vector<std::string> requests;
  Framing last = Framing::needMore;
};

// Feeds the reads one by one and pulls every request that becomes whole.
Fed feed(const std::vector<std::string>& reads) {
  RequestFramer framer;
  Fed out;
  std::string request;
  for (const auto& r : reads) {
    framer.append(r);
    while ((out.last = framer.next(request)) == Framing::complete) out.requests.push_back(request);
    if (out.last == Framing::invalid) break;
  }
  return out;
}

std::string post(const std::string& body, const std::string& lengthLine) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:19789\r\n" + lengthLine + "\r\n\r\n" + body;
}

}  // namespace

TEST(HTTPFraming, FramesByContentLength) {
  const std::string a = post("{\"a\":1}", "Content-Length: 7");
  const std::string b = "GET /.well-known/oauth-protected-resource HTTP/1.1\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> requests;
    Framing last;
  };
  const std::vector<Case> cases = {
      {"head over several reads", {"POST /mcp HT", "TP/1.1\r\nContent-Len", "gth: 2\r", "\n\r", "\nok"},
       {"POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\nok"}, Framing::needMore},
      {"body still short waits", {post("{\"a\"", "Content-Length: 7")}, {}, Framing::needMore},
      {"any letter case, spaces around the value", {post("12345", "cOnTeNt-LeNgTh:   5  ")},
       {post("12345", "cOnTeNt-LeNgTh:   5  ")}, Framing::needMore},
      {"the first duplicate counts", {post("abc", "Content-Length: +3\r\nContent-Length: 9")},
       {post("abc", "Content-Length: +3\r\nContent-Length: 9")}, Framing::needMore},
      {"no length means no body", {b}, {b}, Framing::needMore},
      {"two requests in one read, in order", {a + b}, {a, b}, Framing::needMore},
      {"bytes behind a request wait for the next", {a + b.substr(0, 10), b.substr(10)}, {a, b}, Framing::needMore},
      {"a negative length is refused", {post("hello", "Content-Length: -5")}, {}, Framing::invalid},
      // Counted as 0, the body would be served as a request of its own.
      {"a length that is not a number is refused", {post(b, "Content-Length: 5x")}, {}, Framing::invalid},
      {"so is one among readable duplicates", {post("abc", "Content-Length: 3\r\ncontent-length: three")}, {},
       Framing::invalid},
      {"so is an empty one", {post(b, "Content-Length:  ")}, {}, Framing::invalid},
      {"so is one beyond 64 bits", {post("", "Content-Length: 99999999999999999999999")}, {}, Framing::invalid},
      {"a head not in UTF-8 is refused", {"GET / HTTP/1.1\r\nX: \xff\r\n\r\n"}, {}, Framing::invalid},
      {"a request after a refused one is never framed", {a + "GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n" + b},
       {a}, Framing::invalid},
      // Counted as empty, a chunked body would be served as the next request.
      {"a chunked body asks for a length", {a + post("5\r\n" + b + "\r\n0\r\n\r\n", "Transfer-Encoding: chunked")},
       {a}, Framing::lengthRequired},
      {"so does any transfer coding, a length beside it or not",
       {post("abc", "Content-Length: 3\r\ntransfer-ENCODING : gzip, chunked") + b}, {}, Framing::lengthRequired},
  };
  for (const auto& c : cases) {
    Fed fed = feed(c.reads);
    EXPECT_EQ(fed.requests, c.requests) << c.name;
    EXPECT_EQ(fed.last, c.last) << c.name;
  }
}

TEST(HTTPFraming, RefusesOversizedHeadsAndRequests) {
  // 70,000 head bytes without their blank line, whether in one read or many.
  std::string head = "GET / HTTP/1.1\r\nX-Fill: " + std::string(70'000, 'a');
  EXPECT_EQ(feed({head}).last, Framing::invalid);
  std::vector<std::string> reads;
  for (size_t i = 0; i < head.size(); i += 4096) reads.push_back(head.substr(i, 4096));
  EXPECT_EQ(feed(reads).last, Framing::invalid);
  // A blank line that ends past 65,536 bytes is as bad as none.
  EXPECT_EQ(feed({head + "\r\n\r\n"}).last, Framing::invalid);

  // Head and body together may reach 16 MiB, not one byte more.
  std::string shortHead = "POST /mcp HTTP/1.1\r\nContent-Length: ";
  auto declaring = [&](size_t total) {
    std::string h = shortHead + std::string(8, '0');  // fixed-width length keeps the head size known
    size_t headSize = h.size() + 4;
    std::string digits = std::to_string(total - headSize);
    return shortHead + std::string(8 - digits.size(), '0') + digits + "\r\n\r\n";
  };
  EXPECT_EQ(feed({declaring(kMaxRequestBytes)}).last, Framing::needMore);
  EXPECT_EQ(feed({declaring(kMaxRequestBytes + 1)}).last, Framing::invalid);
}

TEST(HTTPFraming, ParsesRequests) {
  auto r = parseHTTPRequest(
      "POST  /mcp?x=1  HTTP/1.1\r\nHost:\t127.0.0.1:19789 \r\nmcp-session-id: A\r\nMCP-Session-Id: B\r\n"
      "X-Dup: 1\r\nX-Dup: 2\r\nno colon here\r\n\r\n{\"k\":\"\r\n\r\n\"}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->path, "/mcp");
  ASSERT_TRUE(r->header("host"));
  EXPECT_EQ(*r->header("HOST"), "127.0.0.1:19789");
  EXPECT_EQ(*r->header("Mcp-Session-Id"), "A") << "names differing in case are kept apart; the first is found";
  EXPECT_EQ(*r->header("x-dup"), "2") << "the same name in the same case replaces";
  EXPECT_EQ(r->headers.size(), 4u);
  EXPECT_EQ(r->body, "{\"k\":\"\r\n\r\n\"}") << "blank lines inside the body stay";

  auto bare = parseHTTPRequest("GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->body);
  EXPECT_EQ(parseHTTPRequest("GET ?/mcp HTTP/1.1\r\n\r\n")->path, "/mcp");
  EXPECT_FALSE(parseHTTPRequest("GET\r\n\r\n"));
  EXPECT_FALSE(parseHTTPRequest("GET / HTTP/1.1\r\n\r\n\xc3\x28"));
}

TEST(HTTPFraming, WritesReplies) {
  HTTPResponse r;
  r.status = 421;
  r.headers = {{"Content-Type", "application/json"}, {"MCP-Session-Id", "X"}};
  r.body = "{}";
  EXPECT_EQ(serializeResponse(r),
            "HTTP/1.1 421 Unknown\r\nContent-Type: application/json\r\nMCP-Session-Id: X\r\n"
            "Content-Length: 2\r\nConnection: keep-alive\r\n\r\n{}");
  r = HTTPResponse{202, {}, std::nullopt};
  EXPECT_EQ(serializeResponse(r), "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
  const std::vector<std::pair<int, std::string_view>> phrases = {
      {200, "OK"}, {400, "Bad Request"}, {403, "Unknown"}, {405, "Method Not Allowed"},
      {409, "Conflict"}, {415, "Unknown"}, {500, "Internal Server Error"}};
  for (auto [code, phrase] : phrases) EXPECT_EQ(statusText(code), phrase) << code;
  EXPECT_EQ(discoveryReply(19789),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 37\r\n\r\n"
            "{\"resource\":\"http://127.0.0.1:19789\"}");
}
