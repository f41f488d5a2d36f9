#pragma once
// TimelineRenderer: a range of a timeline's frames, with its nested
// timelines, effects, texts and audio mix, rendered into an MPEG-4 movie in
// the user's private temporary folder (for saving a selection as media).
//
// Data flow: the timeline and the media locations (asked of the resolver on
// the calling thread) → CompositionBuilder::build with the system's
// compositor (on a worker) → Exporter over [startFrame, startFrame +
// frameCount) → "timeline-render-<UUID>.mp4".
//
// Threading: render() is a main-thread coroutine; it validates, reads the
// resolver and logs on the calling thread, and builds and exports on a
// detached worker it awaits.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include <qcoro/qcorotask.h>

#include "core/models/MediaResolver.h"
#include "core/models/Timeline.h"
#include "core/platform/base/Expected.h"
#include "core/platform/media/Exporter.h"
#include "engine/compositing/CompositionBuilder.h"

namespace tremvalo {

class TimelineRenderer {
 public:
  TimelineRenderer() = delete;

  struct RenderError {
    std::string reason;
    // "Could not render selection: " + reason.
    std::string localizedDescription() const;
    bool operator==(const RenderError&) const = default;
  };
  // Our own refusals, a failed composition build, or the export's own
  // error passed on unchanged.
  using Failure = std::variant<RenderError, CompositionBuilder::BuildError, ExportError>;

  struct Request {
    std::set<std::string> missingMediaRefs;
    int64_t startFrame = 0;
    int64_t frameCount = 0;
    // The output's shorter side in pixels (the longer follows the
    // timeline's aspect); none: the timeline's own size.
    std::optional<int> shortSide;
    // Without audio the movie has a picture track only.
    bool includeAudio = true;
    std::string preset = std::string(kExportPresetHighestQuality);
  };

  // The written file's path.
  static QCoro::Task<Expected<std::string, Failure>> render(
      Timeline timeline, const MediaResolver& resolver, CompositionBuilder::ResolveTimeline resolveTimeline,
      Request request);

  // The timeline's size (or the size with the requested short side), each
  // side rounded down to an even number and at least 2.
  static SizeF renderSize(const Timeline& timeline, std::optional<int> shortSide);
};

}  // namespace tremvalo
