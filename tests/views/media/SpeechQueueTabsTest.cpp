// The audio tab's speech tools and the queue tab over a project document's
// session (offscreen): texts by count, controls by session state, removal
// of the silent spans a visual cache reports, and the export queue's rows,
// status line and buttons, and the session's batch job steered from the
// tab through a real batch controller.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <filesystem>

#include "core/platform/async/Async.h"
#include "core/platform/base/FileOps.h"
#include "services/batch/BatchJobController.h"
#include "services/batch/ExportQueue.h"
#include "views/controls/TextControls.h"
#include "views/media/MediaPanelFixture.h"
#include "views/media/QueueTab.h"
#include "views/media/audio/SpeechTab.h"

namespace tremvalo::mediatest {
namespace {

// Dead-air masks by media id, as the speech-mask store would hand them.
struct MaskCache : MediaVisualCache {
  // Keyed by a clip's mediaRef. One entry stands for 0.032 s of sound and true marks dead air, as
  // the sizes built in load() show.
  std::map<std::string, std::vector<bool>> masks;
  const std::vector<bool>* deadAirMask(const std::string& ref, const std::vector<float>*) override {
    auto it = masks.find(ref);
    // Returns a pointer into the map, so it holds while the entry exists. A media id without an
    // entry gives null, which differs from a mask that is all false.
    return it == masks.end() ? nullptr : &it->second;
  }
};

// Gives a test its own project document whose session reads silence from a MaskCache. A test calls
// load() to replace the timeline, then builds the tab over session(). The tab holds on to that
// session, so it has to be a local of the test and end before the fixture's project does.
class SpeechQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VideoProjectEnvironment env;
    env.sessionServices = [this] {
      SessionServices s;
      auto c = std::make_unique<MaskCache>();
      // The raw pointer has to be taken before the move, because moving c into the services leaves
      // it null. From here on the session services own the cache.
      cache = c.get();
      s.mediaVisualCache = std::move(c);
      return s;
    };
    project = std::make_unique<VideoProject>(env);
    project->makeWindowControllers();
  }
  EditorViewModel& session() const { return project->editorViewModel(); }

  // One audio track per list of pauses, each a 20 s take of its own media.
  void load(std::vector<std::vector<double>> pausesPerTrack) {
    Timeline t;
    t.id = "T";
    t.name = "Main";
    t.width = 1920;
    t.height = 1080;
    int n = 0;
    // The ids restart at m0 on each call, so a second load() in the same test overwrites the masks
    // of the first. Masks left over from a longer first list stay in the map, but no clip refers
    // to them.
    for (const auto& pauses : pausesPerTrack) {
      Track audio;
      audio.type = ClipType::audio;
      Clip c;
      c.mediaRef = "m" + std::to_string(n++);
      c.mediaType = ClipType::audio;
      c.sourceClipType = ClipType::audio;
      // 600 frames for 20 s means 30 frames a second. The longest mask used here covers about 12.5
      // s, so the pauses lie inside the clip.
      c.durationFrames = 600;
      audio.clips = {c};
      t.tracks.push_back(audio);
      // 94 entries of speech are about 3 s (94 × 0.032 = 3.008). They come before the first pause
      // and after each one, so two pauses in a list stay separate spans and none touches the end
      // of the mask.
      std::vector<bool> mask(94, false);
      for (double s : pauses) {
        // The cast cuts the fraction off: 2.0 s gives 62.5, so 62 entries, and 1.5 s gives 46.875,
        // so 46. The list {2.0, 1.5} becomes 94 + 62 + 94 + 46 + 94 = 390 entries.
        mask.insert(mask.end(), size_t(s / 0.032), true);
        mask.insert(mask.end(), 94, false);
      }
      // The masks have to be in place before setTimelines() below, since a tab that is already
      // open recounts its spans when the timeline changes.
      cache->masks[c.mediaRef] = mask;
    }
    session().setTimelines({t});
    session().setActiveTimelineId("T");
  }

