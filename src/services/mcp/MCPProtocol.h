#pragma once
// The Model Context Protocol as this program serves it: JSON-RPC 2.0
// messages answered by a protocol server object, carried over the
// streamable HTTP transport (plain JSON replies, no event streams).
//
// Threads: a protocol server object and its transports may be called from
// any thread; the listener calls them from its worker. Tool calls and
// resource reads are handed to the handlers with a completion that may be
// called later from any thread (the service answers them on the main
// thread). Everything else answers before handleMessage returns.
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"
#include "services/mcp/HTTPFraming.h"

namespace tremvalo::mcp {

// Ascending; initialize answers the client's version when it is one of
// these, else the newest.
inline constexpr std::array<std::string_view, 4> kSupportedProtocolVersions = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

inline constexpr std::string_view kSessionHeader = "MCP-Session-Id";

struct ServerIdentity {
  std::string name;
  std::string version;
  std::string instructions;
};

struct ToolEntry {
  std::string name;
  std::string description;
  Json inputSchema;  // an object
};

struct ResourceEntry {
  std::string name;
  std::string uri;
  std::string description;
  std::string mimeType;
};

// A tool's answer: MCP content items ({"type":"text","text":…} or
// {"type":"image","data":…,"mimeType":…}) in order, and whether it failed.
struct ToolCallResult {
  Json content = Json::array();
  bool isError = false;
};

struct ResourceContent {
  std::string uri;
  std::optional<std::string> mimeType;
  std::string text;
};

class MCPProtocolServer {
 public:
  struct Handlers {
    std::function<void(std::string name, Json arguments, std::function<void(ToolCallResult)> done)> callTool;
    std::function<void(std::string uri, std::function<void(ResourceContent)> done)> readResource;
  };

  MCPProtocolServer(ServerIdentity identity, std::vector<ToolEntry> tools,
                    std::vector<ResourceEntry> resources, Handlers handlers);

  // One JSON-RPC message. A request is answered with its response record;
  // a notification or a response from the client with none. Requests that
  // come before initialize are served.
  void handleMessage(const Json& message, std::function<void(std::optional<Json>)> done);

  const std::vector<ToolEntry>& tools() const { return tools_; }

 private:
  void handleRequest(const Json& id, const std::string& method, const Json& params,
                     std::function<void(std::optional<Json>)> done);

  const ServerIdentity identity_;
  const std::vector<ToolEntry> tools_;
  const std::vector<ResourceEntry> resources_;
  const Handlers handlers_;
};

// JSON-RPC error codes used here.
namespace rpc {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kServerError = -32000;
Json error(const Json& id, int code, std::string_view message);
}  // namespace rpc

// True for a POST whose body is one JSON object whose "method" is
// "initialize" (a batch never is).
bool isInitializeRequest(const HTTPRequest& request);

// A check a transport runs before it acts: none to go on, or the refusal.
// `initialize` tells whether the request is an initialize (isInitializeRequest).
using TransportCheck = std::function<std::optional<HTTPResponse>(const HTTPRequest&, bool initialize)>;
// One set of checks that many transports share (a listener's sessions).
using TransportChecks = std::shared_ptr<const std::vector<TransportCheck>>;

// Host must name this loopback port ("127.0.0.1:p", "localhost:p",
// "[::1]:p") and Origin, when sent, be one of the matching http origins:
// the guard against pages that rebind a name of theirs to 127.0.0.1. A
// request sending either of them twice is refused.
TransportCheck originCheck(uint16_t port);
TransportCheck contentTypeCheck();
TransportCheck protocolVersionCheck();

// A refusal as the transports write it: the status and a JSON-RPC error
// record with a null id.
HTTPResponse errorResponse(int status, std::string_view message, int code = rpc::kServerError);

// Made with std::make_shared: a reply that completes later keeps its transport.
class MCPTransport : public std::enable_shared_from_this<MCPTransport> {
 public:
  explicit MCPTransport(std::vector<TransportCheck> checks)
      : checks_(std::make_shared<const std::vector<TransportCheck>>(std::move(checks))) {}
  explicit MCPTransport(TransportChecks checks) : checks_(std::move(checks)) {}
  virtual ~MCPTransport() = default;

  void connect(std::shared_ptr<MCPProtocolServer> server);
  // Answers one request; `done` may run on another thread, later.
  void handleRequest(const HTTPRequest& request, std::function<void(HTTPResponse)> done);
  // Drops the server; later requests are refused.
  void disconnect();

 protected:
  // The transport's own check after the pipeline (the session check).
  virtual std::optional<HTTPResponse> sessionCheck(const HTTPRequest&, bool initialize) { return std::nullopt; }
  virtual std::optional<HTTPResponse> handleDelete(const HTTPRequest&);
  // A new session id for an initialize, or none.
  virtual std::optional<std::string> beginInitialize() { return std::nullopt; }
  virtual void initializeFailed() {}

 private:
  // `parsed`: the POST's body read as JSON.
  void handlePost(json::Decoded<Json> parsed, std::function<void(HTTPResponse)> done);
  std::shared_ptr<MCPProtocolServer> server() const;

  const TransportChecks checks_;
  mutable std::mutex mutex_;
  std::shared_ptr<MCPProtocolServer> server_;
};

// One MCP session: the id is assigned by a successful initialize and sent
// back in "MCP-Session-Id"; a DELETE ends the session with 200.
class StatefulTransport : public MCPTransport {
 public:
  using MCPTransport::MCPTransport;
  std::optional<std::string> sessionId() const;

 protected:
  std::optional<HTTPResponse> sessionCheck(const HTTPRequest&, bool initialize) override;
  std::optional<HTTPResponse> handleDelete(const HTTPRequest&) override;
  std::optional<std::string> beginInitialize() override;
  void initializeFailed() override;

 private:
  mutable std::mutex idMutex_;
  std::optional<std::string> sessionId_;
};

// Requests that name no session, answered without any state kept between them.
class StatelessTransport : public MCPTransport {
 public:
  using MCPTransport::MCPTransport;
};

}  // namespace tremvalo::mcp
