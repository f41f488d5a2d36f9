/*
 * Drives saving, opening, recovering and locking of a project package, a folder holding
 * project.json with further parts beside it, through real files in temporary folders. A test puts
 * encoded parts into a snapshot, hands it to package::write with a target path and an optional
 * source folder, then checks bytes, listings, modes or what package::read decodes. Where a failure
 * is expected, the same checks show that the package did not change, and captured stderr shows
 * what was logged. The memory limits are measured in a child process, since a peak is counted per
 * process. The last two tests run the generation log's encoder and decoder on strings, without a
 * package.
 */
#include "session/document/ProjectPackage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "DocumentTestSupport.h"
#include "engine/generation/GenerationLogFile.h"
#include "session/document/PackageLock.h"
#include "session/document/PackageTransaction.h"
#include "session/document/VideoProject.h"
#include "support/PrivateMounts.h"
#include "support/ReadOnlyFolder.h"

namespace tremvalo {
namespace {

using namespace document_test;

// The clip is made with the same "A" that names the entry in sampleManifest, and that entry points
// to media/a.mp4, which FullPackage writes.
ProjectFile sampleProject() {
  return projectWith({trackOf(ClipType::video, {clipOf("A", ClipType::video, 0, 90)})});
}

MediaManifest sampleManifest() {
  MediaManifest m;
  m.entries.push_back(entryOf("A", ClipType::video, MediaSource::project("media/a.mp4")));
  return m;
}

// Sets the timeline and, unless std::nullopt is passed, the manifest. The log, thumbnail and chats
// stay unset until a test assigns them, which write takes as "not brought". Passing
// MediaManifest{} is different from passing nothing: it brings an empty manifest that replaces the
// stored one.
ProjectPackageSnapshot snapshotOf(const ProjectFile& file,
                                  std::optional<MediaManifest> manifest = sampleManifest()) {
  ProjectPackageSnapshot s;
  s.timeline = encoded(file);
  if (manifest) s.manifest = encoded(*manifest);
  return s;
}

// The package every round trip starts from: all parts present.
struct FullPackage {
  // Must stay the first member: path is initialised from it, and members are built in the order
  // they are declared.
  TempDir dir;
  fs::path path = dir / "Trip.tremvalo";
  // Kept as a member so that a test can encode it again and compare the result with the bytes on
  // disk. The entry's values are id, model, credits and creation time, in that order.
  GenerationLog log{1, {{"E1", "video-model", 25, 100.5}}};
  // The thumbnail, batch and media files hold plain text, not real images or movies, because the
  // tests compare them byte for byte and never decode them.
  FullPackage() {
    writePackage(path, sampleProject(), sampleManifest());
    writeFile(path / "generation-log.json", *encodeGenerationLog(log));
    writeFile(path / "thumbnail.jpg", "old jpeg");
    writeFile(path / "batch.json", "{\"batch\":1}");
    writeFile(path / "media/a.mp4", "movie bytes");
    writeFile(path / "media/sub/b.wav", "sound bytes");
    writeFile(path / "chat/OLD.json", "{}");
  }
};

// Removal needs three things at once: the lock file is there, nobody holds it, and whatever lies
// beside it carries the staging prefix. The rows break these one at a time or together; an empty
// folder stays because nothing marks it as the program's own.
TEST(ProjectPackageTest, OnlyAPackageHoldingNothingButAnUnfinishedFirstSaveIsRemoved) {
  // A staged part is named by the prefix, the part's own name and a suffix, so the row stands for
  // a project.json that was being written when the save stopped.
  const std::string staged = std::string(package::kStagingPrefix) + "project.json-1234";
  const struct {
    const char* name;
    std::vector<std::string> files;
    bool held;
    bool removed;
  } rows[] = {
      {"a folder the user made", {}, false, false},
      {"a staged part without the lock", {staged}, false, false},
      {"the lock alone", {package::kLockFileName}, false, true},
      {"the lock and a staged part", {package::kLockFileName, staged}, false, true},
      {"a project file", {package::kLockFileName, "project.json"}, false, false},
      {"a journal to finish from", {staged, package::kJournalFileName}, false, false},
      {"a file of the user's", {package::kLockFileName, "notes.txt"}, false, false},
      {"a writer holding it", {package::kLockFileName}, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const fs::path path = dir / "New.tremvalo";
    fs::create_directories(path);
    for (const std::string& file : row.files) writeFile(path / file, "x");
    // Lives until the end of the iteration, so the call below meets a held lock. Being declared
    // after dir, it is released before dir goes away.
    std::optional<package::PackageLock> lock;
    if (row.held) lock = *package::PackageLock::acquire(path.string());
    EXPECT_EQ(package::removeUnfinishedPackage(path.string()), row.removed);
    EXPECT_EQ(fs::exists(path), !row.removed);
  }
  TempDir dir;
  // A plain file and a missing path both answer false: neither is a package to remove, and neither
  // is treated as an error.
  writeFile(dir / "File.tremvalo", "");
  EXPECT_FALSE(package::removeUnfinishedPackage((dir / "File.tremvalo").string())) << "not a folder";
  EXPECT_FALSE(package::removeUnfinishedPackage((dir / "Missing.tremvalo").string()));
}

TEST(ProjectPackageTest, ANewPackageComesWithItsHeldLockAndNeverOverAnything) {
  TempDir dir;
  const fs::path path = dir / "New.tremvalo";
  // A making killed before its rename left this beside; the user's own
  // hidden folder of a like name is not one.
  const fs::path abandoned = dir / (std::string(package::kStagingPrefix) + "New.tremvalo-abcd1234");
  const fs::path usersOwn = dir / (std::string(package::kStagingPrefix) + "New.tremvalo-mine");
  writeFile(abandoned / package::kLockFileName, "");
  writeFile(usersOwn / "keep.txt", "mine");
  {
    // The inner scope is what releases the lock. Within it the new folder belongs to its maker and
    // cannot be removed; after it the same folder, holding just the lock file, can be.
    auto lock = package::PackageLock::acquireNew(path.string());
    ASSERT_TRUE(lock) << lock.error().description;
    EXPECT_TRUE(lock->isInFolder(path.string()));
    EXPECT_TRUE(package::PackageLock::isHeld(path.string()));
    EXPECT_FALSE(package::removeUnfinishedPackage(path.string())) << "its maker holds it";
    // The abandoned folder is gone once the new package is made, while the user's folder with the
    // same prefix is still listed. Only the first ends in -abcd1234 and holds nothing but a lock
    // file.
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{usersOwn.filename().string(), "New.tremvalo"}));
  }
  // Its maker gone before the first save: what is left is told from a
  // folder of the user's.
  EXPECT_TRUE(package::removeUnfinishedPackage(path.string()));

