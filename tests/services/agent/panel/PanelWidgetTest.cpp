// The agent panel as real widgets (offscreen) over a real session whose
// agent service runs against the backend stand-in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMimeData>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <set>

#include "core/models/MediaAsset.h"
#include "services/agent/conversation/ConversationFixture.h"
#include "views/agent/AgentPanelView.h"
#include "views/agent/ElidedDraft.h"
#include "views/agent/ProseView.h"
#include "views/ui/AppTheme.h"
#include "views/ui/PlainText.h"
#include "views/ui/Symbols.h"
#include "views/ui/ViewSkillsButton.h"

namespace tremvalo::agent::panel {
namespace {

using test::answer;
using test::chunked;
using test::events;
using test::kStream;
using test::stopWith;
using test::textDelta;
using test::toolUse;
using test::usage;

class PanelTest : public test::ConversationTest {
 protected:
  PanelTest() {
    hooks.showSettings = [this](SettingsTab tab) { settingsShown.push_back(tab); };
    hooks.showHome = [this] { ++homeShown; };
    panel = std::make_unique<AgentPanelView>(*vm, &account, hooks);
    panel->resize(400, 700);
    panel->show();
    QCoreApplication::processEvents();
  }
  ~PanelTest() override { panel.reset(); }

  // Chooses the chat from the history and gives the milliseconds until it
  // is drawn, or -1 when the history does not list it.
  qint64 showFromHistory(const ChatSession& chat) {
    ChatTabBar* bar = panel->tabBar();
    bar->historyButton()->click();
    if (!bar->showHistory()) return -1;
    const auto& rows = bar->historyList()->rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == chat.id; });
    if (row == rows.end()) return -1;
    QElapsedTimer shown;
    shown.start();
    static_cast<QAbstractButton*>(row->view)->click();
    QCoreApplication::processEvents();
    panel->repaint();
    return shown.elapsed();
  }

  int meRequests() const {
    int n = 0;
    for (const auto& r : stub.requests())
      if (r.path == "/api/auth/me") ++n;
    return n;
  }
  // A file in the test folder; its name's extension decides its type.
  QUrl file(const QString& name) {
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write("x");
    return QUrl::fromLocalFile(f.fileName());
  }
  MediaAssetRef addAsset(const std::string& name, ClipType type) {
    auto a = std::make_shared<MediaAsset>("ID-" + name, QUrl::fromLocalFile(dir.filePath(QString::fromStdString(name))),
                                          type, name, 1.0);
    auto assets = vm->mediaAssets();
    assets.push_back(a);
    vm->setMediaAssets(assets);
    return a;
  }
  void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(panel->inputBox()->textEdit(), Qt::Key(k), mods);
  }
  void type(const QString& text) { QTest::keyClicks(panel->inputBox()->textEdit(), text); }
  // A question and an empty reply to stream into, shown in the list.
  std::vector<AgentMessage> questionAndEmptyReply() {
    std::vector<AgentMessage> messages{
        AgentMessage::make(AgentMessage::Role::user, {AgentContentBlock::makeText("go")}),
        AgentMessage::make(AgentMessage::Role::assistant, {AgentContentBlock::makeText("")})};
    agent->setMessages(messages);
    QCoreApplication::processEvents();
    return messages;
  }

  PanelHooks hooks;
  std::vector<SettingsTab> settingsShown;
  int homeShown = 0;
  std::unique_ptr<AgentPanelView> panel;
};

TEST_F(PanelTest, PromptBoxWidthFollowsThePanel) {
  for (auto [width, expected] : {std::pair{1000, 616}, std::pair{300, 276}}) {
    panel->resize(width, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->inputBox()->width(), expected) << width;
    const QRect box(panel->inputBox()->mapTo(panel.get(), QPoint(0, 0)), panel->inputBox()->size());
    EXPECT_NEAR(box.center().x(), width / 2.0, 1) << width;
  }
}

TEST_F(PanelTest, SendingClearsTheComposerAndEachRunEndRefreshesTheAccount) {
  stub.on("POST", kStream, answer("Hello"));
  addAsset("Clip 1", ClipType::video);
  agent->setDraft("  hi @Clip-1  ");
  agent->setMentions({AgentMention{"M1", "Clip-1", "ID-Clip 1", ClipType::video, std::nullopt, std::nullopt}});
  EXPECT_TRUE(panel->canSend());
  const int before = meRequests();
  QSignalSpy finished(agent, &AgentService::runFinished);
  key(Qt::Key_Return);
  EXPECT_TRUE(agent->draft().empty());
  EXPECT_TRUE(agent->mentions().empty());
  EXPECT_FALSE(panel->canSend());
  ASSERT_TRUE(finished.wait(20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return meRequests() == before + 1; }, 5000));
  ASSERT_GE(agent->messages().size(), 2u);
  EXPECT_EQ(agent->messages()[0].mentions.size(), 1u);
  QTest::qWait(200);
  EXPECT_EQ(meRequests(), before + 1);
  EXPECT_EQ(panel->accountRefreshes(), 1);
  // Only spaces, or mentions alone, are not sendable.
  agent->setDraft(" \n ");
  EXPECT_FALSE(panel->canSend());
  EXPECT_FALSE(panel->inputBox()->sendStopButton()->isEnabled());
  EXPECT_DOUBLE_EQ(panel->inputBox()->sendStopButton()->opacity(), 0.55);
}

TEST_F(PanelTest, StopCancelsTheStreamingRun) {
  stub.on("POST", kStream, chunked(events({textDelta("slow"), textDelta(" more")}), 2, 3000));
  agent->setDraft("go");
  panel->submit();
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->inputBox()->showsStop(); }, 5000));
  EXPECT_FALSE(panel->canSend());
  EXPECT_EQ(panel->inputBox()->sendStopButton()->symbol(), QStringLiteral("stop.fill"));
  panel->inputBox()->sendStopButton()->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !agent->isStreaming(); }, 5000));
  EXPECT_EQ(panel->accountRefreshes(), 1);
}

TEST_F(PanelTest, TabsChipAndHistory) {
  ChatTabBar* bar = panel->tabBar();
  agent->newChat();
  const std::string second = *agent->currentSessionId();
  agent->send("a title of exactly 21c", {});
  ASSERT_TRUE(waitForRunEnd() || !agent->isStreaming());
  agent->newChat();
  QCoreApplication::processEvents();
  auto tabs = bar->tabs();
  ASSERT_GE(tabs.size(), 2u);
  for (ChatTabView* t : tabs) EXPECT_EQ(t->showsClose(), t->isActive());
  EXPECT_TRUE(bar->newChatButton()->isVisible());
  EXPECT_TRUE(bar->skillsButton()->isVisible());

  QLocale::setDefault(QLocale(QStringLiteral("uk")));
  struct Row {
    int64_t tokens;
    bool shows, accent;
  } rows[] = {{0, false, false}, {1999, true, false}, {2000, true, true}, {12345, true, true}};
  for (const Row& r : rows) {
    agent->recordStepTokens(r.tokens - agent->currentChatTokens());
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->showsChip(), r.shows) << r.tokens;
    if (!r.shows) continue;
    EXPECT_EQ(bar->chipIsAccent(), r.accent) << r.tokens;
    EXPECT_TRUE(bar->chipTooltip().contains(bar->chipText()));
    EXPECT_EQ(panel->heavyChatNotice()->isVisibleTo(panel.get()), r.tokens >= 2000) << r.tokens;
  }
  EXPECT_EQ(bar->chipText(), QString::fromUtf8("12\u00a0345"));
  QLocale::setDefault(QLocale::c());

  // History: newest first, no delete on the current chat, stays open.
  bar->historyButton()->click();
  ASSERT_TRUE(bar->showHistory());
  const auto& historyRows = bar->historyList()->rows();
  ASSERT_EQ(historyRows.size(), agent->sessions().size());
  EXPECT_TRUE(historyRows.front().current);
  EXPECT_EQ(historyRows.front().trash, nullptr);
  for (size_t i = 1; i < historyRows.size(); ++i) EXPECT_NE(historyRows[i].trash, nullptr);
  const std::string victim = historyRows.back().id;
  historyRows.back().trash->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(bar->showHistory());
  for (const auto& r : bar->historyList()->rows()) EXPECT_NE(r.id, victim);
  // Picking a chat selects it and closes the history.
  const auto picked = std::find_if(bar->historyList()->rows().begin(), bar->historyList()->rows().end(),
                                   [](const auto& r) { return !r.current; });
  if (picked != bar->historyList()->rows().end()) {
    const std::string id = picked->id;
    static_cast<QAbstractButton*>(picked->view)->click();
    EXPECT_EQ(agent->currentSessionId(), id);
    EXPECT_FALSE(bar->showHistory());
  }
  EXPECT_FALSE(second.empty());
}

