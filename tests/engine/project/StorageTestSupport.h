#pragma once
// Small fixtures shared by the storage tests.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/TestFiles.h"

namespace storage_test {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tremvalo-storage-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

using tremvalo::testsupport::readFile;
using tremvalo::testsupport::writeFile;

inline timespec timeOf(double unixSeconds) {
  const double whole = std::floor(unixSeconds);
  return {static_cast<time_t>(whole), static_cast<long>(std::lround((unixSeconds - whole) * 1e9))};
}

// Sets the access and/or modification date (seconds since 1970).
inline void setTimes(const fs::path& p, std::optional<double> access, std::optional<double> modification) {
  timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  if (access) times[0] = timeOf(*access);
  if (modification) times[1] = timeOf(*modification);
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

template <class Predicate>
bool waitUntil(Predicate predicate) {
  return QTest::qWaitFor(predicate, 10000);
}

}  // namespace storage_test
