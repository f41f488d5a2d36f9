// The batch and export tools by name through the executor, on a real
// session with its undo manager, batch controller and the export queue;
// media made by ffmpeg at test time, files checked by ffprobe and xmllint.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>

#include "BatchLibrary.h"
#include "core/models/MediaAsset.h"
#include "core/platform/base/FileOps.h"
#include "engine/transcription/TranscriptCache.h"
#include "services/agent/tools/BatchTools.h"
#include "services/agent/tools/ExportTools.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/batch/ExportQueue.h"
#include "session/editor/SessionFixture.h"
#include "support/CloudServices.h"
#include "support/ShellFixtures.h"
#include "core/platform/base/CNumbers.h"

namespace tremvalo::testing {
namespace {

namespace fs = std::filesystem;

// Sessions here are real, so state leaks unless handled: the export queue is one object shared by
// the whole process, while `vm` and `executor` belong to the test. gtest builds a new fixture for
// each test, so `temp` and the library start out fresh.
class BatchToolsTest : public BatchSessionTest {
 protected:
  // The order matters. Renders must end first because the queue outlives the test, and
  // `clearFinished` then drops this test's rows so that the next test's `entries()` and
  // `batch_status` don't show them. The executor holds a pointer to the session, so it goes before
  // `vm`. Both go here, before `temp` is destroyed, because project and media paths lie in that
  // folder. If the wait runs out, the ASSERT returns and the remaining steps are skipped.
  void TearDown() override {
    ASSERT_TRUE(QTest::qWaitFor([] { return !ExportQueue::shared().isRunning(); }, 120000));
    ExportQueue::shared().clearFinished();
    executor.reset();
    vm.reset();
  }

  // Works on a copy of the asset list and sets the whole list back, so the session sees one
  // complete change per call. The returned ref is the object now in the library, which lets
  // callers set a URL on it afterwards.
  MediaAssetRef addAsset(const std::string& id, ClipType type, double duration, const std::string& name) {
    auto a = asset({.id = id, .type = type, .duration = duration});
    a->setName(name);
    auto assets = vm->mediaAssets();
    assets.push_back(a);
    vm->setMediaAssets(assets);
    return a;
  }
  // A one-second 320×180 clip with sound, in the library and on the main
  // timeline's first track.
  void realClip(const std::string& file) {
    // One second at 30 fps gives 30 frames, the same length as the clip placed below. The ASSERT
    // needs a function that returns void, and when it fails it leaves this helper but not the
    // calling test.
    ASSERT_TRUE(sh("ffmpeg -y -f lavfi -i testsrc=size=320x180:rate=30:duration=1 -f lavfi -i "
                   "sine=frequency=440:duration=1 -shortest -pix_fmt yuv420p -c:v libx264 -c:a aac " + file));
    // The id REAL ties three records together: the manifest entry that says where the file is, the
    // library asset, and the clip's media reference. Changing it in one place breaks the link. The
    // manifest is replaced whole, so tests that need more entries read it back and append.
    MediaManifest m;
    MediaManifestEntry e;
    e.id = "REAL";
    e.name = "real.mp4";
    e.type = ClipType::video;
    e.source = MediaSource::external(file);
    m.entries = {e};
    vm->setMediaManifest(m);
    auto a = addAsset("REAL", ClipType::video, 1, "real");
    a->setUrl(QUrl::fromLocalFile(QString::fromStdString(file)));
    Clip c = clip("C1", 0, 30, "REAL");
    // Replaces all tracks, so the timeline holds exactly one video track with one clip, from frame
    // 0 to 30.
    vm->mutateActiveTimeline([&](Timeline& t) { t.tracks = {track(ClipType::video, {c})}; });
  }
  // Creates an empty package folder and points the session at it; no project file is written. The
  // project's name and the default export folder follow from this path: `Show.tremvalo` in `temp`
  // gives `temp/Експорт/Show.mp4`.
  fs::path saveAs(const std::string& name) {
    const fs::path package = temp.path / name;
    fs::create_directories(package);
    vm->setProjectURL(QUrl::fromLocalFile(QString::fromStdString(package.string())));
    return package;
  }
  // For export answers, which are JSON. The batch tools answer in prose, and so do refusals, so
  // check `isError` first where a call may fail.
  static Json parsed(const ToolResult& r) { return Json::parse(r.firstText()); }

