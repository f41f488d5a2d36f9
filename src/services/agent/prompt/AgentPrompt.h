#pragma once
// The agent's base instructions: English Markdown compiled into the
// program, the opening of the in-app agent's system prompt and of the
// local MCP server's instructions. Any thread.
#include <string>

namespace tremvalo::agent {

const std::string& baseInstructions();
// The core of the base instructions for a request that must fit a small
// window: its opening and the sections on the model of a project, the
// session and the way of answering, then how to add tool families.
const std::string& compactInstructions();

}  // namespace tremvalo::agent
