// The export queue over a real session: file names, the checks before a
// render, and the summary as the desktop's notification service receives
// it on a private session bus (ctest runs this under dbus-run-session).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>

#include "core/platform/base/FileNameText.h"
#include "engine/audio/AudioFixtures.h"
#include "services/batch/ExportQueue.h"
#include "session/editor/SessionFixture.h"
#include "support/FakeNotifications.h"
#include "support/IsolatedMain.h"
#include "views/app/AppNotifications.h"

namespace tremvalo::testing {
namespace {

namespace fs = std::filesystem;

using testsupport::FakeNotificationService;

TEST(ExportQueueNames, FreeNamesInTheFolder) {
  TempDir dir;
  EXPECT_EQ(ExportQueue::uniqueURL(dir.path.string(), "Урок 1", "mp4"), dir.file("Урок 1.mp4"));
  std::ofstream(dir.file("Урок 1.mp4")) << "x";
  EXPECT_EQ(ExportQueue::uniqueURL(dir.path.string(), "Урок 1", "mp4"), dir.file("Урок 1-2.mp4"));
  struct Row {
    const char* name;
    const char* file;
  } rows[] = {
      {" A/B: C ", "A-B- C.mp4"},
      {"\u00a0\u2009Звіт\u3000\t", "Звіт.mp4"},     // no-break, thin and ideographic spaces, a tab
      {"\nЗвіт\n", "\nЗвіт\n.mp4"},                 // line breaks stay
  };
  // The text form of a name that is not UTF-8 names the file by its bytes.
  EXPECT_EQ(ExportQueue::uniqueURL(dir.path.string(), filename::textOf("Caf\xe9 \xff"), "mp4"),
            dir.file("Caf\xe9 \xff.mp4"));
  for (const Row& r : rows) EXPECT_EQ(ExportQueue::uniqueURL(dir.path.string(), r.name, "mp4"), dir.file(r.file)) << r.name;
}

class ExportQueueTest : public SessionTest {
 protected:
  // A library of one sound file, and a 30-frame audio clip "c1" of it.
  Clip soleSound(const std::string& id, const std::string& path) {
    MediaManifest m;
    MediaManifestEntry e;
    e.id = id;
    e.name = fs::path(path).filename().string();
    e.type = ClipType::audio;
    e.source = MediaSource::external(path);
    m.entries = {e};
    vm->setMediaManifest(m);
    Clip sound = clip("c1", 0, 30, id);
    sound.mediaType = sound.sourceClipType = ClipType::audio;
    return sound;
  }
};

TEST_F(ExportQueueTest, RendersInTurnAndPostsOneSummary) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
  FakeNotificationService service;
  ASSERT_TRUE(service.start());
  AppNotifications::configure();
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.capabilityRequests == 1; }));
  ExportQueue::setNotifier({AppNotifications::exportComplete, AppNotifications::exportFailed});

  TempDir dir;
  const std::string tone = makeTone(dir, "tone.wav", "0.1*sin(2*PI*440*t)|0.1*sin(2*PI*440*t)", 48000, 1);
  const Clip sound = soleSound("TONE", tone);
  Clip nest = clip("n1", 0, 30, "T4");
  nest.sourceClipType = ClipType::sequence;
  load(*vm, {timelineNamed("T1", "Урок 1", {track(ClipType::audio, {sound})}),
             timelineNamed("T2", "Урок 1", {track(ClipType::audio, {sound})}),
             timelineNamed("T3", "Broken", {track(ClipType::video, {nest})}), timelineNamed("T4", "Порожній")});

  const fs::path out = dir.path / "out";
  fs::create_directories(out);
  ExportQueue& queue = ExportQueue::shared();
  const int64_t tick = vm->mediaPanelShowQueueTabTick();
  EXPECT_EQ(queue.start(*vm, out.string(), {"T1", "gone", "T2", "T3", "T4"}, ExportFormat::wav,
                        ExportResolution::r1080p),
            3);
  EXPECT_EQ(vm->mediaPanelShowQueueTabTick(), tick + 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !queue.isRunning(); }, 120000));
  ASSERT_EQ(queue.entries().size(), 3u);
  EXPECT_EQ(queue.entries()[0].status, ExportQueue::Entry::Status::done);
  EXPECT_EQ(queue.entries()[0].outputPath, (out / "Урок 1.wav").string());
  EXPECT_EQ(queue.entries()[1].outputPath, (out / "Урок 1-2.wav").string());
  EXPECT_EQ(queue.entries()[2].status, ExportQueue::Entry::Status::failed);
  EXPECT_EQ(queue.entries()[2].error,
            "Вкладені таймлайни порожні («Порожній») — файл вийшов би чорним. Поверніть їм вміст і повторіть.");
  EXPECT_TRUE(fs::exists(out / "Урок 1-2.wav"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.received().size() == 1; }));
  const QString body = service.received()[0].body;
  EXPECT_TRUE(body.startsWith(QString::fromUtf8("Масовий експорт: 2 ✓, 1 з помилками"))) << body.toStdString();

  // Nothing to render: nothing queued, the folder kept.
  EXPECT_EQ(queue.start(*vm, dir.path.string(), {"T4"}, ExportFormat::wav, ExportResolution::r1080p), 0);
  EXPECT_EQ(queue.folder(), out.string());
  queue.clearFinished();
  EXPECT_TRUE(queue.entries().empty());
  EXPECT_EQ(queue.folder(), std::nullopt);
  ExportQueue::setNotifier({});
}

