// Skills: the front matter, the store in a private HOME, the shipped
// seeds and the community catalogue served over loopback HTTP and from
// disk.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "core/platform/cache/DiskCache.h"
#include "core/platform/json/Json.h"
#include "services/agent/skills/Skill.h"
#include "services/agent/skills/SkillCatalog.h"
#include "services/agent/skills/SkillStore.h"
#include "support/CapturedStderr.h"

namespace tremvalo::test {
namespace {

namespace fs = std::filesystem;

// Runs a command to get a second opinion from the system's own tools, such as sha256sum and diff.
// Neither the exit code nor the error output is looked at: a command that fails gives different or
// empty text, and the comparison in the test then fails. The wait ends after 30 seconds at the
// latest.
std::string shell(const QString& command) {
  QProcess p;
  p.start("sh", {"-c", command});
  p.waitForFinished(30000);
  return p.readAllStandardOutput().trimmed().toStdString();
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The blank line after the front matter and the final newline belong to the file and its digest
// but not to the parsed body, which is just "Do it.".
std::string skillText(const std::string& name, const std::string& description, const std::string& body = "Do it.") {
  return "---\nname: " + name + "\ndescription: " + description + "\n---\n\n" + body + "\n";
}

TEST(SkillFrontmatter, ParsesTheFlatBlock) {
  // Keys and values are split at the first colon and trimmed, so "d: a: b" gives "a: b". One pair
  // of double quotes is taken off, while a lone quote and single quotes stay. Lines without a
  // colon or without a key are skipped, and of two equal keys the last wins.
  struct Case {
    std::string text;
    std::map<std::string, std::string> fields;
    std::string body;
  } cases[] = {
      {"", {}, ""},
      {"---", {}, ""},
      {"---\nname: A\ndescription: B\n---\n\nBody\n\n", {{"name", "A"}, {"description", "B"}}, "Body"},
      {"---\n \tname \t:\t Quoted \n---\nx", {{"name", "Quoted"}}, "x"},
      {"---\nname: \"Q\"\nd: a: b\none: \"\nempty: \"\"\nsq: 'x'\n: nokey\nno colon\n---\nB",
       {{"name", "Q"}, {"d", "a: b"}, {"one", "\""}, {"empty", ""}, {"sq", "'x'"}},
       "B"},
      {"---\nname: first\nname: second\n---\n", {{"name", "second"}}, ""},
      {"---\nname: open\nbody: line\nmore", {{"name", "open"}, {"body", "line"}}, ""},
      {"---\r\nname: A\r\ndescription: B\r\n---\r\n", {}, "---\r\nname: A\r\ndescription: B\r\n---\r\n"},
      {"\n---\nname: A\n---\n", {}, "\n---\nname: A\n---\n"},
  };
  // The last three cases are about the fences. A block that is never closed gives its fields and
  // an empty body. With CRLF line ends, or a newline ahead of the first fence, no block is
  // recognised and the whole text comes back as the body.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = SkillFrontmatter::parse(c.text);
    EXPECT_EQ(parsed.fields, c.fields);
    EXPECT_EQ(parsed.body, c.body);
  }
}

TEST(SkillFrontmatter, ReplacingNameKeepsEverythingElse) {
  // Each name line is rewritten, even a second one or one with a blank before the colon, and lines
  // that are no fields stay. A missing name goes in right after the opening fence, plain text gets
  // a new block in front, and an unclosed block is closed. CRLF in the body is left alone.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"---\nname: Old\ndescription: D\n---\nBody\r\n", "---\nname: New\ndescription: D\n---\nBody\r\n"},
      {"  ---\t\nname: a\nx\nname : b\n---\n", "---\nname: New\nx\nname: New\n---\n"},
      {"---\n---\nBody", "---\nname: New\n---\nBody"},
      {"Plain text", "---\nname: New\n---\n\nPlain text"},
      {"---\ndescription: D", "---\nname: New\ndescription: D\n---"},
  };
  for (const Case& c : cases) EXPECT_EQ(SkillFrontmatter::replacingName(c.text, "New"), c.expected) << c.text;
}

TEST(SkillFiles, IdsDigestsAndRecognition) {
  // The digest is the first 12 hex digits of SHA-256, checked once against the system's tool and
  // once against a fixed value, so the test does not rest on the tool alone.
  EXPECT_EQ(SkillFiles::sha12("abc"), shell("printf abc | sha256sum | cut -c1-12"));
  EXPECT_EQ(SkillFiles::sha12("abc"), "ba7816bf8f01");
  // An id becomes a folder name under the skills root, so the empty id, the dot names and both
  // kinds of slash are refused. Blanks, a leading dot and non-ASCII letters are allowed.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b"}) EXPECT_FALSE(SkillFiles::isValidSkillId(bad)) << bad;
  for (const char* good : {"my-skill", "with space", ".hidden", "ünï"}) EXPECT_TRUE(SkillFiles::isValidSkillId(good));
  // A skill without a description is not a skill at all, whereas an empty name, as in the next
  // case, is accepted and kept empty.
  EXPECT_FALSE(SkillFiles::parseSkill("---\nname: A\n---\n", "a", "f"));
  auto empty = SkillFiles::parseSkill("---\nname:\ndescription: D\n---\nB", "a", "/x/a/SKILL.md");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->skill, (Skill{"a", "", "D", "/x/a/SKILL.md"}));
  EXPECT_EQ(empty->body, "B");
}

