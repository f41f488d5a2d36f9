#pragma once
// The in-app agent's catalogue in families, for requests that must fit a
// small context window: a core set every such request carries, and named
// families whose schemas the model adds for its next steps with one tool,
// `load_tools`. Every in-app tool is in the core or in exactly one family,
// so each stays reachable.
//
// Built once, immutable afterwards; any thread.
#include <string>
#include <string_view>
#include <vector>

#include "services/agent/tools/ToolDefinitions.h"

namespace tremvalo::ToolFamilies {

struct Family {
  std::string name;
  // One line that tells the model when it wants this family.
  std::string summary;
  std::vector<ToolName> tools;
};

inline constexpr std::string_view kLoadTools = "load_tools";

// Timeline reads, clip placement, split, move, remove, text, undo, export.
const std::vector<ToolName>& core();
const std::vector<Family>& families();
const Family* family(std::string_view name);

// The `load_tools` tool: its description names every family.
const std::string& loadToolsDescription();
const Json& loadToolsSchema();

}  // namespace tremvalo::ToolFamilies
