// The clip editing tools of the cleanup pass: splits, ripple deletes, gap
// closing, joint review and smoothing, and glance detection.
#include "services/agent/tools/ToolSchema.h"

namespace tremvalo::catalog {

using namespace schema;

std::vector<AgentTool> editingTools() {
  std::vector<AgentTool> out;

  out.push_back(tool(
      ToolName::splitClips,
      paragraphs({
          "Splits clips into two at one or more cut points, all in a single undoable action. A split only inserts a "
          "boundary: it never trims media or moves clips, so unlike ripple_delete_ranges nothing shifts and no gap "
          "is left to close.",
          "Two modes, exactly one per call: splits — an array of {clipId, atFrame} in project frames, when you know "
          "the clip ids; or trackIndex + frames — cut one track at the given project frames, each frame matched to "
          "whichever clip on that track contains it (get_transcript and get_timeline frames fit this directly).",
          "Every frame must fall strictly between a clip's start and end. Several cuts on the same clip are fine: "
          "pass all its frames at once and each is resolved against the current sub-clips. Duplicate cut points are "
          "ignored. Linked audio/video partners are split at the same frame so picture and sound stay in sync, and "
          "the right halves are regrouped into their own link pair. One bad cut point rejects the whole call with "
          "no partial state.",
      }),
      objectSchema(props({
          {"splits", array(object(props({
                                      {"clipId", string("The clip ID to split")},
                                      {"atFrame", integer("Project frame to split at (strictly between clip start "
                                                          "and end)")},
                                  }),
                                  {"clipId", "atFrame"}),
                           "Explicit cuts. Each item is {clipId, atFrame}.")},
          {"trackIndex", integer("Track to cut (use with 'frames')")},
          {"frames", arrayOf("integer", "Project frames to cut on trackIndex; each is matched to the clip "
                                        "containing it.")},
      }))));

  Json pair = arrayOf("number");
  pair["minItems"] = 2;
  pair["maxItems"] = 2;
  out.push_back(tool(
      ToolName::rippleDeleteRanges,
      paragraphs({
          "Cuts one or more ranges out and closes the gaps in one undoable action — the fast path for "
          "filler-word/dead-air removal. It replaces hand-made loops of split_clips, remove_clips and move_clips: "
          "pass every range at once.",
          "Two modes, exactly one of clipId or trackIndex per call. trackIndex (preferred for transcript-driven "
          "cuts): ranges are project frames and may span any number of clips on that track. get_transcript returns "
          "a clips array with nested words in project frames, so collect every cut across the whole timeline and "
          "pass them in one call — no per-clip splitting, no re-reading the timeline between cuts. units must be "
          "'frames'. clipId: ranges are cut within that single clip only, clamped to its visible span; units may be "
          "'seconds' (source-media seconds, as inspect_media without a clipId and search_media hits give them) or "
          "'frames' (project frames). Use it when you have one clip's per-word timestamps.",
          "Ranges shorter than about 0.15 s are skipped as inaudible no-ops and returned in skippedTooShort; a call "
          "made only of such ranges succeeds with removedFrames: 0. Don't send micro-ranges, and don't trim a "
          "lead-in or tail shorter than about 0.5 s at all. Word guard: once the timeline has been transcribed in "
          "this session, range edges shrink automatically to keep at least 2 frames of air from transcribed word "
          "edges, because speech-to-text timings under-measure word tails and a flush cut clips the last letters. "
          "Ranges only shrink, never grow; the adjustments come back in wordGuard, and a call whose every range "
          "lies inside words is refused with guidance. Silence check: micro-cuts (under 0.5 s) are also verified "
          "acoustically; a range with audible speech inside (RMS above the silence floor) is dropped and reported "
          "as droppedNotSilent, because short words such as «не» often miss the transcript entirely and cutting "
          "them inverts the sentence. exact: true is for frame-exact surgery only (non-speech tracks, for example).",
          "Overlapping ranges merge. The linked audio/video partners of every touched clip are cut on the same "
          "span. The remaining clips shift left to close every gap, and sync-locked tracks shift along to keep "
          "their alignment (their content is not cut). The call is refused without any change when a sync-locked "
          "track cannot absorb the shift (for example when it would move past frame 0); the refusal names the "
          "blocking track (such as \"V2\") — map that name to its index through get_timeline and pass the index in "
          "ignoreSyncLockedTracks to cut anyway, leaving that track's clips in place. The result gives the anchor "
          "track's layout after the cut (clip ids and frames), so no re-read is needed.",
      }),
      objectSchema(
          props({
              {"trackIndex", integer("Project-frame ranges are cut across every clip they cross on this track, in "
                                     "one call (ranges from get_transcript's clips array). Mutually exclusive with "
                                     "clipId; requires units 'frames'.")},
              {"clipId", string("Cut ranges within this single clip only, clamped to its visible span. Mutually "
                                "exclusive with trackIndex.")},
              {"ranges", array(pair, "Ranges to remove, each a [start, end] pair (end > start). In the unit given by "
                                     "'units'.")},
              {"units", enumeration("'frames' (default) are project (timeline) frames, as get_transcript and "
                                    "inspect_media with a clipId report them; 'seconds' are source-media seconds "
                                    "(clipId mode only).",
                                    {"seconds", "frames"})},
              {"ignoreSyncLockedTracks", arrayOf("integer", "Track indexes (this call only) whose sync-locked clips "
                                                            "stay in place instead of shifting to close the gap. "
                                                            "The way past a refusal naming a sync-locked overlay "
                                                            "track (e.g. a text track that cannot absorb the shift) "
                                                            "when the cut doesn't touch that track's content.")},
              {"exact", boolean("Cut exactly the given frames and turn off the word guard that keeps range edges at "
                                "least 2 frames clear of transcribed words. Frame-exact surgery only (non-speech "
                                "tracks, music): the guard is what protects word tails from speech-to-text timing "
                                "error.")},
          }),
          {"ranges"})));

  out.push_back(tool(
      ToolName::closeGaps,
      "Close every black gap on the main storyline in one undoable call: the leading offset before the first clip "
      "and every empty span between clips. The remaining clips ripple-shift left (linked audio/video partners and "
      "sync-locked overlay tracks shift with them), so the timeline plays continuously from 00:00 with no black "
      "frames. Overlay tracks with text or captions are never treated as the storyline; their gaps stay as they "
      "are. This is the mandatory finishing move after any cleanup or cutting pass; also run it whenever the user "
      "mentions black gaps, \"чорні дірки\", or a video that starts late. Takes no arguments; returns gapsClosed "
      "and removedFrames, or reports that the timeline was already continuous.",
      objectSchema()));

  out.push_back(tool(
      ToolName::inspectJoints,
      "Deterministic post-edit review of every cut joint on the storyline — the mandatory quality gate after "
      "cleanup. It re-reads the timeline transcript and flags four kinds of problem: speech running right into a "
      "cut (clipped word tails), speech starting right at a cut (clipped heads), words cut in half, and "
      "micro-fragments shorter than 0.3 s. Each problem comes back with its frame, a context of ±4 words around "
      "the joint in which ‖ marks the cut, and how to fix it. Run it after close_gaps at the end of every cleanup "
      "pass and keep fixing until it reports clean; never deliver an edit with flagged joints. The optional "
      "'language' argument serves local transcription.",
      objectSchema(props({{"language", string("Optional BCP-47 speech language for local transcription. Omit to "
                                              "reuse the previous transcription.")}}))));

  out.push_back(tool(
      ToolName::smoothJoints,
      "Smooths every butt joint left by cutting, in one undoable action — the audio polish that makes cuts sound "
      "edited, not glued. For each joint on the storyline: (1) it sets an audio fade-out and fade-in of about 1 "
      "frame on both sides, so the splice never clicks; (2) it measures the voice RMS on both sides of the cut, and "
      "when the level steps by more than 3 dB (two takes recorded at different energy) the right clip starts at a "
      "matching gain and glides to its native level over about 0.35 s — existing fades and volume keyframes are "
      "never overwritten, and joints skipped for that reason are reported for review by ear; (3) video: real jump "
      "cuts are masked with an eye-line punch-in, only when on-device face detection sees the same talking-head "
      "framing on both sides of the cut (the face in the same spot and at the same size; a shot change is already "
      "a clean cut and stays untouched). The right clip is zoomed ×1.08, anchored on the eye line so the eyes stay "
      "level, and the next matching joint returns the clip to exactly the transform it had before the punch-in. "
      "Clips with custom crops or transform keyframes are left alone. Mandatory after close_gaps in every cleanup "
      "pass, before inspect_joints.",
      objectSchema(props({{"trackIndex", integer("Track whose joints to smooth. Omit to use the storyline "
                                                 "track.")}}))));

  out.push_back(tool(
      ToolName::detectGlances,
      "Finds the brief moments a talking-head speaker glances away from the lens — checking notes or a script "
      "off-screen — which read as unprofessional but are invisible in the transcript. It samples the storyline "
      "video at about 6 frames per second, reads the face yaw and pitch with on-device face detection, and returns "
      "[startFrame, endFrame] candidates where the head is turned aside by more than 20° or down by more than 13° "
      "for 0.1 to 1.2 s. Read-only: review each candidate (they often sit inside pauses), cut the convincing ones "
      "with ripple_delete_ranges (whose word guard protects speech), then run close_gaps, smooth_joints and "
      "inspect_joints in that order. Scanning decodes frames, so on long timelines pass startFrame and endFrame to "
      "scan a window.",
      objectSchema(props({
          {"trackIndex", integer("Video track to scan. Omit to use the storyline track.")},
          {"startFrame", integer("Window start in project frames (default 0).")},
          {"endFrame", integer("Window end in project frames (default timeline end).")},
      }))));

  return out;
}

}  // namespace tremvalo::catalog
