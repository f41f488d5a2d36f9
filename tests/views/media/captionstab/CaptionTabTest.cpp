// The captions tab over a project document's session: its state and texts
// without a window, the cost estimate, generation through the transcript
// cache (its on-device road answering canned transcripts) and the agent
// hand-off; then the tab's widgets over the same model.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include "core/models/MediaResolver.h"
#include "core/platform/async/MediaReads.h"
#include "engine/transcription/CloudTranscription.h"
#include "engine/transcription/TranscriptCache.h"
#include "engine/transcription/Transcription.h"
#include "session/editor/EditorViewModel.h"
#include "support/BackendStub.h"
#include "support/HeldOpens.h"
#include "support/LoopTurns.h"
#include "support/ShellFixtures.h"
#include "views/controls/InspectorKit.h"
#include "views/controls/TextControls.h"
#include "views/controls/captions/CaptionTemplateGallery.h"
#include "views/media/MediaPanelFixture.h"
#include "views/media/captions/CaptionTab.h"
#include "views/ui/WrappingRow.h"
#include "views/media/captions/CaptionTabModel.h"
#include "views/settings/TestAccountSupport.h"

namespace tremvalo::mediatest {
namespace {

// Stands in for the agent and records what the tab asks of it. The draft starts with text, so a
// test can tell replacing it from adding to it.
struct RecordingAgent : AgentService {
  int newChats = 0;
  std::string draft = "old text";
  void newChat() override { ++newChats; }
  std::string draftText() const override { return draft; }
  void setDraftText(std::string text) override { draft = std::move(text); }
};

Clip audioClip(const std::string& id, const std::string& media, int64_t start, int64_t duration) {
  Clip c;
  c.id = id;
  c.mediaRef = media;
  c.mediaType = ClipType::audio;
  c.sourceClipType = ClipType::audio;
  c.startFrame = start;
  c.durationFrames = duration;
  return c;
}

// Sets up a project with one spoken take, a resolver that finds its file, and a shared transcript
// cache whose on-device transcriber returns canned results. Tests call makeModel() once their
// starting state is ready, because a model takes its provider and language from what it finds at
// creation.
class CaptionTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The preferred language is a setting outside the fixture, and one test changes it. Clearing
    // it here keeps that choice from reaching the next test.
    TranscriptionDefaults::setPreferredLocale(std::nullopt);
    VideoProjectEnvironment env;
    env.sessionServices = [this] {
      SessionServices s;
      auto a = std::make_unique<RecordingAgent>();
      // Taken before the move below. The session services own the agent, and the fixture only
      // looks at it.
      agent = a.get();
      s.agentService = std::move(a);
      return s;
    };
    project = std::make_unique<VideoProject>(env);
    project->makeWindowControllers();
    // One audio track with a take of "speech", one empty video track.
    Timeline t;
    t.id = "T";
    t.name = "Main";
    t.width = 1920;
    t.height = 1080;
    Track video;
    video.id = "V1";
    video.type = ClipType::video;
    Track audio;
    audio.id = "A1";
    audio.type = ClipType::audio;
    audio.clips = {audioClip("a", "speech", 0, 300)};
    // The order matters to the tests: the empty video track has index 0 and the audio track index
    // 1.
    t.tracks = {video, audio};
    session().setTimelines({t});
    session().setActiveTimelineId("T");

    const QString path = files.filePath("speech.wav");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Four bytes are not playable sound, but the canned transcribers ignore the path they get. The
    // file has to exist so that the cache has something to identify.
    f.write("RIFF");
    f.close();
    MediaManifest manifest;
    MediaManifestEntry e;
    e.id = "speech";
    e.name = "speech";
    e.source = MediaSource::external(path.toStdString());
    manifest.entries.push_back(e);
    // The manifest is captured by value, so the resolver doesn't depend on a local of SetUp().
    session().setMediaResolver(
        std::make_shared<MediaResolver>([manifest] { return manifest; }, [] { return std::nullopt; }));
    // The cache is shared by the whole process, so a test that needs another answer replaces the
    // transcriber, and the next SetUp() puts this one back. An empty result means that no speech
    // was found.
    TranscriptCache::shared().setTranscriber([](std::string, bool, CancellationToken) -> TranscriptionTask<TranscriptionResult> {
      co_return TranscriptionResult{};
    });
  }
  void TearDown() override {
    // The model refers to the session, so it has to go before the project that owns it.
    model.reset();
    project.reset();
  }

