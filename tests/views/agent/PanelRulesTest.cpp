// The panel's rules without a window, and its Markdown.
#include <gtest/gtest.h>

#include <QLocale>
#include <QTextCharFormat>

#include "core/models/MediaAsset.h"
#include "views/agent/Markdown.h"
#include "views/agent/PanelRules.h"

namespace tremvalo::agent::panel {
namespace {

using markdown::Block;
using markdown::TableAlignment;

// Without an id the name yields one, so "Clip 1" becomes "A-Clip 1"; two assets of the same name
// share an id unless the caller passes one. The file URL is just built here: no file is created
// under /tmp.
MediaAssetRef asset(const std::string& name, ClipType type = ClipType::video, std::string id = {}) {
  if (id.empty()) id = "A-" + name;
  return std::make_shared<MediaAsset>(id, QUrl::fromLocalFile(QString::fromStdString("/tmp/" + name)), type, name, 1.0);
}

// Merges each run that covers `pos`, in list order, so nested styles add up and a later run wins
// where both set the same property. Runs are half-open: one at 0 of length 4 covers 0 to 3. A
// position outside the runs gets a default format, which is what makes the negative checks below
// meaningful.
QTextCharFormat formatAt(const markdown::StyledText& t, int pos) {
  QTextCharFormat f;
  for (const auto& r : t.formats)
    if (r.start <= pos && pos < r.start + r.length) f.merge(r.format);
  return f;
}

// A draft of spaces, tabs and newlines counts as empty, while blanks around real text do no harm.
// The streaming and account rows use a valid draft, so the flag alone decides them.
TEST(PanelRules, CanSendNeedsAnAccountNoRunAndText) {
  struct Row {
    bool streaming, signedIn;
    std::string draft;
    bool expected;
  } rows[] = {{false, true, "hi", true},   {true, true, "hi", false},  {false, false, "hi", false},
              {false, true, " \n\t ", false}, {false, true, "", false}, {false, true, "  x  ", true}};
  for (const Row& r : rows) EXPECT_EQ(canSend(r.streaming, r.signedIn, r.draft), r.expected) << r.draft;
}

// A width of 300 loses 24 to the inset. The same inset would leave 976 of 1000, so 616 there shows
// the cap at work.
TEST(PanelRules, PromptBoxWidthIsCappedAndInset) {
  EXPECT_EQ(promptBoxWidth(1000), 616);
  EXPECT_EQ(promptBoxWidth(300), 276);
}

// Twenty characters pass untouched; at twenty-one the first twenty stay and the ellipsis comes on
// top. The emoji case has 19 letters after one emoji that takes four UTF-16 units, so counting
// QChars would give 23 and cut it.
TEST(PanelRules, TabTitlesCutAfterTwentyCharacters) {
  EXPECT_EQ(tabTitle("abcdefghijklmnopqrst"), QStringLiteral("abcdefghijklmnopqrst"));
  EXPECT_EQ(tabTitle("abcdefghijklmnopqrstu"), QString::fromUtf8("abcdefghijklmnopqrst…"));
  // Characters as the user sees them: an emoji with its modifier is one.
  EXPECT_EQ(tabTitle("👍🏽bcdefghijklmnopqrst"), QString::fromUtf8("👍🏽bcdefghijklmnopqrst"));
}

TEST(PanelRules, TokenCountsUseTheLocalesGrouping) {
  // The default locale is shared by the whole process. The checks below are EXPECTs, so a failed
  // one still lets the test reach the reset at its end.
  QLocale::setDefault(QLocale(QStringLiteral("uk")));
  // The grouping separator is a no-break space, which looks like a plain one in source, so the
  // expected text is typed with a plain space and converted.
  EXPECT_EQ(formattedTokens(1999), QString::fromUtf8("1 999").replace(QChar(' '), QChar(0xA0)));
  EXPECT_EQ(formattedTokens(12345), QString::fromUtf8("12 345").replace(QChar(' '), QChar(0xA0)));
  EXPECT_TRUE(tokensChipTooltip(12345).contains(formattedTokens(12345)));
  EXPECT_TRUE(tokensChipTooltip(12345).startsWith(QString::fromUtf8("Цей чат уже спожив ")));
  // Without this, tests that run later in the same process would inherit the Ukrainian grouping.
  QLocale::setDefault(QLocale::c());
}

// A and C share the time 10, and A was given first, so it must stay first: an unstable sort could
// swap them.
TEST(PanelRules, HistoryIsNewestFirstAndStable) {
  auto chat = [](std::string id, int seconds) {
    ChatSession s;
    s.id = std::move(id);
    s.updatedAt = Instant(std::chrono::seconds(seconds));
    return s;
  };
  const auto ordered = historyOrder({chat("A", 10), chat("B", 30), chat("C", 10), chat("D", 20)});
  std::vector<std::string> ids;
  for (const auto& s : ordered) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "D", "A", "C"}));
}