  fs::create_directories(dir / "Taken.tremvalo");
  writeFile(dir / "File.tremvalo", "not a package");
  // An existing name is refused whatever stands there, even an empty folder that a plain rename of
  // a folder could have replaced. The checks after the loop show that the refusal left no lock
  // file in the folder and did not touch the file.
  for (const char* taken : {"Taken.tremvalo", "File.tremvalo"}) {
    SCOPED_TRACE(taken);
    auto refused = package::PackageLock::acquireNew((dir / taken).string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
  }
  EXPECT_TRUE(fs::is_empty(dir / "Taken.tremvalo"));
  EXPECT_EQ(readFile(dir / "File.tremvalo"), "not a package");
  EXPECT_EQ(listing(dir.path),
            (std::vector<std::string>{usersOwn.filename().string(), "File.tremvalo", "Taken.tremvalo"}));
}

TEST(ProjectPackageTest, WrittenPackageReadsBackWhole) {
  TempDir dir;
  const fs::path path = dir / "Round.tremvalo";
  ProjectFile file = sampleProject();
  // E2 has neither credits nor a creation time, so the round trip also covers entries whose
  // optional values are absent.
  GenerationLog log{1, {{"E1", "video-model", 25, 100.5}, {"E2", "image-model", std::nullopt, std::nullopt}}};
  ProjectPackageSnapshot s = snapshotOf(file);
  s.generationLog = *encodeGenerationLog(log);
  s.thumbnail = "jpeg";
  // Given as B then A, while the listing below is compared in name order: the order of the chats
  // in the snapshot plays no part on disk.
  s.chatSessionFiles = std::vector<ChatSessionFile>{{"B.json", "{\"b\":1}"}, {"A.json", "{\"a\":1}"}};
  ASSERT_TRUE(package::write(s, path.string(), std::nullopt));

  auto read = package::read(path.string());
  ASSERT_TRUE(read) << read.error().description;
  EXPECT_EQ(read->projectFile, file);
  EXPECT_EQ(read->manifest, sampleManifest());
  EXPECT_EQ(read->generationLog, log);
  EXPECT_FALSE(read->manifestUnreadable);
  EXPECT_EQ(readFile(path / "thumbnail.jpg"), "jpeg");
  EXPECT_EQ(listing(path / "chat"), (std::vector<std::string>{"A.json", "B.json"}));
  // No lock, journal or staged name is in the list, so the working files of a save must be gone by
  // the time write returns.
  EXPECT_EQ(listing(path), (std::vector<std::string>{"chat", "generation-log.json", "media.json", "project.json",
                                                     "thumbnail.jpg"}));
}

// A part that is absent leaves its optional empty without being an error. manifestUnreadable stays
// false here, which is how a caller tells a missing manifest from one that is present but cannot
// be decoded.
TEST(ProjectPackageTest, PackageWithOnlyTheProjectFileOpens) {
  TempDir dir;
  writePackage(dir.path, sampleProject());
  auto read = package::read(dir.path.string());
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->manifest);
  EXPECT_FALSE(read->generationLog);
  EXPECT_FALSE(read->manifestUnreadable);
}

TEST(ProjectPackageTest, UnusableProjectFileFailsWithItsLogLine) {
  struct Case {
    const char* name;
    std::optional<std::string> projectJson;  // none: no file
    std::string line;
    DocumentError::Kind kind;
  };
  // The first line ends in a newline and is complete. The other two stop after the colon, because
  // the rest of the line is the decoder's own text, which is compared with the error's description
  // further down.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, "[project] ERROR: read: missing project.json in package\n",
       DocumentError::Kind::fileReadCorruptFile},
      {"empty", "", "[project] ERROR: read: timeline decode failed: ", DocumentError::Kind::decoding},
      {"no timelines", "{\"timelines\":[]}",
       "[project] ERROR: read: timeline decode failed: ", DocumentError::Kind::decoding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // With no value the file is not written at all, whereas an empty string writes a file of zero
    // bytes. The two fail differently: the first as a corrupt package, the second as a decoding
    // error.
    if (c.projectJson) writeFile(dir / "project.json", *c.projectJson);
    testing::internal::CaptureStderr();
    auto read = package::read(dir.path.string());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.kind);
    // rfind with position 0 can match only at the very start, so this is a starts-with check; the
    // same form is used throughout these tests.
    EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
    if (c.kind == DocumentError::Kind::fileReadCorruptFile)
      EXPECT_EQ(read.error().code, 259);
    else
      EXPECT_NE(err.find(read.error().description), std::string::npos);
  }
}

TEST(ProjectPackageTest, UndecodableManifestOpensEmptyAndUndecodableLogSilently) {
  TempDir dir;
  writePackage(dir.path, sampleProject());
  const std::string start = "{\"entries\":[{\"id\":1}]";
  // The object is never closed, so it cannot decode, and spaces pad it to exactly 1234 bytes. The
  // log line below must then say bytes=1234, the size of the whole file and not the place where
  // decoding stopped.
  const std::string garbage = start + std::string(1234 - start.size(), ' ');
  ASSERT_EQ(garbage.size(), 1234u);
  writeFile(dir / "media.json", garbage);
  // The version is not a whole number, which makes the log undecodable. The exact comparison of
  // stderr below shows that this adds no line of its own, unlike the manifest.
  writeFile(dir / "generation-log.json", "{\"version\":2.5,\"entries\":[]}");
  testing::internal::CaptureStderr();
  auto read = package::read(dir.path.string());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->manifest);
  EXPECT_TRUE(read->manifestUnreadable);
  EXPECT_FALSE(read->generationLog);
  EXPECT_EQ(err, "[project] ERROR: read manifest decode failed bytes=1234; opening with empty manifest\n");
}

