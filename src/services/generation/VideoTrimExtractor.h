#pragma once
// Writes the used range of a trimmed clip's source to a movie of its own,
// "trim-<UUID>.mp4" in the user's private temporary folder: the range's
// video (keeping the source's rotation) and, when the source has sound,
// its audio, re-encoded at the highest-quality preset at a whole output
// rate (the source's rate rounded when it lies in 24...60, else 30).
// Only the range is read and written.
//
// Blocking: call it from a worker thread, never the main one. Calls share
// nothing and may run at once. The file belongs to the caller; a failed
// export leaves no file behind.
#include <string>

#include "core/platform/base/Expected.h"
#include "engine/editor/SessionTypes.h"

namespace tremvalo::VideoTrimExtractor {

// "Trim extraction failed: " + the reason, for the extractor's own
// refusals; a failure of the media engine keeps that engine's message.
inline std::string extractionError(const std::string& reason) { return "Trim extraction failed: " + reason; }

// The new file's path, or the failure's description.
Expected<std::string, std::string> extract(const TrimmedSource& trimmed);

// The whole output rate for a source's nominal rate.
int64_t outputRate(double nominalRate);

}  // namespace tremvalo::VideoTrimExtractor