// A private HOME, resources folder and cache root for each test.
class SkillStoreTest : public ::testing::Test {
 protected:
  SkillStoreTest() {
    // The environment belongs to the whole process, so each test sets HOME anew before it builds a
    // store; the store's root lies below it.
    qputenv("HOME", home_.path().toUtf8());
    qputenv("TREMVALO_RESOURCES_DIR", TREMVALO_RESOURCES);
    // Clears a base address that the surrounding shell may have set, so these tests do not depend
    // on it.
    qunsetenv("TREMVALO_SKILLS_BASE");
    DiskCache::setRootDirectory(cache_.path().toStdString());
  }
  ~SkillStoreTest() override { qunsetenv("TREMVALO_SKILLS_BASE"); }
  fs::path root() const { return SkillStore::skillsRoot(); }
  // Gives queued and background work a chance to finish: 20 passes of at most 20 ms, about 0.4
  // seconds at the most, and less when no events are pending.
  static void drain() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  QTemporaryDir home_;
  QTemporaryDir cache_;
};

TEST_F(SkillStoreTest, ScansSortsAndIndexes) {
  SkillStore store;
  // The skills folder does not exist yet; scanning it gives an empty list and an empty index
  // rather than an error.
  store.reload();
  EXPECT_TRUE(store.skills().empty());
  EXPECT_EQ(store.skillIndex(), "");
  writeText(root() / "b-skill" / "SKILL.md", skillText("B", "Second"));
  writeText(root() / "a-skill" / "SKILL.md", skillText("A", "First"));
  writeText(root() / "Zeta" / "SKILL.md", skillText("Z", "Upper"));
  // This folder and the next ones must all be left out: no description, CRLF line ends that hide
  // the front matter, no SKILL.md, and plain files directly in the root.
  writeText(root() / "nodesc" / "SKILL.md", "---\nname: N\n---\nx");
  writeText(root() / "crlf" / "SKILL.md", "---\r\nname: C\r\ndescription: D\r\n---\r\n");
  writeText(root() / "nofile" / "README.md", "x");
  writeText(root() / ".installed.json", "{}");
  writeText(root() / "stray.txt", "x");
  store.reload();
  std::vector<std::string> ids;
  for (const Skill& s : store.skills()) ids.push_back(s.id);
  // Sorting goes by id and by byte value, so the capital Z comes before the lower-case a. The
  // order in which the folders were written plays no part.
  EXPECT_EQ(ids, (std::vector<std::string>{"Zeta", "a-skill", "b-skill"}));
  // The index names a skill by its id, not by its display name: "Zeta", although the file says Z.
  // There is no newline after the last line.
  EXPECT_EQ(store.skillIndex(), "- Zeta: Upper\n- a-skill: First\n- b-skill: Second");
  EXPECT_EQ(store.bodyCache().at("a-skill"), "Do it.");
  // The digest covers the whole file, front matter included, while the cached body above is only
  // the trimmed part after it.
  EXPECT_EQ(store.shaCache().at("a-skill"), SkillFiles::sha12(skillText("A", "First")));
}

