// The record of external media each project of this user may use.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "StorageTestSupport.h"
#include "engine/project/ExternalMediaRecord.h"
#include "engine/project/ProjectRegistry.h"

using namespace tremvalo;
using namespace storage_test;

namespace {

constexpr const char* kMine = "11111111-1111-4111-8111-111111111111";
constexpr const char* kOther = "22222222-2222-4222-8222-222222222222";
constexpr const char* kLater = "33333333-3333-4333-8333-333333333333";

std::string registryEntry(const std::string& id, const fs::path& package) {
  return R"({"id":")" + id + R"(","url":")" + fileurl::fromPath(package.string()) +
         R"(","createdDate":1,"lastOpenedDate":1})";
}

// A package whose media.json names `external` paths outside it, one inside
// it and one through /proc.
fs::path packageNaming(const fs::path& folder, const std::string& name, const std::vector<std::string>& external) {
  const fs::path package = folder / (name + ".tremvalo");
  fs::create_directories(package / "media");
  std::string entries;
  int n = 0;
  const auto add = [&](const std::string& source) {
    entries += std::string(entries.empty() ? "" : ",") + R"({"id":"E)" + std::to_string(++n) +
               R"(","name":"x","type":"video","duration":1,"source":)" + source + "}";
  };
  for (const std::string& path : external) add(R"({"external":{"absolutePath":")" + path + R"("}})");
  add(R"({"project":{"relativePath":"media/own.mp4"}})");
  add(R"({"external":{"absolutePath":"/proc/self/cwd/.face"}})");
  writeFile(package / "media.json", R"({"version":1,"entries":[)" + entries + "]}");
  return package;
}

std::string listOf(const fs::path& package) {
  return ExternalMediaRecord::listDigest(readFile((package / "media.json").string()).value_or(""));
}

}  // namespace

// The first start of a program with the record grants what the registry's
// packages name, once: a package listed later gets nothing, even from a
// copy of the program that starts afresh.
TEST(ExternalMediaRecord, FirstStartGrantsTheKnownProjectsOnce) {
  TempDir d;
  const fs::path mine = packageNaming(d.path, "Mine", {"/media/card/take1.mp4", "/home/u/Music/../Music/song.wav"});
  const fs::path other = packageNaming(d.path, "Other", {"/srv/shared/b-roll.mov"});
  const std::string registry = d / "project-registry.json";
  writeFile(registry, "[" + registryEntry(kMine, mine) + "," + registryEntry(kOther, other) + "]");
  const std::string file = d / "data/external-media.json";

  ExternalMediaRecord record(file, registry);
  EXPECT_TRUE(record.grantsFor(kMine, listOf(mine)).contains("/media/card/take1.mp4")) << "with the list it stands with";
  EXPECT_TRUE(record.contains(kMine, "/media/card/take1.mp4"));
  EXPECT_TRUE(record.contains(kMine, "/home/u/Music/song.wav")) << "lexically normal";
  EXPECT_TRUE(record.contains(kOther, "/srv/shared/b-roll.mov"));
  EXPECT_FALSE(record.contains(kOther, "/media/card/take1.mp4")) << "per project";
  EXPECT_FALSE(record.contains(kMine, "/proc/self/cwd/.face"));
  EXPECT_FALSE(record.contains(kMine, (mine / "media/own.mp4").string()));
  ASSERT_TRUE(fs::exists(file));

  const fs::path later = packageNaming(d.path, "Later", {"/home/u/.face"});
  writeFile(registry, "[" + registryEntry(kMine, mine) + "," + registryEntry(kOther, other) + "," +
                          registryEntry(kLater, later) + "]");
  ExternalMediaRecord again(file, registry);
  EXPECT_FALSE(again.contains(kLater, "/home/u/.face"));
  EXPECT_TRUE(again.contains(kMine, "/media/card/take1.mp4"));
}

// Two copies of the program over one HOME keep each other's additions,
// and each sees the other's at its next question.
TEST(ExternalMediaRecord, TwoCopiesKeepEachOthersAdditions) {
  TempDir d;
  const std::string registry = d / "project-registry.json";
  const std::string file = d / "external-media.json";
  ExternalMediaRecord first(file, registry);
  ExternalMediaRecord second(file, registry);
  EXPECT_FALSE(first.contains(kMine, "/a.mp4"));
  EXPECT_FALSE(second.contains(kOther, "/b.mp4"));

  ASSERT_TRUE(first.add(kMine, {"/a.mp4"}));
  ASSERT_TRUE(second.add(kOther, {"/b.mp4", "relative.mp4"}));
  EXPECT_TRUE(first.contains(kOther, "/b.mp4"));
  EXPECT_TRUE(second.contains(kMine, "/a.mp4"));
  ASSERT_TRUE(first.add(kMine, {"/c.mp4"}));

  ExternalMediaRecord third(file, registry);
  for (const auto& [id, path] : std::vector<std::pair<std::string, std::string>>{
           {kMine, "/a.mp4"}, {kMine, "/c.mp4"}, {kOther, "/b.mp4"}})
    EXPECT_TRUE(third.contains(id, path)) << path;
  EXPECT_FALSE(third.contains(kOther, "relative.mp4")) << "only absolute paths are recorded";
}

