/*
 * Turns a planned reel into a new timeline in a single pass, with a frame cursor as the only link
 * between scenes. build opens an undo group, creates the timeline and switches undo registration
 * off, then hands each scene to place, which lays the clips at the cursor and frames them by mode.
 * Captions and the hook come last: captionSpecs reads the placed clips back from the timeline, so
 * it depends on every scene being there already. The helpers refer to clips by id and edit them
 * through mutateClip, and finish has to run on each way out once registration is off.
 */
#include "services/reels/ReelBuilder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/models/TextLayout.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/undo/UndoManager.h"
#include "engine/captions/CaptionBuilder.h"
#include "engine/captions/CaptionTranscriptMapper.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::ReelBuilder {

using ReelFramingMath::NormRect;
using ReelFramingMath::TrackKey;

namespace {

constexpr NormRect kWholeCanvas{0, 0, 1, 1};
constexpr double kCanvasAspect = double(kCanvasWidth) / double(kCanvasHeight);  // 0.5625
// A slot as wide as the canvas and half as high: 1080 / 960.
constexpr double kHalfCanvasAspect = 1.125;

Track emptyVideoTrack() {
  Track t;
  t.id = uuid::make();
  t.type = ClipType::video;
  return t;
}

// At least 1, as frame rates are divided by further down.
int64_t activeFps(const EditorViewModel& editor) { return std::max<int64_t>(editor.activeTimeline().fps, 1); }

// Changes one clip of the active timeline in place; no undo step, no rebuild.
void mutateClip(const std::string& clipId, EditorViewModel& editor, const std::function<void(Clip&)>& change) {
  // The id is resolved anew on each call, so callers keep ids and no indices; an id that is not
  // found changes nothing.
  const auto location = editor.findClip(clipId);
  if (!location) return;
  editor.mutateActiveTimeline([&](Timeline& t) {
    Clip& clip = t.tracks[size_t(location->trackIndex)].clips[size_t(location->clipIndex)];
    change(clip);
  });
}

// Shrinks a window around its centre and pushes it back inside the picture. Both sides take the
// same factor, so the shape stays: a width of 0.4 centred at 0.5 becomes 0.372 at factor 0.93,
// starting at 0.314.
NormRect tightened(const NormRect& w, double factor) {
  const double nw = std::min(w.w * factor, 1.0), nh = std::min(w.h * factor, 1.0);
  return {std::clamp(w.midX() - nw / 2, 0.0, 1 - nw), std::clamp(w.midY() - nh / 2, 0.0, 1 - nh), nw, nh};
}

// Makes the crop follow the keys by moving and scaling the clip behind the canvas. The first key
// also sets the resting transform; with one key that is all, with more the position and scale
// tracks are filled in step, one pair per key.
void applyTrackedWindow(const std::vector<TrackKey>& keys, double segmentStart, int64_t fps, const std::string& clipId,
                        EditorViewModel& editor) {
  if (keys.empty()) return;
  mutateClip(clipId, editor, [&](Clip& clip) {
    clip.transform = ReelFramingMath::placement(keys.front().window, kWholeCanvas).transform;
    if (keys.size() < 2) return;
    KeyframeTrack<AnimPair> position, scale;
    for (const TrackKey& key : keys) {
      // Key times are source seconds, keyframes count from the clip's start: a key at 12.5 s in a
      // segment from 10 s lands on frame 75 at 30 fps. Keys outside the clip are pulled to its
      // ends.
      const double raw = std::clamp((key.time - segmentStart) * double(fps), 0.0, double(clip.durationFrames));
      const int64_t frame = checked::toInt<int64_t>(raw).value_or(0);
      const Transform t = ReelFramingMath::placement(key.window, kWholeCanvas).transform;
      // The position track holds the top-left corner whereas the transform holds the centre, hence
      // the half sizes subtracted.
      position.upsert({frame, AnimPair{t.centerX - t.width / 2, t.centerY - t.height / 2}, Interpolation::smooth});
      scale.upsert({frame, AnimPair{t.width, t.height}, Interpolation::smooth});
    }
    clip.positionTrack = std::move(position);
    clip.scaleTrack = std::move(scale);
  });
}

// For a window that stays still. Unlike the tracked case it takes the crop too, since a slot can
// be smaller than the canvas.
void applyStatic(const NormRect& window, const NormRect& slot, const std::string& clipId, EditorViewModel& editor) {
  const auto p = ReelFramingMath::placement(window, slot);
  mutateClip(clipId, editor, [&](Clip& clip) {
    clip.transform = p.transform;
    clip.crop = p.crop;
  });
}

void softenAudio(const std::vector<std::string>& clipIds, bool fadeIn, bool fadeOut, int64_t fps,
                 EditorViewModel& editor) {
  if (!fadeIn && !fadeOut) return;
  // About 7 % of a second in whole frames: 2 at 30 fps, 4 at 60 fps, and 1 where the division
  // gives 0.
  const int64_t n = std::max<int64_t>(fps * 7 / 100, 1);
  for (const std::string& id : clipIds) {
    const auto location = editor.findClip(id);
    if (!location) continue;
    // The ids of a placed scene can include its video clip; fades go only to clips on audio
    // tracks.
    if (editor.activeTimeline().tracks[size_t(location->trackIndex)].type != ClipType::audio) continue;
    mutateClip(id, editor, [&](Clip& c) {
      if (fadeIn) {
        // Fade-in and fade-out together never exceed the clip. With both wanted the fade-in is
        // served first: a clip of 3 frames at 30 fps gets 2 in and 1 out, a clip of 1 frame gets 1
        // in and 0 out.
        c.fadeInFrames = std::min(n, std::max<int64_t>(c.durationFrames, 0));
        c.fadeOutFrames = std::max<int64_t>(std::min(c.durationFrames - c.fadeInFrames, c.fadeOutFrames), 0);
      }
      if (fadeOut) {
        c.fadeInFrames = std::max<int64_t>(std::min(c.fadeInFrames, c.durationFrames), 0);
        c.fadeOutFrames = std::min(std::max<int64_t>(c.durationFrames - c.fadeInFrames, 0), n);
      }
    });
  }
}

// One scene's place in both time scales: lower and upper are source seconds, durationFrames and
// cursor are timeline frames.
struct SceneSlot {
  double lower = 0;
  double upper = 0;
  int64_t durationFrames = 0;
  int64_t cursor = 0;
  bool fadeIn = false;
  bool fadeOut = false;
};

// Puts the scene on track 0 and frames it by its mode. The second clip, on track 1, is made only
// when a duet or fill asks for it; if it cannot be placed, the first clip stays without framing.
void place(const SceneSlot& s, const ReelSegmentFraming::Mode& mode, const Input& input, int64_t fps,
           EditorViewModel& editor) {
  const MediaAsset& asset = *input.asset;
  const SourceSegment range{s.lower, s.upper};
  const auto ids = editor.placeClip(asset, 0, s.cursor, s.durationFrames, true, std::nullopt, range);
  softenAudio(ids, s.fadeIn, s.fadeOut, fps, editor);
  if (ids.empty()) return;
  const std::string& primary = ids.front();
  const double aspect = sourcePixelAspect(asset);
  auto second = [&]() -> std::optional<std::string> {
    const auto more = editor.placeClip(asset, 1, s.cursor, s.durationFrames, false, std::nullopt, range);
    if (more.empty()) return std::nullopt;
    return more.front();
  };
  if (const auto* single = std::get_if<ReelSegmentFraming::Single>(&mode)) {
    applyTrackedWindow(single->keys, s.lower, fps, primary, editor);
  } else if (const auto* zoom = std::get_if<ReelSegmentFraming::ScreenZoom>(&mode)) {
    // The zoom runs for 1.4 s, 42 frames at 30 fps, or for the whole scene if that is shorter.
    // Whole frames are turned back into seconds because applyTrackedWindow expects source times.
    const int64_t rampFrames = std::min(s.durationFrames, fps * 14 / 10);
    applyTrackedWindow({{s.lower, zoom->from}, {s.lower + double(rampFrames) / double(fps), zoom->to}}, s.lower, fps,
                       primary, editor);
  } else if (const auto* duet = std::get_if<ReelSegmentFraming::Duet>(&mode)) {
    const auto other = second();
    if (!other) return;
    // The left speaker gets the upper half, the right one the lower.
    applyStatic(duetHalfWindow(duet->left, aspect), {0, 0, 1, 0.5}, primary, editor);
    applyStatic(duetHalfWindow(duet->right, aspect), {0, 0.5, 1, 0.5}, *other, editor);
  } else {
    const auto other = second();
    if (!other) return;
    // Height of the band that shows the whole picture at full canvas width. A 16:9 source gives
    // 0.5625 / 1.778 = 0.316, so the band starts at 0.342; a source narrower than the canvas is
    // capped at 1.
    const double b = std::min(kCanvasAspect / aspect, 1.0);
    applyStatic(kWholeCanvas, {0, (1 - b) / 2, 1, b}, primary, editor);
    // The copy on track 1 covers the whole canvas, blurred and at reduced opacity, as the backdrop
    // of the band.
    applyStatic(ReelFramingMath::coverWindow(aspect, kCanvasAspect), kWholeCanvas, *other, editor);
    mutateClip(*other, editor, [](Clip& c) {
      c.opacity = 0.75;
      c.effects = std::vector<Effect>{Effect::make("blur.gaussian", {{"radius", 45}})};
    });
  }
}

// The box a text needs on the reel canvas, in canvas fractions.
Transform textFrame(const std::string& text, const TextStyle& style, double maxWidthFraction, double centerX,
                    double centerY, const Timeline& canvas) {
  const double W = double(canvas.width), H = double(std::max<int64_t>(canvas.height, 1));
  // An empty text is measured as one space, and the height is at least 1 to keep the division
  // below defined.
  const QSizeF box = TextLayout::naturalSize(text.empty() ? " " : text, style, maxWidthFraction * W, H);
  Transform t;
  t.centerX = centerX;
  t.centerY = centerY;
  t.width = box.width() / std::max(W, 1.0);
  t.height = box.height() / H;
  return t;
}

}  // namespace