// Files written before names were converted hold raw bytes of names
// inside their strings; and one record of a library may not decode. Every
// record that decodes opens, with the names' own bytes; the log names the
// others, which are kept for the next save.
TEST(ProjectPackageTest, ALibraryOpensEveryRecordItCanReadAndKeepsTheOthers) {
  TempDir dir;
  // The project is encoded with a valid name first and the bytes are swapped afterwards, so the
  // invalid byte does not pass through the encoder. The search is case-sensitive and so skips the
  // key "timelines". A lone 0xE9 opens a three-byte sequence in UTF-8, so followed by a quote it
  // is invalid.
  std::string project = encoded(projectWith({}, "Timeline"));
  project.replace(project.find("Timeline"), 8, "Caf\xe9");
  writeFile(dir / "project.json", project);
  writeFile(dir / "media.json",
            "{\"version\":2,\"entries\":["
            "{\"id\":\"ODD\",\"name\":\"caf\xe9\",\"type\":\"video\","
            "\"source\":{\"external\":{\"absolutePath\":\"\\/media\\/caf\xe9-\xff\xfe.mp4\"}},\"duration\":1},"
            "{\"id\":\"BAD\",\"name\":\"b\",\"type\":\"hologram\","
            "\"source\":{\"external\":{\"absolutePath\":\"\\/media\\/b.mp4\"}},\"duration\":1},"
            "{\"id\":\"OK\",\"name\":\"a\",\"type\":\"audio\","
            "\"source\":{\"project\":{\"relativePath\":\"media\\/a.wav\"}},\"duration\":2}],"
            "\"folders\":[{\"id\":\"F\",\"name\":\"x\"},{\"name\":\"no id\"}]}");
  testing::internal::CaptureStderr();
  auto read = package::read(dir.path.string());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(read) << read.error().description;
  // bytesOf turns the name held in memory back into the file's bytes; the comparison is with the
  // raw 0xE9, not with a replacement character.
  EXPECT_EQ(filename::bytesOf(read->projectFile.timelines.at(0).name), "Caf\xe9");
  ASSERT_TRUE(read->manifest);
  EXPECT_FALSE(read->manifestUnreadable);
  const auto& entries = read->manifest->entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "ODD");
  // A path must keep its exact bytes, because the file on disk is found by them; a path with
  // replaced characters would name another file.
  EXPECT_EQ(entries[0].source, MediaSource::external("/media/caf\xe9-\xff\xfe.mp4"));
  EXPECT_EQ(filename::bytesOf(entries[0].name), "caf\xe9");
  EXPECT_EQ(entries[1].id, "OK");
  ASSERT_EQ(read->manifest->folders.size(), 1u);
  ASSERT_EQ(read->skippedManifestRecords.size(), 2u);
  // The index is the record's place in the stored array, not in the decoded one: BAD is entries[1]
  // in the file, while after skipping it OK becomes entries[1] of the result. The folder record
  // has no id, so its label has none either.
  EXPECT_EQ(read->skippedManifestRecords[0].rfind("entries[1] (id BAD): ", 0), 0u) << read->skippedManifestRecords[0];
  EXPECT_EQ(read->skippedManifestRecords[1].rfind("folders[1]: ", 0), 0u) << read->skippedManifestRecords[1];
  EXPECT_NE(err.find("[project] ERROR: read manifest: set aside unreadable entries[1] (id BAD)"), std::string::npos)
      << err;
  EXPECT_NE(err.find("kept entries=2 folders=1 skipped=2"), std::string::npos) << err;

  // Written again, the library is valid UTF-8, still holds the records it
  // could not read, and reads back the same.
  const std::string again = encoded(*read->manifest);
  EXPECT_TRUE(filename::isUtf8(again));
  // Only the manifest is passed to the encoder, so finding "hologram" and "no id" here means that
  // the manifest itself carries the records set aside. Without that, the first save after opening
  // would drop them.
  EXPECT_NE(again.find("\"hologram\""), std::string::npos) << again;
  EXPECT_NE(again.find("\"no id\""), std::string::npos) << again;
  writeFile(dir / "media.json", again);
  testing::internal::CaptureStderr();
  auto reread = package::read(dir.path.string());
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reread && reread->manifest);
  EXPECT_EQ(*reread->manifest, *read->manifest);
}

TEST(ProjectPackageTest, ManifestThatCannotBeReadFailsTheOpen) {
  TempDir dir;
  writePackage(dir.path, sampleProject());
  // A folder stands at the manifest's name, so it is the reading that fails and not the decoding.
  // That fails the open, where undecodable bytes would have opened with an empty manifest.
  fs::create_directories(dir / "media.json");
  EXPECT_FALSE(package::read(dir.path.string()));
}

TEST(ProjectPackageTest, PartsAreReadOnlyAsRegularFilesOfBoundedSize) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& package, const fs::path& outside)> arrange;
    int code;  // of the error
  };
  // Each size limit is passed by a single byte, for example (64 << 20) + 1 = 67,108,865.
  // resize_file fills the growth with zeros, which most file systems keep as a hole, so the large
  // files take little disk space. The 2 GB case gives 2,147,483,649 bytes, more than a signed
  // 32-bit count can hold.
  const std::vector<Case> cases = {
      {"project.json linked to a file outside",
       [](const fs::path& p, const fs::path& outside) {
         // The old file has to go first, as create_symlink fails on an existing name. The file
         // linked to is a valid project, so following the link would open it: the refusal can only
         // come from its being a link.
         fs::remove(p / "project.json");
         fs::create_symlink(outside / "project.json", p / "project.json");
       },
       DocumentError::kFileReadCorruptFileCode},
      {"media.json linked to a file outside",
       [](const fs::path& p, const fs::path& outside) {
         fs::create_symlink(outside / "project.json", p / "media.json");
       },
       ELOOP},
      {"project.json past 512 MB, read whole for the bytes past its end",
       [](const fs::path& p, const fs::path&) { fs::resize_file(p / "project.json", (512LL << 20) + 1); },
       EFBIG},
      {"project.json past 2 GB",
       [](const fs::path& p, const fs::path&) { fs::resize_file(p / "project.json", (2048LL << 20) + 1); },
       EFBIG},
      {"generation-log.json past 64 MB",
       [](const fs::path& p, const fs::path&) {
         // The file is written before it is resized because resize_file works on an existing file
         // and does not create one.
         writeFile(p / "generation-log.json", "{}");
         fs::resize_file(p / "generation-log.json", (64LL << 20) + 1);
       },
       EFBIG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path package = dir / "P.tremvalo", outside = dir / "outside";
    writePackage(package, sampleProject());
    writePackage(outside, sampleProject());
    c.arrange(package, outside);
    // Names and sizes together show a part that was removed, cut short or added, including a lock
    // or leftover of the failed read.
    auto sizes = [&] {
      std::map<std::string, uintmax_t> out;
      for (const std::string& name : listing(package)) out[name] = fs::file_size(package / name);
      return out;
    };
    const auto before = sizes();
    testing::internal::CaptureStderr();
    auto read = package::read(package.string());
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, c.code) << read.error().description;
    EXPECT_EQ(sizes(), before) << "left as it was";
  }
}