TEST(PanelRules, StarterPromptsKeepTheirCharacters) {
  const auto& prompts = starterPrompts();
  // An ASSERT, since the lines below index up to 13 and would read past the end of a shorter list.
  ASSERT_EQ(prompts.size(), 14u);
  EXPECT_EQ(prompts[0].title, QString::fromUtf8("Повна обробка (відео + звук)"));
  EXPECT_EQ(prompts[13].systemImage, QStringLiteral("rectangle.portrait"));
  // Both have ASCII look-alikes, the hyphen and the straight apostrophe, so they are given by code
  // point to make a silent replacement fail.
  const QChar minus(0x2212), modifierApostrophe(0x02BC);
  EXPECT_TRUE(prompts[2].prompt.contains(minus + QStringLiteral("2")));
  // The value of a named argument keeps the ASCII hyphen, unlike the minus signs in the running
  // text checked around it.
  EXPECT_TRUE(prompts[2].prompt.contains(QStringLiteral("targetLUFS=-14")));
  EXPECT_TRUE(prompts[7].prompt.contains(minus + QStringLiteral("14?")));
  EXPECT_TRUE(prompts[9].prompt.contains(QString(QStringLiteral("ім")) + modifierApostrophe));
  EXPECT_TRUE(prompts[1].prompt.contains(QStringLiteral("read_skill(\"smart-cleanup\")")));
  // The straight apostrophe is expected in this word. The count below therefore finds a single
  // prompt with the modifier letter, the one at index 9.
  EXPECT_TRUE(prompts[1].prompt.contains(QStringLiteral("обов'язковою")));
  EXPECT_EQ(std::count_if(prompts.begin(), prompts.end(), [&](const auto& p) { return p.prompt.contains(modifierApostrophe); }), 1);
}

TEST(PanelRules, EachErrorHasItsCallToAction) {
  using K = TremvaloClientError::Kind;
  // The results are optionals dereferenced unchecked, so each kind used here has to yield a call
  // to action; an empty result would be undefined behaviour, not a plain failure.
  EXPECT_EQ(errorCTA(TremvaloClientError{K::insufficientCredits, "x"})->label, QStringLiteral("View plans"));
  EXPECT_EQ(errorCTA(TremvaloClientError{K::upstream, "x"})->action, ErrorAction::retry);
  EXPECT_EQ(errorCTA(TremvaloClientError{K::upstream, "x"})->label, QString::fromUtf8("Спробувати ще"));
  // The message is empty and the sign-in action still comes, so the kind is enough to choose it.
  EXPECT_EQ(errorCTA(TremvaloClientError{K::unauthenticated, ""})->action, ErrorAction::signIn);
  // No error, no call to action.
  EXPECT_FALSE(errorCTA(std::nullopt));
}

