// The batch controller on a real session with its undo manager: the job's
// lifecycle and file, the run loop, and what one item builds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QtTest/QTest>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/platform/async/Async.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/ReferenceDate.h"
#include "services/batch/BatchJobController.h"
#include "session/editor/SessionFixture.h"
#include "support/IsolatedMain.h"
#include "support/ShellFixtures.h"
#include "support/TestFiles.h"

namespace tremvalo::testing {
namespace {

namespace fs = std::filesystem;

using Words = std::vector<BatchTranscriptWord>;
using Reply = Expected<Words, BatchTranscriptFailure>;

// What the transcript service answers, call by call; the last answer
// repeats. Each call suspends for `delayMs` first.
struct Script {
  // Starts with one successful reply without words, so a test that sets nothing gets transcripts
  // that succeed. The queue must hold at least one reply whenever fromTimeline is not used,
  // because the front is read without a check.
  std::deque<Reply> replies{Reply(Words{})};
  // When set, answers instead from the timeline as it is.
  std::function<Words(EditorViewModel&)> fromTimeline;
  int delayMs = 0;
  int calls = 0;
  int inFlight = 0;
  // The highest number of calls open at the same time; 1 shows that items did not overlap.
  int maxInFlight = 0;
  std::vector<std::string> activeTimelines;
};
// The controller is given a plain function with no state of its own, so that function finds the
// current test's script through this pointer. SetUp sets it and TearDown clears it.
Script* script = nullptr;

// Stands in for the transcript service. The script is looked up once, before the suspension, so
// the Script object must outlive the call. The editor may be gone when the sleep ends; QPointer
// then reads as null, which is why it is tested again after the wait.
QCoro::Task<Reply> scriptedTranscript(QPointer<EditorViewModel> editor) {
  Script& s = *script;
  ++s.calls;
  s.maxInFlight = std::max(s.maxInFlight, ++s.inFlight);
  if (editor) s.activeTimelines.push_back(editor->activeTimelineId());
  co_await async::sleepFor(std::chrono::milliseconds(s.delayMs));
  --s.inFlight;
  if (s.fromTimeline && editor) co_return Reply(s.fromTimeline(*editor));
  // The reply is copied before the pop, and the last one is left in place. With four replies,
  // calls 1 to 3 use up the first three, and call 4 and later ones all get the fourth.
  Reply r = s.replies.front();
  if (s.replies.size() > 1) s.replies.pop_front();
  co_return r;
}

BatchStep step(BatchStepKind kind) {
  BatchStep s;
  s.kind = kind;
  return s;
}

// Gives each test a fresh session with a batch controller and an active 30 fps timeline, MAIN.
// Expected frame counts in the tests are seconds times 30 unless a test changes the rate.
class BatchControllerTest : public SessionTest {
 protected:
  void SetUp() override {
    script = &transcripts;
    SessionServices services;
    services.defaults = &defaults;
    services.batch = std::make_unique<BatchJobController>(&scriptedTranscript);
    vm = std::make_unique<EditorViewModel>(std::move(services));
    attachUndo();
    // The controller was moved into the session with its services, so this is a plain pointer
    // without ownership, good only while vm lives.
    batch = BatchJobController::of(*vm);
    ASSERT_NE(batch, nullptr);
    batch->attach(*vm);
    Timeline main = timelineNamed("MAIN", "Main");
    main.fps = 30;
    main.width = 1280;
    main.height = 720;
    load(*vm, {main});
  }
  void TearDown() override {
    // The session goes first, so the script pointer is not null while a controller that could call
    // the transcript function still exists.
    vm.reset();
    script = nullptr;
  }

