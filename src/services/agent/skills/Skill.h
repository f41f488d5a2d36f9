#pragma once
// A skill: one SKILL.md playbook in a folder of its own, opened by a flat
// front-matter block:
//   ---
//   name: Smart cleanup
//   description: Use when the user asks to tighten a talking-head cut.
//   ---
//
//   (the procedure, in Markdown)
// Lines are split at line feeds only, so a CR LF file has no front matter
// and is no skill. Pure text handling; any thread.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tremvalo {

struct Skill {
  std::string id;           // the folder's name
  std::string name;         // front matter "name"
  std::string description;  // front matter "description": when to use it
  std::filesystem::path path;  // the SKILL.md itself

  bool operator==(const Skill&) const = default;
};

namespace SkillFrontmatter {

struct Parsed {
  std::map<std::string, std::string> fields;
  std::string body;
};

// The fields of the opening block (a later key replaces an earlier one)
// and the text after it, trimmed; no block: no fields and the whole text.
Parsed parse(std::string_view text);
// The text with every "name:" line of its block set to `name` (one put in
// front when there is none), all else byte for byte as it was.
std::string replacingName(std::string_view text, std::string_view name);

}  // namespace SkillFrontmatter

namespace SkillFiles {

struct ParsedSkill {
  Skill skill;
  std::string body;
  std::string sha;

  bool operator==(const ParsedSkill&) const = default;
};

// None unless the front matter has both a name and a description.
std::optional<ParsedSkill> parseSkill(std::string_view text, const std::string& id, const std::filesystem::path& file);
// Not empty, not "." or "..", no "/" and no backslash.
bool isValidSkillId(std::string_view id);
// The first 12 lowercase hex digits of the bytes' SHA-256.
std::string sha12(std::string_view bytes);

}  // namespace SkillFiles

}  // namespace tremvalo