  EditorViewModel& session() const { return project->editorViewModel(); }
  CaptionTabModel& makeModel(std::vector<std::string> supported = {}) {
    // A second call destroys the earlier model, and references from the first call must not be
    // used after it. The supported list names the languages the device can recognise.
    model = std::make_unique<CaptionTabModel>(session(), account, supported);
    return *model;
  }
  void clearTrack(const std::string& id) {
    // Works on a copy and hands the timeline back through setTimelines(), so a live model is told
    // of the change as it would be after an edit.
    Timeline t = session().activeTimeline();
    for (Track& tr : t.tracks)
      if (tr.id == id) tr.clips.clear();
    session().setTimelines({t});
  }

  QTemporaryDir files;
  testing::TestAccount account;
  RecordingAgent* agent = nullptr;
  std::unique_ptr<VideoProject> project;
  std::unique_ptr<CaptionTabModel> model;
};

TEST_F(CaptionTabTest, AFreshTabStartsOnTheRoadThatCanWorkAutomaticAndNoLimit) {
  // Signed out, the account's cloud would only refuse: the tab starts on the device.
  CaptionTabModel& m = makeModel();
  EXPECT_EQ(m.provider, TranscriptionProvider::local);
  EXPECT_FALSE(m.cloudModeUnavailableMessage());
  EXPECT_EQ(m.generateTitle(), "Згенерувати субтитри");
  EXPECT_EQ(m.sourceSummary(), "Авто");
  EXPECT_EQ(m.languageLabelText(), "Авто");
  EXPECT_EQ(m.maxWordsLabelText(), "Немає");
  EXPECT_TRUE(m.isAutoSource());
  EXPECT_EQ(m.design.style, CaptionTabModel::defaultCaptionStyle());
  EXPECT_EQ(m.design.style.fontSize, 48);
  EXPECT_FALSE(m.design.style.shadow.enabled);
  EXPECT_EQ(m.design.center, QPointF(0.5, 0.9));

  TranscriptionDefaults::setPreferredLocale("en-GB");
  // Builds a new model, because the preferred language is picked up at creation. The reference m
  // is no longer valid from here on, which is why the lines below call makeModel() again.
  EXPECT_EQ(makeModel().languageLabelText(), "Англійська");
  clearTrack("A1");
  EXPECT_EQ(makeModel().sourceSummary(), "Немає аудіо");
  account.signIn();
  EXPECT_EQ(makeModel().provider, TranscriptionProvider::cloud);
}

TEST_F(CaptionTabTest, RemembersTimelineClipsWhileTheMediaPanelHasFocus) {
  CaptionTabModel& m = makeModel();
  session().setSelectedClipIds({"a"});
  EXPECT_EQ(m.sourceSummary(), "Вибрані кліпи · 1");
  EXPECT_FALSE(m.isAutoSource());
  // The order is the point: focus moves to the media panel first and the selection is cleared
  // after that, so the clearing is taken as a side effect and the clip is remembered.
  session().setFocusedPanel(EditorViewModel::FocusedPanel::media);
  session().setSelectedClipIds({});
  EXPECT_EQ(m.sourceSummary(), "Вибрані кліпи · 1");
  session().setFocusedPanel(EditorViewModel::FocusedPanel::timeline);
  session().setSelectedClipIds({"a"});
  // With the timeline focused, clearing the selection is the user's own choice, so the source
  // falls back to automatic.
  session().setSelectedClipIds({});
  EXPECT_EQ(m.sourceSummary(), "Авто");
}

TEST_F(CaptionTabTest, ADeletedClipIsForgottenAsTheSource) {
  CaptionTabModel& m = makeModel();
  session().setSelectedClipIds({"a"});
  session().setFocusedPanel(EditorViewModel::FocusedPanel::media);
  session().setSelectedClipIds({});
  ASSERT_EQ(m.sourceClipIds(), (std::vector<std::string>{"a"}));
  // The remembered clip goes; a new one takes its place on the timeline.
  Timeline t = session().activeTimeline();
  // Replaces the only audio clip with another one under a new id. A source that kept the old id
  // would find nothing to caption.
  t.tracks[1].clips = {audioClip("b", "speech", 400, 300)};
  session().setTimelines({t});
  EXPECT_TRUE(m.isAutoSource());
  EXPECT_EQ(m.sourceSummary(), "Авто");
  m.provider = TranscriptionProvider::local;
  EXPECT_TRUE(m.canGenerateCaptions()) << "the new clip is the source";
}