  // Appends to a copy of the library and sets the whole list again. Without a name the asset is
  // called by its id, and a duration of 0 stands for a length the library does not know.
  MediaAssetRef addAsset(std::string id, ClipType type, double duration, std::string name = {}) {
    auto a = asset({.id = id, .type = type, .duration = duration});
    a->setName(name.empty() ? id : name);
    auto assets = vm->mediaAssets();
    assets.push_back(a);
    vm->setMediaAssets(assets);
    return a;
  }
  // The second attach matters: SetUp attached before there was a package, and it is on attaching
  // that a batch.json in the package is read. A file a test wants restored must therefore be
  // written before this call.
  void savedAt(const fs::path& package) {
    fs::create_directories(package);
    vm->setProjectURL(QUrl::fromLocalFile(QString::fromStdString(package.string())));
    batch->attach(*vm);
  }
  // Uses the same text as video id and as item name, so the timeline built for an item carries the
  // id as its name.
  std::vector<BatchItem> items(const std::vector<std::string>& videos) {
    std::vector<BatchItem> out;
    for (const auto& v : videos) out.push_back(BatchItem::make(v, v));
    return out;
  }
  // Waits by running the event loop, which the timers and later turns of the batch need to move
  // on. It returns once the loop has stopped for whatever reason, so callers check themselves
  // whether the job is finished, paused or cancelled.
  void runToEnd(int timeoutMs = 20000) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !batch->isLoopActive(); }, timeoutMs));
  }
  std::vector<BatchItemStatus> statuses() const {
    std::vector<BatchItemStatus> out;
    for (const auto& i : batch->job()->items) out.push_back(i.status);
    return out;
  }
  // Reads the job back from the package, so that comparing it with job() checks what was saved and
  // not only what is in memory.
  std::optional<BatchJob> onDisk(const fs::path& package) const {
    auto bytes = files::readAll((package / "batch.json").string());
    if (!bytes) return std::nullopt;
    return decodeBatchFile(*bytes);
  }
  // Only for an item that already has a timeline, since its id is dereferenced without a check. An
  // id that no timeline carries throws, which fails the test.
  const Timeline& itemTimeline(size_t index) const {
    const std::string id = *batch->job()->items[index].timelineId;
    for (const Timeline& t : vm->timelines())
      if (t.id == id) return t;
    throw std::runtime_error("no timeline");
  }

  Script transcripts;
  BatchJobController* batch = nullptr;
  TempDir temp;
};

using Q = BatchItemStatus;

TEST_F(BatchControllerTest, QuotaPausesAtTheThirdOfFiveAndResumeTakesItFirst) {
  for (const char* id : {"V1", "V2", "V3", "V4", "V5"}) addAsset(id, ClipType::video, 2);
  const fs::path package = temp.path / "Show.tremvalo";
  savedAt(package);
  BatchTranscriptFailure quota{"Недостатньо хвилин", true, 402};
  // Five items take six calls. Calls 1 and 2 succeed and call 3 reports the quota. After the
  // resume, call 4 repeats the third item, and its reply, being the last, also serves calls 5 and
  // 6.
  transcripts.replies = {Reply(Words{}), Reply(Words{}), Reply(unexpected(quota)), Reply(Words{})};
  const double unixNow = static_cast<double>(std::time(nullptr));
  batch->start({{step(BatchStepKind::transcribe)}, "транскрипція"}, items({"V1", "V2", "V3", "V4", "V5"}));
  // createdAt counts seconds from the start of 2001 in UTC, which is 978307200 seconds after the
  // Unix epoch. The 5 seconds allow for the time between the two clock readings.
  EXPECT_NEAR(batch->job()->createdAt, unixNow - 978307200, 5);
  EXPECT_EQ(statuses(), (std::vector<Q>{Q::queued, Q::queued, Q::queued, Q::queued, Q::queued}))
      << "the loop starts in a later turn";
  runToEnd();
  EXPECT_EQ(statuses(), (std::vector<Q>{Q::done, Q::done, Q::queued, Q::queued, Q::queued}));
  EXPECT_EQ(batch->job()->state, BatchJobState::paused);
  EXPECT_EQ(batch->job()->pauseReason, BatchJobController::kQuotaReason);
  EXPECT_EQ(batch->job()->items[2].stage, "");
  EXPECT_EQ(onDisk(package), batch->job());
  // The user's timeline stayed active; each item's timeline got a tab.
  EXPECT_EQ(vm->activeTimelineId(), "MAIN");
  // Index 2 is the third call. It saw the item's own timeline as the active one although MAIN is
  // active after the run, so the switch lasts only while the item is worked on.
  EXPECT_EQ(transcripts.activeTimelines[2], *batch->job()->items[2].timelineId);

  const std::string third = *batch->job()->items[2].timelineId;
  batch->resume();
  EXPECT_EQ(batch->job()->pauseReason, "");
  runToEnd();
  EXPECT_EQ(batch->job()->state, BatchJobState::finished);
  EXPECT_EQ(batch->job()->doneCount(), 5);
  EXPECT_EQ(transcripts.activeTimelines[3], third) << "the requeued item runs first, on its own timeline";
  // MAIN and one for each of the five items; running the third item twice adds no second timeline.
  EXPECT_EQ(vm->timelines().size(), 6u);
  EXPECT_EQ(onDisk(package), batch->job());

  batch->clearFinished();
  EXPECT_FALSE(batch->job());
  EXPECT_FALSE(fs::exists(package / "batch.json"));
}