// A timeline named after a file whose name is not UTF-8 (its text form, as
// the library names it) exports to a file named with those bytes, into a
// folder whose name is not UTF-8 either; the source is read by its bytes.
TEST_F(ExportQueueTest, NamesThatAreNotUtf8KeepTheirBytes) {
  TempDir dir;
  const fs::path folder = dir.path / "Zdj\xea" "cia";
  fs::create_directories(folder);
  const std::string tone =
      makeTone(dir, "caf\xe9-\xff.wav", "0.1*sin(2*PI*440*t)|0.1*sin(2*PI*440*t)", 48000, 1);
  const Clip sound = soleSound("TONE", tone);
  load(*vm, {timelineNamed("T1", filename::textOf("caf\xe9-\xff"), {track(ClipType::audio, {sound})})});
  ExportQueue& queue = ExportQueue::shared();
  ASSERT_EQ(queue.start(*vm, folder.string(), {"T1"}, ExportFormat::wav, ExportResolution::r1080p), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !queue.isRunning(); }, 120000));
  ASSERT_EQ(queue.entries().size(), 1u);
  const ExportQueue::Entry row = queue.entries()[0];
  EXPECT_EQ(row.status, ExportQueue::Entry::Status::done) << row.error;
  EXPECT_EQ(row.warning, "");
  EXPECT_EQ(row.outputPath, (folder / "caf\xe9-\xff.wav").string());
  EXPECT_TRUE(fs::is_regular_file(folder / "caf\xe9-\xff.wav"));
  queue.clearFinished();
}

// A mix too quiet for the gain range still exports, and its row says
// what it reached instead of the target.
TEST_F(ExportQueueTest, RowSaysWhenTheLoudnessTargetIsMissed) {
  TempDir dir;
  const std::string faint = makeTone(dir, "faint.wav", "0.0014*sin(2*PI*440*t)|0.0014*sin(2*PI*440*t)", 48000, 1);
  const Clip sound = soleSound("FAINT", faint);
  load(*vm, {timelineNamed("T1", "Тихо", {track(ClipType::audio, {sound})})});
  vm->setLoudnessNormalizationEnabled(true);
  vm->setOutputLoudnessTargetLUFS(-14);
  ExportQueue& queue = ExportQueue::shared();
  ASSERT_EQ(queue.start(*vm, dir.path.string(), {"T1"}, ExportFormat::wav, ExportResolution::r1080p), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !queue.isRunning(); }, 120000));
  ASSERT_EQ(queue.entries().size(), 1u);
  const ExportQueue::Entry row = queue.entries()[0];
  EXPECT_EQ(row.status, ExportQueue::Entry::Status::done);
  EXPECT_TRUE(row.warning.starts_with("Гучність −3") &&
              row.warning.ends_with(" LUFS замість −14: мікс затихий, підсилення не більше +24 дБ"))
      << row.warning;
  queue.clearFinished();
}

}  // namespace
}  // namespace tremvalo::testing

int main(int argc, char** argv) {
  tremvalo::testsupport::Isolation isolation;
  isolation.prefix = "tremvalo-queue-env";
  isolation.isolateTmpdir = true;
  return tremvalo::testsupport::runIsolated<QApplication>(argc, argv, isolation);
}

