// Messages, mentions, chat files and the context budget: the stored forms
// and the pure rules of the conversation.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/platform/json/JsonWriter.h"
#include "core/platform/net/HttpClient.h"
#include "services/agent/AgentService.h"
#include "services/agent/ChatSession.h"
#include "services/agent/clients/TremvaloClient.h"
#include "support/PeakMemory.h"

namespace tremvalo::agent {
namespace {

using Role = AgentMessage::Role;
using Block = AgentContentBlock;

// Written in upper case on purpose: the reader turns ids into upper case, so a lower-case id has
// to come back equal to this one.
const std::string kId = "0A1B2C3D-0000-4000-8000-000000000001";

std::string compact(const Json& j) { return *json::write(j, {.pretty = false, .sortedKeys = true}); }

TEST(AgentMessageJson, RoundTripsAndRefusesWhatIsNotItsForm) {
  AgentMessage m;
  m.id = kId;
  m.role = Role::assistant;
  // The second tool call's input has spaces inside. Parsing it and writing it again could change
  // them, so it is a good probe for input that must stay as it came.
  m.blocks = {Block::makeReasoning("why"), Block::makeText("a/b"), Block::makeToolUse("t1", "get_timeline", "{}"),
              Block::makeToolUse("t2", "add_clips", R"({"x": [1, 2]})"), Block::makeToolResult("t1", {}, false)};
  // An empty hint and a missing one are different states: the empty one is written as an empty
  // string, the missing one leaves the key out altogether.
  m.contextHint = "";
  const Json j = toJson(m);
  EXPECT_EQ(j["blocks"][3]["input"], R"({"x": [1, 2]})");  // a string, byte for byte
  EXPECT_EQ(j["mentions"], Json::array());
  EXPECT_EQ(j["contextHint"], "");
  EXPECT_EQ(*messageFromJson(j), m);
  m.contextHint.reset();
  EXPECT_FALSE(toJson(m).contains("contextHint"));

  // Takes its argument by value and reports whether the reader refuses it. Each copy below differs
  // from a valid message in one place, so a refusal points at that place.
  const auto fails = [](Json j) { return !messageFromJson(j).hasValue(); };
  Json noMentions = toJson(m);
  // The list is required even when it is empty; the writer puts out an empty array for a message
  // without mentions.
  noMentions.erase("mentions");
  Json badKind = toJson(m);
  badKind["blocks"][0]["kind"] = "tool_use";
  Json badRole = toJson(m);
  badRole["role"] = "tool";
  Json badMention = toJson(m);
  // One bad mention makes the whole message fail; it is not dropped while the rest is kept.
  badMention["mentions"] = Json::array({Json{{"id", kId}, {"displayName", "x"}, {"type", "gif"}}});
  EXPECT_TRUE(fails(noMentions));
  EXPECT_TRUE(fails(badKind));
  EXPECT_TRUE(fails(badRole));
  EXPECT_TRUE(fails(badMention));
  Json lower = toJson(m);
  lower["id"] = "0a1b2c3d-0000-4000-8000-000000000001";
  EXPECT_EQ(messageFromJson(lower)->id, kId);
}

TEST(AgentMention, DisplayNames) {
  // A run of whitespace and dashes becomes one dash, so the three characters around "-" in the
  // first name turn into one, and dashes at either end go. The no-break space counts as
  // whitespace; #, @ and letters outside ASCII stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My clip - final.mov", "My-clip-final.mov"}, {"--a b--", "a-b"}, {"   ", ""},
      {"Літо\n\t2024 #1 @x", "Літо-2024-#1-@x"}, {"a\u00A0b", "a-b"}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(AgentMention::makeDisplayName(name), expected) << name;
}

TEST(AgentMentionContext, HintBytesNotesAndReferences) {
  AgentMention asset{kId, "Beach/1.mov", "M1", ClipType::video, std::nullopt, std::nullopt};
  AgentMention clip{kId, "Clip-A", "M2", ClipType::audio, "C9", std::nullopt};
  // The range is given as 75 to 25 and is expected back as 25 to 75: 50 frames, which is two
  // seconds at 25 fps.
  AgentMention range{kId, "Range", std::nullopt, std::nullopt, std::nullopt,
                     AgentTimelineRangeMention(TimelineRangeSelection{75, 25}, 25)};
  // An asset's entry needs nothing from the editor, so a null one does no harm here. The text ends
  // right after the list, because the closing sentences belong to clips and ranges. The slash in
  // the name is written escaped.
  EXPECT_EQ(AgentMentionContext::hint({asset}, nullptr),
            R"(Referenced assets and timeline context in this message: [{"kind":"mediaAsset","mediaRef":"M1","mention":"@Beach\/1.mov","type":"video"}].)");
  // Without an editor a clip cannot be looked up, so its entry carries an error in place of the
  // details and still keeps its ids. The range needs no lookup: it holds its own frames and rate.
  EXPECT_EQ(AgentMentionContext::hint({clip, range}, nullptr),
            R"(Referenced assets and timeline context in this message: [{"clip":{"clipId":"C9","error":"editor unavailable"},)"
            R"("clipId":"C9","kind":"timelineClip","mediaRef":"M2","mention":"@Clip-A","type":"audio"},)"
            R"({"kind":"timelineRange","mention":"@Range","timelineRange":{"durationFrames":50,"durationTimecode":"00:00:02:00",)"
            R"("endFrame":75,"endTimecode":"00:00:03:00","fps":25,"rangeSemantics":"startInclusiveEndExclusive","startFrame":25,)"
            R"("startTimecode":"00:00:01:00"}}]. Entries with "clipId" refer to timeline clips; use clipId for timeline edits and )"
            R"(pass it to inspect_media when inspecting visible source media. Entries with "timelineRange" refer to selected )"
            R"(timeline time spans; their frame ranges are half-open: startFrame inclusive, endFrame exclusive.)");
  EXPECT_EQ(AgentMentionContext::hint({}, nullptr), "Referenced assets and timeline context in this message: [].");

  // The token @Clip-A is found inside @Clip-AB, so the clip is kept although the user typed a
  // longer word. The asset's token is nowhere in the text, so it is dropped.
  const auto kept = AgentMentionContext::referencedMentions({clip, asset}, "look at @Clip-AB please");
  ASSERT_EQ(kept.size(), 1u);  // a substring test
  EXPECT_EQ(kept[0].displayName, "Clip-A");
  EXPECT_TRUE(AgentMentionContext::referencedMentions({clip}, "no tokens").empty());

  AgentMentionContext::InlinedMentions inlined;
  // With nothing inlined and nothing failed there is no note at all, rather than an empty one.
  EXPECT_FALSE(AgentMentionContext::inlineNote(inlined));
  // Both lists are filled in reverse order to show that the note sorts them, which keeps its text
  // the same for the same images.
  inlined.inlinedRefs = {"z", "y"};
  inlined.failedRefs = {{"b", "asset not in media library"}, {"a", "editor unavailable"}};
  EXPECT_EQ(*AgentMentionContext::inlineNote(inlined),
            "These mentioned images are attached inline as image blocks \u2014 do not call inspect_media for them: y, z. "
            "These images could not be attached; tell the user the image could not be read rather than describing it: "
            "a (editor unavailable), b (asset not in media library).");

  const Json stored = toJson(range);
  EXPECT_EQ(*mentionFromJson(stored), range);
  Json partial = stored;
  // A range without its rate cannot be turned into timecodes, and the reader refuses the whole
  // mention instead of assuming a rate.
  partial["timelineRange"].erase("fps");
  EXPECT_FALSE(mentionFromJson(partial));
}

// Leaves everything but the messages as ChatSession::make() sets it, including the id the loading
// tests compare by.
ChatSession chatWith(std::vector<AgentMessage> messages) {
  ChatSession s = ChatSession::make();
  s.messages = std::move(messages);
  return s;
}

TEST(ChatSessionStore, FileFormWithWholeSecondsAndTheReadersRules) {
  ChatSession s = chatWith({AgentMessage::make(Role::user, {Block::makeText("hi")})});
  s.id = kId;
  s.title = "a/b";
  // The fraction is there to be lost: the file keeps whole seconds, so .123 is gone after a round
  // trip.
  s.updatedAt = *isoDate::parse("2025-03-04T05:06:07.123Z", true);
  s.spentTokens = 7;
  const std::string bytes = *ChatSessionStore::encode(s);
  EXPECT_NE(bytes.find("\"a\\/b\""), std::string::npos);
  EXPECT_NE(bytes.find("\"2025-03-04T05:06:07Z\""), std::string::npos);
  // Positions stand in for key order: id before isOpen and spentTokens before title, as sorted
  // keys would give. A stable order keeps the file's bytes the same for the same chat.
  EXPECT_LT(bytes.find("\"id\""), bytes.find("\"isOpen\""));
  EXPECT_LT(bytes.find("\"spentTokens\""), bytes.find("\"title\""));
  ChatSession back = *ChatSessionStore::decode(bytes);
  // The time is checked against the truncated value first, then set back to the original, so that
  // the comparison of whole sessions covers all the other fields.
  EXPECT_EQ(back.updatedAt, isoDate::truncatedToSeconds(s.updatedAt));
  back.updatedAt = s.updatedAt;
  EXPECT_EQ(back, s);

  // Stands for a file without the later fields. A null isOpen reads as open and a missing
  // spentTokens as zero, so such a chat still loads.
  Json old = ChatSessionStore::toJson(s);
  old.erase("isOpen");
  old.erase("spentTokens");
  old["isOpen"] = nullptr;
  auto legacy = ChatSessionStore::fromJson(old);
  ASSERT_TRUE(legacy);
  EXPECT_TRUE(legacy->isOpen);
  EXPECT_EQ(legacy->spentTokens, 0);

  // Each text is paired with the time it should read as, in UTC: 07:06:07 at +02:00 is 05:06:07Z.
  // A fraction is accepted and cut off, while a space in place of the T is refused.
  const std::vector<std::pair<std::string, std::optional<std::string>>> dates = {
      {"2025-03-04T05:06:07Z", "2025-03-04T05:06:07Z"},
      {"2025-03-04T07:06:07+02:00", "2025-03-04T05:06:07Z"},
      {"2025-03-04T05:06:07.123Z", "2025-03-04T05:06:07Z"},
      {"2025-03-04 05:06:07Z", std::nullopt}};
  for (const auto& [text, expected] : dates) {
    Json j = ChatSessionStore::toJson(s);
    j["updatedAt"] = text;
    auto read = ChatSessionStore::fromJson(j);
    // Turns a refused read into an empty optional, so that accepted and refused dates go through
    // the same comparison.
    EXPECT_EQ(read ? std::optional(isoDate::wholeSeconds(read->updatedAt)) : std::nullopt, expected) << text;
  }
}

// A chat is never lost to a number JSON cannot write: NaN and infinities
// (say, in a member another writer left) become null; only a value JSON
// cannot hold at all fails the encoding, with a reason, never as "".
TEST(ChatSessionStore, NonFiniteNumbersAreWrittenAsNullAndUnwritableValuesFail) {
  ChatSession s = chatWith({AgentMessage::make(Role::user, {Block::makeText("hi")})});
  // Members the reader does not know are kept beside the known ones and written back, so opening
  // and saving a chat does not strip them.
  s.unknownMembers["score"] = std::nan("");
  s.unknownMembers["range"] = Json::array({1.5, INFINITY, -INFINITY});
  auto encoded = ChatSessionStore::encode(s);
  ASSERT_TRUE(encoded) << encoded.error().message;
  // Reading the bytes back proves they are valid JSON. In the range member 1.5 survives next to
  // the two nulls, so one bad number costs neither its neighbours nor the messages.
  auto back = ChatSessionStore::decode(*encoded);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->messages, s.messages);
  EXPECT_EQ(back->unknownMembers, (Json{{"range", Json::array({1.5, nullptr, nullptr})}, {"score", nullptr}}));