// Results are keyed by the id of the tool use they answer. Three messages carry one for "T1", and
// the map must end with a single entry taken from the last user message: no error, text "new".
TEST(PanelRules, ToolResultsTakeTheLaterResultOfUserMessagesOnly) {
  AgentMessage assistant = AgentMessage::make(AgentMessage::Role::assistant,
                                              {AgentContentBlock::makeToolUse("T1", "split_clip", "{}"),
                                               AgentContentBlock::makeToolResult("T1", {}, true)});
  AgentMessage first = AgentMessage::make(AgentMessage::Role::user,
                                          {AgentContentBlock::makeToolResult("T1", {ToolResult::Block::makeText("old")}, true)});
  AgentMessage second = AgentMessage::make(AgentMessage::Role::user,
                                           {AgentContentBlock::makeToolResult("T1", {ToolResult::Block::makeText("new")}, false)});
  const ToolResults map = toolResults({assistant, first, second});
  ASSERT_EQ(map.size(), 1u);
  EXPECT_FALSE(map.at("T1").isError);
  EXPECT_EQ(map.at("T1").content[0].text, "new");
}

// Turning the flag on takes a larger distance than keeping it on. The switch up lies between 119
// and 121, the switch down between 39 and 41, and in between the old value stays: at 41 a set flag
// remains set. Small movements around one threshold therefore can't make it flicker.
TEST(PanelRules, ScrollFlagHasHysteresis) {
  struct Row {
    bool from;
    double d;
    bool to;
  } rows[] = {{false, 119, false}, {false, 121, true}, {true, 41, true}, {true, 39, false}, {false, 39, false},
              {true, 121, true}};
  for (const Row& r : rows) EXPECT_EQ(scrolledFromBottom(r.from, r.d), r.to) << r.from << " " << r.d;
}

TEST(PanelRules, RowTexts) {
  AgentMessage user = AgentMessage::make(AgentMessage::Role::user,
                                         {AgentContentBlock::makeText("one"), AgentContentBlock::makeText("two")});
  // Text blocks are joined by a single newline here, but by a blank line in copyableText below.
  EXPECT_EQ(*bubbleText(user), QStringLiteral("one\ntwo"));
  AgentMessage results = AgentMessage::make(AgentMessage::Role::user, {AgentContentBlock::makeToolResult("T", {}, false)});
  // A user message made of tool results alone has no text, so it gets no bubble, not an empty one.
  EXPECT_FALSE(bubbleText(results));
  // Bounded: cut at the bound, never inside a character, and marked.
  const struct {
    std::vector<std::string> texts;
    // Counted in UTF-8 bytes, with the joining newlines included and the ellipsis not. "one\ntwo"
    // takes 7, so it is whole at 7 and loses its last letter at 6. For "ab\nцвіт" at 6, the third
    // letter of the line break and "ц" end at byte 5 and "в" would end at 7, so the cut falls back
    // to 5.
    size_t bound;
    std::string drawn;
  } bounded[] = {
      {{"one", "two"}, 7, "one\ntwo"},
      {{"one", "two"}, 6, "one\ntw…"},
      {{"one", "two"}, 3, "one…"},
      {{"один"}, 3, "о…"},  // two bytes a letter
      {{"ab", "цвіт"}, 6, "ab\nц…"},
      {{"", ""}, 0, "…"},
  };
  for (const auto& r : bounded) {
    std::vector<AgentContentBlock> blocks;
    for (const std::string& t : r.texts) blocks.push_back(AgentContentBlock::makeText(t));
    const auto drawn = bubbleText(AgentMessage::make(AgentMessage::Role::user, std::move(blocks)), r.bound);
    // Must stop before the dereference. Even two empty texts give a value: their joining newline
    // is one byte, over the bound of 0, so just the mark is drawn.
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->toStdString(), r.drawn) << r.bound;
  }
  AgentMessage assistant = AgentMessage::make(
      AgentMessage::Role::assistant, {AgentContentBlock::makeText("first"), AgentContentBlock::makeReasoning("hidden"),
                                      AgentContentBlock::makeToolUse("T", "x", "{}"), AgentContentBlock::makeText("second")});
  // Reasoning and tool use between the two texts are left out and leave no extra gap.
  EXPECT_EQ(copyableText(assistant), QStringLiteral("first\n\nsecond"));

  // The title is the first line that isn't empty, without its bold marks.
  EXPECT_EQ(reasoningTitle(QStringLiteral("\n\n**Plan** first step\nmore")), QStringLiteral("Plan first step"));
  // Marks go in pairs, so of three asterisks one is left over.
  EXPECT_EQ(withoutBoldMarks(QStringLiteral("a***b")), QStringLiteral("a*b"));
  EXPECT_EQ(reasoningTitle(QStringLiteral("\n\n\n")), QString());
}

