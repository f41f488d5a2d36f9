#pragma once
// What building a timeline transcript throws when no file of the timeline
// could be transcribed: the text, and the status a refusing service
// answered with (a used-up quota is 402).
#include <optional>

#include "engine/editor/ToolError.h"

namespace tremvalo {

struct TimelineTranscriptError : ToolError {
  std::optional<int> httpStatus;
};

}  // namespace tremvalo
