#include "engine/project/ExternalMediaRecord.h"

#include <sys/stat.h>

#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/models/MediaManifest.h"
#include "core/platform/base/FileNameText.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/json/JsonWriter.h"
#include "engine/project/ListFileLock.h"
#include "engine/project/ProjectRegistry.h"
#include "engine/project/ProjectStorage.h"

namespace fs = std::filesystem;

namespace tremvalo {
namespace {

constexpr const char* kOwner = "ExternalMediaRecord";
constexpr int64_t kMaxRecordBytes = 64LL << 20;
// Only the first grant reads media.json files, each once; a library this
// large is far past any real project's.
constexpr int64_t kMaxManifestBytes = 64LL << 20;

std::string normalText(const std::string& path) { return fs::path(path).lexically_normal().string(); }

// The external paths a package's media.json names, as the first grant
// takes them: read beneath the package, entry by entry, passing over what
// does not decode and whatever is reached through /proc.
std::set<std::string> externalPathsOf(const std::string& package) {
  std::set<std::string> paths;
  auto file = files::openBeneath(package, "media.json");
  if (!file) return paths;
  auto bytes = files::readAllFrom(file->fd(), package + "/media.json", kMaxManifestBytes);
  if (!bytes) return paths;
  auto parsed = json::parse(*bytes);
  if (!parsed || !parsed->is_object() || !parsed->contains("entries") || !(*parsed)["entries"].is_array())
    return paths;
  for (const Json& entry : (*parsed)["entries"]) {
    if (!entry.is_object() || !entry.contains("source")) continue;
    auto source = decodeMediaSource(entry["source"]);
    if (!source || source->isProject() || source->path.empty() || source->path.front() != '/') continue;
    if (files::reachedThroughProc(source->path)) continue;
    paths.insert(normalText(source->path));
  }
  return paths;
}

}  // namespace

ExternalMediaRecord::ExternalMediaRecord(std::string recordPath, std::string registryPath)
    : recordPath_(std::move(recordPath)), registryPath_(std::move(registryPath)) {}

ExternalMediaRecord& ExternalMediaRecord::shared() {
  static ExternalMediaRecord* record = new ExternalMediaRecord(
      QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                        QStringLiteral("/external-media.json"))
          .toStdString(),
      Project::storageDirectory() + "/project-registry.json");
  return *record;
}

ExternalMediaRecord::Stamp ExternalMediaRecord::stampOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

ExternalMediaRecord::Read ExternalMediaRecord::readFile(const std::string& path) {
  Read read;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    read.present = false;
    return read;
  }
  read.present = true;
  read.readable = false;
  auto bytes = files::readAll(path, kMaxRecordBytes);
  if (!bytes) {
    read.problem = bytes.error().message;
    return read;
  }
  auto parsed = json::parse(*bytes);
  if (!parsed || !parsed->is_object() || !parsed->contains("projects") || !(*parsed)["projects"].is_object()) {
    read.problem = parsed ? "no projects in it" : parsed.error().description();
    return read;
  }
  for (const auto& [id, list] : (*parsed)["projects"].items()) {
    if (!list.is_array()) {
      read.problem = "the paths of " + id + " are no list";
      return read;
    }
    std::set<std::string>& paths = read.projects[id];
    for (const Json& p : list) {
      if (!p.is_string()) {
        read.problem = "a path of " + id + " is no text";
        return read;
      }
      paths.insert(filename::bytesOf(p.get<std::string>()));
    }
  }
  read.readable = true;
  return read;
}

ExternalMediaRecord::Projects ExternalMediaRecord::grantKnownProjects() const {
  Projects granted;
  const RegistryFileRead registry = readRegistryFile(registryPath_);
  size_t paths = 0;
  for (const ProjectEntry& entry : registry.entries) {
    std::optional<std::string> package = fileurl::toPath(entry.url);
    if (!package) continue;
    while (package->size() > 1 && package->back() == '/') package->pop_back();
    std::set<std::string> found = externalPathsOf(*package);
    if (found.empty()) continue;
    paths += found.size();
    granted[entry.id].merge(found);
  }
  Log::project().notice(std::string(kOwner) + ": recorded the external media of the projects known so far: projects=" +
                        std::to_string(granted.size()) + " paths=" + std::to_string(paths));
  return granted;
}

