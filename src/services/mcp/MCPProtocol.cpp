/*
 * Turns HTTP requests into JSON-RPC messages and the answers back into HTTP responses. A transport
 * parses a POST body once, runs the shared checks and then its own session check, and only then
 * hands the messages to the connected protocol server. Replies are gathered by position until the
 * last has arrived, and then one HTTP response is written. The protocol server holds only const
 * data and so needs no lock, while a transport guards its server pointer and its session id with
 * separate mutexes. Refusals by a check are HTTP error statuses; an error in a single message
 * travels inside a 200.
 */
#include "services/mcp/MCPProtocol.h"

#include <algorithm>

#include "core/platform/base/Uuid.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/json/JsonWriter.h"

namespace tremvalo::mcp {

namespace rpc {

// Callers pass a null `id` when no usable id was read, as JSON-RPC 2.0 asks; otherwise the
// client's id goes back with its type unchanged, since 7 and "7" are different ids.
Json error(const Json& id, int code, std::string_view message) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["error"] = Json{{"code", code}, {"message", std::string(message)}};
  return out;
}

namespace {
Json result(const Json& id, Json value) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["result"] = std::move(value);
  return out;
}
}  // namespace

}  // namespace rpc

namespace {

// Case is ignored, so "post" is judged by contentTypeCheck and dispatched by handleRequest just as
// "POST" is.
bool isMethod(const HTTPRequest& request, std::string_view method) {
  return equalsIgnoringCase(request.method, method);
}

// Strips spaces only, not tabs. The result is a view into the caller's characters and must not
// outlive them.
std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The type tests come first because get_ref throws when the value is not a string.
bool isInitializeMessage(const Json& message) {
  if (!message.is_object()) return false;
  auto m = message.find("method");
  return m != message.end() && m->is_string() && m->get_ref<const std::string&>() == "initialize";
}

// The mere presence of "id" counts, even a null one, which handleMessage then answers with an
// error. An initialize without an id is a notification and starts no session.
bool isRequestMessage(const Json& message) {
  return message.is_object() && message.contains("method") && message.contains("id");
}

std::string supportedVersionsText() {
  std::string out;
  for (auto v : kSupportedProtocolVersions) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

// A body that cannot be written becomes a 500 with the writer's message, so the client still gets
// a JSON answer.
HTTPResponse jsonResponse(int status, const Json& body) {
  auto text = json::write(body);
  if (!text) return errorResponse(500, "Internal Server Error: " + text.error().message);
  HTTPResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(*text);
  return r;
}

Json toolEntryJSON(const ToolEntry& tool) {
  return Json{{"name", tool.name}, {"description", tool.description}, {"inputSchema", tool.inputSchema}};
}

Json resourceEntryJSON(const ResourceEntry& r) {
  return Json{{"name", r.name}, {"uri", r.uri}, {"description", r.description}, {"mimeType", r.mimeType}};
}

}  // namespace

// Parses the body itself, for callers that hold only the request; MCPTransport::handleRequest
// makes the same test on the body it has already parsed.
bool isInitializeRequest(const HTTPRequest& request) {
  if (!isMethod(request, "POST") || !request.body) return false;
  auto parsed = json::parse(*request.body);
  return parsed && isInitializeMessage(*parsed);
}

// `status` is for HTTP and `code` for JSON-RPC: an unreadable body, for example, gives status 400
// with code -32700.
HTTPResponse errorResponse(int status, std::string_view message, int code) {
  HTTPResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = json::write(rpc::error(nullptr, code, message)).value();
  return r;
}

// The allowed values are built once and captured by copy, because the check outlives this call.
// The comparison is exact and includes the port: for port 8000, "localhost:8000" passes, while
// "localhost" alone gets 421.
TransportCheck originCheck(uint16_t port) {
  std::string p = std::to_string(port);
  std::array<std::string, 3> hosts = {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p};
  std::array<std::string, 3> origins = {"http://" + hosts[0], "http://" + hosts[1], "http://" + hosts[2]};
  return [hosts, origins](const HTTPRequest& request, bool) -> std::optional<HTTPResponse> {
    // Two values would leave which one is judged to the order of checks.
    for (const char* name : {"Host", "Origin"})
      if (request.repeats(name)) return errorResponse(400, std::string("Bad Request: repeated ") + name + " header");
    // Every HTTP/1.1 client names the host; a request that does not is
    // refused as the protocol asks, never judged as if it were loopback.
    const auto* host = request.header("Host");
    if (!host) return errorResponse(400, "Bad Request: missing Host header");
    if (std::find(hosts.begin(), hosts.end(), *host) == hosts.end())
      return errorResponse(421, "Misdirected Request: Host header not allowed");
    // A missing Origin passes, since clients other than browsers commonly send none. Host and
    // Origin are matched separately, so they may use different loopback names.
    if (const auto* origin = request.header("Origin");
        origin && std::find(origins.begin(), origins.end(), *origin) == origins.end())
      return errorResponse(403, "Forbidden: Origin not allowed");
    return std::nullopt;
  };
}

TransportCheck contentTypeCheck() {
  return [](const HTTPRequest& request, bool) -> std::optional<HTTPResponse> {
    if (!isMethod(request, "POST")) return std::nullopt;
    const auto* type = request.header("Content-Type");
    std::string_view mediaType = type ? std::string_view(*type) : std::string_view();
    // Parameters are cut off before comparing: "application/json ; charset=utf-8" becomes
    // "application/json". Without a ';' find gives npos and substr keeps the whole value.
    mediaType = trimSpaces(mediaType.substr(0, mediaType.find(';')));
    if (type && mediaType == "application/json") return std::nullopt;
    return errorResponse(415, "Unsupported Media Type: Content-Type must be application/json");
  };
}

TransportCheck protocolVersionCheck() {
  return [](const HTTPRequest& request, bool initialize) -> std::optional<HTTPResponse> {
    // An initialize negotiates its version in the body, so the header is not judged there. On
    // other requests a missing header passes and only an unsupported value is refused.
    if (initialize) return std::nullopt;
    const auto* version = request.header("MCP-Protocol-Version");
    if (!version) return std::nullopt;
    if (std::find(kSupportedProtocolVersions.begin(), kSupportedProtocolVersions.end(), *version) !=
        kSupportedProtocolVersions.end())
      return std::nullopt;
    return errorResponse(400, "Bad Request: Unsupported protocol version: " + *version +
                                  ". Supported: " + supportedVersionsText());
  };
}

// ---- protocol server ----

MCPProtocolServer::MCPProtocolServer(ServerIdentity identity, std::vector<ToolEntry> tools,
                                     std::vector<ResourceEntry> resources, Handlers handlers)
    : identity_(std::move(identity)),
      tools_(std::move(tools)),
      resources_(std::move(resources)),
      handlers_(std::move(handlers)) {}

// Validates the envelope, then passes real requests on. The id is read before anything else is
// judged so that later errors can carry it: {"jsonrpc":"1.0","id":7} is refused with id 7.
void MCPProtocolServer::handleMessage(const Json& message, std::function<void(std::optional<Json>)> done) {
  if (!message.is_object()) return done(rpc::error(nullptr, rpc::kInvalidRequest, "Invalid Request"));
  auto idIt = message.find("id");
  bool hasId = idIt != message.end();
  // Ids are strings or integers; anything else cannot be answered by id.
  Json id = hasId && (idIt->is_string() || idIt->is_number_integer()) ? *idIt : Json(nullptr);
  auto version = message.find("jsonrpc");
  // An id that is present but unusable (null, 1.5, true, an object) has become null by now and is
  // refused. A message with no id at all goes on, as it may be a notification.
  if (version == message.end() || *version != "2.0" || (hasId && id.is_null()))
    return done(rpc::error(id, rpc::kInvalidRequest, "Invalid Request"));
  auto method = message.find("method");
  if (method == message.end()) {
    // A response from the client (to a request this server never sends).
    if (message.contains("result") || message.contains("error")) return done(std::nullopt);
    return done(rpc::error(id, rpc::kInvalidRequest, "Invalid Request"));
  }
  if (!method->is_string()) return done(rpc::error(id, rpc::kInvalidRequest, "Invalid Request"));
  // Notifications (initialized, cancelled, …) need no answer and change nothing here.
  if (!hasId) return done(std::nullopt);
  // Null params count as absent and become an empty object; an array is refused. This comes after
  // the notification test, so a notification with bad params still gets no reply.
  auto params = message.find("params");
  if (params != message.end() && !params->is_object() && !params->is_null())
    return done(rpc::error(id, rpc::kInvalidParams, "Invalid params"));
  Json p = params != message.end() && params->is_object() ? *params : Json::object();
  handleRequest(id, method->get<std::string>(), p, std::move(done));
}

// `params` is an object by now, as handleMessage sees to, so the lookups below need no type test
// of their own. `id` refers to a local of handleMessage; whatever answers later must copy it.
void MCPProtocolServer::handleRequest(const Json& id, const std::string& method, const Json& params,
                                      std::function<void(std::optional<Json>)> done) {
  if (method == "initialize") {
    // The list is ascending, so back() is the newest. A client asking for "2025-03-26" gets that
    // back; one asking for "1999-01-01", or for nothing, gets "2025-11-25".
    std::string chosen(kSupportedProtocolVersions.back());
    if (auto v = params.find("protocolVersion"); v != params.end() && v->is_string()) {
      const auto& asked = v->get_ref<const std::string&>();
      if (std::find(kSupportedProtocolVersions.begin(), kSupportedProtocolVersions.end(), asked) !=
          kSupportedProtocolVersions.end())
        chosen = asked;
    }
    Json result = Json::object();
    result["protocolVersion"] = chosen;
    // The tool and resource lists are const for the life of this object, so no change notices are
    // announced.
    result["capabilities"] = Json{{"tools", {{"listChanged", false}}},
                                  {"resources", {{"subscribe", false}, {"listChanged", false}}}};
    result["serverInfo"] = Json{{"name", identity_.name}, {"version", identity_.version}};
    if (!identity_.instructions.empty()) result["instructions"] = identity_.instructions;
    return done(rpc::result(id, std::move(result)));
  }
  if (method == "ping") return done(rpc::result(id, Json::object()));
  if (method == "tools/list") {
    Json list = Json::array();
    for (const auto& tool : tools_) list.push_back(toolEntryJSON(tool));
    return done(rpc::result(id, Json{{"tools", std::move(list)}}));
  }
  if (method == "resources/list") {
    Json list = Json::array();
    for (const auto& r : resources_) list.push_back(resourceEntryJSON(r));
    return done(rpc::result(id, Json{{"resources", std::move(list)}}));
  }
  if (method == "tools/call") {
    auto name = params.find("name");
    auto args = params.find("arguments");
    if (name == params.end() || !name->is_string() ||
        (args != params.end() && !args->is_object() && !args->is_null()))
      return done(rpc::error(id, rpc::kInvalidParams, "Invalid params: tools/call needs a name and an arguments object"));
    Json arguments = args != params.end() && args->is_object() ? *args : Json::object();
    // Holds copies of `id` and `done`, because the handler may answer long after this call has
    // returned. A failed tool is still a JSON-RPC result, marked by "isError", which is left out
    // on success.
    auto finish = [id, done](ToolCallResult r) {
      Json result = Json::object();
      result["content"] = std::move(r.content);
      if (r.isError) result["isError"] = true;
      done(rpc::result(id, std::move(result)));
    };
    // Calling an empty std::function would throw, so a server made without a tool handler answers
    // like one that does not know the tool.
    if (!handlers_.callTool) {
      ToolCallResult r;
      r.content.push_back(Json{{"type", "text"}, {"text", "Unknown tool: " + name->get<std::string>()}});
      r.isError = true;
      return finish(std::move(r));
    }
    return handlers_.callTool(name->get<std::string>(), std::move(arguments), std::move(finish));
  }
  if (method == "resources/read") {
    auto uri = params.find("uri");
    if (uri == params.end() || !uri->is_string())
      return done(rpc::error(id, rpc::kInvalidParams, "Invalid params: resources/read needs a uri"));
    auto finish = [id, done](ResourceContent c) {
      Json item = Json::object();
      item["uri"] = c.uri;
      if (c.mimeType) item["mimeType"] = *c.mimeType;
      item["text"] = c.text;
      done(rpc::result(id, Json{{"contents", Json::array({std::move(item)})}}));
    };
    std::string u = uri->get<std::string>();
    // An unreadable resource is also answered as a result, with the explanation as its text and no
    // "mimeType".
    if (!handlers_.readResource) return finish({u, std::nullopt, "Unknown resource: " + u});
    return handlers_.readResource(std::move(u), std::move(finish));
  }
  done(rpc::error(id, rpc::kMethodNotFound, "Method not found"));
}

// ---- transports ----

void MCPTransport::connect(std::shared_ptr<MCPProtocolServer> server) {
  std::lock_guard lock(mutex_);
  server_ = std::move(server);
}

void MCPTransport::disconnect() {
  std::lock_guard lock(mutex_);
  server_.reset();
}

// Returns a copy taken under the lock, so a server in use stays alive even if disconnect() runs
// meanwhile.
std::shared_ptr<MCPProtocolServer> MCPTransport::server() const {
  std::lock_guard lock(mutex_);
  return server_;
}

std::optional<HTTPResponse> MCPTransport::handleDelete(const HTTPRequest&) {
  return errorResponse(405, "Method Not Allowed: no session to end");
}

// The order decides which refusal a client sees: the shared checks, the session, a missing server,
// and only then the body. Broken JSON sent with a wrong Host is therefore answered for the Host.
void MCPTransport::handleRequest(const HTTPRequest& request, std::function<void(HTTPResponse)> done) {
  // Read once: the initialize test and the dispatch both need it, and a
  // body may be megabytes.
  std::optional<json::Decoded<Json>> parsed;
  // The outer optional is empty unless the method is POST; the inner value tells whether parsing
  // worked. A POST without a body is parsed as empty text, so it ends in handlePost as a parse
  // error.
  if (isMethod(request, "POST")) parsed = json::parse(request.body ? std::string_view(*request.body) : std::string_view());
  const bool initialize = request.body && parsed && *parsed && isInitializeMessage(**parsed);
  for (const auto& check : *checks_)
    if (auto refusal = check(request, initialize)) return done(std::move(*refusal));
  if (auto refusal = sessionCheck(request, initialize)) return done(std::move(*refusal));
  if (!server()) return done(errorResponse(404, "Not Found: Invalid or expired session ID"));
  if (parsed) return handlePost(std::move(*parsed), std::move(done));
  if (isMethod(request, "DELETE")) {
    if (auto r = handleDelete(request)) return done(std::move(*r));
  }
  // No event stream is offered: every answer comes back on its POST.
  HTTPResponse r = errorResponse(405, "Method Not Allowed");
  r.headers.emplace_back("Allow", "POST, DELETE");
  done(std::move(r));
}

void MCPTransport::handlePost(json::Decoded<Json> parsed, std::function<void(HTTPResponse)> done) {
  if (!parsed) return done(errorResponse(400, "Parse error: Invalid JSON", rpc::kParseError));
  Json& body = *parsed;
  bool batch = body.is_array();
  if (batch && body.empty()) return done(errorResponse(400, "Invalid Request: empty batch", rpc::kInvalidRequest));
  // A single message becomes a list of one, so both forms share the code below; `batch` is needed
  // again only to shape the answer.
  std::vector<Json> messages = batch ? std::vector<Json>(body.begin(), body.end()) : std::vector<Json>{body};

  std::optional<size_t> initIndex;
  // If a batch holds several initialize requests, the last one counts. A batch was not treated as
  // an initialize by the session check, so on a StatefulTransport it needs a valid session id to
  // get this far.
  for (size_t i = 0; i < messages.size(); ++i)
    if (isRequestMessage(messages[i]) && isInitializeMessage(messages[i])) initIndex = i;
  std::optional<std::string> sessionId = initIndex ? beginInitialize() : std::nullopt;

  // Shared by the completions, which may run on different threads. Each message owns the slot at
  // its index, so answers keep the order of the messages whatever order they finish in.
  struct Pending {
    std::mutex mutex;
    std::vector<std::optional<Json>> replies;
    size_t left;
  };
  auto pending = std::make_shared<Pending>();
  pending->replies.resize(messages.size());
  // Set to the full count before any message is dispatched; otherwise one that answers at once
  // could bring it to zero while others are still to come.
  pending->left = messages.size();
  auto srv = server();
  // Runs after the last reply is stored, when no slot is still to be written, so it reads them
  // without the lock. `self` keeps the transport alive until then.
  auto finish = [self = shared_from_this(), pending, batch, initIndex, sessionId, done]() {
    // The session exists only once its initialize has been answered with a result.
    bool initialized = initIndex && pending->replies[*initIndex] && pending->replies[*initIndex]->contains("result");
    if (initIndex && !initialized) self->initializeFailed();
    std::vector<Json> answers;
    for (auto& r : pending->replies)
      if (r) answers.push_back(std::move(*r));
    // With only notifications or client responses there is nothing to send back, so the answer is
    // an empty 202.
    if (answers.empty()) {
      HTTPResponse r;
      r.status = 202;
      return done(std::move(r));
    }
    // A batch is answered with an array even when one reply is left: a request plus a notification
    // gives an array of one.
    HTTPResponse r = jsonResponse(200, batch ? Json(std::move(answers)) : std::move(answers.front()));
    if (initialized && sessionId) r.headers.emplace_back(std::string(kSessionHeader), *sessionId);
    done(std::move(r));
  };
  for (size_t i = 0; i < messages.size(); ++i) {
    srv->handleMessage(messages[i], [pending, i, finish](std::optional<Json> reply) {
      // The count is lowered under the lock, so exactly one completion sees it reach zero.
      // finish() runs after the lock is released, because it writes the response and calls out to
      // `done`.
      bool last;
      {
        std::lock_guard lock(pending->mutex);
        pending->replies[i] = std::move(reply);
        last = --pending->left == 0;
      }
      if (last) finish();
    });
  }
}

// ---- stateful transport ----

std::optional<std::string> StatefulTransport::sessionId() const {
  std::lock_guard lock(idMutex_);
  return sessionId_;
}

// An initialize passes, as it has no id to send yet. The rest must repeat the current id exactly;
// a different one gets 404 instead of 400, which tells the client that its session is gone.
std::optional<HTTPResponse> StatefulTransport::sessionCheck(const HTTPRequest& request, bool initialize) {
  if (initialize) return std::nullopt;
  auto id = sessionId();
  if (!id) return errorResponse(400, "Bad Request: Session not initialized");
  const auto* sent = request.header(kSessionHeader);
  if (!sent) return errorResponse(400, "Bad Request: Missing MCP-Session-Id header");
  if (*sent != *id) return errorResponse(404, "Not Found: Invalid or expired session ID");
  return std::nullopt;
}

// Reached only after sessionCheck has matched the id. Other requests then get 400 until a new
// initialize makes a fresh id.
std::optional<HTTPResponse> StatefulTransport::handleDelete(const HTTPRequest&) {
  std::lock_guard lock(idMutex_);
  sessionId_.reset();
  HTTPResponse r;
  r.status = 200;
  return r;
}

// An id already in place is kept, so a repeated initialize gets the same session id back.
std::optional<std::string> StatefulTransport::beginInitialize() {
  std::lock_guard lock(idMutex_);
  if (!sessionId_) sessionId_ = uuid::make();
  return sessionId_;
}

void StatefulTransport::initializeFailed() {
  std::lock_guard lock(idMutex_);
  sessionId_.reset();
}

}  // namespace tremvalo::mcp
