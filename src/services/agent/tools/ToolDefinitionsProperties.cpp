// The clip property, keyframe, layout and sync tools.
#include "services/agent/tools/ToolSchema.h"

namespace tremvalo::catalog {

using namespace schema;

std::vector<AgentTool> propertyTools() {
  std::vector<AgentTool> out;

  out.push_back(tool(
      ToolName::setClipProperties,
      paragraphs({
          "Apply the same generic clip property values to one or more clips in a single undoable action. Pass any "
          "combination of durationFrames, trimStartFrame, trimEndFrame, speed, volume, opacity, transform or "
          "blendMode (video and image clips only). Text content, typography, captions and text animation belong to "
          "update_text.",
          "Not for preview layout: split screen, picture-in-picture, grid, sidebar and any other arrangement of "
          "several clips on the canvas belong to apply_layout, which sets transform and crop together. Don't build "
          "such layouts with transform here or with position, scale or crop keyframes of set_keyframes.",
          "All values apply to every clip in clipIds; different values per clip need separate calls. "
          "trimStartFrame and trimEndFrame are offsets into the source media, not timeline positions. speed 1.0 is "
          "normal, below 1.0 slows down (the clip grows longer on the timeline), above 1.0 speeds up. volume runs "
          "from 0.0 to 4.0 and opacity from 0.0 to 1.0. transform is for rare tweaks of a single clip only: 0–1 "
          "normalized canvas coordinates, merged into the current transform; flipHorizontal and flipVertical mirror "
          "across the axis.",
          "Moves and start-frame changes belong to move_clips, animated values (keyframes) to set_keyframes; "
          "setting volume or opacity here clears any existing keyframe track of that property.",
          "Timing changes (durationFrames, trimStartFrame, trimEndFrame, speed) on a linked clip carry over to its "
          "linked partner so audio and video stay in sync, as in the timeline interface. The per-clip fields "
          "(volume, opacity, transform, blendMode) do not propagate. Trim and speed are skipped for text partners.",
          "Timing fields (trims, durationFrames, speed) are refused on multicam clips, because they would push the "
          "clip out of sync; the property fields stay editable, and angle changes go through change_cam.",
      }),
      objectSchema(
          props({
              {"clipIds", arrayOf("string", "Clip IDs to update. The property values below apply to every clip in "
                                            "this list.")},
              {"durationFrames", integer("New duration in frames.")},
              {"trimStartFrame", integer("SOURCE-media offset, NOT a timeline frame: frames trimmed off the start of "
                                         "the source, in PROJECT frames (like startFrame and durationFrames, never "
                                         "the source's own fps). To make the clip begin at the source content of "
                                         "get_transcript project frame P, set trimStartFrame to trimStartFrame + (P "
                                         "− startFrame) × speed.")},
              {"trimEndFrame", integer("SOURCE-media offset, NOT a timeline frame: frames trimmed off the end of the "
                                       "source, in PROJECT frames. Maps the same way as trimStartFrame via "
                                       "startFrame/speed.")},
              {"speed", number("Playback speed multiplier (default 1.0): above 1 faster, below 1 slower. The timeline "
                               "length is rescaled to keep the same source content (2x speed = half the frames) "
                               "unless durationFrames is passed too, which then sets the length.")},
              {"volume", number("Volume 0.0-4.0; 1.0 = unchanged level, below 1 attenuates, above 1 boosts quiet "
                                "recordings (2.0 = +6 dB, 4.0 = +12 dB). Clears any existing volume keyframes. "
                                "Output loudness normalization is off by default (export keeps the raw timeline "
                                "level); switch it on with set_output_loudness only when the user explicitly "
                                "asks.")},
              {"opacity", number("Opacity 0.0-1.0. Clears any existing opacity keyframes.")},
              {"fadeInFrames", integer("Native fade-in length in project frames (audio: a volume ramp from silence; "
                                       "video: from black). 0 removes the fade; clamped to the clip's duration. "
                                       "These are the fade handles the editor shows on the clip — prefer them over "
                                       "volume keyframes for simple fades. Keyframes are not touched.")},
              {"fadeOutFrames", integer("Native fade-out length in project frames, same semantics as "
                                        "fadeInFrames.")},
              {"transform", object(props({
                                       {"centerX", bare("number")},
                                       {"centerY", bare("number")},
                                       {"width", bare("number")},
                                       {"height", bare("number")},
                                       {"flipHorizontal", boolean("Mirror across the vertical axis.")},
                                       {"flipVertical", boolean("Mirror across the horizontal axis.")},
                                   }),
                                   {},
                                   "Single-clip only — not for split screen, PIP, or grid (use apply_layout). "
                                   "Partial transform: centerX, centerY, width, height, flipHorizontal, "
                                   "flipVertical; omitted fields keep current value.")},
              {"blendMode", enumeration("Video and image clips only: how the clip composites over the tracks below "
                                        "it, using the standard blend modes. 'normal' is the default (source-over) "
                                        "and clears any blend. Rejected on text and audio clips.",
                                        blendModeNames())},
          }),
          {"clipIds"})));

  out.push_back(tool(
      ToolName::setKeyframes,
      paragraphs({
          "Set animated keyframes on one property of one clip. Replaces the existing keyframe track of that "
          "property; an empty array clears it.",
          "Frames are clip-relative offsets (0 = the clip's first frame), so keyframes follow the clip when it "
          "moves. Rows are sorted by frame internally; the last row for a duplicate frame wins. Values must be "
          "finite numbers. Each row is `[frame, ...values, interp?]`, interp one of linear, hold, smooth (default "
          "smooth).",
          "Value layouts per property:\n"
          "• volume: [frame, value] — 0.0–4.0; 1.0 = unchanged level, above 1 boosts quiet audio\n"
          "• opacity: [frame, value] — 0.0–1.0\n"
          "• rotation: [frame, degrees] — clockwise degrees\n"
          "• position: [frame, topLeftX, topLeftY] — the top-left corner (not the center) in 0–1 normalized canvas "
          "coordinates; the default static transform centers a full-canvas clip, so its top-left is (0, 0), and a "
          "centered half-size clip has top-left (0.25, 0.25)\n"
          "• scale: [frame, width, height] — the clip's normalized width and height in 0–1 canvas coordinates (1.0 "
          "fills the canvas axis), not a scale factor\n"
          "• crop: [frame, top, right, bottom, left] — side insets in 0–1 of the source media\n"
          "Motion keyframes (position, scale, rotation) override the static `transform` value while they are "
          "active.",
      }),
      objectSchema(
          props({
              {"clipId", string("The clip ID.")},
              {"property", enumeration("Which property's keyframe track to set.",
                                       {"volume", "opacity", "rotation", "position", "scale", "crop"})},
              {"keyframes", array(bare("array"), "Replacement keyframe rows. Empty array clears the track. Row shape "
                                                 "depends on property — see tool description.")},
          }),
          {"clipId", "property", "keyframes"})));

  out.push_back(tool(
      ToolName::applyLayout,
      paragraphs({
          "Arrange multiple clips into a common multi-video layout (split screen, picture-in-picture, grid) in one "
          "undoable action — the fast path for composing several videos in one frame. Use it instead of setting "
          "transforms by hand and checking the alignment in inspect_timeline screenshots.",
          "Pick a named layout and assign a clip to each of its slots; the tool computes every transform and crop "
          "so each clip fills its region edge to edge without stretching: the source is cropped to the slot's "
          "shape (cover). fit='fit' letterboxes the whole source inside its slot instead (no crop, bars may "
          "remain) — only when the full frame must stay visible, as with a screen recording.",
          "The crop is centered by default. When that cuts off something important (a face cropped at the "
          "forehead, a subject off to one side), 'anchor' is a coarse choice of which part survives ('top' keeps "
          "the top, and so on), while anchorX/anchorY (0–1) give continuous control: anchorY 0.35, for example, "
          "moves the crop only slightly toward the top. To adjust framing afterwards, call apply_layout again with "
          "adjusted anchorX/anchorY; the clipIds mode re-crops in place.",
          "Two modes, not mixed across slots. Placing new clips: each slot gets a 'mediaRef' (from get_media) and "
          "the top-level startFrame (default 0) and endFrame apply; one stacked video track is created per slot "
          "over that range, a picture-in-picture inset goes on top automatically, and video clips bring their "
          "linked audio. Re-laying existing clips: each slot gets 'clipIds', one or more existing clips all framed "
          "into that slot (for a track holding several takes one after another); only transforms and crop change, "
          "timing and tracks stay, so the existing track order decides the stacking.",
          "Every slot of the chosen layout must be filled. Layouts and their slots:\n"
          "• full: main\n"
          "• side_by_side: left, right\n"
          "• top_bottom: top, bottom\n"
          "• pip_bottom_right, pip_bottom_left, pip_top_right, pip_top_left: main, inset\n"
          "• grid_2x2: top_left, top_right, bottom_left, bottom_right\n"
          "• main_sidebar: main (70%), sidebar (30%)\n"
          "• three_up: left, center, right",
      }),
      objectSchema(
          props({
              {"layout", enumeration("Which layout template to apply.", layoutNames())},
              {"slots",
               array(object(props({
                                {"slot", string("Slot name for the chosen layout (e.g. 'left', 'inset', "
                                                "'top_right').")},
                                {"mediaRef", string("Asset ID from get_media to place into this slot. Use this OR "
                                                    "clipIds.")},
                                {"clipIds", arrayOf("string", "Existing clip(s) to frame into this slot; each gets "
                                                              "the slot's transform and crop. One id for a single "
                                                              "clip, several for a track of takes. Clips sharing a "
                                                              "slot may sit on one track; clips in different slots "
                                                              "must still not overlap on one track. Use this OR "
                                                              "mediaRef.")},
                                {"anchor", enumeration("Coarse choice of which part of the source to keep when "
                                                       "cover-cropping (default center). Shortcuts for "
                                                       "anchorX/anchorY.",
                                                       {"center", "top", "bottom", "left", "right", "top_left",
                                                        "top_right", "bottom_left", "bottom_right"})},
                                {"anchorX", number("Fine horizontal framing 0–1 (default 0.5): 0 keeps the left "
                                                   "edge, 0.5 centers, 1 keeps the right. Affects only slots "
                                                   "cropped horizontally. Overrides anchor's x.")},
                                {"anchorY", number("Fine vertical framing 0–1 (default 0.5): 0 keeps the top (e.g. "
                                                   "a forehead), 0.5 centers, 1 keeps the bottom. Small steps (such "
                                                   "as 0.35) move the crop gradually. Affects only slots cropped "
                                                   "vertically. Overrides anchor's y.")},
                            }),
                            {"slot"}),
                     "One entry per slot of the chosen layout. Each entry names a 'slot' and gives exactly one of "
                     "'mediaRef' (place a new clip) or 'clipIds' (re-layout existing clip(s) into that slot). Don't "
                     "mix placement (mediaRef) with re-layout (clipIds) across slots.")},
              {"startFrame", integer("Placement mode only (mediaRef slots). Project frame where the layout begins. "
                                     "Default 0.")},
              {"endFrame", integer("Placement mode only (mediaRef slots). The placed clips occupy [startFrame, "
                                   "endFrame). Required when placing new clips.")},
              {"fit", enumeration("How each clip fills its slot. 'fill' (default) covers the slot and center-crops "
                                  "the source (no stretch). 'fit' letterboxes the whole source inside the slot.",
                                  {"fill", "fit"})},
          }),
          {"layout", "slots"})));

  out.push_back(tool(
      ToolName::syncClips,
      "Align one or more clips to a reference clip by shifting targets on the timeline — use for dual-system sound "
      "(camera + external audio) or multicam. The default mode 'auto' aligns by embedded source timecode when both "
      "files carry one (exact, confidence 1.0) and otherwise falls back to audio cross-correlation, seeded by "
      "capture dates when present; mode forces one method. referenceClipId stays put unless a target would land "
      "before frame 0; then the whole group shifts right together, reported as shiftedFrames. The result gives "
      "offsetFrames, confidence (0–1) and method (timecode or audio) per target; weak audio matches are refused. "
      "Refused on multicam clips, whose members are already aligned by their group's sync maps (manage_multicam).",
      objectSchema(
          props({
              {"referenceClipId", string("Clip the others align to. Stays put.")},
              {"targetClipId", string("Single clip to align. Use targetClipIds for several.")},
              {"targetClipIds", arrayOf("string", "Clips to align with the reference.")},
              {"mode", enumeration("auto (default): timecode when available, else audio. audio/timecode force that "
                                   "method.",
                                   {"auto", "audio", "timecode"})},
              {"searchWindowSeconds", number("Max ± offset to search in seconds, audio mode only (default 30).")},
              {"minConfidence", number("Minimum audio correlation confidence 0–1 (default 0.5).")},
          }),
          {"referenceClipId"})));

  return out;
}

}  // namespace tremvalo::catalog