// A chat from a package whose one message holds 200,000 blocks (within the
// chat bounds): picked from the history, it is shown at once, because its
// row makes a bounded number of views (not one a block) and lays out a
// bounded text (some 16 KiB, not the message's megabytes), whatever the
// pattern of blocks: all text, text between tool runs and their results,
// and reasoning alternating with text. bench_agent_panel times it.
TEST_F(PanelTest, AMessageOfTwoHundredThousandBlocksIsShownAtOnce) {
  using Make = std::function<void(std::vector<AgentContentBlock>&, size_t)>;
  const std::vector<std::pair<const char*, Make>> patterns = {
      {"text", [](auto& out, size_t i) { out.push_back(AgentContentBlock::makeText("word " + std::to_string(i))); }},
      {"tool runs",
       [](auto& out, size_t i) {
         const std::string id = "T" + std::to_string(i);
         if (i % 3 == 0) out.push_back(AgentContentBlock::makeToolUse(id, "probe", "{}"));
         else if (i % 3 == 1) out.push_back(AgentContentBlock::makeToolResult("T" + std::to_string(i - 1), {}, false));
         else out.push_back(AgentContentBlock::makeText("done"));
       }},
      {"reasoning", [](auto& out, size_t i) {
         out.push_back(i % 2 ? AgentContentBlock::makeText("x") : AgentContentBlock::makeReasoning("**Think** on"));
       }}};
  const std::vector<ChatSession> before = agent->sessions();
  for (const auto& [name, make] : patterns) {
    std::vector<AgentContentBlock> blocks;
    blocks.reserve(200000);
    for (size_t i = 0; i < 200000; ++i) make(blocks, i);
    ChatSession big = ChatSession::make();
    big.title = std::string("Big ") + name;
    big.messages = {AgentMessage::make(AgentMessage::Role::user, {AgentContentBlock::makeText("go")}),
                    AgentMessage::make(AgentMessage::Role::assistant, std::move(blocks))};
    std::vector<ChatSession> sessions = before;  // one such chat at a time
    sessions.push_back(big);
    agent->setSessions(std::move(sessions));
    QCoreApplication::processEvents();

    ASSERT_GE(showFromHistory(big), 0) << name;
    EXPECT_EQ(agent->currentSessionId(), big.id) << name;
    EXPECT_LT(panel->findChildren<QWidget*>().size(), 2000) << name;
    const AgentMessageView* row = panel->messageList()->rowFor(big.messages.back().id);
    ASSERT_TRUE(row) << name;
    std::set<const QWidget*> views;
    qsizetype laidOut = 0;
    for (size_t i = 0; i < big.messages.back().blocks.size(); ++i) {
      const QWidget* view = row->blockView(i);
      if (!view || !views.insert(view).second) continue;
      if (auto* text = qobject_cast<const MarkdownText*>(view)) laidOut += text->text().toUtf8().size();
      if (auto* reasoning = qobject_cast<const ReasoningRow*>(view))
        for (const QLabel* label : reasoning->findChildren<QLabel*>())
          if (label->objectName() != QStringLiteral("ReasoningTitle")) laidOut += label->text().toUtf8().size();
    }
    EXPECT_LE(views.size(), 200u) << name;
    EXPECT_GT(laidOut, 8 * 1024) << name;
    EXPECT_LE(laidOut, 17 * 1024) << name << ": 16 KiB and the marks where it is cut";
  }
}

// The same for the user's side: a user message of 200,000 text blocks,
// picked from the history, draws a bounded text in its bubble, cut where
// a character ends; nothing of it is laid out past that.
TEST_F(PanelTest, AUserMessageOfTwoHundredThousandBlocksDrawsABoundedText) {
  std::vector<AgentContentBlock> blocks;
  blocks.reserve(200000);
  for (size_t i = 0; i < 200000; ++i) blocks.push_back(AgentContentBlock::makeText("слово " + std::to_string(i)));
  ChatSession big = ChatSession::make();
  big.title = "Big user";
  big.messages = {AgentMessage::make(AgentMessage::Role::user, std::move(blocks))};
  std::vector<ChatSession> sessions = agent->sessions();
  sessions.push_back(big);
  agent->setSessions(std::move(sessions));
  QCoreApplication::processEvents();
  const qint64 ms = showFromHistory(big);
  ASSERT_GE(ms, 0);
  std::printf("user message: shown in %lld ms\n", static_cast<long long>(ms));
  ASSERT_EQ(agent->currentSessionId(), big.id);
  const AgentMessageView* view = panel->messageList()->rowFor(big.messages.front().id);
  ASSERT_TRUE(view);
  const QByteArray drawn = view->bubbleText().toUtf8();
  EXPECT_TRUE(drawn.startsWith("слово 0\nслово 1\n")) << drawn.left(40).toStdString();
  EXPECT_TRUE(drawn.endsWith("…"));
  EXPECT_LE(drawn.size(), 16 * 1024 + 3);
  EXPECT_TRUE(QString::fromUtf8(drawn).isValidUtf16());
}

TEST_F(PanelTest, HistoryOfNoChatsAndRelativeDates) {
  ChatHistoryList list;
  list.show({}, std::nullopt);
  EXPECT_EQ(list.emptyText(), QString::fromUtf8("Розмов ще немає"));
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  const Instant now = std::chrono::system_clock::now();
  EXPECT_EQ(relativeDate(now - std::chrono::hours(49), now), QStringLiteral("2 days ago"));
  EXPECT_EQ(relativeDate(now - std::chrono::minutes(5), now), QStringLiteral("5 min. ago"));
  QLocale::setDefault(QLocale::c());
}

TEST_F(PanelTest, EmptyStatePromptsAndSignIn) {
  MessageList* list = panel->messageList();
  EXPECT_TRUE(list->showsEmptyLayout());
  ASSERT_TRUE(list->emptyState()->showsPrompts());
  const auto buttons = list->emptyState()->promptButtons();
  ASSERT_EQ(buttons.size(), 14u);
  agent->setDraft("old text @Clip");
  agent->setMentions({AgentMention{"M", "Clip", "X", ClipType::video, std::nullopt, std::nullopt}});
  buttons[4]->click();
  buttons[4]->click();
  EXPECT_EQ(QString::fromStdString(agent->draft()), starterPrompts()[4].prompt);
  EXPECT_TRUE(agent->mentions().empty());
}

