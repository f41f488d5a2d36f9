#include "core/utilities/SourceTimingReader.h"

#include <cctype>
#include <cmath>
#include <utility>
#include <vector>

#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include "core/platform/base/Checked.h"
#include "core/platform/media/Asset.h"

namespace tremvalo {

int64_t SourceTimecode::frames(int64_t fps) const {
  if (quanta < 1) return 0;
  return checked::roundClamped<int64_t>(double(frame) / double(quanta) * double(fps));
}

namespace SourceTimingReader {
namespace {

using Entry = std::pair<std::string, SourceTiming>;
using Source = std::pair<std::string, std::string>;  // media reference, path

// One probe gives both answers: the first timecode sample and the
// QuickTime creation-date item. The container's own creation time is not a
// capture date (transcoders stamp it with the time they wrote the file).
SourceTiming readBlocking(const std::string& path) {
  auto asset = Asset::probe(path);
  if (!asset) return {};
  SourceTiming timing;
  if (const auto& tc = asset->timecode; tc && tc->quanta >= 1) {
    SourceTimecode out;
    out.frame = tc->frame;
    out.quanta = tc->quanta;
    out.dropFrame = tc->dropFrame;
    if (tc->frameDuration && std::isfinite(*tc->frameDuration) && *tc->frameDuration > 0)
      out.frameDuration = tc->frameDuration;
    timing.timecode = out;
  }
  timing.captureDate = asset->creationDate;
  return timing;
}

Entry readSource(const Source& source) { return {source.first, readBlocking(source.second)}; }

void keepFound(Timings& found, const Entry& entry) {
  if (!entry.second.isEmpty()) found.insert_or_assign(entry.first, entry.second);
}

// 'd' stands for one digit, anything else for itself.
bool matches(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool ok = pattern[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                      : text[i] == pattern[i];
    if (!ok) return false;
  }
  return true;
}

// Internet date and time ("…+02:00", "…Z"), or the fixed pattern with an
// offset of four digits ("…+0200"). Both name the same instant for the same
// fields, so one shape check stands for the two readings.
bool hasQuickTimeDateShape(std::string_view text) {
  constexpr std::string_view dateTime = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < dateTime.size() || !matches(text.substr(0, dateTime.size()), dateTime)) return false;
  const std::string_view zone = text.substr(dateTime.size());
  if (zone == "Z") return true;
  if (zone.empty() || (zone[0] != '+' && zone[0] != '-')) return false;
  return matches(zone.substr(1), "dd:dd") || matches(zone.substr(1), "dddd");
}

}  // namespace

QFuture<SourceTiming> read(std::string path) { return QtConcurrent::run(readBlocking, std::move(path)); }

QFuture<Timings> cache(const std::set<std::string>& mediaRefs, const std::map<std::string, std::string>& urls) {
  std::vector<Source> sources;
  for (const std::string& ref : mediaRefs)
    if (auto it = urls.find(ref); it != urls.end()) sources.emplace_back(ref, it->second);
  if (sources.empty()) return QtFuture::makeReadyFuture(Timings{});
  return QtConcurrent::mappedReduced<Timings>(std::move(sources), readSource, keepFound);
}

std::optional<double> parseQuickTimeDate(std::string_view text) {
  if (!hasQuickTimeDateShape(text)) return std::nullopt;
  return parseMetadataDate(text);  // checks the calendar and the offset's range
}

}  // namespace SourceTimingReader

}  // namespace tremvalo
