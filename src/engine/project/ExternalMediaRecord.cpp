/*
 * Records, per project id, which files outside its package a project may use, with digests of the
 * media lists those paths belong to. Every question passes through refresh(), which starts the
 * record on first use and rereads the file when its stamp has changed. Every later edit passes
 * through change(), which applies it in memory and merges it into the file under a lock shared
 * with other copies of the program. Edits that could not be written wait in unwritten_ and are
 * replayed. For a new project, add() must come before addList(), which records nothing for a
 * project without paths.
 */
#include "engine/project/ExternalMediaRecord.h"

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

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
// A project's lists kept: the one on disk, with room for saves that
// recorded theirs and were cut off or refused before they were written.
constexpr size_t kListsKept = 8;

// Works on the text alone, without following symlinks: "/a/../b" becomes "/b". Paths being granted
// and paths being asked about both pass through here, since the sets compare plain strings.
std::string normalText(const std::string& path) { return fs::path(path).lexically_normal().string(); }

// A package's media.json as stored, read beneath the package; none when
// it is not there or cannot be read.
std::optional<std::string> mediaListOf(const std::string& package) {
  auto file = files::openBeneath(package, "media.json");
  if (!file) return std::nullopt;
  auto bytes = files::readAllFrom(file->fd(), package + "/media.json", kMaxManifestBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The external paths a media list names, as the first grant takes them:
// entry by entry, passing over what does not decode and whatever is
// reached through /proc.
std::set<std::string> externalPathsIn(const std::string& list) {
  std::set<std::string> paths;
  // A list that doesn't parse gives an empty set, and grantKnownProjects() then makes no entry for
  // that project.
  auto parsed = json::parse(list);
  if (!parsed || !parsed->is_object() || !parsed->contains("entries") || !(*parsed)["entries"].is_array())
    return paths;
  for (const Json& entry : (*parsed)["entries"]) {
    if (!entry.is_object() || !entry.contains("source")) continue;
    auto source = decodeMediaSource(entry["source"]);
    // Media inside the package needs no grant, and a relative path names no fixed file, so both
    // are left out.
    if (!source || source->isProject() || source->path.empty() || source->path.front() != '/') continue;
    if (files::reachedThroughProc(source->path)) continue;
    paths.insert(normalText(source->path));
  }
  return paths;
}

// The registry's packages by project id, their closing slashes dropped.
std::map<std::string, std::string> packagesById(const std::string& registryPath) {
  std::map<std::string, std::string> packages;
  for (const ProjectEntry& entry : readRegistryFile(registryPath).entries) {
    std::optional<std::string> package = fileurl::toPath(entry.url);
    if (!package) continue;
    while (package->size() > 1 && package->back() == '/') package->pop_back();
    // emplace keeps the first package when the registry lists an id twice.
    packages.emplace(entry.id, std::move(*package));
  }
  return packages;
}

// Keeps the digests newest first, without repeats: adding C to A, B, C gives C, A, B. A ninth
// digest pushes out the oldest.
void addListTo(std::vector<std::string>& lists, const std::string& digest) {
  std::erase(lists, digest);
  lists.insert(lists.begin(), digest);
  if (lists.size() > kListsKept) lists.resize(kListsKept);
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

// Gives lower-case hex. grantsFor() compares these texts exactly, so the digest must be taken from
// the very bytes of media.json, not from a reformatted copy.
std::string ExternalMediaRecord::listDigest(std::string_view bytes) {
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

bool ExternalMediaRecord::Grants::contains(const std::string& path) const { return paths.contains(normalText(path)); }

// Device and inode change when the file is replaced by another, and size and nanosecond time catch
// a rewrite in place. A file that can't be examined gives the empty stamp.
ExternalMediaRecord::Stamp ExternalMediaRecord::stampOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Has three outcomes: absent, present but unreadable with the problem named, or readable. Projects
// gathered before a problem was met stay in the result, so callers must look at readable before
// they use them.
ExternalMediaRecord::Read ExternalMediaRecord::readFile(const std::string& path) {
  Read read;
  struct stat st{};
  // Only a missing name counts as absent, because start() answers absence by granting the known
  // projects. A dangling symlink or a refused access counts as present, and so grants nothing.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    read.present = false;
    return read;
  }
  read.present = true;
  // Stays false until the very end, so every early return below reports an unreadable record.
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
    std::set<std::string>& paths = read.projects[id].paths;
    for (const Json& p : list) {
      if (!p.is_string()) {
        read.problem = "a path of " + id + " is no text";
        return read;
      }
      // Undoes the textOf() of write(), as JSON holds text while a file name is plain bytes.
      paths.insert(filename::bytesOf(p.get<std::string>()));
    }
  }
  // Lists of projects the record no longer holds are dropped: a copy of
  // the program from before lists were kept removes nothing, but one that
  // keeps them removes both.
  if (parsed->contains("lists") && (*parsed)["lists"].is_object()) {
    // Set even when "lists" is an empty object: the key itself tells that the writer knew about
    // lists.
    read.listsKept = true;
    for (const auto& [id, digests] : (*parsed)["lists"].items()) {
      auto project = read.projects.find(id);
      if (project == read.projects.end() || !digests.is_array()) continue;
      // Keeps the file's order, newest first, and ignores digests past the limit.
      for (const Json& d : digests)
        if (d.is_string() && project->second.lists.size() < kListsKept)
          project->second.lists.push_back(d.get<std::string>());
    }
  }
  read.readable = true;
  return read;
}

ExternalMediaRecord::Projects ExternalMediaRecord::grantKnownProjects() const {
  Projects granted;
  size_t paths = 0;
  for (const auto& [id, package] : packagesById(registryPath_)) {
    const std::optional<std::string> list = mediaListOf(package);
    if (!list) continue;
    std::set<std::string> found = externalPathsIn(*list);
    if (found.empty()) continue;
    // Counted before the merge below, which moves the elements out of found.
    paths += found.size();
    Entry& project = granted[id];
    project.paths.merge(found);
    // Digest and paths come from the same bytes, so they agree even if the package is saved again
    // meanwhile.
    addListTo(project.lists, listDigest(*list));
  }
  Log::project().notice(std::string(kOwner) + ": recorded the external media of the projects known so far: projects=" +
                        std::to_string(granted.size()) + " paths=" + std::to_string(paths));
  return granted;
}

// A record from before lists were kept: each project's list is taken from
// its package as it stands, as the first grant takes it.
void ExternalMediaRecord::takeListsFromPackages(Projects& projects) const {
  if (projects.empty()) return;
  const std::map<std::string, std::string> packages = packagesById(registryPath_);
  size_t taken = 0;
  for (auto& [id, project] : projects) {
    auto package = packages.find(id);
    // A project the registry doesn't name keeps its paths but gets no list here.
    if (package == packages.end()) continue;
    if (const std::optional<std::string> list = mediaListOf(package->second)) {
      addListTo(project.lists, listDigest(*list));
      ++taken;
    }
  }
  Log::project().notice(std::string(kOwner) + ": took the media lists of recorded projects as they stand: projects=" +
                        std::to_string(taken) + " of " + std::to_string(projects.size()));
}

bool ExternalMediaRecord::write(const Projects& projects) {
  Json paths = Json::object(), lists = Json::object();
  for (const auto& [id, project] : projects) {
    Json texts = Json::array();
    for (const std::string& p : project.paths) texts.push_back(filename::textOf(p));
    paths[id] = std::move(texts);
    // A project without digests gets no key under "lists", but "lists" itself is always written,
    // which is how readFile() knows this form of the record.
    if (project.lists.empty()) continue;
    Json digests = Json::array();
    for (const std::string& d : project.lists) digests.push_back(d);
    lists[id] = std::move(digests);
  }
  Json root = Json::object();
  root["version"] = 2;
  root["projects"] = std::move(paths);
  root["lists"] = std::move(lists);
  auto bytes = json::write(root);
  if (!bytes) return false;
  // A failure to create the folder needs no report of its own, since the write below then fails
  // and is logged.
  std::error_code ignored;
  fs::create_directories(fs::path(recordPath_).parent_path(), ignored);
  auto written = files::writeAtomically(recordPath_, *bytes);
  if (!written) Log::project().error(std::string(kOwner) + ": could not write the record: " + written.error().message);
  return bool(written);
}

// The first question of this copy. Under the lock, so that two copies
// starting at once grant the known projects once.
void ExternalMediaRecord::start() {
  // Set before any work, so the first grant is tried once per process even if reading or writing
  // fails.
  started_ = true;
  const ListFileLock lock(recordPath_, kOwner);
  Read read = readFile(recordPath_);
  if (!read.present) {
    projects_ = grantKnownProjects();
    if (!write(projects_))
      unwritten_.push_back([granted = projects_](Projects& p) {
        for (const auto& [id, project] : granted) {
          p[id].paths.insert(project.paths.begin(), project.paths.end());
          // Goes from oldest to newest because addListTo() puts each digest in front: for N, O it
          // adds O and then N, which gives N, O again.
          for (auto d = project.lists.rbegin(); d != project.lists.rend(); ++d) addListTo(p[id].lists, *d);
        }
      });
  } else if (!read.readable) {
    // Nothing is granted again: the projects listed by now need not all
    // be the user's own. The file is set aside at the next change.
    Log::project().warning(std::string(kOwner) + ": could not read the record (" + read.problem +
                           "); external media of opened projects waits for the user's word");
  } else {
    projects_ = std::move(read.projects);
    if (!read.listsKept && !projects_.empty()) {
      takeListsFromPackages(projects_);
      // If this write fails, the file still has no lists, and change() takes them from the
      // packages again.
      write(projects_);
    }
  }
  // Taken while the file lock is still held, so a later write by another copy shows as a
  // difference.
  stamp_ = stampOf(recordPath_);
}

// The caller must hold mutex_.
void ExternalMediaRecord::refresh() {
  if (!started_) return start();
  // Taken before the read: if the file is replaced in between, the older stamp is kept and the
  // next call reads again.
  const Stamp now = stampOf(recordPath_);
  if (now == stamp_) return;
  Read read = readFile(recordPath_);
  // Memory stays as it was, and so does the stamp, so the next call tries the file again.
  if (!read.present || !read.readable) return;
  // Written meanwhile by a copy from before lists were kept.
  if (!read.listsKept) takeListsFromPackages(read.projects);
  // The file lacks these changes; without the replay, taking over its contents would lose them
  // from memory.
  for (const Change& c : unwritten_) c(read.projects);
  projects_ = std::move(read.projects);
  stamp_ = now;
}

// Lets the first read and grant happen ahead of the first question.
void ExternalMediaRecord::prepare() {
  std::lock_guard guard(mutex_);
  refresh();
}

bool ExternalMediaRecord::contains(const std::string& projectId, const std::string& path) {
  std::lock_guard guard(mutex_);
  refresh();
  auto found = projects_.find(projectId);
  return found != projects_.end() && found->second.paths.contains(normalText(path));
}

ExternalMediaRecord::Grants ExternalMediaRecord::grantsFor(const std::string& projectId,
                                                           const std::string& listDigest) {
  std::lock_guard guard(mutex_);
  refresh();
  auto found = projects_.find(projectId);
  if (found == projects_.end()) return {};
  // Any kept digest will do, not just the newest, because a recorded save may never have reached
  // the disk. A project with paths but no digest matches nothing and is let go as well.
  if (std::find(found->second.lists.begin(), found->second.lists.end(), listDigest) != found->second.lists.end())
    return {found->second.paths};
  Log::project().warning(std::string(kOwner) + ": the package at a recorded project's place holds another media " +
                         "list; the project's record is let go paths=" + std::to_string(found->second.paths.size()));
  // Takes the id by value because the change may wait in unwritten_ after this call. Memory
  // forgets the project at once, even if the file can't be written now.
  change([projectId](Projects& p) { p.erase(projectId); });
  return {};
}

bool ExternalMediaRecord::add(const std::string& projectId, const std::vector<std::string>& paths) {
  std::lock_guard guard(mutex_);
  refresh();
  std::vector<std::string> fresh;
  const auto known = projects_.find(projectId);
  // Empty and relative paths are passed over without an error, as are those already granted.
  for (const std::string& p : paths)
    if (!p.empty() && p.front() == '/' && (known == projects_.end() || !known->second.paths.contains(normalText(p))))
      fresh.push_back(normalText(p));
  // With earlier changes still unwritten, even a call that brings nothing new goes on to change(),
  // which tries the write again.
  if (fresh.empty() && unwritten_.empty()) return true;
  return change([projectId, fresh = std::move(fresh)](Projects& p) {
    p[projectId].paths.insert(fresh.begin(), fresh.end());
  });
}

bool ExternalMediaRecord::addList(const std::string& projectId, const std::string& listDigest, bool wait) {
  // The wait flag concerns this mutex alone. When it is busy and wait is false, nothing is
  // recorded and the caller gets false.
  std::unique_lock guard(mutex_, std::defer_lock);
  if (wait) {
    guard.lock();
  } else if (!guard.try_lock()) {
    return false;
  }
  refresh();
  // A project with no paths has nothing its lists would grant.
  const auto known = projects_.find(projectId);
  if (known == projects_.end() || known->second.paths.empty()) return true;
  const std::vector<std::string>& lists = known->second.lists;
  // Only the front place counts as up to date. A digest further back is moved to the front and
  // written, so that it isn't the next to be pushed out.
  if (!lists.empty() && lists.front() == listDigest && unwritten_.empty()) return true;
  return change([projectId, listDigest](Projects& p) { addListTo(p[projectId].lists, listDigest); });
}

// Makes the change here and in the file, with those a failed write left.
bool ExternalMediaRecord::change(Change made) {
  // Memory changes first, so answers in this process follow the change even when a step below
  // fails. The queued copy stays until a write succeeds.
  made(projects_);
  unwritten_.push_back(std::move(made));

  // Held across reading, merging and writing; otherwise two copies could start from the same
  // contents and the later write would drop the other's change.
  const ListFileLock lock(recordPath_, kOwner);
  Read read = readFile(recordPath_);
  Projects merged;
  if (read.present && !read.readable) {
    const std::string aside = recordPath_ + ".bak";
    // A name that has vanished meanwhile is no obstacle. After any other failure the file is left
    // as it is and the change stays queued.
    if (std::rename(recordPath_.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
      Log::project().error(std::string(kOwner) + ": could not move the unreadable record aside (" +
                           std::strerror(errno) + "); not writing over it");
      return false;
    }
    Log::project().warning(std::string(kOwner) + ": could not read the record (" + read.problem +
                           "); moved it aside to " + aside);
    // The unreadable file offers nothing to merge with, so memory is the base. It already holds
    // the queued changes, hence no replay in this branch.
    merged = projects_;
  } else {
    merged = std::move(read.projects);
    if (read.present && !read.listsKept) takeListsFromPackages(merged);
    // Starts from the file, which may hold other copies' changes, and replays the queue in its
    // original order, as an add and a later erase of one project don't commute.
    for (const Change& c : unwritten_) c(merged);
  }
  if (!write(merged)) return false;
  // Cleared only after the write has succeeded; the return above keeps the whole queue for the
  // next attempt.
  unwritten_.clear();
  projects_ = std::move(merged);
  // Takes the stamp of this copy's own write, so the next refresh() doesn't read it back.
  stamp_ = stampOf(recordPath_);
  return true;
}

}  // namespace tremvalo