  // A binary value has no JSON text form, so unlike NaN it cannot be replaced by null without
  // losing data unnoticed.
  s.unknownMembers["blob"] = Json::binary({1, 2, 3});
  auto refused = ChatSessionStore::encode(s);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().message.empty());
}

TEST(ChatSessionStore, LoadsOnlyRegularJsonFilesInsideTheChatFolder) {
  QTemporaryDir dir;
  namespace fs = std::filesystem;
  const fs::path package = dir.path().toStdString() + "/P.tremvalo";
  // Makes the chat folder and, inside it, a directory whose name ends in .json, so the extension
  // alone must not be enough to get an entry read.
  fs::create_directories(package / "chat" / "sub.json");
  ChatSession a = chatWith({AgentMessage::make(Role::user, {Block::makeText("a")})});
  ChatSession b = chatWith({});
  // The stream is a temporary: it closes at the end of the statement, so the bytes are on disk
  // before the folder is loaded.
  const auto put = [&](const std::string& name, const std::string& bytes) { std::ofstream(package / "chat" / name) << bytes; };
  put("abc.json", *ChatSessionStore::encode(a));  // the name is not read
  put(b.id + ".json", *ChatSessionStore::encode(b));
  // Holds a valid chat, so only its name can keep it out: the extension is matched with its case.
  put("x.JSON", *ChatSessionStore::encode(chatWith({})));
  put("notes.txt", "x");
  // A file that does not parse is passed over and does not stop the others from loading.
  put("broken.json", "{");
  // The target is a valid chat outside the package. If the link were followed, a third id would
  // appear in the result.
  const fs::path outside = dir.path().toStdString() + "/outside.json";
  std::ofstream(outside) << *ChatSessionStore::encode(chatWith({}));
  fs::create_symlink(outside, package / "chat" / "link.json");

  auto loaded = ChatSessionStore::load(QUrl::fromLocalFile(QString::fromStdString(package.string())));
  // The ids differ from run to run, so both lists are sorted before they are compared; the order
  // of loading is not tested here.
  std::sort(loaded.begin(), loaded.end(), [](auto& x, auto& y) { return x.id < y.id; });
  std::vector<std::string> ids, expected = {a.id, b.id};
  for (auto& s : loaded) ids.push_back(s.id);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  EXPECT_TRUE(ChatSessionStore::load(std::nullopt).empty());
}

