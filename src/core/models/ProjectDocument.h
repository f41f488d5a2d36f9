#pragma once
// A text document kept in the project (imported Markdown or plain text, or
// one the system writes, such as publishing metadata). The project keeps
// them newest first.
#include <string>
#include <string_view>

#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"

namespace tremvalo {

struct ProjectDocument {
  // Documents of this kind may be many; of any other kind a project keeps
  // at most one (adding one replaces the old).
  static constexpr std::string_view kDefaultKind = "document";

  std::string id;
  std::string name;     // title, and the file name when opened outside
  std::string content;  // Markdown
  std::string kind = std::string(kDefaultKind);  // free text, e.g. "youtube-metadata"
  double createdAt = 0;  // seconds since 2001

  bool operator==(const ProjectDocument&) const = default;
};

// Always all five keys.
Json toJson(const ProjectDocument& d);
// Strict: id, name and content are required; a present key of the wrong
// type fails. An absent kind reads as "document", an absent createdAt as
// the moment of reading.
json::Decoded<ProjectDocument> decodeProjectDocument(const Json& j);

}  // namespace tremvalo
