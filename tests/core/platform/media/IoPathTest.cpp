#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "IoFixtures.h"
#include "core/platform/media/Asset.h"
#include "core/platform/media/AudioReader.h"
#include "core/platform/media/FrameReader.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/media/MediaPath.h"

using namespace tremvalo;
using namespace tremvalo::testing;

namespace {

// Every entry point must refuse the same way.
void expectAllRefuse(const std::string& path, MediaError::Code code) {
  auto probed = Asset::probe(path);
  ASSERT_FALSE(probed) << path;
  EXPECT_EQ(probed.error().code, code) << path << ": " << probed.error().message;
  auto frames = FrameReader::open(path);
  ASSERT_FALSE(frames) << path;
  EXPECT_EQ(frames.error().code, code) << path;
  auto sound = AudioReader::open(path);
  ASSERT_FALSE(sound) << path;
  EXPECT_EQ(sound.error().code, code) << path;
}

}  // namespace

TEST(IoMediaPath, RefusesUrlsFifosFoldersAndDevicesBeforeOpening) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.mp4");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.file("folder.mov");
  std::filesystem::create_directory(folder);
  struct Row {
    std::string path;
    MediaError::Code code;
  };
  const Row rows[] = {
      {"http://example.com/a.mp4", MediaError::Code::refusedPath},
      {"concat:a.mp4|b.mp4", MediaError::Code::refusedPath},
      {"file:" + dir.file("a.mp4"), MediaError::Code::refusedPath},
      {fifo, MediaError::Code::refusedPath},  // must not block
      {folder, MediaError::Code::refusedPath},
      {"/dev/null", MediaError::Code::refusedPath},
      {"", MediaError::Code::refusedPath},
      {dir.file("missing.mp4"), MediaError::Code::notFound},
  };
  for (const Row& r : rows) expectAllRefuse(r.path, r.code);
}

TEST(IoMediaPath, UrlRefusalNamesOnlyTheScheme) {
  auto r = MediaPath::check("https://cdn.example.com/v.mp4?token=SECRET123");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.find("SECRET123"), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("https:"), std::string::npos);
}

TEST(IoMediaPath, AcceptsLocalFilesWithColonsAndRelativeNames) {
  TempDir dir;
  const std::string odd = makeMedia(dir, "take:1.wav", {"-f", "lavfi", "-i", "sine=duration=0.2"});
  auto p = MediaPath::check(odd);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->ffmpegUrl(), "file:" + odd);
  EXPECT_TRUE(Asset::probe(odd)) << "a colon inside an absolute path is no scheme";

  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  auto rel = MediaPath::check("./take:1.wav");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->path(), odd);
}

// Lists and playlists that name other files are not opened, so a project
// cannot be made to read files it never named.
TEST(IoMediaPath, RefusesPlaylistAndConcatDemuxers) {
  TempDir dir;
  const std::string clip = makeMedia(dir, "clip.ts", {"-f", "lavfi", "-i", "testsrc=s=64x36:d=1", "-c:v", "mpeg2video"});
  const std::string concat = dir.file("list.ffconcat");
  std::ofstream(concat) << "ffconcat version 1.0\nfile 'clip.ts'\n";
  const std::string playlist = dir.file("list.m3u8");
  std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nclip.ts\n#EXT-X-ENDLIST\n";
  // ffprobe, given the same files, follows them: they are real lists.
  EXPECT_EQ(runTool({"ffprobe", "-v", "error", concat}).status, 0);
  for (const std::string& list : {concat, playlist}) {
    auto probed = Asset::probe(list);
    ASSERT_FALSE(probed) << list;
    EXPECT_EQ(probed.error().code, MediaError::Code::openFailed) << probed.error().message;
    EXPECT_FALSE(FrameReader::open(list));
  }
  EXPECT_TRUE(Asset::probe(clip));
}