TEST(PanelRules, ArgumentsArePrettyPrintedOrNone) {
  // Broken JSON, bare values and empty objects all come out as the same placeholder; arrays, even
  // empty ones, are printed, as the last checks show.
  for (const char* none : {"", "{}", "{\"a\":", "42", "\"text\"", "null", "  {}  "})
    EXPECT_EQ(prettyPrinted(none), QStringLiteral("(no args)")) << none;
  const QString pretty = prettyPrinted(R"({"clip":"C1","at":2.5})");
  // Three newlines are those after the opening brace and after each of the two members; a trailing
  // newline would make it four.
  EXPECT_EQ(pretty.count(QLatin1Char('\n')), 3) << pretty.toStdString();
  EXPECT_TRUE(pretty.contains(QStringLiteral("    \"clip\": \"C1\"")));
  EXPECT_NE(prettyPrinted("[1]"), QStringLiteral("(no args)"));
  EXPECT_EQ(prettyPrinted("[]"), QStringLiteral("[]"));
}

// The rows that open are http, https and mailto. Local files, scripts, inline data and other
// schemes are refused, including one named like the program.
TEST(PanelRules, OnlyWebAndMailLinksOpen) {
  struct Row {
    const char* url;
    bool opens;
  } rows[] = {{"https://example.org", true}, {"http://example.org/a?b", true}, {"mailto:a@example.org", true},
              {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"ftp://x", false},
              {"tremvalo://open", false},    {"data:text/html,x", false}};
  for (const Row& r : rows) EXPECT_EQ(isOpenableLink(QUrl(QString::fromUtf8(r.url))), r.opens) << r.url;
}

TEST(PanelRules, MentionQueryRule) {
  struct Row {
    std::string draft;
    // An empty query and none are different: a bare "@" has begun a mention with nothing typed
    // yet, while nullopt means no mention is being typed.
    std::optional<std::string> query;
  } rows[] = {{"@", ""},           {"see @cl", "cl"},   {"mail@x", std::nullopt}, {"@a @b", "b"},
              {"@clip x", std::nullopt}, {"hi\n@x", "x"}, {"no at", std::nullopt}, {"tab\t@y", "y"},
              {"@ ", std::nullopt}};
  // The query runs from the last "@" to the end of the draft. That "@" must open the draft or
  // follow whitespace, which rules out "mail@x", and whitespace after it ends the query, which
  // rules out "@clip x".
  for (const Row& r : rows) EXPECT_EQ(mentionQuery(r.draft), r.query) << r.draft;
}

TEST(PanelRules, CandidatesFilterByTabAndDisplayName) {
  std::vector<MediaAssetRef> assets = {asset("My clip", ClipType::video), asset("photo one", ClipType::image),
                                       asset("voice", ClipType::audio), asset("My  clip - final", ClipType::video)};
  auto names = [](const std::vector<MediaAssetRef>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a->name());
    return out;
  };
  // The query is matched against the display form, not the raw name: case is ignored and a run of
  // spaces counts as one hyphen, so "my-clip" finds "My  clip - final" too. The order of the
  // assets is kept.
  EXPECT_EQ(names(mentionCandidates(assets, MentionTab::all, std::string("my-clip"))),
            (std::vector<std::string>{"My clip", "My  clip - final"}));
  EXPECT_EQ(names(mentionCandidates(assets, MentionTab::image, std::string(""))), (std::vector<std::string>{"photo one"}));
  // Tab and query must both hold: the names with "my" are videos, and the one audio asset is
  // "voice".
  EXPECT_TRUE(mentionCandidates(assets, MentionTab::audio, std::string("my")).empty());
  std::vector<MediaAssetRef> many;
  for (int i = 0; i < 60; ++i) many.push_back(asset("clip " + std::to_string(i)));
  // The list is capped at 50 by keeping the first ones, so of 60 clips the last kept is number 49.
  EXPECT_EQ(mentionCandidates(many, MentionTab::all, std::nullopt).size(), 50u);
  EXPECT_EQ(mentionCandidates(many, MentionTab::all, std::nullopt).back()->name(), "clip 49");
}

