#include "services/mcp/MCPProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/base/Uuid.h"
#include "core/platform/json/JsonReader.h"

using namespace tremvalo;
using namespace tremvalo::mcp;

namespace {

std::shared_ptr<MCPProtocolServer> makeServer() {
  MCPProtocolServer::Handlers handlers;
  handlers.callTool = [](std::string name, Json args, std::function<void(ToolCallResult)> done) {
    ToolCallResult r;
    r.content.push_back(Json{{"type", "text"}, {"text", name + ":" + args.dump()}});
    r.isError = name == "fails";
    done(std::move(r));
  };
  handlers.readResource = [](std::string uri, std::function<void(ResourceContent)> done) {
    done({uri, "application/json", "[]"});
  };
  return std::make_shared<MCPProtocolServer>(
      ServerIdentity{"tremvalo-studio", "1.0.0", "Be brief."},
      std::vector<ToolEntry>{{"get_timeline", "Reads the timeline", Json{{"type", "object"}}}},
      std::vector<ResourceEntry>{{"Video Models", "tremvalo://models/video", "Video", "application/json"}},
      std::move(handlers));
}

HTTPRequest post(const std::string& body, std::vector<std::pair<std::string, std::string>> extra = {}) {
  HTTPRequest r;
  r.method = "POST";
  r.path = "/mcp";
  r.headers = {{"Host", "127.0.0.1:19789"}, {"Content-Type", "application/json; charset=utf-8"}};
  for (auto& h : extra) r.headers.push_back(std::move(h));
  r.body = body;
  return r;
}

HTTPResponse send(MCPTransport& t, const HTTPRequest& r) {
  std::optional<HTTPResponse> out;
  t.handleRequest(r, [&](HTTPResponse x) { out = std::move(x); });
  EXPECT_TRUE(out) << "answered at once";
  return out.value_or(HTTPResponse{});
}

Json bodyOf(const HTTPResponse& r) {
  if (!r.body) return nullptr;
  auto j = json::parse(*r.body);
  return j ? *j : Json("unparsable");
}

const std::string kInit = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";

std::shared_ptr<StatefulTransport> session() {
  auto t = std::make_shared<StatefulTransport>(
      std::vector<TransportCheck>{originCheck(19789), contentTypeCheck(), protocolVersionCheck()});
  t->connect(makeServer());
  return t;
}

}  // namespace