// A laptop's short, narrow panel: every starter prompt is as tall as its
// wrapped title needs, and the list scrolls to its last one.
TEST_F(PanelTest, StarterPromptsKeepTheirTitlesWholeAndScrollInAShortPanel) {
  panel->resize(236, 560);
  QTest::qWait(50);
  MessageList* list = panel->messageList();
  ASSERT_TRUE(list->showsEmptyLayout());
  const auto buttons = list->emptyState()->promptButtons();
  ASSERT_FALSE(buttons.empty());
  for (const QAbstractButton* b : buttons)
    EXPECT_GE(b->height(), b->heightForWidth(b->width())) << b->text().toStdString();
  auto* scroll = list->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  QTest::qWait(20);
  const QAbstractButton* last = buttons.back();
  const QRect shown(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
  EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << "the last prompt can be reached";
}

// An account whose state the test sets.
struct StateAccount : AccountService {
  StateAccount() : AccountService(std::make_shared<test::MemoryStore>()) {}
  using AccountService::setToken;
  using AccountService::setUser;
};

TEST_F(PanelTest, ATokenWithoutAUserIsSignedOut) {
  StateAccount signedOut;
  signedOut.setToken("tok");
  AgentPanelView other(*vm, &signedOut, hooks);
  other.resize(400, 700);
  other.show();
  EmptyState* empty = other.messageList()->emptyState();
  EXPECT_FALSE(empty->showsPrompts());
  EXPECT_FALSE(other.footerSignIn()->isVisibleTo(&other));
  empty->signIn()->primary()->click();
  EXPECT_EQ(homeShown, 1);
  agent->setDraft("text");
  EXPECT_FALSE(other.canSend());
  // With messages the footer carries the sign-in state instead.
  agent->setMessages({AgentMessage::make(AgentMessage::Role::user, {AgentContentBlock::makeText("hi")})});
  EXPECT_TRUE(other.footerSignIn()->isVisibleTo(&other));
  signedOut.setUser(AccountUser{"U1", std::string("o@example.org"), std::string("Olena")});
  EXPECT_FALSE(other.footerSignIn()->isVisibleTo(&other));
  EXPECT_TRUE(other.canSend());
}

// Without an account server a sign-in cannot succeed: its button is not
// offered, the note says why and points to the provider settings, and the
// user stays in the editor.
TEST_F(PanelTest, WithoutAnAccountServerTheSignInSaysWhyAndLeadsNowhereElse) {
  UserDefaults::standard().removeObject(QString::fromLatin1(BackendConfig::kServerURLKey));
  StateAccount signedOut;
  AgentPanelView other(*vm, &signedOut, hooks);
  other.resize(400, 700);
  other.show();
  SignInState* state = other.messageList()->emptyState()->signIn();
  ASSERT_TRUE(state->isVisibleTo(&other));
  EXPECT_FALSE(state->primary()->isVisibleTo(&other));
  EXPECT_TRUE(state->providerButton()->isVisibleTo(&other));
  EXPECT_EQ(state->note(), QString::fromUtf8(kAccountUnavailableNote));
  state->primary()->click();
  EXPECT_EQ(homeShown, 0);

  // A server named later brings the sign-in back.
  UserDefaults::standard().setString(QString::fromLatin1(BackendConfig::kServerURLKey), stub.baseURL());
  state->refresh();
  EXPECT_TRUE(state->primary()->isVisibleTo(&other));
  state->primary()->click();
  EXPECT_EQ(homeShown, 1);
}

// Signed out, the panel offers the provider settings beside sign-in; an
// endpoint of the user's own with its key needs no account, and its
// refusals lead back to those settings.
TEST_F(PanelTest, SignedOutTheProviderSettingsAreOfferedAndAKeyedEndpointNeedsNoSignIn) {
  StateAccount signedOut;
  AgentPanelView other(*vm, &signedOut, hooks);
  other.resize(400, 700);
  other.show();
  EmptyState* empty = other.messageList()->emptyState();
  ASSERT_FALSE(empty->showsPrompts());
  ASSERT_TRUE(empty->signIn()->providerButton()->isVisibleTo(&other));
  empty->signIn()->providerButton()->click();
  EXPECT_EQ(settingsShown, (std::vector<SettingsTab>{SettingsTab::agent}));

  // Each road names what it lacks: a server its model, the Messages API its key.
  provider.setKind(AgentProviderKind::openAICompatible);
  EXPECT_EQ(empty->signIn()->note(),
            QString::fromUtf8("Виберіть модель сервера в Параметрах → Агент, щоб користуватись AI-агентом."));
  provider.setModel("qwen3:8b");
  ASSERT_TRUE(provider.setBaseURL("http://127.0.0.1:11434/v1"));
  EXPECT_FALSE(empty->signIn()->note().contains(QString::fromUtf8("ключ"))) << empty->signIn()->note().toStdString();
  // The endpoint chosen but no key yet: still nothing to send with.
  provider.setKind(AgentProviderKind::messagesAPI);
  EXPECT_TRUE(empty->signIn()->note().contains(QString::fromUtf8("Додайте ключ API"))) << empty->signIn()->note().toStdString();
  agent->setDraft("Привіт");
  EXPECT_FALSE(other.canSend());

  ASSERT_TRUE(provider.setBaseURL(stub.baseURL()));
  (void)QCoro::waitFor(provider.setAPIKey("sk-ant-panel-key"));
  EXPECT_TRUE(empty->showsPrompts());
  EXPECT_TRUE(other.canSend());

  testsupport::StubReply refused{401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"};
  stub.on("POST", "/v1/messages", refused);
  QSignalSpy finished(agent, &AgentService::runFinished);
  other.submit();
  ASSERT_TRUE(finished.wait(20000));
  MessageList* list = other.messageList();
  ASSERT_NE(list->banner()->action(), nullptr);
  EXPECT_EQ(list->banner()->action()->text(), QString::fromUtf8("Налаштувати провайдера"));
  EXPECT_TRUE(list->banner()->message().startsWith(QString::fromUtf8("Ключ API не прийнято (HTTP 401)")));
  list->banner()->action()->click();
  EXPECT_EQ(settingsShown, (std::vector<SettingsTab>{SettingsTab::agent, SettingsTab::agent}));
  // The footer does not ask for a sign-in the endpoint does not need.
  EXPECT_FALSE(other.footerSignIn()->isVisibleTo(&other));
}

// The panel as narrow as the window lets it get, and wider: the chat tab's
// title, the prompt's placeholder and the refused key's action button show
// whole (a shortened title names the chat in its tooltip).
TEST_F(PanelTest, NarrowPanelsCutNoText) {
  agent->send("Змонтуй ролик для інстаграму з найкращих моментів", {});
  ASSERT_TRUE(waitForRunEnd() || !agent->isStreaming());
  agent->setStreamError(TremvaloClientError::endpointRefused(
      "Ключ API не прийнято (HTTP 401): invalid x-api-key. Перевірте налаштування провайдера в Параметрах → Агент."));
  auto inside = [](const QWidget* w, const QWidget* in) {
    return QRect(QPoint(0, 0), in->size()).contains(QRect(w->mapTo(in, QPoint(0, 0)), w->size()));
  };
  for (int width : {236, 300, 400}) {
    SCOPED_TRACE(width);
    panel->resize(width, 700);
    QTest::qWait(50);

    ChatTabBar* bar = panel->tabBar();
    ASSERT_FALSE(bar->tabs().empty());
    ChatTabView* tab = bar->tabs().front();
    const QLabel* shown = tab->findChild<QLabel*>();
    EXPECT_LE(tab->width(), bar->strip()->viewport()->width());
    EXPECT_GE(shown->width(), shown->sizeHint().width());
    const auto session = std::find_if(agent->sessions().begin(), agent->sessions().end(),
                                      [&](const ChatSession& c) { return c.id == tab->sessionId(); });
    ASSERT_NE(session, agent->sessions().end());
    if (tab->titleText() != tabTitle(session->title))
      EXPECT_EQ(tab->toolTip(), ui::plainToolTip(QString::fromStdString(session->title)));

    AgentInputBox* box = panel->inputBox();
    const QLabel* placeholder = box->textEdit()->findChild<QLabel*>();
    ASSERT_TRUE(box->placeholderShown());
    EXPECT_TRUE(inside(placeholder, box->textEdit()));
    EXPECT_GE(placeholder->height(), placeholder->heightForWidth(placeholder->width()));

    ErrorBanner* banner = panel->messageList()->banner();
    QAbstractButton* action = banner->action();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QString::fromUtf8("Налаштувати провайдера"));
    EXPECT_GE(action->width(), action->sizeHint().width());
    EXPECT_TRUE(inside(action, panel.get()));
    EXPECT_TRUE(inside(action, banner));
  }
}

// A llama.cpp server reading a long prompt: the figures of its progress
// stay whole in a narrow panel, wrapped beside the dots.
TEST_F(PanelTest, TheServersReadProgressWrapsInANarrowPanel) {
  account.signOut();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !account.isSignedIn(); }, 5000));
  provider.setKind(AgentProviderKind::openAICompatible);
  ASSERT_TRUE(provider.setBaseURL(stub.baseURL() + "/v1"));
  provider.setModel("qwen3-8b-q4_k_m.gguf");
  stub.on("GET", "/api/version", testsupport::StubReply{404, "404 page not found"});
  stub.on("GET", "/v1/models", {200, R"({"object":"list","data":[{"id":"qwen3-8b-q4_k_m.gguf","object":"model"}]})"});
  stub.on("GET", "/props", {200, R"({"default_generation_settings":{"n_ctx":8192},"total_slots":1,"modalities":{"vision":false}})"});
  const QByteArray read =
      R"(data: {"choices":[],"prompt_progress":{"total":5160,"cache":0,"processed":2048,"time_ms":21000}})" "\n\n";
  // Two pieces 4 s apart: the progress event whole in the first, a ping and the end in the second.
  stub.on("POST", "/v1/chat/completions", chunked(read + ": " + QByteArray(read.size(), 'x') + "\n\ndata: [DONE]\n\n", 2, 4000));
  panel->resize(236, 700);
  agent->setDraft("Що на таймлайні?");
  panel->submit();
  const QLabel* progress = panel->messageList()->findChild<QLabel*>(QStringLiteral("server-progress"));
  ASSERT_NE(progress, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return progress->isVisible(); }, 5000));
  EXPECT_EQ(progress->text().toStdString(), "Сервер читає запит: 2048 з 5160 токенів");
  EXPECT_GE(progress->height(), progress->heightForWidth(progress->width())) << "no line cut off";
  const QWidget* column = progress->parentWidget();
  EXPECT_LE(progress->geometry().right(), column->width()) << "inside the column";
  panel->inputBox()->sendStopButton()->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !agent->isStreaming(); }, 5000));
}

