#pragma once
// Parts of the agent's system prompt that come from the tool catalogue's
// side: the skills block.
#include <string>

namespace tremvalo::AgentInstructions {

// Empty for an empty index; otherwise "\n# Skills\n", the binding line and
// the index unchanged. The agent appends it right after its base prompt.
std::string skillsSection(const std::string& skillIndex);

}  // namespace tremvalo::AgentInstructions
