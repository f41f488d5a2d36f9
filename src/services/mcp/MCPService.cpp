/*
 * Runs the HTTP listener through which outside programs use the editor's tools, and carries their
 * calls to the main thread. Starting tries the candidate ports in turn in the background and keeps
 * the first listener that comes up. That listener asks the service for its one shared protocol
 * server, whose handlers post tool calls and resource reads to the main thread and answer through
 * a completion. What crosses threads goes through Bridge, whose service pointer is cleared under
 * its mutex when the service is destroyed.
 */
#include "services/mcp/MCPService.h"

#include <mutex>

#include <QMetaObject>

#include "core/platform/async/Async.h"
#include "core/platform/base/Log.h"
#include "core/platform/json/JsonWriter.h"
#include "core/telemetry/Analytics.h"
#include "engine/generation/ModelCatalog.h"
#include "services/agent/prompt/AgentPrompt.h"
#include "services/agent/tools/ToolArgsBridge.h"
#include "services/agent/tools/ToolDefinitions.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolResult.h"
#include "services/app/AppState.h"
#include "services/app/SingleInstance.h"
#include "services/mcp/MCPProjectTools.h"

namespace tremvalo::mcp {

namespace {

// These exact strings are listed to clients and compared whole in readResource, so both places
// must use the constants.
constexpr const char* kVideoModelsURI = "tremvalo://models/video";
constexpr const char* kImageModelsURI = "tremvalo://models/image";

// What the four project tools are for; only this server offers them.
constexpr const char* kProjectsSection =
    "# Projects\n"
    "These tools choose which project you edit — every other tool acts on the active project, and you may "
    "start with none open.\n"
    "- get_projects: list known projects (id, name, path, whether open, which is active).   Call this first when "
    "unsure what's available.\n"
    "- open_project: make an existing project active by name, id (from get_projects), or   path. Editing tools "
    "then target it; the return is a snapshot (fps, resolution,   timelines, mediaCount) that orients you before "
    "get_timeline.\n"
    "- new_project: create and open a fresh project. Give it a name; it's created in the   Tremvalo Studio "
    "folder. Fails if that name already exists there.\n"
    "- close_project: save and close a project (the active one when no argument is given).   Close projects you "
    "opened for a lookup once you're done with them.\n"
    "Only one project is active at a time — opening or creating one switches the active project, and the user "
    "sees the window change.";

std::vector<ToolEntry> toolEntries() {
  std::vector<ToolEntry> out;
  for (const AgentTool& tool : ToolDefinitions::mcpServer())
    out.push_back({std::string(rawValue(tool.name)), tool.description, AgentToolValues::valueFromJSON(tool.inputSchema)});
  return out;
}

std::vector<ResourceEntry> resourceEntries() {
  return {{"Video Models", kVideoModelsURI, "Available AI video generation models and their capabilities",
           "application/json"},
          {"Image Models", kImageModelsURI, "Available AI image generation models and their capabilities",
           "application/json"}};
}

// Needs at least one port. Only the ends are shown: 9001, 9003 and 9007 read as "9001–9007".
std::string portRangeText(const std::vector<uint16_t>& ports) {
  return std::to_string(ports.front()) + "–" + std::to_string(ports.back());
}

// Empty means the program's own ports are in use. There is no lock, so set the list before start()
// reads it.
std::vector<uint16_t>& portCandidatesSlot() {
  static std::vector<uint16_t> ports;
  return ports;
}

// Where the bundle's bridge learns the port and the secret, for the
// program's own ports only: a listener on a test's ports leaves the
// running program's announcement alone.
std::string announcementPath() {
  if (!portCandidatesSlot().empty()) return {};
  const QString folder = SingleInstance::runtimeFolder();
  return folder.isEmpty() ? std::string() : (folder + QStringLiteral("/mcp.json")).toStdString();
}

}  // namespace

// Carries calls from the listener's worker to the service on the main
// thread while the service lives.
struct MCPService::Bridge {
  std::mutex mutex;
  MCPService* service = nullptr;

