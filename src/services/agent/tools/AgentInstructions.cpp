/*
 * Wraps the skill index in a heading and the rule that binds the agent to it, or adds nothing
 * without skills.
 */
#include "services/agent/tools/AgentInstructions.h"

namespace tremvalo::AgentInstructions {

std::string skillsSection(const std::string& skillIndex) {
  if (skillIndex.empty()) return {};
  return "\n# Skills\nBinding playbooks. When a task matches a skill's description you MUST call read_skill(id) "
         "first and follow its procedure — do not improvise an alternative.\n" +
         skillIndex;
}

}  // namespace tremvalo::AgentInstructions
