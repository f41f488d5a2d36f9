/*
 * Checks the updater from feed text to the flags it exposes. The feed tests call the static
 * parsing and comparison functions on small documents built in place. The others run an updater,
 * first without a feed and then against a local stub server, where each finished check has to be
 * awaited before the flags are read.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "support/BackendStub.h"
#include "views/app/Updater.h"

namespace tremvalo {
namespace {

QByteArray appcast(const char* items) {
  return QByteArray(R"(<?xml version="1.0"?><rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>)") +
         items + "</channel></rss>";
}

TEST(UpdaterFeed, FindsTheNewestItem) {
  const QByteArray feed = appcast(
      R"(<item><sparkle:shortVersionString>0.2.0</sparkle:shortVersionString><link>https://x/0.2</link></item>)"
      R"(<item><enclosure url="https://x/a.tar" sparkle:version="9" sparkle:shortVersionString="0.10.1"/></item>)"
      R"(<item><title>no version</title></item>)");
  // The version may be an element or an enclosure attribute, and an item with neither is passed
  // over. 0.10.1 wins because 10 is greater than 2; compared as text, 0.2.0 would win.
  const auto newest = Updater::newestItem(feed);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->displayVersion, "0.10.1");
  EXPECT_FALSE(Updater::newestItem("<rss><channel>"));
  EXPECT_FALSE(Updater::newestItem(appcast("")));
}

// The release page opens in the browser on a click: only a web page.
TEST(UpdaterFeed, TakesOnlyHttpsReleaseLinks) {
  const struct {
    const char* link;
    bool kept;
  } rows[] = {{"https://x/0.2", true},        {"http://x/0.2", false},
              {"file:///etc/passwd", false},  {"tremvalo://callback?gtoken=T", false},
              {"javascript:alert(1)", false}, {"smb://host/share/run.desktop", false}};
  for (const auto& r : rows) {
    const QByteArray item = QByteArray("<item><sparkle:shortVersionString>0.2.0</sparkle:shortVersionString><link>") +
                            r.link + "</link></item>";
    const auto newest = Updater::newestItem(appcast(item.constData()));
    ASSERT_TRUE(newest) << r.link;
    // A refused link doesn't drop the item: the update is still found, but its link is invalid.
    EXPECT_EQ(newest->link.isValid(), r.kept) << r.link;
  }
}

TEST(UpdaterFeed, ComparesDottedVersionsAsNumbers) {
  EXPECT_GT(Updater::compareVersions("0.10.0", "0.9.9"), 0);
  // A missing part counts as zero.
  EXPECT_EQ(Updater::compareVersions("1.5", "1.5.0"), 0);
  EXPECT_LT(Updater::compareVersions("1.4.2", "1.5"), 0);
}

TEST(Updater, WithoutAFeedItStaysInactive) {
  Updater updater(QUrl(), "0.1.0");
  EXPECT_FALSE(updater.isActive());
  updater.checkForUpdates();
  updater.checkForUpdateIfStale();
  updater.didFindValidUpdate({"2.0", "2.0", {}});  // the framework would never report it; the flags follow
  EXPECT_FALSE(updater.lastBackgroundCheck());
}

TEST(Updater, ChecksAtStartAndAgainOnlyWhenAnHourHasPassed) {
  testsupport::BackendStub server;
  auto answer = [&server](const char* version) {
    const QByteArray item = QByteArray("<item><sparkle:shortVersionString>") + version + "</sparkle:shortVersionString></item>";
    testsupport::StubReply reply{200, appcast(item.constData())};
    reply.contentType = "application/xml";
    server.on("GET", "/appcast.xml", reply);
  };
  answer("0.2.0");
  Updater updater(QUrl(server.url("/appcast.xml")), "0.1.0");
  // Construction alone starts the first check. The spy can attach afterwards because the answer
  // arrives through the event loop.
  QSignalSpy finished(&updater, &Updater::checkFinished);
  ASSERT_TRUE(finished.wait(60000));
  EXPECT_TRUE(updater.updateAvailable());
  EXPECT_EQ(updater.updateVersion(), QString("0.2.0"));
  ASSERT_TRUE(updater.lastBackgroundCheck());
  const QDateTime started = *updater.lastBackgroundCheck();

  // The current time is passed in, so no real hour has to go by. 59 minutes leaves the recorded
  // check alone, while exactly 60 is enough for a new one.
  updater.checkForUpdateIfStale(started.addSecs(59 * 60));
  EXPECT_EQ(updater.lastBackgroundCheck(), started);
  updater.checkForUpdateIfStale(started.addSecs(60 * 60));
  // The new time is recorded when the check starts, before its answer is awaited.
  EXPECT_EQ(updater.lastBackgroundCheck(), started.addSecs(3600));
  ASSERT_TRUE(finished.wait(60000));
  // One request from the start and one from the full hour; the call at 59 minutes sent none.
  EXPECT_EQ(server.requests().size(), 2u);

  // An unknown reason doesn't withdraw an update already found. A feed whose newest version equals
  // the running 0.1.0 does, as the next check shows.
  updater.didNotFindUpdate(NoUpdateReason::unknown);
  EXPECT_TRUE(updater.updateAvailable());
  answer("0.1.0");
  updater.checkForUpdateIfStale(started.addSecs(3 * 3600));
  ASSERT_TRUE(finished.wait(60000));
  EXPECT_FALSE(updater.updateAvailable());
  EXPECT_FALSE(updater.updateVersion());
}

}  // namespace
}  // namespace tremvalo
