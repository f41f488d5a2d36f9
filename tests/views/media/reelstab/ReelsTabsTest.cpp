// The reels and templates tabs: their state and derived values as plain
// code over a real session and undo manager, and the widgets offscreen
// where timing or the session's other services matter.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "core/models/MediaAsset.h"
#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/undo/UndoManager.h"
#include "session/editor/EditorViewModel.h"
#include "views/controls/InspectorSection.h"
#include "views/controls/captions/CaptionTemplateGallery.h"
#include "views/media/captions/CaptionDesignSections.h"
#include "views/media/reels/ReelsTab.h"
#include "views/media/templates/TemplatesTab.h"
#include "views/ui/ActivitySpinner.h"
#include "views/ui/WrappingRow.h"

namespace tremvalo {
namespace {

// Builds an asset in memory whose file does not exist, so tests rest on the values given here. The
// name falls back to the id, which is why a picker can read "late · 4 с". A duration of 0 stands
// for a length not known yet.
MediaAssetRef asset(const std::string& id, ClipType type, double duration, const std::string& name = "") {
  auto a = std::make_shared<MediaAsset>(id, QUrl::fromLocalFile("/nonexistent/" + QString::fromStdString(id)), type,
                                        name.empty() ? id : name, duration);
  a->setSourceWidth(1920);
  a->setSourceHeight(1080);
  return a;
}

// Counts estimates and starts; answers 5 credits.
struct FakePipeline : ReelsController {
  int estimates = 0;
  std::vector<ReelsRequest> starts;
  // The body awaits nothing, so any wait before a tab's estimatedCost becomes 5 comes from the
  // caller's side.
  QCoro::Task<int64_t> estimatedCost(std::string, std::optional<std::string>) override {
    ++estimates;
    co_return 5;
  }
  // Records the request and leaves the stage alone; a test moves the stage itself through
  // showStage.
  void start(const ReelsRequest& r) override { starts.push_back(r); }
  // Opens the base class's setters to the tests, so results and stages arrive without a run behind
  // them.
  void showResults(std::vector<ReelResult> r) { setResults(std::move(r)); }
  void showStage(Stage stage) { setStage(stage); }
};

// Keeps the last draft and counts the new chats, so a test can compare what a handoff sent.
struct RecordingAgent : AgentService {
  int newChats = 0;
  std::string draft;
  void newChat() override { ++newChats; }
  void setDraftText(std::string text) override { draft = std::move(text); }
  std::string draftText() const override { return draft; }
};

// A real session over fake services. The session owns both fakes; `pipeline` and `agent` are plain
// pointers into it and are valid only while `session` lives.
class ReelsTabsTest : public ::testing::Test {
 protected:
  ReelsTabsTest() {
    SessionServices services;
    auto fake = std::make_unique<FakePipeline>();
    // The raw pointer has to be taken before the move below, which leaves `fake` empty.
    pipeline = fake.get();
    services.reelsController = std::move(fake);
    auto recording = std::make_unique<RecordingAgent>();
    agent = recording.get();
    services.agentService = std::move(recording);
    // The session gets plain addresses of `defaults` here and of `undo` below, so both members
    // must outlive it.
    services.defaults = &defaults;
    session = std::make_unique<EditorViewModel>(std::move(services));
    session->setUndoManager(&undo);
  }