  template <class F>
  void toMainThread(F&& f) {
    // The lock is held while posting, so the destructor cannot clear `service` between the test
    // and the call. The queued connection returns at once and runs `f` later in the service's
    // thread.
    std::lock_guard lock(mutex);
    if (service) QMetaObject::invokeMethod(service, std::forward<F>(f), Qt::QueuedConnection);
  }
};

MCPService::MCPService(EditorProvider provider)
    : tremvalo::MCPService(provider),
      executor_(std::make_shared<ToolExecutor>(ToolExecutor::EditorProvider(provider),
                                               mcpToolHandlers(AppState::shared()))),
      bridge_(std::make_shared<Bridge>()) {
  // No lock is needed yet: nothing else holds the bridge before the constructor returns.
  bridge_->service = this;
  executor_->setOutsideClient(true);
}

MCPService::~MCPService() {
  {
    // The inner block releases the mutex before the listener is dropped below. The listener's
    // worker may be waiting for this same mutex, so holding it while the listener shuts down could
    // block both.
    std::lock_guard lock(bridge_->mutex);
    bridge_->service = nullptr;
  }
  if (search_) search_->cancel();
  httpServer_.reset();
}

void MCPService::install() {
  // The application state is reached when a table is made, once the
  // program runs: executors of the in-app agent get the project tools too.
  ToolHandlers::installProjectTools([](ToolHandlerTable& table) { setProjectTools(table, AppState::shared()); });
  tremvalo::MCPService::setFactory(
      [](EditorProvider provider) -> std::unique_ptr<tremvalo::MCPService> {
        return std::make_unique<MCPService>(std::move(provider));
      });
}

std::vector<uint16_t> MCPService::portCandidates() {
  if (!portCandidatesSlot().empty()) return portCandidatesSlot();
  return {kPortCandidates.begin(), kPortCandidates.end()};
}

void MCPService::setPortCandidates(std::vector<uint16_t> ports) { portCandidatesSlot() = std::move(ports); }

std::string MCPService::instructions() {
  // The in-app agent's base instructions, then how projects are chosen.
  return agent::baseInstructions() + "\n" + kProjectsSection;
}

void MCPService::start() {
  // A second call does nothing while a search runs or a listener is held. After every port has
  // failed both are clear, so start() may be called again.
  if (starting_ || httpServer_) return;
  starting_ = true;
  search_ = std::make_unique<CancellationSource>();
  // The returned task is dropped on purpose: a QCoro task starts at once and carries on without
  // its handle.
  searchPorts(QPointer<MCPService>(this), search_->token(), bridge_);
}

void MCPService::stop() {
  // A search still waiting for a port keeps its own token and ends when it resumes. It then leaves
  // the members alone, so clearing `starting_` here allows a new start() at once.
  if (search_) search_->cancel();
  search_.reset();
  starting_ = false;
  if (httpServer_) {
    // Closes the listener, its connections and sessions, and waits for its worker.
    httpServer_->stop();
    httpServer_.reset();
  }
  setRunning(false);
  Log::mcp().notice("http server stopped");
}

// Takes its arguments by value, because the coroutine's frame may outlive both the caller and the
// service.
QCoro::Task<> MCPService::searchPorts(QPointer<MCPService> self, CancellationToken token,
                                      std::shared_ptr<Bridge> bridge) {
  // Sessions are counted from the worker; the analytics client takes any thread.
  auto onSessionStarted = [] { AnalyticsService::shared().capture("mcp session started", {{"source", "mcp"}}); };
  std::weak_ptr<Bridge> weakBridge = bridge;
  // Called from the listener's side. The mutex stays locked while the protocol server is fetched,
  // so the service cannot finish its destruction in the middle.
  MCPHTTPServer::ServerFactory factory = [weakBridge]() -> std::shared_ptr<MCPProtocolServer> {
    auto b = weakBridge.lock();
    if (!b) return nullptr;
    std::lock_guard lock(b->mutex);
    return b->service ? b->service->protocolServer() : nullptr;
  };
  const std::vector<uint16_t> ports = portCandidates();
  const std::string announcement = announcementPath();
  for (uint16_t port : ports) {
    // Runs off the main thread with copies of what it needs. A listener that cannot start, for
    // instance on a taken port, comes back as an Outcome with its error text, so the loop can go
    // on to the next port.
    auto attempt = async::runDetached([port, onSessionStarted, factory, announcement]() {
      struct Outcome {
        std::shared_ptr<MCPHTTPServer> server;
        std::string error;
      };
      auto server = std::make_shared<MCPHTTPServer>(port, onSessionStarted, factory);
      server->announceAt(announcement);
      try {
        server->start();
        return Outcome{server, {}};
      } catch (const std::exception& e) {
        return Outcome{nullptr, e.what()};
      }
    });
    // stop() or the destructor may have run during this wait, so `self` must not be used before
    // the test below.
    auto outcome = co_await attempt;
    // Stopped meanwhile: a listener that came up goes again at once.
    if (token.isCancelled() || !self) co_return;
    if (outcome.server) {
      setActivePort(port);
      self->httpServer_ = std::move(outcome.server);
      self->starting_ = false;
      self->setRunning(true);
      Log::mcp().notice("http server started port=" + std::to_string(port));
      co_return;
    }
    Log::mcp().warning("port " + std::to_string(port) + " недоступний: " + outcome.error);
  }
  // Reached only when no candidate worked; success and cancellation both return from inside the
  // loop.
  self->starting_ = false;
  self->failed_ = true;
  self->setRunning(false);
  Log::mcp().error("http server failed to start: усі порти " + portRangeText(ports) + " зайняті");
}

std::shared_ptr<MCPProtocolServer> MCPService::protocolServer() {
  // Sessions may ask at the same time, and call_once lets one of them build the server while the
  // others wait. If building throws, the next caller tries again.
  std::call_once(protocolServerMade_, [this] { protocolServer_ = makeProtocolServer(); });
  return protocolServer_;
}

// May run with the bridge's mutex held, when reached through the listener's factory. That mutex is
// not recursive, so nothing here may lock it directly; the handlers do so only when they are
// called. They hold weak pointers, so a session does not keep the executor or the bridge alive.
std::shared_ptr<MCPProtocolServer> MCPService::makeProtocolServer() {
  std::weak_ptr<Bridge> weakBridge = bridge_;
  std::weak_ptr<ToolExecutor> weakExecutor = executor_;
  MCPProtocolServer::Handlers handlers;
  handlers.callTool = [weakBridge, weakExecutor](std::string name, Json args, std::function<void(ToolCallResult)> done) {
    auto b = weakBridge.lock();
    if (!b) return;
    // Converted here, on the listener's worker: a request of megabytes
    // costs the interface thread nothing to copy.
    Json converted = ToolArgsBridge::argsFromMCP(args);
    // The executor is looked up again on the main thread, since the service may have gone while
    // the call was queued. `mutable` lets the captured values be moved on instead of copied.
    b->toMainThread([weakExecutor, name = std::move(name), args = std::move(converted), done = std::move(done)]() mutable {
      if (auto executor = weakExecutor.lock()) runTool(executor, std::move(name), std::move(args), std::move(done));
    });
  };
  handlers.readResource = [weakBridge](std::string uri, std::function<void(ResourceContent)> done) {
    auto b = weakBridge.lock();
    if (!b) return;
    b->toMainThread([uri = std::move(uri), done = std::move(done)] { done(readResource(uri)); });
  };
  return std::make_shared<MCPProtocolServer>(ServerIdentity{"tremvalo-studio", "1.0.0", instructions()},
                                             toolEntries(), resourceEntries(), std::move(handlers));
}

// `executor` is held by value so that it survives the suspension, even if the service is destroyed
// before the tool finishes.
QCoro::Task<> MCPService::runTool(std::shared_ptr<ToolExecutor> executor, std::string name, Json args,
                                  std::function<void(ToolCallResult)> done) {
  ToolResult result = co_await executor->execute(std::move(name), std::move(args));
  Json mcp = toMCPResult(result);
  ToolCallResult out;
  // A result without "content" leaves the empty array in place, so the client still gets a list.
  if (auto content = mcp.find("content"); content != mcp.end()) out.content = std::move(*content);
  out.isError = mcp.value("isError", false);
  done(std::move(out));
}

ResourceContent MCPService::readResource(const std::string& uri) {
  // Read at each request: the catalogue may have loaded or changed since.
  Json models = Json::array();
  if (uri == kVideoModelsURI) {
    for (const VideoModelConfig& m : ModelCatalog::shared().video())
      models.push_back(ToolExecutor::videoModelInfo(m, false));
  } else if (uri == kImageModelsURI) {
    for (const ImageModelConfig& m : ModelCatalog::shared().image())
      models.push_back(ToolExecutor::imageModelInfo(m, false));
  } else {
    return {uri, std::nullopt, "Unknown resource: " + uri};
  }
  // Sorted keys keep the text the same for the same catalogue. If writing fails the client gets
  // "[]", which is still valid JSON for the type announced.
  auto text = json::write(models, json::WriteOptions{.sortedKeys = true});
  return {uri, "application/json", text ? *text : "[]"};
}

}  // namespace tremvalo::mcp