// What opening a package costs: the peak resident memory of a process
// that opens it (the test's document child) above that of one opening a
// small project, and what the child said ("ready" or "refused <error>").
struct OpenCost {
  int64_t peakBytes = 0;
  std::string said;
};
// A process's peak memory never goes down, so each open gets a process of its own; measured in
// this one, the peak of an earlier test would hide the cost. The child's stdout comes back through
// a pipe, and wait4 returns the resources it used.
OpenCost openInChild(const fs::path& package) {
  auto run = [](const fs::path& p) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      // The child's log lines are dropped, so that its one answer on stdout is all that the tests
      // compare.
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDERR_FILENO);
      ::execl(TREMVALO_DOCUMENT_CHILD, TREMVALO_DOCUMENT_CHILD, "open", p.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its copy of the write end above; otherwise read would never report the
    // end. The pipe is emptied before waiting, because a child blocked on a full pipe would never
    // exit. If the exec fails the answer stays empty, which matches neither "ready" nor a refusal.
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    while (!said.empty() && said.back() == '\n') said.pop_back();
    // Linux gives ru_maxrss in kilobytes, hence the factor 1024.
    return OpenCost{int64_t(usage.ru_maxrss) * 1024, said};
  };
  // Measured once, on the first call, and then shared by the later ones. It holds what the child
  // needs whatever it opens, such as its code and libraries: a child peaking at 150 MB over a
  // baseline of 30 MB counts as 120 MB.
  static const int64_t baseline = [&] {
    TempDir dir;
    writePackage(dir / "Small.tremvalo", sampleProject());
    return run(dir / "Small.tremvalo").peakBytes;
  }();
  OpenCost cost = run(package);
  cost.peakBytes -= baseline;
  return cost;
}

// A project file written in pieces (the hostile ones run to hundreds of
// megabytes): a head, a unit repeated to about `bytes`, a tail.
void writeRepeated(const fs::path& path, const std::string& head, const std::string& unit, size_t bytes,
                   const std::string& tail) {
  std::ofstream out(path, std::ios::binary);
  out << head;
  // The count is rounded down, so the repeated part is never longer than `bytes`. An empty unit
  // gives 0, which avoids dividing by zero and writes just head and tail.
  size_t left = unit.empty() ? 0 : bytes / unit.size();
  // Units are gathered into blocks of about 1 MB, to keep the number of writes low. For ",0" and
  // 200 MB that is 104,857,600 units at 524,288 a block, so 200 blocks and no remainder. A unit
  // longer than 1 MB still gets a block of one, since perBlock must not be 0 or the loop below
  // would not end.
  const size_t perBlock = std::max<size_t>(1, (size_t(1) << 20) / std::max<size_t>(1, unit.size()));
  std::string block;
  for (size_t i = 0; i < perBlock; ++i) block += unit;
  for (; left >= perBlock; left -= perBlock) out << block;
  for (; left > 0; --left) out << unit;
  out << tail;
}

// What opening may cost beyond the file's own size: the parsed skeleton of
// a file at the read limits, or the records of its clips.
constexpr int64_t kOpenCostAllowance = int64_t(160) << 20;