  // Declaration order matters: members are destroyed in reverse, so the session goes first, then
  // the undo manager and defaults it points to, and last the directory that holds the preferences
  // file.
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("preferences.json")};
  UndoManager undo;
  FakePipeline* pipeline = nullptr;
  RecordingAgent* agent = nullptr;
  std::unique_ptr<EditorViewModel> session;
};

// Signed in, with 100 credits of which 0 are spent. The last two fields are a total and the used
// part, as {true, 10, 7} below leaves 3.
const ReelsAccountView kSignedIn{true, 100, 0};

// Runs what the tab posted and deletes the widgets it replaced.
void settle() {
  // The order counts: processEvents runs the posted refresh, which may call deleteLater, but does
  // not itself deliver deferred deletes when called outside an event loop. The second call does,
  // so findChild no longer meets replaced widgets.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ReelsTabsTest, ReelsSourceAndWhyARunCannotStart) {
  ReelsTabState s;
  std::vector<MediaAssetRef> library{asset("short", ClipType::video, 90), asset("long", ClipType::video, 300),
                                     asset("second", ClipType::video, 1.0), asset("song", ClipType::audio, 900)};
  // With nothing chosen the longest usable video wins: 300 s beats 90 s, and the 900 s song is
  // passed over because it is audio.
  EXPECT_EQ(s.selectedAsset(library)->id(), "long");
  EXPECT_EQ(ReelsTabState::videoAssets(library).size(), 2u);  // 1.0 s and audio never count
  EXPECT_EQ(s.unavailableMessage({}, {}), "Увійдіть, щоб генерувати рілси.");  // sign-in first
  EXPECT_EQ(s.unavailableMessage({}, kSignedIn), "Додайте відео в медіатеку.");
  s.estimatedCost = 5;
  // 10 − 7 leaves 3, short of the 5 needed. The next case leaves 10 − 5 = 5, which passes, so the
  // comparison is inclusive.
  EXPECT_EQ(s.unavailableMessage(library, {true, 10, 7}), "Потрібно 5 кредитів. Лишилося тільки 3.");
  EXPECT_FALSE(s.unavailableMessage(library, {true, 10, 5}));  // exactly enough
  EXPECT_FALSE(s.canGenerate(library, kSignedIn, false));       // a run is going
  EXPECT_TRUE(s.canGenerate(library, kSignedIn, true));
  // An id that is no longer in the library falls back to the longest video. The cost key is built
  // from that resolved asset, not from the stale id, and uses "auto" when no language is set.
  s.assetId = "gone";
  EXPECT_EQ(s.selectedAsset(library)->id(), "long");
  EXPECT_EQ(s.costEstimateKey(library), "long|auto");
}

TEST_F(ReelsTabsTest, ReelsRequestAndTexts) {
  ReelsTabState s;
  EXPECT_EQ(s.captionTemplateId, "brevank");
  // Each call starts from a fresh state, so the note left by a 44 s video cannot leak into the 45
  // s check.
  auto note = [&](double seconds) {
    ReelsTabState t;
    (void)t.generate({asset("v", ClipType::video, seconds)});
    return t.note;
  };
  EXPECT_EQ(note(44), "Відео закоротке для нарізки — потрібно бодай 45 секунд розмови.");
  EXPECT_FALSE(note(45));
  // The request trims spaces and line breaks at both ends but keeps the double space inside the
  // text.
  s.focus = " \n ціни  і плани \n";
  s.captionsEnabled = false;
  s.locale = "cs";
  const auto request = s.generate({asset("v", ClipType::video, 60)});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->focus, "ціни  і плани");
  EXPECT_FALSE(request->captionsEnabled);
  EXPECT_EQ(request->captionStyle, s.captionStyle);
  EXPECT_EQ(request->captionCenterY, 0.74);
  EXPECT_EQ(request->locale, "cs");
  EXPECT_EQ(s.languageLabel(), "Čeština");
  struct Row {
    // Seconds are rounded before the format is chosen: 59.4 becomes 59 and stays in seconds, 59.5
    // becomes 60 and turns into 1:00. Minutes do not roll over into hours, so 3725 = 62 × 60 + 5
    // reads 62:05.
    double seconds;
    const char* text;
  } rows[] = {{0.4, "0 с"}, {59.4, "59 с"}, {59.5, "1:00"}, {600, "10:00"}, {3725, "62:05"}};
  for (const Row& r : rows) EXPECT_EQ(ReelsTabState::durationLabel(r.seconds), r.text);
  EXPECT_TRUE(ReelsTabState::scoreUsesGradient(70));
  EXPECT_FALSE(ReelsTabState::scoreUsesGradient(69));
  // A cost of zero is an answer in its own right, with its own text about the cached transcript.
  s.estimatedCost = 0;
  EXPECT_EQ(s.costHelpText(), "Транскрипт уже в кеші — кредити не списуються. План ідей безкоштовний.");
  s.estimatedCost = 3;
  EXPECT_EQ(s.costHelpText(), "3 кредити за транскрипцію. План ідей безкоштовний.");
  // The state's own note takes precedence over the error passed in.
  s.note = "n";
  EXPECT_EQ(s.message(std::string("e")), "n");
  EXPECT_EQ(ReelsTabState::resultDetail({"", "", "", "", "", 0, 75.0}), "1:15");
}

