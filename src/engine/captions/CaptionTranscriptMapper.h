#pragma once
// Maps the transcript of one source file onto the clips that use it, so
// captions cover exactly what a clip shows.
//
// A clip's source span, in timeline frames, is [trim, trim + speed *
// duration) with the speed raised to 0.0001 when lower; in seconds both
// ends are divided by the frame rate. A word belongs to a clip by its
// midpoint alone, so a word straddling an edge goes wholly in or out.
// Phrases are not clipped to the clip: whoever places them clamps them.
#include <optional>
#include <string>
#include <vector>

#include "core/models/Clip.h"
#include "engine/captions/CaptionBuilder.h"
#include "engine/transcription/Transcript.h"

namespace tremvalo {

namespace CaptionTranscriptMapper {

// A closed range of source seconds.
struct SourceRange {
  double lower = 0;
  double upper = 0;
  bool operator==(const SourceRange&) const = default;
};

// The hull of the spans of the clips that use `mediaRef`, padded on both
// sides (never below 0); none when no clip uses it, fps < 1 or every such
// clip shows nothing (no duration). paddingSeconds must not be negative.
std::optional<SourceRange> sourceUnion(const std::string& mediaRef, const std::vector<Clip>& clips,
                                       int64_t fps, double paddingSeconds);

// Timed words whose midpoint lies in the clip's span.
int spokenWordCount(const Clip& clip, const TranscriptionResult& result, int64_t fps);

// The clip's captions in source seconds: timed words by segment (one
// segment over all timed words when there are none), else the segments'
// texts over their part inside the clip. A word whose midpoint lies in
// two overlapping segments is captioned in both.
std::vector<CaptionBuilder::Phrase> phrases(const Clip& clip, const TranscriptionResult& result,
                                            int64_t fps, std::optional<int> maxWords,
                                            double minDuration, const CaptionBuilder::Fits& fits);

}  // namespace CaptionTranscriptMapper

}  // namespace tremvalo
