#include "services/agent/skills/Skill.h"

#include <openssl/evp.h>

#include <QString>
#include <vector>

namespace tremvalo {

namespace {

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t from = 0;
  while (true) {
    const size_t at = text.find('\n', from);
    if (at == std::string_view::npos) {
      lines.push_back(text.substr(from));
      return lines;
    }
    lines.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

std::string_view trimSpaces(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

bool isDelimiter(std::string_view line) { return trimSpaces(line) == "---"; }

// White space and line breaks of every kind, as the body is trimmed.
std::string trimAllWhitespace(const std::string& s) {
  return QString::fromStdString(s).trimmed().toStdString();
}

std::string join(const std::vector<std::string_view>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

SkillFrontmatter::Parsed SkillFrontmatter::parse(std::string_view text) {
  const auto lines = splitLines(text);
  if (!isDelimiter(lines[0])) return {{}, std::string(text)};
  Parsed out;
  size_t i = 1;
  for (; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (isDelimiter(line)) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trimSpaces(line.substr(0, colon));
    std::string_view value = trimSpaces(line.substr(colon + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (key.empty()) continue;
    out.fields[std::string(key)] = std::string(value);
  }
  if (i + 1 < lines.size()) out.body = trimAllWhitespace(join(lines, i + 1, lines.size()));
  return out;
}

std::string SkillFrontmatter::replacingName(std::string_view text, std::string_view name) {
  const auto lines = splitLines(text);
  const std::string nameLine = "name: " + std::string(name);
  if (!isDelimiter(lines[0])) return "---\n" + nameLine + "\n---\n\n" + std::string(text);
  std::vector<std::string> block;
  bool replaced = false;
  size_t i = 1;
  for (; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (isDelimiter(line)) break;
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && trimSpaces(line.substr(0, colon)) == "name") {
      block.push_back(nameLine);
      replaced = true;
    } else {
      block.emplace_back(line);
    }
  }
  if (!replaced) block.insert(block.begin(), nameLine);
  std::string out = "---\n";
  for (size_t k = 0; k < block.size(); ++k) out += (k ? "\n" : "") + block[k];
  out += '\n';
  out += i < lines.size() ? join(lines, i, lines.size()) : std::string("---");
  return out;
}

std::optional<SkillFiles::ParsedSkill> SkillFiles::parseSkill(std::string_view text, const std::string& id,
                                                              const std::filesystem::path& file) {
  SkillFrontmatter::Parsed parsed = SkillFrontmatter::parse(text);
  auto name = parsed.fields.find("name");
  auto description = parsed.fields.find("description");
  if (name == parsed.fields.end() || description == parsed.fields.end()) return std::nullopt;
  return ParsedSkill{{id, name->second, description->second, file}, std::move(parsed.body), sha12(text)};
}

bool SkillFiles::isValidSkillId(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos;
}

std::string SkillFiles::sha12(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < 6 && i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace tremvalo
