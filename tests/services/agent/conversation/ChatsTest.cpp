// The project's chats in the service: loading, switching, closing and
// deleting, and their cloud copy; the account's prompt section.
#include <filesystem>
#include <fstream>

#include "core/platform/base/Uuid.h"
#include "services/agent/ChatSyncService.h"
#include "services/agent/conversation/ConversationFixture.h"

namespace tremvalo::agent::test {
namespace {

using Role = AgentMessage::Role;
namespace fs = std::filesystem;

// Builds a chat that looks as if it had been saved earlier: one user message, with the title equal
// to its text so that titles() can tell chats apart. `when` must be a date that isoDate::parse
// accepts, because the result is dereferenced unchecked.
ChatSession storedChat(const std::string& text, const std::string& when) {
  ChatSession s = ChatSession::make();
  s.messages = {AgentMessage::make(Role::user, {AgentContentBlock::makeText(text)})};
  s.title = text;
  s.updatedAt = *isoDate::parse(when, false);
  return s;
}

// Adds a change counter and helpers for packages on disk to the conversation fixture. The counter
// stays at 0 until a test calls track(), so changes made while a test is still setting up are not
// counted.
class ChatsTest : public ConversationTest {
 protected:
  int changes = 0;
  void track() {
    agent->setOnSessionsChanged([this] { ++changes; });
  }
  // Writes each chat to chat/<id>.json inside the package and returns the package's file URL. The
  // name P.tremvalo is fixed, so a second call in one test adds to the same folder. Each temporary
  // stream closes at the end of its statement, so the files are complete before anything loads
  // them.
  QUrl packageWith(const std::vector<ChatSession>& chats) {
    const fs::path package = dir.filePath("P.tremvalo").toStdString();
    fs::create_directories(package / "chat");
    for (const ChatSession& c : chats) std::ofstream(package / "chat" / (c.id + ".json")) << *ChatSessionStore::encode(c);
    return QUrl::fromLocalFile(QString::fromStdString(package.string()));
  }
  // Lists open and closed chats alike, in the service's own order, so one comparison checks order,
  // titles and count together.
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const ChatSession& s : agent->sessions()) out.push_back(s.title);
    return out;
  }
};

TEST_F(ChatsTest, LoadingClosesStoredChatsNewestFirstBehindANewChat) {
  ChatSession empty = ChatSession::make();
  // The files are written as old, new, mid, so the expected order can only come from updatedAt.
  // The fourth chat has no messages and must not show up as a second "New chat".
  const QUrl package = packageWith({storedChat("old", "2025-01-01T00:00:00Z"), storedChat("new", "2025-03-01T00:00:00Z"),
                                    storedChat("mid", "2025-02-01T00:00:00Z"), empty});
  // Set before loading to show that opening a project clears the draft. A plain newChat() keeps
  // it, as the next test checks.
  agent->setDraft("draft");
  track();
  agent->loadSessions(package);
  EXPECT_EQ(titles(), (std::vector<std::string>{"New chat", "new", "mid", "old"}));
  EXPECT_EQ(agent->openSessions().size(), 1u);
  EXPECT_EQ(agent->currentSessionId(), agent->sessions()[0].id);
  EXPECT_EQ(agent->draft(), "");
  // Reading chats from disk reports no change. The cloud merge test relies on this when it takes
  // the first reported change as the sign that the merge is done.
  EXPECT_EQ(changes, 0);
}