TEST(MCPProtocol, TransportChecksRefuseWithTheirMessages) {
  struct Case {
    const char* name;
    HTTPRequest request;
    int status;
    std::string message;
  };
  auto without = [](HTTPRequest r, const char* name) {
    std::erase_if(r.headers, [&](auto& h) { return h.first == name; });
    return r;
  };
  auto with = [](HTTPRequest r, const char* name, const char* value) {
    for (auto& h : r.headers)
      if (h.first == name) h.second = value;
    return r;
  };
  // As the listener reads it off the wire: a repeated line replaces the
  // value before it, and a repeat in other letters stands beside it.
  auto wire = [](const std::string& headLines) {
    const std::string raw = "POST /mcp HTTP/1.1\r\nContent-Type: application/json\r\n" + headLines + "\r\n" + kInit;
    return parseHTTPRequest(raw).value();
  };
  const std::vector<Case> cases = {
      {"foreign host", with(post(kInit), "Host", "evil:19789"), 421,
       "Misdirected Request: Host header not allowed"},
      {"host of another port", with(post(kInit), "Host", "localhost:19790"), 421,
       "Misdirected Request: Host header not allowed"},
      {"foreign origin", post(kInit, {{"Origin", "http://example.invalid"}}), 403, "Forbidden: Origin not allowed"},
      {"origin without scheme", post(kInit, {{"Origin", "127.0.0.1:19789"}}), 403, "Forbidden: Origin not allowed"},
      {"not JSON", with(post(kInit), "Content-Type", "text/plain"), 415, "Unsupported Media Type: Content-Type must be application/json"},
      {"no content type", without(post(kInit), "Content-Type"), 415,
       "Unsupported Media Type: Content-Type must be application/json"},
      {"unknown protocol version", post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", {{"mcp-protocol-version", "1999-01-01"}}),
       400, "Bad Request: Unsupported protocol version: 1999-01-01. Supported: 2024-11-05, 2025-03-26, 2025-06-18, 2025-11-25"},
      {"no session yet", post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"), 400, "Bad Request: Session not initialized"},
      {"no host", without(post(kInit), "Host"), 400, "Bad Request: missing Host header"},
      {"no host, a good origin", without(post(kInit, {{"Origin", "http://127.0.0.1:19789"}}), "Host"), 400,
       "Bad Request: missing Host header"},
      {"host twice, the good one last", wire("Host: evil:19789\r\nHost: 127.0.0.1:19789\r\n"), 400,
       "Bad Request: repeated Host header"},
      {"host twice in other letters", wire("Host: 127.0.0.1:19789\r\nhost: 127.0.0.1:19789\r\n"), 400,
       "Bad Request: repeated Host header"},
      {"origin twice, the good one last",
       wire("Host: 127.0.0.1:19789\r\nOrigin: http://evil\r\nOrigin: http://127.0.0.1:19789\r\n"), 400,
       "Bad Request: repeated Origin header"},
      {"origin twice, the good one first",
       wire("Host: 127.0.0.1:19789\r\nORIGIN: http://127.0.0.1:19789\r\norigin: http://evil\r\n"), 400,
       "Bad Request: repeated Origin header"},
  };
  for (const auto& c : cases) {
    auto t = session();
    HTTPResponse r = send(*t, c.request);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(bodyOf(r)["error"]["message"], c.message) << c.name;
    EXPECT_EQ(bodyOf(r)["id"], nullptr) << c.name;
    EXPECT_FALSE(t->sessionId()) << c.name << ": a refused initialize opens no session";
  }
  // Loopback names of this port pass, with or without an Origin.
  for (auto [host, origin] : {std::pair{"localhost:19789", "http://[::1]:19789"}, {"[::1]:19789", "http://localhost:19789"}}) {
    auto t = session();
    EXPECT_EQ(send(*t, with(post(kInit, {{"Origin", origin}}), "Host", host)).status, 200) << host;
  }
  EXPECT_EQ(send(*session(), wire("Host: 127.0.0.1:19789\r\nOrigin: http://127.0.0.1:19789\r\n")).status, 200);
}

TEST(MCPProtocol, SessionLifecycle) {
  auto t = session();
  HTTPResponse init = send(*t, post(kInit));
  ASSERT_EQ(init.status, 200);
  const std::string* id = init.header("MCP-Session-Id");
  ASSERT_TRUE(id);
  EXPECT_EQ(uuid::canonical(*id), *id) << "an upper-case UUID";
  Json result = bodyOf(init)["result"];
  EXPECT_EQ(result["protocolVersion"], "2025-06-18");
  EXPECT_EQ(result["serverInfo"], (Json{{"name", "tremvalo-studio"}, {"version", "1.0.0"}}));
  EXPECT_EQ(result["instructions"], "Be brief.");
  EXPECT_EQ(result["capabilities"].dump(),
            R"({"tools":{"listChanged":false},"resources":{"subscribe":false,"listChanged":false}})");

  auto withId = [&](const std::string& body) { return post(body, {{"MCP-Session-Id", *id}, {"MCP-Protocol-Version", "2025-06-18"}}); };
  EXPECT_EQ(send(*t, post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})")).status, 400)
      << "the session header is required";
  HTTPResponse note = send(*t, withId(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  EXPECT_EQ(note.status, 202);
  EXPECT_FALSE(note.body);
  HTTPResponse other = send(*t, post(R"({"jsonrpc":"2.0","id":3,"method":"ping"})", {{"MCP-Session-Id", "X"}}));
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(bodyOf(other)["error"]["message"], "Not Found: Invalid or expired session ID");

  HTTPRequest get = withId("");
  get.method = "GET";
  get.body.reset();
  EXPECT_EQ(send(*t, get).status, 405);
  HTTPRequest del = get;
  del.method = "DELETE";
  EXPECT_EQ(send(*t, del).status, 200);
  EXPECT_FALSE(t->sessionId());
}

TEST(MCPProtocol, AnswersMethods) {
  auto transport = std::make_shared<StatelessTransport>(
      std::vector<TransportCheck>{originCheck(19789), contentTypeCheck(), protocolVersionCheck()});
  StatelessTransport& t = *transport;
  t.connect(makeServer());
  auto call = [&](const std::string& body) { return bodyOf(send(t, post(body))); };

  // Requests before any initialize are served.
  EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":"a","method":"tools/list"})")["result"].dump(),
            R"({"tools":[{"name":"get_timeline","description":"Reads the timeline","inputSchema":{"type":"object"}}]})");
  EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_timeline","arguments":{"x":1}}})")["result"].dump(),
            R"({"content":[{"type":"text","text":"get_timeline:{\"x\":1}"}]})")
      << "a successful result carries no error flag";
  EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"fails"}})")["result"]["isError"], true);
  EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"tremvalo://models/video"}})")["result"].dump(),
            R"({"contents":[{"uri":"tremvalo://models/video","mimeType":"application/json","text":"[]"}]})");
  EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})")["result"]["resources"][0]["uri"],
            "tremvalo://models/video");

  struct Case {
    const char* body;
    int code;
  };
  for (auto c : std::vector<Case>{{R"({"jsonrpc":"2.0","id":1,"method":"prompts/list"})", rpc::kMethodNotFound},
                                  {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", rpc::kInvalidRequest},
                                  {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", rpc::kInvalidRequest},
                                  {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})", rpc::kInvalidParams},
                                  {R"([1])", rpc::kInvalidRequest}}) {
    Json answer = call(c.body);
    if (answer.is_array()) answer = answer[0];
    EXPECT_EQ(answer["error"]["code"], c.code) << c.body;
  }
  HTTPResponse bad = send(t, post("{nope"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bodyOf(bad)["error"]["code"], rpc::kParseError);

  // A batch answers its requests in order and leaves its notifications out.
  Json batch = call(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/x"},{"jsonrpc":"2.0","id":2,"method":"ping"}])");
  ASSERT_TRUE(batch.is_array());
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[1]["id"], 2);

  // Versions: the client's when supported, else the newest.
  for (auto [asked, answered] : {std::pair{"2024-11-05", "2024-11-05"}, {"2025-11-25", "2025-11-25"}, {"2030-01-01", "2025-11-25"}}) {
    Json init = call(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")") + asked + "\"}}");
    EXPECT_EQ(init["result"]["protocolVersion"], answered) << asked;
  }
}