TEST(PanelRules, PickingReplacesTheQueryWithTheToken) {
  const auto clip = asset("Clip 1");
  Picked p = pickMention("see @cl", {}, *clip);
  // Everything from the "@" is replaced by the token and a space. That space ends the query, so
  // the check on mentionQuery below finds none open.
  EXPECT_EQ(p.draft, "see @Clip-1 ");
  ASSERT_EQ(p.mentions.size(), 1u);
  EXPECT_EQ(p.mentions[0].displayName, "Clip-1");
  EXPECT_EQ(p.mentions[0].mediaRef, clip->id());
  EXPECT_FALSE(p.mentions[0].clipId);
  EXPECT_FALSE(mentionQuery(p.draft));
  // No "@": appended; the same asset again is a second mention.
  Picked again = pickMention(p.draft + "and ", p.mentions, *clip);
  // The earlier mentions are passed back in and kept, and the same asset isn't merged with its
  // first mention.
  EXPECT_EQ(again.mentions.size(), 2u);
  EXPECT_EQ(again.mentions[1].displayName, "Clip-1");
  // Nothing is put between the draft and an appended token, so a wanted space must already be in
  // the draft.
  EXPECT_EQ(pickMention("plain", {}, *clip).draft, "plain@Clip-1 ");
}

TEST(PanelRules, HighlightAndTabsMove) {
  // The highlight doesn't wrap: a step past either end, or in an empty list, gives nullopt. The
  // tabs below do wrap, and their second argument reverses the direction.
  EXPECT_EQ(movedHighlight(0, -1, 3), std::nullopt);
  EXPECT_EQ(movedHighlight(2, +1, 3), std::nullopt);
  EXPECT_EQ(movedHighlight(1, +1, 3), 2);
  EXPECT_EQ(movedHighlight(0, +1, 0), std::nullopt);
  EXPECT_EQ(cycled(MentionTab::audio, false), MentionTab::all);
  EXPECT_EQ(cycled(MentionTab::all, true), MentionTab::audio);
  EXPECT_EQ(cycled(MentionTab::video, false), MentionTab::image);
  EXPECT_EQ(emptyCandidatesText(MentionTab::all, {}), QStringLiteral("No media"));
  EXPECT_EQ(emptyCandidatesText(MentionTab::video, {}), QStringLiteral("No video clips"));
  // With a query the text quotes it in place of naming the tab's kind.
  EXPECT_EQ(emptyCandidatesText(MentionTab::audio, QStringLiteral("zz")), QStringLiteral("No matches for \"zz\""));
  EXPECT_EQ(kindWord(ClipType::image), QStringLiteral("image"));
  EXPECT_EQ(label(MentionTab::image), QStringLiteral("Image"));
}

