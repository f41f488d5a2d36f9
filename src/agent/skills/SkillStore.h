#pragma once
// The process-wide skill store: the skills installed for the agent, their
// bodies for read_skill and the index the system prompt lists. The skills
// work fills the store; until then it holds no skill.
//
// Main thread.
#include <map>
#include <memory>
#include <string>

namespace tremvalo {

class SkillStore {
 public:
  static SkillStore& shared();
  static void setShared(std::unique_ptr<SkillStore> store);
  virtual ~SkillStore() = default;

  // Copies the skills shipped with the program into the user's folder.
  virtual void seedBundled() {}
  // Skill id -> the text of its SKILL.md after the front matter, as the
  // last scan loaded it.
  virtual const std::map<std::string, std::string>& bodyCache() const { return bodyCache_; }
  // "- <id>: <description>" per installed skill, joined by newlines; empty
  // when there are none.
  virtual std::string skillIndex() const { return {}; }

 protected:
  std::map<std::string, std::string> bodyCache_;
};

}  // namespace tremvalo