TEST_F(BatchControllerTest, FailuresKeepTwoHundredCharactersAndTheirStage) {
  addAsset("V1", ClipType::video, 2);
  addAsset("V2", ClipType::video, 2);
  addAsset("V3", ClipType::video, 2);
  std::string longText;
  for (int i = 0; i < 125; ++i) longText += "ґя";  // 250 characters, 500 bytes
  BatchTranscriptFailure local{"Розпізнавач не відповідає", false, std::nullopt};
  BatchTranscriptFailure words{"Ліміт вичерпано", true, std::nullopt};
  transcripts.replies = {Reply(unexpected(BatchTranscriptFailure{longText, false, std::nullopt})),
                         Reply(unexpected(local)), Reply(unexpected(words))};
  // The first two failures leave the loop running and the third pauses it. "GONE" is in no library
  // and is there for the retry below.
  batch->start({{step(BatchStepKind::cleanPauses)}, "паузи"}, items({"V1", "V2", "V3", "GONE"}));
  runToEnd();
  // This reference is read again after retryFailed, so it relies on the retry changing the items
  // in place.
  const auto& it = batch->job()->items;
  EXPECT_EQ(it[0].status, Q::failed);
  EXPECT_EQ(QString::fromStdString(it[0].error).size(), 200);
  // The limit counts characters, not bytes. These letters take two bytes each in UTF-8, so 200
  // characters are 400 bytes and the cut falls between two letters.
  EXPECT_EQ(it[0].error, longText.substr(0, 400));
  EXPECT_EQ(it[0].stage, "чистка пауз");
  EXPECT_EQ(it[1].status, Q::failed) << "an error without quota words fails only its item";
  EXPECT_EQ(it[1].error, local.message);
  EXPECT_EQ(it[2].status, Q::queued) << "the backend's quota words pause";
  EXPECT_EQ(batch->job()->state, BatchJobState::paused);

  // A retry of the failed items; the missing video fails without a timeline.
  transcripts.replies = {Reply(Words{})};
  const size_t timelines = vm->timelines().size();
  // Requeues the failed items and also sets the paused loop going again, so the third item, which
  // was only queued, is done as well.
  batch->retryFailed();
  runToEnd();
  EXPECT_EQ(statuses(), (std::vector<Q>{Q::done, Q::done, Q::done, Q::failed}));
  EXPECT_EQ(it[3].error, "Відео зникло з бібліотеки");
  EXPECT_FALSE(it[3].timelineId);
  EXPECT_EQ(vm->timelines().size(), timelines) << "retried items reuse their timelines";
}

// Used-up minutes are read from any transcriber's failure text, in any
// letter case; other failures fail the item alone.
TEST_F(BatchControllerTest, QuotaWordsPauseWhicheverServiceFailed) {
  addAsset("V1", ClipType::video, 2);
  // The last row has the same true flag as the quota row before it but the code 500 and no quota
  // words, so neither the flag nor having a code is enough to pause.
  struct Case {
    BatchTranscriptFailure failure;
    bool pauses;
  } cases[] = {
      {{"HTTP 402 від локального розпізнавача", false, std::nullopt}, true},
      {{"ЛІМІТ запитів на сервері", false, std::nullopt}, true},
      {{"Хвилини ВИЧЕРПАНО", false, std::nullopt}, true},
      {{"Недостатньо хвилин", true, 402}, true},
      {{"Файл пошкоджено (код 4020)", false, std::nullopt}, true},  // "402" anywhere counts
      {{"Розпізнавач не відповідає", true, 500}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure.message);
    transcripts.replies = {Reply(unexpected(c.failure))};
    batch->start({{step(BatchStepKind::transcribe)}, "t"}, items({"V1"}));
    runToEnd();
    ASSERT_TRUE(batch->job());
    // A quota failure puts the item back in the queue for a later resume, while any other failure
    // marks it failed and lets the job end.
    EXPECT_EQ(batch->job()->items[0].status, c.pauses ? Q::queued : Q::failed);
    EXPECT_EQ(batch->job()->state == BatchJobState::paused, c.pauses);
    if (c.pauses) EXPECT_EQ(batch->job()->pauseReason, BatchJobController::kQuotaReason);
    // A paused job can be neither cleared nor replaced by a new start, so it is cancelled first.
    // Without this pair the next row would still look at the old job.
    batch->cancel();
    batch->clearFinished();
    ASSERT_FALSE(batch->job());
  }
}

TEST_F(BatchControllerTest, PauseThenResumeAtOnceNeverRunsTwoItems) {
  for (const char* id : {"V1", "V2", "V3"}) addAsset(id, ClipType::video, 2);
  // Keeps the first call open long enough for the pause and the resume to happen while it is still
  // in flight.
  transcripts.delayMs = 200;
  batch->start({{step(BatchStepKind::transcribe)}, "t"}, items({"V1", "V2", "V3"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return transcripts.calls == 1; }));
  batch->pause(BatchJobController::kUserPauseReason);
  // The first call has not returned yet, so the old loop is still alive here. Starting a second
  // loop beside it would bring two transcripts in flight and raise maxInFlight to 2.
  batch->resume();
  runToEnd();
  EXPECT_EQ(transcripts.maxInFlight, 1);
  EXPECT_EQ(batch->job()->state, BatchJobState::finished);
  EXPECT_EQ(statuses(), (std::vector<Q>{Q::done, Q::done, Q::done}));
  EXPECT_EQ(vm->timelines().size(), 4u) << "the given-back item keeps one timeline";
}