  TempDir temp;
};

TEST_F(BatchToolsTest, RunBatchEstimatesThenStarts) {
  // Two videos of 90 and 30 s make the 120 s that the estimate shows as ~2 minutes. The audio
  // asset is not counted as an item, and its name differs from the first video's in case and
  // separator; the estimate expects exactly one video to be left without a pair.
  addAsset("V90", ClipType::video, 90, "Lesson 01");
  addAsset("V30", ClipType::video, 30, "Lesson 1");
  addAsset("A1", ClipType::audio, 30, "lesson_01");
  // `lufs` is passed as a string here, and the expected recipe still reads -14 LUFS, the same as
  // for the loudness step further down that has no `lufs` at all. The 1.2 s pause length is
  // likewise what a `clean_pauses` step without arguments gets.
  const Json steps = Json::array({Json{{"kind", "attach_audio"}}, Json{{"kind", "clean_pauses"}},
                                  Json{{"kind", "loudness"}, {"lufs", "-20"}}});
  // Without `confirm` the call only describes what would happen, which the check for a missing job
  // below confirms.
  const ToolResult estimate = call("run_batch", {{"steps", steps}});
  ASSERT_FALSE(estimate.isError) << estimate.firstText();
  EXPECT_EQ(estimate.firstText(),
            "КОШТОРИС (нічого не запущено — виклич run_batch ще раз з confirm:true):\n"
            "• Елементів: 2\n"
            "• Сумарна тривалість: ~2 хв\n"
            "• Спишеться хвилин транскрипції: ~2 (залишок: 0 хв)\n"
            "• Рецепт: аудіо (byName/replace) · чистка пауз ≥1.2с · гучність -14 LUFS\n"
            "• Без пари аудіо: 1 — їм лишиться оригінальний звук\n"
            "Покажи це користувачу і чекай явного «так» перед confirm:true.");
  EXPECT_FALSE(BatchJobController::of(*vm)->job()) << "an estimate starts nothing";

  struct Refusal {
    Json args;
    std::string message;
  };
  // Each row is refused with no `confirm`, so bad arguments are caught at the estimate stage. A
  // kind of the wrong type is echoed (5), a missing one is shown as `?`. "Lesson 0" is the start
  // of a real name and still isn't found, so `audioName` isn't matched by prefix. A segment with
  // start 3 and end 3 is empty and fails `end > start`.
  const Refusal refusals[] = {
      {{{"steps", Json::array({Json{{"kind", 5}}})}},
       "Невідомий крок: 5. Доступні: attach_audio, loudness, clean_pauses, transcribe."},
      {{{"steps", Json::array({Json::object()})}},
       "Невідомий крок: ?. Доступні: attach_audio, loudness, clean_pauses, transcribe."},
      {{{"steps", Json::array({Json{{"kind", "overlays"}}})}},
       "Крок «overlays» поки недоступний у конвеєрі — зроби його вручну на готових таймлайнах."},
      {{{"steps", Json::array({Json{{"kind", "attach_audio"}, {"match", "single"}, {"audioName", "Lesson 0"}}})}},
       "Аудіо «Lesson 0» не знайдено в бібліотеці."},
      {{{"compose", Json::array({Json{{"segments", Json::array()}}})}}, "compose: кожен елемент потребує name."},
      {{{"compose", Json::array({Json{{"name", "Ep"}, {"segments", Json::array({Json{{"asset", "V30"}, {"start", 3}, {"end", 3}}})}}})}},
       "compose «Ep»: сегмент потребує числові start/end у секундах джерела (end > start)."},
      {{{"compose", Json::array({Json{{"name", "Ep"}, {"segments", Json::array({Json{{"asset", "nope"}, {"start", 0}, {"end", 3}}})}}})}},
       "compose «Ep»: медіа «nope» не знайдено в бібліотеці — передай id або ім'я з get_media."},
      {{{"videos", Json::array({"Missing"})}}, "У бібліотеці немає відео для обробки."},
  };
  for (const Refusal& r : refusals) {
    const ToolResult result = call("run_batch", r.args);
    EXPECT_TRUE(result.isError) << r.args.dump();
    EXPECT_EQ(result.firstText(), r.message);
  }

  // No videos are named, so both library videos become items; the audio asset does not.
  const ToolResult started = call("run_batch", {{"steps", Json::array({Json{{"kind", "loudness"}}})}, {"confirm", true}});
  EXPECT_EQ(started.firstText(),
            "Конвеєр запущено: 2 елементів. Прогрес — у вкладці «Черга» медіа-панелі; кожен елемент отримує свій "
            "таймлайн (таби вгорі). Стан можна питати через batch_status.");
  BatchJobController* batch = BatchJobController::of(*vm);
  ASSERT_TRUE(batch->job());
  EXPECT_EQ(batch->job()->items.size(), 2u);
  // `isLoopActive` turning false means that the job has stopped working, not that it succeeded, so
  // the status text and counts are checked separately.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !batch->isLoopActive(); }, 20000));
  EXPECT_EQ(call("batch_status").firstText(), "Стан: finished\nГотово 2 з 2, помилок 0\nРецепт: гучність -14 LUFS");
  // Main plus one timeline for each of the two items.
  EXPECT_EQ(vm->timelines().size(), 3u) << "each item got its own timeline";

  // While a job runs (in the same turn as its start) a new one is refused.
  batch->start({{}, "s"}, batch->job()->items);
  // Calls the tool function directly. That keeps it in the same event loop turn as `start`, before
  // the job can finish, and lets the refusal arrive as a `ToolError` instead of an error result.
  try {
    batch_tools::runBatch(*vm, {{"confirm", true}});
    ADD_FAILURE() << "started while running";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.message, "Конвеєр уже працює — подивись вкладку «Черга» або batch_status.");
  }
  // Lets the second job end before `TearDown` destroys the session it works on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !batch->isLoopActive(); }, 20000));
}

TEST_F(BatchToolsTest, ItemLimitAndHeldJobs) {
  // Ids and names run from 0 to 2000, which is 2001 videos, one over the limit.
  for (int i = 0; i < 2001; ++i) addAsset("V" + std::to_string(i), ClipType::video, 1, "v" + std::to_string(i));
  EXPECT_EQ(call("run_batch").firstText(), "До 2000 елементів за раз.");
  // The limit counts the chosen items, not the library: with 2001 videos present, naming two is
  // accepted.
  const ToolResult accepted = call("run_batch", {{"videos", Json::array({"v1", "v2"})}});
  EXPECT_FALSE(accepted.isError);
  // Drops the last asset to stand exactly on the limit, so 2000 is shown to be allowed and 2001
  // refused.
  vm->setMediaAssets({vm->mediaAssets().begin(), vm->mediaAssets().begin() + 2000});
  EXPECT_NE(call("run_batch").firstText().find("• Елементів: 2000"), std::string::npos);

  // A paused job is held: a confirmed call says so instead of "started".
  BatchJobController* batch = BatchJobController::of(*vm);
  vm->setMediaAssets({vm->mediaAssets().begin(), vm->mediaAssets().begin() + 3});
  // The job's items carry ids that are not in the library. The test needs a job that exists and is
  // paused, not one that gets work done.
  auto items = BatchJobController::matchItems({{"GONE1", "a"}, {"GONE2", "b"}}, {}, AudioMatchRule::byName, {});
  batch->start({{}, "s"}, items);
  // Pausing in the same turn as `start` holds the job before the event loop has run again.
  batch->pause(BatchJobController::kUserPauseReason);
  const ToolResult held = call("run_batch", {{"confirm", true}});
  EXPECT_TRUE(held.isError);
  EXPECT_EQ(held.firstText(), "Попередній конвеєр стоїть на паузі — продовж, скасуй або очисть його у вкладці «Черга» "
                              "медіа-панелі, тоді запусти новий.");
  // A paused job also makes the loop inactive, so this wait ends although the job is unfinished.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !batch->isLoopActive(); }, 20000));
  // `rfind(text, 0) == 0` tests for a prefix, so the lines after the state are left open here.
  EXPECT_EQ(call("batch_status").firstText().rfind("Стан: paused (Зупинено користувачем)\n", 0), 0u);
}

TEST_F(BatchToolsTest, BatchStatusAfterRestartAndFailures) {
  // Asked before the session has a project path. Once the path is set below, the same call finds
  // the job stored in that package.
  EXPECT_EQ(call("batch_status").firstText(), "Черга порожня — конвеєр не запускався.");
  const fs::path package = saveAs("Restored.tremvalo");
  BatchJob job;
  job.recipe.summary = "транскрипція";
  // Items 1 to 12 are failed and item 13 is still running, as if the program had stopped during
  // it. Item 13 carries an error text too, yet the status must count 12 failures, so the count
  // goes by status and not by text.
  for (int i = 0; i < 13; ++i) {
    BatchItem item = BatchItem::make("V", "Відео " + std::to_string(i + 1));
    item.status = i < 12 ? BatchItemStatus::failed : BatchItemStatus::running;
    item.error = "помилка " + std::to_string(i + 1);
    job.items.push_back(item);
  }
  job.state = BatchJobState::running;
  // Writes the file straight into the package, bypassing the controller, so that the status below
  // can come only from reading it back.
  ASSERT_TRUE(files::writeAtomically((package / "batch.json").string(), *encodeBatchFile(job)));
  const std::string status = call("batch_status").firstText();
  // The file says `running`, but no process is running it any more, so it is reported as paused
  // with the restart as the reason.
  EXPECT_EQ(status.substr(0, status.find('\n')), "Стан: paused (Відновлено після перезапуску)");
  EXPECT_NE(status.find("Готово 0 з 13, помилок 12\nРецепт: транскрипція\nПомилки:\n• Відео 1: помилка 1\n"),
            std::string::npos);
  // The list of errors stops after ten: item 10 is shown and item 11, which also failed, is not.
  EXPECT_NE(status.find("• Відео 10: помилка 10"), std::string::npos);
  EXPECT_EQ(status.find("Відео 11"), std::string::npos);
}

// The program is killed while it transcribes the third of four items; the
// project opened again holds the job paused, the two finished items kept,
// and resuming runs the other two to the end.
TEST_F(BatchToolsTest, KilledMidRunTheJobComesBackPausedAndResumes) {
  const fs::path package = saveAs("Killed.tremvalo");
  // A separate process is needed because the job has to die without any chance to tidy up. Its
  // stderr is forwarded to the test's own output, while stdout stays readable here for the
  // progress lines.
  QProcess driver;
  driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  driver.start(BATCH_RUN_DRIVER, {QString::fromStdString(package.string()), QString::fromStdString(temp.path.string()),
                                  "4"});
  std::string printed;
  // Output arrives in pieces, so it is gathered and the whole text searched each time. The wait
  // also ends if the driver exits early, so a driver that fails at once doesn't cost the full two
  // minutes; the ASSERTs below then show what it printed.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        printed += driver.readAllStandardOutput().toStdString();
        return printed.find("done 2\n") != std::string::npos || driver.state() == QProcess::NotRunning;
      },
      120000));
  // "done 2" is printed a turn after the change, when `batch.json` already holds it. The driver's
  // backend takes 2 s per transcription, which leaves time to kill it before the third item is
  // done.
  driver.kill();
  driver.waitForFinished();
  ASSERT_EQ(printed.rfind("Конвеєр запущено: 4 елементів.", 0), 0u) << printed;
  ASSERT_NE(printed.find("done 2\n"), std::string::npos) << printed;
  ASSERT_EQ(printed.find("done 3"), std::string::npos) << "killed before the third item finished";

  // Reopened: the same library, a session that reads the package again.
  testsupport::BackendStub stub;
  // A new stub with no delay and its own request count, so the counts below cover this process
  // alone and not what the driver sent.
  stub.on("POST", "/api/desktop/transcribe", {200, kBatchTranscript});
  testsupport::cloud::signIn(stub);
  // The driver's list died with it, so the ids and file names are written out here. They have to
  // stay in step with what `makeBatchVideos` produces, or the stored items will not find their
  // media.
  addBatchVideos(*vm, {{"V1", temp.file("lesson1.mp4")}, {"V2", temp.file("lesson2.mp4")},
                       {"V3", temp.file("lesson3.mp4")}, {"V4", temp.file("lesson4.mp4")}});
  const std::string status = call("batch_status").firstText();
  EXPECT_EQ(status, "Стан: paused (Відновлено після перезапуску)\nГотово 2 з 4, помилок 0\nРецепт: транскрипція");
  BatchJobController* batch = BatchJobController::of(*vm);
  ASSERT_TRUE(batch->job());
  std::vector<BatchItemStatus> statuses;
  for (const BatchItem& i : batch->job()->items) statuses.push_back(i.status);
  using S = BatchItemStatus;
  // The third item was under way when the driver was killed. It comes back as queued, not failed
  // or running, so resuming starts it from the beginning.
  EXPECT_EQ(statuses, (std::vector<S>{S::done, S::done, S::queued, S::queued}));
  EXPECT_EQ(stub.count("POST", "/api/desktop/transcribe"), 0u) << "nothing runs until the user resumes";

  batch->resume();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !batch->isLoopActive(); }, 60000));
  EXPECT_EQ(batch->job()->state, BatchJobState::finished);
  EXPECT_EQ(batch->job()->doneCount(), 4);
  // Items three and four make the two requests. A count of 4 would mean that finished items were
  // transcribed, and charged, again.
  EXPECT_EQ(stub.count("POST", "/api/desktop/transcribe"), 2u) << "only the two unfinished items run again";
  auto bytes = files::readAll((package / "batch.json").string());
  ASSERT_TRUE(bytes);
  // Decoding the file must give back the job in memory, so the final state was saved and no
  // compared field is lost on the way.
  EXPECT_EQ(decodeBatchFile(*bytes), batch->job());
  // Signs out while `stub`, a local of this test, still exists.
  testsupport::cloud::signOut();
}

