#pragma once
// The pictures of clips as they were last drawn. A repaint (a scroll, a
// page turn while playing, a drag of another clip, a hover) then draws
// each unchanged clip with one image blit instead of its paths, tiles,
// waveform columns and text.
//
// A picture is made when a clip is drawn a second time just as before
// (one that changes from paint to paint, as in a zoom or a trim drag, is
// drawn directly), and reused while everything it shows stays the same:
// the clip itself, how it is drawn (selection, hover, label, badges,
// offline and generating states, the marking defaults), what the visual
// cache holds for it (by the cache's revision and the pointers it handed
// out), its size, and its sub-pixel place on the device, so that a blit
// covers the pixels a direct drawing would. Each clip keeps its two most
// recently drawn looks, so going back and forth between two zooms (to
// the whole timeline and back) finds both. Translucent clips (drag
// ghosts), very wide and very narrow ones (a zoomed-out long timeline
// draws thousands of slivers, cheaper to fill than to keep) and painters
// that scale or rotate are drawn directly. A kept clip is shared with the
// timeline, not copied. Pictures stay within a memory budget, the least
// recently drawn clips going first. Main thread only.
#include <QImage>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/models/SharedClip.h"
#include "views/timeline/ClipRenderer.h"

namespace tremvalo {

class ClipImageCache {
 public:
  static constexpr int64_t kBudgetBytes = int64_t{48} << 20;
  static constexpr int kMaxDeviceWidth = 2048;
  static constexpr int kMaxDeviceHeight = 512;
  static constexpr int kMinDeviceWidth = 4;
  // Room around the clip for what reaches past its edges (outlines, the
  // keyframe diamonds at its ends, fade handles of a narrow clip).
  static constexpr int kPad = 6;

  // Draws the clip as ClipRenderer::draw does. `visualsRevision` counts
  // the visual cache's changes; a negative one means the cache cannot tell,
  // and the clip is drawn directly.
  void draw(QPainter& p, const SharedClip& clip, const QRectF& rect, const ClipRenderer::Args& args,
            int64_t visualsRevision);
  // After each paint: drops the least recently drawn pictures beyond the
  // budget.
  void endPaint();
  void clear() {
    entries_.clear();
    bytes_ = 0;
  }
  // How many pictures were made.
  int64_t renders() const { return renders_; }

 private:
  struct Key {
    SharedClip clip;
    ClipType type = ClipType::video;
    bool selected = false, hovered = false, missing = false, generating = false;
    std::optional<std::string> displayName, angleLabel;
    std::optional<int64_t> linkOffset;
    int64_t fps = 0;
    const void* cache = nullptr;
    const void* speech = nullptr;
    ClipRenderer::Sources sources;
    size_t thumbnailCount = 0, sampleCount = 0, deadAirCount = 0, speakerCount = 0, tintCount = 0;
    size_t beatCount = 0, downbeatCount = 0;
    int64_t imageKey = 0;
    int64_t visualsRevision = 0;
    double width = 0, height = 0, phaseX = 0, phaseY = 0, dpr = 1;
    bool operator==(const Key& o) const;
  };
  struct Look {
    Key key;
    // From kPad device pixels above and left of the clip's first whole
    // pixel; kept (and its memory reused) while there is no picture.
    QImage image;
    bool hasPicture = false;
    int64_t lastUsed = -1;  // never drawn
  };
  struct Entry {
    std::array<Look, 2> looks;
    int64_t lastUsed = 0;
  };
  // Replaces a look's picture, keeping bytes_ the sum of every picture's size.
  void setImage(Look& look, QImage image);
  void erase(std::unordered_map<std::string, Entry>::iterator it);

  std::unordered_map<std::string, Entry> entries_;  // by clip id
  int64_t paint_ = 0;
  int64_t renders_ = 0;
  int64_t bytes_ = 0;
};

}  // namespace tremvalo