TEST_F(BatchControllerTest, CancelDuringAnItemThatFinishes) {
  for (const char* id : {"V1", "V2", "V3"}) addAsset(id, ClipType::video, 2);
  transcripts.delayMs = 100;
  batch->start({{step(BatchStepKind::transcribe)}, "t"}, items({"V1", "V2", "V3"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return transcripts.calls == 1; }));
  batch->cancel();
  // Cancelling marks the running item as skipped at once, together with the waiting ones.
  EXPECT_EQ(statuses(), (std::vector<Q>{Q::skipped, Q::skipped, Q::skipped}));
  runToEnd();
  EXPECT_EQ(batch->job()->state, BatchJobState::cancelled);
  // The first item's transcript still came back and its work was completed, so its status moves on
  // from skipped to done. The other two were not started and stay skipped.
  EXPECT_EQ(statuses(), (std::vector<Q>{Q::done, Q::skipped, Q::skipped}));
  // A new start replaces a cancelled job; one with no items finishes at once.
  batch->start({{}, "empty"}, {});
  // start() sets the state at once even with no items; the change to finished comes in a later
  // turn, so it is checked only after waiting.
  EXPECT_EQ(batch->job()->state, BatchJobState::running);
  runToEnd();
  EXPECT_EQ(batch->job()->state, BatchJobState::finished);
}

TEST_F(BatchControllerTest, RestoredJobsWaitForTheUser) {
  const fs::path package = temp.path / "Restored.tremvalo";
  fs::create_directories(package);
  BatchJob job;
  job.recipe.summary = "s";
  job.items = items({"V1", "V2"});
  // The saved job looks as it would if the program had ended in the middle of the first item.
  job.items[0].status = Q::running;
  job.items[0].stage = "відео";
  job.state = BatchJobState::running;
  job.createdAt = 10;
  ASSERT_TRUE(files::writeAtomically((package / "batch.json").string(), *encodeBatchFile(job)));
  savedAt(package);
  ASSERT_TRUE(batch->job());
  // A job saved as running comes back paused, and its running item goes back to the queue but
  // keeps its stage. Nothing runs until the user resumes.
  EXPECT_EQ(batch->job()->state, BatchJobState::paused);
  EXPECT_EQ(batch->job()->pauseReason, BatchJobController::kRestoredReason);
  EXPECT_EQ(batch->job()->items[0].status, Q::queued);
  EXPECT_EQ(batch->job()->items[0].stage, "відео");
  EXPECT_FALSE(batch->isLoopActive());
  EXPECT_EQ(onDisk(package)->state, BatchJobState::running) << "restoring does not rewrite the file";

  // Starting over a paused job and clearing it do nothing; a second attach
  // does not read the file again.
  batch->start({{}, "other"}, {});
  batch->clearFinished();
  job.state = BatchJobState::paused;
  // The new reason differs from the restored one on purpose: if the second attach read the file
  // again, pauseReason would change to this text and the last check would fail.
  job.pauseReason = "Зупинено користувачем";
  ASSERT_TRUE(files::writeAtomically((package / "batch.json").string(), *encodeBatchFile(job)));
  batch->attach(*vm);
  EXPECT_EQ(batch->job()->recipe.summary, "s");
  EXPECT_EQ(batch->job()->pauseReason, BatchJobController::kRestoredReason);
}

// A batch.json the controller cannot read (too large, or not a batch) is
// not its own: a new batch runs without writing over it, and clearing
// that batch does not remove it.
TEST_F(BatchControllerTest, ABatchFileItCannotReadIsKeptAsItIs) {
  addAsset("V1", ClipType::video, 2);
  struct Case {
    const char* name;
    std::string bytes;
    uintmax_t size;  // grown sparse to this when above the bytes
  } cases[] = {
      {"too large", "{\"state\": \"running\"}", uintmax_t(BatchJobController::kMaxBatchFileBytes) + 1},
      {"not a batch", "{\"items\": 5}", 0},
  };
  for (const Case& c : cases) {
    const fs::path package = temp.path / (std::string(c.name) + ".tremvalo");
    fs::create_directories(package);
    const fs::path file = package / "batch.json";
    testsupport::writeFile(file, c.bytes);
    // The first row grows to one byte over the limit, filled with zero bytes. The second has size
    // 0 and keeps the bytes as written.
    if (c.size > c.bytes.size()) fs::resize_file(file, c.size);
    const auto before = files::readAll(file.string());
    ASSERT_TRUE(before) << c.name;
    // Each row has a package of its own, so attaching reads a file that was not looked at before.
    vm->setProjectURL(QUrl::fromLocalFile(QString::fromStdString(package.string())));
    batch->attach(*vm);
    EXPECT_FALSE(batch->job()) << c.name;
    // The unreadable file leaves no job behind, so this start is accepted and the batch runs in
    // memory.
    batch->start({{}, "s"}, items({"V1"}));
    runToEnd();
    EXPECT_EQ(batch->job()->state, BatchJobState::finished) << c.name;
    batch->clearFinished();
    const auto after = files::readAll(file.string());
    ASSERT_TRUE(after) << c.name;
    // Compared as a plain condition, because EXPECT_EQ would print both contents on failure and
    // one of them is large.
    EXPECT_TRUE(*after == *before) << c.name;
  }
}

