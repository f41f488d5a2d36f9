#pragma once
// FCPXML documents of one timeline, for DaVinci Resolve and Final Cut Pro:
// a resources section (formats, the title effect, one asset per media file,
// compound clips, nested timelines) and a library holding one project
// whose spine gap holds every clip as a connected clip on its own lane.
//
// The builder is a plain value pass over the timeline: it reads the media
// library through the resolver, checks media files exist and resolves
// fonts, and changes nothing else. Build it on the thread that owns the
// resolver (the main thread).
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/models/MediaResolver.h"
#include "core/models/Timeline.h"
#include "core/utilities/SourceTimingReader.h"
#include "services/export/interchange/InterchangeTypes.h"

namespace tremvalo::FCPXMLExporter {

struct FCPXMLNode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::optional<std::string> text;
  std::vector<FCPXMLNode> children;
  const std::string* attribute(const std::string& key) const;
};

std::string renderFCPXML(const FCPXMLNode& node, int indent);

// Value rules shared by the document and its clips.
std::string time(int64_t frames, int64_t fps);
std::string rationalTime(int64_t num, int64_t den);
std::pair<int64_t, int64_t> rationalSpeed(double speed);
std::string frameDuration(double fps);
std::string formatRateSuffix(double fps);
std::optional<std::string> recognizedVideoFormatName(int64_t width, int64_t height, double fps);
std::string formatNumber(double value);
// "Helvetica-Bold" → "Helvetica".
std::string fontFamilyFallback(const std::string& fontName);
// A file URL with the characters other applications misread escaped.
std::string escapedFileURL(const std::string& path);

struct Inputs {
  Timeline timeline;
  const MediaResolver* resolver = nullptr;
  Timeline::Resolve resolveTimeline;  // pointers must outlive the build
  FCPXMLVersion version = FCPXMLVersion::v1_10;
  FCPXMLTarget target = FCPXMLTarget::resolve;
  std::map<std::string, SourceTimecode> startTimecodes;
};

// The whole document, without a final line feed.
std::string build(const Inputs& inputs);

// Every media id the timeline and its nested timelines use.
std::set<std::string> mediaRefsOf(const Timeline& timeline, const Timeline::Resolve& resolveTimeline);

}  // namespace tremvalo::FCPXMLExporter