TEST(PanelRules, KeyTable) {
  using E = KeyEffect;
  // Going by these constants, the flags are in order: picker open, candidates present, dictation
  // running, sending possible. Both open contexts also allow sending, so the rows prove that the
  // picker comes first: Return with no candidates has no effect rather than sending the draft.
  const KeyContext open{true, true, false, true}, openEmpty{true, false, false, true};
  const KeyContext closedCanSend{false, false, false, true}, closedCannot{false, false, false, false};
  const KeyContext recording{false, false, true, false};
  struct Row {
    PromptKey key;
    KeyPhase phase;
    bool shift;
    KeyContext context;
    // An effect and a flag that are independent: `none` occurs with both true and false. With the
    // picker closed, Return sends on a first press without Shift, and a repeat of a held key
    // doesn't send again.
    KeyOutcome out;
  } rows[] = {
      {PromptKey::returnKey, KeyPhase::down, false, open, {E::pick, true}},
      {PromptKey::returnKey, KeyPhase::down, true, open, {E::pick, true}},
      {PromptKey::returnKey, KeyPhase::down, false, openEmpty, {E::none, true}},
      {PromptKey::up, KeyPhase::repeat, false, open, {E::highlightUp, true}},
      {PromptKey::down, KeyPhase::down, false, open, {E::highlightDown, true}},
      {PromptKey::other, KeyPhase::repeat, false, open, {E::none, true}},
      {PromptKey::other, KeyPhase::down, false, open, {E::none, false}},
      {PromptKey::escape, KeyPhase::down, false, open, {E::closePicker, true}},
      {PromptKey::tab, KeyPhase::down, true, open, {E::cycleTabReverse, true}},
      {PromptKey::tab, KeyPhase::down, false, closedCanSend, {E::none, false}},
      {PromptKey::returnKey, KeyPhase::down, false, closedCanSend, {E::stopDictationAndSend, true}},
      {PromptKey::returnKey, KeyPhase::down, true, closedCanSend, {E::none, false}},
      {PromptKey::returnKey, KeyPhase::down, false, closedCannot, {E::none, false}},
      {PromptKey::returnKey, KeyPhase::repeat, false, closedCanSend, {E::none, false}},
      {PromptKey::escape, KeyPhase::down, false, recording, {E::stopDictation, true}},
      {PromptKey::escape, KeyPhase::down, false, closedCannot, {E::none, false}},
  };
  // Indexed so that a failure names its row, counted from 0.
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(handleKey(rows[i].key, rows[i].phase, rows[i].shift, rows[i].context), rows[i].out) << "row " << i;
}

TEST(PanelRules, DictationBaseAndImportableUrls) {
  // The trailing whitespace shrinks to one space, so dictated words can be appended directly. An
  // empty draft stays empty, and a draft that ends in a picked token already has its space.
  EXPECT_EQ(dictationBase("hello  \n"), "hello ");
  EXPECT_EQ(dictationBase("hello  \n") + "world", "hello world");
  EXPECT_EQ(dictationBase(""), "");
  EXPECT_EQ(dictationBase("   "), " ");
  EXPECT_EQ(dictationBase("see @Clip-1 "), "see @Clip-1 ");
  const auto urls = importableUrls({QUrl::fromLocalFile("/tmp/a.mp4"), QUrl("https://example.org/b.mp4"),
                                    QUrl::fromLocalFile("/tmp/c.png")});
  // Web addresses are dropped and local files keep their order, so the PNG moves up to index 1.
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[1].toLocalFile(), QStringLiteral("/tmp/c.png"));
}

// ---- Markdown ----

TEST(Markdown, TableSeparators) {
  using A = TableAlignment;
  // A colon tells the side: none is left, both is centre, one at the end is right.
  EXPECT_EQ(markdown::parseTableSeparator(QStringLiteral("|---|:--:|--:|")),
            (std::vector<A>{A::left, A::center, A::right}));
  // The outer pipes may be missing and one hyphen per cell is enough.
  EXPECT_EQ(markdown::parseTableSeparator(QStringLiteral("- | -")), (std::vector<A>{A::left, A::left}));
  EXPECT_EQ(markdown::parseTableSeparator(QStringLiteral("|-|")), (std::vector<A>{A::left}));
  // Each cell needs a hyphen and nothing but colons around it, and the line needs a pipe: a bare
  // "---" is no separator.
  for (const char* not_ : {"|:|", "| |", "---", "|a|"})
    EXPECT_FALSE(markdown::parseTableSeparator(QString::fromUtf8(not_))) << not_;
}

TEST(Markdown, RowSplitting) {
  using V = std::vector<QString>;
  EXPECT_EQ(markdown::splitTableRow(QStringLiteral("| a | b |")), (V{"a", "b"}));
  EXPECT_EQ(markdown::splitTableRow(QStringLiteral("a | b")), (V{"a", "b"}));
  // The doubled backslash is one in the text; an escaped pipe stays in its cell and loses the
  // backslash.
  EXPECT_EQ(markdown::splitTableRow(QStringLiteral("| x \\| y | z |")), (V{"x | y", "z"}));
  EXPECT_EQ(markdown::splitTableRow(QStringLiteral("| a || b |")), (V{"a", "", "b"}));
  // A lone pipe has no cells, while two pipes enclose one empty cell.
  EXPECT_EQ(markdown::splitTableRow(QStringLiteral("|")), V{});
  EXPECT_EQ(markdown::splitTableRow(QStringLiteral("||")), (V{""}));
}