std::optional<int64_t> sceneFrames(double lower, double upper, int64_t fps) {
  // A scene under 0.1 s counts as 0.1 s: 2 frames at 24 fps. At 5 fps that truncates to 0 and is
  // raised to 1.
  const auto frames = checked::toInt<int64_t>(std::max(upper - lower, 0.1) * double(fps));
  if (!frames) return std::nullopt;
  return std::max<int64_t>(*frames, 1);
}

// Sizes the window so that the face fills 42 % of its height, with the face's centre 42 % down.
// For a 16:9 source k is 0.633, so a face 0.21 high gives a window 0.5 high and 0.316 wide. If the
// width would pass 1, it is held there and the height follows from k, which keeps the shape of the
// half canvas.
NormRect duetHalfWindow(const NormRect& f, double aspect) {
  const double k = kHalfCanvasAspect / aspect;
  double h = std::min(f.h / 0.42, 1.0), w = h * k;
  if (w > 1) {
    w = 1;
    h = 1 / k;
  }
  w = std::min(w, 1.0);
  h = std::min(h, 1.0);
  return {std::clamp(f.midX() - w / 2, 0.0, 1 - w), std::clamp(f.midY() - 0.42 * h, 0.0, 1 - h), w, h};
}

double sourcePixelAspect(const MediaAsset& asset) {
  const auto w = asset.sourceWidth(), h = asset.sourceHeight();
  if (w && h && *w >= 1 && *h >= 1) return double(*w) / double(*h);
  return 16.0 / 9.0;
}