// A package from elsewhere may hold a chat file of any size: one above the
// limit is skipped without being read, the others still load.
TEST(ChatSessionStore, AChatFileAboveTheLimitIsNotRead) {
  QTemporaryDir dir;
  namespace fs = std::filesystem;
  const fs::path package = dir.path().toStdString() + "/P.tremvalo";
  fs::create_directories(package / "chat");
  ChatSession kept = chatWith({AgentMessage::make(Role::user, {Block::makeText("a")})});
  std::ofstream(package / "chat" / (kept.id + ".json")) << *ChatSessionStore::encode(kept);
  std::ofstream(package / "chat" / "huge.json") << "{";
  // 2 << 30 is 2 GiB, too much for a 32-bit int, hence the cast before the shift.
  fs::resize_file(package / "chat" / "huge.json", uintmax_t(2) << 30);  // sparse: no disk used

  std::vector<ChatSession> loaded;
  // Measures memory around the load alone. The list of chats cannot show the difference between a
  // file that was skipped and one that was read whole and then refused.
  const int64_t growth = testsupport::peakGrowth(
      [&] { loaded = ChatSessionStore::load(QUrl::fromLocalFile(QString::fromStdString(package.string()))); });
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].id, kept.id);
  EXPECT_LT(growth, 3 * ChatSessionStore::kMaxChatFileBytes);
}