// One to six hashes, then a space and some title. A tab in place of the space doesn't count, and
// blanks at the title's end are dropped.
TEST(Markdown, Headings) {
  EXPECT_EQ(markdown::parseHeading(QStringLiteral("# Title ")), std::make_pair(1, QStringLiteral("Title")));
  EXPECT_EQ(markdown::parseHeading(QStringLiteral("###### six"))->first, 6);
  for (const char* not_ : {"####### seven", "#nospace", "###", "#\ttab"})
    EXPECT_FALSE(markdown::parseHeading(QString::fromUtf8(not_))) << not_;
}

TEST(Markdown, BlocksOfAReply) {
  const QString text = QStringLiteral(
      "Intro line\n\n- item *one*\n## Plan\nafter\n```BASH\necho hi\n  indented\n```\n| h1 | h2 |\n|:-|--:|\n| a | b | c |\n| "
      "only |\n\ntail ####### not\n```\nunclosed\nstill code");
  const markdown::Blocks blocks = markdown::parse(text);
  // Prose, code, table, prose, code. The list item and the heading don't start blocks of their own
  // but are runs within the first prose.
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0].kind, Block::Kind::prose);
  // The heading gets a blank line on both sides though the source has single newlines. The list
  // dash stays as text.
  EXPECT_EQ(blocks[0].prose.text, QStringLiteral("Intro line\n\n- item one\n\nPlan\n\nafter"));
  // The heading run carries the level's font.
  const int plan = int(blocks[0].prose.text.indexOf(QStringLiteral("Plan")));
  EXPECT_EQ(formatAt(blocks[0].prose, plan).fontPointSize(), 16);
  EXPECT_TRUE(formatAt(blocks[0].prose, int(blocks[0].prose.text.indexOf(QStringLiteral("one")))).fontItalic());
  EXPECT_EQ(blocks[1].kind, Block::Kind::code);
  EXPECT_EQ(blocks[1].language, QStringLiteral("BASH"));
  // The fences and the newline before the closing one are not part of the code; the indentation
  // is.
  EXPECT_EQ(blocks[1].code, QStringLiteral("echo hi\n  indented"));
  ASSERT_EQ(blocks[2].kind, Block::Kind::table);
  EXPECT_EQ(blocks[2].alignments, (std::vector<TableAlignment>{TableAlignment::left, TableAlignment::right}));
  ASSERT_EQ(blocks[2].rows.size(), 2u);
  EXPECT_EQ(blocks[2].rows[0].size(), 2u);  // cut to the header
  EXPECT_EQ(blocks[2].rows[1][1].text, QString());  // padded
  // The empty line that ends the table opens the next prose, hence the leading newline.
  EXPECT_EQ(blocks[3].prose.text, QStringLiteral("\ntail ####### not"));
  // A bare fence has no language, and one that is never closed runs to the end of the text.
  EXPECT_FALSE(blocks[4].language);
  EXPECT_EQ(blocks[4].code, QStringLiteral("unclosed\nstill code"));
}