// The noun follows the Ukrainian plural rules: 1, 21 and 101 take the singular, 2 to 4 and 22 the
// second form, and the rest the third. Numbers ending in 11 to 14 go with the third, which is why
// 11, 12, 14 and 111 are in the table next to 21 and 22.
TEST_F(CaptionTabTest, TracksAndTheirClipCounts) {
  struct Row {
    int64_t n;
    const char* word;
  } rows[] = {{1, "кліп"},    {21, "кліп"},   {101, "кліп"},   {2, "кліпи"},   {3, "кліпи"},   {4, "кліпи"},
              {22, "кліпи"},  {5, "кліпів"}, {11, "кліпів"},  {12, "кліпів"}, {14, "кліпів"}, {111, "кліпів"}};
  for (const Row& r : rows) EXPECT_EQ(CaptionTabModel::clipsWord(r.n), QString::fromUtf8(r.word)) << r.n;

  CaptionTabModel& m = makeModel();
  // Only the audio track is offered; the video track has no clips that could hold speech.
  EXPECT_EQ(m.captionTrackIndices(), (std::vector<int64_t>{1}));
  EXPECT_EQ(m.trackItemTitle(1), "A1 · 1 кліп");
  m.chooseTrack("A1");
  EXPECT_EQ(m.sourceSummary(), "A1 · 1");
  EXPECT_EQ(m.sourceClipIds(), (std::vector<std::string>{"a"}));
  clearTrack("A1");
  // A chosen track stays chosen when it runs empty, and generation is refused. Falling back to
  // automatic here would caption tracks the user didn't pick.
  EXPECT_FALSE(m.isAutoSource());
  EXPECT_EQ(m.sourceSummary(), "A1 · 0");
  EXPECT_FALSE(m.canGenerateCaptions());
  // A track id that isn't on the timeline gets a text of its own and doesn't count as a track with
  // no clips.
  m.chooseTrack("gone");
  EXPECT_EQ(m.sourceSummary(), "Немає доріжки");
}

TEST_F(CaptionTabTest, CostTexts) {
  CaptionTabModel& m = makeModel();
  struct Row {
    std::optional<int64_t> cost;
    std::optional<double> budget;  // none: signed out (no budget reported)
    double spent;
    const char* text;
  } rows[] = {
      {std::nullopt, 100, 0, "Орієнтовна вартість. Фактичне списання може трохи відрізнятися."},
      {0, 0, 0, "З кешу — кредити не списуються."},
      {25, std::nullopt, 0, "Орієнтовно 25 кредитів. Фактичне списання може відрізнятися."},
      {25, 10, 10, "Потрібно 25 кредитів. Лишилося тільки 0."},
      {25, 100, 0, "25 кредитів. Після цієї генерації лишиться 75."},
      {25, 10, 50, "Потрібно 25 кредитів. Лишилося тільки 0."},
  };
  for (const Row& r : rows) {
    if (r.budget) {
      AccountUser u{"U1"};
      u.minutesLimit = *r.budget;
      u.minutesUsed = r.spent;
      account.setUser(u);
    } else {
      // Without a user there is no budget to compare with, so the text names the price alone.
      account.setUser(std::nullopt);
    }
    // Set directly, so no estimate has to run for the texts to be checked.
    m.estimatedCloudCost = r.cost;
    EXPECT_EQ(m.costHelpText(), QString::fromUtf8(r.text));
  }
  // The last row left the account at 10 with 50 spent, so this checks that the remainder stops at
  // zero.
  EXPECT_EQ(m.remainingCloudCredits(), 0);
}

TEST_F(CaptionTabTest, ABurstOfChangesRunsOneEstimate) {
  // Signing in comes before the model is made, so the model starts on the cloud and asks for its
  // first estimate by itself.
  account.signIn();
  CaptionTabModel& m = makeModel();
  // That first estimate has to be over before the requests are counted, or it would blur the
  // difference below.
  ASSERT_TRUE(waitFor([&] { return !m.costPending(); }));
  const int64_t before = m.costRequests();
  m.setLocale("en");
  m.setLocale("de");
  m.chooseTrack("A1");
  // The old price is dropped at the first change and not kept until the new one arrives, since it
  // belongs to other settings.
  EXPECT_FALSE(m.estimatedCloudCost.has_value());
  ASSERT_TRUE(waitFor([&] { return !m.costPending(); }));
  EXPECT_EQ(m.costRequests(), before + 1);
  EXPECT_EQ(m.estimatedCloudCost, 1);  // a 10 s take widened to one 120 s block
  EXPECT_EQ(m.costBadge(), 1);

  // The device costs nothing, so switching to it must end a pending estimate and clear the price
  // along with the texts that depend on it.
  m.setProvider(TranscriptionProvider::local);
  EXPECT_FALSE(m.costPending());
  EXPECT_FALSE(m.estimatedCloudCost.has_value());
  EXPECT_EQ(m.costHelpText(), "Орієнтовна вартість. Фактичне списання може трохи відрізнятися.");
  EXPECT_EQ(m.generateTooltip(), "");
}