TEST_F(PanelTest, ErrorBannersAndTheirActions) {
  using K = TremvaloClientError::Kind;
  MessageList* list = panel->messageList();
  agent->setStreamError(TremvaloClientError{K::insufficientCredits, "No credits"});
  QCoreApplication::processEvents();
  ASSERT_NE(list->banner()->action(), nullptr);
  EXPECT_EQ(list->banner()->action()->text(), QStringLiteral("View plans"));
  list->banner()->action()->click();
  agent->setStreamError(TremvaloClientError{K::unauthenticated, ""});
  list->banner()->action()->click();
  EXPECT_EQ(settingsShown, (std::vector<SettingsTab>{SettingsTab::account, SettingsTab::account}));

  // "Спробувати ще" reruns over the same messages; while streaming it does nothing.
  stub.on("POST", kStream, {503, R"({"error": {"code": "upstream", "message": "busy"}})"});
  sendAndWait("hello");
  ASSERT_TRUE(agent->streamError());
  const size_t requests = streamRequests().size();
  ASSERT_NE(list->banner()->action(), nullptr);
  EXPECT_EQ(list->banner()->action()->text(), QString::fromUtf8("Спробувати ще"));
  stub.on("POST", kStream, chunked(events({textDelta("late"), stopWith("end_turn")}), 2, 1500));
  QSignalSpy finished(agent, &AgentService::runFinished);
  list->banner()->action()->click();
  EXPECT_TRUE(agent->isStreaming());
  EXPECT_FALSE(agent->streamError());
  EXPECT_TRUE(list->indicator()->isVisibleTo(list));
  agent->setStreamError(TremvaloClientError{K::upstream, "x"});
  const auto messages = agent->messages();
  list->banner()->action()->click();
  EXPECT_TRUE(agent->streamError());
  EXPECT_EQ(agent->messages(), messages);
  ASSERT_TRUE(finished.wait(20000));
  EXPECT_EQ(streamRequests().size(), requests + 1);
}

TEST_F(PanelTest, MessageListPairsResultsAndScrolls) {
  MessageList* list = panel->messageList();
  std::vector<AgentMessage> messages;
  for (int i = 0; i < 30; ++i) {
    messages.push_back(AgentMessage::make(AgentMessage::Role::user, {AgentContentBlock::makeText("question " + std::to_string(i))}));
    messages.push_back(AgentMessage::make(AgentMessage::Role::assistant,
                                          {AgentContentBlock::makeText("answer line\nsecond line\nthird")}));
  }
  messages.push_back(AgentMessage::make(AgentMessage::Role::assistant, {AgentContentBlock::makeToolUse("T1", "split_clip", "{}")}));
  messages.push_back(AgentMessage::make(AgentMessage::Role::user, {AgentContentBlock::makeToolResult("T1", {}, true)}));
  messages.push_back(AgentMessage::make(AgentMessage::Role::user,
                                        {AgentContentBlock::makeToolResult("T1", {ToolResult::Block::makeText("ok")}, false)}));
  agent->setMessages(messages);
  EXPECT_FALSE(list->showsEmptyLayout());
  QTest::qWait(300);
  // Only the rows near the view are built.
  EXPECT_LT(list->builtRowCount(), messages.size() / 2);
  auto* toolRow = list->rowFor(messages[60].id);
  ASSERT_NE(toolRow, nullptr);
  auto* run = qobject_cast<ToolRunRow*>(toolRow->blockView(0));
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->status(), ToolRunRow::Status::done);
  // Opening the run gives its row the room for the arguments and the
  // result; closing it gives the room back.
  const int closedHeight = toolRow->height();
  run->toggle();
  EXPECT_EQ(toolRow->height(), toolRow->heightForWidth(toolRow->width()));
  EXPECT_GT(toolRow->height(), closedHeight + 20);
  ASSERT_NE(run->detail(), nullptr);
  EXPECT_TRUE(run->detail()->isVisible());
  EXPECT_GE(run->geometry().bottom(), run->detail()->geometry().bottom());
  run->toggle();
  EXPECT_EQ(toolRow->height(), closedHeight);
  // Tool-result-only messages draw nothing.
  EXPECT_TRUE(list->rowFor(messages.back().id)->drawsNothing());

  // The user scrolls up to read; a new message still scrolls down.
  list->setOffset(0);
  EXPECT_TRUE(list->isScrolledFromBottom());
  EXPECT_TRUE(list->jumpButton()->isVisible());
  messages.push_back(AgentMessage::make(AgentMessage::Role::user, {AgentContentBlock::makeText("newest")}));
  agent->setMessages(messages);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->distanceFromBottom() < 40; }, 10000));
  EXPECT_FALSE(list->isScrolledFromBottom());
  ASSERT_NE(list->rowFor(messages.back().id), nullptr);

  // A delta into the last message brings that row alone up to date.
  const uint64_t updates = list->rowUpdates();
  messages.back().blocks[0].text += " and more";
  agent->setMessages(messages);
  EXPECT_EQ(list->rowUpdates(), updates + 1);
  EXPECT_EQ(list->rowFor(messages.back().id)->bubbleText(), QStringLiteral("newest and more"));
}

