// The generation panel's widgets offscreen: the compact generator and the
// cloud generation client against the stub backend, the catalogue panel's
// unavailable view, hand-over, pickers, mentions and drops, and the media
// tab's slot that chooses between the two.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"
#include "engine/generation/ModelPreferences.h"
#include "session/editor/SessionFixture.h"
#include "support/BackendStub.h"
#include "support/CapturedStderr.h"
#include "support/CatalogEntries.h"
#include "views/generation/GenerationSlot.h"
#include "views/generation/GenerationView.h"
#include "views/generation/SimpleGeneratePanel.h"
#include "views/ui/CapsuleButtonStyle.h"

namespace tremvalo {
namespace {

using testsupport::BackendStub;
using testsupport::capturedStderr;
using tremvalo::testing::audioEntry;
using tremvalo::testing::imageEntry;
using tremvalo::testing::videoEntry;

// Drives the generation widgets offscreen through clicks, keys and drops, then checks what they
// show, what they send to the stub backend and what lands in the media library. The fixture points
// the stored server address at the stub, so a test registers its replies first and only then shows
// a compact panel, which loads its model list on being shown. The catalogue tests build on the
// same fixture but fill the shared model catalogue directly, since the full view and the slot
// follow that object. Panels are opened, closed and seeded through the session's view model, and
// the widgets are read afterwards.
QByteArray modelsReply(const QByteArray& items) { return R"({"models": [)" + items + "]}"; }

class GeneratorTest : public testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    attachUndo();
    // The stub is a fixture member, so it already has an address here, before a test creates a
    // panel or signs in.
    UserDefaults::standard().setString(QString::fromLatin1(BackendConfig::kServerURLKey), stub.baseURL());
  }
  // The catalogue is shared by the whole process. Models left in it would decide which panel the
  // slot shows in the next test.
  void TearDown() override { ModelCatalog::shared().clear(); }

  // Adopting the token only starts the sign-in: the account reply must be registered before it,
  // and the signed-in state comes later, hence the wait. A failed ASSERT leaves just this helper;
  // the calling test runs on with the failure recorded.
  void signIn() {
    stub.on("GET", "/api/auth/me",
            {200, R"({"user": {"id": "U1", "email": "o@example.org", "name": "Olena", "role": "user"}, "usage": {"minutes_used": 0, "minutes_limit": 600}})"});
    AccountService::shared().adopt("SECRET-TOKEN");
    ASSERT_TRUE(QTest::qWaitFor([] { return AccountService::shared().isSignedIn(); }));
  }

  // The spy is attached before show(), because loading starts there.
  std::unique_ptr<SimpleGeneratePanel> shownPanel() {
    auto panel = std::make_unique<SimpleGeneratePanel>(*vm, 400);
    QSignalSpy loaded(panel.get(), &SimpleGeneratePanel::modelsLoaded);
    panel->show();
    // QSignalSpy::wait() notices only signals sent after it starts. If the list was already in by
    // the end of show(), waiting alone would run into the 5 second timeout. EXPECT is used because
    // ASSERT cannot return from a function with a result.
    EXPECT_TRUE(!loaded.isEmpty() || loaded.wait(5000));
    return panel;
  }

  // Expects the caller to have registered a reply, chosen a model and set a prompt. It returns
  // after failed generations too, so callers judge the outcome by the panel's status.
  void generate(SimpleGeneratePanel& panel) {
    QSignalSpy finished(&panel, &SimpleGeneratePanel::generationFinished);
    ASSERT_TRUE(panel.button()->isEnabled());
    panel.button()->click();
    // Read straight after the click, before the wait below runs the event loop, so the state in
    // progress is still there to see.
    EXPECT_TRUE(panel.isGenerating());
    // The button spins beside "Генерую…" until the result is in.
    EXPECT_TRUE(panel.button()->isBusy());
    EXPECT_EQ(panel.button()->text(), QStringLiteral("Генерую…"));
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(10000));
    EXPECT_FALSE(panel.button()->isBusy());
  }

  // Searches from the newest request back, because the log also holds sign-in, model list and
  // download requests. With no generation sent it gives an empty object, whose fields read as 0 or
  // an empty string.
  QJsonObject lastGenerateBody() const {
    for (auto it = stub.requests().rbegin(); it != stub.requests().rend(); ++it)
      if (it->path == "/api/desktop/generate") return QJsonDocument::fromJson(it->body).object();
    return {};
  }

  BackendStub stub;
};