TEST_F(CaptionTabTest, LanguagesFollowTheProvider) {
  account.signIn();
  CaptionTabModel& m = makeModel({"en-US"});
  m.setLocale("uk");
  EXPECT_EQ(m.languageLabelText(), "Українська");
  // The device list has only en-US, so Ukrainian can't stay chosen there and the language goes
  // back to automatic.
  m.setProvider(TranscriptionProvider::local);
  EXPECT_EQ(m.languageLabelText(), "Авто");
  // Changes provider and language together: setting Ukrainian alone would leave a provider that
  // can't take it.
  m.chooseUkrainianThroughCloud();
  EXPECT_EQ(m.provider, TranscriptionProvider::cloud);
  EXPECT_EQ(m.languageLabelText(), "Українська");
  m.setLocale("en-US");
  m.setProvider(TranscriptionProvider::local);
  EXPECT_EQ(m.locale, "en-US");
  EXPECT_EQ(m.languageLabelText(), "Англійська");

  CaptionTabModel& ua = makeModel({"uk-UA"});
  ua.setLocale("uk");
  ua.setProvider(TranscriptionProvider::local);
  // "uk" is kept because the list has uk-UA: the language is matched without its region, and the
  // stored value isn't rewritten to the longer form.
  EXPECT_EQ(ua.locale, "uk");
  ua.setLocale("sv");
  // The label has to be a readable name. Its exact wording is left open, so the test only rules
  // out the bare code and an empty text.
  EXPECT_NE(ua.languageLabelText(), "sv");
  EXPECT_FALSE(ua.languageLabelText().isEmpty());
}

TEST_F(CaptionTabTest, TemplatesSetTheLook) {
  CaptionTabModel& m = makeModel();
  for (const CaptionTemplate& t : CaptionTemplate::all()) {
    m.chooseTemplate(t);
    EXPECT_EQ(m.selectedTemplateId, t.id);
    EXPECT_EQ(m.design.style, t.style);
    EXPECT_EQ(m.design.animationPreset, t.preset);
    EXPECT_EQ(m.design.textCase, t.textCase);
    // A template without a highlight of its own gets the default yellow and doesn't keep the
    // colour of the template chosen before it, which the loop would reveal.
    EXPECT_EQ(m.design.animationHighlight, t.highlight.value_or(TextStyle::RGBA{1, 0.85, 0, 1})) << t.id;
  }
}

TEST_F(CaptionTabTest, TheRequestIsTheTabAtTheClick) {
  CaptionTabModel& m = makeModel();
  m.setProvider(TranscriptionProvider::cloud);
  m.setCensorProfanity(true);
  m.setMaxWords(3);
  m.design.animationPreset = TextAnimation::Preset::typewriter;
  EditorViewModel::CaptionRequest cloud = m.request();
  // The cloud request leaves the profanity filter out although the model has it switched on. The
  // choice isn't lost: the same model asks for it again once the provider is the device.
  EXPECT_FALSE(cloud.censorProfanity);
  EXPECT_TRUE(cloud.autoDetect);
  // An empty list stands for the automatic source and goes together with autoDetect.
  EXPECT_TRUE(cloud.sourceClipIds.empty());
  EXPECT_EQ(cloud.maxWords, 3);
  EXPECT_EQ(cloud.animation.perWordFrames, 6);
  EXPECT_EQ(cloud.animation.highlight, (TextStyle::RGBA{1, 0.85, 0, 1}));
  m.setProvider(TranscriptionProvider::local);
  EXPECT_TRUE(m.request().censorProfanity);
}

