#pragma once
// The project package on disk: a folder "<name>.tremvalo" holding
//   project.json          the project file (required)
//   media.json            the media library
//   generation-log.json   the log of AI generations
//   thumbnail.jpg         the project card picture
//   batch.json            the batch runner's state (it reads and writes it itself)
//   chat/<UUID>.json      one file per agent conversation
//   media/                media files the library names by a relative path
//
// A save is one transaction with one commit point (PackageTransaction.h):
// every part it replaces is staged whole inside the package first, then a
// journal names the renames, then they happen. A failed save (a full
// disk, a read-only folder) leaves the package as it was, and a process
// killed at any moment leaves a package that holds exactly one save: the
// package's next writer finishes or undoes what the journal names.
//
// A part the save does not bring is kept as it is on disk: only its owner
// may rewrite or remove it. Folders a save replaces keep their permissions
// (a copy to another location takes the source's); new ones get the
// process's default mode.
//
// Both functions touch nothing but their arguments and the file system and
// may run on any thread; two writes to one package must not overlap.
#include <optional>
#include <string>
#include <vector>

#include "core/models/MediaManifest.h"
#include "core/models/ProjectFile.h"
#include "core/platform/base/Expected.h"
#include "core/platform/base/SharedText.h"
#include "core/platform/document/DocumentError.h"
#include "engine/editor/SessionTypes.h"
#include "session/document/PackageLock.h"

namespace tremvalo {

// One file of the chat folder: its name ("<UUID>.json") and its bytes.
struct ChatSessionFile {
  std::string name;
  SharedText data;

  bool operator==(const ChatSessionFile&) const = default;
};

// What reading a package yields.
struct ProjectPackageContents {
  ProjectFile projectFile;
  std::optional<MediaManifest> manifest;       // none when media.json is missing or does not decode
  std::optional<GenerationLog> generationLog;  // none when missing or not decodable
  bool manifestUnreadable = false;             // media.json was there and did not decode
  // What the outside-media record knows media.json by
  // (ExternalMediaRecord::listDigest); empty without one.
  std::string manifestDigest;
  // Records of media.json that did not decode, each named ("entries[1]
  // (id …): why"); `manifest` holds them apart, as stored.
  std::vector<std::string> skippedManifestRecords;
};

// What writing a package consumes: bytes encoded beforehand.
struct ProjectPackageSnapshot {
  std::string timeline;                           // project.json
  std::optional<std::string> manifest;            // media.json; none keeps or copies the old one
  std::optional<std::string> generationLog;       // generation-log.json; none leaves it alone
  std::optional<std::string> thumbnail;           // thumbnail.jpg; none keeps or copies the old one
  // The conversation service's chats, in writing order, each over its own
  // entry of the chat folder; none when no conversation service runs,
  // which keeps the folder (or copies it to a new place).
  std::optional<std::vector<ChatSessionFile>> chatSessionFiles;
  // Entries of the chat folder that held the service's chats and go. The
  // folder's other entries are kept as they are: files this program cannot
  // read are the user's.
  std::vector<std::string> removedChatFiles;
};

namespace package {

inline constexpr const char* kProjectFileName = "project.json";
inline constexpr const char* kManifestFileName = "media.json";
inline constexpr const char* kGenerationLogFileName = "generation-log.json";
inline constexpr const char* kThumbnailFileName = "thumbnail.jpg";
inline constexpr const char* kBatchFileName = "batch.json";
inline constexpr const char* kChatFolderName = "chat";
inline constexpr const char* kMediaFolderName = "media";
inline constexpr const char* kExtension = "tremvalo";

// Fails, with its log line in the "project" category, when project.json
// is missing, unreadable or not a project; an existing media.json or
// generation-log.json that cannot be read fails too. Parts are read only
// as regular files right inside the package (never through a link) and
// only up to a size far above any real project's (project.json 2 GB, or
// 512 MB where it is read whole, media.json 512 MB, generation-log.json
// 64 MB) and within the read limits of their shape (decoding::ReadLimits:
// nesting, values, clips for the file's size), refused
// beyond them as "… is too complex to open (…)." before they are parsed
// whole; nothing is written. Does not take the
// package: a journal a dead writer left is the writer's to settle
// (recover(), PackageTransaction.h). A media.json that
// does not decode opens as an empty library (manifestUnreadable); one whose
// root decodes opens with every entry and folder that does, the others set
// aside to be written back (skippedManifestRecords names them).
Expected<ProjectPackageContents, DocumentError> read(const std::string& packagePath);

// Writes the snapshot into the package at `packagePath`, creating it (a
// file in its place is replaced). `sourcePackagePath` is where the project
// was before: when it is another package, media.json and thumbnail.jpg
// (unless the snapshot brings them), the chat folder (likewise),
// batch.json and the media folder are copied from it. When the snapshot
// brings chats, the chat folder is written again from the one it replaces
// (or the source's) with the snapshot's changes.
Expected<void, DocumentError> write(const ProjectPackageSnapshot& snapshot, const std::string& packagePath,
                                    const std::optional<std::string>& sourcePackagePath);

// Takes the lock of the package folder at the path, leaving an existing
// folder's contents alone, or makes the folder with its lock
// (PackageLock::acquireNew; a file in its place is replaced).
Expected<PackageLock, DocumentError> lockPackageFolder(const std::string& packagePath);

// Removes the package at `packagePath` when it is what a first save cut off
// early leaves: a folder with this program's lock file, no project file and
// no journal to finish one from, holding nothing but the save's own entries
// (its lock and staged parts), that no writer holds now. True when it was removed; anything
// else (a package that opens, a damaged one holding the user's files, one
// being written) stays as it is.
bool removeUnfinishedPackage(const std::string& packagePath);

// Absolute, with "." and ".." segments and repeated or closing slashes
// removed; symbolic links are not resolved.
std::string standardizedPath(const std::string& path);
// Two locations name one package when their standardized paths are equal.
bool isSamePackage(const std::string& a, const std::string& b);
// The package that a chosen or given path stands for, standardized: an
// existing folder whose name ends in ".tremvalo", or the project.json
// inside one; none for anything else. Paths are bytes, any name opens.
std::optional<std::string> packageForSelection(const std::string& path);

}  // namespace package
}  // namespace tremvalo