TEST_F(ChatsTest, NewSelectCloseAndDelete) {
  track();
  const std::string first = *agent->currentSessionId();
  agent->newChat();
  agent->newChat();
  EXPECT_EQ(agent->sessions().size(), 1u);  // an empty chat is not left behind
  // Each newChat() reports a change, even when it merely replaces one empty chat with another and
  // the count stays at 1.
  EXPECT_EQ(changes, 2);

  agent->setMessages({AgentMessage::make(Role::user, {AgentContentBlock::makeText("keep me")})});
  const std::string withMessages = *agent->currentSessionId();
  agent->setDraft("text");
  agent->newChat();
  EXPECT_EQ(agent->draft(), "text");
  EXPECT_EQ(agent->openSessions().size(), 2u);
  // The new chat goes in front, which moves the older one to index 1. Its title was never set
  // here: it comes from the text of the user's message.
  EXPECT_EQ(agent->sessions()[1].title, "keep me");

  // The checks below count from this point: selecting an open tab adds 0, closing a tab adds 1,
  // and reopening it from the history adds 1 more, hence before + 2.
  const int before = changes;
  agent->selectSession(withMessages);  // an open tab: no change to save
  EXPECT_EQ(changes, before);
  EXPECT_EQ(agent->messages().size(), 1u);

  agent->closeTab(withMessages);  // the current tab: the first open one takes over
  EXPECT_NE(agent->currentSessionId(), withMessages);
  EXPECT_EQ(agent->openSessions().size(), 1u);
  EXPECT_TRUE(agent->messages().empty());

  agent->selectSession(withMessages);  // from the history: its tab opens
  EXPECT_EQ(changes, before + 2);
  EXPECT_EQ(agent->openSessions().size(), 2u);

  agent->deleteSession("00000000-0000-4000-8000-000000000000");  // unknown: still a change
  EXPECT_EQ(changes, before + 3);
  agent->deleteSession(withMessages);
  EXPECT_EQ(agent->openSessions().size(), 1u);
  agent->closeTab(*agent->currentSessionId());  // the only tab: a new chat replaces the empty one
  EXPECT_EQ(agent->sessions().size(), 1u);
  EXPECT_NE(agent->currentSessionId(), first);
  // The cloud delete finishes some time after deleteSession() returns, so the stub is polled until
  // the request for this id has arrived.
  EXPECT_TRUE(QTest::qWaitFor([&] { return stub.count("DELETE", "/api/desktop/chats/" + QByteArray::fromStdString(withMessages)) == 1; }, 30000));
}

// Leaves a chat while its reply is still streaming, once by closing it and once by deleting it.
// What arrived before must stay with that chat, and nothing may spill into the chat that becomes
// current.
TEST_F(ChatsTest, ClosingOrDeletingTheCurrentChatMidRunKeepsTheRunsOutputWithIt) {
  for (const bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "delete" : "close");
    makeSession();
    stub.on("POST", kStream, chunked(events({textDelta("streamed"), textDelta(" more")}), 2, 400));
    agent->send("first");
    // Two messages with a filled second one mean that the first delta has arrived. Waiting for
    // that, and not for the end of the run, is what puts the next steps in the middle of a stream.
    ASSERT_TRUE(QTest::qWaitFor([&] { return agent->messages().size() == 2 && !agent->messages()[1].blocks.empty(); }, 5000));
    const std::string running = *agent->currentSessionId();
    agent->newChat();  // another open tab to move to
    agent->selectSession(running);
    agent->send("second");
    // Four messages are two prompts and two replies. The fourth has to hold text before the chat
    // is left, or there would be no partial output to keep.
    ASSERT_TRUE(QTest::qWaitFor([&] { return agent->messages().size() == 4 && !agent->messages()[3].blocks.empty(); }, 5000));
    if (deleting) agent->deleteSession(running);
    else agent->closeTab(running);
    EXPECT_FALSE(agent->isStreaming());
    // Gives anything left of the stopped stream time to arrive, so that a late delta landing in
    // the wrong chat would be seen by the loop below.
    QTest::qWait(600);
    EXPECT_NE(agent->currentSessionId(), running);
    for (const AgentMessage& m : agent->messages())
      for (const AgentContentBlock& b : m.blocks) EXPECT_EQ(b.text.find("streamed"), std::string::npos);
    if (!deleting) {
      // begin() and end() come from separate calls, so sessions() has to return a reference to one
      // container and not a fresh copy.
      const auto it = std::find_if(agent->sessions().begin(), agent->sessions().end(),
                                   [&](const ChatSession& s) { return s.id == running; });
      ASSERT_NE(it, agent->sessions().end());
      // The exact match matters: the last reply keeps the delta received before closing, and "
      // more" is not appended afterwards.
      EXPECT_EQ(it->messages.back().blocks.at(0).text, "streamed");
    }
  }
}