  // Not owned: it points into the session services of project and is of no use once project is
  // gone.
  MaskCache* cache = nullptr;
  std::unique_ptr<VideoProject> project;
};

// Zero gives an empty text and one has a wording of its own. From two on the number follows the
// noun after a colon, so a single form serves 2, 5 and 21, although Ukrainian would decline the
// noun differently after each of them.
TEST(SpeechTabTexts, ByCount) {
  EXPECT_EQ(SpeechTab::analyzingText(0), "");
  EXPECT_EQ(SpeechTab::analyzingText(1), "Виявлення мовлення…");
  EXPECT_EQ(SpeechTab::analyzingText(2), "Виявлення мовлення у файлах: 2…");
  EXPECT_EQ(SpeechTab::spanCountText(0), "");
  EXPECT_EQ(SpeechTab::spanCountText(1), "1 ділянка");
  for (int n : {2, 5, 21}) EXPECT_EQ(SpeechTab::spanCountText(n), QStringLiteral("ділянок: %1").arg(n));
}

TEST_F(SpeechQueueTest, SilentSpansAreCountedOverTracksAndRemoved) {
  // One pause on the first track and two on the second make three spans. The pauses of 2.0 s start
  // at the same place on both tracks and are still counted apart.
  load({{2.0}, {2.0, 1.5}});
  SpeechTab tab(session());
  EXPECT_EQ(tab.spanCount(), 3);
  EXPECT_EQ(tab.spanLabel()->text(), "ділянок: 3");
  EXPECT_TRUE(tab.removeSilenceButton()->isEnabled());
  // Only the direction of the change is checked below, so the test doesn't depend on how much of a
  // pause the removal leaves in place.
  const int64_t before = session().activeTimeline().totalFrames();
  tab.removeSilenceButton()->click();
  EXPECT_LT(session().activeTimeline().totalFrames(), before);
  EXPECT_EQ(tab.spanCount(), 0);
  EXPECT_FALSE(tab.removeSilenceButton()->isEnabled());
  EXPECT_TRUE(tab.spanLabel()->isHidden());
  // The label is read right after the undo, without running the event loop, so the tab has to
  // refresh within the session's own change notice. The same holds for the load() below.
  session().undoManager()->undo();
  EXPECT_EQ(tab.spanLabel()->text(), "ділянок: 3");

  load({{2.0}});
  EXPECT_EQ(tab.spanLabel()->text(), "1 ділянка");
}

TEST_F(SpeechQueueTest, SpeakersAndIdentification) {
  // An empty list makes a timeline without tracks. Nobody is signed in, so the click on the
  // identify button is refused with a message and must not leave the busy overlay up.
  load({});
  SpeechTab tab(session());
  EXPECT_EQ(tab.identifyButton()->text(), "Визначити спікерів");
  EXPECT_TRUE(tab.labelsCaption()->isHidden());
  tab.identifyButton()->click();
  EXPECT_EQ(tab.errorLabel()->text(), "Увійдіть, щоб користуватися хмарною транскрипцією.");
  EXPECT_FALSE(tab.errorLabel()->isHidden());
  EXPECT_TRUE(tab.overlay()->isHidden());

  // The button changes its title once the registry has speakers. The first value of an entry is
  // its id, and nameField() and removeButton() go by that id and not by position: field 1 edits
  // projectSpeakers()[0].
  session().setSpeakerRegistry({{1, "Олена", {1, 0, 0, 1}, {}}, {2, "Тарас", {0, 1, 0, 1}, {}}});
  EXPECT_EQ(tab.identifyButton()->text(), "Оновити");
  EXPECT_FALSE(tab.labelsCaption()->isHidden());
  ASSERT_NE(tab.nameField(2), nullptr);
  EXPECT_EQ(tab.nameField(2)->text(), "Тарас");
  QLineEdit* field = tab.nameField(1);
  field->setFocus();
  // With the old name selected, the first typed key replaces it. Without this the keys would be
  // added to "Олена".
  field->selectAll();
  QTest::keyClicks(field, "Ola");
  EXPECT_EQ(session().projectSpeakers()[0].name, "Ola");
  // Each key changes the session, which the tab listens to. If the tab rebuilt its rows on that
  // change, the field would be replaced in mid-word, and focus and cursor would go with it;
  // comparing the pointers catches that.
  EXPECT_EQ(tab.nameField(1), field);  // the field being typed into stays
  field->selectAll();
  // Emptying the field stores an empty name and keeps the speaker. The placeholder then marks the
  // row, and removal takes its own button.
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_EQ(field->placeholderText(), "Ім'я");
  EXPECT_EQ(session().projectSpeakers()[0].name, "");
  tab.removeButton(2)->click();
  EXPECT_EQ(tab.nameField(2), nullptr);
  EXPECT_EQ(session().projectSpeakers().size(), 1u);

  // A phase text stands for a running identification: it shows the overlay and locks the button.
  // Setting nullopt ends it.
  session().setSpeakerIdentifyPhase(std::string("Визначення спікерів…"));
  EXPECT_FALSE(tab.identifyButton()->isEnabled());
  EXPECT_FALSE(tab.overlay()->isHidden());
  session().setSpeakerIdentifyPhase(std::nullopt);
  EXPECT_TRUE(tab.overlay()->isHidden());

  // The mark is switched on first so that the click has a known start to toggle from.
  session().setMarkDeadAir(true);
  tab.deadAirSwitch()->click();
  EXPECT_FALSE(session().markDeadAir());
}

