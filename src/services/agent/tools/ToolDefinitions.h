#pragma once
// The agent tool catalogue: every tool's name, English description and JSON
// input schema, and the two published lists. This is the one place that
// spells a tool's advertised form; the agent service, the MCP server and
// the tests read these lists.
//
// Every list and entry is built once, thread-safely, on first use and is
// immutable afterwards, so it may be read from any thread.
#include <string>
#include <vector>

#include "core/platform/json/Json.h"
#include "services/agent/tools/ToolName.h"

namespace tremvalo {

struct AgentTool {
  ToolName name;
  std::string description;
  // An object schema: "type": "object", plus "properties" and "required"
  // when non-empty. Only the keywords type, description, enum, items,
  // properties, required, minItems and maxItems appear anywhere.
  Json inputSchema;
};

namespace ToolDefinitions {

// The 52 tools both the in-app agent and MCP clients are offered.
const std::vector<AgentTool>& all();
// all() and then the 15 tools only the in-app agent is offered (67).
const std::vector<AgentTool>& inAppAgent();
// all() and then the four project tools (56).
const std::vector<AgentTool>& mcpServer();

// The separately defined entries.
const AgentTool& getProjects();
const AgentTool& openProject();
const AgentTool& newProject();
const AgentTool& closeProject();
const AgentTool& readSkill();
const AgentTool& remember();
const AgentTool& readDocument();
const AgentTool& setOutputLoudness();
const AgentTool& listGenerationModels();
const AgentTool& generateMedia();
const AgentTool& generateVoiceover();
const AgentTool& listVoiceoverVoices();
const AgentTool& generateThumbnail();
const AgentTool& generateYoutubeMetadata();
const AgentTool& addSmartOverlays();
const AgentTool& runBatch();
const AgentTool& batchStatus();
const AgentTool& getMediaTranscript();
const AgentTool& exportAllTimelines();

// The entry of any of the 71 tools.
const AgentTool& definition(ToolName name);

}  // namespace ToolDefinitions

}  // namespace tremvalo
