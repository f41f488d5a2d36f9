#include "engine/project/ProjectRegistry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFutureWatcher>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "core/platform/base/FileOps.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/base/ReferenceDate.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/json/JsonWriter.h"
#include "engine/project/ListFileLock.h"
#include "engine/project/ProjectStorage.h"

namespace fs = std::filesystem;

namespace tremvalo {

Json toJson(const ProjectEntry& entry) {
  Json j = Json::object();
  j["id"] = entry.id;
  j["url"] = entry.url;
  j["createdDate"] = entry.createdDate;
  j["lastOpenedDate"] = entry.lastOpenedDate;
  return j;
}

json::Decoded<ProjectEntry> decodeProjectEntry(const Json& value) {
  using json::DecodeError;
  using json::Field;
  json::ObjectReader r(value);
  ProjectEntry e;
  const auto id = r.read<std::string>("id", Field::required);
  const auto url = r.read<std::string>("url", Field::required);
  e.createdDate = r.read<double>("createdDate", Field::required).value_or(0);
  e.lastOpenedDate = r.read<double>("lastOpenedDate", Field::required).value_or(0);
  if (r.failed()) return unexpected(r.error());
  if (!uuid::isValid(*id))
    return unexpected(
        DecodeError{DecodeError::Kind::dataCorrupted, "id", "Attempted to decode UUID from invalid UUID string."});
  if (url->empty() || !QUrl(QString::fromStdString(*url), QUrl::StrictMode).isValid())
    return unexpected(DecodeError{DecodeError::Kind::dataCorrupted, "url", "Invalid URL string."});
  e.id = uuid::canonical(*id);
  e.url = *url;
  return e;
}

namespace fileurl {

namespace {

// "/a/./b/../c/" → "/a/c/". ".." at the root stays at the root; empty
// components are dropped; a path ending in "/", "." or ".." keeps a
// closing slash.
std::string standardizedPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::string(path);
  std::vector<std::string_view> parts;
  bool closingSlash = path.back() == '/';
  size_t i = 1;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    const bool last = j == path.size();
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      if (last) closingSlash = true;
    } else if (part == ".") {
      if (last) closingSlash = true;
    } else if (!part.empty()) {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  if (out.empty() || closingSlash) out += '/';
  return out;
}

}  // namespace

std::string fromPath(const std::string& path) {
  std::error_code ec;
  std::string absolute = fs::absolute(path, ec).string();
  if (ec) absolute = path;
  struct stat st{};
  if (::stat(absolute.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !absolute.ends_with('/'))
    absolute += '/';
  return filename::encodedFileUrl(absolute);
}

std::string standardized(const std::string& url) {
  if (!url.starts_with("file:")) return url;
  size_t pathStart = 5;
  if (url.starts_with("file://")) {
    pathStart = url.find('/', 7);
    if (pathStart == std::string::npos) return url;
  }
  size_t pathEnd = url.find_first_of("?#", pathStart);
  if (pathEnd == std::string::npos) pathEnd = url.size();
  return url.substr(0, pathStart) + standardizedPath(std::string_view(url).substr(pathStart, pathEnd - pathStart)) +
         url.substr(pathEnd);
}

std::optional<std::string> toPath(const std::string& url) {
  const QUrl u(QString::fromStdString(url));
  if (!u.isValid() || !u.isLocalFile()) return std::nullopt;
  // The escapes hold the path's own bytes, which need not be UTF-8.
  return QByteArray::fromPercentEncoding(u.path(QUrl::FullyEncoded).toUtf8()).toStdString();
}

}  // namespace fileurl

namespace {

// Two spellings of one location compare equal: standardized, and with or
// without the closing slash a folder's URL gets only when the folder
// already exists.
std::string matchKey(const std::string& url) {
  std::string key = fileurl::standardized(url);
  if (key.size() > 1 && key.back() == '/' && !key.ends_with("//")) key.pop_back();
  return key;
}

auto matching(const std::string& url) {
  return [key = matchKey(url)](const ProjectEntry& e) { return matchKey(e.url) == key; };
}

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

// Puts a file that cannot be read aside instead of writing over it, so that
// what it held can still be recovered by hand.
bool setAside(const std::string& path, const std::string& problem) {
  const std::string backup = path + ".bak";
  if (::rename(path.c_str(), backup.c_str()) != 0) {
    if (errno == ENOENT) return true;  // gone meanwhile: nothing to protect
    Log::project().error("ProjectRegistry: could not move unreadable " + fileName(path) + " aside (" +
                         std::strerror(errno) + "); not writing over it");
    return false;
  }
  Log::project().warning("ProjectRegistry: could not read " + fileName(path) + " (" + problem +
                         "); moved it aside to " + backup);
  return true;
}

// Runs `job` on the worker and hands its result to `done` on the context's
// thread, unless the context is gone by then.
template <class T, class Job, class Done>
void runOnWorker(QThreadPool& pool, QObject* context, Job job, Done done) {
  auto* watcher = new QFutureWatcher<T>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)]() mutable {
    done(watcher->result());
    watcher->deleteLater();
  });
  watcher->setFuture(QtConcurrent::run(&pool, std::move(job)));
}

}  // namespace

RegistryFileRead readRegistryFile(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return {};
  RegistryFileRead unusable;
  unusable.replaceable = false;
  auto bytes = files::readAll(path);
  if (!bytes) {
    unusable.problem = bytes.error().message;
    return unusable;
  }
  auto parsed = json::parse(*bytes);
  if (!parsed) {
    unusable.problem = parsed.error().description();
    return unusable;
  }
  auto list = json::decodeList(*parsed, decodeProjectEntry);
  if (!list) {
    unusable.problem = list.error().description();
    return unusable;
  }
  RegistryFileRead read;
  read.entries = std::move(*list);
  return read;
}

