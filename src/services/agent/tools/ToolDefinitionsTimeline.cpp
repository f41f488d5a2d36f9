// The timeline and project settings tools: reading, rendering, creating and
// switching timelines, the canvas settings and exports.
#include "services/agent/tools/ToolSchema.h"

namespace tremvalo::catalog {

using namespace schema;

// Builds the definitions of the timeline, settings and export tools, each made of a ToolName, the
// description the agent reads and a schema for its arguments. The descriptions work as
// instructions: they say which tool to call first, where ids come from and what a result means.
// Tool names quoted in the prose, such as get_timeline, are what the agent sends back as the
// call's name, and ToolExecutor::execute answers a name it cannot map with "Unknown tool". A
// renamed tool therefore needs its mentions changed here and in the voice tool descriptions too.
std::vector<AgentTool> timelineTools() {
  std::vector<AgentTool> out;

  // This description doubles as the key to a compact result, so a field left out means its
  // default, not an unknown value: a clip without speed runs at 1. Ranges are half-open, which
  // makes neighbours share a number: a clip at [100, 160) lasts 60 frames, and one starting at 160
  // follows it with no gap. Folded audio and grouped captions are absent from the ordinary clip
  // lists, so the text has to say where their ids are found, or the agent would take those clips
  // for missing. All three parameters are optional and narrow or expand the same answer.
  out.push_back(tool(
      ToolName::getTimeline,
      paragraphs({
          "Always call at the start of a session. Returns the project settings (fps, resolution, totalFrames, "
          "durationSeconds), the tracks with their index (the value every trackIndex parameter takes) and type, and "
          "their clips, plus canGenerate: when it is false the generation and upscale tools will fail, so tell the "
          "user to sign in before attempting them. The clipId values returned are what every other tool accepts.",
          "Every clip occupies timeline frames [start, end): end is exclusive, duration = end − start. A track's "
          "gaps list its empty [start, end) spans; a track without a gaps key is contiguous. A video clip's linked "
          "audio partner is folded into the video clip as audio: {id, track, …}, carrying only what deviates "
          "(volume, effects, differing trims); the partner is not repeated on its own track, which reports "
          "linkedClips (the number folded) instead. Address the audio side by its nested id.",
          "Fields equal to their defaults are left out: mediaType 'video', sourceClipType equal to mediaType, speed "
          "1, volume 1, opacity 1, trims and fades 0, identity transform and crop, the default textStyle, and track "
          "muted/hidden false. Text clips never report trims. Keyframe tracks that animate nothing are shown as what "
          "they are: identity tracks are dropped, constant ones appear as the static field (e.g. crop: {left: "
          "0.31}). A graded clip carries `color`, its grade in apply_color's own vocabulary, which can be pasted to "
          "other clips through apply_color's color parameter. Other effects appear as effects: [{type, params}], the "
          "shape apply_effect accepts. Privacy blur zones appear as blurRegions: [{id, rect, frames, radius, …}] and "
          "are managed with set_blur_regions.",
          "Caption clips that share a captionGroupId come back per track as captionGroups summaries (clipCount, "
          "frameRange, shared style, textPreview); the individual caption clips and their ids are not listed. The "
          "summary is enough to restyle (update_text with captionGroupId) or to judge coverage; the spoken words "
          "live in get_transcript. Only to touch individual caption clips (retime one, delete one, fix one word's "
          "style) re-read with captionDetail:true, ideally within a window: it gives [clipId, startFrame, endFrame, "
          "text] rows, capped at 200 per group. Caption clips whose properties deviate from their group always "
          "appear individually among the clips.",
      }),
      objectSchema(props({
          {"startFrame", integer("Optional. Window start (inclusive): only clips intersecting [startFrame, "
                                 "endFrame) are returned, and tracks report totalClips when the window hides some "
                                 "of their clips.")},
          {"endFrame", integer("Optional. Window end (exclusive).")},
          {"captionDetail", boolean("Optional. true expands captionGroups into per-clip [clipId, startFrame, "
                                    "endFrame, text] rows. Combine with a window; needed only to edit individual "
                                    "caption clips.")},
      }))));

  // The parameters form an order of precedence that only their descriptions express. An explicit
  // frames list overrides the range; otherwise startFrame alone gives one image, and endFrame
  // turns the call into a sampled sequence. maxFrames has a meaning only in that last case:
  // startFrame 0 with endFrame 120 and no maxFrames samples 6 frames, while the same call without
  // endFrame returns just frame 0. The cap of 12 applies to both maxFrames and the frames list.
  // Caption clips are reported by captionGroupId, matching the grouped form in which get_timeline
  // lists them.
  out.push_back(tool(
      ToolName::inspectTimeline,
      paragraphs({
          "See the composited timeline — what the user actually sees in the preview at a given frame: all video "
          "tracks stacked with their transforms, opacity, crop, and keyframes applied, plus text and caption "
          "overlays baked in. Use it to verify that edits landed (a PIP's position, a title's placement, layer "
          "order); inspect_media shows the raw source asset, not the cut.",
          "Frames are project frames (from get_timeline). A single startFrame gives one composited frame; adding "
          "endFrame samples maxFrames frames evenly across [startFrame, endFrame), for a transition or a sequence. "
          "Frames past the content render black. Each image has its frame number burned into its top-left corner "
          "(e.g. f157), and the result's metadata lists, per rendered frame, the ids of the clips visible on screen "
          "from top to bottom (caption clips as their captionGroupId), so what you see maps straight back to the "
          "clips to edit.",
      }),
      objectSchema(props({
          {"startFrame", integer("Project frame to render (default 0). With no endFrame, a single frame is "
                                 "returned.")},
          {"endFrame", integer("Optional. Sample maxFrames evenly across [startFrame, endFrame) instead of one "
                               "frame.")},
          {"maxFrames", integer("Frames to sample when endFrame is set (default 6, max 12).")},
          {"frames", arrayOf("integer", "Optional. Explicit project frames to render (max 12); overrides "
                                        "startFrame/endFrame. For spot checks, e.g. a blur zone's before, first, "
                                        "middle, last and after frames in one call.")},
      }))));

  // Creating also switches, so the target of the edits that follow changes without a
  // set_active_timeline call. The two forms differ in what they carry over: an empty timeline
  // inherits only fps and resolution from the one active before, while a copy takes the whole
  // content of its source. Ids held from the source do not match anything in the copy, which is
  // why the text demands a fresh get_timeline before the first edit. Both parameters are optional,
  // and the default name depends on whether from is given.
  out.push_back(tool(
      ToolName::createTimeline,
      paragraphs({
          "Creates a timeline and switches to it — every read and edit tool now targets it. Without `from` the new "
          "timeline is empty and takes fps and resolution from the previously active timeline. With `from` it is a "
          "full copy of that timeline: the versioning primitive (copy, then edit the copy — for a tighter cut or a "
          "9:16 version — while the original stays intact). Every clip and track id in the copy is new, so re-read "
          "get_timeline before editing. Undoable.",
          "Timelines organise a project: alternate versions, sections assembled separately, or reusable groups. A "
          "timeline can be placed inside another as a single clip (add_clips with the timelineId as mediaRef); it "
          "then appears as a clip with mediaType 'sequence'.",
      }),
      objectSchema(props({
          {"name", string("Optional display name. Defaults to 'Timeline N', or '<source> copy' when "
                          "duplicating.")},
          {"from", string("Optional timelineId to duplicate instead of creating empty.")},
      }))));

  // The active timeline is state shared by the read and edit tools, so the agent must drop the
  // clip and track ids it holds after a switch. A nested timeline is reached the same way: the
  // mediaRef of a sequence clip is itself a timelineId and can be passed unchanged. timelineId is
  // named in the second argument of objectSchema because the call has no default target to fall
  // back on. ToolExecutor::execute also keeps a switch out of the recorded agent edits.
  out.push_back(tool(
      ToolName::setActiveTimeline,
      paragraphs({
          "Switches the active timeline — the one every read and edit tool targets and the one the user sees. "
          "get_media lists the project's timelines with their timelineId. Always re-read get_timeline after "
          "switching: clip and track ids of the previous timeline are no longer valid targets.",
          "To edit the contents of a nested timeline (a clip with mediaType 'sequence'), switch to that clip's "
          "mediaRef.",
      }),
      objectSchema(props({{"timelineId", string("Timeline id from get_media's timelines list (or a sequence clip's "
                                                "mediaRef).")}}),
                   {"timelineId"})));

  // The canvas can be given as exact width and height or as an aspect ratio, but not both, and
  // quality works with the ratio rather than with pixels. Quality fixes the short edge, so 1080p
  // on a 9:16 canvas gives 1080 by 1920, and on 16:9 it gives 1920 by 1080. A change of fps keeps
  // clips at their time and moves their frame numbers: going from 24 to 30, a cut at frame 48 (2
  // seconds) lands at frame 60. Frame numbers read before such a change are stale afterwards.
  out.push_back(tool(
      ToolName::setProjectSettings,
      "Change the project's frame rate, resolution, or aspect ratio. Pass any combination of fps, an explicit width "
      "and height, aspectRatio and quality; aspectRatio and an explicit width/height are mutually exclusive. "
      "quality scales the current aspect ratio, or the chosen preset when combined with aspectRatio. Existing clips "
      "are re-fitted automatically: auto-fit transforms are recalculated for the new canvas size, and all frame "
      "positions and durations rescale when fps changes. Undoable.",
      objectSchema(props({
          {"fps", integer("Frame rate in frames per second. Common values: 24, 25, 30, 48, 50, 60.")},
          {"width", integer("Canvas width in pixels. Use with height for an exact resolution. Mutually exclusive "
                            "with aspectRatio.")},
          {"height", integer("Canvas height in pixels. Use with width for an exact resolution. Mutually exclusive "
                             "with aspectRatio.")},
          {"aspectRatio", enumeration("Preset aspect ratio — sets both width and height from the preset, or "
                                      "combined with quality to pick a specific size. Mutually exclusive with "
                                      "width/height.",
                                      {"16:9", "9:16", "1:1", "4:3", "2.4:1", "9:14"})},
          {"quality", enumeration("Resolution quality preset — scales the short edge to the target while "
                                  "preserving the current (or specified) aspect ratio.",
                                  {"720p", "1080p", "2K", "4K"})},
      }))));

  // The modes finish in two ways, and the agent has to tell them apart: video and audio return
  // started or queued while the work goes on, whereas xml, fcpxml and tremvalo report their
  // outcome in the answer. The codec list joins both media modes, so mode decides which values
  // fit; with codec omitted, video uses H.264 and audio uses MP3. Setting overwrite to true does
  // not replace a file. It only selects a new name instead of a refusal, so a second export to
  // «Доповідь.mp4» is written as «Доповідь 2.mp4». A timelineId does not apply to tremvalo, which
  // packs every timeline.
  out.push_back(tool(
      ToolName::exportProject,
      "Exports from the current project using the same modes as the Export dialog. mode defaults to video. video "
      "renders H.264, H.265 or ProRes. audio renders only the timeline's sound as MP3, M4A (AAC), WAV or OGG — "
      "exactly the audio the video export would carry (radio and denoise bakes and the output loudness included); "
      "use it for «експортуй тільки звук/аудіо», «збережи доріжку в mp3» and podcast versions. xml writes XMEML "
      "timeline XML; fcpxml writes FCPXML; tremvalo writes a self-contained .tremvalo project package. For timeline "
      "interchange pick the format by the target editor: Premiere Pro takes xml; DaVinci Resolve or Final Cut Pro "
      "take fcpxml, which also carries text, transforms, crop, opacity and keyframes that xml cannot. An existing "
      "file or package at outputPath is never replaced: with overwrite false the call is refused, otherwise the "
      "export goes to the next free name («Доповідь 2.mp4») and the result's notice says so; a package open in a window is refused. video and audio exports join the shared background export queue (progress "
      "in the «Черга» tab) and return status=started or queued with the destination path; the app posts a system "
      "notification per file, so no final result comes back inline. Several exports queue up fine, but for many "
      "timelines at once prefer export_all_timelines (one call, timelines/exclude filters, audio codecs included). "
      "xml, fcpxml and tremvalo exports finish before the call returns and report their result inline.",
      objectSchema(props({
          {"mode", enumeration("Optional. Default video. audio = sound-only file (mp3/m4a/wav/ogg). xml for "
                               "Premiere Pro; fcpxml for DaVinci Resolve or Final Cut Pro.",
                               {"video", "audio", "xml", "fcpxml", "tremvalo"})},
          {"codec", enumeration("Video mode: H.264 (default), H.265, ProRes. Audio mode: MP3 (default), M4A, WAV, "
                                "OGG.",
                                {"H.264", "H.265", "ProRes", "MP3", "M4A", "WAV", "OGG"})},
          {"resolution", enumeration("Video mode only. Optional. Default Match Timeline.",
                                     {"720p", "1080p", "2K", "4K", "Match Timeline"})},
          {"outputPath", string("Optional. Absolute destination path, or a bare file name in any language (e.g. "
                                "«Доповідь.mp4»). Omitted or a bare name: files go to the default export home, a "
                                "folder «Експорт» next to the project file (~/Downloads when the project is "
                                "unsaved). Without an extension the mode's extension is appended; extensions typed "
                                "with Cyrillic look-alike letters (.МР4) are corrected automatically.")},
          {"overwrite", boolean("Optional. false refuses when outputPath already exists; otherwise an existing file or package is kept and "
                                   "the export is written beside it under a new name.")},
          {"fcpxmlTarget", enumeration("fcpxml mode only. Optional, default resolve. DaVinci Resolve and Final Cut "
                                       "interpret crop and position values differently — pick the app the file "
                                       "will be imported into.",
                                       {"resolve", "fcp"})},
          {"timelineId", string("Optional. Timeline to export (from get_timeline's timelines list). Defaults to the "
                                "active timeline. Not valid for tremvalo mode, which packages every timeline.")},
      }))));

  // The definitions leave in the order they were pushed, with the reading tools ahead of the ones
  // that change or export the project.
  return out;
}

}  // namespace tremvalo::catalog