// More chat files than the folder's bound: the newest are read, the oldest
// named as left unread.
TEST(ChatSessionStore, ChatsBeyondTheFoldersCountAreLeftUnreadOldestFirst) {
  QTemporaryDir dir;
  namespace fs = std::filesystem;
  const fs::path package = dir.path().toStdString() + "/P.tremvalo";
  fs::create_directories(package / "chat");
  // All the files share these bytes and so the same chat id. The count below therefore also shows
  // that chats are not merged by id.
  const std::string bytes =
      *ChatSessionStore::encode(chatWith({AgentMessage::make(Role::user, {Block::makeText("a")})}));
  const auto now = fs::file_time_type::clock::now();
  // Runs up to and including the bound, which makes one file too many.
  for (size_t i = 0; i <= ChatSessionStore::kMaxChatFiles; ++i) {
    const fs::path file = package / "chat" / ("chat-" + std::to_string(i) + ".json");
    std::ofstream(file) << bytes;
    // The age is set by hand, one second more per index, because files written in a quick loop may
    // have equal times. The highest index is thus the oldest.
    fs::last_write_time(file, now - std::chrono::seconds(i));
  }
  const auto folder = ChatSessionStore::loadFolder(QUrl::fromLocalFile(QString::fromStdString(package.string())));
  EXPECT_EQ(folder.chats.size(), ChatSessionStore::kMaxChatFiles);
  const std::string oldest = "chat-" + std::to_string(ChatSessionStore::kMaxChatFiles) + ".json";
  EXPECT_EQ(folder.unread, std::vector<std::string>{oldest});
  // The entries cover all the files found, the unread one too, so a caller can still see that it
  // exists.
  EXPECT_EQ(folder.entries.size(), ChatSessionStore::kMaxChatFiles + 1);
}