TEST_F(BatchToolsTest, MediaTranscriptStampsAndCut) {
  const std::string file = temp.file("talk.wav");
  // The tone has no speech in it; the file is there to key the cache. The transcript is stored by
  // hand below, so its times may run far past the file's one second.
  ASSERT_TRUE(sh("ffmpeg -y -f lavfi -i sine=frequency=300:duration=1 " + file));
  addAsset("TALK", ClipType::audio, 1, "Talk")->setUrl(QUrl::fromLocalFile(QString::fromStdString(file)));
  addAsset("PIC", ClipType::image, 0, "Picture");
  TranscriptionResult transcript;
  // Times are cut to whole seconds, not rounded: 65.9 becomes 1:05 and 130.2 becomes 2:10. The
  // second segment has no speaker, so its line has no name before the text.
  transcript.segments.push_back({"Привіт", 65.9, 130.2, std::string("Олена")});
  transcript.segments.push_back({"далі", 130.2, 140, std::nullopt});
  auto storing = TranscriptCache::shared().storeCloudTranscript(transcript, file, std::nullopt, std::nullopt);
  QCoro::waitFor(storing);
  // The lookup ignores case: "talk" finds the asset here, and "TALK" does further down.
  EXPECT_EQ(call("get_media_transcript", {{"asset", "talk"}}).firstText(),
            "Транскрипт «Talk»:\n[1:05–2:10] Олена: Привіт\n[2:10–2:20] далі");
  EXPECT_EQ(call("get_media_transcript", {{"asset", ""}}).firstText(),
            "get_media_transcript: передай asset (id або імʼя з бібліотеки).");
  EXPECT_EQ(call("get_media_transcript", {{"asset", "Picture"}}).firstText(), "Транскрибуються лише відео та аудіо.");

  // 300 lines of 100 characters: cut at a line boundary under 25,000.
  TranscriptionResult longer;
  // Each line is a 12-character stamp such as `[0:00–0:01] ` and 84 letters, 96 in all. With line
  // breaks, 300 of them come to about 29,100 characters, enough to pass 25,000 and force the cut.
  for (int i = 0; i < 300; ++i) longer.segments.push_back({std::string(84, 'a'), double(i), double(i + 1), std::nullopt});
  // Stored for the same file, so it takes the place of the short transcript from above.
  auto storingLong = TranscriptCache::shared().storeCloudTranscript(longer, file, std::nullopt, std::nullopt);
  QCoro::waitFor(storingLong);
  const std::string text = call("get_media_transcript", {{"asset", "TALK"}}).firstText();
  // Drops the heading line, so that the title doesn't count toward the limit checked below.
  const std::string body = text.substr(text.find('\n') + 1);
  const std::string note = "\n… (обрізано; повна тривалість 5:00)";
  // Guards the subtraction below: sizes are unsigned, and a body shorter than the note would wrap
  // round to a huge position.
  ASSERT_GE(body.size(), note.size());
  EXPECT_EQ(body.substr(body.size() - note.size()), note);
  // Counted through QString because the limit is in characters. The dash in each stamp takes three
  // bytes in UTF-8, so the size of the `std::string` would come out larger.
  EXPECT_LE(QString::fromStdString(body.substr(0, body.size() - note.size())).size(), 25000);
  EXPECT_EQ(batch_tools::stamp(std::numeric_limits<double>::infinity()), "?:??");
}

