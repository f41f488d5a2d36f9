// Attaching library items, timeline clips and the selected range to the
// prompt as "@" mentions with names unique among the attached ones.
#include <set>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Uuid.h"
#include "core/utilities/Timecode.h"
#include "services/agent/AgentService.h"
#include "services/agent/Graphemes.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::agent {

// A wanted clip copied out of its track together with both labels. attachMentions gathers these
// first, then names them one by one while the draft and the mention list change.
struct AgentService::ClipMentionReference {
  Clip clip;
  std::string label;
  std::string trackLabel;
};

namespace {

// A mention of the same target, as `isSame` judges it, doesn't count as a clash, so only a
// different target forces a suffix.
bool nameTaken(const std::vector<AgentMention>& existing, const std::string& name,
               const std::function<bool(const AgentMention&)>& isSame) {
  for (const AgentMention& m : existing)
    if (m.displayName == name && !isSame(m)) return true;
  return false;
}

// Builds label, track and start timecode into one name, with the label held to 24 graphemes so
// that the other parts stay in view.
std::string clipMentionName(const Clip& clip, const std::string& label, const std::string& trackLabel, int64_t fps,
                            const std::vector<AgentMention>& existing) {
  std::string shortLabel = AgentMention::makeDisplayName(label);
  if (graphemes::count(shortLabel) > 24) {
    shortLabel = graphemes::prefix(shortLabel, 24);
    const size_t first = shortLabel.find_first_not_of('-');
    // The cut can leave a hyphen at the end: "Interview-with-the-cast-at-home" becomes
    // "Interview-with-the-cast-" and is trimmed to "Interview-with-the-cast". A label of nothing
    // but hyphens gives npos and becomes empty, which keeps npos out of substr.
    shortLabel = first == std::string::npos ? "" : shortLabel.substr(first, shortLabel.find_last_not_of('-') - first + 1);
  }
  const std::string base =
      AgentMention::makeDisplayName(shortLabel + "-" + trackLabel + "-" + formatTimecode(clip.startFrame, fps));
  if (!nameTaken(existing, base, [&](const AgentMention& m) { return m.clipId == clip.id; })) return base;
  return base + "#" + graphemes::prefix(clip.id, 6);
}

std::string rangeMentionName(const AgentTimelineRangeMention& range, const std::vector<AgentMention>& existing) {
  const std::string base = AgentMention::makeDisplayName("Range-" + range.startTimecode + "-" + range.endTimecode);
  if (!nameTaken(existing, base, [&](const AgentMention& m) { return m.timelineRange == range; })) return base;
  // The frame numbers separate ranges whose timecode names come out alike: frames 120 to 240 add
  // "#120-240".
  return base + "#" + std::to_string(range.startFrame) + "-" + std::to_string(range.endFrame);
}

}  // namespace

// Clip mentions carry a mediaRef too, so one made from this same asset doesn't count as a clash
// here.
std::string AgentService::disambiguatedMentionName(const MediaAsset& asset, const std::vector<AgentMention>& existing) {
  const std::string base = AgentMention::makeDisplayName(asset.name());
  if (!nameTaken(existing, base, [&](const AgentMention& m) { return m.mediaRef == asset.id(); })) return base;
  return base + "#" + graphemes::prefix(asset.id(), 6);
}

// Drops mentions whose token the user has deleted from the prompt. The attach methods call it
// first, so a deleted mention neither blocks attaching the same thing again nor holds on to its
// name.
void AgentService::pruneDetachedMentions() {
  std::vector<AgentMention> kept;
  for (const AgentMention& m : mentions_)
    if (draft_.find(m.token()) != std::string::npos) kept.push_back(m);
  // The list can only shrink here, so comparing sizes is enough to detect a change.
  if (kept.size() != mentions_.size()) setMentions(std::move(kept));
}