RegistryFileRead ProjectRegistryDisk::startupRead(const std::string& path) {
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  return readRegistryFile(path);
}

bool ProjectRegistryDisk::trashIfPresent(const std::string& url) {
  std::optional<std::string> path = fileurl::toPath(url);
  if (!path) return true;
  while (path->size() > 1 && path->back() == '/') path->pop_back();
  struct stat st{};
  if (::stat(path->c_str(), &st) != 0) return true;
  return QFile::moveToTrash(QFile::decodeName(QByteArray::fromStdString(*path)));
}

ProjectRegistry& ProjectRegistry::shared() {
  static ProjectRegistry* registry = new ProjectRegistry(Project::storageDirectory() + "/project-registry.json");
  return *registry;
}

ProjectRegistry::ProjectRegistry(std::string fileURL, std::shared_ptr<ProjectRegistryDisk> disk, QObject* parent)
    : QObject(parent),
      fileURL_(std::move(fileURL)),
      disk_(disk ? std::move(disk) : std::make_shared<ProjectRegistryDisk>()) {
  worker_.setMaxThreadCount(1);
  load();
}

ProjectRegistry::~ProjectRegistry() = default;

void ProjectRegistry::load() {
  setLoading(true);
  runOnWorker<RegistryFileRead>(
      worker_, this, [disk = disk_, path = fileURL_] { return disk->startupRead(path); },
      [this](RegistryFileRead read) { finishLoading(std::move(read)); });
}

void ProjectRegistry::finishLoading(RegistryFileRead read) {
  setEntries(std::move(read.entries));
  fileReplaceable_ = read.replaceable;
  fileProblem_ = std::move(read.problem);
  setLoading(false);
  if (pendingMutations_.empty()) return;
  std::vector<Change> queued = std::move(pendingMutations_);
  pendingMutations_.clear();
  emit pendingMutationsChanged();
  applyToFile(std::move(queued));
}

void ProjectRegistry::mutate(Change change) {
  if (isLoading_) {
    pendingMutations_.push_back(std::move(change));
    emit pendingMutationsChanged();
    return;
  }
  applyToFile({std::move(change)});
}

// The changes go onto the list as the file holds it now, not as this copy
// last read it: another copy of the program may have written it since.
// Changes a failed write did not keep are made again with the next ones.
void ProjectRegistry::applyToFile(std::vector<Change> changes) {
  const ListFileLock lock(fileURL_, "ProjectRegistry");
  RegistryFileRead read = readRegistryFile(fileURL_);
  std::vector<ProjectEntry> list;
  if (read.replaceable) {
    list = std::move(read.entries);
    fileReplaceable_ = true;
  } else {
    // Unreadable: what this copy knows is written once the file is set aside.
    list = entries_;
    fileReplaceable_ = false;
    fileProblem_ = std::move(read.problem);
  }
  unwritten_.insert(unwritten_.end(), std::make_move_iterator(changes.begin()), std::make_move_iterator(changes.end()));
  for (const Change& change : unwritten_) change(list);
  setEntries(std::move(list));
  if (save()) unwritten_.clear();
}

bool ProjectRegistry::save() {
  if (!fileReplaceable_) {
    if (!setAside(fileURL_, fileProblem_)) return false;
    fileReplaceable_ = true;
  }
  Json list = Json::array();
  for (const ProjectEntry& e : entries_) list.push_back(toJson(e));
  auto bytes = json::write(list);
  // A failed write leaves the file as it was.
  return bytes && files::writeAtomically(fileURL_, *bytes);
}

void ProjectRegistry::setEntries(std::vector<ProjectEntry> entries) {
  if (entries == entries_) return;
  entries_ = std::move(entries);
  emit entriesChanged();
}

void ProjectRegistry::setLoading(bool loading) {
  if (loading == isLoading_) return;
  isLoading_ = loading;
  emit isLoadingChanged();
}

void ProjectRegistry::registerProject(const std::string& url) {
  mutate([target = fileurl::standardized(url)](std::vector<ProjectEntry>& list) {
    auto found = std::find_if(list.begin(), list.end(), matching(target));
    if (found != list.end()) {
      found->lastOpenedDate = refdate::now();
      return;
    }
    ProjectEntry e;
    e.id = uuid::make();
    e.url = target;
    e.createdDate = refdate::now();
    e.lastOpenedDate = refdate::now();
    list.push_back(std::move(e));
  });
}

void ProjectRegistry::remove(const std::string& url) {
  mutate([target = fileurl::standardized(url)](std::vector<ProjectEntry>& list) {
    std::erase_if(list, matching(target));
  });
}

void ProjectRegistry::deleteProject(const std::string& url) {
  runOnWorker<bool>(
      worker_, this, [disk = disk_, url] { return disk->trashIfPresent(url); },
      [this, url](bool trashed) {
        if (trashed) remove(url);
      });
}

void ProjectRegistry::updateURL(const std::string& from, const std::string& to) {
  mutate([old = fileurl::standardized(from), target = fileurl::standardized(to)](std::vector<ProjectEntry>& list) {
    auto found = std::find_if(list.begin(), list.end(), matching(old));
    if (found == list.end()) return;
    found->url = target;
    found->lastOpenedDate = refdate::now();
  });
}

std::optional<std::string> ProjectRegistry::id(const std::string& url) const {
  auto found = std::find_if(entries_.begin(), entries_.end(), matching(url));
  if (found == entries_.end()) return std::nullopt;
  return found->id;
}

}  // namespace tremvalo