TEST_F(BatchToolsTest, SetOutputLoudness) {
  const std::string already = " LUFS — повторно не застосовую: нормалізація вимірює мікс щоразу і не накладається шарами.";
  const std::string refusal = "set_output_loudness: передай off:true або targetLUFS (−20…−9).";
  const auto outside = [](const std::string& asked) {
    return "set_output_loudness: ціль " + asked + " LUFS поза діапазоном −20…−9 LUFS — нічого не змінено.";
  };
  // `startOn` and `startTarget` are set before the call; `on` and `stored` are what the session
  // must hold after it. For refusals and no-ops these equal the starting values.
  struct Case {
    bool startOn;
    double startTarget;
    Json args;
    std::string text;
    bool on;
    double stored;
  };
  // With both given, `off` wins and the target is kept. Numeric strings such as "-13.6" are read,
  // but a leading space, a typographic minus or "inf" is refused. Both edges, -20 and -9, are
  // allowed. The text shows a rounded value (-14.5 reads -15) while the exact one is stored. A
  // target 0.04 from the current one counts as already set, 0.05 does not. With normalization off,
  // even an equal target is applied, because it switches it on.
  const Case cases[] = {
      {true, -14, {{"off", true}, {"targetLUFS", -16}},
       "Нормалізацію гучності вимкнено — прев'ю й експорт на сирому рівні таймлайна.", false, -14},
      {false, -14, {{"off", true}}, "Нормалізація гучності вже вимкнена — нічого не змінюю.", false, -14},
      {false, -14, {{"off", false}}, refusal, false, -14},
      {false, -14, {{"targetLUFS", " -14"}}, refusal, false, -14},
      {false, -14, {{"targetLUFS", "−14"}}, refusal, false, -14},
      {false, -14, {{"targetLUFS", "inf"}}, refusal, false, -14},
      // Outside the range: refused as asked, not moved to the nearest edge.
      {false, -14, {{"targetLUFS", -23}}, outside("-23"), false, -14},
      {true, -14, {{"targetLUFS", -20.5}}, outside("-20.5"), true, -14},
      {true, -16, {{"targetLUFS", "-3"}}, outside("-3"), true, -16},
      {false, -14, {{"targetLUFS", -20}}, "Ціль гучності виходу: -20 LUFS. Діє на прев'ю й експорт однаково.", true, -20},
      {false, -14, {{"targetLUFS", -9}}, "Ціль гучності виходу: -9 LUFS. Діє на прев'ю й експорт однаково.", true, -9},
      {false, -10, {{"targetLUFS", -14.3}},
       "Ціль гучності виходу: -14 LUFS (еталон YouTube). Діє на прев'ю й експорт однаково.", true, -14.3},
      {false, -10, {{"targetLUFS", -14.5}}, "Ціль гучності виходу: -15 LUFS. Діє на прев'ю й експорт однаково.", true,
       -14.5},
      {false, -10, {{"targetLUFS", "-13.6"}},
       "Ціль гучності виходу: -14 LUFS (еталон YouTube). Діє на прев'ю й експорт однаково.", true, -13.6},
      {true, -14, {{"targetLUFS", -14.04}}, "Ціль гучності вже -14" + already, true, -14},
      {true, -14, {{"targetLUFS", -14.05}},
       "Ціль гучності виходу: -14 LUFS (еталон YouTube). Діє на прев'ю й експорт однаково.", true, -14.05},
      {false, -16, {{"targetLUFS", -16}}, "Ціль гучності виходу: -16 LUFS. Діє на прев'ю й експорт однаково.", true, -16},
  };
  int checkpoints = 0;
  vm->onProjectCheckpointRequired = [&] { ++checkpoints; };
  for (const Case& c : cases) {
    // The starting state is set before `before` is read, so checkpoints these setters may cause
    // are not blamed on the tool call.
    vm->setLoudnessNormalizationEnabled(c.startOn);
    vm->setOutputLoudnessTargetLUFS(c.startTarget);
    const int before = checkpoints;
    const ToolResult r = call("set_output_loudness", c.args);
    EXPECT_EQ(r.firstText(), c.text) << c.args.dump();
    EXPECT_EQ(r.isError, c.text == refusal || c.text.find(" поза діапазоном ") != std::string::npos);
    EXPECT_EQ(vm->loudnessNormalizationEnabled(), c.on) << c.args.dump();
    EXPECT_DOUBLE_EQ(vm->outputLoudnessTargetLUFS(), c.stored) << c.args.dump();
    // Whether a change was made is read from the expected text: "Ціль гучності виходу" marks a new
    // target, while "Ціль гучності вже" marks a no-op and doesn't match. A real change asks for
    // exactly one checkpoint, a refusal or no-op for none.
    const bool applied = c.text.rfind("Ціль гучності виходу", 0) == 0 || c.text.rfind("Нормалізацію", 0) == 0;
    EXPECT_EQ(checkpoints - before, applied ? 1 : 0) << c.args.dump();
  }
}

