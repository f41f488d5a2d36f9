// Self-contained packages: what is copied under which name, what is
// missing, and that an old package survives every failure.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ExportFixtures.h"
#include "core/platform/base/FileNameText.h"
#include "core/platform/base/FileOps.h"
#include "services/export/ExportService.h"
#include "services/export/TremvaloProjectExporter.h"
#include "support/CapturedStderr.h"
#include "support/PrivateMounts.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
namespace TPE = TremvaloProjectExporter;

void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

MediaManifestEntry entry(std::string id, std::string name, MediaSource source) {
  MediaManifestEntry e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.source = std::move(source);
  return e;
}

ProjectFile projectFile() {
  ProjectFile f;
  f.timelines = {Timeline{}};
  return f;
}

class PackageExportTest : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path source_ = dir_.path / "Source.tremvalo";
  fs::path outside_ = dir_.path / "outside";
  void SetUp() override {
    writeFile(source_ / "project.json", "{}");
    writeFile(source_ / "thumbnail.jpg", "jpg");
    writeFile(source_ / "chat" / "one.json", "{}");
    // Media, the package's own or external, is collected only when it
    // reads as what it is listed as; links are never followed.
    const std::string movie = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=32x18:rate=10 "
                              "-t 0.2 -pix_fmt yuv420p -f mp4 '";
    fs::create_directories(outside_);
    fs::create_directories(source_ / "media");
    fs::create_directories(source_ / "other");
    ASSERT_EQ(std::system((movie + (source_ / "media" / "clip.mov").string() + "'").c_str()), 0);
    ASSERT_EQ(std::system((movie.substr(0, movie.size() - 1) + "-t 0.3 '" + (source_ / "other" / "clip.mov").string() + "'").c_str()), 0);
    writeFile(source_ / "media" / "key.mov", "-----BEGIN OPENSSH PRIVATE KEY-----");
    ASSERT_EQ(std::system((movie + (outside_ / "shared.mp4").string() + "'").c_str()), 0);
    ASSERT_EQ(std::system((movie + (outside_ / "noext").string() + "'").c_str()), 0);
    writeFile(outside_ / "passwords.txt", "bank: hunter2");
    fs::create_symlink(outside_ / "shared.mp4", outside_ / "link.mp4");
    fs::create_symlink(outside_ / "shared.mp4", source_ / "media" / "linked.mov");
  }
  MediaManifest manifest() const {
    MediaManifest m;
    m.entries = {entry("1A2B3C4D-0000-0000-0000-000000000001", "shared", MediaSource::external((outside_ / "shared.mp4").string())),
                 entry("5E6F7A8B-0000-0000-0000-000000000002", "link", MediaSource::external((outside_ / "link.mp4").string())),
                 entry("C1", "inside", MediaSource::project("media/clip.mov")),
                 entry("C2", "other inside", MediaSource::project("other/clip.mov")),
                 entry("C3", "again", MediaSource::project("media/clip.mov")),
                 entry("99887766-0000-0000-0000-000000000003", "bare", MediaSource::external((outside_ / "noext").string())),
                 entry("TEXT", "not a movie", MediaSource::external((outside_ / "passwords.txt").string())),
                 entry("LINKED", "linked inside", MediaSource::project("media/linked.mov")),
                 entry("KEY", "key inside", MediaSource::project("media/key.mov")),
                 entry("GONE", "Gone clip", MediaSource::external((outside_ / "gone.mov").string()))};
    return m;
  }
};

