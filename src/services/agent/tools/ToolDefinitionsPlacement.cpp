// The clip placement tools: adding, inserting, moving and removing clips,
// and track management.
#include "services/agent/tools/ToolSchema.h"

namespace tremvalo::catalog {

using namespace schema;

std::vector<AgentTool> placementTools() {
  std::vector<AgentTool> out;

  out.push_back(tool(
      ToolName::addClips,
      paragraphs({
          "Places one or more media assets on the timeline as a single undoable action. Each entry's asset type "
          "must be compatible with its target track: video and image are interchangeable across video and image "
          "tracks; audio needs an audio track. Placing a video asset with audio on a video track creates a linked "
          "audio clip automatically on an audio track (an existing one when available, else a new one). The whole "
          "batch is one undo step.",
          "trackIndex is optional. Omit it on all entries and the tool creates the needed tracks itself: one shared "
          "video track for the visual entries and one shared audio track for the audio entries — the same pattern "
          "as captioning in add_texts. To target existing tracks, set trackIndex on every entry. Mixing (some "
          "entries with it, others without) is rejected: split such a batch into two calls.",
          "Tracks work as layers: clips on the same track are sequential, and where a new clip's range overlaps an "
          "existing clip on that track, the existing clip is trimmed, split or removed to make room, as dragging "
          "onto a track does in the editor.",
          "Nesting: mediaRef may also be a timelineId. The timeline is then placed as a single live nested clip "
          "(mediaType 'sequence'), with a linked audio clip when the child timeline has audio. Its duration defaults "
          "to the child's full length; source and endFrame work as for video. Cycles (a timeline containing itself) "
          "and empty timelines are rejected.",
      }),
      objectSchema(
          props({{"entries",
                  array(object(props({
                                   {"mediaRef", string("ID of the media asset from get_media")},
                                   {"trackIndex", integer("Optional. Track index (0-based). Omit on every entry to "
                                                          "auto-create one shared track per asset zone "
                                                          "(video/audio).")},
                                   {"startFrame", integer("Timeline frame position to place the clip (project "
                                                          "frames).")},
                                   {"endFrame", integer("Optional. The clip occupies timeline frames [startFrame, "
                                                        "endFrame), so a gap from get_timeline can be copied "
                                                        "straight in. For stills and frame-exact fills. Mutually "
                                                        "exclusive with source.")},
                                   {"source", arrayOf("number", "Optional [startSeconds, endSeconds]: the span of "
                                                                "the source to use, in the source seconds that "
                                                                "search_media hits and inspect_media segments "
                                                                "speak. For stills, the display length in seconds. "
                                                                "Both omitted means the whole asset. Mutually "
                                                                "exclusive with endFrame.")},
                               }),
                               {"mediaRef", "startFrame"}),
                        "Clips to add. Each entry is validated up front; one bad entry rejects the whole call with "
                        "no partial state.")}}),
          {"entries"})));

  out.push_back(tool(
      ToolName::insertClips,
      paragraphs({
          "Inserts one or more media assets at a single point and RIPPLES: every clip at or after atFrame is pushed "
          "right to open a gap, so nothing is overwritten. This is the non-destructive counterpart of add_clips, "
          "which clears the landing region by trimming, splitting or removing whatever is there: use insert_clips "
          "to splice footage in without losing existing clips, add_clips to fill empty space or to overwrite on "
          "purpose.",
          "Entries are laid end to end from atFrame on the target track (entry[0] at atFrame, entry[1] right after "
          "it, and so on). The push equals the sum of the entries' durations and applies to the target track, to "
          "every sync-locked track, and to the audio track where any automatically created linked audio lands, so "
          "a clip and its linked audio stay aligned. As in add_clips, a video asset with audio spawns a linked audio "
          "clip. One undoable action; one bad entry rejects the whole call with no partial state.",
          "trackIndex is required: a ripple needs an existing track to push. Placement into empty space is "
          "add_clips' job.",
          "As in add_clips, mediaRef may be a timelineId, which splices in a nested timeline.",
      }),
      objectSchema(
          props({
              {"trackIndex", integer("Track index (0-based, from get_timeline) to insert into and ripple.")},
              {"atFrame", integer("Timeline frame (project frames) where insertion begins. Every clip at or after "
                                  "this frame on rippled tracks shifts right by the total inserted duration.")},
              {"entries",
               array(object(props({
                                {"mediaRef", string("ID of the media asset from get_media.")},
                                {"source", arrayOf("number", "Optional [startSeconds, endSeconds]: the span of the "
                                                             "source to use, in source seconds. For stills, the "
                                                             "display length. Omitted means the whole asset. "
                                                             "Mutually exclusive with durationFrames.")},
                                {"durationFrames", integer("Optional. Exact length in project frames (entries stack "
                                                           "end-to-end, so they have lengths, not positions). "
                                                           "Mutually exclusive with source.")},
                            }),
                            {"mediaRef"}),
                     "Clips to insert, placed sequentially from atFrame. Validated up front; one bad entry rejects "
                     "the whole call.")},
          }),
          {"trackIndex", "atFrame", "entries"})));

  out.push_back(tool(
      ToolName::moveClips,
      "Moves one or more clips to a new track and/or frame position. One undoable action. Each move names "
      "the clip id and at least one of toTrack (which must be compatible with the clip's media type) and toFrame. "
      "Overlap at the destination is resolved as in add_clips: existing clips on the destination track are "
      "trimmed, split or removed. Linked partners follow the named clip: startFrame propagates as a delta to "
      "preserve l-cut / j-cut offsets; tracks stay with the named clip. Multicam clips move only as a whole group; "
      "partial group moves and camera-lane changes are refused.",
      objectSchema(props({{"moves",
                           array(object(props({
                                            {"clipId", string("The clip ID to move.")},
                                            {"toTrack", integer("Destination track index (0-based). Omit to keep "
                                                                "the clip on its current track.")},
                                            {"toFrame", integer("Destination start frame. Omit to keep the clip at "
                                                                "its current start.")},
                                        }),
                                        {"clipId"}),
                                 "Per-clip move requests. At least one of toTrack or toFrame is required per "
                                 "entry.")}}),
                   {"moves"})));

  out.push_back(tool(
      ToolName::removeClips,
      "Removes one or more clips by ID as a single undoable action. A clip that belongs to a link group (a video "
      "with its paired audio, for example) takes its whole group with it, as the editor's linked delete does.",
      objectSchema(props({{"clipIds", arrayOf("string", "Clip IDs to remove.")}}), {"clipIds"})));

  out.push_back(tool(
      ToolName::manageTracks,
      "Track-level operations in one undoable action: reorder (stacking order — index 0 renders on top; a video "
      "track can only move within the video zone, audio within audio), set flags (muted silences an audio track; "
      "hidden excludes a video track from the render; syncLocked controls whether ripple edits shift it), and "
      "remove (deletes tracks with every clip on them; linked partners on OTHER tracks stay). The arrays run in the "
      "order reorder, then set, then remove, and every index refers to the track order at the time of the call "
      "(resolved before anything changes). Returns the resulting track order; remaining indexes shift after a "
      "reorder or a removal. Tracks that hold multicam clips cannot be removed or sync-unlocked; muting and hiding "
      "them stays allowed.",
      objectSchema(props({
          {"reorder", array(object(props({
                                       {"index", integer("Track to move (0-based, current order).")},
                                       {"to", integer("Destination index; clamped to the track's type zone.")},
                                   }),
                                   {"index", "to"}),
                            "Moves, applied in order. Use to fix stacking, e.g. bring a PIP inset's track to index "
                            "0.")},
          {"set", array(object(props({
                                   {"index", integer("Track to change (0-based, current order).")},
                                   {"muted", boolean("Silence/unsilence the track's audio.")},
                                   {"hidden", boolean("Exclude/include a video track in the render.")},
                                   {"syncLocked", boolean("Whether ripple edits shift this track along.")},
                               }),
                               {"index"}))},
          {"remove", arrayOf("integer", "Track indexes to remove, with all their clips.")},
      }))));

  return out;
}

}  // namespace tremvalo::catalog