// Chats each within their own counts that together hold more than all may:
// the newest are read, the oldest named as left unread; the counts stop at
// the bound they pass.
TEST(ChatSessionStore, ChatsBeyondTheCountsForAllAreLeftUnreadOldestFirst) {
  const ChatSessionStore::ChatCounts limit = ChatSessionStore::kMaxChatCounts;
  // One message with two blocks, so that the two counts differ and cannot be mixed up unnoticed.
  const std::string two = *ChatSessionStore::encode(
      chatWith({AgentMessage::make(Role::user, {Block::makeText("a"), Block::makeText("b")})}));
  const auto counts = ChatSessionStore::countChat(two, limit);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->messages, 1u);
  EXPECT_EQ(counts->blocks, 2u);
  // Text that breaks off gives no counts at all, which is not the same as a chat with zero
  // messages.
  EXPECT_EQ(ChatSessionStore::countChat("{\"messages\": [", limit), std::nullopt) << "no JSON";
  // With a bound of one block the count reaches two and stops. One past the bound is enough to
  // tell that it was passed, and the rest need not be counted.
  EXPECT_EQ(ChatSessionStore::countChat(two, {1, 1, limit.values})->blocks, 2u) << "stops past the bound";

  QTemporaryDir dir;
  namespace fs = std::filesystem;
  const fs::path package = dir.path().toStdString() + "/P.tremvalo";
  fs::create_directories(package / "chat");
  // Three chats of 19,000 messages: each within 20,000, together past 50,000.
  std::vector<AgentMessage> many;
  // Two chats hold 38,000 messages and fit under the common bound; the third would bring the sum
  // to 57,000.
  for (int i = 0; i < 19000; ++i) many.push_back(AgentMessage::make(Role::user, {Block::makeText("m")}));
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 3; ++i) {
    const fs::path file = package / "chat" / ("chat-" + std::to_string(i) + ".json");
    std::ofstream(file) << *ChatSessionStore::encode(chatWith(many));
    // As the index grows the file gets older, so chat-2 is the one the sum leaves out.
    fs::last_write_time(file, now - std::chrono::seconds(i));
  }
  const auto folder = ChatSessionStore::loadFolder(QUrl::fromLocalFile(QString::fromStdString(package.string())));
  EXPECT_EQ(folder.chats.size(), 2u);
  EXPECT_EQ(folder.unread, std::vector<std::string>{"chat-2.json"});
}

TEST(AgentServiceRules, ChatTitles) {
  const std::string hundred(100, 'x');
  // Five emoji as a reader sees them, each several bytes and three of them several code points.
  // The title is 40 characters by that count: 5 emoji and 35 letters. Cutting by bytes or code
  // points would give a shorter title or split one of them.
  const std::string emoji = "👍🏽👨‍👩‍👧😀🎉🇺🇦" + std::string(40, 'y');
  // The title comes from the first text block that is not blank once trimmed, so a blank block
  // gives way to the next. With no such block, or just a tool result, the default title is used.
  const std::vector<std::pair<std::vector<Block>, std::string>> cases = {
      {{Block::makeText("  two words \n")}, "two words"},
      {{Block::makeText(hundred)}, hundred.substr(0, 40)},
      {{Block::makeText(" \n ")}, "New chat"},
      {{Block::makeToolResult("t", {}, false)}, "New chat"},
      {{Block::makeText(" "), Block::makeText("second")}, "second"},
      {{Block::makeText(emoji)}, "👍🏽👨‍👩‍👧😀🎉🇺🇦" + std::string(35, 'y')}};
  for (const auto& [blocks, expected] : cases)
    EXPECT_EQ(AgentService::title(AgentMessage::make(Role::user, blocks)), expected);
}

