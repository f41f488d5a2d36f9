#pragma once
// The three-layer picture the preview benches play: over media "a" and
// "b", a blurred background (a), a turned picture-in-picture screened at
// 80 % (b) and an animated caption, each `frames` long, and, where a bench
// plays it, the two movies' sound. bench_preview plays it in its own
// engine; bench_window_playback_project writes it as a project the program
// opens in its window.
#include <string>
#include <utility>
#include <vector>

#include "core/models/Timeline.h"

namespace tremvalo::bench {

// A video clip of `frames` over the whole of media `ref`.
inline Clip videoClip(const std::string& id, const std::string& ref, int64_t frames) {
  Clip c;
  c.id = id;
  c.mediaRef = ref;
  c.mediaType = c.sourceClipType = ClipType::video;
  c.durationFrames = frames;
  return c;
}

inline std::vector<Track> threeLayerTracks(int64_t frames) {
  Clip base = videoClip("base", "a", frames);
  BlurRegion face = BlurRegion::drawn(BlurRegion::Shape::ellipse, {0.125, 0.185, 0.25, 0.33});
  base.blurRegions = std::vector<BlurRegion>{face};
  Clip pip = videoClip("pip", "b", frames);
  pip.transform = {0.68, 0.4, 0.5, 0.5, 8, false, false};
  pip.opacity = 0.8;
  pip.blendMode = BlendMode::screen;
  Clip caption;
  caption.id = "caption";
  caption.mediaType = caption.sourceClipType = ClipType::text;
  caption.durationFrames = frames;
  caption.textContent = "Every word of this caption pops in on its beat";
  caption.textAnimation = TextAnimation{TextAnimation::Preset::wordPop, 6, std::nullopt};
  caption.transform = {0.5, 0.82, 0.8, 0.16, 0, false, false};
  std::vector<Track> tracks(3);
  const Clip* clips[] = {&caption, &pip, &base};
  for (size_t i = 0; i < tracks.size(); ++i) {
    tracks[i].type = ClipType::video;
    tracks[i].clips = std::vector<Clip>{*clips[i]};
  }
  return tracks;
}

// Each movie clip's sound on an audio track of its own, linked to its
// picture as an import links them: the sound a user's project plays.
inline void addLinkedSound(std::vector<Track>& tracks) {
  const size_t pictures = tracks.size();
  for (size_t i = 0; i < pictures; ++i) {
    if (tracks[i].type != ClipType::video) continue;
    for (Clip& picture : tracks[i].clips) {
      if (picture.mediaType != ClipType::video) continue;
      Clip sound = videoClip(picture.id + "-sound", picture.mediaRef, picture.durationFrames);
      sound.mediaType = sound.sourceClipType = ClipType::audio;
      sound.linkGroupId = picture.linkGroupId = picture.id;
      Track track;
      track.type = ClipType::audio;
      track.clips = std::vector<Clip>{sound};
      tracks.push_back(std::move(track));
    }
  }
}

}  // namespace tremvalo::bench
