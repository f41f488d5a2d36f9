#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <set>

#include "core/platform/cache/DiskCache.h"
#include "engine/project/StorageTestSupport.h"

using namespace tremvalo;
using namespace storage_test;

namespace {

struct File {
  const char* name;
  size_t size;
  double accessed;  // seconds since 1970
};

void makeFiles(const TempDir& dir, const std::vector<File>& files) {
  for (const File& f : files) {
    writeFile(dir.path / f.name, std::string(f.size, 'x'));
    setTimes(dir.path / f.name, f.accessed, 1000.0);
  }
}

std::set<std::string> remaining(const TempDir& dir, const std::vector<File>& files) {
  std::set<std::string> names;
  for (const File& f : files)
    if (fs::exists(dir.path / f.name)) names.insert(f.name);
  return names;
}

}  // namespace

TEST(DiskCache, LimitComesFromThePreference) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    std::optional<double> stored;
    int64_t limit;
  } rows[] = {
      {"unset", std::nullopt, 8589934592},
      {"negative", -5, 0},
      {"zero", 0, 0},
      {"a fraction", 1000.9, 1000},
      {"not a number", nan, 8589934592},
      {"beyond 64 bits", 1e30, std::numeric_limits<int64_t>::max()},
  };
  EXPECT_EQ(DiskCache::limitBytes(), DiskCache::kDefaultLimitBytes);  // no reader installed
  for (const auto& row : rows) {
    DiskCache::setPreferenceReader([&](const std::string& key) {
      return key == "cacheLimitBytes" ? row.stored : std::nullopt;
    });
    EXPECT_EQ(DiskCache::limitBytes(), row.limit) << row.name;
  }
  DiskCache::setPreferenceReader(nullptr);
}

TEST(DiskCache, EvictsLeastRecentlyUsedFirst) {
  const std::set<std::string> all = {"AudioAnalysis/a.bin", "BeatAnalysis/b.bin", "c.bin", "ImageVideos/deep/.hidden"};
  const std::vector<File> files = {
      {"AudioAnalysis/a.bin", 100, 100},
      {"BeatAnalysis/b.bin", 101, 300},
      {"c.bin", 100, 200},
      {"ImageVideos/deep/.hidden", 50, 50},
  };
  const struct {
    const char* name;
    int64_t limit;
    std::set<std::string> left;
    int64_t freed;
  } rows[] = {
      {"at the limit", 351, all, 0},
      {"one byte over", 350, {"AudioAnalysis/a.bin", "BeatAnalysis/b.bin", "c.bin"}, 50},
      {"oldest until within", 201, {"BeatAnalysis/b.bin", "c.bin"}, 150},
      {"down to one file", 101, {"BeatAnalysis/b.bin"}, 250},
      {"limit zero trims nothing", 0, all, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    makeFiles(dir, files);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DiskCache::evict(dir.path.string(), row.limit), row.freed);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(remaining(dir, files), row.left);
    EXPECT_TRUE(fs::is_directory(dir.path / "ImageVideos/deep"));  // emptied folders stay
    const std::string line = "[app] NOTICE: DiskCache: витіснив " + std::to_string(row.freed) + " Б, ліміт " +
                             std::to_string(row.limit) + " Б\n";
    EXPECT_EQ(log, row.freed > 0 ? line : "");
  }
}

TEST(DiskCache, EvictionTiesFollowTheWalkAndLinksAreLeftAlone) {
  TempDir dir;
  const std::vector<File> files = {{"one", 10, 500}, {"two", 10, 500}, {"three", 10, 500}};
  makeFiles(dir, files);
  // A link to a large file elsewhere neither counts nor gets deleted.
  TempDir outside;
  writeFile(outside.path / "big", std::string(1000, 'x'));
  fs::create_symlink(outside.path / "big", dir.path / "link");
  fs::create_symlink(outside.path, dir.path / "folder-link");
  std::string firstWalked;
  for (const auto& e : fs::recursive_directory_iterator(dir.path))
    if (!e.is_symlink() && e.is_regular_file()) {
      firstWalked = e.path().filename().string();
      break;
    }

  EXPECT_EQ(DiskCache::evict(dir.path.string(), 25), 10);
  EXPECT_FALSE(fs::exists(dir.path / firstWalked));
  EXPECT_EQ(remaining(dir, files).size(), 2u);
  EXPECT_TRUE(fs::exists(outside.path / "big"));
  EXPECT_TRUE(fs::is_symlink(dir.path / "link"));
}

TEST(DiskCache, BytesCountsEverythingBelow) {
  TempDir dir;
  writeFile(dir.path / "a", std::string(7, 'x'));
  writeFile(dir.path / "sub/deeper/b", std::string(5, 'x'));
  writeFile(dir.path / "sub/.c", std::string(3, 'x'));
  EXPECT_EQ(DiskCache::bytes(dir.path.string()), 15);
  EXPECT_EQ(DiskCache::bytes(dir / "missing"), 0);
  EXPECT_EQ(DiskCache::evict(dir / "missing", 1), 0);
}

TEST(DiskCache, SizeMtimeTag) {
  TempDir dir;
  const struct {
    const char* name;
    std::optional<size_t> size;  // none: no file
    double modified;
    const char* tag;
  } rows[] = {
      {"whole seconds", 512, 90.7, "512_90"},
      {"empty file", 0, 1700000000, "0_1700000000"},
      {"before 1970 drops the fraction towards zero", 3, -1.5, "3_-1"},
      {"missing file", std::nullopt, 0, "0_0"},
  };
  for (const auto& row : rows) {
    const fs::path p = dir.path / row.name;
    if (row.size) {
      writeFile(p, std::string(*row.size, 'x'));
      setTimes(p, std::nullopt, row.modified);
    }
    EXPECT_EQ(DiskCache::sizeMtimeTag(p.string()), row.tag) << row.name;
  }
  // A link is tagged by the file it points to, so the tag follows that file.
  fs::create_symlink(dir.path / "whole seconds", dir.path / "link");
  EXPECT_EQ(DiskCache::sizeMtimeTag(dir / "link"), "512_90");
}

TEST(DiskCache, FoldersUnderTheRoot) {
  const std::string root = DiskCache::rootDirectory();
  EXPECT_EQ(root, std::string(std::getenv("XDG_CACHE_HOME")) + "/TremvaloStudio");
  const DiskCache cache = DiskCache::named("AudioAnalysis");
  EXPECT_EQ(cache.directory, root + "/AudioAnalysis");
  EXPECT_TRUE(fs::is_directory(cache.directory));
  EXPECT_EQ(cache.filePath("3F2504E0-4F89-11D3-9A0C-0305E82C3301_512_90.json"),
            cache.directory + "/3F2504E0-4F89-11D3-9A0C-0305E82C3301_512_90.json");
  for (const char* bad : {"", ".", "..", "../escape", "a/b"}) EXPECT_EQ(cache.filePath(bad), std::nullopt) << bad;
}