// Deltas that arrive within a frame (one read of the stream) are shown
// together when it ends: none is lost or put out of order, also across a
// new message in the middle and the run's end.
TEST_F(PanelTest, DeltasThatArriveTogetherAreAllShownInOrder) {
  MessageList* list = panel->messageList();
  std::vector<AgentMessage> messages = questionAndEmptyReply();
  const uint64_t before = list->rowUpdates();
  for (int i = 0; i < 40; ++i) {
    if (i == 20)
      messages.push_back(AgentMessage::make(AgentMessage::Role::assistant, {AgentContentBlock::makeText("")}));
    const char* more = i == 10 ? "\n| a | b |\n|--|--|\n| 1 | 2 |\n" : i == 30 ? "\n```\ncode line\n" : i % 7 ? "" : "\n\n**b";
    messages.back().blocks[0].text += " w" + std::to_string(i) + more;
    agent->setMessages(messages);
  }
  QTest::qWait(3 * MessageList::kFrameMs);
  EXPECT_LT(list->rowUpdates() - before, 10u);
  // Each row has the height a row made afresh for its message has: no
  // block of it is cut.
  for (const AgentMessage& m : {messages[1], messages[2]}) {
    AgentMessageView* row = list->rowFor(m.id);
    ASSERT_NE(row, nullptr);
    AgentMessageView fresh;
    fresh.update(m, {});
    EXPECT_EQ(row->height(), fresh.heightForWidth(row->width())) << m.blocks[0].text;
  }
  auto shown = [&](const AgentMessage& m) {
    AgentMessageView* row = list->rowFor(m.id);
    auto* text = row ? qobject_cast<MarkdownText*>(row->blockView(0)) : nullptr;
    return text ? text->text().toStdString() : std::string("(no row)");
  };
  EXPECT_EQ(shown(messages[1]), messages[1].blocks[0].text);
  EXPECT_EQ(shown(messages[2]), messages[2].blocks[0].text);

  // A real stream, many deltas a read: the reply is shown whole.
  std::vector<std::string> datas{R"({"type":"message_start","message":{}})"};
  std::string reply;
  for (int i = 0; i < 120; ++i) {
    const std::string piece = i % 10 == 9 ? "\\n" : " d" + std::to_string(i);
    datas.push_back(textDelta(piece));
    reply += i % 10 == 9 ? "\n" : piece;
  }
  datas.push_back(usage(30));
  datas.push_back(stopWith("end_turn"));
  stub.on("POST", kStream, chunked(events(datas), 4, 20));
  agent->newChat();
  QSignalSpy finished(agent, &AgentService::runFinished);
  agent->setDraft("go");
  panel->submit();
  ASSERT_TRUE(finished.wait(20000));
  ASSERT_GE(agent->messages().size(), 2u);
  EXPECT_EQ(shown(agent->messages().back()), reply);
}

// A reply streamed on screen, a delta a turn with frames in between that
// catch a table and a fence half made, ends as a row made afresh for it:
// the same height and the same pixels. Deltas are shown at most once a
// frame, the last when its frame ends.
TEST_F(PanelTest, AStreamedReplyOnScreenDrawsAsAFreshRow) {
  MessageList* list = panel->messageList();
  std::vector<AgentMessage> messages = questionAndEmptyReply();
  const std::string reply =
      "## Plan\nThe **clip** at `00:01:02` has a *long* pause; cut it with [the tool](https://example.org) "
      "and keep the ~~intro~~ rhythm of the talk as it is.\n\n| clip | start | end |\n|:--|:-:|--:|\n"
      "| A | 0.0 | 1.5 |\n| B with a longer name | 1.5 | 3.0 |\n```json\n{\"clip\": \"A\", \"at\": 1.5}\n"
      "{\"clip\": \"B\"}\n```\n### Done\nThen a last paragraph that runs over more than one line of the panel, so "
      "the row grows while it streams.\nA short line ends it.";
  const uint64_t before = list->rowUpdates();
  QElapsedTimer clock;
  clock.start();
  for (size_t at = 10; at < reply.size() + 10; at += 10) {
    messages.back().blocks[0].text = reply.substr(0, std::min(at, reply.size()));
    agent->setMessages(messages);
    QCoreApplication::processEvents();
    if (at % 70 == 0) QTest::qWait(MessageList::kFrameMs + 4);
  }
  const qint64 elapsed = clock.elapsed();
  QTest::qWait(3 * MessageList::kFrameMs);
  EXPECT_LE(list->rowUpdates() - before, uint64_t(elapsed / MessageList::kFrameMs + 2));
  EXPECT_GT(list->rowUpdates() - before, 5u);

  AgentMessageView* row = list->rowFor(messages.back().id);
  ASSERT_NE(row, nullptr);
  auto* text = qobject_cast<MarkdownText*>(row->blockView(0));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text().toStdString(), reply);
  AgentMessageView fresh;
  fresh.setPalette(row->palette());
  fresh.setFont(row->font());
  fresh.update(messages.back(), {});
  ASSERT_EQ(row->height(), fresh.heightForWidth(row->width()));
  fresh.resize(row->size());
  // A window grabs opaque, a child with alpha: compare the pixels.
  const QImage streamed = row->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage made = fresh.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  streamed.save(QDir::temp().filePath(QStringLiteral("streamed-row.png")));
  made.save(QDir::temp().filePath(QStringLiteral("fresh-row.png")));
  EXPECT_TRUE(streamed == made);
  // What the frames painted on screen is what a full paint of the panel
  // gives now: no line was left stale by drawing only what changed.
  const QRect shownArea = QRect(list->mapTo(panel.get(), QPoint(0, 0)), list->size());
  const QImage onScreen = panel->screen()->grabWindow(panel->winId(), shownArea.x(), shownArea.y(), shownArea.width(),
                                                      shownArea.height()).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage repainted = panel->grab(shownArea).toImage().convertToFormat(QImage::Format_ARGB32);
  onScreen.save(QDir::temp().filePath(QStringLiteral("streamed-screen.png")));
  repainted.save(QDir::temp().filePath(QStringLiteral("streamed-repainted.png")));
  EXPECT_TRUE(onScreen == repainted);
}

TEST_F(PanelTest, RowsDrawByRole) {
  ToolResults none;
  AgentMessageView user;
  user.update(AgentMessage::make(AgentMessage::Role::user, {AgentContentBlock::makeText("one"), AgentContentBlock::makeText("two")}),
              none);
  EXPECT_EQ(user.bubbleText(), QStringLiteral("one\ntwo"));

  AgentMessageView assistant;
  assistant.resize(400, 300);
  assistant.update(AgentMessage::make(AgentMessage::Role::assistant,
                                      {AgentContentBlock::makeReasoning("\n\n**Plan** first step\nthen more"),
                                       AgentContentBlock::makeText("first"), AgentContentBlock::makeText("second"),
                                       AgentContentBlock::makeToolUse("T9", "probe", "not json")}),
                   {{"T9", ToolRunResult{{ToolResult::Block::makeText("boom"), ToolResult::Block::makeImage("aGVs\nbG8=", "image/png")},
                                         true}}});
  auto* reasoning = qobject_cast<ReasoningRow*>(assistant.blockView(0));
  ASSERT_NE(reasoning, nullptr);
  EXPECT_EQ(reasoning->title(), QStringLiteral("Plan first step"));
  reasoning->toggle();
  EXPECT_EQ(reasoning->title(), QString::fromUtf8("Міркування"));
  auto* run = qobject_cast<ToolRunRow*>(assistant.blockView(3));
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->status(), ToolRunRow::Status::failed);
  run->toggle();
  QTest::qWait(100);
  EXPECT_EQ(run->detailTexts(),
            (QStringList{"args", "(no args)", "error", "boom", "(image payload)"}));

  CopyMessageButton* copy = assistant.copyButton();
  ASSERT_NE(copy, nullptr);
  copy->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("first\n\nsecond"));
  EXPECT_EQ(copy->labelText(), QStringLiteral("Copied"));
  EXPECT_EQ(copy->labelSymbol(), QStringLiteral("checkmark"));
  QTest::qWait(1000);
  copy->click();
  QTest::qWait(650);
  EXPECT_EQ(copy->labelText(), QStringLiteral("Copy"));  // 1.5 s after the first click

  AgentMessageView toolsOnly;
  toolsOnly.update(AgentMessage::make(AgentMessage::Role::assistant, {AgentContentBlock::makeToolUse("T1", "x", "{}")}), none);
  EXPECT_EQ(toolsOnly.copyButton(), nullptr);
}

