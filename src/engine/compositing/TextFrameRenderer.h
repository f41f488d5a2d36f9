#pragma once
// Text and caption clips drawn for one frame: the clip's text laid out with
// its style inside its placement box on a transparent canvas of the output
// size, with background, shadow and outline, animated by its preset (the
// whole clip fading, popping or sliding in; a typewriter; or word by word
// against per-word timings from a transcript).
//
// Data flow: clip + frame + canvas size → layout (QTextLayout with the
// style's attributes, fonts resolved through fontconfig) → an 8-bit
// premultiplied QImage covering only the part of the canvas that can hold
// ink, placed at its canvas position; the rest of the canvas is
// transparent. The compositor applies opacity, fades, effects and blend
// mode to it like any layer.
//
// Threading: any thread, several at once (every compositor's worker and
// the captions panel on the main thread). Each call draws into its own
// image; the only shared state is the cache of unanimated texts and the
// last picture of each word-animated text (handed out again while every
// word keeps its state), each guarded by a lock held for one lookup or one
// store. Needs a QGuiApplication for the
// fonts; without one nothing is drawn.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QString>

#include "core/models/Clip.h"
#include "core/models/TextAnimation.h"
#include "core/models/TextStyle.h"
#include "core/platform/media/AffineTransform.h"

namespace tremvalo {

// The animation curves of the presets.
class TextAnimator {
 public:
  TextAnimator() = delete;

  struct WordState {
    float opacity = 1;
    double scale = 1;
    double offsetY = 0;  // downward, in font sizes
    TextStyle::RGBA color;
    std::optional<TextStyle::RGBA> blockColor;  // a rounded block behind the word
  };

  struct ClipState {
    float opacity = 1;
    double scale = 1;
    double offsetY = 0;  // downward, in canvas heights
  };

  // The entry of fadeIn, popIn and slideUp at clip-relative frame `rel`;
  // the identity for every other preset.
  static ClipState clipEntry(const TextAnimation& animation, int64_t rel);
  // One word of the per-word presets at `rel`, from its timing.
  static WordState wordState(const TextAnimation& animation, const WordTiming& word, int64_t rel,
                             const TextStyle::RGBA& base);
  // 0 outside the word; rises over its first `ramp` frames (at most half
  // the word), holds 1, falls over its last ones.
  static double activeRamp(int64_t rel, const WordTiming& word, int64_t ramp);
};

class TextFrameRenderer {
 public:
  TextFrameRenderer() = delete;

  // A whitespace-separated word: its range in UTF-16 units of the text.
  struct Token {
    int location = 0;
    int length = 0;
    QString text;
  };

  // What one frame of a text clip draws: `image` (premultiplied, Format_
  // ARGB32_Premultiplied) covers the canvas rectangle at (x, y) of its size.
  struct Picture {
    QImage image;
    int x = 0;
    int y = 0;
  };

  // The clip at timeline `frame` on a canvas of `renderSize`; none when a
  // side is below 1 pixel, the text is absent or empty, or no bitmap can be
  // made.
  static std::optional<Picture> image(const Clip& clip, int64_t frame, SizeF renderSize);

  // Where the clip's box lies on the canvas (top-left origin) and the font
  // size in pixels, as every preset lays it out.
  struct Layout {
    RectF box;
    double fontSize = 0;
  };
  static Layout layout(const Clip& clip, SizeF renderSize);

  static std::vector<Token> words(const QString& text);
  // One timing per token: the clip's word timings paired with the tokens
  // (one to one, or aligned by their letters), else the duration split
  // evenly.
  static std::vector<WordTiming> tokenTimings(const std::vector<Token>& tokens,
                                              const BoxedOptional<std::vector<WordTiming>>& words,
                                              int64_t duration);
  // What the typewriter shows at clip-relative `rel`: the text up to the
  // letter its timings have reached, and the blinking cursor "|".
  static QString typewriterText(const Clip& clip, int64_t rel);
  // Letters, marks and digits only, lower-cased ("Don't," → "dont").
  static QString normalizedTimingText(const QString& text);

  // Texts drawn since the process started (the cache of unanimated texts
  // draws once per distinct text, style, box and canvas).
  static int64_t unanimatedDraws();
};

}  // namespace tremvalo
