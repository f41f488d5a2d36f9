// mcp-listener-host [MAX_CONNECTIONS]: the MCP listener on a free loopback
// port in a process of its own, for tests that start it under a descriptor
// limit. Prints "port N" once it listens and serves until it is killed.
// MAX_CONNECTIONS 0 (the default) leaves the cap to the listener.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Loopback.h"
#include "services/mcp/MCPHTTPServer.h"

using namespace tremvalo::mcp;

int main(int argc, char** argv) {
  MCPHTTPServer::Limits limits;
  if (argc > 1) limits.maxConnections = std::stoul(argv[1]);
  MCPHTTPServer::ServerFactory factory = [] {
    return std::make_shared<MCPProtocolServer>(ServerIdentity{"tremvalo-studio", "1.0.0", ""},
                                               std::vector<ToolEntry>{}, std::vector<ResourceEntry>{},
                                               MCPProtocolServer::Handlers{});
  };
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto server = std::make_unique<MCPHTTPServer>(tremvalo::mcptest::freePort(), nullptr, factory,
                                                  MCPHTTPServer::Clock{}, limits);
    try {
      server->start();
    } catch (const MCPHTTPServerError&) {
      continue;  // taken between the pick and the bind
    }
    std::printf("port %u\n", unsigned(server->port()));
    std::fflush(stdout);
    while (true) ::pause();
  }
  std::fprintf(stderr, "mcp-listener-host: no port\n");
  return 1;
}
