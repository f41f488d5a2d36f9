// The text tools: add_texts places titles and labels, update_text restyles
// existing text clips; both read the same loose style, animation and box
// arguments, so their names, value forms and messages agree.
#include <algorithm>
#include <cmath>
#include <set>

#include "core/models/TextLayout.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolUndo.h"

namespace tremvalo {

namespace {

// Both tools parse and check the whole call first, and only then edit the timeline inside one undo
// group, so a refused argument changes nothing. Style arguments become a patch of optionals, laid
// over a fresh style for new clips and over the present style for existing ones. Boxes and
// animations go through shared helpers in the same way. The result is built from a snapshot taken
// between the checks and the edit.
const std::set<std::string>& styleKeys() {
  static const std::set<std::string> keys{"fontName", "fontSize",  "isBold",      "isItalic",
                                          "color",    "alignment", "borderColor", "backgroundColor"};
  return keys;
}

// Works on a copy, so one tool's own keys never reach the shared set. Both callers keep the result
// in a static, so it is built once.
std::set<std::string> withStyleKeys(std::initializer_list<const char*> own) {
  std::set<std::string> out(styleKeys());
  for (const char* k : own) out.insert(k);
  return out;
}

// A string argument counts only as a string.
std::optional<std::string> stringValue(const Json& args, const char* key) {
  // A value of another type reads as absent, and the caller decides what that means: a number
  // under "content" makes addTexts report the argument as missing.
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A text past what a clip holds is refused before anything is measured.
// Its characters.
size_t requireWithinTextLimit(const std::string& content, const std::string& path) {
  const size_t characters = TextLayout::characterCount(content);
  if (characters > TextLayout::kMaxCharacters)
    throw ToolError{path + ": content is " + std::to_string(characters) + " characters; a text clip holds at most " +
                    std::to_string(TextLayout::kMaxCharacters)};
  // The count goes back so that addTexts can add it to the call's total without measuring the text
  // again.
  return characters;
}

std::string presetList() {
  std::string out;
  // none is left out because parseTextAnimation refuses it; the word for no animation is "off".
  for (TextAnimation::Preset p : kAllTextAnimationPresets)
    if (p != TextAnimation::Preset::none) out += (out.empty() ? "" : ", ") + std::string(toString(p));
  return out + ", off";
}

}  // namespace

const std::set<std::string>& ToolExecutor::agentTextStylePatchAllowedKeys() { return styleKeys(); }

// Reads the arguments without touching a style. A field left empty here is one that
// applyTextStylePatch skips. The path names the place in colour errors, such as entries[2].color.
ToolExecutor::ParsedTextStylePatch ToolExecutor::parseTextStylePatch(const Json& args, const std::string& path) {
  ParsedTextStylePatch p;
  p.fontName = argString(args, "fontName");
  p.fontSize = argDouble(args, "fontSize");
  // An infinite or NaN size is dropped rather than refused, and the call goes on as if no size had
  // been given.
  if (p.fontSize && !std::isfinite(*p.fontSize)) p.fontSize.reset();
  p.isBold = argBool(args, "isBold");
  p.isItalic = argBool(args, "isItalic");
  p.color = parseColorHex(stringValue(args, "color"), path + ".color");
  p.alignment = parseAlignment(stringValue(args, "alignment"), path);
  p.borderColor = parseColorHex(stringValue(args, "borderColor"), path + ".borderColor");
  p.backgroundColor = parseColorHex(stringValue(args, "backgroundColor"), path + ".backgroundColor");
  return p;
}

// Overwrites only the fields the patch holds and returns their argument names. updateText reads
// those names to learn whether there is any style change and whether the box needs refitting.
std::vector<std::string> ToolExecutor::applyTextStylePatch(const ParsedTextStylePatch& p, TextStyle& style) {
  std::vector<std::string> set;
  if (p.fontName) style.fontName = *p.fontName, set.push_back("fontName");
  if (p.fontSize) style.fontSize = *p.fontSize, set.push_back("fontSize");
  if (p.isBold) style.isBold = *p.isBold, set.push_back("isBold");
  if (p.isItalic) style.isItalic = *p.isItalic, set.push_back("isItalic");
  if (p.color) style.color = *p.color, set.push_back("color");
  if (p.alignment) style.alignment = *p.alignment, set.push_back("alignment");
  // A border colour also switches the border on, since the colour alone would leave a disabled
  // border disabled. The background below follows the same rule.
  if (p.borderColor) {
    style.border.color = *p.borderColor;
    style.border.enabled = true;
    set.push_back("borderColor");
  }
  if (p.backgroundColor) {
    style.background.color = *p.backgroundColor;
    style.background.enabled = true;
    set.push_back("backgroundColor");
  }
  return set;
}

// An absent preset and "off" both give nullopt. A caller that must tell them apart keeps the
// preset text as well, as updateText does. The highlight colour is read only once a preset has
// been accepted.
std::optional<TextAnimation> ToolExecutor::parseTextAnimation(const std::optional<std::string>& preset,
                                                             const std::optional<std::string>& highlightColor,
                                                             const std::string& path) {
  if (!preset || *preset == "off") return std::nullopt;
  const auto parsed = textAnimationPresetFromString(*preset);
  if (!parsed || *parsed == TextAnimation::Preset::none)
    throw ToolError{path + ": animation must be one of " + presetList()};
  TextAnimation a;
  a.preset = *parsed;
  // A starting value: updateText replaces it with the clip's own pace when the clip is already
  // animated.
  a.perWordFrames = 6;
  a.highlight = parseColorHex(highlightColor, path);
  return a;
}

namespace {

// Each side is optional on its own, because addTexts accepts only certain combinations while
// updateText applies whatever is given. any() tests presence, not value, so a centerX of 0 counts.
struct PartialBox {
  std::optional<double> centerX, centerY, width, height;
  bool any() const { return centerX || centerY || width || height; }
};

PartialBox readBox(const Json& box, const std::string& path) {
  validateUnknownKeys(box, {"centerX", "centerY", "width", "height"}, path + ".transform");
  // A number that is not finite reads as absent. In addTexts a box with such a width is then down
  // to three values and is refused as incomplete.
  auto num = [&](const char* key) {
    auto v = argDouble(box, key);
    return v && std::isfinite(*v) ? v : std::nullopt;
  };
  return {num("centerX"), num("centerY"), num("width"), num("height")};
}

// The pointer leads into args, so it is valid only while args lives unchanged. A value that is not
// an object gives null, the same as an absent one.
const Json* objectArg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_object() ? &*it : nullptr;
}

// One checked entry, held back until all the others have passed too. An empty trackId stands for
// the new track that the entries will share.
struct PartialTextSpec {
  std::optional<std::string> trackId;
  int64_t startFrame = 0;
  int64_t durationFrames = 0;
  std::string content;
  TextStyle style;
  std::optional<Transform> transform;
  std::optional<TextAnimation> animation;
};

}  // namespace

// One bad entry fails the whole call: the specs are completed for the full list before the undo
// group opens, so no part of the list is placed ahead of an error.
ToolResult ToolExecutor::addTexts(EditorViewModel& editor, const Json& args) {
  auto list = args.find("entries");
  if (list == args.end() || !list->is_array() || list->empty()) throw ToolError{"Missing or empty 'entries' array"};
  // One call runs on the interface thread, and every text is laid out:
  // what one call may add is bounded, before anything is measured.
  if (list->size() > kMaxTextEntriesPerCall)
    throw ToolError{"entries: " + std::to_string(list->size()) + " texts; one call adds at most " +
                    std::to_string(kMaxTextEntriesPerCall) + ", so split them into several calls"};
  // Every text is checked here, ahead of the entries' other faults; the
  // entries are read below.
  size_t characters = 0;
  // Entries that are not objects, or have no string content, are passed over here; the second loop
  // refuses them with its own messages.
  for (size_t i = 0; i < list->size(); ++i)
    if (const Json& entry = (*list)[i]; entry.is_object())
      if (auto content = entry.find("content"); content != entry.end() && content->is_string())
        characters +=
            requireWithinTextLimit(content->get_ref<const std::string&>(), "entries[" + std::to_string(i) + "]");
  if (characters > kMaxTextCharactersPerCall)
    throw ToolError{"entries: the texts hold " + std::to_string(characters) + " characters together; one call adds at "
                    "most " + std::to_string(kMaxTextCharactersPerCall) + ", so split them into several calls"};
  static const std::set<std::string> allowed =
      withStyleKeys({"trackIndex", "startFrame", "endFrame", "content", "transform", "animation", "highlightColor"});
  const Timeline& timeline = editor.activeTimeline();
  const int64_t trackCount = static_cast<int64_t>(timeline.tracks.size());
  std::vector<PartialTextSpec> specs;
  size_t withoutTrack = 0;
  for (size_t i = 0; i < list->size(); ++i) {
    const Json& entry = (*list)[i];
    const std::string path = "entries[" + std::to_string(i) + "]";
    if (!entry.is_object()) throw ToolError{path + " must be an object"};
    validateUnknownKeys(entry, allowed, path);
    const auto trackIndex = argInt(entry, "trackIndex");
    const auto start = argInt(entry, "startFrame");
    if (!start) throw ToolError{"Missing required argument: startFrame"};
    const auto end = argInt(entry, "endFrame");
    if (!end) throw ToolError{"Missing required argument: endFrame"};
    const auto content = stringValue(entry, "content");
    if (!content) throw ToolError{"Missing required argument: content"};
    PartialTextSpec spec;
    if (trackIndex) {
      if (*trackIndex < 0 || *trackIndex >= trackCount)
        throw ToolError{path + ": track index " + std::to_string(*trackIndex) + " out of range (0.." +
                        std::to_string(trackCount - 1) + ")"};
      const Track& track = timeline.tracks[static_cast<size_t>(*trackIndex)];
      if (!isCompatible(ClipType::text, track.type))
        throw ToolError{path + ": track " + std::to_string(*trackIndex) +
                        " is an audio track; text requires a video/image/text track"};
      // The id is kept instead of the index, and placement looks the track up again by it.
      spec.trackId = track.id;
    } else {
      ++withoutTrack;
    }
    if (*start < 0) throw ToolError{path + ": startFrame must be >= 0 (got " + std::to_string(*start) + ")"};
    if (!(*end > *start))
      throw ToolError{path + ": endFrame (" + std::to_string(*end) + ") must be greater than startFrame (" +
                      std::to_string(*start) + ")"};
    spec.startFrame = *start;
    // endFrame is exclusive: start 30 and end 90 give 60 frames, the last of them frame 89.
    spec.durationFrames = *end - *start;
    spec.content = *content;
    // The style has to be filled in before the box, because auto-fit measures the content with it.
    applyTextStylePatch(parseTextStylePatch(entry, path), spec.style);
    if (const Json* box = objectArg(entry, "transform")) {
      const PartialBox b = readBox(*box, path);
      if (b.centerX && b.centerY && b.width && b.height) {
        spec.transform = Transform{*b.centerX, *b.centerY, *b.width, *b.height, 0, false, false};
      } else if (b.centerX && b.centerY && !b.width && !b.height) {
        // With only a centre given, the text is measured against 0.9 of the canvas width and the
        // size is stored as a fraction of the canvas. On a 1920 wide canvas the measuring width is
        // 1728, and a text that comes out 480 wide gets a width of 0.25.
        const double w = static_cast<double>(timeline.width), h = static_cast<double>(timeline.height);
        const QSizeF size = TextLayout::naturalSize(spec.content, spec.style, 0.9 * w, h);
        spec.transform = Transform{*b.centerX, *b.centerY, size.width() / w, size.height() / h, 0, false, false};
      } else if (b.any()) {
        // Reached by three values, by a single one, or by a size without its centre. An empty
        // object matches no branch and leaves the transform unset, as if it had not been given.
        throw ToolError{path + ": transform must be either {centerX, centerY} for auto-fit, or all four of {centerX, "
                               "centerY, width, height}"};
      }
    }
    spec.animation = parseTextAnimation(stringValue(entry, "animation"), stringValue(entry, "highlightColor"), path);
    specs.push_back(std::move(spec));
  }
  // The count must be zero or cover every entry: 2 of 5 without a track is refused, 5 of 5 share
  // one new track.
  if (withoutTrack != 0 && withoutTrack != specs.size())
    throw ToolError{"Mixed trackIndex: " + std::to_string(withoutTrack) + " of " + std::to_string(specs.size()) +
                    " entries omitted trackIndex. Either set it on every entry or omit it on every entry (to "
                    "auto-create a shared new track)."};

  // Taken after the last check and before the new track goes in, so it holds the timeline as it
  // was before the call.
  const TimelineSnapshot snapshot = timelineSnapshot(editor);
  const std::string actionName = specs.size() == 1 ? "Add Text (Agent)" : "Add Texts (Agent)";
  std::vector<std::string> placed;
  tools::withUndoGroup(editor, actionName, [&] {
    std::optional<std::string> shared;
    if (withoutTrack > 0) {
      // The track's id is read at the index insertTrack returns, not at the 0 that was asked for,
      // and the id is what the entries use from here on.
      const int64_t at = editor.insertTrack(0, ClipType::video);
      shared = editor.activeTimeline().tracks.at(static_cast<size_t>(at)).id;
    }
    std::vector<EditorViewModel::TextClipSpec> clips;
    for (const PartialTextSpec& s : specs) {
      const std::string trackId = shared ? *shared : *s.trackId;
      // Read again inside the loop, after any insertion, so the index worked out from the iterator
      // fits the current track order.
      const auto& tracks = editor.activeTimeline().tracks;
      auto it = std::find_if(tracks.begin(), tracks.end(), [&](const Track& t) { return t.id == trackId; });
      if (it == tracks.end()) continue;
      clips.push_back({static_cast<int64_t>(it - tracks.begin()), s.startFrame, s.durationFrames, s.content, s.style,
                       s.transform, std::nullopt, std::nullopt, s.animation});
    }
    placed = editor.placeTextClips(clips, true, true);
    if (!placed.empty()) {
      // The undo step owns a copy of the placed ids and receives the editor as a parameter, so it
      // depends on no local of this call, which will have ended by the time it runs.
      editor.registerTimelineUndo([ids = std::set<std::string>(placed.begin(), placed.end())](EditorViewModel& vm) {
        vm.removeClips(ids, true);
      });
    } else if (shared) {
      // Nothing was placed, so the track made for these texts is taken out again instead of
      // staying behind empty.
      editor.removeTracks({*shared});
    }
  });
  if (placed.empty()) throw ToolError{"Failed to place any text clips"};
  editor.notifyTimelineChanged(true);
  return mutationResult(editor, snapshot);
}

// Applies one set of changes to every named clip. All ids are looked up and their types checked
// before the edit, so a single unknown or non-text clip stops the call with no clip changed.
ToolResult ToolExecutor::updateText(EditorViewModel& editor, const Json& args) {
  static const std::set<std::string> allowed =
      withStyleKeys({"clipIds", "captionGroupId", "content", "transform", "animation", "highlightColor"});
  const std::string path = "update_text";
  validateUnknownKeys(args, allowed, path);
  std::optional<std::string> content;
  if (auto it = args.find("content"); it != args.end()) {
    // Stricter than stringValue: a wrong type is an error here, since reading it as absent would
    // let the other changes go through without the text.
    if (!it->is_string()) throw ToolError{"update_text.content: expected String"};
    // Counted where it lies: a text past the limit is never copied.
    requireWithinTextLimit(it->get_ref<const std::string&>(), "update_text");
    content = it->get<std::string>();
  }
  std::vector<std::string> ids = argStringArray(args, "clipIds");
  if (const auto group = argString(args, "captionGroupId")) {
    const auto members = editor.captionGroupTextClipIds(*group);
    if (members.empty()) throw ToolError{"No caption clips found for captionGroupId: " + *group};
    // Group members already listed are not added twice: clipIds a, b with a group of b, c gives a,
    // b, c.
    for (const std::string& id : members)
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  if (ids.empty()) throw ToolError{"Provide a non-empty 'clipIds' array or a 'captionGroupId'"};
  const ParsedTextStylePatch patch = parseTextStylePatch(args, path);
  std::optional<PartialBox> box;
  if (const Json* object = objectArg(args, "transform"))
    if (PartialBox b = readBox(*object, path); b.any()) box = b;
  // The raw text is kept beside the parsed animation because "off" and no argument both parse to
  // nullopt, yet only "off" may clear a clip's animation.
  const auto preset = argString(args, "animation");
  const std::optional<TextAnimation> animation =
      parseTextAnimation(preset, stringValue(args, "highlightColor"), path);
  std::optional<TextStyle::RGBA> highlight;
  // Read separately only when no preset is given; with one, the colour already travels inside the
  // animation.
  if (!preset) highlight = parseColorHex(stringValue(args, "highlightColor"), path);
  // A throwaway style: only the returned names matter here, and the patch is applied again to each
  // clip's own style below.
  TextStyle probe;
  const std::vector<std::string> patched = applyTextStylePatch(patch, probe);
  if (!content && patched.empty() && !preset && !box && !highlight)
    throw ToolError{"update_text needs at least one text property to apply"};
  int64_t clearedTimings = 0;
  for (const std::string& id : ids) {
    const std::optional<Clip> found = editor.clipFor(id);
    if (!found) throw ToolError{"Clip not found: " + id};
    const Clip& clip = *found;
    if (clip.mediaType != ClipType::text)
      throw ToolError{"update_text only applies to text clips: " + id + " is " + std::string(toString(clip.mediaType))};
    // Counted before the edit, while the old text and timings are still there to compare. Setting
    // the same text again keeps the timings and is not counted.
    if (content && clip.wordTimings && clip.textContent != content) ++clearedTimings;
  }
  std::vector<std::string> notes;
  if (clearedTimings > 0)
    notes.push_back("Content change cleared word timings on " + std::to_string(clearedTimings) + " clip" +
                    (clearedTimings == 1 ? "" : "s") + " — karaoke highlighting falls back to plain text there.");

  const TimelineSnapshot snapshot = timelineSnapshot(editor);
  // The box is refitted only when the text's measure can change: new content, font, size, bold or
  // italic. A new colour leaves it alone, and a box given in the call takes precedence over
  // fitting.
  const bool refit = !box && (content || std::any_of(patched.begin(), patched.end(), [](const std::string& f) {
                                return f == "fontName" || f == "fontSize" || f == "isBold" || f == "isItalic";
                              }));
  const double canvasW = static_cast<double>(editor.activeTimeline().width);
  const double canvasH = static_cast<double>(editor.activeTimeline().height);
  const std::string actionName = ids.size() == 1 ? "Update Text (Agent)" : "Update Texts (Agent)";
  tools::withUndoGroup(editor, actionName, [&] {
    editor.commitClipProperties(ids, [&](Clip& clip) {
      if (content) {
        // The comparison has to come before the assignment; after it the two texts would be equal
        // and outdated timings would stay on the clip.
        if (clip.textContent != content) clip.wordTimings.reset();
        clip.textContent = content;
      }
      if (!patched.empty()) {
        // Starts from the clip's own style so that fields not named in the call survive; a clip
        // without one starts from the defaults.
        TextStyle style = clip.textStyle.value_or(TextStyle{});
        applyTextStylePatch(patch, style);
        clip.textStyle = style;
      }
      if (box) {
        // Each value is applied alone: a transform with only centerX moves the clip sideways and
        // keeps its height on the canvas and its size.
        if (box->centerX) clip.transform.centerX = *box->centerX;
        if (box->centerY) clip.transform.centerY = *box->centerY;
        if (box->width) clip.transform.width = *box->width;
        if (box->height) clip.transform.height = *box->height;
      }
      if (preset) {
        if (!animation) {
          clip.textAnimation.reset();
        } else {
          TextAnimation next = *animation;
          if (clip.textAnimation) {
            // A change of preset keeps the clip's word pace, and also its highlight colour unless
            // the call names a new one.
            next.perWordFrames = clip.textAnimation->perWordFrames;
            if (!next.highlight) next.highlight = clip.textAnimation->highlight;
          }
          clip.textAnimation = next;
        }
      } else if (highlight) {
        // On a clip with no animation the colour is stored under the preset none. A preset set
        // later without a colour then picks it up in the branch above.
        TextAnimation next = clip.textAnimation.value_or(TextAnimation{TextAnimation::Preset::none, 6, std::nullopt});
        next.highlight = highlight;
        clip.textAnimation = next;
      }
      // Must stay last, since it fits the box to the content and style set above.
      if (refit) EditorViewModel::fitTextClipToContentIfNeeded(clip, canvasW, canvasH);
    });
  });
  return mutationResult(editor, snapshot, ids, Json::object(), notes);
}

}  // namespace tremvalo
