#pragma once
// The process-wide skill store: the skills installed for the agent, their
// bodies for read_skill and the index the system prompt lists. The skills
// work fills the store; until then it holds no skill.
//
// Main thread.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tremvalo {

struct Skill {
  std::string id;
  std::string name;
  std::string description;
  std::string path;
};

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
  // The installed skills, sorted by id.
  virtual const std::vector<Skill>& skills() const { return skills_; }
  // Skill id -> the 12-hex-digit SHA-256 prefix of the SKILL.md the
  // catalogue installed; a skill not listed here is the user's own.
  virtual const std::map<std::string, std::string>& installed() const { return installed_; }

 protected:
  std::map<std::string, std::string> bodyCache_;
  std::vector<Skill> skills_;
  std::map<std::string, std::string> installed_;
};

}  // namespace tremvalo
