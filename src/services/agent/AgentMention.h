#pragma once
// The "@" references of a prompt: a media-library item, a timeline clip or
// a selected span of the timeline. In the prompt a mention is the token
// "@" + display name + " "; beside the text it travels with the user
// message as an AgentMention. AgentMentionContext turns a message's
// mentions into the context text the model reads with it, and says which
// mentioned images went along inline.
//
// The records are stored inside chat messages (their JSON form is a file
// format). hint() reads the session and runs on the main thread; the rest
// is pure.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/models/ClipType.h"
#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"
#include "engine/editor/SessionTypes.h"

namespace tremvalo {
class EditorViewModel;
}

namespace tremvalo::agent {

struct AgentTimelineRangeMention {
  int64_t startFrame = 0;
  int64_t endFrame = 0;  // exclusive
  int64_t durationFrames = 0;
  int64_t fps = 0;
  std::string startTimecode;
  std::string endTimecode;
  std::string durationTimecode;
  std::string rangeSemantics = "startInclusiveEndExclusive";

  AgentTimelineRangeMention() = default;
  // The frames in either order; timecodes at the given rate.
  AgentTimelineRangeMention(const TimelineRangeSelection& range, int64_t fps);
  // All eight fields.
  Json summary() const;
  bool operator==(const AgentTimelineRangeMention&) const = default;
};

struct AgentMention {
  std::string id;
  std::string displayName;
  std::optional<std::string> mediaRef;
  std::optional<ClipType> type;
  std::optional<std::string> clipId;
  std::optional<AgentTimelineRangeMention> timelineRange;

  // A run of white space and "-" becomes one "-"; "-" trimmed at both ends.
  static std::string makeDisplayName(const std::string& name);
  std::string token() const { return "@" + displayName; }
  bool operator==(const AgentMention&) const = default;
};

Json toJson(const AgentTimelineRangeMention& range);
Json toJson(const AgentMention& mention);
json::Decoded<AgentTimelineRangeMention> timelineRangeMentionFromJson(const Json& value);
json::Decoded<AgentMention> mentionFromJson(const Json& value);

namespace AgentMentionContext {

struct InlinedMentions {
  std::vector<Json> imageBlocks;
  std::set<std::string> inlinedRefs;
  std::map<std::string, std::string> failedRefs;  // reference -> reason
};

// The mentions whose token occurs in the text (case-sensitive substring).
std::vector<AgentMention> referencedMentions(const std::vector<AgentMention>& mentions, const std::string& text);
// "Referenced assets and timeline context in this message: [...]." and the
// guidance sentences. A clip's facts are read from the session now.
std::string hint(const std::vector<AgentMention>& mentions, const EditorViewModel* editor);
// Which mentioned images were attached inline and which could not be read.
std::optional<std::string> inlineNote(const InlinedMentions& inlined);

}  // namespace AgentMentionContext

}  // namespace tremvalo::agent
