// The player where no sound server answers: PULSE_SERVER names a socket
// nobody listens on, so there is no output device and the silent clock runs.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "PlayerFixtures.h"
#include "support/IsolatedMain.h"

namespace tremvalo {
namespace {

using testing::makeNumberedFrames;
using testing::runFor;
using testing::runUntil;
using testing::seekAndWait;
using testing::ShownFrames;
using testing::TempDir;

TEST(PlayerSilentClock, RunsWithoutADeviceAndStopsAtTheEnd) {
  TempDir dir;
  const std::string path = makeNumberedFrames(dir, "numbered.mp4", 15);
  ShownFrames shown;  // outlives the player, which calls it
  Player player;
  EXPECT_FALSE(player.hasAudioOutput());
  shown.attach(player);
  auto item = PlayerItem::forFile(path);
  ASSERT_TRUE(item);
  player.replaceCurrentItem(*item);
  ASSERT_TRUE(seekAndWait(player, MediaTime::zero()));
  MediaTime lastReported = MediaTime::invalid();
  player.addPeriodicTimeObserver(MediaTime(1, 30), [&](const MediaTime& t) { lastReported = t; });
  player.play();
  runFor(200);
  const MediaTime midway = player.currentTime();
  EXPECT_GT(midway, MediaTime(1, 10));
  EXPECT_LT(midway, MediaTime(1, 2));
  ASSERT_TRUE(runUntil([&] { return !player.isPlaying(); }, 3000));
  EXPECT_EQ(lastReported, MediaTime(15, 30));
  EXPECT_EQ(shown.last(), 14);

  // Paused, the clock stands.
  const MediaTime standing = player.currentTime();
  runFor(100);
  EXPECT_EQ(player.currentTime(), standing);
}

// An item replaced again while the player is still taking up the one
// before (the preview's single frame after an edit, then the whole plan):
// the seek that follows is the last item's, and its picture is shown.
TEST(PlayerSilentClock, ASeekAfterTwoQuickReplacementsShowsTheLastItemsPicture) {
  TempDir dir;
  const std::string path = makeNumberedFrames(dir, "numbered.mp4", 30);
  ShownFrames shown;  // outlives the player, which calls it
  Player player;
  shown.attach(player);
  std::vector<std::shared_ptr<const PlayerItem>> items;
  for (int i = 0; i < 2; ++i) {
    auto item = PlayerItem::forFile(path);
    ASSERT_TRUE(item);
    items.push_back(*item);
  }
  player.replaceCurrentItem(items[0]);
  ASSERT_TRUE(seekAndWait(player, MediaTime::zero()));
  // The second replacement lands at spread moments of the player taking up
  // the first.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    player.replaceCurrentItem(items[size_t(round % 2)]);
    std::this_thread::sleep_for(std::chrono::microseconds(25 * (round % 8)));
    player.replaceCurrentItem(items[size_t(1 - round % 2)]);
    const int frame = 1 + round % 29;
    ASSERT_TRUE(seekAndWait(player, MediaTime(frame, 30)));
    EXPECT_EQ(shown.last(), frame);
  }
}

}  // namespace
}  // namespace tremvalo

int main(int argc, char** argv) {
  tremvalo::testsupport::Isolation isolation;
  isolation.prefix = "tremvalo-player-silent";
  return tremvalo::testsupport::runIsolated<QCoreApplication>(argc, argv, isolation, [] {
    const std::string dead = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/no-server-here";
    ::setenv("PULSE_SERVER", ("unix:" + dead).c_str(), 1);
  });
}