TEST_F(SpeechQueueTest, QueueRowsStatusAndButtons) {
  // The percentage is cut and not rounded: 0.456 is 45.6 % and shows as 45%. A stage text, when
  // there is one, takes the place of the number.
  EXPECT_EQ(QueueTab::progressLabel(0.456, std::nullopt), "45%");
  EXPECT_EQ(QueueTab::progressLabel(1.0, std::nullopt), "100%");
  EXPECT_EQ(QueueTab::progressLabel(0.3, std::string("Кодування аудіо")), "Кодування аудіо");

  load({});
  // The queue is one object for the whole process, so entries from an earlier test would change
  // the counts below. Finished ones are cleared here; a queued or running leftover stops the test.
  ExportQueue& queue = ExportQueue::shared();
  queue.clearFinished();
  ASSERT_TRUE(queue.entries().empty()) << "another test left queued exports";
  QueueTab tab(session(), queue);
  EXPECT_NE(tab.emptyState(), nullptr);
  EXPECT_EQ(tab.exportSection(), nullptr);
  EXPECT_EQ(tab.button("Експортувати всі…"), nullptr);
  // The outer braces hold one empty list, so this makes one track with a clip and no pauses. That
  // is enough for the tab to offer the export of all timelines, which it didn't offer without
  // tracks.
  load({{}});
  ASSERT_NE(tab.button("Експортувати всі…"), nullptr);
  tab.button("Експортувати всі…")->click();
  EXPECT_TRUE(session().showExportAllDialog());

  using S = ExportQueue::Entry::Status;
  // Builds queue entries directly in the wanted status, so the rows can be checked without running
  // an export. The id also serves as the name.
  auto entry = [](const char* id, S status, std::string error = {}, std::string path = {}) {
    ExportQueue::Entry e;
    e.id = id;
    e.name = id;
    e.status = status;
    e.error = std::move(error);
    e.outputPath = std::move(path);
    return e;
  };
  queue.append(entry("one", S::done, {}, "/tmp/one.mp4"));
  queue.append(entry("two", S::cancelled));
  queue.append(entry("three", S::cancelled));
  EXPECT_EQ(tab.emptyState(), nullptr);
  // Cancelled entries count in the total but neither as done nor as errors: one done and two
  // cancelled read as 1 of 3. The closing word appears because nothing is waiting or running,
  // which is also why the button for cancelling the rest is absent.
  EXPECT_EQ(tab.statusLabel()->text(), "Готово 1 з 3 · завершено");
  EXPECT_NE(tab.button("Показати"), nullptr);
  EXPECT_NE(tab.button("Очистити"), nullptr);
  EXPECT_EQ(tab.button("Скасувати решту"), nullptr);
  EXPECT_EQ(tab.button("Показати у файловому менеджері"), nullptr);  // no folder was chosen
  // Cancelled entries go together with the done ones, so the queue ends up empty and the empty
  // state returns.
  tab.button("Очистити")->click();
  EXPECT_TRUE(queue.entries().empty());
  EXPECT_NE(tab.emptyState(), nullptr);

  queue.append(entry("a", S::done));
  queue.append(entry("b", S::done));
  queue.append(entry("c", S::done));
  // An entry's own error text becomes the detail of its row.
  queue.append(entry("d", S::failed, "Таймлайн порожній"));
  EXPECT_EQ(tab.entryDetail("d"), "Таймлайн порожній");
  EXPECT_EQ(tab.button("Показати"), nullptr);  // done without a file, failed never
  queue.append(entry("e", S::queued));
  // Three done and one failed out of five. The queued entry keeps the closing word off the line.
  EXPECT_EQ(tab.statusLabel()->text(), "Готово 3 з 5 · помилок 1");
  queue.clearFinished();
  EXPECT_EQ(queue.entries().size(), 1u);  // the queued one stays
  // The shared queue is left empty: that entry names no timeline and fails.
  queue.runIfNeeded(session());
  ASSERT_TRUE(waitFor([&] { return !queue.isRunning(); }));
  // The entry has failed by now and so counts as finished. Without this clear it would stay on the
  // shared queue and stop the next test that asserts an empty one.
  queue.clearFinished();
}