TEST_F(SkillStoreTest, TheLastReloadStartedIsPublished) {
  SkillStore store;
  // Lets work left over from building the store settle, so that only the reloads below compete.
  drain();
  writeText(root() / "one" / "SKILL.md", skillText("One", "First"));
  // Both background scans are started before the second skill is written, then a direct reload
  // overtakes them. If an older scan could still publish its result, the list might fall back to
  // one skill.
  auto first = store.reloadInBackground();
  auto second = store.reloadInBackground();
  writeText(root() / "two" / "SKILL.md", skillText("Two", "Second"));
  store.reload();
  // Checked before the scans are awaited, to show that the direct reload has already published
  // both skills when it returns.
  ASSERT_EQ(store.skills().size(), 2u);
  QCoro::waitFor(first);
  QCoro::waitFor(second);
  EXPECT_EQ(store.skills().size(), 2u) << "a background scan that was overtaken publishes nothing";
  // The two background scans and the direct reload make three; one more was counted before them.
  // Overtaken reloads count as well, since the number is given out at the start and not on
  // publishing.
  EXPECT_EQ(store.reloadGeneration(), 4);
}

TEST_F(SkillStoreTest, SeedsTheShippedSkillsOnce) {
  SkillStore store;
  // Seeding also refreshes the store's list, as the ids below are read without a reload in
  // between.
  std::string log = testsupport::capturedStderr([&] { store.seedBundled(); });
  EXPECT_NE(log.find("[agent] NOTICE: SkillStore: засіяв 3 скілів з бандла"), std::string::npos) << log;
  std::vector<std::string> ids;
  for (const Skill& s : store.skills()) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"creator-video-pipeline", "privacy-redaction", "smart-cleanup"}));
  const std::string file = (root() / "smart-cleanup" / "SKILL.md").string();
  // The ledger holds the digest of the file as it lies on disk, worked out here by the system's
  // tool.
  EXPECT_EQ(store.installed().at("smart-cleanup"),
            shell("sha256sum '" + QString::fromStdString(file) + "' | cut -c1-12"));
  EXPECT_EQ(store.installed().at("smart-cleanup"), store.shaCache().at("smart-cleanup")) << "seeded counts as unedited";
  // diff prints nothing when two folders are equal, so "same" alone means that every file below
  // them matches. Any difference adds text and breaks the comparison.
  EXPECT_EQ(shell(QString("diff -r '%1' '%2' && echo same")
                      .arg(QString::fromStdString((root() / "smart-cleanup").string()),
                           QString(TREMVALO_RESOURCES) + "/Skills/smart-cleanup")),
            "same");

  // An edit stays; a seeded skill the user deleted is not brought back;
  // a second seed writes and logs nothing.
  writeText(root() / "smart-cleanup" / "SKILL.md", skillText("Mine", "Edited"));
  fs::remove_all(root() / "privacy-redaction");
  // Deleting the folder is not enough by itself to keep it away; this note is what the next
  // seeding goes by.
  store.markRemoved("privacy-redaction");
  log = testsupport::capturedStderr([&] { store.seedBundled(); });
  EXPECT_EQ(log, "");
  EXPECT_FALSE(fs::exists(root() / "privacy-redaction"));
  EXPECT_EQ(readText(root() / "smart-cleanup" / "SKILL.md"), skillText("Mine", "Edited"));
  // A second store on the same folder has only the files to go by, so this shows that both lists
  // were written to disk.
  SkillStore reopened;
  EXPECT_EQ(reopened.removedIds(), (std::set<std::string>{"privacy-redaction"}));
  // Still three: markRemoved() remembers the id but leaves its ledger entry, unlike remove(),
  // which drops it.
  EXPECT_EQ(reopened.installed().size(), 3u);
}

TEST_F(SkillStoreTest, SkillFoldersStayInsideTheRootAndFollowNoLink) {
  // The folder need not exist; the result is just the path, or nothing if the id is refused.
  EXPECT_EQ(SkillStore::skillDirectory("ok"), root() / "ok");
  EXPECT_FALSE(SkillStore::skillDirectory(".."));
  EXPECT_FALSE(SkillStore::skillDirectory("a/b"));
  fs::create_directories(root());
  QTemporaryDir elsewhere;
  // The link has a valid name and leads to a real folder, yet is refused, because a write or
  // delete through it would reach outside the root.
  fs::create_directory_symlink(elsewhere.path().toStdString(), root() / "linked");
  EXPECT_FALSE(SkillStore::skillDirectory("linked"));
}