TEST_F(BatchControllerTest, NoPackageNoFile) {
  addAsset("V1", ClipType::video, 2);
  batch->attach(*vm);
  batch->start({{}, "s"}, items({"V1"}));
  runToEnd();
  EXPECT_EQ(batch->job()->state, BatchJobState::finished);
  // Without a package there is no place for the file, yet the batch ran to its end all the same.
  EXPECT_FALSE(batch->persistPath());
}

// ---- One item ----

TEST_F(BatchControllerTest, VideoLengthsInFrames) {
  struct Case {
    double seconds;
    int64_t fps;
    std::optional<int64_t> frames;  // none: the item fails
  };
  // Seconds times fps, rounded: 0.06 at 25 is 1.5 and gives 2 frames. 0.05 at 30 is 1.5 frames as
  // well but fails, so the lower bound is set on seconds, not on frames. Infinity and 1e300 have
  // no frame count that fits 64 bits and fail in the same way.
  const Case cases[] = {{10, 30, 300}, {0.06, 25, 2}, {0.05, 30, std::nullopt},
                        {std::numeric_limits<double>::infinity(), 30, std::nullopt}, {1e300, 30, std::nullopt}};
  for (const Case& c : cases) {
    // The item's timeline takes its rate and size from the active timeline, so the rate must be
    // set before the start.
    vm->mutateActiveTimeline([&](Timeline& t) { t.fps = c.fps; });
    // Empties the library first, so that the id "V" belongs only to the asset with this row's
    // length.
    vm->setMediaAssets({});
    addAsset("V", ClipType::video, c.seconds, "Clip");
    batch->cancel();
    batch->clearFinished();
    batch->start({{}, "s"}, items({"V"}));
    runToEnd();
    const BatchItem& item = batch->job()->items[0];
    if (!c.frames) {
      EXPECT_EQ(item.status, Q::failed) << c.seconds;
      EXPECT_EQ(item.error, "Не вдалося зчитати тривалість");
      continue;
    }
    ASSERT_EQ(item.status, Q::done) << item.error;
    const Timeline& t = itemTimeline(0);
    // The name comes from the item, "V", not from the asset, which is called "Clip".
    EXPECT_EQ(t.name, "V");
    EXPECT_EQ(t.fps, c.fps);
    EXPECT_EQ(t.width, 1280);
    ASSERT_FALSE(t.tracks.empty());
    ASSERT_EQ(t.tracks[0].clips.size(), 1u);
    EXPECT_EQ(t.tracks[0].clips[0].durationFrames, *c.frames) << c.seconds;
    EXPECT_EQ(vm->activeTimelineId(), "MAIN");
  }
}

TEST_F(BatchControllerTest, LengthReadFromTheFileWhenTheLibraryHasNone) {
  const std::string file = temp.file("one.mp4");
  // One second at 30 frames per second, so the length read from the file gives 30 frames on the 30
  // fps timeline. This needs ffmpeg on the machine.
  ASSERT_TRUE(sh("ffmpeg -y -f lavfi -i testsrc=size=160x90:rate=30:duration=1 -pix_fmt yuv420p " + file));
  auto a = addAsset("V", ClipType::video, 0);
  a->setUrl(QUrl::fromLocalFile(QString::fromStdString(file)));
  batch->start({{}, "s"}, items({"V"}));
  runToEnd();
  ASSERT_EQ(batch->job()->items[0].status, Q::done) << batch->job()->items[0].error;
  EXPECT_EQ(itemTimeline(0).tracks[0].clips[0].durationFrames, 30);
}