TEST_F(ReelsTabsTest, TwoLanguageChangesInAMomentAskOnce) {
  session->setMediaAssets({asset("v", ClipType::video, 120)});
  ReelsTab tab(*session);
  tab.state().locale = "uk";
  tab.costKeyMayHaveChanged();
  tab.state().locale = "en";
  tab.costKeyMayHaveChanged();
  // Waits well past the two changes, so that a separate request for "uk" would have had time to
  // show up in the count checked below.
  QTest::qWait(400);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab.state().estimatedCost == 5; }, 60000));
  EXPECT_EQ(pipeline->estimates, 1);
  EXPECT_EQ(pipeline->editor(), session.get());
  // Results show with their open buttons; "Відкрити" activates the reel.
  const std::string other = session->createTimeline(std::string("Рілс 1 — Ідея"), false);
  // No events are processed between this call and the lookup of the button, so the tab has to
  // build its result rows synchronously.
  pipeline->showResults({{"R1", other, "Ідея", "Гачок", "", 72, 30}});
  auto* open = tab.findChild<QAbstractButton*>(QStringLiteral("ReelOpenButton"));
  ASSERT_NE(open, nullptr);
  open->click();
  EXPECT_EQ(session->activeTimelineId(), other);
}

// The caption section hosts the captions tab's look gallery and design
// sections: a look and a design edit both reach the request; the design
// sections survive a rebuild with their open sections and start afresh
// after captions go off and on, values kept.
TEST_F(ReelsTabsTest, CaptionLooksAndDesignSectionsFeedTheRequest) {
  session->setMediaAssets({asset("v", ClipType::video, 120)});
  ReelsTab tab(*session);
  tab.show();
  // Looks the sections up anew on every call, because the tab may delete them and build others.
  auto design = [&] { return tab.findChild<CaptionDesignSections*>(); };
  auto* gallery = tab.findChild<CaptionTemplateGallery*>();
  ASSERT_TRUE(gallery && design());
  EXPECT_EQ(gallery->selectedId(), "brevank");
  EXPECT_EQ(design()->design().center, QPointF(0.5, 0.74));

  tab.state().captionCenterX = 0.3;  // a hand-set position and word limit stay
  tab.state().captionMaxWords = 5;
  // Picks a look without a highlight of its own, to show that choosing it gives the reel's default
  // highlight rather than none. The loop keeps the last match.
  const CaptionTemplate* plain = nullptr;
  for (const CaptionTemplate& t : CaptionTemplate::all())
    if (!t.highlight && t.id != "brevank") plain = &t;
  ASSERT_TRUE(plain);
  QTest::mouseClick(gallery->cell(plain->id), Qt::LeftButton);
  EXPECT_EQ(gallery->selectedId(), plain->id);
  EXPECT_EQ(tab.state().captionStyle, plain->style);
  EXPECT_EQ(tab.state().captionHighlight, kDefaultReelCaptionHighlight);
  EXPECT_EQ(design()->design().style, plain->style);
  // The look changed the style but not the position: x is the hand-set 0.3 and y is still the
  // default 0.74.
  EXPECT_EQ(design()->design().center, QPointF(0.3, 0.74));

  design()->chooseCase(CaptionCase::lower);
  EXPECT_EQ(tab.state().captionTextCase, CaptionCase::lower);
  EXPECT_EQ(gallery->selectedId(), plain->id);  // still names the last look chosen

  // Kept to compare identity after the refresh; equal values alone would not show that the same
  // widget survived.
  CaptionDesignSections* kept = design();
  // Relies on the style section being the first InspectorSection among the children; the click on
  // its header opens it.
  auto* styleHeader = kept->findChildren<InspectorSection*>().front()->header();
  QTest::mouseClick(styleHeader, Qt::LeftButton);
  ASSERT_TRUE(kept->isStyleExpanded());
  tab.refresh();
  QCoreApplication::processEvents();
  EXPECT_EQ(design(), kept);
  EXPECT_TRUE(kept->isStyleExpanded());

  tab.state().captionsEnabled = false;
  tab.refresh();
  // Until the deferred deletes are delivered, findChild could still return the removed widgets.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(tab.findChild<CaptionTemplateGallery*>());
  EXPECT_FALSE(design());
  tab.state().captionsEnabled = true;
  tab.refresh();
  ASSERT_TRUE(design());
  // New sections open in their initial state, style closed and placement open, while lower case
  // comes back from the tab's state.
  EXPECT_FALSE(design()->isStyleExpanded());
  EXPECT_TRUE(design()->isPlacementExpanded());
  EXPECT_EQ(design()->design().textCase, CaptionCase::lower);

  tab.generate();
  ASSERT_EQ(pipeline->starts.size(), 1u);
  const ReelsRequest& sent = pipeline->starts.front();
  EXPECT_EQ(sent.captionStyle, plain->style);
  EXPECT_EQ(sent.captionTextCase, CaptionCase::lower);
  EXPECT_EQ(sent.captionCenterX, 0.3);
  EXPECT_EQ(sent.captionMaxWords, 5);
}

