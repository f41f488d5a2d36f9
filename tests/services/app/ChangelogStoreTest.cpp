/*
 * Checks how ChangelogStore picks the entry to announce after a version change, using feeds
 * written to a temporary resource folder and a temporary defaults file. A test writes a feed, sets
 * the last seen version, builds a store for a running version and calls checkForWhatsNew, then
 * reads the pending entry and the stored version. The last test decodes the feed from the
 * project's own resources instead.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/platform/defaults/UserDefaults.h"
#include "services/app/ChangelogStore.h"

namespace tremvalo {
namespace {

// Version 1.5.0 appears twice on purpose, and just the first has a date, which lets a test tell
// which was chosen. The null heading and the missing date cover optional fields.
constexpr const char* kFeed = R"({
  "changelogURL": "https://example.org/changes",
  "entries": [
    {"version": "1.5.0", "date": "2026-01-01", "sections": [{"heading": null, "items": ["Faster"]}]},
    {"version": "1.4.2", "sections": []},
    {"version": "1.5.0", "sections": [{"heading": "Second", "items": []}]}
  ]})";

class ChangelogFixture : public ::testing::Test {
 protected:
  // The path is relative to the resource folder, so a test can place a feed at either candidate
  // location. Opening for writing truncates, so a later call replaces the earlier feed.
  void writeFeed(const QByteArray& text, const char* relative = "Changelog/changelog.json") {
    const QString path = resources.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  // A new store over the same defaults stands for another start of the app: the stored version
  // carries over, the pending entry doesn't.
  std::unique_ptr<ChangelogStore> store(const char* running) {
    return std::make_unique<ChangelogStore>(defaults, resources.path(), running);
  }
  std::optional<QString> lastSeen() const { return defaults.stringForKey(ChangelogStore::kLastSeenKey); }

  QTemporaryDir resources;
  QTemporaryDir prefs;
  // Must stay below prefs: members are built in declaration order and this one needs the folder's
  // path. Destruction runs in reverse, so the folder outlives the defaults.
  UserDefaults defaults{prefs.filePath("p.json")};
};

TEST_F(ChangelogFixture, AnnouncesTheRunningVersionOnceAfterAVersionChange) {
  writeFeed(kFeed);
  struct Case {
    std::optional<const char*> stored;
    const char* running;
    std::optional<const char*> pending;
  } cases[] = {
      {std::nullopt, "1.5.0", std::nullopt},  // first start ever: nothing
      {"1.4.0", "1.5.0", "1.5.0"},
      {"1.4.0", "1.6.0", std::nullopt},       // no entry for the running version
      {"", "1.5.0", std::nullopt},
      {"1.5.0", "1.4.2", "1.4.2"},            // going back announces the older entry
  };
  for (const Case& c : cases) {
    // The check overwrites the stored version, so it is set or removed anew for every case;
    // otherwise one case would decide the next.
    if (c.stored)
      defaults.setString(ChangelogStore::kLastSeenKey, *c.stored);
    else
      defaults.removeObject(ChangelogStore::kLastSeenKey);
    auto changelog = store(c.running);
    changelog->checkForWhatsNew();
    // The running version is recorded even when nothing is announced: from 1.4.0 to 1.6.0 there is
    // no entry, yet 1.6.0 is stored.
    EXPECT_EQ(lastSeen(), QString(c.running));
    ASSERT_EQ(changelog->pending().has_value(), c.pending.has_value()) << c.running;
    if (c.pending) EXPECT_EQ(changelog->pending()->version, *c.pending);
  }
}

TEST_F(ChangelogFixture, TheFirstMatchingEntryWinsAndStaysPendingInTheSameRun) {
  writeFeed(kFeed);
  defaults.setString(ChangelogStore::kLastSeenKey, "1.0");
  auto changelog = store("1.5.0");
  changelog->checkForWhatsNew();
  ASSERT_TRUE(changelog->pending());
  // The date identifies the first 1.5.0 entry, since the second has none.
  EXPECT_EQ(changelog->pending()->date, "2026-01-01");
  EXPECT_FALSE(changelog->pending()->sections.at(0).heading);
  EXPECT_EQ(changelog->changelogURL(), QUrl("https://example.org/changes"));
  changelog->checkForWhatsNew();  // stored now equals running
  EXPECT_TRUE(changelog->pending());
}

// Covers a missing version, sections or items, wrong types for version and URL, a wrong or empty
// root, and text that isn't JSON. The stored version must stay at 1.0, so a later start with a
// readable feed can still announce the change.
TEST_F(ChangelogFixture, AFeedThatDoesNotDecodeChangesNothing) {
  defaults.setString(ChangelogStore::kLastSeenKey, "1.0");
  for (const char* bad : {R"({"entries": [{"sections": []}]})", R"({"entries": [{"version": "1.5.0"}]})",
                          R"({"entries": [{"version": "1.5.0", "sections": [{"heading": "x"}]}]})",
                          R"({"entries": [{"version": 15, "sections": []}]})", R"({"changelogURL": 3, "entries": []})",
                          R"([])", R"({})", "not json"}) {
    writeFeed(bad);
    auto changelog = store("1.5.0");
    changelog->checkForWhatsNew();
    EXPECT_FALSE(changelog->pending()) << bad;
    EXPECT_EQ(lastSeen(), QString("1.0")) << bad;
  }
}

TEST_F(ChangelogFixture, TheModuleBundleCandidateServesWhenTheFirstCannotBeRead) {
  QDir().mkpath(resources.filePath("Changelog/changelog.json"));  // a folder: unreadable as a file
  writeFeed(R"({"entries": [{"version": "2.0", "sections": []}]})",
            "TremvaloStudio_TremvaloStudio.bundle/Changelog/changelog.json");
  defaults.setString(ChangelogStore::kLastSeenKey, "1.0");
  auto changelog = store("2.0");
  changelog->checkForWhatsNew();
  ASSERT_TRUE(changelog->pending());
  // This feed has no changelogURL, which is allowed: the entry is still announced and the URL
  // stays empty.
  EXPECT_FALSE(changelog->changelogURL());
}

TEST(ChangelogResource, TheShippedFeedDecodes) {
  QFile file(QStringLiteral(TREMVALO_RESOURCES_DIR "/Changelog/changelog.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  // The last argument turns parse exceptions off, so malformed JSON yields a discarded value that
  // fails this expectation instead of throwing.
  EXPECT_TRUE(decodeChangelogFeed(Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false)));
}

}  // namespace
}  // namespace tremvalo