TEST_F(BatchControllerTest, ComposedPiecesPlayBackToBack) {
  addAsset("A", ClipType::video, 20);
  addAsset("B", ClipType::video, 20);
  BatchItem item = BatchItem::make("A", "Зібране");
  // A piece is an asset id with its start and end in seconds. A from 0 to 4 gives 120 frames and B
  // from 10 to 12.5 gives 75, starting at frame 120. The pieces with a missing asset, an end
  // before the start, or a start that is not a number are dropped and leave no gap.
  item.segments = std::vector<BatchSegment>{
      {"A", 0, 4}, {"MISSING", 0, 3}, {"B", 5, 2}, {"B", std::nan(""), 3}, {"B", 10, 12.5}};
  BatchItem none = BatchItem::make("A", "Нічого");
  // The item's own video A exists, but with every piece dropped the item fails; it does not fall
  // back to the whole video.
  none.segments = std::vector<BatchSegment>{{"MISSING", 0, 3}};
  batch->start({{}, "s"}, {item, none});
  runToEnd();
  ASSERT_EQ(batch->job()->items[0].status, Q::done) << batch->job()->items[0].error;
  const Timeline& t = itemTimeline(0);
  const Track& video = t.tracks[0];
  ASSERT_EQ(video.clips.size(), 2u);
  EXPECT_EQ(video.clips[0].startFrame, 0);
  EXPECT_EQ(video.clips[0].durationFrames, 120);
  EXPECT_EQ(video.clips[1].startFrame, 120);
  EXPECT_EQ(video.clips[1].durationFrames, 75);
  EXPECT_EQ(video.clips[1].mediaRef, "B");
  EXPECT_EQ(batch->job()->items[1].status, Q::failed);
  EXPECT_EQ(batch->job()->items[1].error, "Жоден сегмент не зібрався");
}

TEST_F(BatchControllerTest, AttachAudioModes) {
  addAsset("V", ClipType::video, 60);
  addAsset("LONG", ClipType::audio, 90);
  addAsset("SHORT", ClipType::audio, 20);
  struct Case {
    std::optional<AudioAttachMode> mode;
    std::optional<double> volume;
    const char* audio;
    int64_t audioTracks;      // afterwards
    double attachedVolume;
    std::optional<double> linkedVolume;  // the video's own sound; none when removed
    // The video has 1800 frames. The 90-second audio is cut to that length, while the 20-second
    // one keeps its 600 frames and is not looped.
    int64_t attachedFrames;
  };
  // Without a mode the audio replaces the video's own sound and plays at 1 whatever the step's
  // volume. Mixing keeps the own sound at 1 and uses the step's volume, or 0.25 when none is
  // given. Voice-over plays at 1 and lowers the own sound to 0.18, again without regard to the
  // step's 0.6.
  const Case cases[] = {
      {std::nullopt, 0.6, "LONG", 1, 1, std::nullopt, 1800},
      {AudioAttachMode::mix, std::nullopt, "SHORT", 2, 0.25, 1, 600},
      {AudioAttachMode::mix, 0.6, "LONG", 2, 0.6, 1, 1800},
      {AudioAttachMode::voiceover, 0.6, "LONG", 2, 1, 0.18, 1800},
  };
  for (const Case& c : cases) {
    BatchStep attach = step(BatchStepKind::attachAudio);
    attach.mode = c.mode;
    attach.volume = c.volume;
    attach.audioAssetId = c.audio;
    batch->cancel();
    batch->clearFinished();
    batch->start({{attach}, "s"}, items({"V"}));
    runToEnd();
    ASSERT_EQ(batch->job()->items[0].status, Q::done) << batch->job()->items[0].error;
    const Timeline& t = itemTimeline(0);
    std::vector<const Track*> audio;
    for (const Track& track : t.tracks)
      if (track.type == ClipType::audio) audio.push_back(&track);
    ASSERT_EQ(static_cast<int64_t>(audio.size()), c.audioTracks);
    // The attached audio is on the last audio track and the video's own sound on the first. When
    // the sound is replaced there is only one track and both ends are the same, so that row
    // expects no linked volume.
    const Clip& attached = audio.back()->clips.at(0);
    EXPECT_EQ(attached.mediaRef, c.audio);
    EXPECT_EQ(attached.startFrame, 0);
    EXPECT_EQ(attached.durationFrames, c.attachedFrames);
    EXPECT_DOUBLE_EQ(attached.volume, c.attachedVolume);
    if (c.linkedVolume) EXPECT_DOUBLE_EQ(audio.front()->clips.at(0).volume, *c.linkedVolume);
  }
  // The item's own pair wins over the step's audio; with neither the step is skipped.
  BatchStep attach = step(BatchStepKind::attachAudio);
  attach.audioAssetId = "LONG";
  auto paired = items({"V", "V"});
  paired[0].audioAssetId = "SHORT";
  batch->cancel();
  batch->clearFinished();
  // The first step names LONG and the second names nothing. Item 0 ends with its own SHORT despite
  // the step's LONG. For item 1 the second step has no audio to attach, so LONG stays last.
  batch->start({{attach, step(BatchStepKind::attachAudio)}, "s"}, paired);
  runToEnd();
  EXPECT_EQ(itemTimeline(0).tracks.back().clips[0].mediaRef, "SHORT");
  EXPECT_EQ(itemTimeline(1).tracks.back().clips[0].mediaRef, "LONG");
}