// A running stage shows a turning spinner beside its text in the results
// section and on the disabled generation button; idle shows neither.
TEST_F(ReelsTabsTest, RunningStagesSpin) {
  session->setMediaAssets({asset("v", ClipType::video, 120)});
  ReelsTab tab(*session);
  tab.show();
  // Counts spinners that are both visible and turning. The tab must have been shown, since
  // children of a hidden parent are not visible.
  auto spinning = [&] {
    int n = 0;
    for (auto* s : tab.findChildren<ActivitySpinner*>()) n += s->isVisible() && s->isSpinning();
    return n;
  };
  EXPECT_EQ(spinning(), 0);
  // The stage's index starts at 0, so 1 of 3 reads "2 з 3" in the label.
  pipeline->showStage({ReelsController::Stage::Kind::analyzing, 1, 3});
  settle();
  EXPECT_EQ(spinning(), 2);
  auto* stage = tab.findChild<QLabel*>(QStringLiteral("ReelsStageLabel"));
  ASSERT_TRUE(stage);
  EXPECT_EQ(stage->text(), "Аналіз кадрів 2 з 3…");
  EXPECT_FALSE(tab.generateButton()->isEnabled());
  // The button's own text is cleared while a run goes on; the stage text sits in a label inside
  // the button, found below.
  EXPECT_TRUE(tab.generateButton()->text().isEmpty());
  bool buttonShowsStage = false;
  for (auto* l : tab.generateButton()->findChildren<QLabel*>())
    buttonShowsStage |= l->isVisible() && l->text() == stage->text();
  EXPECT_TRUE(buttonShowsStage);
  pipeline->showStage({});
  settle();
  EXPECT_EQ(spinning(), 0);
  EXPECT_FALSE(tab.findChild<QLabel*>(QStringLiteral("ReelsStageLabel")));
}

// What arrives while the user works (the estimate, a stage, a library
// change) is shown in the widgets already there: the focus box keeps every
// keystroke and an open picker stays open.
TEST_F(ReelsTabsTest, TypingAndAnOpenPickerOutliveWhatArrives) {
  session->setMediaAssets({asset("v", ClipType::video, 120)});
  ReelsTab tab(*session);
  tab.show();
  // A QPointer turns null when its widget is deleted, so a replaced box fails the assertion
  // instead of leaving a dangling pointer.
  QPointer<QPlainTextEdit> box = tab.findChild<QPlainTextEdit*>(QStringLiteral("ReelsFocusEditor"));
  ASSERT_TRUE(box);
  box->setFocus();
  QTest::keyClicks(box, "abc");
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab.state().estimatedCost.has_value(); }));
  // Delivers pending deletes first; otherwise a box already due for deletion would still look
  // alive.
  settle();
  ASSERT_TRUE(box) << "the estimate replaced the focus box";
  QTest::keyClicks(box, "def");
  EXPECT_EQ(tab.state().focus, "abcdef");

  auto* count = tab.findChild<QToolButton*>(QStringLiteral("ReelsCountPicker"));
  ASSERT_TRUE(count && count->menu());
  QPointer<QMenu> menu = count->menu();
  // popup returns at once, unlike exec, so the test can go on while the menu is open.
  menu->popup(count->mapToGlobal(QPoint(0, count->height())));
  ASSERT_TRUE(menu->isVisible());
  pipeline->showStage({ReelsController::Stage::Kind::analyzing, 0, 2});
  // The added 30 s video is shorter than "v", so the automatic source stays the same while the
  // library changes.
  session->setMediaAssets({asset("v", ClipType::video, 120), asset("w", ClipType::video, 30)});
  pipeline->showStage({});
  settle();
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->isVisible());
  menu->close();
  ASSERT_TRUE(box);
  QTest::keyClicks(box, "!");
  EXPECT_EQ(tab.state().focus, "abcdef!");
  EXPECT_EQ(box->toPlainText(), "abcdef!");
}

