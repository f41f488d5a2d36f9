#include "core/platform/base/PartialFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <vector>

#include "core/platform/base/Uuid.h"

namespace tremvalo::partial_files {
namespace {

namespace fs = std::filesystem;

struct Registry {
  std::mutex mutex;
  std::set<fs::path> open;  // written now, not yet in place
  bool exiting = false;
  std::optional<fs::path> journal;
  std::set<fs::path> journalFolders;  // as read or noted
  bool journalRead = false;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every static: the exit handler uses it
  return *r;
}

// When the process began, by the clock file times are kept in.
fs::file_time_type processStart() {
  static const fs::file_time_type start = fs::file_time_type::clock::now();
  return start;
}

// At exit: every file still being written goes; no commit happens after.
void removeOpenFiles() { removeUnfinished(); }

void readJournal(Registry& r) {
  if (r.journalRead || !r.journal) return;
  r.journalRead = true;
  std::ifstream in(*r.journal);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) r.journalFolders.insert(fs::path(line));
}

void writeJournal(const Registry& r) {
  if (!r.journal) return;
  std::error_code ec;
  fs::create_directories(r.journal->parent_path(), ec);
  const fs::path temp = r.journal->string() + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    for (const fs::path& folder : r.journalFolders) out << folder.string() << '\n';
    if (!out) return;
  }
  fs::rename(temp, *r.journal, ec);
}

}  // namespace

void removeUnfinished() {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mutex);
  r.exiting = true;
  for (const fs::path& p : r.open) ::unlink(p.c_str());
  r.open.clear();
}

fs::path beside(const fs::path& destination) {
  return destination.parent_path() / ("." + destination.filename().string() + "." + uuid::make() + ".partial");
}

bool isPartialName(const std::string& name) {
  static const std::string id = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";
  static const std::regex movie("^\\..+\\." + id + "\\.partial$");
  static const std::regex sound("^\\..*\\.partial-" + id + "(\\.[^./]*)?$");
  return std::regex_match(name, movie) || std::regex_match(name, sound);
}

Partial::Partial(fs::path path) : path_(std::move(path)) {
  processStart();
  Registry& r = registry();
  static std::once_flag exitHandler;
  std::call_once(exitHandler, [] { std::atexit(removeOpenFiles); });
  // Held until the file is in place or gone; a kill lets go of it.
  lock_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (lock_ >= 0) ::flock(lock_, LOCK_EX | LOCK_NB);
  std::lock_guard<std::mutex> g(r.mutex);
  r.open.insert(path_);
  readJournal(r);
  std::error_code ec;
  const fs::path folder = fs::absolute(path_, ec).parent_path();
  if (!ec && r.journal && r.journalFolders.insert(folder).second) writeJournal(r);
}

Partial::~Partial() {
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> g(r.mutex);
    r.open.erase(path_);
    if (!committed_) ::unlink(path_.c_str());
  }
  if (lock_ >= 0) ::close(lock_);
}

std::optional<std::string> Partial::commit(const fs::path& destination) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mutex);
  if (r.exiting) return std::string("the program is exiting");
  if (::rename(path_.c_str(), destination.c_str()) != 0) return std::string(std::strerror(errno));
  committed_ = true;
  r.open.erase(path_);
  return std::nullopt;
}

size_t sweep(const fs::path& folder, fs::file_time_type before) {
  size_t removed = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    std::error_code statFailed;
    if (!isPartialName(name) || !entry.is_regular_file(statFailed)) continue;
    const auto written = fs::last_write_time(entry.path(), statFailed);
    if (statFailed || !(written < before)) continue;
    // A file another process still writes is locked by it.
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (free && ::unlink(entry.path().c_str()) == 0) ++removed;
    ::close(fd);
  }
  return removed;
}

void setJournal(std::optional<fs::path> file) {
  processStart();
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mutex);
  r.journal = std::move(file);
  r.journalFolders.clear();
  r.journalRead = false;
}

size_t sweepJournalFolders() {
  Registry& r = registry();
  std::set<fs::path> folders;
  {
    std::lock_guard<std::mutex> g(r.mutex);
    readJournal(r);
    folders = r.journalFolders;
  }
  size_t removed = 0;
  std::set<fs::path> keep;
  for (const fs::path& folder : folders) {
    removed += sweep(folder, processStart());
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (isPartialName(it->path().filename().string())) {
        keep.insert(folder);
        break;
      }
  }
  std::lock_guard<std::mutex> g(r.mutex);
  // Folders noted meanwhile by exports of this process stay too.
  for (const fs::path& p : r.open) {
    std::error_code ec;
    if (const fs::path folder = fs::absolute(p, ec).parent_path(); !ec) keep.insert(folder);
  }
  r.journalFolders = keep;
  writeJournal(r);
  return removed;
}

}  // namespace tremvalo::partial_files