// A word wider than the panel (a link, a path, a hash) breaks at the edge
// of the reply and of the user's bubble instead of running past it, in
// a narrow panel and a wide one; the words around it still wrap at their
// ends, a short question's bubble still hugs its words, and the text is
// kept as it came.
TEST_F(PanelTest, AWordWiderThanThePanelBreaksWithinItsRow) {
  const std::string hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const std::string url = "https://example.org/" + std::string(120, 'a') + "/clip.mp4";
  const std::vector<AgentMessage> messages{
      AgentMessage::make(AgentMessage::Role::user, {AgentContentBlock::makeText("Що в " + hash + hash + "?")}),
      AgentMessage::make(AgentMessage::Role::user, {AgentContentBlock::makeText("Привіт")}),
      AgentMessage::make(AgentMessage::Role::assistant,
                         {AgentContentBlock::makeText("Ось файл: " + url + " і шлях /home/" + hash + "/кліп.mp4")})};
  agent->setMessages(messages);
  const auto inside = [this](const QWidget* w) {
    return QRect(QPoint(0, 0), panel->size()).contains(QRect(w->mapTo(panel.get(), QPoint(0, 0)), w->size()));
  };
  MessageList* list = panel->messageList();
  for (int width : {236, 400}) {
    SCOPED_TRACE(width);
    panel->resize(width, 700);
    QTest::qWait(50);
    const AgentMessageView* asked = list->rowFor(messages[0].id);
    ASSERT_TRUE(asked);
    const QWidget* bubble = asked->findChild<rowkit::RoundedFill*>();
    ASSERT_TRUE(bubble);
    const QWidget* words = bubble->findChild<QWidget*>();
    ASSERT_TRUE(words);
    EXPECT_TRUE(inside(bubble));
    EXPECT_TRUE(QRect(QPoint(0, 0), bubble->size()).contains(words->geometry())) << "the words within the bubble";
    EXPECT_GE(words->height(), words->heightForWidth(words->width())) << "no line cut off";
    // The hash takes as many lines as its width needs at the bubble's.
    const QFontMetricsF metrics(words->font());
    const int lines = int(metrics.horizontalAdvance(QString::fromStdString(hash + hash)) / words->width());
    EXPECT_GE(words->heightForWidth(words->width()), lines * metrics.lineSpacing());
    EXPECT_EQ(asked->bubbleText().toStdString(), "Що в " + hash + hash + "?");

    const ProseView* reply = list->rowFor(messages[2].id)->findChild<ProseView*>();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(inside(reply));
    EXPECT_LE(reply->laidOutWidth(reply->width()), reply->width());
    EXPECT_GE(reply->height(), reply->heightForWidth(reply->width())) << "no line cut off";

    const QWidget* hello = list->rowFor(messages[1].id)->findChild<rowkit::RoundedFill*>();
    ASSERT_TRUE(hello);
    EXPECT_LT(hello->width(), width / 2) << "the bubble hugs a short question";
    const QWidget* helloWords = hello->findChild<QWidget*>();
    EXPECT_EQ(helloWords->height(), helloWords->heightForWidth(10000)) << "on one line";
  }

  // Past a thousand characters without a space a text wraps anywhere, and
  // at words again once they are gone.
  ProseView view;
  markdown::StyledText blob;
  blob.text = QStringLiteral("base64: ") + QString(3000, 'Q') + QStringLiteral(" кінець");
  view.setStyledText(blob);
  EXPECT_LE(view.laidOutWidth(236), 236);
  EXPECT_GT(view.heightForWidth(236), 10 * view.fontMetrics().lineSpacing());
  markdown::StyledText words;
  words.text = QStringLiteral("x yyyyyyyyyy z");
  view.setStyledText(words);
  const int oneLine = view.heightForWidth(1000);
  EXPECT_EQ(view.heightForWidth(view.fontMetrics().horizontalAdvance(QStringLiteral("yyyyyyyyyy")) + 1), 3 * oneLine)
      << "x, the y's and z each on a line";
}

TEST_F(PanelTest, ToolImagesDecodeOffTheMainThread) {
  QImage image(20, 10, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  image.save(&buffer, "PNG");
  ToolResultImageView good(png.toBase64().toStdString());
  good.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return good.hasImage(); }, 5000));
  // Scaled to fit 50 high, or the width when that is narrower.
  EXPECT_EQ(good.heightForWidth(400), 50);
  EXPECT_EQ(good.heightForWidth(40), 20);
  ToolResultImageView broken(std::string("aGVs\nbG8="));
  broken.show();
  QTest::qWait(200);
  EXPECT_FALSE(broken.hasImage());
}

TEST_F(PanelTest, ThinkingDotsStepEvery280Ms) {
  ThinkingDots dots;
  dots.show();
  EXPECT_EQ(dots.phase(), 0);
  EXPECT_DOUBLE_EQ(dots.dotOpacity(0), 1.0);
  std::vector<int> phases{dots.phase()};
  // One step per tick, never sooner (a coarse timer may fire up to 5%
  // early); how late a busy machine makes a tick is not the point.
  QElapsedTimer shown;
  shown.start();
  for (int i = 0; i < 3; ++i) {
    const int last = phases.back();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dots.phase() != last; }, 10000));
    phases.push_back(dots.phase());
  }
  EXPECT_GE(shown.elapsed(), 3 * ThinkingDots::kTickMs * 9 / 10);
  EXPECT_EQ(phases, (std::vector<int>{0, 1, 2, 0}));
  dots.hide();
  EXPECT_FALSE(dots.isTicking());
}