// No shape of project.json costs much more than its size to open: those
// beyond the read limits (nesting, values, clips) are refused with a clear
// error before they are parsed whole, and the package is left as it was;
// a large real project and one with long keys still open.
TEST(ProjectPackageTest, HostileProjectShapesAreRefusedCheaplyAndRealOnesOpen) {
  constexpr size_t MB = size_t(1) << 20;
  const std::string clips = R"({"timelines":[{"id":"T1","name":"Main","fps":30,"width":1920,"height":1080,)"
                            R"("tracks":[{"id":"TR","type":"video","clips":[)";
  const std::string clipsEnd = "]}]}]}";
  const std::string clip = R"({"id":"C1","mediaRef":"M1","startFrame":0,"durationFrames":90})";
  const std::string tinyClip = R"(,{"mediaRef":"","startFrame":0,"durationFrames":1})";
  // Closes the clips, the track, the tracks, the timeline and the timelines, but leaves the root
  // object open. The cases built on it can therefore add another key, starting with a comma, and
  // must close the object in their tail. clipsEnd has one more brace and closes the root too.
  const std::string root = clips + clip + "]}]}]";
  struct Case {
    const char* name;
    std::string head, unit;
    size_t bytes;
    std::string tail;
    const char* refusal;  // in the error; none: it opens
  };
  // Each such clip holds 100,001 zeros in about 200 KB, so 64 MB of them is only some 335 clips
  // but over 33 million values. The number of clips is small; what must be refused is the number
  // of values inside them.
  std::string zerosClip = R"(,{"mediaRef":"","startFrame":0,"durationFrames":1,"x":[0)";
  for (int i = 0; i < 100'000; ++i) zerosClip += ",0";
  zerosClip += "]}";
  std::string longKeys;
  // Eight keys of 8 MB each make a file of about 64 MB with hardly any values. The digit at the
  // end keeps the keys distinct. It must open, which shows that the limits count values and not
  // bytes.
  for (int i = 0; i < 8; ++i) longKeys += ",\"" + std::string(8 * MB, 'k') + std::to_string(i) + "\":0";
  // The refusal text tells which limit was hit. The same tiny objects count as "clips" inside a
  // clips array but as plain "values" under another key, and a byte order mark in front must not
  // change how clips are counted. Each unit of the nesting case goes 100 levels down and comes
  // back up, beyond the 64 that the message names.
  const std::vector<Case> cases = {
      {"200 MB of zeros beside the timelines", root + R"(,"zeros":[0)", ",0", 200 * MB, "]}", "values"},
      {"200 MB of zeros as the whole file", "[0", ",0", 200 * MB, "]", "values"},
      {"zeros for clips", clips + "0", ",0", 200 * MB, clipsEnd, "clips"},
      {"deep nesting", root + R"(,"x":[)", std::string(100, '[') + std::string(100, ']') + ",", 16 * MB, "0]}",
       "nested deeper than 64 levels"},
      {"tiny objects", root + R"(,"x":[{})", ",{}", 64 * MB, "]}", "values"},
      {"tiny clips", clips + clip, tinyClip, 64 * MB, clipsEnd, "clips"},
      {"zeros inside clips", clips + clip, zerosClip, 64 * MB, clipsEnd, "values in clips"},
      {"tiny clips behind a byte order mark", "\xEF\xBB\xBF" + clips + clip, tinyClip, 64 * MB, clipsEnd, "clips"},
      {"long keys", root + longKeys, "", 0, "}", nullptr},
      {"tiny clips behind escaped keys, read whole", root + R"(,"\u0078":[{})", tinyClip, 64 * MB, "]}",
       "values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path package = dir / "Hostile.tremvalo";
    fs::create_directories(package);
    writeRepeated(package / "project.json", c.head, c.unit, c.bytes, c.tail);
    const auto size = static_cast<int64_t>(fs::file_size(package / "project.json"));
    // Taken before the child runs, so that an open which rewrote the file, even with equal bytes,
    // would show.
    const auto stamp = fs::last_write_time(package / "project.json");
    const OpenCost cost = openInChild(package);
    std::printf("%s: %lld MB file, opening costs %lld MB; %s\n", c.name, (long long)(size >> 20),
                (long long)(cost.peakBytes >> 20), cost.said.c_str());
    if (c.refusal) {
      EXPECT_EQ(cost.said.rfind("refused project.json is too complex to open (", 0), 0u) << cost.said;
      EXPECT_NE(cost.said.find(c.refusal), std::string::npos) << cost.said;
    } else {
      EXPECT_EQ(cost.said, "ready");
    }
    // The bound grows with the file by a factor of one: a file of about 200 MB may cost up to
    // about 360 MB. Holding the text once fits in that; building a tree of all its values would
    // not.
    EXPECT_LE(cost.peakBytes, size + kOpenCostAllowance) << "about the file once, never a multiple of it";
    std::vector<std::string> left = listing(package);
    std::erase(left, ".tremvalo.lock");  // the open's own lock
    EXPECT_EQ(left, std::vector<std::string>{"project.json"});
    EXPECT_EQ(fs::last_write_time(package / "project.json"), stamp) << "left as it was";
  }

  // A large real project, as the program writes it, on several tracks,
  // some clips with keyframes and link groups: far past the allowance for
  // tiny clips, it opens in under 3x its size.
  std::vector<Track> tracks;
  for (int t = 0; t < 8; ++t) tracks.push_back(trackOf(t < 5 ? ClipType::video : ClipType::audio, {}));
  // The remainder picks one of the 8 tracks and i / 8 the place on it, so every track gets 25,000
  // clips end to end without overlap. Clip 17, for example, lands on track 1 and starts at frame
  // 90 * 2 = 180.
  for (int i = 0; i < 200'000; ++i) {
    Track& track = tracks[i % tracks.size()];
    Clip c = clipOf("M" + std::to_string(i % 500), track.type, 90 * (i / 8), 90, i % 37);
    // A multiple of 4 falls on track 0 or 4, and both are video tracks, so no audio clip gets an
    // opacity curve. The link groups below, on every seventh clip, reach all the tracks.
    if (i % 4 == 0) {
      KeyframeTrack<double> opacity;
      opacity.upsert({0, 1.0, Interpolation::linear});
      opacity.upsert({45, 0.25, Interpolation::smooth});
      c.opacityTrack = opacity;
    }
    if (i % 7 == 0) c.linkGroupId = uuid::make();
    track.clips.push_back(std::move(c));
  }
  TempDir dir;
  writePackage(dir / "Large.tremvalo", projectWith(std::move(tracks)));
  const auto size = static_cast<int64_t>(fs::file_size(dir / "Large.tremvalo" / "project.json"));
  const OpenCost large = openInChild(dir / "Large.tremvalo");
  std::printf("200,000 clips: %lld MB file, opening costs %lld MB\n", (long long)(size >> 20),
              (long long)(large.peakBytes >> 20));
  EXPECT_EQ(large.said, "ready");
  // The bound is a multiple here and not the fixed allowance, as the decoded clips, keyframes and
  // groups are really kept and grow with the file.
  EXPECT_LE(large.peakBytes, 3 * size);
}

TEST(ProjectPackageTest, SaveInPlaceKeepsWhatTheSnapshotDoesNotBring) {
  FullPackage p;
  ProjectPackageSnapshot s;
  s.timeline = encoded(projectWith({}, "Renamed"));
  // The source is the target spelled with a trailing "/.". It must be recognised as the same
  // folder, so that the save counts as in place and the parts not brought stay where they are.
  ASSERT_TRUE(package::write(s, p.path.string(), p.path.string() + "/."));
  EXPECT_EQ(readFile(p.path / "thumbnail.jpg"), "old jpeg");
  EXPECT_EQ(readFile(p.path / "media.json"), encoded(sampleManifest()));
  EXPECT_EQ(readFile(p.path / "generation-log.json"), *encodeGenerationLog(p.log)) << "left alone";
  EXPECT_EQ(readFile(p.path / "media/a.mp4"), "movie bytes");
  EXPECT_EQ(readFile(p.path / "chat/OLD.json"), "{}") << "no conversation service brought the chats: kept";
  EXPECT_EQ(package::read(p.path.string())->projectFile.timelines[0].name, "Renamed");
}

// A package whose chat and media folders carry permissions of their own.
struct PrivatePackage : FullPackage {
  // Runs after FullPackage's constructor, so the files it changes exist already. The modes differ
  // from the 0755 and 0644 that a umask of 022 would give, so a folder or file made anew instead
  // of kept or copied with its mode would show.
  PrivatePackage() {
    writeFile(path / "chat/NEW.json", "{\"n\":2}");
    fs::permissions(path / "chat", fs::perms(0750));
    fs::permissions(path / "chat/OLD.json", fs::perms(0640));
    fs::permissions(path / "media", fs::perms(0705));
    fs::permissions(path / "media/sub", fs::perms(0711));
    fs::permissions(path / "media/a.mp4", fs::perms(0604));
  }
};

// treeOf lists a folder's entries by relative path, with the folder itself under ".".
unsigned modeOf(const fs::path& p) { return testsupport::treeOf(p).at(".").mode; }

unsigned defaultFolderMode() {
  // The umask can only be read by setting it, so it is set to 0 and put back at once. With a umask
  // of 022 the result is 0755. It belongs to the whole process: a file created by another thread
  // between the two calls would get no mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0777 & ~mask;
}

TEST(ProjectPackageTest, FoldersNobodyBringsKeepEveryByteAndMode) {
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "to another folder");
    PrivatePackage p;
    // Both trees are taken before the save, because in the first round the target is the source
    // and there would be nothing left to compare with.
    const auto chat = testsupport::treeOf(p.path / "chat");
    const auto media = testsupport::treeOf(p.path / "media");
    const fs::path target = inPlace ? p.path : p.dir / "Copy.tremvalo";
    ASSERT_TRUE(package::write(snapshotOf(projectWith({}, "Edited")), target.string(), p.path.string()));
    EXPECT_EQ(testsupport::treeOf(target / "chat"), chat);
    EXPECT_EQ(testsupport::treeOf(target / "media"), media);
    EXPECT_EQ(testsupport::treeOf(p.path / "chat"), chat) << "the source stays";
  }
}