TEST_F(ChatsTest, TheCloudMergeTakesThisProjectsNewerChatsOnly) {
  const ChatSession local = storedChat("local", "2025-03-04T05:06:07Z");
  const QUrl package = packageWith({local});
  ChatSession other = storedChat("elsewhere", "2025-05-01T00:00:00Z");
  // Makes a cloud entry from a chat. The "cloud " prefix shows in titles() which copy won, and
  // without a project the project_id key is left out altogether.
  const auto cloud = [&](const ChatSession& c, const std::string& when, std::optional<std::string> project) {
    Json j = {{"id", c.id}, {"title", "cloud " + c.title}, {"updated_at", when}, {"messages", toJson(c.messages)}};
    if (project) j["project_id"] = *project;
    return j;
  };
  // The project id comes from the registry entry of the package.
  QTest::qWaitFor([&] { return !registry.isLoading(); }, 30000);
  // The order counts: the registry has to finish loading, then the package is registered, and only
  // then is the URL set, so that projectId() has an entry to find.
  registry.registerProject(package.toString(QUrl::FullyEncoded).toStdString());
  vm->setProjectURL(package);
  const std::optional<std::string> projectId = vm->projectId();
  ASSERT_TRUE(projectId);
  ChatSession mine = storedChat("mine", "2025-04-01T00:00:00Z");
  // The cloud copy of `local` is 123 ms later, yet its title must stay "local" because only whole
  // seconds are compared. `other` is offered twice, under a foreign project and under none, and
  // both are refused. `mine` is unknown locally and is added, ahead of `local` because April is
  // later than March.
  Json list = Json::array({cloud(local, "2025-03-04T05:06:07.123Z", *projectId),  // same second: not newer
                           cloud(other, "2025-05-01T00:00:00Z", std::string("another project")),
                           cloud(other, "2025-05-01T00:00:00Z", std::nullopt),
                           cloud(mine, "2025-04-01T00:00:00.000Z", *projectId)});
  stub.on("GET", "/api/desktop/chats", {200, Json{{"chats", list}}.dump().c_str()});
  // Has to come before loadSessions(), or the merge could go uncounted and the wait below would
  // run to its limit.
  track();
  agent->loadSessions(package);
  QTest::qWaitFor([&] { return changes > 0; }, 30000);
  EXPECT_EQ(titles(), (std::vector<std::string>{"New chat", "cloud mine", "local"}));
  // The whole merge is reported as one change, not one for each chat.
  EXPECT_EQ(changes, 1);
}

TEST(ChatSyncDecoding, TheMergeRulesOnTheFetchedList) {
  const Instant now = *isoDate::parse("2026-01-01T00:00:00Z", false);
  const std::string message = toJson(AgentMessage::make(Role::user, {AgentContentBlock::makeText("x")})).dump();
  // Five entries, of which two survive for project P: the one with a bad id and the one with an
  // empty title. The third has no messages, the fourth has no project and the fifth belongs to Q.
  const std::string body = R"({"chats":[)"
                           R"({"id":"not-a-uuid","messages":[)" + message + R"(],"project_id":"P"},)"
                           R"({"id":"0A1B2C3D-0000-4000-8000-000000000002","title":"","updated_at":"2025-03-04T05:06:07Z","messages":[)" + message + R"(],"project_id":"P"},)"
                           R"({"id":"0A1B2C3D-0000-4000-8000-000000000003","messages":[],"project_id":"P"},)"
                           R"({"id":"0A1B2C3D-0000-4000-8000-000000000004","messages":[)" + message + R"(]},)"
                           R"({"id":"0A1B2C3D-0000-4000-8000-000000000005","messages":[)" + message + R"(],"project_id":"Q"}]})";
  const auto chats = ChatSyncService::decodeList(body, now, std::string("P"));
  ASSERT_TRUE(chats);
  ASSERT_EQ(chats->size(), 2u);
  // An id that is not a UUID does not cost the chat: it gets a valid one in its place.
  EXPECT_TRUE(uuid::isValid((*chats)[0].id));
  EXPECT_EQ((*chats)[0].title, "New chat");
  // A missing date falls back to the `now` passed in, just as a missing title falls back to "New
  // chat". A title that is present but empty stays empty, as the second entry shows.
  EXPECT_EQ((*chats)[0].updatedAt, now);
  EXPECT_FALSE((*chats)[0].isOpen);
  EXPECT_EQ((*chats)[1].title, "");
  EXPECT_EQ(isoDate::wholeSeconds((*chats)[1].updatedAt), "2025-03-04T05:06:07Z");
  // Without a project nothing matches, not even the entry that has no project_id itself. The
  // result is an empty list, not a failed decode.
  EXPECT_FALSE(ChatSyncService::decodeList(body, now, std::nullopt)->size());
  // One bad message anywhere: nothing of the list is used.
  EXPECT_FALSE(ChatSyncService::decodeList(R"({"chats":[{"id":"x","messages":[{"id":"0A1B2C3D-0000-4000-8000-000000000001",)"
                                           R"("role":"user","blocks":[{"kind":"tool_use"}],"mentions":[]}],"project_id":"P"}]})",
                                           now, std::string("P")));
}