TEST(Markdown, InlineRunsKeepEveryCharacterAndLiteralBlocks) {
  const markdown::StyledText t = markdown::parseInline(
      QStringLiteral("**bold** _em_ `co*de` ~~gone~~  two\n> quote \\*lit\\* [site](https://example.org) "
                     "[run](file:///bin/sh) <mailto:a@example.org>"));
  // Double spaces, the newline and the quote mark survive, and the asterisk inside the code span
  // is no mark. The positions checked below count in this text, not in the source: "bold" starts
  // at 0, "em" at 5, "co*de" at 8, and 15 falls inside "gone".
  EXPECT_EQ(t.text, QStringLiteral("bold em co*de gone  two\n> quote *lit* site run mailto:a@example.org"));
  EXPECT_EQ(formatAt(t, 0).fontWeight(), QFont::Bold);
  EXPECT_TRUE(formatAt(t, 5).fontItalic());
  EXPECT_TRUE(formatAt(t, 8).fontFixedPitch());
  EXPECT_TRUE(formatAt(t, 15).fontStrikeOut());
  const int site = int(t.text.indexOf(QStringLiteral("site")));
  EXPECT_EQ(formatAt(t, site).anchorHref(), QStringLiteral("https://example.org"));
  // A link of another scheme is its label as text.
  EXPECT_FALSE(formatAt(t, int(t.text.indexOf(QStringLiteral("run")))).isAnchor());
  // A link in angle brackets shows its address as the text, without the brackets.
  EXPECT_EQ(formatAt(t, int(t.text.indexOf(QStringLiteral("mailto")))).anchorHref(), QStringLiteral("mailto:a@example.org"));
  // Unmatched marks stay literal.
  EXPECT_EQ(markdown::parseInline(QStringLiteral("2 * 3 and a_b_c and `open")).text,
            QStringLiteral("2 * 3 and a_b_c and `open"));
  // Three marks set both styles on the same character, which formatAt merges.
  const markdown::StyledText both = markdown::parseInline(QStringLiteral("***x***"));
  EXPECT_EQ(both.text, QStringLiteral("x"));
  EXPECT_EQ(formatAt(both, 0).fontWeight(), QFont::Bold);
  EXPECT_TRUE(formatAt(both, 0).fontItalic());
}

// A reply streamed a character at a time is parsed from its last parse;
// each step must give what parsing the whole text gives. The texts grow
// into what changes earlier blocks: a prose line that becomes a table's
// header when the separator arrives, a fence that closes, table rows that
// end, headings and marks that close on a later line.
TEST(Markdown, AGrowingTextParsesAsTheWholeText) {
  // In the second text the last fence stays open, so the table lines after it must remain code at
  // each step. All three are ASCII, so a step never splits a character.
  const char* texts[] = {
      "Intro\n| a | b |\n|--|:-:|\n| 1 | 2 |\n| 3 |\n\nafter **bold\nstill** end\n",
      "## Plan\ntext `co\nde` and\n```bash\necho 1\n```\n```\nopen\n| x | y |\n|-|-|\n",
      "a | b\n|-|\nrow | r\n\n# T\n\n```\n```\n| h |\n|---|\n| c \\| d |\n\ntail",
  };
  for (const char* raw : texts) {
    const QString text = QString::fromUtf8(raw);
    QString shown;
    markdown::Blocks blocks;
    for (qsizetype n = 1; n <= text.size(); ++n) {
      const QString next = text.left(n);
      // `blocks` must be the parse of exactly `shown`; both start out empty. Each step builds on
      // the previous carried result, not on a fresh parse, so an error that a step leaves behind
      // shows up later.
      markdown::Blocks carried = markdown::parseAppended(next, shown, blocks);
      // Stops at the first difference, as later steps would start from wrong blocks.
      ASSERT_EQ(carried, markdown::parse(next)) << next.toStdString();
      shown = next;
      // Moved after the comparison, which still needs `carried`, and together with `shown`, so the
      // pair stays in step.
      blocks = std::move(carried);
    }
  }
}

TEST(Markdown, TheCacheParsesEachTextOnce) {
  // A varying text, since a fixed one would already be cached when the test is repeated in the
  // same process.
  const QString text = QStringLiteral("# cached %1").arg(std::rand());
  // The counter runs on across tests, so just the difference from here means anything.
  const int before = markdown::parseCount();
  const auto first = markdown::cachedParse(text);
  const auto second = markdown::cachedParse(text);
  EXPECT_EQ(first, second);
  EXPECT_EQ(markdown::parseCount(), before + 1);
  // One added character makes another text, which has to be parsed itself.
  markdown::cachedParse(text + QStringLiteral("!"));
  EXPECT_EQ(markdown::parseCount(), before + 2);
}

}  // namespace
}  // namespace tremvalo::agent::panel