TEST_F(SkillStoreTest, NewRenameDeleteAndCopy) {
  SkillStore store;
  store.seedBundled();
  // A file called new-skill and a folder called new-skill-2 take the first two names, so the next
  // free one is new-skill-3. Looking only at loaded skills would miss the plain file.
  writeText(root() / "new-skill", "a plain file takes the name too");
  writeText(root() / "new-skill-2" / "SKILL.md", skillText("Two", "d"));
  const auto id = store.newSkill();
  ASSERT_EQ(id, "new-skill-3");
  const std::string file = (root() / *id / "SKILL.md").string();
  // Pins the length of the starter text in bytes; whoever changes that text has to change this
  // number too.
  EXPECT_EQ(shell("wc -c < '" + QString::fromStdString(file) + "'"), "143");
  EXPECT_FALSE(store.installed().count(*id)) << "the user's own";

  // Returns a copy looked up afresh for each call, so a step never works with an entry from before
  // the last rename or removal. An unknown id marks the test as failed and gives an empty skill.
  auto find = [&](const std::string& wanted) {
    for (const Skill& s : store.skills())
      if (s.id == wanted) return s;
    ADD_FAILURE() << wanted;
    return Skill{};
  };
  const std::string before = readText(file);
  // The result tests false here, where nothing is written, and also below, where the rename goes
  // through. What happened can therefore only be seen from the file.
  EXPECT_FALSE(store.rename(find(*id), "  New skill \n"));
  EXPECT_EQ(readText(file), before) << "the same name writes nothing";
  EXPECT_FALSE(store.rename(find(*id), "  Tighten  "));
  // The blanks around the new name are trimmed, and apart from the name line the file stays as it
  // was.
  EXPECT_EQ(readText(file), SkillFrontmatter::replacingName(before, "Tighten"));
  EXPECT_EQ(find(*id).name, "Tighten");

  // A seeded skill is remembered as removed; the user's own is not.
  store.remove(find("privacy-redaction"));
  store.remove(find("new-skill-2"));
  // Only the id that was in the ledger is remembered. The user's own skill leaves no trace,
  // because seeding would not bring it back anyway.
  EXPECT_EQ(readText(root() / ".removed.json"), R"(["privacy-redaction"])");
  EXPECT_FALSE(store.installed().count("privacy-redaction"));
  EXPECT_FALSE(fs::exists(root() / "privacy-redaction"));
  store.seedBundled();
  EXPECT_FALSE(fs::exists(root() / "privacy-redaction")) << "not seeded again";

  // A file besides SKILL.md, to show that the whole folder is copied and not just the skill text.
  writeText(root() / "smart-cleanup" / "notes.txt", "extra file");
  for (auto agent : {SkillStore::ExternalAgent::claude, SkillStore::ExternalAgent::codex, SkillStore::ExternalAgent::cursor}) {
    const auto copied = store.copy(find("smart-cleanup"), agent);
    ASSERT_TRUE(copied);
    // Each agent has a dot folder named after its raw value in the home folder, for codex
    // ".codex/skills/tremvalo-smart-cleanup".
    EXPECT_EQ(*copied, fs::path(home_.path().toStdString()) / ("." + std::string(SkillStore::rawValue(agent))) /
                           "skills" / "tremvalo-smart-cleanup");
    EXPECT_EQ(shell(QString("diff -r '%1' '%2' && echo same")
                        .arg(QString::fromStdString((root() / "smart-cleanup").string()),
                             QString::fromStdString(copied->string()))),
              "same");
  }
  writeText(root() / "smart-cleanup" / "notes.txt", "changed");
  // The earlier copy still has this file. Copying over it file by file would leave it there, so
  // its absence afterwards shows that the old folder was replaced.
  fs::remove(root() / "smart-cleanup" / "notes.txt");
  const auto again = store.copy(find("smart-cleanup"), SkillStore::ExternalAgent::codex);
  ASSERT_TRUE(again);
  EXPECT_FALSE(fs::exists(*again / "notes.txt")) << "a copy replaces the earlier one whole";
}