TEST_F(ChatsTest, PushesCarryTheChatAndFinalizeDropsTheContextEvenWhenThePushFails) {
  ChatSession chat = storedChat("hi/there", "2025-03-04T05:06:07Z");
  // Adds a fraction to the whole second, to show that a push sends milliseconds even though the
  // merge ignores them.
  chat.updatedAt += std::chrono::milliseconds(123);
  const std::string body = *ChatSyncService::pushBody(chat, std::nullopt, true);
  const Json j = Json::parse(body);
  EXPECT_EQ(j["updated_at"], "2025-03-04T05:06:07.123Z");
  EXPECT_FALSE(j.contains("project_id"));
  EXPECT_FALSE(j.contains("isOpen"));
  EXPECT_TRUE(j["messages"].is_array());
  EXPECT_EQ(body.find('\n'), std::string::npos);
  EXPECT_EQ(Json::parse(*ChatSyncService::pushBody(chat, std::string("P1"), false))["project_id"], "P1");
  // A chat holding only system messages has nothing worth pushing, so no body is made.
  ChatSession notices = ChatSession::make();
  notices.messages = {AgentMessage::make(Role::system, {AgentContentBlock::makeText("n")})};
  EXPECT_FALSE(ChatSyncService::pushBody(notices, std::nullopt, false));

  // Fills the context cache first. Otherwise the fetch counted below would happen anyway and prove
  // nothing about finalize.
  stub.on("GET", "/api/desktop/agent/context", {200, R"({"memory":"likes jazz"})"});
  EXPECT_EQ(QCoro::waitFor(context.promptSection()).find("likes jazz") != std::string::npos, true);
  stub.on("POST", "/api/desktop/chats", {500, "down"});
  ChatSyncService sync(account, context);
  QCoro::waitFor(sync.push(chat, std::nullopt, true));
  // Counted after the failed push, so the one extra fetch can only come from the next
  // promptSection() finding its cached text dropped.
  const size_t fetches = stub.count("GET", "/api/desktop/agent/context");
  (void)QCoro::waitFor(context.promptSection());
  EXPECT_EQ(stub.count("GET", "/api/desktop/agent/context"), fetches + 1);
  // The last request is the context fetch just made, so the push is the one before it. Another
  // request added in between would shift this index.
  const auto& pushed = stub.requests().at(stub.requests().size() - 2);
  EXPECT_EQ(pushed.headers.value("content-type"), "application/json");
  EXPECT_EQ(Json::parse(pushed.body.toStdString())["finalize"], true);
}

TEST_F(ChatsTest, EachCloudCallWaitsOnlyItsOwnTime) {
  struct Case {
    QByteArray method, path;
    std::chrono::milliseconds limit;
  };
  ChatSession chat = storedChat("x", "2025-03-04T05:06:07Z");
  ChatSyncService sync(account, context);
  const std::vector<Case> cases = {{"GET", "/api/desktop/chats", ChatSyncService::kFetchTimeout},
                                   {"POST", "/api/desktop/chats", ChatSyncService::kPushTimeout},
                                   {"DELETE", "/api/desktop/chats/" + QByteArray::fromStdString(chat.id), ChatSyncService::kDeleteTimeout}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method.toStdString());
    testsupport::StubReply slow{200, R"({"chats":[]})"};
    // The reply comes 1500 ms after the limit, while the upper bound below allows only 1200 ms.
    // With a limit of 10 s, the call must return between 9.4 s and 11.2 s, before the reply at
    // 11.5 s, so only the timeout can have ended it.
    slow.delayMs = int(c.limit.count()) + 1500;
    stub.on(c.method, c.path, slow);
    const auto started = std::chrono::steady_clock::now();
    if (c.method == "GET") (void)QCoro::waitFor(sync.fetchCloud(std::string("P")));
    else if (c.method == "POST") QCoro::waitFor(sync.push(chat, std::nullopt, false));
    else QCoro::waitFor(sync.remove(chat.id));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, c.limit * 94 / 100);  // coarse timers may fire 5% early
    EXPECT_LT(waited, c.limit + std::chrono::milliseconds(1200));
  }
}

