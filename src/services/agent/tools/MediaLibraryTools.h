#pragma once
// The media library's tools that read it: folder paths (the agent names
// folders "B-roll/Sunset", never by id) and "get_media", the inventory.
// Main thread, synchronous.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/json/Json.h"
#include "services/agent/tools/ToolResult.h"

namespace tremvalo {

class EditorViewModel;

namespace LibraryFolders {

// Segment names of a path; "Invalid folder path …" for one without any or
// with an empty one.
std::vector<std::string> segments(const std::string& path);
// The folder named like the segment (letter case ignored) under the
// parent; an exact spelling wins among several, else the path is ambiguous.
std::optional<std::string> child(const std::string& segment, const std::optional<std::string>& parent,
                                 const EditorViewModel& editor, const std::string& path);
std::optional<std::string> resolve(const std::string& path, const EditorViewModel& editor);
// "Folder not found: '<path>'. Folders: <list>" when there is none.
std::string folderId(const std::string& path, const EditorViewModel& editor);
// Every folder's path, sorted case-insensitively (stable).
std::vector<std::string> allPaths(const EditorViewModel& editor);
std::optional<std::string> pathOf(const std::optional<std::string>& folderId, const EditorViewModel& editor);
// The folder at the path, creating the missing levels; with the paths of
// the folders it created, as the request spelled them.
std::pair<std::string, std::vector<std::string>> resolveOrCreate(const std::string& path, EditorViewModel& editor);

}  // namespace LibraryFolders

namespace MediaInventoryTool {
inline const std::set<std::string> kAllowedKeys{"ids", "folder", "pending"};
ToolResult getMedia(EditorViewModel& editor, const Json& args);
}  // namespace MediaInventoryTool

namespace MediaOrganizeTool {
// One reference of organize_media: an asset id, else a timeline id, else a
// folder path (kept as written, for messages).
struct LibraryItem {
  enum class Kind { asset, timeline, folder };
  Kind kind = Kind::asset;
  std::string id;
  std::string path;
};
// "<path>: '<ref>' is not an asset id, timeline id, or folder path. ..."
LibraryItem libraryItem(const std::string& ref, const EditorViewModel& editor, const std::string& path);
// Folders made, items filed, renamed and deleted as one step "Organize Media".
ToolResult organizeMedia(EditorViewModel& editor, const Json& args);
}  // namespace MediaOrganizeTool

namespace DocumentReaderTool {
inline constexpr int kMaxCharacters = 60000;
// Lists the project's documents, or reads the one named by "id" or "name";
// never throws.
ToolResult readDocument(EditorViewModel& editor, const Json& args);
}  // namespace DocumentReaderTool

}  // namespace tremvalo
