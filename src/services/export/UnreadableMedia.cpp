#include "services/export/UnreadableMedia.h"
#include "core/platform/base/QtFileName.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace tremvalo::unreadable_media {
namespace {

// A clip of the top timeline, or the clip carrying a nested one, with the
// media entry it reads and its span in seconds.
struct Shown {
  std::string mediaRef;
  double start = 0;
  double end = 0;
};

// Nested timelines deeper than this are not looked into.
constexpr int kMaxDepth = 8;

void collect(const Timeline& t, const ResolveTimeline& resolve, int depth,
             std::optional<std::pair<double, double>> carrier, std::vector<Shown>& out) {
  const double fps = t.fps > 0 ? double(t.fps) : 30.0;
  for (const Track& track : t.tracks)
    for (const Clip& clip : track.clips) {
      if (clip.mediaType == ClipType::text || clip.mediaRef.empty()) continue;
      const double start = double(clip.startFrame) / fps;
      const double end = double(clip.startFrame + clip.durationFrames) / fps;
      const auto span = carrier.value_or(std::pair{start, end});
      const bool nested = clip.mediaType == ClipType::sequence || clip.sourceClipType == ClipType::sequence;
      if (!nested) {
        out.push_back({clip.mediaRef, span.first, span.second});
      } else if (resolve && depth < kMaxDepth) {
        if (auto child = resolve(clip.mediaRef)) collect(*child, resolve, depth + 1, span, out);
      }
    }
}

std::vector<Shown> shownClips(const Timeline& timeline, const ResolveTimeline& resolve) {
  std::vector<Shown> out;
  collect(timeline, resolve, 0, std::nullopt, out);
  std::stable_sort(out.begin(), out.end(), [](const Shown& a, const Shown& b) { return a.start < b.start; });
  return out;
}

ClipPlace placeOf(const Shown& s, const MediaResolver& resolver) {
  ClipPlace p{s.mediaRef, {}, s.start};
  if (auto entry = resolver.entry(s.mediaRef)) p.name = entry->name;
  if (p.name.empty())
    if (auto url = resolver.expectedURL(s.mediaRef))
      p.name = filename::nameOf(filename::localPath(*url));
  if (p.name.empty()) p.name = s.mediaRef;
  return p;
}

}  // namespace

std::string clockText(double seconds) {
  const int64_t whole = std::isfinite(seconds) && seconds > 0 ? int64_t(std::floor(seconds)) : 0;
  const int64_t h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
  char buf[48];
  if (h > 0)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", (long long)h, (long long)m, (long long)s);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", (long long)m, (long long)s);
  return buf;
}

std::string stoppedMessage(const ClipPlace& place) {
  return "Кліп «" + place.name + "» не вдалося прочитати з " + clockText(place.seconds) + " — експорт зупинено.";
}

std::vector<ClipPlace> placesOf(const Timeline& timeline, const ResolveTimeline& resolveTimeline,
                                const MediaResolver& resolver, const std::set<std::string>& refs) {
  std::vector<ClipPlace> out;
  if (refs.empty()) return out;
  for (const Shown& s : shownClips(timeline, resolveTimeline))
    if (refs.count(s.mediaRef)) out.push_back(placeOf(s, resolver));
  return out;
}

std::optional<ClipPlace> firstPlaceOf(const Timeline& timeline, const ResolveTimeline& resolveTimeline,
                                      const MediaResolver& resolver, const std::set<std::string>& refs) {
  auto all = placesOf(timeline, resolveTimeline, resolver, refs);
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::optional<ClipPlace> placeAt(const Timeline& timeline, const ResolveTimeline& resolveTimeline,
                                 const MediaResolver& resolver, const std::map<std::string, std::string>& files,
                                 const std::string& path, double seconds) {
  std::set<std::string> ofFile;
  for (const auto& [ref, file] : files)
    if (!path.empty() && file == path) ofFile.insert(ref);
  const std::vector<Shown> shown = shownClips(timeline, resolveTimeline);
  const auto showing = [&](const Shown& s) { return s.start <= seconds && seconds < s.end; };
  const auto pick = [&](auto&& wanted) -> std::optional<ClipPlace> {
    for (const Shown& s : shown)
      if (wanted(s)) {
        ClipPlace p = placeOf(s, resolver);
        p.seconds = seconds;
        return p;
      }
    return std::nullopt;
  };
  if (!ofFile.empty()) {
    if (auto p = pick([&](const Shown& s) { return ofFile.count(s.mediaRef) && showing(s); })) return p;
    return pick([&](const Shown& s) { return ofFile.count(s.mediaRef) > 0; });
  }
  return pick([&](const Shown& s) { return files.count(s.mediaRef) && showing(s); });
}

}  // namespace tremvalo::unreadable_media
