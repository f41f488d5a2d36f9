#pragma once
// media.json: the project's media library as stored. The root is lenient
// only about missing values; entries, sources, folders and their origin
// records decode strictly. decodeMediaManifest fails on one bad record;
// a package opens with the records that decode
// (decoding::decodeMediaManifestKeepingReadable).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/ClipType.h"
#include "core/models/GenerationRecords.h"
#include "core/models/MediaFolder.h"
#include "core/platform/base/Expected.h"
#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/json/JsonWriter.h"

namespace tremvalo {

// Where an entry's file lives: an absolute path outside the package, or a
// path relative to the package folder ("media/clip.mp4").
struct MediaSource {
  enum class Kind { external, project };

  Kind kind = Kind::external;
  // The absolute or relative path as the file system has it; media.json
  // holds it as text (FileNameText.h).
  std::string path;

  static MediaSource external(std::string absolutePath) { return {Kind::external, std::move(absolutePath)}; }
  static MediaSource project(std::string relativePath) { return {Kind::project, std::move(relativePath)}; }
  bool isProject() const { return kind == Kind::project; }

  bool operator==(const MediaSource&) const = default;
};

struct MediaManifestEntry {
  std::string id;
  std::string name;
  ClipType type = ClipType::video;
  MediaSource source;
  double duration = 0;  // seconds
  std::optional<GenerationInput> generationInput;  // present exactly for generated items
  std::optional<int64_t> sourceWidth;
  std::optional<int64_t> sourceHeight;
  std::optional<double> sourceFPS;
  std::optional<bool> hasAudio;
  std::optional<std::string> folderId;  // none at the top level
  std::optional<std::string> cachedRemoteURL;
  std::optional<double> cachedRemoteURLExpiresAt;  // seconds since 2001
  std::optional<std::string> generationStatus;     // GenerationStatus::manifestValue()
  std::optional<MediaImportInput> importInput;     // present while an import is unfinished

  bool operator==(const MediaManifestEntry&) const = default;
};

struct MediaManifest {
  // The number is kept and written back but never interpreted. A new
  // session's library is version 2; a file without the key reads as 1.
  int64_t version = 2;
  std::vector<MediaManifestEntry> entries;
  std::vector<MediaFolder> folders;
  // Records a package's media.json held that did not decode (a newer
  // version's, or damaged ones), as stored: written back after the others,
  // so that a save never drops what it could not read.
  std::vector<Json> unreadableEntries;
  std::vector<Json> unreadableFolders;

  bool operator==(const MediaManifest&) const = default;
};

Json toJson(const MediaSource& s);
json::Decoded<MediaSource> decodeMediaSource(const Json& v);
Json toJson(const MediaManifestEntry& e);
json::Decoded<MediaManifestEntry> decodeMediaManifestEntry(const Json& v);
Json toJson(const MediaManifest& m);

// The contents of media.json.
json::Decoded<MediaManifest> decodeMediaManifest(std::string_view bytes);
// Compact bytes in the default writer configuration; fails on a number
// that is not finite.
Expected<std::string, json::WriteError> encodeMediaManifest(const MediaManifest& m);

}  // namespace tremvalo
