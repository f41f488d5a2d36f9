#pragma once
// Frame counts as hours:minutes:seconds:frames text, and the parser for
// what people type into the timecode field. Whole frame rates only; no
// drop-frame. Pure, callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tremvalo {

// "HH:MM:SS:FF" with at least two digits per field; hours do not wrap at
// 24 and a negative frame gets a leading "-". A frame rate below 1 gives
// "00:00:00:00". Every int64 frame is formatted, the most negative too.
std::string formatTimecode(int64_t frame, int64_t fps);

// Accepts "S", "M:S", "H:M:S" (the seconds may carry a fraction, "," or
// ".") and "H:M:S:F" (whole numbers, frames clamped to fps - 1). Spaces and
// tabs around the text are ignored. None for anything else, for a frame
// rate below 1, and for results that do not fit an int64 frame count.
std::optional<int64_t> parseTimecode(std::string_view text, int64_t fps);

// A media or clip length in whole seconds, for every place that shows one
// so ("00:06", "0:06", "6 с"): the nearest second, halves away from zero,
// so a nominal 6 s file reads 6 whether it measures 5.994 s or 6.006 s.
// None for a length that is not a finite number or does not fit.
std::optional<int64_t> wholeSeconds(double seconds);

}  // namespace tremvalo