TEST_F(GeneratorTest, SignedOutTheListAndTheGenerationRefuse) {
  auto panel = shownPanel();
  EXPECT_EQ(panel->status(), QStringLiteral("Не вдалося завантажити моделі — перевірте вхід."));
  EXPECT_TRUE(panel->isError());
  EXPECT_FALSE(panel->button()->isEnabled());
  bool done = false;
  // Starts as an empty error, so the final check passes only if the coroutine has stored its own
  // message.
  Expected<QString, QString> result = unexpected(QString());
  auto run = [&]() -> QCoro::Task<> {
    result = co_await CloudGeneration::generate("m", "image", "p", std::nullopt, std::nullopt);
    done = true;
  };
  // A QCoro task starts running at once. The lambda has to stay alive until it is done, because a
  // coroutine lambda reaches its captures through the lambda object.
  auto task = run();
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }));
  EXPECT_EQ(result.error(), QStringLiteral("Увійдіть у Tremvalo, щоб генерувати."));
}

TEST_F(GeneratorTest, ListsPreselectsAndGatesTheButton) {
  signIn();
  stub.on("GET", "/api/desktop/generate/models", {200, modelsReply("")});
  {
    auto panel = shownPanel();
    EXPECT_EQ(panel->picker()->count(), 0);
    EXPECT_EQ(panel->selected(), nullptr);
    EXPECT_EQ(panel->promptBox()->placeholderText(), QStringLiteral("Опишіть зображення…"));
    EXPECT_TRUE(panel->stepper()->isHidden());
    EXPECT_FALSE(panel->button()->isEnabled());
  }
  // A new reply for the same path replaces the one before. The list is read when a panel is shown,
  // so each stage of this test makes a new panel.
  stub.on("GET", "/api/desktop/generate/models",
          {200, modelsReply(R"({"id": "a", "kind": "image", "label": "A", "available": false},
                               {"id": "b", "kind": "video", "label": "B", "available": false})")});
  {
    auto panel = shownPanel();
    EXPECT_EQ(panel->selectedId(), "a");
    EXPECT_EQ(panel->picker()->itemText(0), QStringLiteral("A · вимкнено"));
    // With a prompt filled in, only the model's availability can still hold the button back.
    panel->setPrompt("a cat");
    EXPECT_FALSE(panel->button()->isEnabled()) << "an unavailable model cannot generate";
  }
  stub.on("GET", "/api/desktop/generate/models",
          {200, modelsReply(R"({"id": "v", "kind": "video", "label": "V", "available": true},
                               {"id": "m", "kind": "music", "label": "M", "available": true})")});
  auto panel = shownPanel();
  EXPECT_EQ(panel->selectedId(), "v");
  EXPECT_FALSE(panel->stepper()->isHidden());
  EXPECT_EQ(panel->stepper()->text(), QStringLiteral("Тривалість: 6 c"));
  // Spaces and tabs alone leave the button off, while bare line breaks already count as a prompt,
  // so this gate is not a full whitespace trim.
  for (auto [text, enabled] : std::vector<std::pair<QString, bool>>{{" \t ", false}, {"\n\n", true}, {"go", true}}) {
    panel->setPrompt(text);
    EXPECT_EQ(panel->button()->isEnabled(), enabled) << text.toStdString();
  }
  panel->setSelectedId("m");
  EXPECT_TRUE(panel->stepper()->isHidden());
  EXPECT_EQ(panel->promptBox()->placeholderText(), QStringLiteral("Опишіть музику: жанр, темп, настрій…"));
}

TEST_F(GeneratorTest, GeneratesIntoTheLibraryAndKeepsResultsWhereTheyLast) {
  signIn();
  // The first id contains path separators on purpose. They are dropped from the file name,
  // "../v/1" becoming "..v1", so the result stays directly inside the result folder.
  stub.on("GET", "/api/desktop/generate/models",
          {200, modelsReply(R"({"id": "../v/1", "kind": "video", "label": "V", "available": true},
                               {"id": "x", "kind": "x", "label": "X", "available": true},
                               {"id": "m", "kind": "music", "label": "M", "available": true})")});
  // The body is plain text and the clip is still added below, so the import does not depend on the
  // file being playable.
  stub.on("GET", "/files/clip.mp4", {200, "not really a video", 0, false, false, {}, "video/mp4"});
  stub.on("POST", "/api/desktop/generate", {200, QByteArray(R"({"url": ")") + stub.url("/files/clip.mp4").toUtf8() + "\"}"});
  auto panel = shownPanel();
  panel->setSeconds(9);
  panel->setPrompt("  waves  ");
  generate(*panel);
  EXPECT_EQ(panel->status(), QStringLiteral("Готово — додано в медіатеку."));
  // Success empties the prompt. A failed import keeps it, as "noise" shows further down, so the
  // user can try again without retyping.
  EXPECT_TRUE(panel->prompt().isEmpty());
  EXPECT_EQ(lastGenerateBody()["seconds"].toInt(), 9);
  EXPECT_EQ(lastGenerateBody()["prompt"].toString(), "waves");
  ASSERT_EQ(vm->mediaAssets().size(), 1u);
  const QString file = vm->mediaAssets()[0]->url().toLocalFile();
  EXPECT_EQ(QFileInfo(file).absolutePath(), QDir(CloudGeneration::resultFolder()).absolutePath());
  EXPECT_TRUE(QFileInfo(file).fileName().startsWith("..v1-")) << file.toStdString();
  EXPECT_FALSE(vm->mediaAssets()[0]->folderId());

  // An unknown kind lands as .bin, which the library refuses.
  stub.on("POST", "/api/desktop/generate", {200, R"({"b64": "aGVsbG8="})"});
  // This reply carries the media inline instead of an address. The generation itself succeeds and
  // only the import fails, which the status has to tell apart.
  panel->setSelectedId("x");
  panel->setPrompt("noise");
  generate(*panel);
  EXPECT_TRUE(panel->isError());
  EXPECT_TRUE(panel->status()->startsWith(QStringLiteral("Згенеровано, але імпорт не вдався: ")));
  EXPECT_TRUE(panel->status()->endsWith(".bin"));
  EXPECT_FALSE(lastGenerateBody().contains("seconds")) << "only video requests carry seconds";
  EXPECT_EQ(panel->prompt(), "noise");

  // A failed download, and an address that is neither https nor loopback.
  for (auto [reply, message] : std::vector<std::pair<QByteArray, QString>>{
           {QByteArray(R"({"url": ")") + stub.url("/files/missing.mp3").toUtf8() + "\"}", "Сервер не повернув медіа."},
           {R"({"url": "http://example.com/a.mp3"})", "Сервер не повернув медіа."},
           {R"({"detail": ["no"]})", "Генерація не вдалася."}}) {
    // Only the row with a detail goes out as a 500. Its detail is a list and not a string, so the
    // panel falls back to its general message.
    stub.on("POST", "/api/desktop/generate", {reply.contains("detail") ? 500 : 200, reply});
    panel->setSelectedId("m");
    panel->setPrompt("tune");
    generate(*panel);
    EXPECT_EQ(panel->status(), message);
  }

  // The request outlives the panel.
  stub.on("POST", "/api/desktop/generate", {200, R"({"b64": "aGVsbG8="})", 300});
  panel->setSelectedId("m");
  panel->setPrompt("late");
  panel->button()->click();
  // Destroyed right after the click, with no event loop run in between, so the reply has to reach
  // the library without the panel.
  panel.reset();
  // The count goes from 1 to 2 because the refused .bin and the three failed generations added
  // nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->mediaAssets().size() == 2; }, 10000));
  // An inline reply has no address to take an extension from; the model's kind gives it, .mp3 for
  // music against .bin for the unknown kind.
  EXPECT_TRUE(vm->mediaAssets()[1]->url().toLocalFile().endsWith(".mp3"));
}

// ---- The catalogue panel and the slot ----

class PanelViewTest : public GeneratorTest {
 protected:
  // Open views and slots react inside this call, so tests check them on the next line without
  // waiting.
  void install(std::vector<CatalogEntry> entries) { ModelCatalog::shared().fill(entries); }
  // The id doubles as the file name, and the drop texts below use it to name the asset.
  MediaAssetRef libraryItem(const std::string& id, ClipType type) {
    auto a = std::make_shared<MediaAsset>(id, QUrl::fromLocalFile("/media/" + QString::fromStdString(id)), type, id, 3);
    vm->importMediaAsset(a, false);
    return a;
  }
};

TEST_F(PanelViewTest, UnavailableUntilEveryKindThenTakesTheWaitingHandOver) {
  // Without an audio model the view stays unavailable, even though the model named in the
  // hand-over is already listed.
  install({videoEntry("v", "V"), imageEntry("i", "I")});
  GenerationInput stored;
  stored.model = "i";
  stored.prompt = "from the edit";
  vm->setPendingPanelSeed(PendingPanelSeed{libraryItem("SEED", ClipType::image), stored});
  GenerationView view(*vm, 500);
  view.resize(420, 400);
  view.show();
  EXPECT_TRUE(view.showsUnavailableView());
  EXPECT_EQ(view.unavailableLabel()->height(), 180);
  EXPECT_TRUE(vm->pendingPanelSeed()) << "the hand-over waits";
  install({videoEntry("v", "V"), imageEntry("i", "I"), audioEntry("a", "A", "music")});
  EXPECT_FALSE(view.showsUnavailableView());
  EXPECT_FALSE(vm->pendingPanelSeed());
  EXPECT_EQ(view.promptEdit()->toPlainText(), "from the edit");
  EXPECT_EQ(view.state().selectedType, generation::GenerationType::image);

  // A later hand-over while open is consumed at once.
  stored.prompt = "again";
  vm->setPendingPanelSeed(PendingPanelSeed{libraryItem("SEED2", ClipType::image), stored});
  EXPECT_EQ(view.promptEdit()->toPlainText(), "again");
}

TEST_F(PanelViewTest, PickersMentionsAndDropsRouteIntoTheState) {
  // The limits leave room for the video and the image dropped later. The noun given here labels
  // references in the mention list, as in "Element1".
  install({videoEntry("r2v", "R2V",
                      [](VideoCaps& c) {
                        c.maxReferenceVideos = 2;
                        c.maxReferenceImages = 2;
                        c.referenceTagNoun = "Element";
                      }),
           imageEntry("i", "I"), audioEntry("m", "Music One", "music"), audioEntry("m2", "Music Two", "music")});
  GenerationView view(*vm, 600);
  view.resize(420, 500);
  view.show();
  QTest::mouseClick(view.typeTab(generation::GenerationType::audio), Qt::LeftButton);
  QMenu* menu = view.modelPicker()->menu();
  // Stands in for opening the menu, which would send this signal itself, so the entries are read
  // as a user would find them.
  emit menu->aboutToShow();
  QStringList items;
  // Flattens the menu to strings: a separator with text is a section heading, written "[Music]",
  // and a bare separator becomes "|".
  for (QAction* a : menu->actions()) items << (a->isSeparator() ? (a->text().isEmpty() ? "|" : "[" + a->text() + "]") : a->text());
  EXPECT_EQ(items, (QStringList{"[Music]", "Music One", "Music Two", "|", "Add models…"}));

  QTest::mouseClick(view.typeTab(generation::GenerationType::video), Qt::LeftButton);
  auto v1 = libraryItem("V1", ClipType::video);
  auto i1 = libraryItem("I1", ClipType::image);
  auto t1 = libraryItem("T1", ClipType::text);
  auto targets = view.dropTargets();
  ASSERT_EQ(targets.size(), 1u);
  QMimeData foreign;
  foreign.setText("just some words");
  // The result only says that the drop was taken. That it had no effect is seen from the state.
  EXPECT_TRUE(targets[0]->performDrop(&foreign));
  EXPECT_TRUE(view.state().refVideos.empty() && !view.state().dropError) << "another program's text does nothing";

  QMimeData three;
  three.setText("tremvalo-asset://V1\ntremvalo-asset://I1\ntremvalo-asset://T1");
  const std::string log = capturedStderr([&] { EXPECT_TRUE(view.dropTargets()[0]->performDrop(&three)); });
  // Each line is 19 characters long, and 3 × 19 plus two line breaks makes 59. The unsuitable text
  // asset raises an error without holding back the two good ones.
  EXPECT_NE(log.find("drop perform payloadLen=59 tail="), std::string::npos) << log;
  EXPECT_EQ(view.state().refVideos.size(), 1u);
  EXPECT_EQ(view.state().refImages.size(), 1u);
  EXPECT_EQ(view.state().dropError, "R2V only accepts video and image references.");

  QMimeData longText;
  const QString payload = QString(440, 'x') + QString(60, 'y');
  longText.setText(payload);
  const std::string longLog = capturedStderr([&] { view.dropTargets()[0]->performDrop(&longText); });
  // With 440 x in front, the logged tail can begin with y only if it is cut to the last 60
  // characters.
  EXPECT_NE(longLog.find("payloadLen=500 tail=" + QString(60, 'y').toStdString()), std::string::npos);

  // "@" lists the references under the card tags' names; keys go to the list first.
  view.promptEdit()->setFocus();
  QTest::keyClicks(view.promptEdit(), "mix @");
  ASSERT_TRUE(view.mentionList()->isVisible());
  EXPECT_EQ(view.mentionList()->rows().size(), 2u);
  EXPECT_EQ(view.mentionList()->rows()[1].label, "Element1");
  // One Down moves from the first row to the second. Return then completes the typed "@" to the
  // label and a space, and closes the list instead of breaking the line.
  QTest::keyClick(view.promptEdit(), Qt::Key_Down);
  QTest::keyClick(view.promptEdit(), Qt::Key_Return);
  EXPECT_EQ(view.promptEdit()->toPlainText(), "mix @Element1 ");
  EXPECT_FALSE(view.mentionList()->isVisible());
  QTest::keyClick(view.promptEdit(), Qt::Key_Return);
  EXPECT_EQ(view.promptEdit()->toPlainText(), "mix @Element1 \n") << "with the list closed Return breaks the line";
}

TEST_F(PanelViewTest, SlotHoldsTheCompactGeneratorUntilTheCatalogueServes) {
  QWidget tab;
  tab.resize(400, 700);
  auto* slot = new GenerationSlot(*vm, &tab, &tab);
  tab.show();
  EXPECT_EQ(slot->panel(), nullptr);
  vm->setShowGenerationPanel(true);
  ASSERT_NE(qobject_cast<SimpleGeneratePanel*>(slot->panel()), nullptr);
  // The slot leaves 120 of the tab's height to the rest of the tab: 700 − 120 = 580.
  EXPECT_EQ(slot->maxPanelHeight(), 580);
  // Completing the catalogue swaps the compact generator for the full view while the slot stays
  // open.
  install({videoEntry("v", "V"), imageEntry("i", "I"), audioEntry("a", "A", "tts")});
  auto* view = qobject_cast<GenerationView*>(slot->panel());
  ASSERT_NE(view, nullptr);
  view->state().prompt = "kept only while shown";
  QTest::mouseClick(view->closeButton(), Qt::LeftButton);
  EXPECT_FALSE(vm->showGenerationPanel());
  EXPECT_EQ(slot->panel(), nullptr);
  vm->setShowGenerationPanel(true);
  view = qobject_cast<GenerationView*>(slot->panel());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->state().prompt, "") << "reopening starts afresh";
}

TEST_F(PanelViewTest, TheSlotSlidesItsPanelInAndOutAndTheNextPanelTakesTheHandOver) {
  install({videoEntry("v", "V"), imageEntry("i", "I"), audioEntry("a", "A", "tts")});
  QWidget tab;
  auto* column = new QVBoxLayout(&tab);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSizeConstraint(QLayout::SetNoConstraint);  // the window may get shorter than its content
  // The stretch takes the spare height, so the slot sits at the bottom and can start from nothing.
  column->addStretch(1);
  auto* slot = new GenerationSlot(*vm, &tab);
  column->addWidget(slot);
  tab.resize(420, 700);
  tab.show();
  auto settle = [&] { return QTest::qWaitFor([&] { return !slot->isAnimating(); }, 30000); };

  // In: the slot grows from nothing while the panel, at its full height,
  // hangs from the slot's top and fades in.
  vm->setShowGenerationPanel(true);
  // A QPointer turns null when its widget is deleted, which is how the test later sees that the
  // closed panel is really gone.
  QPointer<QWidget> first = slot->panel();
  ASSERT_NE(qobject_cast<GenerationView*>(first.data()), nullptr);
  EXPECT_TRUE(slot->isAnimating());
  // Waits for the first visible step of the slide, so that the next check meets the slot partly
  // open.
  EXPECT_TRUE(QTest::qWaitFor([&] { return slot->height() > 0; }, 10000));
  EXPECT_LT(slot->height(), first->height());
  EXPECT_NE(qobject_cast<QGraphicsOpacityEffect*>(first->graphicsEffect()), nullptr);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(QTest::qWaitFor([&] { return slot->height() == first->height(); }, 10000));
  EXPECT_EQ(first->y(), 0);
  EXPECT_EQ(first->graphicsEffect(), nullptr);

  // The slot follows the panel's content: a drop message makes it taller.
  auto* view = qobject_cast<GenerationView*>(first.data());
  const int before = slot->height();
  GenerationRules::flashDropError(view->state(), "Drop image here.");
  view->state().changed();
  // Both conditions belong in one wait: being taller than before would already hold while the slot
  // is still growing.
  EXPECT_TRUE(QTest::qWaitFor([&] { return slot->height() > before && slot->height() == first->height(); }, 10000));

  // Kind tabs ease to the last one clicked.
  QTest::mouseClick(view->typeTab(generation::GenerationType::audio), Qt::LeftButton);
  QTest::mouseClick(view->typeTab(generation::GenerationType::video), Qt::LeftButton);
  EXPECT_LT(view->typeTabSelection(generation::GenerationType::video), 1.0);
  // The second click interrupts the first change. The tabs must still end at exactly 1.0 and 0.0,
  // with no highlight left halfway.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->typeTabSelection(generation::GenerationType::video) == 1.0; }));
  EXPECT_EQ(view->typeTabSelection(generation::GenerationType::audio), 0.0);
  EXPECT_EQ(view->typeTabSelection(generation::GenerationType::image), 0.0);

  // Out: the closed panel leaves the slot at once but stays drawn on its
  // way out; a hand-over then waits for the next panel.
  QTest::mouseClick(view->closeButton(), Qt::LeftButton);
  EXPECT_EQ(slot->panel(), nullptr);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isVisible());
  // Lets the slide out get under way, so the hand-over arrives while the old panel is still
  // leaving. That panel must not take it.
  QTest::qWait(60);
  GenerationInput stored;
  stored.model = "i";
  stored.prompt = "from the edit";
  vm->setPendingPanelSeed(PendingPanelSeed{libraryItem("SEED", ClipType::image), stored});
  EXPECT_TRUE(vm->pendingPanelSeed());
  // Reopens while the old panel may still be on its way out. The slot makes a new view, and this
  // one takes the seed.
  vm->setShowGenerationPanel(true);
  auto* next = qobject_cast<GenerationView*>(slot->panel());
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, first.data());
  EXPECT_EQ(next->promptEdit()->toPlainText(), "from the edit");
  ASSERT_TRUE(settle());
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }));
  // Two views may overlap during the change, but only the new one may remain a child of the slot.
  EXPECT_EQ(slot->findChildren<GenerationView*>(Qt::FindDirectChildrenOnly).size(), 1);

  // A short media panel caps the slot below what the panel would need.
  tab.resize(420, 150);
  // The same 120 is kept free here, 150 − 120 = 30, although the panel itself is taller.
  EXPECT_TRUE(QTest::qWaitFor([&] { return slot->height() == 30; }, 10000)) << slot->height();

  vm->setShowGenerationPanel(false);
  ASSERT_TRUE(settle());
  EXPECT_FALSE(slot->isVisible());
  // The view may be deleted a little after the animation ends, so its removal is waited for
  // separately.
  EXPECT_TRUE(QTest::qWaitFor([&] { return slot->findChildren<GenerationView*>().empty(); }));
}

}  // namespace
}  // namespace tremvalo