TEST_F(CaptionTabTest, CloudRefusals) {
  CaptionTabModel& m = makeModel();
  m.setProvider(TranscriptionProvider::cloud);  // chosen while signed out
  EXPECT_EQ(m.generateTitle(), "Увійдіть, щоб користуватися хмарою.");
  EXPECT_FALSE(m.canGenerateCaptions());
  // No price is shown while the account can't use the cloud at all.
  EXPECT_FALSE(m.costBadge().has_value());
  AccountUser u{"U1"};
  u.minutesLimit = 10;
  // The token and the user are both set, with 10 credits of which none are spent, and the existing
  // model has to pick this up.
  account.setToken("T");
  account.setUser(u);
  EXPECT_EQ(m.generateTitle(), "Згенерувати субтитри");
  EXPECT_TRUE(m.canGenerateCaptions());
  // A cost above the remainder is refused and one equal to it passes: 12 of 10 fails and 10 of 10
  // goes through. An unknown cost doesn't block the user.
  EXPECT_EQ(m.cloudUnavailableMessage(12), "Потрібно 12 кредитів. Лишилося тільки 10.");
  EXPECT_FALSE(m.cloudUnavailableMessage(10).has_value());
  EXPECT_FALSE(m.cloudUnavailableMessage(std::nullopt).has_value());
  u.minutesUsed = 10;
  account.setUser(u);
  // With nothing left the text asks for a top-up and doesn't name the gap. A job that costs 0
  // still passes, and so does one on the device.
  EXPECT_EQ(m.cloudUnavailableMessage(1), "Поповніть кредити, щоб користуватися хмарою.");
  EXPECT_FALSE(m.cloudUnavailableMessage(0).has_value());
  EXPECT_FALSE(m.cloudUnavailableMessage(1, TranscriptionProvider::local).has_value());
}