// Tool results travel in messages of the user role, which is why code that looks for the user's
// request has to tell the two apart.
AgentMessage toolResults(std::vector<ToolResult::Block> content) {
  return AgentMessage::make(Role::user, {Block::makeToolResult("t", std::move(content), false)});
}

TEST(AgentServiceRules, TrimmingShortensOldToolResultsOnly) {
  using TB = ToolResult::Block;
  // The two texts sit on either side of the limit: 700 characters stay as they are, 701 are cut to
  // the first 500 plus a note that gives the old length.
  std::vector<AgentMessage> list = {toolResults({TB::makeImage("AAAA", "image/png"), TB::makeText(std::string(700, 'a'))}),
                                    toolResults({TB::makeText(std::string(701, 'b'))})};
  // Six more messages make eight in all. With the last six protected, just the first two are old
  // enough to be shortened.
  for (int i = 0; i < 6; ++i) list.push_back(toolResults({TB::makeImage("B", "image/png")}));
  const auto trimmed = AgentService::trimmedToolResults(list, 6);
  EXPECT_EQ(trimmed.changed, 2);
  EXPECT_EQ(trimmed.messages[0].blocks[0].content[0].text, "[кадр прибрано при стисненні контексту]");
  EXPECT_EQ(trimmed.messages[0].blocks[0].content[1].text, std::string(700, 'a'));
  EXPECT_EQ(trimmed.messages[1].blocks[0].content[0].text,
            std::string(500, 'b') + "\n…[стиснуто: було 701 символів — за потреби перечитай тулом]");
  EXPECT_EQ(trimmed.messages[7].blocks[0].content[0].kind, TB::Kind::image);  // the tail stays whole
  // A second pass finds nothing to do: the cut text with its note is below the limit, and the
  // image has already become text. Otherwise each pass would shorten it again and bury the real
  // length.
  EXPECT_EQ(AgentService::trimmedToolResults(trimmed.messages, 6).changed, 0);
  // Six messages are all within the protected tail, so even the 701 characters among them stay.
  EXPECT_EQ(AgentService::trimmedToolResults(std::vector<AgentMessage>(list.begin(), list.begin() + 6), 6).changed, 0);
}

TEST(AgentServiceRules, OverflowRecognition) {
  using AE = AnthropicClientError;
  const auto anthropic = [](AE e) { return AgentStreamError::of(e); };
  // The match ignores case and finds the phrase inside a longer message.
  EXPECT_TRUE(AgentService::isContextOverflow(anthropic({AE::Kind::httpError, 400, "Error: PROMPT IS TOO LONG: 300000"})));
  EXPECT_FALSE(AgentService::isContextOverflow(anthropic({AE::Kind::httpError, 429, "rate limit reached"})));
  // The wording fits but the kind does not: without a key no request was judged by the model, so
  // compacting the chat would not help.
  EXPECT_FALSE(AgentService::isContextOverflow(anthropic({AE::Kind::missingAPIKey, 0, "prompt is too long"})));
  EXPECT_TRUE(AgentService::isContextOverflow(
      AgentStreamError::of(TremvaloClientError::upstream("input length and `max_tokens` exceed"))));
}

