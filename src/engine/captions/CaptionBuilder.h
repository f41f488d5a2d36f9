#pragma once
// Cuts transcript text into caption phrases and turns phrases into text
// clip specs over the clip whose audio was transcribed. Every caption on a
// timeline is cut by these rules; nothing here holds state, so every
// function may run on any thread.
//
// Phrases are timed in source seconds (the transcribed file's time line).
// specs() maps them to timeline frames through the source clip's trim and
// speed:
//
//   source   |--trim--|==== shown ====|          window = trim ... trim + speed * duration
//   timeline          [start ...... end)         frame = (t * fps - trim) / speed + start
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/models/Clip.h"
#include "engine/captions/TextClipSpec.h"
#include "engine/transcription/Transcript.h"

namespace tremvalo {

class CaptionBuilder {
 public:
  struct WordSpan {
    std::string text;  // trimmed of spaces and tabs
    double start = 0;
    double end = 0;
    bool operator==(const WordSpan&) const = default;
  };

  struct Phrase {
    std::string text;
    double start = 0;
    double end = 0;
    std::vector<WordSpan> words;  // empty when timed by proportion
    bool operator==(const Phrase&) const = default;
  };

  // True when a candidate caption (non-empty, trimmed of spaces and tabs)
  // may stand as one caption. Must be deterministic: it is asked once per
  // node of the splitting recursion and never cached. It need not be
  // monotone; a single word that does not fit still becomes a phrase.
  using Fits = std::function<bool(const std::string&)>;
  using TransformFor = std::function<std::optional<Transform>(const std::string&)>;

  // Phrases from a run of words; untimed words are left out of the text
  // and the timing. maxWords, when given, also caps the words per phrase
  // (0 or less acts as 1).
  static std::vector<Phrase> phrases(const std::vector<TranscriptionWord>& words, const Fits& fits,
                                     std::optional<int> maxWords, double minDuration);
  // Phrases from one segment's text over its span, timed by `words` (empty
  // when the transcript has no word times).
  static std::vector<Phrase> phrases(const TranscriptionSegment& segment,
                                     const std::vector<TranscriptionWord>& words, const Fits& fits,
                                     std::optional<int> maxWords, double minDuration);

  // One spec per phrase that overlaps the clip's source window, in order.
  // Phrases or words with non-finite times are skipped.
  static std::vector<TextClipSpec> specs(const std::vector<Phrase>& phrases, const Clip& sourceClip,
                                         int64_t trackIndex, int64_t fps, const TextStyle& style,
                                         const std::optional<std::string>& captionGroupId,
                                         const std::optional<TextAnimation>& animation,
                                         const TransformFor& transformFor,
                                         int64_t minDurationFrames);

  // The clip's speed as caption timing reads it: 0.0001 when it is that
  // or less (or not a number).
  static double effectiveSpeed(const Clip& clip);
};

}  // namespace tremvalo