// A package's media is opened beneath the package, whichever reader asks:
// a link in it to the user's own recording is refused like a missing
// file would be, while the package's own file and the recording named
// directly (as the user would) open.
TEST(IoMediaPath, APackagesLinkOutReachesNoReader) {
  TempDir dir;
  namespace fs = std::filesystem;
  const fs::path pkg = dir.path / "Shared.tremvalo";
  fs::create_directories(pkg / "media");
  fs::create_directories(dir.path / "user");
  const std::string memo = makeMedia(dir, "user/memo.wav", {"-f", "lavfi", "-i", "sine=duration=0.2"});
  const std::string own = makeMedia(dir, "Shared.tremvalo/media/own.wav", {"-f", "lavfi", "-i", "sine=duration=0.2"});
  fs::create_symlink(memo, pkg / "media" / "absolute.wav");
  fs::create_symlink("../../user/memo.wav", pkg / "media" / "up.wav");
  fs::create_symlink("/proc/self/root" + memo, pkg / "media" / "root.wav");
  fs::create_directory_symlink(dir.path / "user", pkg / "linked");
  files::confineToFolder(pkg.string());
  for (const char* link : {"media/absolute.wav", "media/up.wav", "media/root.wav", "linked/memo.wav"})
    expectAllRefuse((pkg / link).string(), MediaError::Code::refusedPath);
  for (const std::string& readable : {own, memo}) {
    EXPECT_TRUE(Asset::probe(readable)) << readable;
    EXPECT_TRUE(AudioReader::open(readable)) << readable;
  }
}

// The reader decodes the one file that was opened: a link exchanged with
// the package's file just before the open yields that file or a refusal,
// never the user's recording, and replacing the name after the open
// changes nothing that is read.
TEST(IoMediaPath, WhatIsOpenedIsWhatIsDecoded) {
  TempDir dir;
  namespace fs = std::filesystem;
  static fs::path swapped, genuine;
  const fs::path pkg = dir.path / "Shared.tremvalo";
  fs::create_directories(pkg / "media");
  fs::create_directories(dir.path / "user");
  const std::string memo = makeMedia(dir, "user/memo.wav", {"-f", "lavfi", "-i", "sine=duration=0.2", "-ar", "8000"});
  makeMedia(dir, "Shared.tremvalo/media/real.wav", {"-f", "lavfi", "-i", "sine=duration=0.2", "-ar", "22050"});
  swapped = pkg / "media" / "swap.wav";
  genuine = pkg / "media" / "real.wav";
  fs::create_symlink(memo, swapped);
  files::confineToFolder(pkg.string());
  files::testing::setBeforeOpenHook([](const std::string&, std::string_view) {
    fs::path t = swapped;
    t += ".t";
    fs::rename(swapped, t);
    fs::rename(genuine, swapped);
    fs::rename(t, genuine);
  });
  for (int i = 0; i < 4; ++i) {
    auto probed = Asset::probe(swapped.string());
    if (i % 2 == 1) {
      EXPECT_FALSE(probed) << i;
      continue;
    }
    ASSERT_TRUE(probed) << probed.error().message;
    ASSERT_EQ(probed->tracks.size(), 1u);
    EXPECT_EQ(probed->tracks[0].sampleRate, 22050) << "the recording was read";
  }
  files::testing::setBeforeOpenHook(nullptr);

  // Opened, then the name given to the recording: the reader keeps the file.
  const std::string inside = (pkg / "media" / "kept.wav").string();
  fs::copy_file(memo, inside);
  auto sound = AudioReader::open(inside);
  ASSERT_TRUE(sound) << sound.error().message;
  const std::string other = makeMedia(dir, "other.mp4", {"-f", "lavfi", "-i", "testsrc=s=64x36:d=0.2"});
  fs::rename(other, inside);
  auto read = (*sound)->read({MediaTime::zero(), MediaTime::fromSeconds(0.1, 48000)});
  ASSERT_TRUE(read) << "the replaced name was read: " << read.error().message;
}
