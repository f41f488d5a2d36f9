#pragma once
// Premiere interchange XML (xmeml version 4) of one timeline: the main
// sequence, its nested sequences written once each, tracks, clip items,
// files written in full at first use, links between linked clips, and the
// clip's motion, crop, opacity, level and speed as filters, its fades as
// transitions.
//
// A plain pass over the timeline that reads the media library through the
// resolver and checks media files exist. Build it on the thread that owns
// the resolver (the main thread).
#include <map>
#include <string>

#include "core/models/MediaResolver.h"
#include "core/models/Timeline.h"
#include "core/utilities/SourceTimingReader.h"

namespace tremvalo::XMLExporter {

struct Inputs {
  Timeline timeline;
  const MediaResolver* resolver = nullptr;
  Timeline::Resolve resolveTimeline;  // pointers must outlive the build
  std::map<std::string, SourceTimecode> startFrameCache;
};

// The whole document, without a final line feed.
std::string build(const Inputs& inputs);

// "00:02:04:03"; drop frame counts as the standard does and uses ";".
std::string formatTimecode(int64_t frame, int64_t fps, bool dropFrame);

}  // namespace tremvalo::XMLExporter