// A record that cannot be read grants nothing again (the projects listed
// by now need not all be the user's), and is set aside, not overwritten.
TEST(ExternalMediaRecord, UnreadableRecordGrantsNothingAndIsSetAside) {
  TempDir d;
  const fs::path mine = packageNaming(d.path, "Mine", {"/media/card/take1.mp4"});
  const std::string registry = d / "project-registry.json";
  writeFile(registry, "[" + registryEntry(kMine, mine) + "]");
  const std::string file = d / "external-media.json";
  writeFile(file, "{not json");

  ExternalMediaRecord record(file, registry);
  EXPECT_FALSE(record.contains(kMine, "/media/card/take1.mp4"));
  ASSERT_TRUE(record.add(kMine, {"/home/u/chosen.mp4"}));
  EXPECT_EQ(readFile(file + ".bak"), "{not json");
  ExternalMediaRecord after(file, registry);
  EXPECT_TRUE(after.contains(kMine, "/home/u/chosen.mp4"));
  EXPECT_FALSE(after.contains(kMine, "/media/card/take1.mp4"));
}

// The registry knows a project by its location only. A package standing
// there with another media list (the user's removed and one unpacked in
// its place, or over it) gets none of the project's paths, and the
// project's record goes, in every copy of the program: a later save of
// that package grants it nothing of the project's. A save's list is known
// before it is written, so one cut off leaves the older list granted.
TEST(ExternalMediaRecord, PathsAreGrantedOnlyToTheProjectsOwnMediaLists) {
  TempDir d;
  const std::string registry = d / "project-registry.json";
  const std::string file = d / "external-media.json";
  const std::string saved = ExternalMediaRecord::listDigest(R"({"entries":[1]})");
  const std::string cutOff = ExternalMediaRecord::listDigest(R"({"entries":[1,2]})");
  const std::string foreign = ExternalMediaRecord::listDigest(R"({"entries":[3]})");
  ExternalMediaRecord record(file, registry);
  ExternalMediaRecord other(file, registry);
  ASSERT_TRUE(record.addList(kMine, saved));
  EXPECT_FALSE(other.grantsFor(kMine, saved).contains("/home/u/take.mp4")) << "a list grants only recorded paths";
  ASSERT_TRUE(record.add(kMine, {"/home/u/take.mp4"}));
  ASSERT_TRUE(record.addList(kMine, saved));
  ASSERT_TRUE(record.addList(kMine, cutOff));
  ASSERT_TRUE(record.add(kOther, {"/home/u/other.mp4"}));
  ASSERT_TRUE(record.addList(kOther, foreign));
  EXPECT_TRUE(other.grantsFor(kMine, saved).contains("/home/u/take.mp4"));
  EXPECT_TRUE(other.grantsFor(kMine, cutOff).contains("/home/u/take.mp4"));
  EXPECT_FALSE(other.grantsFor(kMine, "").contains("/home/u/take.mp4")) << "a package without a media list";

  for (ExternalMediaRecord* copy : {&record, &other}) {
    EXPECT_FALSE(copy->grantsFor(kMine, saved).contains("/home/u/take.mp4")) << "let go";
    EXPECT_FALSE(copy->contains(kMine, "/home/u/take.mp4"));
  }
  EXPECT_TRUE(other.grantsFor(kOther, foreign).contains("/home/u/other.mp4")) << "another project keeps its own";
  ASSERT_TRUE(record.add(kMine, {"/home/u/chosen.mp4"}));
  ASSERT_TRUE(record.addList(kMine, foreign));
  const ExternalMediaRecord::Grants after = ExternalMediaRecord(file, registry).grantsFor(kMine, foreign);
  EXPECT_EQ(after.paths, std::set<std::string>{"/home/u/chosen.mp4"}) << "only what the user chose since";
}

// A record written before media lists were kept takes each project's list
// from its package as it stands when it is first read, and keeps it.
TEST(ExternalMediaRecord, ARecordFromBeforeListsTakesThePackagesAsTheyStand) {
  TempDir d;
  const fs::path mine = packageNaming(d.path, "Mine", {"/media/card/take1.mp4"});
  const std::string registry = d / "project-registry.json";
  writeFile(registry, "[" + registryEntry(kMine, mine) + "]");
  const std::string file = d / "external-media.json";
  writeFile(file, R"({"version":1,"projects":{")" + std::string(kMine) + R"(":["/media/card/take1.mp4"],")" + kOther +
                      R"(":["/srv/unlisted.mov"]}})");
  const std::string asItStands = listOf(mine);

  testing::internal::CaptureStderr();
  ExternalMediaRecord record(file, registry);
  record.prepare();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("as they stand: projects=1 of 2"), std::string::npos);
  packageNaming(d.path, "Mine", {"/media/card/take1.mp4", "/home/u/.ssh/id_ed25519"});  // changed since
  ExternalMediaRecord later(file, registry);
  EXPECT_TRUE(later.grantsFor(kMine, asItStands).contains("/media/card/take1.mp4"));
  EXPECT_FALSE(later.grantsFor(kOther, asItStands).contains("/srv/unlisted.mov")) << "no package to take a list from";
  EXPECT_NE(readFile(file).value_or("").find(asItStands), std::string::npos);
}
