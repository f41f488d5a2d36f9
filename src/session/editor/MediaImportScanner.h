#pragma once
// The file-system side of importing dropped files and folders: a plain
// plan of folders, media files and text documents, made off the main
// thread and applied on it by the session.
//
// Threading: scan() touches only the file system and its own plan; call it
// from a worker. It never fails: unreadable folders add nothing, rejected
// files are named in the plan.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "core/models/ClipType.h"

namespace tremvalo {

struct MediaImportPlan {
  // Where a planned folder or file goes: an existing media folder (none:
  // the library root), or a folder planned earlier in the same plan.
  struct Parent {
    enum class Kind { existingFolderId, plannedFolder };
    Kind kind = Kind::existingFolderId;
    std::optional<std::string> folderId;
    size_t plannedIndex = 0;

    static Parent existing(std::optional<std::string> id) { return {Kind::existingFolderId, std::move(id), 0}; }
    static Parent planned(size_t index) { return {Kind::plannedFolder, std::nullopt, index}; }
    bool operator==(const Parent&) const = default;
  };
  struct Folder {
    std::string name;
    Parent parent;
    bool operator==(const Folder&) const = default;
  };
  // Paths are the file system's bytes; names are text (FileNameText.h).
  struct File {
    std::string path;
    ClipType type = ClipType::video;
    std::string name;  // without its extension
    Parent parent;
    bool operator==(const File&) const = default;
  };
  struct Document {
    std::string name;  // without its extension
    std::string content;
    bool operator==(const Document&) const = default;
  };

  std::vector<Folder> folders;
  std::vector<File> files;
  std::vector<Document> documents;
  std::vector<std::string> rejectedUnsupportedNames;
  std::vector<std::string> rejectedLottieNames;
};

namespace MediaImportScanner {

// Text files larger than this (decimal bytes) are not made documents.
inline constexpr int64_t kMaxDocumentBytes = 2'000'000;

struct Root {
  std::string path;
  std::optional<std::string> parentFolderId;
};

// A media file is planned only when it reads as the media its extension
// names. With `package`, a file or folder inside that package that leads
// out of it through a link is turned away.
MediaImportPlan scan(const std::vector<Root>& roots, std::optional<std::string> package = std::nullopt);

}  // namespace MediaImportScanner
}  // namespace tremvalo