// The conversation service rewrites and removes only the chat files it
// names; an unchanged chat keeps its file as it is, and entries it does
// not name stay (copied along when the package moves).
TEST(ProjectPackageTest, OnlyTheOwnerRewritesTheChatFolderAndItKeepsItsMode) {
  // The snapshot treats the files in four ways: NEW.json comes with other bytes and is rewritten,
  // OLD.json comes unchanged and keeps its mode, GONE.json is named for removal, and notes.txt and
  // drafts are not mentioned and stay. A new package has no source, so it gets just the two chats
  // the snapshot brings.
  struct Case {
    const char* name;
    enum { inPlace, toAnotherFolder, newPackage } where;
    unsigned expectedMode;  // 0: the process's default
  };
  for (const Case& c : std::vector<Case>{{"in place", Case::inPlace, 0750},
                                         {"to another folder", Case::toAnotherFolder, 0750},
                                         {"new package", Case::newPackage, 0}}) {
    SCOPED_TRACE(c.name);
    PrivatePackage p;
    writeFile(p.path / "chat/GONE.json", "{\"n\":1}");
    writeFile(p.path / "chat/notes.txt", "the user's");
    fs::create_directories(p.path / "chat/drafts");
    const fs::path target = c.where == Case::inPlace ? p.path : p.dir / "Other.tremvalo";
    const std::optional<std::string> source =
        c.where == Case::newPackage ? std::nullopt : std::optional<std::string>(p.path.string());
    ProjectPackageSnapshot s = snapshotOf(sampleProject());
    s.chatSessionFiles = std::vector<ChatSessionFile>{{"NEW.json", "{\"n\":3}"}, {"OLD.json", "{}"}};
    s.removedChatFiles = {"GONE.json"};
    ASSERT_TRUE(package::write(s, target.string(), source));
    EXPECT_EQ(listing(target / "chat"), c.where == Case::newPackage
                                            ? (std::vector<std::string>{"NEW.json", "OLD.json"})
                                            : (std::vector<std::string>{"NEW.json", "OLD.json", "drafts", "notes.txt"}));
    EXPECT_EQ(readFile(target / "chat/NEW.json"), "{\"n\":3}");
    // The stored OLD.json already holds "{}", so its 0640 must survive; rewriting it would be
    // likely to reset the mode. In a new package there is no earlier file to take a mode from, and
    // 0644 is expected.
    EXPECT_EQ(testsupport::treeOf(target / "chat").at("OLD.json").mode, c.where == Case::newPackage ? 0644u : 0640u)
        << "an unchanged chat keeps its file";
    EXPECT_EQ(modeOf(target / "chat"), c.expectedMode ? c.expectedMode : defaultFolderMode());
    if (c.where == Case::toAnotherFolder) {
      EXPECT_EQ(modeOf(target / "media"), 0705u);
      EXPECT_EQ(modeOf(target / "media/sub"), 0711u);
      EXPECT_EQ(testsupport::treeOf(target / "media"), testsupport::treeOf(p.path / "media"));
    }
  }
}

TEST(ProjectPackageTest, SaveToAnotherFolderCopiesPreservedParts) {
  FullPackage p;
  const fs::path target = p.dir / "Copy.tremvalo";
  // The target has a log of its own before the save, and the source has a different one. "kept"
  // surviving shows that the source's log was not copied over it and that the target's was not
  // removed either.
  writeFile(target / "generation-log.json", "kept");
  ProjectPackageSnapshot s;
  s.timeline = encoded(sampleProject());
  ASSERT_TRUE(package::write(s, target.string(), p.path.string()));
  EXPECT_EQ(readFile(target / "media.json"), encoded(sampleManifest()));
  EXPECT_EQ(readFile(target / "thumbnail.jpg"), "old jpeg");
  EXPECT_EQ(readFile(target / "batch.json"), "{\"batch\":1}");
  EXPECT_EQ(readFile(target / "media/sub/b.wav"), "sound bytes");
  EXPECT_EQ(readFile(target / "generation-log.json"), "kept") << "a log is never copied";
  EXPECT_EQ(readFile(p.path / "media/a.mp4"), "movie bytes") << "the source stays";
}

