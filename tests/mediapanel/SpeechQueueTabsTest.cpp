// The audio tab's speech tools and the queue tab over a project document's
// session (offscreen): texts by count, controls by session state, removal
// of the silent spans a visual cache reports, and the export queue's rows,
// status line and buttons.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "batch/ExportQueue.h"
#include "inspector/components/TextControls.h"
#include "mediapanel/MediaPanelFixture.h"
#include "mediapanel/QueueTab.h"
#include "mediapanel/audiopaneltab/SpeechTab.h"

namespace tremvalo::mediatest {
namespace {

// Dead-air masks by media id, as the speech-mask store would hand them.
struct MaskCache : MediaVisualCache {
  std::map<std::string, std::vector<bool>> masks;
  // Returns null for media without a mask. The pointer leads into the map, whose entries keep
  // their address when others are added, but a later load() with the same id replaces the mask
  // behind it.
  const std::vector<bool>* deadAirMask(const std::string& ref, const std::vector<float>*) override {
    auto it = masks.find(ref);
    return it == masks.end() ? nullptr : &it->second;
  }
};

class SpeechQueueTest : public ::testing::Test {
 protected:
  // The cache belongs to the session. A plain pointer is kept before ownership moves away, so that
  // load() can still fill in masks; it is null until the environment calls this factory.
  void SetUp() override {
    VideoProjectEnvironment env;
    env.sessionServices = [this] {
      SessionServices s;
      auto c = std::make_unique<MaskCache>();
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
    for (const auto& pauses : pausesPerTrack) {
      Track audio;
      audio.type = ClipType::audio;
      Clip c;
      // A new media id for each track keeps the masks apart.
      c.mediaRef = "m" + std::to_string(n++);
      c.mediaType = ClipType::audio;
      c.sourceClipType = ClipType::audio;
      c.durationFrames = 600;
      audio.clips = {c};
      t.tracks.push_back(audio);
      // Each mask starts with 94 chunks of speech, about 3 s, and every pause adds its chunks as
      // true followed by 94 more of speech. A pause of 2.0 s is 2.0 / 0.032 = 62.5, cut to 62
      // chunks. An empty list leaves 94 chunks without a pause.
      std::vector<bool> mask(94, false);
      for (double s : pauses) {
        mask.insert(mask.end(), size_t(s / 0.032), true);
        mask.insert(mask.end(), 94, false);
      }
      // The mask goes in before the timelines are set, so that it is already there when the
      // session's change is followed up.
      cache->masks[c.mediaRef] = mask;
    }
    session().setTimelines({t});
    // The id must be that of the timeline above.
    session().setActiveTimelineId("T");
  }

  // Not owned: the session inside the project holds the cache.
  MaskCache* cache = nullptr;
  std::unique_ptr<VideoProject> project;
};

TEST(SpeechTabTexts, ByCount) {
  EXPECT_EQ(SpeechTab::analyzingText(0), "");
  EXPECT_EQ(SpeechTab::analyzingText(1), "Виявлення мовлення…");
  EXPECT_EQ(SpeechTab::analyzingText(2), "Виявлення мовлення у файлах: 2…");
  EXPECT_EQ(SpeechTab::spanCountText(0), "");
  EXPECT_EQ(SpeechTab::spanCountText(1), "1 ділянка");
  // The plural text puts the number after a colon, so it needs no agreement with the noun; 21,
  // which takes the singular in Ukrainian, gets the same form as 2 and 5.
  for (int n : {2, 5, 21}) EXPECT_EQ(SpeechTab::spanCountText(n), QStringLiteral("ділянок: %1").arg(n));
}

TEST_F(SpeechQueueTest, SilentSpansAreCountedOverTracksAndRemoved) {
  // One pause on the first track and two on the second make the three spans counted below.
  load({{2.0}, {2.0, 1.5}});
  SpeechTab tab(session());
  EXPECT_EQ(tab.spanCount(), 3);
  EXPECT_EQ(tab.spanLabel()->text(), "ділянок: 3");
  EXPECT_TRUE(tab.removeSilenceButton()->isEnabled());
  const int64_t before = session().activeTimeline().totalFrames();
  tab.removeSilenceButton()->click();
  EXPECT_LT(session().activeTimeline().totalFrames(), before);
  EXPECT_EQ(tab.spanCount(), 0);
  EXPECT_FALSE(tab.removeSilenceButton()->isEnabled());
  EXPECT_TRUE(tab.spanLabel()->isHidden());
  // A single undo brings back all three spans, so the removal over both tracks is one step.
  session().undoManager()->undo();
  EXPECT_EQ(tab.spanLabel()->text(), "ділянок: 3");

  // Loading again under the same tab shows that it follows the session and does not keep its first
  // count.
  load({{2.0}});
  EXPECT_EQ(tab.spanLabel()->text(), "1 ділянка");
}

TEST_F(SpeechQueueTest, SpeakersAndIdentification) {
  load({});
  SpeechTab tab(session());
  EXPECT_EQ(tab.identifyButton()->text(), "Визначити спікерів");
  EXPECT_TRUE(tab.labelsCaption()->isHidden());
  // Nobody is signed in here, so the click ends in the error text and the progress overlay never
  // stays up.
  tab.identifyButton()->click();
  EXPECT_EQ(tab.errorLabel()->text(), "Увійдіть, щоб користуватися хмарною транскрипцією.");
  EXPECT_FALSE(tab.errorLabel()->isHidden());
  EXPECT_TRUE(tab.overlay()->isHidden());

  session().setSpeakerRegistry({{1, "Олена", {1, 0, 0, 1}, {}}, {2, "Тарас", {0, 1, 0, 1}, {}}});
  EXPECT_EQ(tab.identifyButton()->text(), "Оновити");
  EXPECT_FALSE(tab.labelsCaption()->isHidden());
  // Fields are looked up by the speaker's number, not by position: 2 is Тарас, the second entry.
  ASSERT_NE(tab.nameField(2), nullptr);
  EXPECT_EQ(tab.nameField(2)->text(), "Тарас");
  QLineEdit* field = tab.nameField(1);
  field->setFocus();
  // With the old name selected, typing replaces it instead of adding to it.
  field->selectAll();
  QTest::keyClicks(field, "Ola");
  EXPECT_EQ(session().projectSpeakers()[0].name, "Ola");
  // The rename went through the registry, which could have rebuilt the rows; a new field would
  // lose the focus and the cursor in the middle of a word.
  EXPECT_EQ(tab.nameField(1), field);  // the field being typed into stays
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_EQ(field->placeholderText(), "Ім'я");
  // An emptied name is stored as empty; the placeholder is shown but not saved.
  EXPECT_EQ(session().projectSpeakers()[0].name, "");
  tab.removeButton(2)->click();
  EXPECT_EQ(tab.nameField(2), nullptr);
  EXPECT_EQ(session().projectSpeakers().size(), 1u);

  // The phase text alone drives the busy state: set, it disables the button and shows the overlay;
  // cleared, it hides the overlay again.
  session().setSpeakerIdentifyPhase(std::string("Визначення спікерів…"));
  EXPECT_FALSE(tab.identifyButton()->isEnabled());
  EXPECT_FALSE(tab.overlay()->isHidden());
  session().setSpeakerIdentifyPhase(std::nullopt);
  EXPECT_TRUE(tab.overlay()->isHidden());

  // The setting is turned on from the session first, so the click can turn it off only if the
  // switch had followed.
  session().setMarkDeadAir(true);
  tab.deadAirSwitch()->click();
  EXPECT_FALSE(session().markDeadAir());
}

TEST_F(SpeechQueueTest, QueueRowsStatusAndButtons) {
  // Percentages are cut, not rounded: 0.456 gives 45%. A stage text, when present, takes the place
  // of the number.
  EXPECT_EQ(QueueTab::progressLabel(0.456, std::nullopt), "45%");
  EXPECT_EQ(QueueTab::progressLabel(1.0, std::nullopt), "100%");
  EXPECT_EQ(QueueTab::progressLabel(0.3, std::string("Кодування аудіо")), "Кодування аудіо");

  load({});
  // The queue is shared by the whole process, so entries left by other tests would upset the
  // counts below; finished ones are cleared and the rest fail the test.
  ExportQueue& queue = ExportQueue::shared();
  queue.clearFinished();
  ASSERT_TRUE(queue.entries().empty()) << "another test left queued exports";
  QueueTab tab(session(), queue);
  EXPECT_NE(tab.emptyState(), nullptr);
  EXPECT_EQ(tab.exportSection(), nullptr);
  EXPECT_EQ(tab.button("Експортувати всі…"), nullptr);
  // One track with a clip and no pauses is enough to offer the export button.
  load({{}});
  ASSERT_NE(tab.button("Експортувати всі…"), nullptr);
  tab.button("Експортувати всі…")->click();
  EXPECT_TRUE(session().showExportAllDialog());

  using S = ExportQueue::Entry::Status;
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
  // Cancelled entries are not counted as done, yet they do not keep the queue from being finished:
  // 1 of 3, with nothing left to run.
  EXPECT_EQ(tab.statusLabel()->text(), "Готово 1 з 3 · завершено");
  EXPECT_NE(tab.button("Показати"), nullptr);
  EXPECT_NE(tab.button("Очистити"), nullptr);
  EXPECT_EQ(tab.button("Скасувати решту"), nullptr);
  EXPECT_EQ(tab.button("Показати у файловому менеджері"), nullptr);  // no folder was chosen
  tab.button("Очистити")->click();
  EXPECT_TRUE(queue.entries().empty());
  EXPECT_NE(tab.emptyState(), nullptr);

  queue.append(entry("a", S::done));
  queue.append(entry("b", S::done));
  queue.append(entry("c", S::done));
  queue.append(entry("d", S::failed, "Таймлайн порожній"));
  EXPECT_EQ(tab.entryDetail("d"), "Таймлайн порожній");
  EXPECT_EQ(tab.button("Показати"), nullptr);  // done without a file, failed never
  queue.append(entry("e", S::queued));
  // The failed entry counts in the total and in the error number but not among the done. With one
  // still queued, the line no longer says that the queue is finished.
  EXPECT_EQ(tab.statusLabel()->text(), "Готово 3 з 5 · помилок 1");
  queue.clearFinished();
  EXPECT_EQ(queue.entries().size(), 1u);  // the queued one stays
}

}  // namespace
}  // namespace tremvalo::mediatest
