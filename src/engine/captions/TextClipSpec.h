#pragma once
// One text clip to place on a timeline, as caption generation hands it to
// the session.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/models/TextAnimation.h"
#include "core/models/TextStyle.h"
#include "core/models/Transform.h"

namespace tremvalo {

struct TextClipSpec {
  int64_t trackIndex = 0;
  int64_t startFrame = 0;      // timeline frames
  int64_t durationFrames = 0;
  std::string content;
  TextStyle style;
  std::optional<Transform> transform;
  std::optional<std::string> captionGroupId;
  std::optional<std::vector<WordTiming>> words;  // frames from the clip's first frame
  std::optional<TextAnimation> animation;

  bool operator==(const TextClipSpec&) const = default;
};

}  // namespace tremvalo