// ---- The batch job ----

BatchItem item(const char* name, BatchItemStatus status, std::string error = {}, std::string stage = {}) {
  // The name serves as both media id and shown title, which will do where neither is looked up.
  BatchItem i = BatchItem::make(name, name);
  i.status = status;
  i.error = std::move(error);
  i.stage = std::move(stage);
  return i;
}

// Checks the tab's static functions on jobs built by hand, without a widget or controller.
TEST(QueueTabBatchTexts, StatusLineButtonsAndDetailsByState) {
  using J = BatchJobState;
  using I = BatchItemStatus;
  // The buttons are listed in the order jobActions() returns them, so the comparison below pins
  // their order as well as their presence.
  struct Case {
    J state;
    std::vector<I> items;
    const char* line;
    QStringList buttons;
  };
  // Failures are counted in all states, but the retry button waits until the job has finished or
  // been cancelled: the paused row with one failure offers resume and cancel alone. Skipped items
  // raise the total without counting as errors, so one failed and two skipped read as 0 of 3 with
  // 1 error. A cancelled job without items must still be clearable.
  const std::vector<Case> cases{
      {J::idle, {I::queued, I::queued}, "Готово 0 з 2", {}},
      {J::running, {I::done, I::running, I::queued}, "Готово 1 з 3", {"Пауза"}},
      {J::paused, {I::done, I::failed, I::queued}, "Готово 1 з 3 · помилок 1 · на паузі", {"Продовжити", "Скасувати"}},
      {J::finished, {I::done, I::done}, "Готово 2 з 2 · завершено", {"Очистити"}},
      {J::finished, {I::done, I::failed}, "Готово 1 з 2 · помилок 1 · завершено", {"Повторити невдалі", "Очистити"}},
      {J::cancelled, {I::failed, I::skipped, I::skipped}, "Готово 0 з 3 · помилок 1 · скасовано",
       {"Повторити невдалі", "Очистити"}},
      {J::cancelled, {}, "Готово 0 з 0 · скасовано", {"Очистити"}},
  };
  for (const Case& c : cases) {
    BatchJob job;
    job.state = c.state;
    for (I status : c.items) job.items.push_back(item("v", status));
    QStringList titles;
    for (auto action : QueueTab::jobActions(job)) titles << QueueTab::title(action);
    EXPECT_EQ(QueueTab::batchStatusLine(job), QString::fromUtf8(c.line)) << int(c.state);
    EXPECT_EQ(titles, c.buttons) << c.line;
  }

  // The status decides which text is shown. A failed item shows its error even if a stage is still
  // set, and a running one shows its stage even if an error is left from an earlier try.
  EXPECT_EQ(QueueTab::itemDetail(item("v", I::failed, "Відео зникло", "відео")), "Відео зникло");
  EXPECT_EQ(QueueTab::itemDetail(item("v", I::running, "Помилка", "транскрипція")), "транскрипція");
  EXPECT_EQ(QueueTab::itemDetail(item("v", I::running)), "");
  EXPECT_EQ(QueueTab::itemDetail(item("v", I::done, {}, "відео")), "") << "a stage shows only while the item runs";
}