// Adds a space only where the draft needs one: "cut here" becomes "cut here @name ". The trailing
// space lets the next token follow directly.
void AgentService::appendMentionToken(const std::string& name) {
  const bool bare = draft_.empty() || draft_.back() == ' ' || draft_.back() == '\n';
  setDraft(draft_ + (bare ? "" : " ") + "@" + name + " ");
}

void AgentService::attachMention(const MediaAssetRef& asset) {
  if (!asset) return;
  if (editor_) editor_->setAgentPanelVisible(true);
  pruneDetachedMentions();
  // Only a mention of the whole asset is a duplicate. Mentions of its clips share the mediaRef,
  // hence the test for an empty clipId.
  for (const AgentMention& m : mentions_)
    if (m.mediaRef == asset->id() && !m.clipId && !m.timelineRange) return;
  const std::string name = disambiguatedMentionName(*asset, mentions_);
  // The token enters the draft before the mention enters the list, since pruneDetachedMentions
  // would drop a mention without its token.
  appendMentionToken(name);
  std::vector<AgentMention> mentions = mentions_;
  mentions.push_back(AgentMention{uuid::make(), name, asset->id(), asset->type(), std::nullopt, std::nullopt});
  setMentions(std::move(mentions));
}

void AgentService::attachMentions(const std::vector<std::string>& clipIds) {
  if (!editor_ || clipIds.empty()) return;
  editor_->setAgentPanelVisible(true);
  pruneDetachedMentions();
  std::set<std::string> mentioned;
  for (const AgentMention& m : mentions_)
    if (m.clipId) mentioned.insert(*m.clipId);
  // Repeated ids collapse here, and ids not found on the active timeline are passed over. Mentions
  // follow track and clip order, not the order of `clipIds`.
  const std::set<std::string> wanted(clipIds.begin(), clipIds.end());
  const Timeline& timeline = editor_->activeTimeline();
  std::vector<ClipMentionReference> references;
  for (size_t t = 0; t < timeline.tracks.size(); ++t)
    for (const Clip& clip : timeline.tracks[t].clips)
      if (wanted.count(clip.id))
        references.push_back({clip, editor_->clipDisplayLabel(clip), editor_->timelineTrackDisplayLabel(int64_t(t))});
  for (const ClipMentionReference& ref : references) {
    if (mentioned.count(ref.clip.id)) continue;
    // Reads mentions_ afresh on each turn, so two clips attached in one call that would share a
    // name are told apart: the second gets the suffix from its id.
    const std::string name = clipMentionName(ref.clip, ref.label, ref.trackLabel, timeline.fps, mentions_);
    appendMentionToken(name);
    std::vector<AgentMention> mentions = mentions_;
    mentions.push_back(AgentMention{uuid::make(), name, ref.clip.mediaRef, ref.clip.mediaType, ref.clip.id, std::nullopt});
    setMentions(std::move(mentions));
  }
}

void AgentService::attachSelectedTimelineRangeMention() {
  if (!editor_ || !editor_->selectedTimelineRange()) return;
  const TimelineRangeSelection selection = *editor_->selectedTimelineRange();
  // Either end may come first: 90 to 30 passes, while 30 to 30 is empty and returns before the
  // panel is shown.
  if (std::min(selection.startFrame, selection.endFrame) >= std::max(selection.startFrame, selection.endFrame)) return;
  editor_->setAgentPanelVisible(true);
  pruneDetachedMentions();
  // The timecodes depend on the active timeline's frame rate. The finished value also serves as
  // the key for spotting a range that is already attached.
  const AgentTimelineRangeMention range(selection, editor_->activeTimeline().fps);
  for (const AgentMention& m : mentions_)
    if (m.timelineRange == range) return;
  const std::string name = rangeMentionName(range, mentions_);
  appendMentionToken(name);
  std::vector<AgentMention> mentions = mentions_;
  mentions.push_back(AgentMention{uuid::make(), name, std::nullopt, std::nullopt, std::nullopt, range});
  setMentions(std::move(mentions));
}

}  // namespace tremvalo::agent