TEST_F(PanelTest, MentionPickingByKeys) {
  addAsset("photo", ClipType::image);
  addAsset("My clip", ClipType::video);
  AgentInputBox* box = panel->inputBox();
  panel->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
  box->textEdit()->setFocus();
  ASSERT_TRUE(box->textEdit()->hasFocus());
  type(QStringLiteral("see @"));
  ASSERT_EQ(box->mentionQuery(), std::string(""));
  ASSERT_TRUE(box->popover()->isVisible());
  EXPECT_FALSE(box->popover()->testAttribute(Qt::WA_WState_Hidden));
  EXPECT_TRUE(box->popover()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(box->textEdit()->hasFocus());
  key(Qt::Key_Tab);
  EXPECT_EQ(box->mentionTab(), MentionTab::video);
  key(Qt::Key_Backtab, Qt::ShiftModifier);
  key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(box->mentionTab(), MentionTab::audio);
  EXPECT_EQ(box->popover()->emptyText(), QStringLiteral("No audio"));
  key(Qt::Key_Return);  // nothing to pick: consumed, no line break
  EXPECT_EQ(agent->draft(), "see @");
  key(Qt::Key_Tab);
  key(Qt::Key_Tab);
  EXPECT_EQ(box->mentionTab(), MentionTab::video);
  key(Qt::Key_Return);
  EXPECT_EQ(agent->draft(), "see @My-clip ");
  ASSERT_EQ(agent->mentions().size(), 1u);
  EXPECT_FALSE(box->mentionQuery());
  EXPECT_FALSE(box->popover()->isVisible());
  type(QStringLiteral("@zz"));
  EXPECT_EQ(box->popover()->emptyText(), QStringLiteral("No matches for \"zz\""));
  key(Qt::Key_Escape);
  EXPECT_FALSE(box->mentionQuery());
  // Shift-Return is a line break; a cleared draft keeps the focus.
  key(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(agent->draft(), "see @My-clip @zz\n");
  EXPECT_TRUE(box->textEdit()->hasFocus());
  agent->setDraft({});
  QTest::qWait(50);
  EXPECT_TRUE(box->textEdit()->hasFocus());
  EXPECT_TRUE(box->placeholderShown());
}

TEST_F(PanelTest, PopoverKeepsTheHighlightInView) {
  for (int i = 0; i < 30; ++i) addAsset("clip " + std::to_string(i), ClipType::video);
  AgentInputBox* box = panel->inputBox();
  box->textEdit()->setFocus();
  type(QStringLiteral("@"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !box->popover()->visibleIDs().empty(); }, 10000));
  QScrollBar* bar = box->popover()->scroller()->verticalScrollBar();
  EXPECT_EQ(bar->value(), 0);
  for (int i = 0; i < 12; ++i) key(Qt::Key_Down);
  QWidget* row = box->popover()->row(12);
  const QWidget* viewport = box->popover()->scroller()->viewport();
  // Stepping past the last visible row keeps it on the bottom edge, once
  // the scroll has run.
  const auto bottom = [&] { return row->mapTo(viewport, QPoint(0, row->height())).y(); };
  (void)QTest::qWaitFor([&] { return std::abs(bottom() - viewport->height()) <= 2; }, 10000);
  EXPECT_NEAR(bottom(), viewport->height(), 2);
  for (int i = 0; i < 11; ++i) key(Qt::Key_Up);
  row = box->popover()->row(1);
  const auto top = [&] { return row->mapTo(viewport, QPoint(0, 0)).y(); };
  (void)QTest::qWaitFor([&] { return std::abs(top()) <= 2; }, 10000);
  EXPECT_NEAR(top(), 0, 2);
  const int tick = box->mentionScrollTick();
  key(Qt::Key_Up);
  key(Qt::Key_Up);  // clamped at the first row: no further tick
  EXPECT_EQ(box->mentionScrollTick(), tick + 1);
}

TEST_F(PanelTest, DropsAndPastesImportLocalFiles) {
  AgentInputBox* box = panel->inputBox();
  EXPECT_TRUE(box->handleDrop({file("a.mp4"), file("b.mov")}));
  EXPECT_EQ(agent->mentions().size(), 2u);
  EXPECT_EQ(agent->draft(), "@a @b ");
  EXPECT_TRUE(box->handleDrop({file("notes.xyz")}));
  ASSERT_TRUE(vm->mediaPanelToast());
  EXPECT_EQ(vm->mediaPanelToast()->message, "Не вдалося імпортувати «notes.xyz» — непідтримуваний тип файлу.");
  EXPECT_EQ(agent->mentions().size(), 2u);
  EXPECT_FALSE(box->handleDrop({}));
  const size_t assets = vm->mediaAssets().size();
  EXPECT_TRUE(box->handleDrop({QUrl("https://example.org/c.mp4")}));
  EXPECT_EQ(vm->mediaAssets().size(), assets);

  agent->setDraft("keep");
  agent->setMentions({});
  QMimeData three;
  three.setUrls({file("x.mp4"), QUrl("https://example.org/y.mp4"), file("z.wav"), file("w.png")});
  three.setText(QStringLiteral("ignored"));
  ASSERT_TRUE(AgentInputBox::takesPaste(three));
  box->handlePaste(three);
  EXPECT_EQ(agent->draft(), "keep @x @z @w ");
  EXPECT_EQ(agent->mentions().size(), 3u);

  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QByteArray png, tiff;
  {
    QBuffer b(&png);
    image.save(&b, "PNG");
    QBuffer t(&tiff);
    image.save(&t, "TIFF");
  }
  QMimeData both;
  both.setData(QStringLiteral("image/tiff"), tiff);
  both.setData(QStringLiteral("image/png"), png);
  box->handlePaste(both);
  ASSERT_TRUE(QTest::qWaitFor([&] { return agent->mentions().size() == 4; }, 5000));
  EXPECT_TRUE(vm->mediaAssets().back()->url().toLocalFile().endsWith(QStringLiteral(".png")));
  EXPECT_TRUE(QFileInfo(vm->mediaAssets().back()->url().toLocalFile()).fileName().startsWith(QStringLiteral("pasted-")));
  QMimeData tiffOnly;
  tiffOnly.setData(QStringLiteral("image/tiff"), tiff);
  box->handlePaste(tiffOnly);
  ASSERT_TRUE(QTest::qWaitFor([&] { return agent->mentions().size() == 5; }, 5000));
  EXPECT_TRUE(vm->mediaAssets().back()->url().toLocalFile().endsWith(QStringLiteral(".tiff")));

  agent->setDraft("start");
  QMimeData jpeg;
  jpeg.setData(QStringLiteral("image/jpeg"), QByteArray("jpg"));
  jpeg.setText(QStringLiteral(" tail"));
  const size_t before = vm->mediaAssets().size();
  box->handlePaste(jpeg);
  QTest::qWait(100);
  EXPECT_EQ(agent->draft(), "start tail");
  EXPECT_EQ(vm->mediaAssets().size(), before);
}

// A pasted token too long to break at a word wraps anywhere in the box
// (at words, Qt's layout of it grows with the square of its length), and
// the draft holds all of it; once it is gone the box wraps at words again.
TEST_F(PanelTest, APastedUnbrokenLineWrapsAnywhereAndStaysWhole) {
  AgentInputBox* box = panel->inputBox();
  const QString token(300'000, 'w');
  QApplication::clipboard()->setText(QStringLiteral("see ") + token);
  box->textEdit()->paste();
  EXPECT_EQ(agent->draft(), "see " + token.toStdString());
  EXPECT_EQ(box->textEdit()->wordWrapMode(), QTextOption::WrapAnywhere);
  EXPECT_GT(box->textEdit()->document()->lineCount(), 100);
  box->textEdit()->setPlainText(QStringLiteral("see you"));
  EXPECT_EQ(box->textEdit()->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
  EXPECT_EQ(agent->draft(), "see you");
}

// A pasted line of a megabyte is never laid out whole: the box shows its
// ends around a marker, and the draft, what is typed after it, a copy of
// it and what is sent are the whole text.
TEST_F(PanelTest, APastedMegabyteLineIsShownElidedAndStaysWhole) {
  AgentInputBox* box = panel->inputBox();
  PromptTextEdit* edit = box->textEdit();
  QString token;
  for (int i = 0; i < 1'000'000; ++i) token += QChar(char16_t(u'a' + i % 26));
  edit->setFocus();
  QTest::keyClicks(edit, QStringLiteral("see "));
  QApplication::clipboard()->setText(token);
  edit->paste();
  EXPECT_EQ(agent->draft(), "see " + token.toStdString());
  EXPECT_EQ(edit->toPlainText().size(), 2 * ElidedDraft::kShownEnd + 1);
  EXPECT_TRUE(edit->toPlainText().startsWith(QStringLiteral("see ") + token.left(ElidedDraft::kShownEnd - 4)));
  EXPECT_TRUE(edit->toPlainText().endsWith(token.right(ElidedDraft::kShownEnd)));

  QTest::keyClicks(edit, QStringLiteral(" ok"));
  EXPECT_EQ(agent->draft(), "see " + token.toStdString() + " ok");
  edit->selectAll();
  edit->copy();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), agent->draft());

  // Pasted again over the whole: still the whole text, still elided.
  edit->selectAll();
  edit->paste();
  EXPECT_EQ(agent->draft(), "see " + token.toStdString() + " ok");
  EXPECT_LT(edit->toPlainText().size(), ElidedDraft::kLongestShownLine);

  // Windows line ends come in as the text area keeps them, the marker in place.
  edit->clear();
  edit = box->textEdit();  // a cleared draft starts a fresh text area
  QApplication::clipboard()->setText(QStringLiteral("x\r\n") + token + QStringLiteral("\r\ny"));
  edit->paste();
  EXPECT_EQ(agent->draft(), "x\n" + token.toStdString() + "\ny");
  EXPECT_EQ(edit->toPlainText().size(), 2 + 2 * ElidedDraft::kShownEnd + 1 + 2);

  // A draft set elsewhere (a restored chat) is shown the same way.
  agent->setDraft(token.toStdString());
  EXPECT_LT(edit->toPlainText().size(), ElidedDraft::kLongestShownLine);
  agent->setDraft("short");
  EXPECT_EQ(edit->toPlainText(), QStringLiteral("short"));
}

TEST_F(PanelTest, DictationBaseAndSendKeepRecordingState) {
  AgentInputBox* box = panel->inputBox();
  agent->setDraft("hello  \n");
  // Without an input device dictation reports it and stays idle.
  box->toggleDictation();
  EXPECT_EQ(box->dictationBase(), "hello ");
  if (!box->dictation().isRecording()) {
    EXPECT_EQ(box->dictationError(), QString::fromUtf8("Мікрофон не знайдено."));
  }
  box->dictation().stop();
}

// ---- The prose view ----

class LinkCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls.push_back(url); }
};