// Transcripts that take a while, so a running job can be caught running.
struct SlowTranscripts {
  // Long enough for a test to see the stage on screen and press pause while the item is still
  // being processed.
  int delayMs = 150;
  // Counts transcript requests, which shows whether a retry repeats finished items.
  int calls = 0;
};
// The controller is given a plain function, which can't capture the fixture, so the function finds
// its settings through this pointer. SetUp() sets it and TearDown() clears it.
SlowTranscripts* slow = nullptr;

QCoro::Task<Expected<std::vector<BatchTranscriptWord>, BatchTranscriptFailure>> slowTranscript(
    QPointer<EditorViewModel>) {
  // Counted before the wait, so a request that is cancelled while waiting is counted too. Nothing
  // reads slow after the wait, since TearDown() may have cleared it by then.
  ++slow->calls;
  co_await async::sleepFor(std::chrono::milliseconds(slow->delayMs));
  // An empty list is a success: the item ends as done and not as failed.
  co_return std::vector<BatchTranscriptWord>{};
}

// The program's controller type on a project document's session, with a
// saved project package for the job's file.
class QueueBatchTest : public MediaPanelTest {
 protected:
  // Replaces the base fixture's SetUp() without calling it, because the project has to be created
  // with a batch controller among its services.
  void SetUp() override {
    slow = &transcripts;
    VideoProjectEnvironment env;
    env.sessionServices = [] {
      SessionServices s;
      s.batch = std::make_unique<BatchJobController>(&slowTranscript);
      return s;
    };
    project = std::make_unique<VideoProject>(env);
    project->makeWindowControllers();
    batch = BatchJobController::of(session());
    ASSERT_NE(batch, nullptr);
    ASSERT_TRUE(dir.isValid());
    package = std::filesystem::path(dir.path().toStdString()) / "Show.tremvalo";
    // The package is a folder, and the job's batch.json is kept inside it. It must exist before
    // the session is given its address.
    std::filesystem::create_directories(package);
    session().setProjectURL(QUrl::fromLocalFile(QString::fromStdString(package.string())));
    ASSERT_TRUE(queue.entries().empty()) << "another test left exports on the shared queue";
  }
  void TearDown() override {
    // Stops a job that a failed assertion left running, before the base class takes the project
    // down. The check is needed because TearDown() also runs after a SetUp() that stopped early.
    if (batch) batch->cancel();
    MediaPanelTest::TearDown();
    slow = nullptr;
  }
  std::optional<BatchJob> onDisk() const {
    // Read afresh on each call, so a test sees what the controller has written so far. A file that
    // can't be read, as after clearing, gives nullopt.
    auto bytes = files::readAll((package / "batch.json").string());
    if (!bytes) return std::nullopt;
    return decodeBatchFile(*bytes);
  }
  QStringList jobButtons(const QueueTab& tab) const {
    QStringList out;
    // Looks for the titles in this fixed order, so the result tells which buttons exist and not
    // how the tab arranges them.
    for (const char* t : {"Пауза", "Продовжити", "Скасувати", "Повторити невдалі", "Очистити"})
      if (tab.jobButton(QString::fromUtf8(t))) out << QString::fromUtf8(t);
    return out;
  }
  // Presses the header's job button; a missing one fails the test.
  void press(const QueueTab& tab, const char* title) const {
    // The button is looked up at each press, because a state change swaps the set of buttons and a
    // kept pointer could go stale.
    QAbstractButton* b = tab.jobButton(QString::fromUtf8(title));
    if (b)
      b->click();
    else
      ADD_FAILURE() << "no job button " << title;
  }
  QString detail(const QueueTab& tab, const std::string& itemId) const {
    QWidget* row = tab.itemRow(itemId);
    // A missing row gets a text of its own, so it can't pass for a row with an empty detail.
    if (!row) return "(no row)";
    auto* l = row->findChild<QLabel*>(QStringLiteral("detail"));
    return l ? l->text() : QString();
  }
  static QAbstractButton* openButton(QWidget* row) {
    for (QAbstractButton* b : row->findChildren<QAbstractButton*>())
      if (b->text() == QStringLiteral("Відкрити")) return b;
    return nullptr;
  }

