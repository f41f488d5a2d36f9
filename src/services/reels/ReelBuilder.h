#pragma once
// Builds one planned reel into a new 1080×1920 timeline of the session:
// one video clip with linked audio per analysed scene (a second, silent
// one for duet and fill scenes), framed by tracked crops, split halves,
// screen zooms or a blurred-background fill, short audio fades at segment
// edges, then word-timed captions and a hook title on a text track on
// top. The whole build is one undo group: one undo removes the reel.
//
//   main  |scene 1|scene 2|scene 3|...     segments joined end to end
//   aux   |       |duet 2 |       |        second clip of duet/fill scenes
//   audio |a1     |a2     |a3     |        linked audio, fades at the cuts
//
// Main thread only; a build never suspends.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/models/MediaAsset.h"
#include "engine/captions/TextClipSpec.h"
#include "engine/reels/ReelRecords.h"
#include "engine/transcription/Transcript.h"
#include "services/reels/ReelFrameAnalyzer.h"

namespace tremvalo {

class EditorViewModel;

namespace ReelBuilder {

inline constexpr int64_t kCanvasWidth = 1080;
inline constexpr int64_t kCanvasHeight = 1920;

struct Input {
  ReelIdea idea;
  std::vector<ReelSegmentFraming> framings;  // one per idea segment
  ReelsRequest request;
  std::shared_ptr<MediaAsset> asset;
  TranscriptionResult transcript;
  int64_t index = 0;  // 0-based; the name shows index + 1
};

// None when the input is inconsistent or no scene could be placed.
std::optional<ReelResult> build(const Input& input, EditorViewModel& editor);

// Word-timed captions of the primary clips (video clips whose linked audio
// lies on the timeline) of the given tracks, sorted by start frame.
std::vector<TextClipSpec> captionSpecs(const Input& input, EditorViewModel& editor,
                                       const std::vector<int64_t>& tracks);
// The hook title over the whole reel, near the top.
TextClipSpec hookSpec(const std::string& hook, int64_t totalFrames, EditorViewModel& editor);
const TextStyle& hookTitleStyle();

// Whether a caption fits on one line of a canvas `canvasWidth` wide.
bool captionFits(const std::string& text, const TextStyle& style, int64_t canvasWidth, int64_t canvasHeight);

// Frames of a scene: max(truncate(max(span, 0.1) × fps), 1); none when
// that does not fit (a span of 1e300 s).
std::optional<int64_t> sceneFrames(double lower, double upper, int64_t fps);
// The half-canvas window around a duet face.
ReelFramingMath::NormRect duetHalfWindow(const ReelFramingMath::NormRect& face, double aspect);
// Source width ÷ height; 16/9 without a known size.
double sourcePixelAspect(const MediaAsset& asset);

}  // namespace ReelBuilder

}  // namespace tremvalo