TEST_F(PackageExportTest, CopiesEveryFoundFileOnceAndReportsTheRest) {
  const fs::path dest = dir_.path / "Copy.tremvalo";
  std::vector<double> progress;
  auto report = TPE::exportPackage(projectFile(), manifest(), {}, source_.string(), dest.string(),
                                   [&](double f) { progress.push_back(f); });
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->collected, (std::vector<std::string>{"1A2B3C4D-0000-0000-0000-000000000001",
                                                          "99887766-0000-0000-0000-000000000003"}));
  EXPECT_EQ(report->copiedInternal, 2);
  EXPECT_EQ(report->missing, (std::vector<TPE::Missing>{{"5E6F7A8B-0000-0000-0000-000000000002", "link"},
                                                        {"TEXT", "not a movie"},
                                                        {"LINKED", "linked inside"},
                                                        {"KEY", "key inside"},
                                                        {"GONE", "Gone clip"}}));
  EXPECT_EQ(report->totalBytes, int64_t(fs::file_size(outside_ / "shared.mp4") + fs::file_size(outside_ / "noext") +
                                        fs::file_size(source_ / "media" / "clip.mov") +
                                        fs::file_size(source_ / "other" / "clip.mov")));
  EXPECT_EQ(progress.size(), 10u);
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);

  const auto written = decodeMediaManifest(*files::readAll((dest / "media.json").string()));
  ASSERT_TRUE(written);
  std::vector<std::string> paths;
  for (const auto& e : written.value().entries) paths.push_back(e.source.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"media/import-1A2B3C4D.mp4", (outside_ / "link.mp4").string(),
                                             "media/clip.mov", "media/clip-1.mov", "media/clip.mov",
                                             "media/import-99887766", (outside_ / "passwords.txt").string(),
                                             "media/linked.mov", "media/key.mov", (outside_ / "gone.mov").string()}));
  EXPECT_FALSE(written.value().entries.back().source.isProject()) << "a missing file keeps its source";
  for (const char* f : {"project.json", "generation-log.json", "thumbnail.jpg", "chat/one.json",
                        "media/clip-1.mov"})
    EXPECT_TRUE(fs::exists(dest / f)) << f;
  EXPECT_EQ(*files::readAll((dest / "media/clip-1.mov").string()), *files::readAll((source_ / "other" / "clip.mov").string()));
  EXPECT_FALSE(fs::exists(dest / "media" / "key.mov")) << "the package's own file that is no movie stays behind";
  std::vector<std::string> siblings;
  for (const auto& e : fs::directory_iterator(dir_.path)) siblings.push_back(e.path().filename().string());
  std::sort(siblings.begin(), siblings.end());
  EXPECT_EQ(siblings, (std::vector<std::string>{"Copy.tremvalo", "Source.tremvalo", "outside"}))
      << "no staging folder left";
}

// Files whose names are not UTF-8 are found and copied by their bytes;
// media.json stays UTF-8 and reads back to names that find the copies.
TEST_F(PackageExportTest, FileNamesThatAreNotUtf8AreCopiedByTheirBytes) {
  fs::copy_file(source_ / "media" / "clip.mov", source_ / "media" / "caf\xe9-\xff.mov");
  fs::copy_file(outside_ / "shared.mp4", outside_ / "Zdj\xea" "cia.mp4");
  MediaManifest m;
  m.entries = {entry("ODD", filename::textOf("caf\xe9-\xff"), MediaSource::project("media/caf\xe9-\xff.mov")),
               entry("0DD00000-0000-0000-0000-000000000004", "outside",
                     MediaSource::external((outside_ / "Zdj\xea" "cia.mp4").string()))};
  m.entries[1].type = ClipType::video;
  const fs::path dest = dir_.path / "Copy.tremvalo";
  auto report = TPE::exportPackage(projectFile(), m, {}, source_.string(), dest.string(), {});
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_TRUE(report->missing.empty());
  const auto bytes = files::readAll((dest / "media.json").string());
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(filename::isUtf8(*bytes));
  const auto written = decodeMediaManifest(*bytes);
  ASSERT_TRUE(written);
  ASSERT_EQ(written.value().entries.size(), 2u);
  EXPECT_EQ(written.value().entries[0].source.path, "media/caf\xe9-\xff.mov");
  EXPECT_EQ(*files::readAll((dest / written.value().entries[0].source.path).string()),
            *files::readAll((source_ / "media" / "clip.mov").string()));
  EXPECT_EQ(written.value().entries[1].source.path, "media/import-0DD00000.mp4");
  EXPECT_EQ(fs::file_size(dest / "media/import-0DD00000.mp4"), fs::file_size(outside_ / "shared.mp4"));
}

TEST_F(PackageExportTest, WithoutSourceOrEntries) {
  const fs::path dest = dir_.path / "Loose.tremvalo";
  auto report = TPE::exportPackage(projectFile(), manifest(), {}, std::nullopt, dest.string());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->missing.size(), 8u) << "five project entries, the link, the text and the gone file";
  EXPECT_FALSE(fs::exists(dest / "thumbnail.jpg"));

  std::vector<double> progress;
  auto empty = TPE::exportPackage(projectFile(), {}, {}, source_.string(), (dir_.path / "Empty.tremvalo").string(),
                                  [&](double f) { progress.push_back(f); });
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, TPE::Report{});
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(fs::is_directory(dir_.path / "Empty.tremvalo/media"));
}