// Imports add an item first and learn its length later; the rate of the
// timeline changes the templates' length too.
TEST_F(ReelsTabsTest, LengthsAndRatesLearntLaterReachBothTabs) {
  const MediaAssetRef late = asset("late", ClipType::video, 0);
  session->setMediaAssets({late});
  ReelsTab reels(*session);
  TemplatesTab templates(*session);
  auto* source = reels.findChild<QToolButton*>(QStringLiteral("ReelsVideoPicker"));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->text(), "Немає відео");
  EXPECT_FALSE(templates.applyButton()->isEnabled());
  // Returns the length hint as shown now, or an empty string when there is none, so the checks
  // fail with a readable message.
  auto hint = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the rows a refresh replaced
    for (QLabel* l : templates.findChildren<QLabel*>())
      if (l->text().startsWith(QStringLiteral("Кліпи стануть"))) return l->text();
    return QString();
  };

  // Nothing is refreshed and no events run before the checks, so both tabs must react to the
  // asset's change directly. 3.5 s is rounded up to 4.
  late->setDuration(3.5);
  EXPECT_EQ(source->text(), "late · 4 с");
  EXPECT_TRUE(templates.applyButton()->isEnabled());
  EXPECT_TRUE(hint().contains(QStringLiteral("(4 с)"))) << hint().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return reels.state().estimatedCost == 5; })) << "the cost of the new source";

  session->mutateActiveTimeline([](Timeline& t) { t.fps = 1; });  // 3 whole frames of 3.5 s
  EXPECT_TRUE(hint().contains(QStringLiteral("(3 с)"))) << hint().toStdString();
}

// On a small screen's narrow panel both buttons keep their whole texts: the
// agent's one goes under "Застосувати шаблон" rather than cutting either.
TEST_F(ReelsTabsTest, TemplatesButtonsStayWholeOnANarrowPanel) {
  TemplatesTab templates(*session);
  templates.show();
  auto* row = templates.findChild<WrappingRow*>(QStringLiteral("TemplatesButtons"));
  ASSERT_TRUE(row);
  for (int width : {250, 300, 600}) {
    templates.resize(width, 800);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const std::string what = "at " + std::to_string(width);
    for (const char* name : {"TemplatesApplyButton", "TemplatesHandoffButton"}) {
      const auto* button = templates.findChild<QPushButton*>(QString::fromLatin1(name));
      ASSERT_TRUE(button) << name;
      // A button at least as wide as its size hint has room for its whole text; the next check
      // maps its right edge into the tab to see that it stays inside the panel.
      EXPECT_GE(button->width(), button->sizeHint().width()) << name << " " << what;
      EXPECT_LE(button->mapTo(&templates, QPoint(button->width(), 0)).x(), templates.width()) << name << " " << what;
    }
    EXPECT_EQ(row->stacked(), width < 600) << what;
  }
}

TEST(LayoutTemplates, CatalogueAndSlotNames) {
  const auto& all = LayoutTemplate::all();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all.front().id, "talking-head");
  int withVariants = 0;
  for (const LayoutTemplate& t : all) withVariants += !t.variants.empty();
  EXPECT_EQ(withVariants, 1);
  EXPECT_EQ(all[1].variants.size(), 4u);
  // The first variant repeats the template's own layout.
  EXPECT_EQ(all[1].variants.front().layout, all[1].layout);
  EXPECT_EQ(LayoutTemplate::slotName("inset"), "Спікер (кут)");
  EXPECT_EQ(LayoutTemplate::slotName("bottom_right"), "Знизу праворуч");
  // Unknown names come back unchanged. "Main" is one of them, so the lookup is case-sensitive:
  // "main" has a name, "Головне".
  for (const char* same : {"nope", "", "Main"}) EXPECT_EQ(LayoutTemplate::slotName(same), same);
}

TEST_F(ReelsTabsTest, TemplatesFillWindowsAndMeasureTheShortest) {
  TemplatesTabState s;
  s.selectTemplate("grid-2x2");
  const std::vector<MediaAssetRef> one{asset("A", ClipType::video, 10)};
  // One video fills one of the four windows; automatic filling does not repeat it, so the others
  // stay empty and the layout cannot be applied.
  EXPECT_EQ(s.resolvedAssignments(one).size(), 1u);
  EXPECT_EQ(s.assignedName("top_right", one), "Виберіть відео");
  EXPECT_FALSE(s.canApply(one, 30));

  s.selectTemplate("side-by-side");
  const std::vector<MediaAssetRef> two{asset("A", ClipType::video, 3.5), asset("I", ClipType::image, 0),
                                       asset("S", ClipType::audio, 60)};
  // The video sets the length, 3.5 s × 30 = 105 frames. The image fills the other window without
  // shortening it to 0, and the audio is left out.
  EXPECT_EQ(s.durationFrames(two, 30), 105);
  EXPECT_EQ(s.durationLabel(two, 30), "4 с");
  EXPECT_TRUE(s.canApply(two, 30));
  s.slotAssignments["right"] = "A";  // the left one, filled automatically, keeps A as well
  EXPECT_EQ(s.assignedName("left", two), "A");
  EXPECT_EQ(s.assignedName("right", two), "A");
  EXPECT_EQ(s.durationFrames({asset("Z", ClipType::video, 0)}, 30), 0);
  // With no known length, and here a rate of 0 too, the label is a dash.
  EXPECT_EQ(s.durationLabel({asset("Z", ClipType::video, 0)}, 0), "—");
}