TEST_F(CaptionTabTest, GenerationOutcomesReachTheNote) {
  CaptionTabModel& m = makeModel();
  m.chooseTrack("V1");
  m.generate();
  // The chosen track has no clips, so generate() ends within the call and sets the note without
  // starting a run.
  EXPECT_EQ(m.note, "Аудіо не вибрано.");
  EXPECT_FALSE(m.isGenerating);

  m.chooseAutomaticSource();
  m.setProvider(TranscriptionProvider::local);
  m.generate();
  EXPECT_FALSE(m.note.has_value());
  // The flag is set before generate() returns, so a second click can't start another run while the
  // first is waiting.
  EXPECT_TRUE(m.isGenerating);
  EXPECT_FALSE(m.canGenerateCaptions());
  ASSERT_TRUE(waitFor([&] { return !m.isGenerating; }));
  EXPECT_EQ(m.note, "Мовлення не виявлено.");
  // A run that finds no speech must not leave an empty caption track behind: the two tracks of the
  // fixture remain.
  EXPECT_EQ(session().activeTimeline().tracks.size(), 2u);

  // Words the recogniser doubts are in its language are placed, and the
  // note says so.
  TranscriptionResult doubted;
  doubted.text = "the u";
  doubted.language = "en-US";
  doubted.words = {{"the", 1.0, 1.3, {}}, {"u", 1.4, 1.8, {}}};
  doubted.segments = {{"the u", 1.0, 1.8, {}}};
  // More than half of the speech gave no words, which is what makes the result doubtful although
  // two words were recognised.
  doubted.wordlessSpeechShare = 0.6;
  {
    // A changed file: the empty transcript cached for it no longer answers.
    QFile f(files.filePath("speech.wav"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("WAVE");
  }
  TranscriptCache::shared().setTranscriber(
      [doubted](std::string, bool, CancellationToken) -> TranscriptionTask<TranscriptionResult> { co_return doubted; });
  m.generate();
  ASSERT_TRUE(waitFor([&] { return !m.isGenerating; }));
  // The words were placed in spite of the doubt, on one new track next to the two of the fixture.
  EXPECT_EQ(session().activeTimeline().tracks.size(), 3u);
  ASSERT_TRUE(m.note.has_value());
  EXPECT_EQ(m.note, otherLanguageWarning(doubted));
  EXPECT_NE(m.note->find("«Хмарна транскрипція»"), std::string::npos) << *m.note;

  // A tab gone before its run ends hears nothing; the session goes on.
  m.generate();
  // Destroys the model while its run is under way. The wait after it gives the run time to reach
  // its end, where a late write to the model would show up.
  model.reset();
  QTest::qWait(100);
}

TEST_F(CaptionTabTest, OnDeviceFailuresReadInTheInterfaceLanguage) {
  // The known English messages are translated with their detail after the colon kept, such as
  // "disk full". Texts already in Ukrainian pass through unchanged. The last case has an empty
  // file name, which doesn't fit the pattern, so the message is shown as it came and not with an
  // empty name in it.
  const std::pair<const char*, const char*> cases[] = {
      {"Локальне розпізнавання не підтримує мову «uk-UA». Якщо мовлення англійське чи іншою мовою, яку знає пристрій, оберіть її як мову мовлення; для інших мов задайте сервер транскрипції: Параметри → Агент → «Хмарна транскрипція».", "Локальне розпізнавання не підтримує мову «uk-UA». Якщо мовлення англійське чи іншою мовою, яку знає пристрій, оберіть її як мову мовлення; для інших мов задайте сервер транскрипції: Параметри → Агент → «Хмарна транскрипція»."},
      {"Could not install the on-device speech model: disk full",
       "Не вдалося встановити локальну модель мовлення: disk full"},
      {"Audio extraction failed: no stream", "Не вдалося видобути аудіо: no stream"},
      {"Transcription failed: bad rate", "Транскрибування не вдалося: bad rate"},
      {"Could not parse transcription result.", "Не вдалося прочитати результат транскрибування."},
      {"Увійдіть, щоб користуватися хмарою.", "Увійдіть, щоб користуватися хмарою."},
      {"The media file did not answer within 15 s: інтерв'ю.wav. Its disk or network mount may have stopped "
       "answering; try again once it answers.",
       "Файл «інтерв'ю.wav» не відповідає 15 с: його диск або мережеве сховище, можливо, зупинилося. Субтитри не "
       "створено; спробуйте знову, коли сховище відповідатиме."},
      {"The media file did not answer within 15 s: . Its disk or network mount may have stopped answering; try "
       "again once it answers.",
       "The media file did not answer within 15 s: . Its disk or network mount may have stopped answering; try "
       "again once it answers."},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(CaptionTabModel::shownFailure(text), shown);

  // Makes the transcriber itself fail, so the text is checked along its whole way into the note
  // and not just in shownFailure().
  TranscriptCache::shared().setTranscriber([](std::string, bool, CancellationToken) -> TranscriptionTask<TranscriptionResult> {
    co_return unexpected(TranscriptionFailure::of({TranscriptionError::Kind::unsupportedLocale, "C"}));
  });
  CaptionTabModel& m = makeModel();
  m.chooseAutomaticSource();
  m.setProvider(TranscriptionProvider::local);
  m.generate();
  ASSERT_TRUE(waitFor([&] { return !m.isGenerating; }));
  // In the panel's language, naming the setting that reaches a server.
  EXPECT_EQ(m.note,
            "Локальне розпізнавання не підтримує мову «C». Якщо мовлення англійське чи іншою мовою, яку знає пристрій, оберіть її як мову мовлення; для інших мов задайте сервер транскрипції: "
            "Параметри → Агент → «Хмарна транскрипція».");
}

TEST_F(CaptionTabTest, AgentTasksWaitInANewChat) {
  // Hidden first, so the last check proves that the task opened the panel.
  session().setAgentPanelVisible(false);
  CaptionTabModel& m = makeModel();
  m.captionTask(CaptionTabModel::translateSentence("English"));
  EXPECT_EQ(agent->newChats, 1);
  // The old draft is replaced as a whole. The task is left as a draft for the user to send.
  EXPECT_EQ(agent->draft,
            "If the timeline has no captions yet, transcribe the spoken audio and add captions on word boundaries "
            "first. Then translate the captions to English, keeping each caption's timing unchanged.");
  EXPECT_TRUE(session().agentPanelVisible());
}

TEST_F(CaptionTabTest, TheTabShowsItsModel) {
  account.signIn();
  QWidget window;
  window.resize(360, 900);
  // The window is the tab's Qt parent and deletes it, so the test doesn't.
  auto* tab = new CaptionTab(session(), account, &window);
  tab->resize(360, 900);
  window.show();
  QCoreApplication::processEvents();
  CaptionTabModel& m = tab->model();
  EXPECT_EQ(tab->sourceMenu()->faceText(), "Авто");
  EXPECT_EQ(tab->languageMenu()->faceText(), "Авто");
  EXPECT_EQ(tab->maxWordsMenu()->faceText(), "Немає");
  EXPECT_EQ(tab->generateButton()->text(), "Згенерувати субтитри");
  // Signed in, the tab starts on the cloud, where the profanity filter isn't applied; its switch
  // comes alive after the change to the device below.
  EXPECT_FALSE(tab->censorSwitch()->isEnabled());
  tab->providerButton(false)->click();
  EXPECT_EQ(m.provider, TranscriptionProvider::local);
  EXPECT_TRUE(tab->censorSwitch()->isEnabled());
  // Picking a template has to reach three places: the model, the design editor and the mark on the
  // gallery cell.
  tab->templates()->cell("punch")->onClick();
  EXPECT_EQ(m.design.animationPreset, TextAnimation::Preset::wordPop);
  EXPECT_EQ(tab->design()->design(), m.design);
  EXPECT_TRUE(tab->templates()->cell("punch")->isSelected());

  tab->generateButton()->click();
  // Checked straight after the click, before the event loop runs: the overlay must not wait for
  // the first result.
  EXPECT_TRUE(tab->overlay()->isVisible());
  ASSERT_TRUE(waitFor([&] { return !m.isGenerating; }));
  EXPECT_FALSE(tab->overlay()->isVisible());
  EXPECT_EQ(tab->noteLabel()->text(), "Мовлення не виявлено.");
}

// The generate bar on a small screen's narrow panel: the sign-in sentence and
// the agent menu are each shown whole, the menu going under the button when
// both do not fit side by side, and back beside it when the panel widens.
// The take's file sits on a mount that stopped answering: every open and
// stat of it is held. The tab's run says so at the bound, in the tab's
// words, the window's loop turning meanwhile, and places nothing.
TEST_F(CaptionTabTest, ASourceThatNeverAnswersIsNamedAtTheBound) {
  CaptionTabModel& m = makeModel();
  m.setProvider(TranscriptionProvider::local);
  // Where the opens can't be held, install() returns the reason and the test is skipped, since
  // without the hold it would prove nothing.
  if (const std::string why = testsupport::held_opens::install("speech.wav"); !why.empty()) GTEST_SKIP() << why;
  // Its 60 s lie well above the 15 s bound named in the note, so it fires only if the window's own
  // thread is stuck on the file.
  testsupport::held_opens::Watchdog watchdog(std::chrono::seconds(60));
  // Starts counting before generate(), so the turns made during the held read are included.
  testsupport::LoopTurns turns;
  m.generate();
  ASSERT_TRUE(waitFor([&] { return !m.isGenerating; }));
  EXPECT_FALSE(watchdog.fired()) << "the window's thread waited on the held file";
  EXPECT_GT(turns.count(), 50) << "the loop turned while the read was held";
  EXPECT_EQ(m.note, "Файл «speech.wav» не відповідає 15 с: його диск або мережеве сховище, можливо, зупинилося. "
                    "Субтитри не створено; спробуйте знову, коли сховище відповідатиме.");
  EXPECT_EQ(session().activeTimeline().tracks.size(), 2u);
  // The run changed nothing, so it must not leave an undo step either.
  EXPECT_FALSE(session().undoManager() && session().undoManager()->canUndo());
  // The held reads are let go and waited for before the test ends, because the fixture's folder,
  // with the file they are reading, is removed after it.
  testsupport::held_opens::release();
  EXPECT_TRUE(async::media_reads::settle(std::chrono::seconds(10)));
}

TEST_F(CaptionTabTest, TheGenerateBarShowsItsTextsWholeAtAnyPanelWidth) {
  QWidget window;
  auto* tab = new CaptionTab(session(), account, &window);
  window.show();
  auto* row = tab->findChild<WrappingRow*>(QStringLiteral("GenerateRow"));
  ASSERT_NE(row, nullptr);
  // Signed out, the tab starts on the device; the cloud's sign-in sentence is the longest text.
  tab->providerButton(true)->click();
  EXPECT_EQ(tab->generateButton()->text(), "Увійдіть, щоб користуватися хмарою.");
  // 320 comes twice, so the row also has to stack again after it was side by side at 600.
  for (int width : {320, 360, 600, 320}) {
    window.resize(width, 900);
    tab->resize(width, 900);
    QCoreApplication::processEvents();
    // The second pass picks up layout work that the first one may have posted, before the geometry
    // is read.
    QCoreApplication::processEvents();
    const std::string what = "at " + std::to_string(width);
    const QList<QWidget*> parts = row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(parts.size(), 2) << what;
    for (const QWidget* part : parts) {
      // A part narrower than its size hint would cut its text. The next check takes the part's
      // right edge in the tab's coordinates, so it also catches a part that is wide enough but
      // runs out of the panel.
      EXPECT_GE(part->width(), part->sizeHint().width()) << what;
      EXPECT_LE(part->mapTo(tab, QPoint(part->width(), 0)).x(), tab->width()) << what;
    }
    EXPECT_FALSE(parts[0]->geometry().intersects(parts[1]->geometry())) << what;
    EXPECT_EQ(row->stacked(), width < 600) << what;
  }
}

// "Хмара" through the user's own transcription server: no sign-in, no
// credits, the captions from its words; its refusals reach the note and
// leave the timeline as it was.
TEST_F(CaptionTabTest, TheCloudModeThroughATranscriptionServer) {
  testsupport::BackendStub server;
  TranscriptionEndpointSettings settings;
  settings.road = CloudTranscriptionRoad::endpoint;
  settings.base = server.baseURL().toStdString();
  // The settings are stored outside the fixture, where the model reads them, so they have to be
  // put back when the test ends.
  settings.store();
  // Used as a scope guard: the deleter stores default settings when the test is left, also through
  // a failed ASSERT. It ignores its argument, but unique_ptr calls a deleter only for a non-null
  // pointer, hence the address of server.
  const std::unique_ptr<void, void (*)(void*)> restore(&server, [](void*) { TranscriptionEndpointSettings{}.store(); });
  // Replaces the four-byte file with a real 12 s tone at 16 kHz, mono, because this road has to
  // read sound to send and the canned transcriber isn't asked.
  ASSERT_TRUE(testing::sh("sox -n -r 16000 -c 1 '" + files.filePath("speech.wav").toStdString() +
                          "' synth 12 sine 300 vol 0.1"));
  CaptionTabModel& m = makeModel();
  ASSERT_FALSE(account.isSignedIn());
  // Signed out, the model would start on the device; with a server configured, the cloud mode
  // works without an account and so becomes the start.
  EXPECT_EQ(m.provider, TranscriptionProvider::cloud);
  EXPECT_EQ(m.generateTitle(), "Згенерувати субтитри");
  EXPECT_TRUE(m.canGenerateCaptions());
  EXPECT_FALSE(m.costBadge().has_value());
  EXPECT_TRUE(m.generateTooltip().contains(QString::fromStdString(settings.shownAddress())));
  EXPECT_TRUE(CaptionTabModel::cloudOptionTooltip().contains("кредити не списуються"));

  const Timeline before = session().activeTimeline();
  const std::pair<testsupport::StubReply, std::string> refusals[] = {
      {{401, R"({"error": {"message": "Invalid API key"}})"},
       "Сервер транскрипції не прийняв ключ (HTTP 401). Перевірте ключ у Параметрах → Агент. Invalid API key"},
      {{429, "{}"}, "Сервер транскрипції обмежив запити (HTTP 429). Спробуйте пізніше."},
      {{200, "not json", 0, false, false, {}, "text/plain"},
       "Сервер транскрипції повернув відповідь, яку не вдалося прочитати (очікувався verbose_json)."},
      {{200, "", 0, false, true}, "Сервер транскрипції " + settings.shownAddress() + " недоступний: "},
  };
  for (const auto& [reply, message] : refusals) {
    // Puts the next reply on the same route. Since each run has to show its own message, a failed
    // answer must not be kept in the transcript cache.
    server.on("POST", "/v1/audio/transcriptions", reply);
    m.generate();
    ASSERT_TRUE(waitFor([&] { return !m.isGenerating; }));
    ASSERT_TRUE(m.note.has_value());
    // Only the start is compared, because a message can end in details from the transport that the
    // test doesn't fix.
    EXPECT_TRUE(m.note->starts_with(message)) << *m.note;
    EXPECT_EQ(session().activeTimeline(), before);
  }

  // Counted after the refusals, so the last check covers the successful run alone: it must send a
  // single request.
  const size_t asked = server.count("POST", "/v1/audio/transcriptions");
  server.on("POST", "/v1/audio/transcriptions",
            {200, R"({"text": "Привіт, світе.", "language": "uk",
                     "words": [{"word": "Привіт,", "start": 1.0, "end": 1.4}, {"word": "світе.", "start": 1.5, "end": 1.9}]})"});
  m.generate();
  ASSERT_TRUE(waitFor([&] { return !m.isGenerating; }));
  // The note is read in the failure message alone, which is built only when there is a note to
  // show.
  EXPECT_FALSE(m.note.has_value()) << *m.note;
  std::vector<std::string> texts;
  for (const Track& t : session().activeTimeline().tracks)
    for (const Clip& c : t.clips)
      if (c.mediaType == ClipType::text) texts.push_back(c.textContent.value_or(""));
  // The reply has words and no segments, so the caption was put together from the words: two of
  // them, 0.1 s apart, give one clip.
  EXPECT_EQ(texts, std::vector<std::string>{"Привіт, світе."});
  EXPECT_EQ(server.count("POST", "/v1/audio/transcriptions"), asked + 1);
}

}  // namespace
}  // namespace tremvalo::mediatest
