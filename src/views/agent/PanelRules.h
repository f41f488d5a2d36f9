#pragma once
// The agent panel's rules that need no window: what may be sent, how the
// "@" query is read from the draft, which assets the picker offers and
// what picking one does, the prompt box's key table, the tab and chip
// texts, the starter prompts, the call to action of a failed run, the
// tool-results map, the scroll flag's hysteresis and the texts a message
// row shows. The widgets call these and draw what they answer.
// Values only; main thread or any.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QString>
#include <QUrl>

#include "core/models/ClipType.h"
#include "engine/editor/SessionTypes.h"
#include "services/agent/AgentMention.h"
#include "services/agent/AgentMessage.h"
#include "services/agent/ChatSession.h"
#include "services/agent/clients/TremvaloClient.h"

namespace tremvalo::agent::panel {

// ---- Frame ----
inline constexpr int kHeavyChatTokens = 2000;
inline constexpr double kFooterMaxWidth = 640;
inline constexpr double kFooterSideMargin = 12;

// Whether the composed prompt may be sent now.
bool canSend(bool isStreaming, bool signedIn, const std::string& draft);
// The prompt box's width in a panel of `panelWidth` points.
double promptBoxWidth(double panelWidth);

// ---- Tabs, chip, history ----
// At most 20 user-perceived characters, then "…".
QString tabTitle(const std::string& title);
// The count in the locale's integer format (grouping, no decimals).
QString formattedTokens(int64_t tokens);
QString tokensChipTooltip(int64_t tokens);
// All chats, most recently updated first; equal times keep the list order.
std::vector<ChatSession> historyOrder(const std::vector<ChatSession>& sessions);

// ---- Empty state and notices ----
struct StarterPrompt {
  QString title;
  QString systemImage;
  QString prompt;
};
// The fourteen starter prompts, in order; built once.
const std::vector<StarterPrompt>& starterPrompts();

enum class ErrorAction { viewPlans, retry, signIn, providerSettings, newChatCarryingOn };
struct ErrorCTA {
  QString label;
  ErrorAction action;
};
std::optional<ErrorCTA> errorCTA(const std::optional<TremvaloClientError>& error);

// ---- Message list ----
struct ToolRunResult {
  std::vector<ToolResult::Block> content;
  bool isError = false;
  bool operator==(const ToolRunResult&) const = default;
};
using ToolResults = std::unordered_map<std::string, ToolRunResult>;
// Tool-use id to result, from the user messages in order (a later result
// for the same id wins).
ToolResults toolResults(const std::vector<AgentMessage>& messages);

// The "scrolled away from the bottom" flag after the distance changed to d
// points: it sets past 120 and clears under 40.
bool scrolledFromBottom(bool current, double distance);
inline constexpr double kClearDistance = 40;
inline constexpr double kSetDistance = 120;

// ---- Message rows ----
// The text blocks of a user or system message joined by one line feed;
// none when it has no text block. Past maxBytes (UTF-8) the text is cut
// between characters and ends in "…": a bubble draws a bounded text
// however many blocks the message holds.
std::optional<QString> bubbleText(const AgentMessage& message, size_t maxBytes = SIZE_MAX);
// The assistant's text blocks joined by an empty line.
QString copyableText(const AgentMessage& message);
// Every non-overlapping "**" removed.
QString withoutBoldMarks(const QString& text);
// The collapsed title of a reasoning block: its first non-empty line
// without "**".
QString reasoningTitle(const QString& text);
// The arguments of a tool call as indented JSON; "(no args)" for invalid,
// bare, empty or "{}" input.
QString prettyPrinted(const std::string& inputJSON);
// Only these schemes open from a reply; any other link shows as text.
bool isOpenableLink(const QUrl& url);

// ---- Prompt box ----
enum class MentionTab { all, video, image, audio };
inline constexpr MentionTab kMentionTabs[] = {MentionTab::all, MentionTab::video, MentionTab::image, MentionTab::audio};
QString label(MentionTab tab);
QString emptyCandidatesText(MentionTab tab, const QString& query);
MentionTab cycled(MentionTab tab, bool reverse);

inline constexpr size_t kMentionCandidateLimit = 50;
// The text after the draft's last "@" when it opens a query.
std::optional<std::string> mentionQuery(const std::string& draft);
std::vector<MediaAssetRef> mentionCandidates(const std::vector<MediaAssetRef>& assets, MentionTab tab,
                                             const std::optional<std::string>& query);
// Picking `asset`: the draft with the "@" query replaced by the token, and
// the mentions with the new one appended.
struct Picked {
  std::string draft;
  std::vector<AgentMention> mentions;
};
Picked pickMention(const std::string& draft, std::vector<AgentMention> mentions, const MediaAsset& asset);
// The highlight after a step of +1 or -1 (clamped); none when it stays.
std::optional<int> movedHighlight(int current, int step, size_t candidateCount);
// The asset type's word.
QString kindWord(ClipType type);

// The prompt box's key table.
enum class KeyPhase { down, repeat };
enum class PromptKey { up, down, returnKey, escape, tab, other };
enum class KeyEffect { none, highlightUp, highlightDown, pick, closePicker, stopDictation, stopDictationAndSend, cycleTab,
                       cycleTabReverse };
struct KeyOutcome {
  KeyEffect effect = KeyEffect::none;
  bool handled = false;
  bool operator==(const KeyOutcome&) const = default;
};
struct KeyContext {
  bool pickerOpen = false;
  bool highlightValid = false;  // the highlighted index names a candidate
  bool recording = false;
  bool canSend = false;
};
KeyOutcome handleKey(PromptKey key, KeyPhase phase, bool shift, const KeyContext& context);

// What a dictation starts from: the trimmed draft and one space, or empty.
std::string dictationBase(const std::string& draft);

// ---- Drop and paste ----
// Only local files are imported; any other address is skipped.
std::vector<QUrl> importableUrls(const QList<QUrl>& urls);

}  // namespace tremvalo::agent::panel
