#pragma once
// The agent's base instructions: English Markdown compiled into the
// program, the opening of the in-app agent's system prompt and of the
// local MCP server's instructions. Any thread.
#include <string>

namespace tremvalo::agent {

const std::string& baseInstructions();

}  // namespace tremvalo::agent