// A movie of a second stretched to 100 GB holds some kilobytes: saved to
// another folder, its copy holds as much, keeps its length and its bytes.
TEST(ProjectPackageTest, SaveToAnotherFolderKeepsASparseMoviesHoles) {
  FullPackage p;
  const fs::path movie = p.path / "media" / "a.mp4", target = p.dir / "Copy.tremvalo";
  // Only the length changes: the 11 bytes written stay at the start and the rest reads as zeros
  // without taking up disk blocks. A copy that wrote those zeros out would need the full 100 GB.
  fs::resize_file(movie, uintmax_t(100) << 30);
  ASSERT_TRUE(package::write(snapshotOf(sampleProject()), target.string(), p.path.string()));
  struct stat source {}, copy {};
  ASSERT_EQ(::stat(movie.c_str(), &source), 0);
  ASSERT_EQ(::stat((target / "media" / "a.mp4").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_size, source.st_size);
  // st_blocks counts units of 512 bytes whatever the file system's block size is. The extra
  // megabyte leaves room for the copy being laid out a little differently on disk.
  EXPECT_LE(int64_t(copy.st_blocks) * 512, int64_t(source.st_blocks) * 512 + (1 << 20));
  EXPECT_EQ(readFile(target / "media/sub/b.wav"), "sound bytes");
  // Reads just the 11 bytes that were written; readFile would try to load all 100 GB.
  std::ifstream in(target / "media" / "a.mp4", std::ios::binary);
  std::string head(11, '\0');
  in.read(head.data(), 11);
  EXPECT_EQ(head, "movie bytes");
}

TEST(ProjectPackageTest, SaveToAnotherFolderWithoutSourceMediaRemovesTargetMedia) {
  TempDir dir;
  writePackage(dir / "Source.tremvalo", sampleProject());
  const fs::path target = dir / "Target.tremvalo";
  // The media folder follows the source: where the source has none, the target must end up with
  // none. A stale file left here would belong to no project that the saved package describes.
  writeFile(target / "media/stale.mp4", "stale");
  ASSERT_TRUE(package::write(snapshotOf(sampleProject()), target.string(), (dir / "Source.tremvalo").string()));
  EXPECT_FALSE(fs::exists(target / "media"));
}

TEST(ProjectPackageTest, PlainFileAtThePackagePathBecomesThePackage) {
  TempDir dir;
  const fs::path path = dir / "File.tremvalo";
  // With no source given, nothing but the snapshot goes into the package. The file's old content
  // is replaced by a folder, and the read below shows that the result opens.
  writeFile(path, "not a folder");
  ASSERT_TRUE(package::write(snapshotOf(sampleProject()), path.string(), std::nullopt));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_TRUE(package::read(path.string()));
}

TEST(ProjectPackageTest, FailedSaveLeavesThePackageAsItWas) {
  // A part that cannot be staged fails the save before anything is
  // replaced: a chat file name that would leave its folder, or a source
  // part that cannot be copied.
  struct Case {
    const char* name;
    // Runs last before the save and may change the package, the snapshot or the source. The second
    // case points the source at another package, since a part is copied only when the source is
    // not the target.
    std::function<void(FullPackage&, ProjectPackageSnapshot&, std::optional<std::string>&)> arrange;
  };
  const std::vector<Case> cases = {
      {"chat name with a path",
       [](FullPackage&, ProjectPackageSnapshot& s, std::optional<std::string>&) {
         s.chatSessionFiles = std::vector<ChatSessionFile>{{"../escape.json", "x"}};
       }},
      {"source part unreadable",
       [](FullPackage& p, ProjectPackageSnapshot&, std::optional<std::string>& source) {
         const fs::path other = p.dir / "Other.tremvalo";
         writePackage(other, sampleProject());
         fs::create_directories(other / "batch.json");  // a folder cannot be copied as a file
         source = other.string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FullPackage p;
    // The snapshot brings a new project, an empty manifest and a new thumbnail, so a save that had
    // replaced even one part before failing would show in these bytes.
    const std::map<std::string, std::optional<std::string>> before = {
        {"project.json", readFile(p.path / "project.json")},
        {"media.json", readFile(p.path / "media.json")},
        {"thumbnail.jpg", readFile(p.path / "thumbnail.jpg")},
        {"chat/OLD.json", readFile(p.path / "chat/OLD.json")},
        {"batch.json", readFile(p.path / "batch.json")}};
    ProjectPackageSnapshot s = snapshotOf(projectWith({}, "New"), MediaManifest{});
    s.thumbnail = "new jpeg";
    std::optional<std::string> source = p.path.string();
    c.arrange(p, s, source);
    EXPECT_FALSE(package::write(s, p.path.string(), source));
    for (const auto& [name, bytes] : before) EXPECT_EQ(readFile(p.path / name), bytes) << name;
    // Joined to the package folder, "../escape.json" would land beside the package, which this
    // checks; joined to the chat folder it would land inside the package, which the listing below
    // would show.
    EXPECT_FALSE(fs::exists(p.dir / "escape.json"));
    EXPECT_EQ(listing(p.path), (std::vector<std::string>{"batch.json", "chat", "generation-log.json", "media",
                                                         "media.json", "project.json", "thumbnail.jpg"}))
        << "nothing staged is left behind";
  }
}

TEST(ProjectPackageTest, NextSaveRemovesLeftoversOfAnInterruptedOne) {
  FullPackage p;
  // One leftover is a file and the next a folder, so the clean-up has to remove both kinds by
  // their prefix. No journal lies beside them, so there is no save to finish from them.
  writeFile(p.path / ".tremvalo-save-project.json-ab12cd", "half written");
  fs::create_directories(p.path / ".tremvalo-save-chat-ef34gh");
  ASSERT_TRUE(package::write(snapshotOf(sampleProject()), p.path.string(), p.path.string()));
  for (const std::string& name : listing(p.path)) EXPECT_NE(name.rfind(".tremvalo-save-", 0), 0u) << name;
}

// A journal step that renames the staged file `staged` over `name`.
std::string journalStep(const std::string& name, const std::string& staged,
                        const std::string& old, const std::string& bytes) {
  // printf %s adds no newline, so the hash covers exactly `bytes`, as the recorded size does.
  // sha256sum prints the digest as 64 hex digits followed by a file name, which substr cuts off.
  // The bytes stand in single quotes for the shell, so they must not contain one.
  const std::string sha = capture("printf %s '" + bytes + "' | sha256sum").substr(0, 64);
  return "{\"name\":\"" + name + "\",\"staged\":\"" + staged + "\",\"old\":\"" + old +
         "\",\"folder\":false,\"size\":" + std::to_string(bytes.size()) + ",\"sha256\":\"" + sha + "\"}";
}

TEST(ProjectPackageTest, AJournalIsOnlyItsOwnFileAndStaysWhenItCannotBeApplied) {
  {
    SCOPED_TRACE("a journal that is a link to outside the package");
    FullPackage p;
    const auto before = readFile(p.path / "project.json");
    writeFile(p.path / ".tremvalo-save-project.json-zz", "planted");
    // The journal is valid in itself, and its staged file is present with the size and hash it
    // records. If the link were followed the step would apply and project.json would become
    // "planted", so only the link can explain that it does not.
    const std::string journal =
        "{\"version\":2,\"steps\":[" +
        journalStep("project.json", ".tremvalo-save-project.json-zz", "", "planted") + "]}";
    writeFile(p.dir / "outside.json", journal);
    fs::create_symlink(p.dir / "outside.json", p.path / ".tremvalo-journal.json");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(package::recover(p.path));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(p.path / "project.json"), before) << "not applied";
    EXPECT_EQ(readFile(p.dir / "outside.json"), journal);
  }
  {
    SCOPED_TRACE("neither save can be put together");
    FullPackage p;
    // media.json was replaced and its old self is gone; project.json's
    // staged part is gone too.
    const std::string journal =
        "{\"version\":2,\"steps\":[" +
        journalStep("media.json", ".tremvalo-save-media.json-aa", ".tremvalo-save-media.json-aa-old",
                    *readFile(p.path / "media.json")) +
        "," + journalStep("project.json", ".tremvalo-save-project.json-bb", "", "never written") + "]}";
    writeFile(p.path / ".tremvalo-journal.json", journal);
    // Taken after the journal is written, so the comparison below demands that the journal itself
    // is still there as well as every other file.
    const auto before = testsupport::treeOf(p.path);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(package::recover(p.path));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("save journal cannot be applied"), std::string::npos) << log;
    EXPECT_EQ(testsupport::treeOf(p.path), before) << "the journal stays and nothing moves";
  }
}

TEST(ProjectPackageTest, OpeningSetsAnUnreadableJournalAsideAndSaysWhere) {
  FullPackage p;
  const fs::path journal = p.path / ".tremvalo-journal.json";
  // Each call uses a new VideoProject that is gone when the lambda returns, so the next open
  // depends only on what is on disk.
  auto open = [&] {
    testing::internal::CaptureStderr();
    VideoProject project(VideoProjectEnvironment{});
    const bool opened = project.read(urlOf(p.path), VideoProject::kFileType).hasValue();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(opened) << log;
    return log;
  };
  open();  // the package as an open leaves it (its lock file made)
  const auto before = testsupport::treeOf(p.path);
  struct Case {
    const char* name;
    std::string journal;
    std::string setAsideAs;  // beside the package
  };
  // The order matters: both cases share one package, and the file set aside by the first is still
  // there when the second runs. Its name is therefore taken, and the second journal gets the one
  // ending in -2.
  const std::vector<Case> cases = {
      {"cut short by a crash", R"({"version":2,"steps":[{"name":"project.json","sta)",
       "Trip.tremvalo.unreadable-journal.json"},
      {"not one of ours, the first name taken", "\xff\xfe not JSON", "Trip.tremvalo.unreadable-journal-2.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(journal, c.journal);
    const std::string log = open();
    const fs::path aside = p.dir / c.setAsideAs;
    EXPECT_EQ(readFile(aside), c.journal);
    EXPECT_NE(log.find("save journal unreadable; set aside to " + aside.string()), std::string::npos) << log;
    EXPECT_EQ(testsupport::treeOf(p.path), before) << "the package holds the save it held";
  }

  // Where the folder around the package takes nothing, the journal is set
  // aside inside the package: a package on a mount of its own (as root,
  // in the test's own mount namespace), or a folder without write
  // permission.
  SCOPED_TRACE("the folder around the package takes nothing");
  // Both files go, so that the listing at the end can expect nothing beside the package.
  fs::remove(p.dir / cases[0].setAsideAs);
  fs::remove(p.dir / cases[1].setAsideAs);
  // Permission bits do not stop root, so a read-only folder would prove nothing there. Binding the
  // package onto itself makes it a mount point instead, and a rename out of a mount fails with
  // EXDEV even within one file system.
  const bool root = ::geteuid() == 0;
  if (root && !testsupport::privateMountsRefusal().empty())
    GTEST_SKIP() << "a package on a mount of its own: " << testsupport::privateMountsRefusal();
  std::optional<testsupport::ReadOnlyFolder> readOnly;
  if (root)
    ASSERT_EQ(::mount(p.path.c_str(), p.path.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  else
    ASSERT_TRUE(readOnly.emplace(p.dir.path).ok());
  writeFile(journal, "garbage");
  const std::string log = open();
  // The mount and the read-only mode are undone before the checks, so that a failing check cannot
  // leave them in the way when the temporary folder is cleaned up.
  if (root) ::umount2(p.path.c_str(), MNT_DETACH);
  readOnly.reset();
  const fs::path inside = p.path / "Trip.tremvalo.unreadable-journal.json";
  EXPECT_EQ(readFile(inside), "garbage");
  EXPECT_NE(log.find("save journal unreadable; set aside to " + inside.string()), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(listing(p.dir.path), std::vector<std::string>{"Trip.tremvalo"});
}

TEST(ProjectPackageTest, MediaFolderCopyKeepsLinksAsLinks) {
  FullPackage p;
  TempDir outside;
  writeFile(outside / "secret.txt", "outside");
  // The link leads out of the package. A copy that followed it would put the outside file's bytes
  // into the new package; the copied link must instead name the same target as the original.
  fs::create_symlink(outside / "secret.txt", p.path / "media/link.txt");
  const fs::path target = p.dir / "Copy.tremvalo";
  ASSERT_TRUE(package::write(snapshotOf(sampleProject()), target.string(), p.path.string()));
  EXPECT_TRUE(fs::is_symlink(target / "media/link.txt"));
  EXPECT_EQ(fs::read_symlink(target / "media/link.txt"), outside / "secret.txt");
}

TEST(ProjectPackageTest, SamePackageComparesStandardizedPaths) {
  // The test creates none of these folders, so the comparison has to work on the text of the
  // paths: "." and "x/.." are resolved, and repeated or trailing slashes are dropped. The last
  // pair shows that a common beginning is not enough.
  EXPECT_TRUE(package::isSamePackage("/p/Trip.tremvalo", "/p/./x/../Trip.tremvalo/"));
  EXPECT_TRUE(package::isSamePackage("/p//Trip.tremvalo", "/p/Trip.tremvalo"));
  EXPECT_FALSE(package::isSamePackage("/p/Trip.tremvalo", "/p/Trip.tremvalo-old"));
}

TEST(GenerationLogFileTest, ReadsTheStoredFormAndWritesItBack) {
  // Covers the forms an entry may have. "extra" is ignored, an entry without an id gets a new one,
  // and an entry without costCredits, or with null there, takes its credits from "cost": times 100
  // and rounded up, so 0.251 gives 26 and 0.25 gives exactly 25.
  auto log = decodeGenerationLog(
      R"({"version":3,"entries":[{"id":"A","model":"m1","costCredits":7,"createdAt":12.5,"extra":true},)"
      R"({"model":"m2","cost":0.251},{"id":"C","model":"m3","cost":0.25,"costCredits":null}]})");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->version, 3);
  ASSERT_EQ(log->entries.size(), 3u);
  EXPECT_EQ(log->entries[0], (GenerationLogEntry{"A", "m1", 7, 12.5}));
  EXPECT_EQ(log->entries[1].id.size(), 36u) << "a fresh id";
  EXPECT_EQ(log->entries[1].costCredits, 26);
  EXPECT_EQ(log->entries[2].costCredits, 25);
  // Absent values are left out of the output and not written as null, and the unknown "extra" does
  // not come back.
  EXPECT_EQ(
      *encodeGenerationLog(GenerationLog{1, {log->entries[0], {"B", "m", std::nullopt, std::nullopt}}}),
      R"({"version":1,"entries":[{"id":"A","model":"m1","costCredits":7,"createdAt":12.5},{"id":"B","model":"m"}]})");
}

TEST(GenerationLogFileTest, AnyBadValueLeavesNoLog) {
  // In turn: no version, an entry without a model, credits that are not a whole number, a time
  // given as text, and an array at the top. One bad entry costs the whole log, unlike the media
  // library, where the readable records still open.
  for (const char* bytes : {R"({"entries":[]})", R"({"version":1,"entries":[{"id":"A"}]})",
                            R"({"version":1,"entries":[{"model":"m","costCredits":2.5}]})",
                            R"({"version":1,"entries":[{"model":"m","createdAt":"2024-01-01"}]})", "[]"}) {
    SCOPED_TRACE(bytes);
    EXPECT_FALSE(decodeGenerationLog(bytes));
  }
}

}  // namespace
}  // namespace tremvalo
