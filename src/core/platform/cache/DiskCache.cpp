#include "core/platform/cache/DiskCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/platform/base/Checked.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/Log.h"

namespace fs = std::filesystem;

namespace tremvalo {

namespace {

struct Settings {
  std::mutex lock;
  std::optional<std::string> root;
  DiskCache::PreferenceReader preferences;
};

Settings& settings() {
  static Settings* s = new Settings;
  return *s;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Walks everything under `folder` without following links to folders,
// handing each item's own attributes to `visit`. Unreadable items and
// subfolders are skipped.
template <class Visit>
void walk(const std::string& folder, Visit visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) visit(path, st);
  }
}

}  // namespace

std::string DiskCache::rootDirectory() {
  Settings& s = settings();
  std::lock_guard guard(s.lock);
  if (!s.root) {
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    s.root = QFile::encodeName(caches + QStringLiteral("/TremvaloStudio")).toStdString();
  }
  return *s.root;
}

void DiskCache::setRootDirectory(std::string root) {
  Settings& s = settings();
  std::lock_guard guard(s.lock);
  s.root = std::move(root);
}

DiskCache DiskCache::named(const std::string& name) {
  DiskCache cache{rootDirectory() + "/" + name};
  std::error_code ignored;
  fs::create_directories(cache.directory, ignored);
  return cache;
}

std::optional<std::string> DiskCache::filePath(std::string_view name) const {
  if (!files::isSafeFileName(name)) return std::nullopt;
  return directory + "/" + std::string(name);
}

void DiskCache::setPreferenceReader(PreferenceReader reader) {
  Settings& s = settings();
  std::lock_guard guard(s.lock);
  s.preferences = std::move(reader);
}

int64_t DiskCache::limitBytes() {
  PreferenceReader reader;
  {
    Settings& s = settings();
    std::lock_guard guard(s.lock);
    reader = s.preferences;
  }
  const std::optional<double> value = reader ? reader("cacheLimitBytes") : std::nullopt;
  if (!value || std::isnan(*value)) return kDefaultLimitBytes;
  if (*value <= 0) return 0;
  return checked::toInt<int64_t>(*value).value_or(std::numeric_limits<int64_t>::max());
}

int64_t DiskCache::evict(const std::string& folder, int64_t limit) {
  // Zero or below means "no trimming", not "empty the cache".
  if (limit < 1) return 0;
  struct Record {
    std::string path;
    int64_t size;
    timespec used;  // last access; the file system always reports one
  };
  std::vector<Record> records;
  int64_t total = 0;
  walk(folder, [&](const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return;
    records.push_back({path, static_cast<int64_t>(st.st_size), st.st_atim});
    total = checked::addSat(total, st.st_size);
  });
  if (total <= limit) return 0;

  // Stable, so files used at the same moment go in the order walked.
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return before(a.used, b.used); });
  int64_t freed = 0;
  for (const Record& r : records) {
    if (checked::subSat(total, freed) <= limit) break;
    // A file that cannot be deleted (or is already gone) frees nothing.
    if (::unlink(r.path.c_str()) == 0) freed = checked::addSat(freed, r.size);
  }
  if (freed >= 1)
    Log::app().notice("DiskCache: витіснив " + std::to_string(freed) + " Б, ліміт " + std::to_string(limit) +
                      " Б");
  return freed;
}

int64_t DiskCache::bytes(const std::string& folder) {
  int64_t total = 0;
  walk(folder, [&](const std::string&, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) total = checked::addSat(total, st.st_size);
  });
  return total;
}

std::string DiskCache::sizeMtimeTag(const std::string& path) {
  // Links are followed: the tag must change when the file a link points to
  // changes, or cache users would keep results for the old content.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return "0_0";
  int64_t seconds = st.st_mtim.tv_sec;
  if (seconds < 0 && st.st_mtim.tv_nsec > 0) ++seconds;  // drop the fraction towards zero
  return std::to_string(static_cast<int64_t>(st.st_size)) + "_" + std::to_string(seconds);
}

std::string DiskCache::mediaRefNamePart(std::string_view ref) {
  const bool plain = !ref.empty() && ref.size() <= 64 && std::all_of(ref.begin(), ref.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
  });
  if (plain) return std::string(ref);
  uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char ch : ref) {
    h ^= ch;
    h *= 1099511628211ULL;
  }
  char buf[24];
  std::snprintf(buf, sizeof buf, "h%016llx", static_cast<unsigned long long>(h));
  return buf;
}

}  // namespace tremvalo