  // Belongs to one test, so its call count starts at zero each time.
  SlowTranscripts transcripts;
  ExportQueue& queue = ExportQueue::shared();
  BatchJobController* batch = nullptr;
  QTemporaryDir dir;
  std::filesystem::path package;
};

TEST_F(QueueBatchTest, ASavedJobComesBackPausedWhenTheTabShowsAndItsButtonsSteerIt) {
  load({});
  BatchJob saved;
  saved.recipe.summary = "почисти паузи, гучність −14";
  // The file describes a job cut off in the middle: two items done and the third still marked as
  // running with a stage.
  saved.items = {item("Урок 1", BatchItemStatus::done), item("Урок 2", BatchItemStatus::done),
                 item("Урок 3", BatchItemStatus::running, {}, "відео")};
  // One finished item names a timeline the project has, the other an id that isn't there. Only the
  // first may offer to open it.
  saved.items[0].timelineId = "U";
  saved.items[1].timelineId = "deleted";
  saved.state = BatchJobState::running;
  ASSERT_TRUE(files::writeAtomically((package / "batch.json").string(), *encodeBatchFile(saved)));

  QueueTab tab(session(), queue);
  EXPECT_EQ(tab.batchSection(), nullptr) << "nothing is read before the tab is on screen";
  // Showing the tab is what loads the job. It comes back paused and not running, so no work starts
  // until the user asks for it.
  tab.show();
  ASSERT_NE(tab.batchSection(), nullptr);
  EXPECT_EQ(tab.emptyState(), nullptr);
  EXPECT_EQ(tab.exportSection(), nullptr);
  EXPECT_EQ(tab.batchStatusLabel()->text(), "Готово 2 з 3 · на паузі");
  ASSERT_NE(tab.pauseReasonLabel(), nullptr);
  EXPECT_EQ(tab.pauseReasonLabel()->text(), "Відновлено після перезапуску");
  EXPECT_EQ(jobButtons(tab), QStringList({"Продовжити", "Скасувати"}));
  EXPECT_EQ(detail(tab, saved.items[2].id), "") << "restored as queued: no stage";

  // Only the item whose timeline still exists can be opened.
  EXPECT_EQ(openButton(tab.itemRow(saved.items[1].id)), nullptr);
  ASSERT_NE(openButton(tab.itemRow(saved.items[0].id)), nullptr);
  openButton(tab.itemRow(saved.items[0].id))->click();
  EXPECT_EQ(session().activeTimelineId(), "U");

  // The third item came back as queued, so cancelling turns it into skipped, and the file on disk
  // has to say so too.
  press(tab, "Скасувати");
  EXPECT_EQ(tab.batchStatusLabel()->text(), "Готово 2 з 3 · скасовано");
  EXPECT_EQ(tab.pauseReasonLabel(), nullptr);
  EXPECT_EQ(jobButtons(tab), QStringList({"Очистити"})) << "nothing failed, so nothing to retry";
  // onDisk() is dereferenced on the next line, so a missing file must stop the test here.
  ASSERT_TRUE(onDisk());
  EXPECT_EQ(onDisk()->items[2].status, BatchItemStatus::skipped);

  press(tab, "Очистити");
  EXPECT_EQ(tab.batchSection(), nullptr);
  EXPECT_TRUE(jobButtons(tab).isEmpty());
  EXPECT_NE(tab.emptyState(), nullptr);
  EXPECT_FALSE(onDisk()) << "clearing removes the saved job";
}

