#include "engine/audio/AnalysisCacheFiles.h"

#include <filesystem>
#include <system_error>

#include "core/platform/base/FileOps.h"
#include "core/platform/json/JsonWriter.h"

namespace tremvalo::AnalysisCacheFiles {
namespace fs = std::filesystem;

std::optional<std::string> file(const DiskCache& cache, const std::string& path, const std::string& mediaRef,
                                std::string_view suffix) {
  return cache.filePath(DiskCache::mediaRefNamePart(mediaRef) + "_" + DiskCache::sizeMtimeTag(path) + std::string(suffix));
}

void removeStale(const DiskCache& cache, const std::string& mediaRef, const std::string& keepingFile) {
  const std::string prefix = DiskCache::mediaRefNamePart(mediaRef) + "_";
  const std::string keep = fs::path(keepingFile).filename().string();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(cache.directory, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && name != keep) {
      std::error_code ignored;
      fs::remove(e.path(), ignored);
    }
  }
}

std::optional<std::string> read(const std::string& file, int64_t maxBytes) {
  auto bytes = files::readAll(file, maxBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

void write(const std::string& file, const Json& value) {
  if (auto text = json::write(value)) (void)files::writeAtomically(file, *text);
}

void store(const DiskCache& cache, const std::string& path, const std::string& mediaRef, std::string_view suffix,
           const Json& value) {
  const auto target = file(cache, path, mediaRef, suffix);
  if (!target) return;
  removeStale(cache, mediaRef, *target);
  write(*target, value);
}

std::string readFailureText(const AudioTrackReader::ReadError& e) {
  if (e.code == AudioTrackReader::ReadError::Code::noAudioTrack) return "No audio track in " + e.text;
  if (e.code == AudioTrackReader::ReadError::Code::platform && !e.media.message.empty()) return e.media.message;
  return e.text;
}

}  // namespace tremvalo::AnalysisCacheFiles