// A catalogue folder served by python's http.server on loopback.
class CatalogTest : public SkillStoreTest {
 protected:
  // Done here and not in a constructor, because the ASSERT macros return from the function they
  // are in and do not compile in a constructor.
  void SetUp() override {
    served_ = fs::path(site_.path().toStdString());
    server_.setProgram("python3");
    // Port 0 makes the system choose a free port, which the server then prints. -u turns off
    // Python's output buffering; without it the line could stay in the buffer and the loop below
    // would wait in vain.
    server_.setArguments({"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", site_.path()});
    server_.start();
    ASSERT_TRUE(server_.waitForStarted());
    QRegularExpression port("port (\\d+)");
    // Waits at most 100 times 100 ms, 10 seconds in all. The output is collected across passes,
    // since the line with the port may arrive in pieces.
    for (int i = 0; i < 100 && port_.isEmpty(); ++i) {
      server_.waitForReadyRead(100);
      output_ += server_.readAllStandardOutput();
      auto m = port.match(QString::fromUtf8(output_));
      if (m.hasMatch()) port_ = m.captured(1);
    }
    ASSERT_FALSE(port_.isEmpty()) << output_.toStdString();
    // The shared store is replaced after the base class has set HOME, so that catalogue installs
    // land in this test's own folder.
    SkillStore::setShared(std::make_unique<SkillStore>());
  }
  void TearDown() override {
    server_.kill();
    server_.waitForFinished();
    // Drops the shared store while the temporary folders still exist; the base class and the
    // members are destroyed only after TearDown().
    SkillStore::setShared(nullptr);
  }
  std::string httpBase() const { return "http://127.0.0.1:" + port_.toStdString(); }
  // Publishes a skill file and returns its catalogue element.
  Json publish(const std::string& id, const std::string& text) {
    // The digest and the relative path in the element match the file just written, so a test that
    // wants a bad entry has to alter the element afterwards.
    writeText(served_ / "skills" / id / "SKILL.md", text);
    return {{"id", id}, {"name", id}, {"description", "d"}, {"sha", SkillFiles::sha12(text)},
            {"path", "skills/" + id + "/SKILL.md"}};
  }
  void writeCatalog(const Json& entries) { writeText(served_ / "catalog.json", entries.dump()); }
  // Runs a refresh to its end and returns what it logged. New skills are installed within the same
  // call, so files and ledger can be checked right after it.
  std::string refresh(SkillCatalog& catalog) {
    return testsupport::capturedStderr([&] {
      auto task = catalog.refresh();
      QCoro::waitFor(task);
    });
  }

  QTemporaryDir site_;
  fs::path served_;
  QProcess server_;
  QByteArray output_;
  QString port_;
};

TEST_F(CatalogTest, InstallsNewSkillsAndKeepsEdits) {
  // The blanks and the tab around the address must be trimmed, as the next line checks.
  qputenv("TREMVALO_SKILLS_BASE", QByteArray::fromStdString("  " + httpBase() + "\t"));
  EXPECT_EQ(SkillCatalog::base(), httpBase());
  const std::string v1 = skillText("Alpha", "First");
  writeCatalog(Json::array({publish("alpha", v1), publish("beta", skillText("Beta", "Second"))}));
  SkillCatalog catalog;
  std::string log = refresh(catalog);
  EXPECT_NE(log.find("skill catalog loaded 2 entries from " + httpBase()), std::string::npos) << log;
  EXPECT_NE(log.find("auto-install skill alpha"), std::string::npos) << log;
  EXPECT_EQ(catalog.entries().size(), 2u);
  EXPECT_EQ(readText(root() / "alpha" / "SKILL.md"), v1);
  EXPECT_EQ(SkillStore::shared().installed().at("beta"), SkillFiles::sha12(skillText("Beta", "Second")));
  EXPECT_TRUE(fs::exists(fs::path(cache_.path().toStdString()) / "skills-catalog.json"));

  // A new version replaces the unedited alpha but not the edited beta.
  writeText(root() / "beta" / "SKILL.md", skillText("Beta", "Mine"));
  // The edit was made directly on disk, so the store has to read the file's new digest before the
  // refresh can tell beta from an unedited skill.
  SkillStore::shared().reload();
  // Only the body differs from the first version; name and description are the same, so the digest
  // alone gives the update away.
  const std::string v2 = skillText("Alpha", "First", "Do it better.");
  writeCatalog(Json::array({publish("alpha", v2), publish("beta", skillText("Beta", "Second v2"))}));
  refresh(catalog);
  EXPECT_EQ(readText(root() / "alpha" / "SKILL.md"), v2);
  EXPECT_EQ(readText(root() / "beta" / "SKILL.md"), skillText("Beta", "Mine"));

  // The cached copy is what a new catalogue starts from.
  SkillCatalog restarted;
  // No refresh is run on this one, so its two entries can only come from the copy in the cache
  // folder.
  EXPECT_EQ(restarted.entries().size(), 2u);
}

