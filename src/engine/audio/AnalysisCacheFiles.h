#pragma once
// The files of the on-device audio analyses (voice activity, beats, speaker
// voices): one JSON file per media reference and file version in the
// analysis's own disk-cache folder, named
//   <media ref name part> "_" <size>_<mtime> <suffix>
// so that a changed file gets a new name, and a fresh analysis can delete
// the reference's older files. Files are written atomically. Any thread.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/cache/DiskCache.h"
#include "core/platform/json/Json.h"
#include "engine/audio/AudioTrackReader.h"

namespace tremvalo::AnalysisCacheFiles {

// The file of the media file's current version; none when the name is not
// a plain file name.
std::optional<std::string> file(const DiskCache& cache, const std::string& path, const std::string& mediaRef,
                                std::string_view suffix);
// Deletes the reference's files in the folder other than `keepingFile`;
// failures are ignored.
void removeStale(const DiskCache& cache, const std::string& mediaRef, const std::string& keepingFile);
// The file's bytes, when it is a regular file within the bound.
std::optional<std::string> read(const std::string& file, int64_t maxBytes);
// Compact JSON, atomically; failures are ignored.
void write(const std::string& file, const Json& value);
// A fresh analysis: written under the file's current version (its tag read
// afresh), the reference's older files deleted first.
void store(const DiskCache& cache, const std::string& path, const std::string& mediaRef, std::string_view suffix,
           const Json& value);

// A reader failure as the analyses report it: "No audio track in <name>",
// the platform's text, or the reader's own.
std::string readFailureText(const AudioTrackReader::ReadError& error);

}  // namespace tremvalo::AnalysisCacheFiles