TEST_F(ReelsTabsTest, ScreenAndSpeakerAppliesFromThePlayheadAsOneUndoStep) {
  session->setMediaAssets({asset("demo", ClipType::video, 4, "demo.mov"), asset("face", ClipType::video, 9, "face.mov")});
  TemplatesTabState s;
  s.selectTemplate("screen-speaker");
  s.variantRaw = "pip_top_left";
  EXPECT_EQ(s.variantName(), "Кут: зверху ліворуч");
  // The shorter video, 4 s, gives 4 × 30 = 120 frames, so a start at 120 ends at 240. A negative
  // start is clamped to 0, as checked below.
  const Json request = s.layoutRequest(session->mediaAssets(), 30, 120);
  EXPECT_EQ(request["layout"], "pip_top_left");
  EXPECT_EQ(request["startFrame"], 120);
  EXPECT_EQ(request["endFrame"], 240);
  EXPECT_EQ(request["fit"], "fill");
  EXPECT_EQ(request["slots"], Json::parse(R"([{"slot":"main","mediaRef":"demo"},{"slot":"inset","mediaRef":"face"}])"));
  EXPECT_EQ(s.layoutRequest(session->mediaAssets(), 30, -5)["startFrame"], 0);
  EXPECT_EQ(s.agentDraft(session->mediaAssets()),
            "Застосуй шаблон компоновки «Екран + спікер» (apply_layout pip_top_left, fit fill) з відео: Головне: "
            "demo.mov; Спікер (кут): face.mov. Постав від плейхеда, підбери тривалість за змістом і скажи, що ще "
            "покращити.");

  session->setCurrentFrame(120);
  // A copy taken before applying, to compare with the timelines after the undo.
  const auto before = session->timelines();
  s.apply(*session);
  // The note is dereferenced only when the check fails, and then it holds a value.
  EXPECT_FALSE(s.note) << *s.note;
  EXPECT_EQ(s.success, "Шаблон «Екран + спікер» застосовано від плейхеда.");
  EXPECT_FALSE(s.isApplying);
  int clips = 0;
  for (const Track& t : session->activeTimeline().tracks)
    for (const Clip& c : t.clips)
      if (c.mediaType == ClipType::video) {
        ++clips;
        EXPECT_EQ(c.startFrame, 120);
        EXPECT_EQ(c.durationFrames, 120);
      }
  EXPECT_EQ(clips, 2);
  QCoreApplication::processEvents();
  EXPECT_EQ(undo.undoActionName(), "Apply Layout (Agent)");
  // A single undo must bring back every timeline, which shows that placing both clips was one
  // step.
  ASSERT_TRUE(undo.undo());
  EXPECT_EQ(session->timelines(), before);

  s.handoffToAgent(*session);
  EXPECT_EQ(agent->newChats, 1);
  EXPECT_EQ(agent->draft, s.agentDraft(session->mediaAssets()));
  EXPECT_TRUE(session->agentPanelVisible());
}

TEST_F(ReelsTabsTest, TemplatesTabRefusesAnIncompleteLayout) {
  session->setMediaAssets({asset("A", ClipType::video, 10)});
  TemplatesTab tab(*session);
  tab.state().selectTemplate("grid-2x2");
  // The state was changed behind the widgets' back, so the tab is told to refresh before its
  // button is read.
  tab.refresh();
  EXPECT_FALSE(tab.applyButton()->isEnabled());
  // This layout needs one window, which the single video fills.
  tab.state().selectTemplate("talking-head");
  tab.refresh();
  EXPECT_TRUE(tab.applyButton()->isEnabled());
}

}  // namespace
}  // namespace tremvalo