bool ExternalMediaRecord::write(const Projects& projects) {
  Json list = Json::object();
  for (const auto& [id, paths] : projects) {
    Json texts = Json::array();
    for (const std::string& p : paths) texts.push_back(filename::textOf(p));
    list[id] = std::move(texts);
  }
  Json root = Json::object();
  root["version"] = 1;
  root["projects"] = std::move(list);
  auto bytes = json::write(root);
  if (!bytes) return false;
  std::error_code ignored;
  fs::create_directories(fs::path(recordPath_).parent_path(), ignored);
  auto written = files::writeAtomically(recordPath_, *bytes);
  if (!written) Log::project().error(std::string(kOwner) + ": could not write the record: " + written.error().message);
  return bool(written);
}

// The first question of this copy. Under the lock, so that two copies
// starting at once grant the known projects once.
void ExternalMediaRecord::start() {
  started_ = true;
  const ListFileLock lock(recordPath_, kOwner);
  Read read = readFile(recordPath_);
  if (!read.present) {
    projects_ = grantKnownProjects();
    if (!write(projects_)) unwritten_ = projects_;
  } else if (!read.readable) {
    // Nothing is granted again: the projects listed by now need not all
    // be the user's own. The file is set aside at the next addition.
    Log::project().warning(std::string(kOwner) + ": could not read the record (" + read.problem +
                           "); external media of opened projects waits for the user's word");
  } else {
    projects_ = std::move(read.projects);
  }
  stamp_ = stampOf(recordPath_);
}

void ExternalMediaRecord::refresh() {
  if (!started_) return start();
  const Stamp now = stampOf(recordPath_);
  if (now == stamp_) return;
  Read read = readFile(recordPath_);
  if (!read.present || !read.readable) return;
  for (auto& [id, paths] : unwritten_) read.projects[id].insert(paths.begin(), paths.end());
  projects_ = std::move(read.projects);
  stamp_ = now;
}

void ExternalMediaRecord::prepare() {
  std::lock_guard guard(mutex_);
  refresh();
}

bool ExternalMediaRecord::contains(const std::string& projectId, const std::string& path) {
  std::lock_guard guard(mutex_);
  refresh();
  auto found = projects_.find(projectId);
  return found != projects_.end() && found->second.contains(normalText(path));
}

bool ExternalMediaRecord::add(const std::string& projectId, const std::vector<std::string>& paths) {
  std::lock_guard guard(mutex_);
  refresh();
  std::set<std::string>& known = projects_[projectId];
  bool fresh = false;
  for (const std::string& p : paths)
    if (!p.empty() && p.front() == '/' && known.insert(normalText(p)).second) {
      unwritten_[projectId].insert(normalText(p));
      fresh = true;
    }
  if (!fresh && unwritten_.empty()) return true;

  const ListFileLock lock(recordPath_, kOwner);
  Read read = readFile(recordPath_);
  Projects merged;
  if (read.present && !read.readable) {
    const std::string aside = recordPath_ + ".bak";
    if (std::rename(recordPath_.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
      Log::project().error(std::string(kOwner) + ": could not move the unreadable record aside (" +
                           std::strerror(errno) + "); not writing over it");
      return false;
    }
    Log::project().warning(std::string(kOwner) + ": could not read the record (" + read.problem +
                           "); moved it aside to " + aside);
    merged = projects_;
  } else {
    merged = std::move(read.projects);
  }
  for (auto& [id, added] : unwritten_) merged[id].insert(added.begin(), added.end());
  if (!write(merged)) return false;
  unwritten_.clear();
  projects_ = std::move(merged);
  stamp_ = stampOf(recordPath_);
  return true;
}

}  // namespace tremvalo