TEST_F(QueueBatchTest, ALiveJobPausesResumesAndRetriesItsFailures) {
  load({asset("V1", ClipType::video, "Урок 1", 2), asset("V2", ClipType::video, "Урок 2", 2)});
  QueueTab tab(session(), queue);
  tab.show();
  EXPECT_NE(tab.emptyState(), nullptr);

  BatchStep transcribe;
  transcribe.kind = BatchStepKind::transcribe;
  // The middle item names a media id that isn't in the library, so it fails while its neighbours
  // succeed.
  std::vector<BatchItem> items{BatchItem::make("V1", "Урок 1"), BatchItem::make("gone", "Урок 0"),
                               BatchItem::make("V2", "Урок 2")};
  batch->start({{transcribe}, "транскрипція"}, items);
  EXPECT_EQ(tab.emptyState(), nullptr);
  EXPECT_EQ(jobButtons(tab), QStringList({"Пауза"}));
  // Waits until the first row shows the stage, which proves the item is in work before the pause
  // is pressed.
  ASSERT_TRUE(waitFor([&] { return detail(tab, items[0].id) == "транскрипція"; }));

  press(tab, "Пауза");
  EXPECT_EQ(batch->job()->state, BatchJobState::paused);
  ASSERT_NE(tab.pauseReasonLabel(), nullptr);
  EXPECT_EQ(tab.pauseReasonLabel()->text(), "Зупинено користувачем");
  EXPECT_EQ(onDisk()->state, BatchJobState::paused);
  // The state reads paused at once, but the loop winds down later. Resuming before it has ended
  // would test a different case from a job at rest.
  ASSERT_TRUE(waitFor([&] { return !batch->isLoopActive(); }));

  press(tab, "Продовжити");
  EXPECT_EQ(tab.pauseReasonLabel(), nullptr);
  // Both conditions matter: the state can read finished while the loop is still on its way out.
  ASSERT_TRUE(waitFor([&] { return batch->job()->state == BatchJobState::finished && !batch->isLoopActive(); }));
  EXPECT_EQ(tab.batchStatusLabel()->text(), "Готово 2 з 3 · помилок 1 · завершено");
  EXPECT_FALSE(detail(tab, items[1].id).isEmpty()) << "the failed item shows why";
  EXPECT_NE(openButton(tab.itemRow(items[0].id)), nullptr) << "a processed item opens its timeline";
  EXPECT_EQ(jobButtons(tab), QStringList({"Повторити невдалі", "Очистити"}));

  // The missing video comes back; the retry processes only that item.
  auto assets = session().mediaAssets();
  assets.push_back(asset("gone", ClipType::video, "Урок 0", 2));
  session().setMediaAssets(assets);
  const int before = transcripts.calls;
  press(tab, "Повторити невдалі");
  EXPECT_EQ(jobButtons(tab), QStringList({"Пауза"}));
  ASSERT_TRUE(waitFor([&] { return batch->job()->state == BatchJobState::finished && !batch->isLoopActive(); }));
  // One more request than before: the two finished items were not transcribed again.
  EXPECT_EQ(transcripts.calls, before + 1);
  EXPECT_EQ(tab.batchStatusLabel()->text(), "Готово 3 з 3 · завершено");
  EXPECT_EQ(jobButtons(tab), QStringList({"Очистити"}));
}

}  // namespace
}  // namespace tremvalo::mediatest