const TextStyle& hookTitleStyle() {
  static const TextStyle style = [] {
    // The default style's white, bold, centred face with its soft shadow,
    // in a heavy font with an outline.
    TextStyle s;
    s.fontName = "AvenirNext-Heavy";
    s.fontSize = 58;
    s.fontScale = 1;
    s.isItalic = false;
    s.border = {true, {0, 0, 0, 1}};
    return s;
  }();
  return style;
}

bool captionFits(const std::string& text, const TextStyle& style, int64_t canvasWidth, int64_t canvasHeight) {
  // Unlimited width keeps the text from wrapping, so the box shows its true one-line width; 972
  // pixels are allowed on a canvas of 1080.
  const QSizeF box = TextLayout::naturalSize(text, style, std::numeric_limits<double>::infinity(),
                                             double(std::max<int64_t>(canvasHeight, 1)));
  return box.width() <= 0.9 * double(canvasWidth);
}

std::vector<TextClipSpec> captionSpecs(const Input& input, EditorViewModel& editor, const std::vector<int64_t>& tracks) {
  const Timeline& timeline = editor.activeTimeline();
  const int64_t fps = std::max<int64_t>(timeline.fps, 1);
  const ReelsRequest& request = input.request;
  const std::string groupId = uuid::make();
  std::optional<TextAnimation> animation;
  if (request.captionPreset != TextAnimation::Preset::none)
    animation = TextAnimation{request.captionPreset, 6, request.captionHighlight};
  // Link groups that have a clip on an audio track. The second clips of duet and fill scenes are
  // placed without audio, so this filter keeps the same words from being captioned twice.
  std::set<std::string> linked;
  for (const Track& t : timeline.tracks)
    if (t.type == ClipType::audio)
      for (const Clip& c : t.clips)
        if (c.linkGroupId) linked.insert(*c.linkGroupId);
  const int64_t W = timeline.width, H = timeline.height;
  auto fits = [&](const std::string& text) { return captionFits(text, request.captionStyle, W, H); };
  auto frame = [&](const std::string& text) -> std::optional<Transform> {
    return textFrame(text, request.captionStyle, 0.9, request.captionCenterX, request.captionCenterY, timeline);
  };
  std::vector<TextClipSpec> specs;
  for (int64_t index : tracks) {
    if (!checked::validIndex(index, timeline.tracks.size())) continue;
    for (const Clip& clip : timeline.tracks[size_t(index)].clips) {
      if (clip.mediaType != ClipType::video || !clip.linkGroupId || !linked.count(*clip.linkGroupId)) continue;
      auto phrases = CaptionTranscriptMapper::phrases(clip, input.transcript, fps, request.captionMaxWords, 0.7, fits);
      for (auto& p : phrases) p.text = applyCaptionCase(request.captionTextCase, p.text);
      auto made = CaptionBuilder::specs(phrases, clip, 0, fps, request.captionStyle, groupId, animation, frame, 1);
      specs.insert(specs.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    }
  }
  // Specs were gathered track by track; the stable sort merges them by time and leaves equal
  // starts in track order.
  std::stable_sort(specs.begin(), specs.end(),
                   [](const TextClipSpec& a, const TextClipSpec& b) { return a.startFrame < b.startFrame; });
  return specs;
}

TextClipSpec hookSpec(const std::string& hook, int64_t totalFrames, EditorViewModel& editor) {
  TextClipSpec spec;
  spec.trackIndex = 0;
  spec.startFrame = 0;
  spec.durationFrames = std::max<int64_t>(totalFrames, 1);
  spec.content = hook;
  spec.style = hookTitleStyle();
  // Measured with the same style the clip carries, so the box matches the text. It wraps at 86 %
  // of the canvas width and is centred 12 % down.
  spec.transform = textFrame(hook, hookTitleStyle(), 0.86, 0.5, 0.12, editor.activeTimeline());
  spec.animation = TextAnimation{TextAnimation::Preset::popIn, 6, std::nullopt};
  return spec;
}

std::optional<ReelResult> build(const Input& input, EditorViewModel& editor) {
  const ReelIdea& idea = input.idea;
  // Checked before anything is touched, so inconsistent input leaves the session as it was.
  if (!input.asset || idea.segments.empty() || idea.segments.size() != input.framings.size()) return std::nullopt;
  // Read before the new timeline becomes the active one, which then takes over this rate.
  const int64_t fps = activeFps(editor);
  UndoManager* undo = editor.undoManager();
  if (undo) undo->beginUndoGrouping();
  const std::string timelineId =
      editor.createTimeline("Рілс " + std::to_string(input.index + 1) + " — " + idea.title, true);
  editor.applyTimelineSettings(fps, kCanvasWidth, kCanvasHeight);
  // Creating the timeline is still registered; the many edits that fill it are not, as undoing the
  // creation removes them along with it.
  if (undo) undo->disableUndoRegistration();
  editor.mutateActiveTimeline([](Timeline& t) { t.tracks = {emptyVideoTrack(), emptyVideoTrack()}; });

  // A segment reaching past the source is cut at its end; what is left
  // empty places nothing (clips of nothing would otherwise be built).
  const double sourceDuration = input.asset->duration();
  int64_t cursor = 0;
  size_t singleRun = 0;  // position within the current run of single scenes
  for (const ReelSegmentFraming& framing : input.framings) {
    const size_t last = framing.scenes.empty() ? 0 : framing.scenes.size() - 1;
    for (size_t i = 0; i < framing.scenes.size(); ++i) {
      const ReelSegmentFraming::Scene& scene = framing.scenes[i];
      double lower = std::max(scene.lower, 0.0), upper = scene.upper;
      if (sourceDuration > 0) upper = std::min(upper, sourceDuration);
      // With a 60 s source, a scene of 58–64 s is cut to 58–60 s, and one of 61–64 s ends before
      // it starts and is skipped.
      if (!std::isfinite(lower) || !std::isfinite(upper) || !(upper > lower)) continue;
      const auto frames = sceneFrames(lower, upper, fps);
      if (!frames) continue;
      ReelSegmentFraming::Mode mode = scene.mode;
      if (auto* single = std::get_if<ReelSegmentFraming::Single>(&mode)) {
        // Every second single scene in a row is framed 7 % tighter, so that a cut between two
        // shots of one speaker reads as a change of shot. The run carries on across segments and
        // any other mode resets it. The change goes to a copy of the mode, as the input is const.
        if (singleRun % 2 == 1)
          for (TrackKey& k : single->keys) k.window = tightened(k.window, 0.93);
        ++singleRun;
      } else {
        singleRun = 0;
      }
      // Sound fades only at the outer edges of a segment; between its scenes the source runs on,
      // and a fade there would be heard as a dip.
      place({lower, upper, *frames, cursor, i == 0, i == last}, mode, input, fps, editor);
      cursor = checked::addSat(cursor, *frames);
    }
  }

  // Closes in reverse order what was opened above. A return that bypassed it would leave undo
  // registration off and the group open.
  auto finish = [&] {
    if (undo) undo->enableUndoRegistration();
    editor.notifyTimelineChanged(true);
    if (undo) undo->endUndoGrouping();
  };
  if (cursor < 1) {
    finish();
    return std::nullopt;
  }
  std::vector<TextClipSpec> specs;
  // Tracks 0 and 1 are the main and second track only until the text track goes in at the front
  // and shifts them; the specs are then placed on that new track.
  if (input.request.captionsEnabled) specs = captionSpecs(input, editor, {0, 1});
  if (input.request.hookTitleEnabled && !idea.hook.empty()) specs.push_back(hookSpec(idea.hook, cursor, editor));
  if (!specs.empty()) {
    editor.mutateActiveTimeline([](Timeline& t) { t.tracks.insert(t.tracks.begin(), emptyVideoTrack()); });
    editor.placeTextClips(specs, false, false);
  }
  finish();

  ReelResult result;
  result.id = uuid::make();
  result.timelineId = timelineId;
  result.title = idea.title;
  result.hook = idea.hook;
  result.reason = idea.reason;
  result.score = idea.score;
  // Taken from the frames placed, not from the planned seconds, so cut or skipped scenes are
  // accounted for.
  result.duration = double(cursor) / double(fps);
  return result;
}

}  // namespace tremvalo::ReelBuilder