TEST_F(PackageExportTest, OldPackageSurvivesFailureAndBadDestinationsAreRefused) {
  const fs::path dest = dir_.path / "Old.tremvalo";
  writeFile(dest / "project.json", "old");
  ProjectFile broken = projectFile();
  broken.outputLoudnessLUFS = std::nan("");  // cannot be written as JSON
  EXPECT_FALSE(TPE::exportPackage(broken, manifest(), {}, source_.string(), dest.string()));
  EXPECT_EQ(*files::readAll((dest / "project.json").string()), "old");

  ASSERT_TRUE(TPE::exportPackage(projectFile(), manifest(), {}, source_.string(), dest.string()));
  EXPECT_NE(*files::readAll((dest / "project.json").string()), "old") << "replaced once complete";

  fs::create_directories(dir_.path / "Plain folder");
  writeFile(dir_.path / "Plain folder" / "notes.txt", "keep");
  struct Row {
    const char* name;
    fs::path destination;
  };
  const Row rows[] = {{"the source itself", source_},
                      {"a folder holding the source", dir_.path},
                      {"a folder that is not a package", dir_.path / "Plain folder"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(TPE::exportPackage(projectFile(), manifest(), {}, source_.string(), r.destination.string()));
  }
  EXPECT_TRUE(fs::exists(source_ / "media/clip.mov"));
  EXPECT_EQ(*files::readAll((dir_.path / "Plain folder" / "notes.txt").string()), "keep");
}

// A small disk of its own (tmpfs, in the test's own mount namespace), so
// that what fits and what does not is known.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, int megabytes) : path(at) {
    fs::create_directories(at);
    const std::string options = "size=" + std::to_string(megabytes) + "m";
    mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  fs::path path;
  bool mounted = false;
};

int64_t allocated(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? int64_t(st.st_blocks) * 512 : -1;
}

// A movie of a second stretched to 100 GB (40 KB on disk) goes onto a
// 256 MB disk whole, holes kept; 200 MB of real data does not, and is
// refused at once, naming the space, with nothing written there.
TEST_F(PackageExportTest, ACollectionWritesOnlyWhatItsFilesHoldAndOnlyWhereItFits) {
  if (!testsupport::privateMountsRefusal().empty())
    GTEST_SKIP() << "a small disk of its own: " << testsupport::privateMountsRefusal();
  const SmallDisk disk(dir_.path / "small", 256);
  ASSERT_TRUE(disk.mounted) << std::strerror(errno);
  const fs::path sparse = source_ / "media" / "sparse.mp4";
  fs::copy_file(source_ / "media" / "clip.mov", sparse);
  fs::resize_file(sparse, uintmax_t(100) << 30);
  MediaManifest m;
  m.entries = {entry("S1", "sparse", MediaSource::project("media/sparse.mp4"))};
  auto report = TPE::exportPackage(projectFile(), m, {}, source_.string(), (disk.path / "Sparse.tremvalo").string());
  ASSERT_TRUE(report) << report.error().message;
  const fs::path copied = disk.path / "Sparse.tremvalo" / "media" / "sparse.mp4";
  EXPECT_EQ(fs::file_size(copied), uintmax_t(100) << 30);
  EXPECT_LE(allocated(copied), allocated(sparse) + (1 << 20));
  std::printf("100 GB movie holding %lld bytes: its copy holds %lld\n", static_cast<long long>(allocated(sparse)),
              static_cast<long long>(allocated(copied)));

  const fs::path dense = source_ / "media" / "dense.mov";
  writeFile(dense, std::string(200 << 20, 'd'));
  m.entries.push_back(entry("D1", "dense", MediaSource::project("media/dense.mov")));
  const auto refused = TPE::exportPackage(projectFile(), m, {}, source_.string(), (disk.path / "Dense.tremvalo").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ENOSPC);
  EXPECT_NE(refused.error().message.find("not enough space on the disk: "), std::string::npos) << refused.error().message;
  std::printf("refused: %s\n", refused.error().message.c_str());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(disk.path)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"Sparse.tremvalo"}) << "nothing staged";
}

TEST_F(PackageExportTest, ServiceReportsTheOutcome) {
  ExportService service;
  const std::string log = testsupport::capturedStderr([&] {
    auto report = testing::runToEnd(service.exportTremvaloProject(projectFile(), manifest(), {}, source_.string(),
                                                                  (dir_.path / "Via.tremvalo").string(), true,
                                                                  {"manual", std::nullopt}));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->missing.size(), 5u);
  });
  EXPECT_NE(log.find("tremvalo export ok collected=2 missing=5"), std::string::npos) << log;
  EXPECT_EQ(service.progress(), 1.0);
  EXPECT_EQ(service.error(), std::nullopt);
  EXPECT_EQ(service.lastReport(), std::nullopt);
  EXPECT_FALSE(service.isExporting());

  auto failed = testing::runToEnd(service.exportTremvaloProject(projectFile(), manifest(), {}, source_.string(),
                                                                source_.string(), true, {"manual", std::nullopt}));
  EXPECT_FALSE(failed);
  ASSERT_TRUE(service.error());
  EXPECT_FALSE(ExportCoordinator::exportActive());
}

}  // namespace
}  // namespace tremvalo