void colour(QWidget& w) {
  QPalette p = w.palette();
  p.setColor(QPalette::WindowText, AppTheme::Text::primary());
  p.setColor(QPalette::Text, AppTheme::Text::primary());
  w.setPalette(p);
}

QImage shot(QWidget& w, int width, const QString& name) {
  w.resize(width, w.heightForWidth(width));
  QImage image = w.grab().toImage();
  image.save(QDir::temp().filePath(name + QStringLiteral(".png")));
  return image;
}

// Replies draw exactly as the rich-text label of the same runs did: the
// fonts of headings, marks, code spans and links, blank lines, spaces
// and tabs kept, wrapping at words; code as the plain-text label in the
// code font did.
TEST(ProseViewTest, DrawsAsTheLabelOfTheSameText) {
  struct Case {
    const char* text;
    bool code;
  } cases[] = {
      {"## Plan\n\nThe **clip** at `00:01:02` has a *long* pause; cut it with [the tool](https://example.org).\n"
       "- keep the ~~intro~~   rhythm\n\n\n`code only`\n***both*** and **bold `code`**\n### Next\n# One\nlast",
       false},
      {"a very long line of words that must wrap at the view's width several times over, with  two  spaces "
       "and\ttabs, averyveryverylongword\n\n\nend  ",
       false},
      {"{\n  \"clip\": \"A\",   \"at\": 1.5\n}\n\nwrapping code wrapping code wrapping code wrapping code wrapping code\n",
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    QFont font = AppTheme::systemFont(13);
    markdown::StyledText styled;
    std::unique_ptr<QLabel> label;
    if (c.code) {
      font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      font.setPixelSize(11);
      styled.text = text;
      label.reset(textLabel(text, font, AppTheme::Text::primary()));
      label->setWordWrap(true);
      label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    } else {
      const markdown::Blocks blocks = markdown::parse(text);
      ASSERT_EQ(blocks.size(), 1u);
      styled = blocks[0].prose;
      auto* rich = new StyledLabel;
      rich->setFont(font);
      rich->setStyledText(styled);
      label.reset(rich);
    }
    colour(*label);
    ProseView view;
    view.setFont(font);
    colour(view);
    view.setStyledText(styled);
    for (int width : {220, 520}) {
      ++n;
      EXPECT_EQ(view.heightForWidth(width), label->heightForWidth(width)) << c.text << " at " << width;
      EXPECT_TRUE(shot(view, width, QStringLiteral("prose-%1-view").arg(n)) ==
                  shot(*label, width, QStringLiteral("prose-%1-label").arg(n)))
          << c.text << " at " << width;
    }
  }
}

// A text that grows lays out its last line only, unless a mark closing
// later reaches back; after every step the view draws as a fresh one.
TEST(ProseViewTest, AGrowingTextDrawsAsAFreshView) {
  const QString reply = QStringLiteral("First line of the reply\n## Heading\nsome **bold that\ncloses** later and "
                                       "[a link](https://example.org) `code`\n\nend");
  const QFont font = AppTheme::systemFont(13);
  ProseView streamed;
  streamed.setFont(font);
  colour(streamed);
  bool reachedBack = false;
  for (qsizetype n = 1; n <= reply.size(); ++n) {
    const markdown::Blocks blocks = markdown::parse(reply.left(n));
    if (blocks.empty()) continue;
    const QString before = streamed.styledText().text;
    streamed.setStyledText(blocks[0].prose);
    const int lines = int(streamed.styledText().text.count(QLatin1Char('\n')));
    if (streamed.styledText().text.startsWith(before) && !before.isEmpty() &&
        before.count(QLatin1Char('\n')) == lines)
      ASSERT_EQ(streamed.lastReplacedLines(), 1) << n;
    reachedBack |= streamed.lastReplacedLines() > 1;
    ProseView fresh;
    fresh.setFont(font);
    colour(fresh);
    fresh.setStyledText(blocks[0].prose);
    ASSERT_TRUE(shot(streamed, 300, QStringLiteral("grow-streamed")) == shot(fresh, 300, QStringLiteral("grow-fresh")))
        << n << ": " << reply.left(n).toStdString();
  }
  EXPECT_TRUE(reachedBack);

  // The text is selectable and copied with its line breaks; a link opens
  // on a click.
  streamed.show();
  streamed.setFocus();
  QTest::keyClick(&streamed, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&streamed, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("First line of the reply\n\nHeading\n\nsome bold that\ncloses later and a link code\n\nend"));
  ProseView link;
  link.setStyledText(markdown::parseInline(QStringLiteral("[site](https://example.org/x) after")));
  link.resize(300, link.heightForWidth(300));
  link.show();
  LinkCatcher opened;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open");
  QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(6, link.height() / 2));
  QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(link.width() - 4, link.height() / 2));
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  EXPECT_EQ(opened.urls, (QList<QUrl>{QUrl(QStringLiteral("https://example.org/x"))}));
}

TEST(PanelSymbols, EverySymbolThePanelNamesIsDrawn) {
  QStringList names{"xmark", "bolt.fill", "plus", "clock.arrow.circlepath", "book.closed", "arrow.down",
                    "person.crop.circle", "bolt.circle", "mic", "mic.fill", "stop.fill", "arrow.up", "brain",
                    "chevron.right", "chevron.down", "doc.on.doc", "checkmark", "checkmark.circle.fill",
                    "xmark.circle.fill", "film", "waveform", "photo", "textformat", "sparkles", "film.stack", "trash"};
  for (const StarterPrompt& p : starterPrompts()) names << p.systemImage;
  for (const QString& n : names) EXPECT_TRUE(symbols::isKnown(n)) << n.toStdString();
}

}  // namespace
}  // namespace tremvalo::agent::panel

#include "PanelWidgetTest.moc"
