// split_clips: cuts at project frames, named by clip or along one track.
// Every cut is checked against the clips as they stand before the call;
// the session's split then resolves each against the pieces of the moment.
#include "core/platform/base/Checked.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolExecutorClipsShared.h"

namespace tremvalo {

namespace {

// The static object matters beyond saving work: splitInputType keeps a pointer to it, so it has to
// outlive every call.
const ArgType& splitType() {
  static const ArgType type{"SplitClipsInput.Split",
                            {{"clipId", ArgKind::string, true}, {"atFrame", ArgKind::integer, true}}};
  return type;
}
const ArgType& splitInputType() {
  static const ArgType type{"SplitClipsInput",
                            {{"splits", ArgKind::array, false, &splitType()},
                             {"trackIndex", ArgKind::integer},
                             {"frames", ArgKind::array, false, nullptr, ArgKind::integer}}};
  return type;
}

// A cut on either edge would leave a piece of zero length, so both edges are excluded. A clip at
// frame 100 lasting 50 frames accepts 101 to 149.
bool strictlyInside(const Clip& clip, int64_t frame) {
  return clip.startFrame < frame && frame < clip.startFrame + clip.durationFrames;
}

}  // namespace

// Works in two passes: all cuts are resolved and checked first, and the editor is touched only at
// the end. One bad entry therefore throws with the timeline unchanged, even if the cuts before it
// were fine.
ToolResult ToolExecutor::splitClips(EditorViewModel& editor, const Json& args) {
  decodeToolArgs(args, splitInputType(), "split_clips");
  // Missing and null lists both become empty arrays, so the checks below need only ask whether
  // each list is empty.
  const Json splits = args.contains("splits") && args["splits"].is_array() ? args["splits"] : Json::array();
  const Json frames = args.contains("frames") && args["frames"].is_array() ? args["frames"] : Json::array();
  std::optional<int64_t> trackIndex;
  if (args.contains("trackIndex") && !args["trackIndex"].is_null()) trackIndex = args["trackIndex"].get<int64_t>();
  const Timeline& timeline = editor.activeTimeline();
  const std::string bothOrNeither =
      "Provide exactly one of 'splits' (an array of {clipId, atFrame}) or 'trackIndex'+'frames' (project frames to "
      "cut on one track).";
  const std::string trackRequired = "trackIndex is required and must be in 0.." +
                                    std::to_string(static_cast<int64_t>(timeline.tracks.size()) - 1);
  const bool haveSplits = !splits.empty();
  const bool haveFrames = !frames.empty();
  // Without a track index, splits alone is the one valid form. With one, frames is required and
  // splits must be empty; the index is validated here, before it is used to reach the track.
  if (!trackIndex) {
    if (haveSplits == haveFrames) throw ToolError{bothOrNeither};
    if (haveFrames) throw ToolError{trackRequired};
  } else {
    if (haveSplits) throw ToolError{bothOrNeither};
    if (!checked::validIndex(*trackIndex, timeline.tracks.size())) throw ToolError{trackRequired};
    if (!haveFrames) throw ToolError{"'frames' must be a non-empty array of project frames"};
  }

  std::vector<EditorViewModel::SplitPoint> cuts;
  std::set<std::string> seen;
  auto addCut = [&](int64_t track, int64_t atFrame, const Clip& clip) {
    if (!strictlyInside(clip, atFrame))
      throw ToolError{"Frame " + std::to_string(atFrame) + " is outside clip " + clip.id + " range (" +
                      std::to_string(clip.startFrame) + ".." + std::to_string(clip.startFrame + clip.durationFrames) +
                      ")"};
    // The same cut given twice is kept once. The colon keeps the keys distinct: track 1 at frame
    // 23 and track 12 at frame 3 would otherwise both read "123".
    if (seen.insert(std::to_string(track) + ":" + std::to_string(atFrame)).second) cuts.push_back({track, atFrame});
  };
  if (haveSplits) {
    for (const Json& s : splits) {
      const std::string id = s.at("clipId").get<std::string>();
      const auto at = editor.findClip(id);
      if (!at) throw ToolError{"Clip not found: " + id};
      // The reference stays valid through the loop because nothing is edited until all cuts are
      // collected.
      const Clip& clip = timeline.tracks[static_cast<size_t>(at->trackIndex)].clips[static_cast<size_t>(at->clipIndex)];
      addCut(at->trackIndex, s.at("atFrame").get<int64_t>(), clip);
    }
  } else {
    const Track& track = timeline.tracks[static_cast<size_t>(*trackIndex)];
    for (const Json& f : frames) {
      const int64_t frame = f.get<int64_t>();
      // Stays null when the frame falls in a gap or exactly on a clip edge, and the call is then
      // refused.
      const Clip* holder = nullptr;
      for (const Clip& c : track.clips)
        if (strictlyInside(c, frame)) {
          holder = &c;
          break;
        }
      if (!holder)
        throw ToolError{"Frame " + std::to_string(frame) + " is not strictly inside any clip on track " +
                        std::to_string(*trackIndex)};
      addCut(*trackIndex, frame, *holder);
    }
  }

  // Taken just before the edit, as the state mutationResult compares against.
  const TimelineSnapshot before = timelineSnapshot(editor);
  editor.splitClips(cuts);
  return mutationResult(editor, before);
}

}  // namespace tremvalo
