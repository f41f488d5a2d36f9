// export_all_timelines through the executor, its summary arriving at the
// desktop's notification service on a private session bus (ctest runs
// this program under dbus-run-session), with the notifier wired as the
// program wires it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QStandardPaths>
#include <QtTest/QTest>

#include "BatchLibrary.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/batch/ExportQueue.h"
#include "support/FakeNotifications.h"
#include "support/IsolatedMain.h"
#include "views/app/AppNotifications.h"

namespace tremvalo::testing {
namespace {

// Runs a batch export of two timelines through the executor and checks that exactly one
// notification reaches a fake service on the session bus. The tool call returns once the export
// has started, so the test waits first for the queue to go idle and then for the notice. The queue
// and its notifier are shared state and are reset at the end.
class ExportNoticeTest : public SessionTest {};

TEST_F(ExportNoticeTest, ExportAllPostsOneSummaryNotification) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
  testsupport::FakeNotificationService service;
  ASSERT_TRUE(service.start());
  AppNotifications::configure();
  ExportQueue::setNotifier({AppNotifications::exportComplete, AppNotifications::exportFailed});
  attachUndo();

  TempDir temp;
  const Track clipTrack = track(ClipType::video, {clip("C1", 0, 30, "V1")});
  // Same name, different ids: both must be exported, which is the 2 in the notice's text.
  std::vector<Timeline> lessons{timelineNamed("L1", "Урок 1", {clipTrack}), timelineNamed("L2", "Урок 1", {clipTrack})};
  for (Timeline& t : lessons) {
    t.width = 320;
    t.height = 180;
  }
  load(*vm, lessons);
  addBatchVideos(*vm, makeBatchVideos(temp.path.string(), 1));
  ToolExecutor executor(vm.get());
  const QString out = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QStringLiteral("/out");
  auto exporting = executor.execute("export_all_timelines", Json{{"folder", out.toStdString()}});
  const ToolResult started = QCoro::waitFor(exporting);
  ASSERT_FALSE(started.isError) << started.firstText();
  ASSERT_TRUE(QTest::qWaitFor([] { return !ExportQueue::shared().isRunning(); }, 120000));
  // The notice crosses the bus, so it may arrive after the queue has stopped.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !service.received().empty(); }, 10000));
  // Leaves time for a surplus notice to arrive; otherwise the count of one could pass too early.
  QTest::qWait(200);
  const auto notices = service.received();
  ASSERT_EQ(notices.size(), 1u) << "one summary for the set, none per file";
  EXPECT_EQ(notices[0].title.toStdString(), "Export complete");
  EXPECT_EQ(notices[0].body.toStdString(), "Масовий експорт: 2 ✓ is ready.");
  ExportQueue::shared().clearFinished();
  ExportQueue::setNotifier({});
}

}  // namespace
}  // namespace tremvalo::testing

int main(int argc, char** argv) {
  tremvalo::testsupport::Isolation isolation;
  isolation.prefix = "tremvalo-notice-env";
  isolation.isolateTmpdir = true;
  return tremvalo::testsupport::runIsolated<QApplication>(argc, argv, isolation);
}