TEST_F(BatchControllerTest, LoudnessTargets) {
  addAsset("V", ClipType::video, 2);
  // Targets are held between -20 and -9: -30 becomes -20, -5 becomes -9, and -16 passes unchanged.
  // A step without a target uses -14.
  const std::pair<std::optional<double>, double> cases[] = {{-30, -20}, {-5, -9}, {std::nullopt, -14}, {-16, -16}};
  int checkpoints = 0;
  vm->onProjectCheckpointRequired = [&] { ++checkpoints; };
  for (const auto& [lufs, expected] : cases) {
    // Switched off before each row, so that finding it on afterwards shows that this row's step
    // did it.
    vm->setLoudnessNormalizationEnabled(false);
    BatchStep loud = step(BatchStepKind::loudness);
    loud.lufs = lufs;
    batch->cancel();
    batch->clearFinished();
    batch->start({{loud}, "s"}, items({"V"}));
    runToEnd();
    EXPECT_TRUE(vm->loudnessNormalizationEnabled());
    EXPECT_DOUBLE_EQ(vm->outputLoudnessTargetLUFS(), expected);
  }
  // Four rows with two requests each make 8; more are allowed.
  EXPECT_GE(checkpoints, 8) << "the loudness step and each item's end ask for a checkpoint";
}

TEST_F(BatchControllerTest, CleanPausesCutsLongPausesInsideOneClip) {
  addAsset("V", ClipType::video, 20);
  struct Case {
    int64_t secondStart;
    std::optional<double> minGap;
    std::optional<FrameRange> cut;
  };
  // The first word ends at frame 100, and a cut leaves 8 frames on both sides of the pause. With
  // the second word at 136 the gap is 36 frames and 108 to 128 goes; at 135 nothing is cut. A
  // minimum of 0.5 seconds is 15 frames, so 125 and 126 both pass it, but only 126 leaves a cut of
  // 10 frames.
  const Case cases[] = {{136, std::nullopt, FrameRange{108, 128}},
                        {135, std::nullopt, std::nullopt},
                        {125, 0.5, std::nullopt},  // 108..117: shorter than 10 frames
                        {126, 0.5, FrameRange{108, 118}}};
  for (const Case& c : cases) {
    // The words of the item timeline's linked sound (track 1), then two
    // of other clips after a long silence.
    transcripts.fromTimeline = [&c](EditorViewModel& editor) {
      // The clip's id is looked up during the call, because the item's timeline and its clips
      // exist only once the run has built them.
      const std::string sound = editor.activeTimeline().tracks.at(1).clips.at(0).id;
      return Words{{sound, 1, 90, 100}, {sound, 1, c.secondStart, c.secondStart + 10},
                   {"OTHER", 1, c.secondStart + 200, c.secondStart + 210},
                   {"OTHER2", 1, c.secondStart + 400, c.secondStart + 410}};
    };
    BatchStep clean = step(BatchStepKind::cleanPauses);
    clean.minGapSeconds = c.minGap;
    batch->cancel();
    batch->clearFinished();
    batch->start({{clean}, "s"}, items({"V"}));
    runToEnd();
    ASSERT_EQ(batch->job()->items[0].status, Q::done) << batch->job()->items[0].error;
    const Timeline& t = itemTimeline(0);
    const int64_t removed = c.cut ? c.cut->end - c.cut->start : 0;
    // 20 seconds are 600 frames. Only the cut inside the one clip may be missing; the longer
    // silences before the words of other clips must not shorten the timeline.
    EXPECT_EQ(t.totalFrames(), 600 - removed) << c.secondStart;
    if (c.cut) {
      ASSERT_EQ(t.tracks[0].clips.size(), 2u);
      EXPECT_EQ(t.tracks[0].clips[0].durationFrames, c.cut->start);
      // The second piece starts where the first ends, so the cut closes up and leaves no hole.
      EXPECT_EQ(t.tracks[0].clips[1].startFrame, c.cut->start);
      endTurn();
      EXPECT_EQ(undo.undoActionName(), QString("Ripple Delete"));
    }
    EXPECT_EQ(vm->activeTimelineId(), "MAIN");
  }
}

