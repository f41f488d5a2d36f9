#pragma once
// One folder of the media library. Folders form a tree through
// parentFolderId; items and timelines are filed under a folder by its id.
#include <optional>
#include <string>

#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"

namespace tremvalo {

struct MediaFolder {
  std::string id;
  std::string name;  // need not be unique
  std::optional<std::string> parentFolderId;  // none at the top level

  bool operator==(const MediaFolder&) const = default;
};

Json toJson(const MediaFolder& f);
// Strict: a missing or non-string id or name, or a non-string parent,
// fails the folder.
json::Decoded<MediaFolder> decodeMediaFolder(const Json& v);

}  // namespace tremvalo