TEST_F(CatalogTest, FailuresChangeNothing) {
  qputenv("TREMVALO_SKILLS_BASE", QByteArray::fromStdString(httpBase()));
  SkillCatalog catalog;
  writeCatalog(Json::array({publish("alpha", skillText("Alpha", "First"))}));
  refresh(catalog);
  ASSERT_EQ(catalog.entries().size(), 1u);

  Json broken = Json::array({publish("gamma", skillText("G", "g"))});
  // An element without a digest makes the whole refresh fail. The entries are replaced as a set or
  // not at all, and alpha from the first refresh stays.
  broken[0].erase("sha");
  writeCatalog(broken);
  std::string log = refresh(catalog);
  EXPECT_NE(log.find("skill catalog refresh failed (" + httpBase() + "): "), std::string::npos) << log;
  EXPECT_TRUE(catalog.lastError().has_value());
  EXPECT_EQ(catalog.entries().size(), 1u) << "the previous entries stay";

  Json missing = publish("delta", skillText("D", "d"));
  // The digest is right but the path leads nowhere, so the download itself fails; for eps it is
  // the other way round, a file that exists under a digest that does not fit.
  missing["path"] = "skills/none/SKILL.md";
  Json forged = publish("eps", skillText("E", "e"));
  forged["sha"] = "000000000000";
  // Started outside the capture but awaited inside it. The failure comes with the server's reply,
  // which is handled once the event loop runs, so its log line is still caught.
  auto installing = SkillStore::shared().install(SkillCatalogEntry{"delta", "", "", missing["sha"].get<std::string>(), missing["path"].get<std::string>()});
  log = testsupport::capturedStderr([&] {
    EXPECT_FALSE(QCoro::waitFor(installing));
    auto second = SkillStore::shared().install(SkillCatalogEntry{"eps", "", "", forged["sha"].get<std::string>(), forged["path"].get<std::string>()});
    EXPECT_FALSE(QCoro::waitFor(second));
    auto third = SkillStore::shared().install(SkillCatalogEntry{"..", "", "", "x", "skills/x"});
    EXPECT_FALSE(QCoro::waitFor(third));
  });
  EXPECT_NE(log.find("install skill delta failed: bad server response (HTTP 404)"), std::string::npos) << log;
  EXPECT_NE(log.find("install skill eps rejected: sha mismatch"), std::string::npos) << log;
  EXPECT_NE(log.find("install skill .. rejected: invalid id"), std::string::npos) << log;
  // A failed install leaves neither a folder nor a ledger entry behind. A leftover entry would
  // make the skill look installed.
  EXPECT_FALSE(fs::exists(root() / "delta"));
  EXPECT_FALSE(fs::exists(root() / "eps"));
  EXPECT_FALSE(SkillStore::shared().installed().count("eps"));
}

TEST_F(CatalogTest, AFileBaseAndRefusedBases) {
  // The same folder the server offers, now read straight from disk; refresh and install follow the
  // relative paths in the same way.
  qputenv("TREMVALO_SKILLS_BASE", QUrl::fromLocalFile(site_.path()).toString().toUtf8());
  writeCatalog(Json::array({publish("alpha", skillText("Alpha", "First"))}));
  SkillCatalog catalog;
  refresh(catalog);
  EXPECT_EQ(readText(root() / "alpha" / "SKILL.md"), skillText("Alpha", "First"));

  // Plain HTTP is refused for a host other than this machine, and FTP even for the loopback
  // address. The refusal appears as a failed refresh with lastError() set, not as an exception.
  for (const char* base : {"http://example.com/skills", "ftp://127.0.0.1/x"}) {
    qputenv("TREMVALO_SKILLS_BASE", base);
    SkillCatalog refused;
    const std::string log = refresh(refused);
    EXPECT_NE(log.find("skill catalog refresh failed"), std::string::npos) << base;
    EXPECT_TRUE(refused.lastError().has_value());
  }
  // Loopback may be written as a name or as an IPv6 address in brackets, and with a port.
  EXPECT_TRUE(SkillCatalog::isAllowedAddress(QUrl("http://localhost:8000/x")));
  EXPECT_TRUE(SkillCatalog::isAllowedAddress(QUrl("http://[::1]:8000/x")));
}

}  // namespace
}  // namespace tremvalo::test
