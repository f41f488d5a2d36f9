#include "services/export/TremvaloProjectExporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include "core/platform/base/FileCopy.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/base/Uuid.h"
#include "engine/compositing/MediaFileProbe.h"
#include "engine/generation/GenerationLogFile.h"

namespace tremvalo::TremvaloProjectExporter {
namespace {

namespace fs = std::filesystem;

Unexpected<PackageError> fail(const std::error_code& ec, const std::string& what) {
  return unexpected(PackageError{ec.value(), what + ": " + ec.message()});
}
Unexpected<PackageError> refuse(const std::string& message) {
  return unexpected(PackageError{EINVAL, message});
}

// Removes the staging folder on every way out.
struct Staging {
  fs::path path;
  ~Staging() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

std::string preferredName(const MediaManifestEntry& entry, const fs::path& source) {
  if (entry.source.isProject()) return source.filename().string();
  std::string name = "import-" + entry.id.substr(0, 8);
  if (source.has_extension()) name += source.extension().string();
  return name;
}

fs::path uniquePath(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  fs::path candidate = folder / name;
  if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  const fs::path p(name);
  const std::string base = p.has_extension() ? p.stem().string() : name;
  const std::string ext = p.has_extension() ? p.extension().string() : "";
  for (int i = 1;; ++i) {
    candidate = folder / (base + "-" + std::to_string(i) + ext);
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

int64_t fileSize(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  return ec ? 0 : int64_t(size);
}

Expected<void, PackageError> writeFile(const fs::path& path, const Expected<std::string, json::WriteError>& bytes) {
  if (!bytes) return unexpected(PackageError{0, "cannot encode " + path.filename().string() + ": " + bytes.error().message});
  if (auto done = files::writeAtomically(path.string(), *bytes); !done)
    return unexpected(PackageError{done.error().code, done.error().message});
  return Ok{};
}


fs::path normal(const fs::path& p) {
  std::error_code ec;
  fs::path w = fs::weakly_canonical(fs::absolute(p), ec);
  return ec ? fs::absolute(p).lexically_normal() : w;
}

// A regular file itself, not a link to one: links in a package that came
// from elsewhere may point at any file of the user's.
bool isPlainFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// The folder's plain files and folders, links left out.
void copyPlainTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    const fs::path target = to / it->path().lexically_relative(from);
    if (fs::is_directory(status))
      fs::create_directories(target, ec);
    else if (fs::is_regular_file(status))
      fs::copy_file(it->path(), target, ec);
    ec.clear();
  }
}

std::string namedPath(const MediaManifestEntry& entry, const std::optional<std::string>& sourceProjectPath) {
  if (entry.source.isProject() && sourceProjectPath) return *sourceProjectPath + "/" + entry.source.path;
  return entry.source.path;
}

// The package's own files beneath it (a link out of it, however long,
// reaches nothing); an external one never through /proc (/proc/self/cwd/…
// names the user's home without the user's name).
std::optional<files::OpenedFile> openEntry(const MediaManifestEntry& entry,
                                           const std::optional<std::string>& sourceProjectPath) {
  if (entry.source.isProject()) {
    if (!sourceProjectPath) return std::nullopt;
    auto beneath = files::openBeneath(*sourceProjectPath, entry.source.path);
    return beneath ? std::optional(std::move(*beneath)) : std::nullopt;
  }
  auto outside = files::openOutside(entry.source.path);
  return outside ? std::optional(std::move(*outside)) : std::nullopt;
}

// What the copies will write at most: the bytes each file holds on disk
// (holes are not written), each file once.
int64_t bytesToCollect(const MediaManifest& manifest, const std::optional<std::string>& sourceProjectPath,
                       const std::set<std::string>& withheld) {
  std::set<std::pair<dev_t, ino_t>> seen;
  int64_t total = 0;
  for (const MediaManifestEntry& entry : manifest.entries) {
    if (!entry.source.isProject() && withheld.contains(entry.id)) continue;
    const std::optional<files::OpenedFile> opened = openEntry(entry, sourceProjectPath);
    struct stat st{};
    if (!opened || ::fstat(opened->fd(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) continue;
    total += files::bytesHeld(opened->fd());
  }
  return total;
}

// A new file at `target` with the data of `from`, holes kept: 0 or an errno.
int copyHeld(const files::OpenedFile& from, const fs::path& target) {
  files::OpenedFile out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out.isOpen()) return errno;
  int err = files::copyHeldBytes(from.fd(), out.fd());
  if (!err && ::close(out.release()) != 0) err = errno;
  return err;
}

}  // namespace

ErrorInfo PackageError::errorInfo() const {
  ErrorInfo info;
  info.description = message;
  info.domain = code ? "NSPOSIXErrorDomain" : "TremvaloProjectExporter";
  info.code = code;
  return info;
}

Expected<Report, PackageError> exportPackage(const ProjectFile& projectFile, const MediaManifest& manifest,
                                             const GenerationLog& generationLog,
                                             const std::optional<std::string>& sourceProjectPath,
                                             const std::string& destinationPath,
                                             const std::function<void(double)>& progress,
                                             const std::set<std::string>& withheld) {
  std::error_code ec;
  const fs::path destination = normal(destinationPath);
  if (destination.filename().empty()) return refuse("no destination for the package");
  if (sourceProjectPath) {
    const fs::path source = normal(*sourceProjectPath);
    if (files::isWithin(source, destination))
      return refuse("the package cannot replace the project it is made from: " + destination.string());
  }
  const auto destStatus = fs::symlink_status(destination, ec);
  if (fs::is_directory(destStatus) && !fs::exists(destination / "project.json", ec))
    return refuse("a folder that is not a project package is in the way: " + destination.string());

  // Staged beside the destination, so the final move stays on one file system.
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return fail(ec, "cannot create " + destination.parent_path().string());
  if (auto room = files::ensureFreeSpace(destination.parent_path().string(),
                                         bytesToCollect(manifest, sourceProjectPath, withheld));
      !room)
    return unexpected(PackageError{room.error().code, room.error().message});
  Staging staging{destination.parent_path() / ("." + destination.filename().string() + ".staging-" + uuid::make())};
  const fs::path mediaFolder = staging.path / "media";
  fs::create_directories(mediaFolder, ec);
  if (ec) return fail(ec, "cannot create " + mediaFolder.string());

  Report report;
  MediaManifest out{manifest.version, {}, manifest.folders};
  std::map<std::string, std::string> copies;  // source path → relative path in the package
  const size_t n = manifest.entries.size();
  for (size_t i = 0; i < n; ++i) {
    const MediaManifestEntry& entry = manifest.entries[i];
    MediaManifestEntry next = entry;
    const auto finish = [&] {
      if (progress) progress(double(i + 1) / double(n));
    };
    // An external file the user has not accepted is not even opened.
    if (!entry.source.isProject() && withheld.contains(entry.id)) {
      report.outside.push_back({entry.id, entry.name});
      out.entries.push_back(std::move(next));
      finish();
      continue;
    }
    // Each file is opened once; the probe and the copy read that
    // descriptor. The package's own files are opened beneath it (a link
    // out of it, however long, reaches nothing), and are probed too: one
    // may have come in with it, or been copied in by an older version that
    // did not probe. A package from elsewhere may list any file of the
    // user's as external media: only what reads as that media is
    // collected, and nothing reached through /proc (/proc/self/cwd/…
    // names the user's home without the user's name).
    std::optional<fs::path> file;
    const std::string named = namedPath(entry, sourceProjectPath);
    std::optional<files::OpenedFile> opened = openEntry(entry, sourceProjectPath);
    if (opened && probesAsMedia(opened->path(), entry.type, named))
      file = fs::path(named);
    if (!file) {
      report.missing.push_back({entry.id, entry.name});
      out.entries.push_back(std::move(next));
      finish();
      continue;
    }
    const std::string key = normal(*file).string();
    auto known = copies.find(key);
    if (known != copies.end()) {
      if (!entry.source.isProject()) report.collected.push_back(entry.id);
      next.source = MediaSource::project(known->second);
    } else {
      const fs::path target = uniquePath(mediaFolder, preferredName(entry, *file));
      // Weighed again: the files or the disk may have changed since.
      if (auto room = files::ensureFreeSpace(staging.path.string(), files::bytesHeld(opened->fd())); !room)
        return unexpected(PackageError{room.error().code, room.error().message});
      if (int err = copyHeld(*opened, target)) {
        finish();
        return unexpected(PackageError{err, "cannot copy " + file->string() + ": " + files::describeError(err)});
      }
      const std::string relative = "media/" + target.filename().string();
      copies.emplace(key, relative);
      report.totalBytes += fileSize(target);
      if (entry.source.isProject())
        ++report.copiedInternal;
      else
        report.collected.push_back(entry.id);
      next.source = MediaSource::project(relative);
    }
    out.entries.push_back(std::move(next));
    finish();
  }

  if (auto w = writeFile(staging.path / "project.json", encodeProjectFile(projectFile)); !w) return unexpected(w.error());
  if (auto w = writeFile(staging.path / "media.json", encodeMediaManifest(out)); !w) return unexpected(w.error());
  if (auto w = writeFile(staging.path / "generation-log.json", encodeGenerationLog(generationLog)); !w)
    return unexpected(w.error());
  if (sourceProjectPath) {
    const fs::path source(*sourceProjectPath);
    std::error_code ignored;
    if (isPlainFile(source / "thumbnail.jpg"))
      fs::copy_file(source / "thumbnail.jpg", staging.path / "thumbnail.jpg", ignored);
    if (fs::is_directory(fs::symlink_status(source / "chat", ignored))) copyPlainTree(source / "chat", staging.path / "chat");
  }

  // Delivery: the old package steps aside, the new one moves in, and only
  // then is the old one deleted.
  std::optional<fs::path> aside;
  if (fs::exists(fs::symlink_status(destination, ec))) {
    aside = destination.parent_path() / ("." + destination.filename().string() + ".old-" + uuid::make());
    fs::rename(destination, *aside, ec);
    if (ec) return fail(ec, "cannot replace " + destination.string());
  }
  fs::rename(staging.path, destination, ec);
  if (ec) {
    std::error_code ignored;
    if (aside) fs::rename(*aside, destination, ignored);
    return fail(ec, "cannot move the package to " + destination.string());
  }
  staging.path.clear();
  if (aside) {
    std::error_code ignored;
    fs::remove_all(*aside, ignored);
  }
  return report;
}

}  // namespace tremvalo::TremvaloProjectExporter