TEST_F(ChatsTest, TheAccountSectionIsCachedRenderedAndItsAddressesChecked) {
  auto now = std::chrono::steady_clock::now();
  // The clock reads `now` by reference, so adding to that variable moves the cache's time without
  // any real waiting.
  context.setClock([&] { return now; });
  // Moves the home folder into the test's directory, because building the section also writes the
  // brand book under it.
  context.setHomeForTesting(dir.filePath("home").toStdString());
  stub.on("GET", "/api/desktop/agent/context",
          {200, R"({"memory":"\n\nlikes jazz","conversations":"  \n ","skills":[{"name":"Cuts"},{"description":"no name"}],)"
                R"("brand":{"enabled":true,"palette":[]},"brand_markdown":"# Brand",)"
                R"("skills_catalog_url":" https://skills.example/base ","skills_community_url":"http://evil.example/x"})"});
  const std::string section = QCoro::waitFor(context.promptSection());
  // Shows how gaps in the reply are filled: blank conversations give no section, a skill without a
  // name is dropped, one without a description keeps its bare colon, and an empty palette yields
  // default colours. The memory's leading newlines are kept.
  EXPECT_EQ(section,
            "\n\n# User memory (shared with the Tremvalo cloud studio)\n\n\nlikes jazz\nApply these standing preferences "
            "without being asked.\n\n# User skills (Tremvalo cloud)\n• Cuts:\n\n# Brand kit (ON — auto-applied to smart "
            "overlays)\npreset «Мій бренд» · accent #c9a96a · text #ffffff · panel bg #0a0a0c · font Noto Sans · logo none");
  EXPECT_EQ(defaults.stringForKey(CloudContext::kSkillCatalogBaseKey), QStringLiteral("https://skills.example/base"));
  EXPECT_FALSE(defaults.stringForKey(CloudContext::kSkillsCommunityURLKey));  // plain http elsewhere is refused
  std::ifstream book(dir.filePath("home/.tremvalo/brand/BRAND.md").toStdString());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(book), {}), "# Brand");

  const size_t fetches = stub.count("GET", "/api/desktop/agent/context");
  // At 599 s the cached text is still used. The 2 s added later make 601 s, which is past its
  // lifetime and causes one new fetch.
  now += std::chrono::seconds(599);
  EXPECT_EQ(QCoro::waitFor(context.promptSection()), section);
  EXPECT_EQ(stub.count("GET", "/api/desktop/agent/context"), fetches);
  // A reply that is not an object keeps the last text and renews its time.
  stub.on("GET", "/api/desktop/agent/context", {200, "[1]"});
  now += std::chrono::seconds(2);
  EXPECT_EQ(QCoro::waitFor(context.promptSection()), section);
  EXPECT_EQ(stub.count("GET", "/api/desktop/agent/context"), fetches + 1);
  stub.on("GET", "/api/desktop/agent/context", {200, R"({"brand":{"enabled":false}})"});
  // Needed because the clock has not moved since the last fetch, so the new reply would otherwise
  // not be asked for. Being a proper object, it replaces the whole text: memory and skills vanish
  // along with the old brand kit.
  context.invalidate();
  EXPECT_EQ(QCoro::waitFor(context.promptSection()),
            "\n\n# Brand kit (OFF)\nBrand book is disabled: smart overlays auto-pick colors from the video frame — do not "
            "ask the user for colors.");
}

}  // namespace
}  // namespace tremvalo::agent::test
