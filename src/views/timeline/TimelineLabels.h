#pragma once
// Texts the timeline canvas draws: clip durations, the first line of a
// clip's name and the link-offset badge. Pure functions.
#include <cstdint>
#include <string>

namespace tremvalo {

// The timecode without its hours ("MM:SS:FF", "-MM:SS:FF") below an hour,
// the full timecode from an hour on.
std::string formatClipDuration(int64_t frame, int64_t fps);

// The first piece between line breaks that is not blank, trimmed of its
// spaces; the text unchanged when every piece is blank.
std::string firstNonEmptyLine(const std::string& text);

// "+12" for a positive offset, "-3" for a negative one, "0" for none.
std::string offsetBadgeText(int64_t frames);

}  // namespace tremvalo
