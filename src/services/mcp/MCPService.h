#pragma once
// The local MCP server as the application runs it: brings up an
// MCPHTTPServer on the first free port of 19789–19799, announces it to the
// bundle's bridge in mcp.json of the program's runtime folder
// (SingleInstance::runtimeFolder) and hands every session (and the
// session-less fallback) a protocol server object with the program's
// identity, instructions, the catalogue's MCP tools and the two model
// resources. Tool calls go through this service's one ToolExecutor,
// whose session is the active project's at the moment of each call.
//
// Threads: the service lives on the main thread; start(), stop() and the
// port search run there. Protocol server objects are made and called on the
// listener's worker; their tool calls and resource reads hop to the main
// thread, run there, and post their answers back. A call still running
// when the service goes keeps the executor alive until it ends; its answer
// is then dropped with the listener.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QPointer>
#include <qcoro/qcorotask.h>

#include "core/platform/async/Cancellation.h"
#include "services/app/AppServices.h"
#include "services/mcp/MCPHTTPServer.h"
#include "services/mcp/MCPProtocol.h"

namespace tremvalo {
class ToolExecutor;
}

namespace tremvalo::mcp {

class MCPService : public tremvalo::MCPService {
  Q_OBJECT

 public:
  static constexpr std::array<uint16_t, 11> kPortCandidates = {19789, 19790, 19791, 19792, 19793, 19794,
                                                               19795, 19796, 19797, 19798, 19799};

  // The ports a start tries, in order: kPortCandidates unless others were
  // set. Tests hand in ports of their own so that they pass while the
  // program runs beside them (a listener on them announces nothing); an
  // empty list restores the program's. Main
  // thread; a search already under way keeps the list it began with.
  static std::vector<uint16_t> portCandidates();
  static void setPortCandidates(std::vector<uint16_t> ports);

  explicit MCPService(EditorProvider provider);
  ~MCPService() override;

  // Tries the ports in a main-thread task and returns at once.
  void start() override;
  // Stops the listener (or the port search), at once: isRunning turns false.
  void stop() override;
  // True while the port search runs.
  bool isStarting() const { return starting_; }
  bool hasFailed() const override { return failed_; }

  MCPHTTPServer* httpServer() const { return httpServer_.get(); }
  ToolExecutor& toolExecutor() { return *executor_; }

  // The fully registered protocol server object every session and the
  // fallback share: it keeps nothing of a session, and its tools and
  // instructions stay the same for the whole run, so thousands of sessions
  // cost one catalogue. Made on first use; any thread.
  std::shared_ptr<MCPProtocolServer> protocolServer();

  // The server's instructions: the agent's base prompt (when there is one),
  // a line feed and the Projects section.
  static std::string instructions();
  // The text of one of the two model resources, or "Unknown resource: "
  // and the URI. Main thread.
  static ResourceContent readResource(const std::string& uri);

  // Makes AppState create services of this class, and gives every tool
  // executor (the in-app agent's too) the project tools.
  static void install();

 private:
  struct Bridge;
  static QCoro::Task<> searchPorts(QPointer<MCPService> self, CancellationToken token,
                                   std::shared_ptr<Bridge> bridge);
  std::shared_ptr<MCPProtocolServer> makeProtocolServer();
  static QCoro::Task<> runTool(std::shared_ptr<ToolExecutor> executor, std::string name, Json args,
                               std::function<void(ToolCallResult)> done);

  std::shared_ptr<ToolExecutor> executor_;
  std::shared_ptr<Bridge> bridge_;
  std::once_flag protocolServerMade_;
  std::shared_ptr<MCPProtocolServer> protocolServer_;
  std::shared_ptr<MCPHTTPServer> httpServer_;
  std::unique_ptr<CancellationSource> search_;
  bool starting_ = false;
  bool failed_ = false;
};

}  // namespace tremvalo::mcp
