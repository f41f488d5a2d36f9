// The effect, privacy blur, sensitive-region and colour scope tools. The end
// of apply_effect's description is rendered from the effect registry.
#include "services/agent/tools/ToolSchema.h"

namespace tremvalo::catalog {

using namespace schema;

std::vector<AgentTool> effectTools() {
  std::vector<AgentTool> out;

  out.push_back(tool(
      ToolName::applyEffect,
      paragraphs({
          "Apply non-color effects (blur, sharpen, stylize, detail, key) to video/image clips as a live, editable "
          "effect stack — the looks/FX path, distinct from apply_color (grading). The call merges: each effect "
          "passed is added, or updated when its type is already on the clip; effects not mentioned stay in place. "
          "enabled:false bypasses an effect without removing it; listing its type in `remove` deletes it. "
          "Out-of-range parameters are clamped; omitted parameters keep their current (or default) value. Effects "
          "render in a fixed canonical order, whatever order they are passed in. Undoable. The result gives the "
          "clips with their resulting effects as [{type, params}], the same shape this tool accepts, so copying "
          "effects between clips is passing one clip's effects array back in.",
          "Available effects — type: param (range, default):\n" + effectCatalog(),
      }),
      objectSchema(
          props({
              {"clipIds", arrayOf("string", "Clip ids from get_timeline.")},
              {"effects", array(objectSchema(
                                    props({
                                        {"type", string("Effect type id, e.g. stylize.glow (see list above).")},
                                        {"params", object(Json::object(), {},
                                                          "Param values keyed by name. Out-of-range values are "
                                                          "clamped; omitted params keep their current/default "
                                                          "value.")},
                                        {"enabled", boolean("Default true. false bypasses the effect without "
                                                            "removing it.")},
                                    }),
                                    {"type"}),
                                "Effects to add or update on the clips.")},
              {"remove", arrayOf("string", "Effect type ids to remove from the clips.")},
          }),
          {"clipIds"})));

  out.push_back(tool(
      ToolName::setBlurRegions,
      paragraphs({
          "Manage privacy blur zones on ONE visual clip: blur (or pixelate) selected areas of the frame over a "
          "chosen time span while the rest stays sharp — redacting API keys, emails, calendar entries, faces. Zones "
          "live on the clip, render identically in preview and export, and survive splits and moves. They differ "
          "from apply_effect's blur.gaussian, which blurs the whole frame.",
          "Coordinates: rect {x,y,w,h} is normalized 0–1 in the clip's own frame, origin top-left — exactly what "
          "detect_sensitive_regions returns; pass its blurRect through unchanged. Frames are timeline frames, as in "
          "every other tool; omit startFrame/endFrame to cover the clip's whole span. For content that moves "
          "(scrolling text, a walking face) pass keyframes: [{frame, rect}] and the zone glides between them; "
          "detect_sensitive_regions emits ready keyframes for moving items. radius and feather are pixels at a "
          "1080p equivalent and scale automatically with the source resolution; feather only grows outward and "
          "never eats into the zone. add, update, remove and clear compose in one call; update and remove address "
          "zones by the ids this tool (and get_timeline) reports. Undoable. After editing, verify coverage with "
          "inspect_timeline at a frame inside each zone's span.",
      }),
      objectSchema(
          props({
              {"clipId", string("Visual clip (video/image/sequence) from get_timeline.")},
              {"add",
               array(objectSchema(props({
                         {"rect", rectSchema("Zone box, normalized 0-1, top-left origin. Use "
                                             "detect_sensitive_regions' blurRect.")},
                         {"points", array(objectSchema(props({{"x", bare("number")}, {"y", bare("number")}}),
                                                       {"x", "y"}),
                                          "Optional free-form polygon (3+ vertices) in the same normalized space; "
                                          "overrides shape.")},
                         {"shape", enumeration("Default rectangle. Ellipse suits faces.", {"rectangle", "ellipse"})},
                         {"style", enumeration("Default gaussian.", {"gaussian", "pixelate"})},
                         {"radius", number("Blur radius (gaussian) or pixel size (pixelate) in pixels at 1080p "
                                           "(default 30). 40-60 suits large or high-contrast text.")},
                         {"feather", number("Soft edge outside the zone, in pixels at 1080p (default 12).")},
                         {"label", string("Short human label, e.g. \"API key in terminal\".")},
                         {"startFrame", integer("Timeline frame the zone activates at. Default: clip start.")},
                         {"endFrame", integer("Timeline frame (exclusive) it deactivates at. Default: clip end.")},
                         {"padFrames", integer("Safety margin: widen the span by this many frames on both sides "
                                               "(earlier start, later end), clamped to the clip. About fps/2 puts "
                                               "the zone in place before the data comes into view and keeps it "
                                               "until after it leaves.")},
                         {"keyframes", array(objectSchema(props({{"frame", bare("integer")},
                                                                 {"rect", rectSchema("Zone box at this frame.")}}),
                                                          {"frame", "rect"}),
                                             "Tracking: zone rect keyframes at timeline frames; interpolated "
                                             "between, held outside.")},
                     })),
                     "New zones.")},
              {"update", array(bare("object"), "Edits to existing zones by id; only the fields you pass change. "
                                               "clearKeyframes:true drops tracking; enabled:false hides a zone "
                                               "without deleting it.")},
              {"remove", arrayOf("string", "Zone ids to delete.")},
              {"clear", boolean("true removes ALL zones from the clip first (combines with add for replace-all).")},
          }),
          {"clipId"})));

  out.push_back(tool(
      ToolName::detectSensitiveRegions,
      paragraphs({
          "Scan a clip's SOURCE frames for on-screen text (on-device text recognition) and faces, returning precise "
          "normalized boxes ready for set_blur_regions. This is the coordinate source for privacy redaction: never "
          "eyeball blur coordinates from screenshots when a scan is possible.",
          "The result has texts: [{text, rect, blurRect, startFrame, endFrame, hint?, moving?, keyframes?}] and "
          "faces: [{rect, blurRect, startFrame, endFrame, keyframes?}]. blurRect is the padded box to pass straight "
          "to set_blur_regions; the frame spans are each item's visible range at the resolution of the samples — "
          "verify edges that matter with inspect_timeline. hint flags likely-sensitive strings (\"email\", "
          "\"api_key\", \"token\", \"iban\", \"card_number\", \"phone\", \"credential_label\", \"url\") but is only "
          "a filter aid: read every returned text and decide yourself what is private in the user's context "
          "(calendar entries, names, amounts and message previews carry no hint). Items with moving:true come with "
          "ready keyframes — pass them through for a tracked zone.",
          "The tool reads the clip's source media through its trims and speed, so the returned frames are timeline "
          "frames. A scan costs a few seconds: for long clips narrow the frame range or lower maxSamples; for "
          "fast-scrolling content raise maxSamples.",
      }),
      objectSchema(
          props({
              {"clipId", string("Video or image clip from get_timeline whose source to scan.")},
              {"startFrame", integer("Timeline window start. Default: clip start.")},
              {"endFrame", integer("Timeline window end (exclusive). Default: clip end.")},
              {"targets", array(bareEnumeration({"text", "faces"}), "What to detect. Default: both.")},
              {"query", arrayOf("string", "Up to 12 terms to locate precisely (e.g. a company name to redact): "
                                          "word-level boxes with hint \"query_match\" for every case-insensitive "
                                          "occurrence, in addition to the full lines. Use when only a specific word "
                                          "or field must be blurred.")},
              {"maxSamples", integer("Frames sampled evenly across the window (1-24, default 9). More = finer "
                                     "spans/tracking, slower.")},
              {"minConfidence", number("OCR confidence floor 0-1 (default 0.3).")},
          }),
          {"clipId"})));

  out.push_back(tool(
      ToolName::inspectColor,
      "Measure color scopes of a timeline clip's current graded look (clipId) OR a raw media asset (mediaRef) — "
      "black/white points, % clipping, mean & per-channel levels, shadow/mid/highlight color tilt, saturation, "
      "warm-cool / green-magenta balance, and a saturation-weighted hueHistogram (12 bins of 30° from 0°/red — shows "
      "which hues are present, e.g. an orange cluster = skin, a cyan/blue cluster = sky) — and return the rendered "
      "frame too. Use it to grade by the numbers instead of by eye, to find hues to target with apply_color's "
      "hueCurves, and to measure footage or references before grading. clipId applies the clip's effects (the "
      "graded look); mediaRef measures the raw asset. Pass a reference image or video id to measure it as well: "
      "the result then gives the subject−reference gap and hints that map onto apply_color's knobs. The loop: "
      "apply_color, then inspect_color(clipId, reference), read the gap, adjust, repeat until the gap is small.",
      objectSchema(props({
          {"clipId", string("Timeline clip to measure — returns its current GRADED look (effects applied). Provide "
                            "this or mediaRef.")},
          {"mediaRef", string("Media asset id from get_media to measure RAW (no grade). Provide this or clipId.")},
          {"atFrame", integer("Optional project frame to sample a clip. Defaults to the clip's midpoint. Ignored for "
                              "mediaRef.")},
          {"reference", string("Optional image/video asset id from get_media to compare against; returns its scopes "
                               "+ the subject−reference gap.")},
      }))));

  return out;
}

}  // namespace tremvalo::catalog