// ---- Exports ----

TEST_F(BatchToolsTest, ExportProjectRendersIntoTheDefaultFolder) {
  const fs::path package = saveAs("Show.tremvalo");
  realClip(temp.file("real.mp4"));
  const ToolResult first = call("export_project");
  ASSERT_FALSE(first.isError) << first.firstText();
  // Looks at the raw answer, where slashes are written as `\/`; parsing would turn them into plain
  // ones.
  EXPECT_NE(first.firstText().find("\\/Експорт\\/Show.mp4"), std::string::npos) << first.firstText();
  const Json a = parsed(first);
  EXPECT_EQ(a["status"], "started");
  EXPECT_EQ(a["codec"], "H.264");
  EXPECT_EQ(a["resolution"], "Match Timeline");
  EXPECT_EQ(a["durationSeconds"], 1);
  // Asked while the first render is still in the queue, so the answer is `queued`. Its name moves
  // on to "Show 2" whether or not the first file is on disk yet.
  const Json b = parsed(call("export_project"));
  EXPECT_EQ(b["status"], "queued");
  EXPECT_EQ(b["path"], (temp.path / "Експорт" / "Show 2.mp4").string()) << "the first render's name is taken";
  ASSERT_TRUE(QTest::qWaitFor([] { return !ExportQueue::shared().isRunning(); }, 120000));
  for (const Json& r : {a, b}) {
    const std::string path = r["path"];
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(output("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                     path + "'"),
              "h264,320,180\n");
    const double seconds = tremvalo::cStod(output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'"));
    // Allows one frame (1/30 s) plus 0.03 s, about 0.063 s either way, since audio and video
    // streams need not end at the same instant.
    EXPECT_NEAR(seconds, 1.0, 1.0 / 30 + 0.03);
  }

  struct Refusal {
    Json args;
    std::string message;
  };
  // Some rows also fix which complaint comes first. `media` is not created by `saveAs`, so a
  // missing folder is reported ahead of lying inside the package. In xml mode `codec` is named
  // before `resolution`; in audio mode the misplaced `resolution` is named before the unknown
  // codec "flac". `fcpxmlTarget` is matched by exact case, so "Resolve" is refused.
  const Refusal refusals[] = {
      {{{"outputPath", "/clip.mp4"}},
       "export_project: «/» — системний шлях. «Коренева папка / папка проєкту» = тека поруч із файлом проєкту: "
       "просто передай голе ім'я файлу або взагалі омини outputPath."},
      {{{"outputPath", (package / "media" / "clip.mp4").string()}}, "export_project: output directory does not exist"},
      {{{"outputPath", (package / "clip.mp4").string()}},
       "export_project: outputPath lies inside the open project package — choose a place outside it"},
      {{{"outputPath", package.string()}, {"mode", "tremvalo"}},
       "export_project: outputPath lies inside the open project package — choose a place outside it"},
      {{{"outputPath", "clip.mov"}}, "export_project: H.264 exports must use .mp4"},
      {{{"outputPath", "exports/clip.mp4"}},
       "export_project: outputPath must be an absolute path or a bare filename (saved next to the project)"},
      {{{"mode", "final cut"}}, "export_project: mode must be video, audio, xml, fcpxml, or tremvalo"},
      {{{"mode", "xml"}, {"codec", "H.264"}, {"resolution", "4K"}},
       "export_project: codec only applies to video and audio modes"},
      {{{"mode", "audio"}, {"resolution", "4K"}, {"codec", "flac"}}, "export_project: resolution only applies to video mode"},
      {{{"codec", "x264"}}, "export_project: codec must be H.264, H.265, or ProRes"},
      {{{"mode", "tremvalo"}, {"timelineId", "MAIN"}},
       "export_project: timelineId doesn't apply to tremvalo mode — the package carries every timeline"},
      {{{"mode", "fcpxml"}, {"fcpxmlTarget", "Resolve"}}, "export_project: fcpxmlTarget must be 'resolve' or 'fcp'"},
      {{{"colour", "red"}}, "export_project: unknown field(s) 'colour'. Allowed: codec, fcpxmlTarget, mode, outputPath, "
                            "overwrite, resolution, timelineId."},
  };
  for (const Refusal& r : refusals) {
    const ToolResult result = call("export_project", r.args);
    EXPECT_TRUE(result.isError) << r.args.dump();
    EXPECT_EQ(result.firstText(), r.message) << r.args.dump();
  }
  // A refused export must not leave a file behind in the package.
  EXPECT_FALSE(fs::exists(package / "clip.mp4"));
}

// A clip whose file went unnoticed stops the render, and the queue's row
// says which and from when; once the editor knows the media is offline,
// the clip is left out, named in the result and warned of on the row.
TEST_F(BatchToolsTest, ExportProjectTellsOfClipsItCannotRead) {
  saveAs("Show.tremvalo");
  realClip(temp.file("real.mp4"));
  MediaManifest m = vm->mediaManifest();
  MediaManifestEntry gone;
  gone.id = "GONE";
  gone.name = "gone.mp4";
  gone.type = ClipType::video;
  gone.source = MediaSource::external((temp.path / "gone.mp4").string());
  m.entries.push_back(gone);
  vm->setMediaManifest(m);
  addAsset("GONE", ClipType::video, 1, "gone");
  // Starts at frame 30, right after the first clip. At 30 fps that is the 0:01 named in the
  // messages below. Its file is never created.
  vm->mutateActiveTimeline([&](Timeline& t) { t.tracks[0].clips.push_back(clip("C2", 30, 30, "GONE")); });
  // Waits for the queue and returns a copy of the newest row, so a result kept from one export
  // isn't changed by the next. EXPECT is used because ASSERT can't return from a lambda that
  // yields a value.
  const auto row = [] {
    EXPECT_TRUE(QTest::qWaitFor([] { return !ExportQueue::shared().isRunning(); }, 120000));
    return ExportQueue::shared().entries().back();
  };

  const ToolResult started = call("export_project");
  const Json unnoticed = parsed(started);
  // The session hasn't been told that the media is missing, so the tool has nothing to warn of and
  // the fault shows up during rendering.
  EXPECT_FALSE(unnoticed.contains("warnings")) << unnoticed.dump();
  EXPECT_EQ(unnoticed["status"], "started");
  const ExportQueue::Entry stopped = row();
  EXPECT_EQ(stopped.status, ExportQueue::Entry::Status::failed);
  EXPECT_EQ(stopped.error, "Кліп «gone.mp4» не вдалося прочитати з 0:01 — експорт зупинено.");
  // The render stopped halfway, at the second clip, and must leave no partial file under the
  // promised path.
  EXPECT_FALSE(fs::exists(unnoticed["path"].get<std::string>()));
  // Whoever started it learns how it ended: batch_status, and the answer's own export.
  EXPECT_EQ(unnoticed["exportId"], stopped.id);
  const std::string failedRow = ": помилка — Кліп «gone.mp4» не вдалося прочитати з 0:01 — експорт зупинено.";
  const std::string status = call("batch_status").firstText();
  // With no batch job but some exports, the status opens differently from the empty queue text and
  // goes on to list the exports.
  EXPECT_EQ(status.rfind("Конвеєр не запускався.\nЕкспорти:\n• «", 0), 0u) << status;
  EXPECT_NE(status.find(failedRow), std::string::npos) << status;
  // Takes the tool's whole answer text, as an agent would have kept it, and finds the export it
  // speaks of.
  const auto outcome = export_tools::renderOutcome(started.firstText());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->rfind("This export has since ended: «", 0), 0u) << *outcome;
  EXPECT_NE(outcome->find(failedRow), std::string::npos) << *outcome;

  // The same timeline now renders: the missing clip is left out, so the row ends as done with a
  // warning instead of failed.
  vm->setMissingMediaRefs({"GONE"});
  const Json known = parsed(call("export_project"));
  EXPECT_EQ(known["warnings"],
            Json::array({"Clip «gone.mp4» at 0:01: its media is offline and is left out of the render."}));
  const ExportQueue::Entry done = row();
  EXPECT_EQ(done.status, ExportQueue::Entry::Status::done) << done.error;
  EXPECT_EQ(done.warning, "Медіа недоступне (1) — у файлі можуть бути чорні/німі ділянки");
  EXPECT_NE(call("batch_status").firstText().find(
                ": готово (Медіа недоступне (1) — у файлі можуть бути чорні/німі ділянки)"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(known["path"].get<std::string>()));

  // An MCP client's export of the same timeline is told apart from the
  // agent's by the id export_project returned and by who started it.
  executor->setOutsideClient(true);
  // The flag stays set on the executor until it is changed, so it is put back right after the
  // call; otherwise later calls would be credited to the outside client too.
  const Json outside = parsed(call("export_project"));
  executor->setOutsideClient(false);
  EXPECT_EQ(row().status, ExportQueue::Entry::Status::done);
  const std::string rows = call("batch_status").firstText();
  for (const auto& [id, by] : {std::pair{known["exportId"], "агент"}, std::pair{outside["exportId"], "MCP-клієнт"}}) {
    ASSERT_TRUE(id.is_string());
    EXPECT_NE(rows.find("(exportId " + id.get<std::string>() + ", запустив " + by + ") → "), std::string::npos) << rows;
  }
}

TEST_F(BatchToolsTest, ExportProjectNamesInterchangeAndPackages) {
  saveAs("Show.tremvalo");
  realClip(temp.file("real.mp4"));
  const fs::path folder = temp.path / "Експорт";
  // The extension here is typed with Cyrillic letters that look like Latin ones, and is turned
  // into a plain `mp4`. The next check has real Latin capitals, which are accepted and kept as
  // typed.
  EXPECT_EQ(export_tools::directExportURL("clip.МР4", export_tools::Mode::video, ExportFormat::h264, *vm),
            folder / "clip.mp4");
  EXPECT_EQ(export_tools::directExportURL("clip.MP4", export_tools::Mode::video, ExportFormat::h264, *vm),
            folder / "clip.MP4");
  EXPECT_EQ(export_tools::directExportURL("Доповідь", export_tools::Mode::audio, ExportFormat::m4a, *vm),
            folder / "Доповідь.m4a");
  // Two of these letters are Cyrillic look-alikes as well.
  EXPECT_EQ(export_tools::normalizedExtension("fсpхml"), "fcpxml");
  EXPECT_TRUE(export_tools::isSystemDestination("/Applications"));
  EXPECT_FALSE(export_tools::isSystemDestination("/tmp"));
  // Codec, preset and mode names are matched without regard to case, outer spaces, hyphens or
  // underscores.
  EXPECT_EQ(export_tools::videoCodec(std::string(" h-264 ")), ExportFormat::h264);
  EXPECT_EQ(export_tools::videoCodec(std::string("Pro_Res")), ExportFormat::prores);
  EXPECT_EQ(export_tools::exportPreset(std::string("MATCH-TIMELINE")), ExportResolution::matchTimeline);
  EXPECT_EQ(export_tools::exportPreset(std::string("2K")), ExportResolution::r1440p);

  // Interchange files are written during the call, so the status is `exported` and there is no
  // queue to wait for. The bare name "cut" gets its extension and lands in the default folder.
  const ToolResult xml = call("export_project", {{"mode", "FCP-XML"}, {"outputPath", "cut"}});
  ASSERT_FALSE(xml.isError) << xml.firstText();
  const Json x = parsed(xml);
  EXPECT_EQ(x["status"], "exported");
  EXPECT_EQ(x["path"], (folder / "cut.fcpxml").string());
  EXPECT_TRUE(sh("xmllint --noout '" + (folder / "cut.fcpxml").string() + "'"));

  // A package whose one library file is gone.
  MediaManifest m = vm->mediaManifest();
  MediaManifestEntry gone;
  gone.id = "GONE";
  gone.name = "gone.mp4";
  gone.source = MediaSource::external((temp.path / "gone.mp4").string());
  m.entries.push_back(gone);
  vm->setMediaManifest(m);
  // `real.mp4` exists and `gone.mp4` does not, hence one missing file in the warning. The package
  // is still written, with its extension added to "Copy"; it lies beside the open package, since a
  // place inside would be refused.
  const ToolResult pkg = call("export_project", {{"mode", "tremvalo"}, {"outputPath", (temp.path / "Copy").string()}});
  ASSERT_FALSE(pkg.isError) << pkg.firstText();
  const Json p = parsed(pkg);
  EXPECT_EQ(p["status"], "exportedWithWarnings");
  EXPECT_EQ(p["warnings"], Json::array({"Exported, but 1 media file were missing and could not be included."}));
  EXPECT_TRUE(fs::exists(temp.path / "Copy.tremvalo"));
}

TEST_F(BatchToolsTest, ExportAllTimelines) {
  saveAs("Course.tremvalo");
  realClip(temp.file("real.mp4"));
  // A copy of the active timeline with its clip, given its own id so the two can be told apart.
  // The draft has no clips, so exports skip it.
  Timeline lesson = vm->timeline();
  lesson.id = "L1";
  lesson.name = "Урок 1";
  Timeline draft = timelineNamed("D", "Чернетка");
  vm->mutateTimelines([&](std::vector<Timeline>& all) {
    all.push_back(lesson);
    all.push_back(draft);
  });
  EXPECT_EQ(call("export_all_timelines", {{"folder", "/usr"}}).firstText(),
            "export_all_timelines: «/usr» — системний шлях, а не тека для файлів. Якщо користувач сказав «коренева "
            "папка / папка проєкту» — просто НЕ передавай folder: файли ляжуть у теку «Експорт» поруч із проєктом.");
  EXPECT_EQ(call("export_all_timelines", {{"codec", "mp3"}, {"resolution", "1080p"}}).firstText(),
            "export_all_timelines: resolution не застосовується до аудіо-форматів.");
  // "урок" excludes "Урок 1", so exclusion ignores case and accepts part of a name. With Main
  // excluded too, only the empty draft is left, and that doesn't count.
  EXPECT_EQ(call("export_all_timelines", {{"exclude", Json::array({"Main", "урок"})}}).firstText(),
            "Немає непорожніх таймлайнів для експорту (після виключень).");
  EXPECT_EQ(call("export_all_timelines", {{"timelines", Json::array({"Нема"})}}).firstText(),
            "Таймлайн «Нема» не знайдено. get_timeline покаже список таймлайнів проєкту.");

  // Into the isolated home's videos folder, where no question is asked.
  const fs::path out = fs::path(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString()) / "out";
  // The same timeline is named twice in different case. Both requests are kept, giving two
  // renders, and the second file gets "-2" so that it doesn't overwrite the first.
  const ToolResult twice =
      call("export_all_timelines", {{"folder", out.string()}, {"timelines", Json::array({"Урок 1", "урок 1"})}});
  ASSERT_FALSE(twice.isError) << twice.firstText();
  EXPECT_EQ(twice.firstText(), "Масовий експорт запущено: 2 таймлайн(ів) → " + out.string() +
                                   ".\nФайли назвуться як таймлайни. Прогрес і керування — вкладка «Черга» "
                                   "медіа-панелі; підсумок прийде системним сповіщенням.");
  ASSERT_TRUE(QTest::qWaitFor([] { return !ExportQueue::shared().isRunning(); }, 120000));
  EXPECT_TRUE(fs::exists(out / "Урок 1.mp4"));
  EXPECT_TRUE(fs::exists(out / "Урок 1-2.mp4"));

  // Offline media are named; the set still goes.
  vm->setMissingMediaRefs({"REAL"});
  // With no `timelines` given, both timelines that have clips are taken, and each refers once to
  // the offline file. This call only starts the renders; `TearDown` waits for them.
  const std::string warned = call("export_all_timelines", {{"codec", "wav"}}).firstText();
  EXPECT_NE(warned.find("УВАГА: у цих таймлайнах медіа недоступне — ділянки будуть чорними/німими: «Main» (1 "
                        "посилань), «Урок 1» (1 посилань). Скажи про це користувачу."),
            std::string::npos)
      << warned;
}

}  // namespace
}  // namespace tremvalo::testing