TEST(BatchPlanning, MatchingAndOrder) {
  using N = BatchJobController::NamedAsset;
  const auto pairs = [](const std::vector<BatchItem>& items) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (const auto& i : items) out.emplace_back(i.videoName, i.audioAssetId);
    return out;
  };
  using P = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // Letter case is ignored, and space, underscore and hyphen count as equal, so "Lesson 01" and
  // "LESSON-01" both match "lesson_01". One audio may serve two videos. "01" and "1" stay
  // different names, which is why "Lesson 1" gets a2.
  const std::vector<N> audios{{"a1", "lesson_01"}, {"a2", "Lesson 1"}, {"a3", "lesson.01"}};
  auto byName = pairs(BatchJobController::matchItems({{"v1", "Lesson 01"}, {"v2", "LESSON-01"}, {"v3", "Lesson 1"}},
                                                     audios, AudioMatchRule::byName, std::nullopt));
  // Sorted so that the check does not depend on the order in which matching by name returns its
  // items.
  std::sort(byName.begin(), byName.end());
  EXPECT_EQ(byName, (P{{"LESSON-01", "a1"}, {"Lesson 01", "a1"}, {"Lesson 1", "a2"}}));
  // Both audios fit the video equally once case is ignored, and the later one, y, is taken.
  EXPECT_EQ(pairs(BatchJobController::matchItems({{"v", "INTRO"}}, {{"x", "Intro"}, {"y", "intro"}},
                                                 AudioMatchRule::byName, std::nullopt)),
            (P{{"INTRO", "y"}}));
  // Both lists are put in order by name, with numbers compared as numbers, so "clip 2" comes
  // before "clip 10". They are then paired by position, and a video beyond the last audio gets
  // none.
  EXPECT_EQ(pairs(BatchJobController::matchItems({{"v10", "clip 10"}, {"v2", "clip 2"}, {"v1", "clip 1"}},
                                                 {{"b", "b"}, {"a", "a"}}, AudioMatchRule::byOrder, std::nullopt)),
            (P{{"clip 1", "a"}, {"clip 2", "b"}, {"clip 10", std::nullopt}}));
  EXPECT_EQ(pairs(BatchJobController::matchItems({{"v", "x"}}, {}, AudioMatchRule::single, std::string("S"))),
            (P{{"x", "S"}}));
  EXPECT_TRUE(BatchJobController::matchItems({}, audios, AudioMatchRule::byOrder, std::nullopt).empty());
  // With no audio chosen the video still gets an item, ready to run.
  const auto made = BatchJobController::matchItems({{"v", "x"}}, {}, AudioMatchRule::single, std::nullopt);
  EXPECT_EQ(made[0].status, BatchItemStatus::queued);
  EXPECT_EQ(made[0].id.size(), 36u);
}

TEST_F(BatchControllerTest, Estimate) {
  addAsset("V90", ClipType::video, 90);
  addAsset("V30", ClipType::video, 30);
  addAsset("V0", ClipType::video, 0);
  BatchRecipe clean{{step(BatchStepKind::cleanPauses)}, "s"};
  // 90 and 30 seconds are 2 minutes. Cleaning pauses needs a transcript, so the same 2 minutes
  // count as transcription.
  auto e = BatchJobController::estimate(items({"V90", "V30"}), clean, *vm);
  EXPECT_EQ(e.itemCount, 2);
  EXPECT_EQ(e.unknownDurationCount, 0);
  EXPECT_DOUBLE_EQ(e.totalMinutes, 2.0);
  EXPECT_DOUBLE_EQ(e.transcriptionMinutes, 2.0);
  BatchItem composed = BatchItem::make("GONE", "c");
  composed.segments = std::vector<BatchSegment>{{"GONE", 0, 30}, {"GONE", 50, 80}};
  // The composed item is measured by its pieces, 30 and 80 - 50 = 30 seconds, so it counts as 1
  // minute although "GONE" is not in the library. V0 has length 0, so it counts as unknown and
  // adds nothing. Loudness needs no transcript, hence 0 transcription minutes.
  e = BatchJobController::estimate({composed, items({"V0"})[0]}, {{step(BatchStepKind::loudness)}, "s"}, *vm);
  EXPECT_EQ(e.unknownDurationCount, 1);
  EXPECT_DOUBLE_EQ(e.totalMinutes, 1.0);
  EXPECT_DOUBLE_EQ(e.transcriptionMinutes, 0);
}

}  // namespace
}  // namespace tremvalo::testing

// The tests wait on timers and later turns of the event loop, which need a Qt application object,
// so the program has its own main. The result of the isolated run becomes the exit code.
int main(int argc, char** argv) {
  tremvalo::testsupport::Isolation isolation;
  isolation.prefix = "tremvalo-batch-env";
  isolation.isolateTmpdir = true;
  return tremvalo::testsupport::runIsolated<QApplication>(argc, argv, isolation);
}