// The own-server roads say an overflow and a timeout in the panel's
// language; the run still compacts on the overflow, and a refusal that
// only mentions the context is no overflow.
TEST(AgentServiceRules, OwnServerOverflowAndTimeoutTextsAreUkrainian) {
  const QString host = "127.0.0.1";
  // One overload quotes what the server said, the other gives an estimate against the model's
  // limit, for when there is no such answer to quote.
  const std::string said = endpointText::overflow(host, "the request exceeds the available context size, try increasing it");
  const std::string estimated = endpointText::overflow(host, 9000, 8192);
  EXPECT_EQ(said, "Запит переповнює контекст моделі на 127.0.0.1; сервер відповів: the request exceeds the available "
                  "context size, try increasing it");
  EXPECT_EQ(estimated, "Запит (близько 9000 токенів) переповнює контекст моделі на 127.0.0.1 (8192 токенів).");
  for (const std::string& text : {said, estimated})
    EXPECT_TRUE(AgentService::isContextOverflow(AgentStreamError::of(TremvaloClientError::upstream(text)))) << text;
  // Names the context and the same two numbers, yet it is a refusal of another kind. Treating it
  // as an overflow would set off compaction.
  EXPECT_FALSE(AgentService::isContextOverflow(AgentStreamError::of(TremvaloClientError::endpointRefused(
      "Запит агента (близько 9000 токенів) не вміщається в контекст моделі «m» (8192 токенів)."))));

  struct Case {
    QString why;
    std::string shown;
  };
  // The wait is given in milliseconds and shown in seconds: 900000 becomes 900, and 1500 becomes
  // 1,5 with a decimal comma. A reason that is not a timeout is passed on as it is.
  const std::vector<Case> cases = {
      {net::HttpClient::timeoutMessage(std::chrono::milliseconds(900000)),
       "Немає зв'язку з 127.0.0.1: сервер не відповів за 900 с (час очікування вичерпано)."},
      {net::HttpClient::timeoutMessage(std::chrono::milliseconds(1500)),
       "Немає зв'язку з 127.0.0.1: сервер не відповів за 1,5 с (час очікування вичерпано)."},
      {"Connection refused", "Немає зв'язку з 127.0.0.1: Connection refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(endpointText::unreachable(host, c.why), c.shown);
  // Sent and then silent past the wait for the head: busy, not gone.
  EXPECT_EQ(endpointText::transport(host, {net::HttpClient::timeoutMessage(std::chrono::milliseconds(60000)), true},
                                    std::chrono::milliseconds(60000)),
            endpointText::busy(host, std::chrono::milliseconds(60000)));
}

TEST(AgentServiceRules, CompactionStages) {
  const auto text = [](Role r, std::string t) { return AgentMessage::make(r, {Block::makeText(std::move(t))}); };
  // One request, 20 messages, ending assistant, results, assistant.
  std::vector<AgentMessage> chat = {AgentMessage::make(Role::system, {Block::makeText("note")}), text(Role::user, "do it")};
  // Adds 18 messages at indexes 2 to 19: each assistant turn at an even index and its results
  // right after. With the closing answer the chat has 21.
  for (int i = 0; i < 9; ++i) {
    chat.push_back(text(Role::assistant, "a" + std::to_string(i)));
    chat.push_back(toolResults({ToolResult::Block::makeText("r")}));
  }
  chat.push_back(text(Role::assistant, "last"));
  // Stage 1 finds nothing to shorten and drops the middle.
  const auto compacted = AgentService::compacted(chat, 1);
  // The last six: a6 r a7 r a8 r last → first assistant among them starts the tail.
  const size_t tailStart = chat.size() - 6 + 1;
  // With 21 messages the tail starts at 16, the turn a7, since index 15 holds results and must not
  // open the tail without its assistant turn. Indexes 2 to 15 go, which is 14 messages; the system
  // note and the request stay in front.
  const size_t dropped = tailStart - 2;
  EXPECT_EQ(compacted.note, "зрізав " + std::to_string(dropped) + " повідомлень середини історії");
  // Two kept in front and five in the tail, so seven in all.
  ASSERT_EQ(compacted.messages.size(), 2 + chat.size() - tailStart);
  EXPECT_EQ(compacted.messages[0].role, Role::system);
  // The notice is added to the request's own text, so the model reads it together with the task
  // and no extra message is needed.
  EXPECT_EQ(compacted.messages[1].blocks[0].text,
            "do it\n\n[Історію " + std::to_string(dropped) +
                " повідомлень стиснуто через переповнення контексту. Продовжуй виконувати завдання з ПОТОЧНОГО стану "
                "проєкту: старі результати інструментів видалено — перечитай потрібні дані (get_timeline тощо) наново.]");
  // The ids match, so the tail is made of the original messages.
  EXPECT_EQ(compacted.messages[2].id, chat[tailStart].id);

  // The last six are all the user's, so there is no assistant turn for the tail to start from, and
  // the chat is left as it is.
  std::vector<AgentMessage> noAssistantTail = {text(Role::user, "x")};
  for (int i = 0; i < 6; ++i) noAssistantTail.push_back(text(Role::user, "y"));
  EXPECT_EQ(AgentService::compacted(noAssistantTail, 2).note, "історія вже мінімальна");
  EXPECT_EQ(AgentService::compacted({text(Role::user, "x"), text(Role::assistant, "y")}, 2).note, "історія вже мінімальна");
  // Without any message of the user there is no request to keep at the front, which is reported
  // differently from a chat that is already short.
  EXPECT_EQ(AgentService::compacted({text(Role::assistant, "y")}, 2).note, "стискати нічого");

  // No message before the cut holds a typed request, so the opening tool result serves as the
  // head. Of eight messages the last six start at index 2 and their first assistant turn is at 3,
  // so indexes 1 and 2 are dropped.
  std::vector<AgentMessage> onlyResults = {toolResults({}), text(Role::assistant, "a"), text(Role::user, "u"),
                                           text(Role::assistant, "b"), text(Role::user, "v"), text(Role::assistant, "c"),
                                           text(Role::user, "w"), text(Role::assistant, "d")};
  const auto marker = AgentService::compacted(onlyResults, 2);
  // The head has no text of its own, so the notice begins with its blank line. rfind with position
  // 0 can match at the very start and nowhere else.
  EXPECT_EQ(marker.messages[0].blocks[0].text.rfind("\n\n[Історію 2 ", 0), 0u);
}

TEST(AgentServiceRules, BaseInstructionsCarryTheirHeadingsRulesAndNames) {
  const std::string& text = AgentService::baseInstructions();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.rfind("You are a creative AI assistant connected to tremvalo-studio, an AI-native video editor. Help the "
                       "user build and edit their project by calling the tools this server exposes.\n",
                       0),
            0u);
  const std::vector<std::string> headings = {"Core model", "Tremvalo cloud", "Creative workflow — ОБОВ'ЯЗКОВО", "Session",
                                             "Editing", "Targeted fixes — INTENT then VERIFY-or-REVERT",
                                             "Privacy redaction — розмиття чутливого", "Export", "Generation",
                                             "Prompt craft", "Feedback", "Communication"};
  // Each search starts after the previous heading, so the headings have to come in this order as
  // well as be present. The newlines on both sides make it match a whole line, not a longer
  // heading or a mention in the text.
  size_t at = 0;
  for (const std::string& h : headings) {
    const size_t found = text.find("\n# " + h + "\n", at);
    ASSERT_NE(found, std::string::npos) << h;
    at = found + 1;
  }
  // These may stand anywhere in the text, in any order. The minus signs are the typographic ones,
  // not hyphens, so a change of character in the instructions fails here just like a changed
  // number.
  for (const char* needle :
       {"4 to 8", "60 s", "5000 characters", "−14 LUFS", "−16 LUFS", "−1.5 dBTP", "1.0 and 1.05", "0.5 s",
        "\"smart-cleanup\"", "\"creator-video-pipeline\"", "\"privacy-redaction\"", "15 to 30 words", "8 to 20 words",
        "`remember`", "`generate_thumbnail`", "`generate_media`", "`list_generation_models`", "`generate_voiceover`",
        "`list_voiceover_voices`", "`get_transcript`", "`inspect_timeline`", "`get_timeline`", "`get_media`",
        "`search_media`", "`add_clips`", "`apply_layout`", "`manage_tracks`", "`read_skill`", "`auto_enhance_voice`",
        "`run_batch`", "`export_all_timelines`", "`add_smart_overlays`", "`close_gaps`", "`smooth_joints`",
        "`inspect_joints`", "`detect_glances`", "`remove_silence`", "`ripple_delete_ranges`", "`remove_words`",
        "`detect_sensitive_regions`", "`export_project`", "`import_media`", "`send_feedback`", "`set_active_timeline`",
        "about 1 s", "0.3 s", "2 frames", "0.2 s", "Ukrainian by default"})
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
}

}  // namespace
}  // namespace tremvalo::agent
