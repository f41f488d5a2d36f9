#include "services/agent/AgentMention.h"

#include "core/platform/base/Uuid.h"
#include "core/platform/json/JsonWriter.h"
#include "core/utilities/Timecode.h"
#include "services/agent/Graphemes.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::agent {

AgentTimelineRangeMention::AgentTimelineRangeMention(const TimelineRangeSelection& range, int64_t rate)
    : startFrame(std::min(range.startFrame, range.endFrame)),
      endFrame(std::max(range.startFrame, range.endFrame)),
      fps(rate) {
  durationFrames = endFrame - startFrame;
  startTimecode = formatTimecode(startFrame, fps);
  endTimecode = formatTimecode(endFrame, fps);
  durationTimecode = formatTimecode(durationFrames, fps);
}

Json AgentTimelineRangeMention::summary() const { return toJson(*this); }

std::string AgentMention::makeDisplayName(const std::string& name) {
  std::string out;
  bool inRun = false;
  for (const std::string& c : graphemes::split(name)) {
    if (c == "-" || graphemes::isWhitespace(c)) {
      if (!inRun) out += '-';
      inRun = true;
    } else {
      out += c;
      inRun = false;
    }
  }
  const size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

Json toJson(const AgentTimelineRangeMention& r) {
  Json j = Json::object();
  j["startFrame"] = r.startFrame;
  j["endFrame"] = r.endFrame;
  j["durationFrames"] = r.durationFrames;
  j["fps"] = r.fps;
  j["startTimecode"] = r.startTimecode;
  j["endTimecode"] = r.endTimecode;
  j["durationTimecode"] = r.durationTimecode;
  j["rangeSemantics"] = r.rangeSemantics;
  return j;
}

Json toJson(const AgentMention& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["displayName"] = m.displayName;
  if (m.mediaRef) j["mediaRef"] = *m.mediaRef;
  if (m.type) j["type"] = std::string(toString(*m.type));
  if (m.clipId) j["clipId"] = *m.clipId;
  if (m.timelineRange) j["timelineRange"] = toJson(*m.timelineRange);
  return j;
}

json::Decoded<AgentTimelineRangeMention> timelineRangeMentionFromJson(const Json& value) {
  using json::Field;
  json::ObjectReader r(value);
  AgentTimelineRangeMention out;
  out.startFrame = r.read<int64_t>("startFrame", Field::required).value_or(0);
  out.endFrame = r.read<int64_t>("endFrame", Field::required).value_or(0);
  out.durationFrames = r.read<int64_t>("durationFrames", Field::required).value_or(0);
  out.fps = r.read<int64_t>("fps", Field::required).value_or(0);
  out.startTimecode = r.read<std::string>("startTimecode", Field::required).value_or("");
  out.endTimecode = r.read<std::string>("endTimecode", Field::required).value_or("");
  out.durationTimecode = r.read<std::string>("durationTimecode", Field::required).value_or("");
  out.rangeSemantics = r.read<std::string>("rangeSemantics", Field::required).value_or("");
  return r.finish(std::move(out));
}

json::Decoded<AgentMention> mentionFromJson(const Json& value) {
  using json::Field;
  json::ObjectReader r(value);
  AgentMention out;
  const std::string id = r.read<std::string>("id", Field::required).value_or("");
  out.displayName = r.read<std::string>("displayName", Field::required).value_or("");
  out.mediaRef = r.read<std::string>("mediaRef", Field::optional);
  out.type = r.readEnum<ClipType>("type", &clipTypeFromString, Field::optional);
  out.clipId = r.read<std::string>("clipId", Field::optional);
  out.timelineRange = r.record("timelineRange", &timelineRangeMentionFromJson, Field::optional);
  if (r.failed()) return unexpected(r.error());
  out.id = uuid::canonical(id);
  if (out.id.empty())
    return unexpected(json::DecodeError{json::DecodeError::Kind::dataCorrupted, "id", "Attempted to decode UUID from invalid UUID string."});
  return out;
}

namespace AgentMentionContext {

namespace {

Json clipSummary(const std::string& clipId, const EditorViewModel* editor) {
  Json j = Json::object();
  j["clipId"] = clipId;
  if (!editor) {
    j["error"] = "editor unavailable";
    return j;
  }
  const auto location = editor->findClip(clipId);
  if (!location) {
    j["error"] = "clip not found";
    return j;
  }
  const Timeline& timeline = editor->activeTimeline();
  const Track& track = timeline.tracks[size_t(location->trackIndex)];
  const Clip& clip = track.clips[size_t(location->clipIndex)];
  j["mediaRef"] = clip.mediaRef;
  j["mediaType"] = std::string(toString(clip.mediaType));
  j["sourceClipType"] = std::string(toString(clip.sourceClipType));
  j["label"] = editor->clipDisplayLabel(clip);
  j["trackIndex"] = location->trackIndex;
  j["trackType"] = std::string(toString(track.type));
  j["startFrame"] = clip.startFrame;
  j["endFrame"] = clip.startFrame + clip.durationFrames;
  j["durationFrames"] = clip.durationFrames;
  j["trimStartFrame"] = clip.trimStartFrame;
  j["trimEndFrame"] = clip.trimEndFrame;
  j["speed"] = clip.speed;
  return j;
}

Json mentionEntry(const AgentMention& m, const EditorViewModel* editor) {
  Json j = Json::object();
  j["mention"] = m.token();
  if (m.timelineRange) {
    j["kind"] = "timelineRange";
    j["timelineRange"] = m.timelineRange->summary();
    return j;
  }
  j["kind"] = m.clipId ? "timelineClip" : "mediaAsset";
  if (m.mediaRef) j["mediaRef"] = *m.mediaRef;
  if (m.type) j["type"] = std::string(toString(*m.type));
  if (m.clipId) {
    j["clipId"] = *m.clipId;
    j["clip"] = clipSummary(*m.clipId, editor);
  }
  return j;
}

std::vector<std::string> mentionNotes(const std::vector<AgentMention>& mentions) {
  bool clips = false, ranges = false;
  for (const AgentMention& m : mentions) {
    clips = clips || m.clipId.has_value();
    ranges = ranges || m.timelineRange.has_value();
  }
  std::vector<std::string> notes;
  if (clips)
    notes.push_back(
        "Entries with \"clipId\" refer to timeline clips; use clipId for timeline edits and pass it to "
        "inspect_media when inspecting visible source media.");
  if (ranges)
    notes.push_back(
        "Entries with \"timelineRange\" refer to selected timeline time spans; their frame ranges are "
        "half-open: startFrame inclusive, endFrame exclusive.");
  return notes;
}

}  // namespace

std::vector<AgentMention> referencedMentions(const std::vector<AgentMention>& mentions, const std::string& text) {
  std::vector<AgentMention> kept;
  for (const AgentMention& m : mentions)
    if (text.find(m.token()) != std::string::npos) kept.push_back(m);
  return kept;
}

std::string hint(const std::vector<AgentMention>& mentions, const EditorViewModel* editor) {
  Json entries = Json::array();
  for (const AgentMention& m : mentions) entries.push_back(mentionEntry(m, editor));
  std::string text = "Referenced assets and timeline context in this message: ";
  json::writeTo(text, entries, {.pretty = false, .sortedKeys = true, .escapeSlashes = true});
  text += ".";
  for (const std::string& note : mentionNotes(mentions)) text += " " + note;
  return text;
}

std::optional<std::string> inlineNote(const InlinedMentions& inlined) {
  std::vector<std::string> sentences;
  if (!inlined.inlinedRefs.empty()) {
    std::string s = "These mentioned images are attached inline as image blocks \u2014 do not call inspect_media for them: ";
    bool first = true;
    for (const std::string& ref : inlined.inlinedRefs) {  // std::set: ascending by bytes
      if (!first) s += ", ";
      s += ref;
      first = false;
    }
    sentences.push_back(s + ".");
  }
  if (!inlined.failedRefs.empty()) {
    std::string s =
        "These images could not be attached; tell the user the image could not be read rather than describing it: ";
    bool first = true;
    for (const auto& [ref, reason] : inlined.failedRefs) {
      if (!first) s += ", ";
      s += ref + " (" + reason + ")";
      first = false;
    }
    sentences.push_back(s + ".");
  }
  if (sentences.empty()) return std::nullopt;
  std::string note = sentences[0];
  for (size_t i = 1; i < sentences.size(); ++i) note += " " + sentences[i];
  return note;
}

}  // namespace AgentMentionContext

}  // namespace tremvalo::agent
