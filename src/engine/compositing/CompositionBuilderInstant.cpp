// The picture of one frame without the whole plan: a build of the clips
// under the frame alone. Each track shows at a frame the one picture clip
// covering it (and its texts), unless the track overlaps its own clips
// there; then the whole track decides which clip shows, and no instant
// build is made.
//
//   timeline  |a---|b---|c---|        frame x inside b
//   instant        |b---|             b at its own place, black below
#include <utility>

#include "core/platform/base/Checked.h"
#include "engine/compositing/CompositionBuilder.h"

namespace tremvalo {
namespace {

bool covers(const Clip& clip, int64_t frame) {
  if (clip.durationFrames < 1) return false;
  const auto end = checked::add(clip.startFrame, clip.durationFrames);
  return end && clip.startFrame <= frame && frame < *end;
}

// The stored indices of the clips the track shows at `frame`, in stored
// order; none when it cannot be told from those clips alone.
std::optional<std::vector<size_t>> clipsAt(const Track& track, int64_t frame) {
  std::vector<size_t> kept;
  std::optional<size_t> picture;
  for (size_t i = 0; i < track.clips.size(); ++i) {
    const Clip& c = track.clips[i];
    if (!covers(c, frame)) continue;
    if (c.mediaType == ClipType::text) {
      kept.push_back(i);
      continue;
    }
    if (picture) return std::nullopt;  // two stacked clips
    picture = i;
    kept.push_back(i);
  }
  if (!picture || track.type == ClipType::audio) {
    std::erase_if(kept, [&](size_t i) { return track.clips[i].mediaType != ClipType::text; });
    return kept;
  }
  // Whether an earlier clip reaching into this one's start would hide it.
  const Clip& shown = track.clips[*picture];
  for (size_t i = 0; i < track.clips.size(); ++i) {
    const Clip& c = track.clips[i];
    if (i == *picture || c.mediaType == ClipType::text || c.durationFrames < 1) continue;
    const int64_t end = checked::addSat(c.startFrame, c.durationFrames);
    if (c.startFrame <= shown.startFrame && end > shown.startFrame) return std::nullopt;
  }
  return kept;
}

}  // namespace

Expected<std::optional<CompositionResult>, CompositionBuilder::BuildError>
CompositionBuilder::buildInstant(const Timeline& timeline, int64_t frame,
                                 const BuildArguments& arguments, const CompositionResult* known) {
  const int64_t total = timeline.totalFrames();
  if (total < 1) return std::optional<CompositionResult>();
  const int64_t at = std::min(std::max<int64_t>(frame, 0), total - 1);

  Timeline instant = timeline;
  for (size_t i = 0; i < timeline.tracks.size(); ++i) {
    const Track& source = timeline.tracks[i];
    std::optional<std::vector<size_t>> kept = clipsAt(source, at);
    if (!kept) return std::optional<CompositionResult>();
    CowList<Clip> clips;
    for (size_t k : *kept)
      clips.insert(clips.cend(), source.clips.cbegin() + static_cast<std::ptrdiff_t>(k),
                   source.clips.cbegin() + static_cast<std::ptrdiff_t>(k) + 1);
    instant.tracks[i].clips = std::move(clips);
  }
  auto built = buildFrom(instant, arguments, nullptr, at + 1,
                         known ? known->buildRecord.get() : nullptr);
  if (!built) return unexpected(built.error());
  built->buildRecord.reset();
  return std::optional<CompositionResult>(std::move(*built));
}

}  // namespace tremvalo
