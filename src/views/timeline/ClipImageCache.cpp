/*
 * Draws a clip either straight through ClipRenderer or by copying a kept picture of it. draw()
 * puts what the drawing depends on into a Key and looks for it among the clip's two looks: an
 * unknown key is only recorded, a second drawing with it renders the picture, and later ones reuse
 * that. endPaint() advances the counter that stamps every use, so it belongs after each paint, and
 * it evicts by those stamps. bytes_ follows the image sizes through setImage() and erase().
 */
#include "views/timeline/ClipImageCache.h"

#include <QPaintDevice>
#include <algorithm>
#include <cmath>
#include <vector>

namespace tremvalo {

namespace {

// Compares addresses, not contents. A container that grows in place keeps its address, which is
// why Key carries the element counts as well.
bool sameSources(const ClipRenderer::Sources& a, const ClipRenderer::Sources& b) {
  return a.thumbnails == b.thumbnails && a.image == b.image && a.samples == b.samples && a.deadAir == b.deadAir &&
         a.speakers == b.speakers && a.tints == b.tints && a.beats == b.beats;
}

// A null pointer and an empty container both count 0; the pointers in the key still tell them
// apart.
template <class T>
size_t countOf(const T* v) {
  return v ? v->size() : 0;
}

}  // namespace

// The doubles are compared exactly, so the smallest change of size or sub-pixel place makes
// another look. Evaluation stops at the first difference, before the strings and the clip in most
// positions of the chain.
bool ClipImageCache::Key::operator==(const Key& o) const {
  return visualsRevision == o.visualsRevision && width == o.width && height == o.height && phaseX == o.phaseX &&
         phaseY == o.phaseY && dpr == o.dpr && type == o.type && selected == o.selected && hovered == o.hovered &&
         missing == o.missing && generating == o.generating && fps == o.fps && cache == o.cache &&
         speech == o.speech && sameSources(sources, o.sources) && thumbnailCount == o.thumbnailCount &&
         sampleCount == o.sampleCount && deadAirCount == o.deadAirCount && speakerCount == o.speakerCount &&
         tintCount == o.tintCount && beatCount == o.beatCount && downbeatCount == o.downbeatCount &&
         imageKey == o.imageKey && linkOffset == o.linkOffset && displayName == o.displayName &&
         angleLabel == o.angleLabel && clip == o.clip;
}

void ClipImageCache::draw(QPainter& p, const SharedClip& shared, const QRectF& rect,
                          const ClipRenderer::Args& a, int64_t visualsRevision) {
  const Clip& clip = *shared;
  const QTransform& world = p.worldTransform();
  const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  // Adding dx and dy is enough only because the test below admits no transform beyond a
  // translation.
  const double devLeft = (rect.left() + world.dx()) * dpr, devTop = (rect.top() + world.dy()) * dpr;
  const double devWidth = rect.width() * dpr, devHeight = rect.height() * dpr;
  // Values that are not numbers fail these comparisons and so go to direct drawing. At a ratio of
  // 2, a clip 1024 units wide is 2048 device pixels and just fits.
  const bool cacheable = visualsRevision >= 0 && a.opacity >= 1 && p.opacity() >= 1 &&
                         p.compositionMode() == QPainter::CompositionMode_SourceOver &&
                         world.type() <= QTransform::TxTranslate && dpr >= 1 && dpr == std::floor(dpr) &&
                         std::isfinite(devLeft) && std::isfinite(devTop) && devWidth >= kMinDeviceWidth &&
                         devHeight > 0 && devWidth <= kMaxDeviceWidth && devHeight <= kMaxDeviceHeight;
  if (!cacheable) {
    ClipRenderer::draw(p, clip, rect, a);
    return;
  }
  // Fetched once, so the key and the drawing describe the same data.
  const ClipRenderer::Sources sources = ClipRenderer::sources(clip, a);
  // Splits the position into a whole pixel and a phase: 10.25 gives 10 and 0.25, and after a
  // scroll by 3 pixels 13.25 gives the same phase, so the key still matches. floor keeps the phase
  // positive left of zero: -0.25 gives -1 and 0.75.
  const double cellX = std::floor(devLeft), cellY = std::floor(devTop);
  Key key{.clip = shared,
          .type = a.type,
          .selected = a.isSelected,
          .hovered = a.isHovered,
          .missing = a.isMissing,
          .generating = a.isGenerating,
          .displayName = a.displayName,
          .angleLabel = a.multicamAngleLabel,
          .linkOffset = a.linkOffset,
          .fps = a.fps,
          .cache = a.cache,
          .speech = a.speech,
          .sources = sources,
          .thumbnailCount = countOf(sources.thumbnails),
          .sampleCount = countOf(sources.samples),
          .deadAirCount = countOf(sources.deadAir),
          .speakerCount = countOf(sources.speakers),
          .tintCount = countOf(sources.tints),
          .beatCount = sources.beats ? sources.beats->beats.size() : 0,
          .downbeatCount = sources.beats ? sources.beats->downbeats.size() : 0,
          .imageKey = sources.image ? sources.image->cacheKey() : 0,
          .visualsRevision = visualsRevision,
          .width = rect.width(),
          .height = rect.height(),
          .phaseX = devLeft - cellX,
          .phaseY = devTop - cellY,
          .dpr = dpr};
  // A clip changing from paint to paint (a zoom, a trim drag) is drawn
  // directly: its picture is made once it is drawn twice the same.
  Entry& entry = entries_[clip.id];
  entry.lastUsed = paint_;
  // A look with lastUsed below 0 holds only a default key and must not match.
  auto same = std::find_if(entry.looks.begin(), entry.looks.end(),
                           [&](const Look& l) { return l.lastUsed >= 0 && l.key == key; });
  if (same == entry.looks.end()) {
    ClipRenderer::draw(p, clip, rect, a, sources);
    // An unused look carries -1 and is taken first; otherwise the one drawn longer ago gives way.
    // Its image stays allocated and counted in bytes_.
    Look& oldest = *std::min_element(entry.looks.begin(), entry.looks.end(),
                                     [](const Look& x, const Look& y) { return x.lastUsed < y.lastUsed; });
    oldest.key = std::move(key);
    oldest.hasPicture = false;
    oldest.lastUsed = paint_;
    return;
  }
  Look& look = *same;
  look.lastUsed = paint_;
  if (!look.hasPicture) {
    // Covers each device pixel the clip touches: left 10.25 and width 100 end at 110.25, so 111 -
    // 10 = 101 pixels, and 113 with the padding on both sides.
    const QSize size(static_cast<int>(std::ceil(devLeft + devWidth) - cellX) + 2 * kPad,
                     static_cast<int>(std::ceil(devTop + devHeight) - cellY) + 2 * kPad);
    if (look.image.size() != size) setImage(look, QImage(size, QImage::Format_ARGB32_Premultiplied));
    if (look.image.isNull()) {  // out of memory: draw it directly
      // This destroys the entry that look and entry refer to, so neither may be used afterwards.
      erase(entries_.find(clip.id));
      ClipRenderer::draw(p, clip, rect, a, sources);
      return;
    }
    // Must precede the painter below, which takes its scale from the image when it begins.
    look.image.setDevicePixelRatio(dpr);
    // A new QImage is uninitialised and a reused one still holds the previous picture.
    look.image.fill(Qt::transparent);
    {
      // The inner scope ends this painter before the image is drawn from.
      QPainter ip(&look.image);
      // The same device pixels as the target's, shifted by whole pixels.
      ip.translate(world.dx() - (cellX - kPad) / dpr, world.dy() - (cellY - kPad) / dpr);
      ClipRenderer::draw(ip, clip, rect, a, sources);
    }
    look.hasPicture = true;
    ++renders_;
  }
  p.save();
  p.resetTransform();
  // Multiplied by the ratio, this position is a whole device pixel, so the picture is copied
  // without resampling.
  p.drawImage(QPointF((cellX - kPad) / dpr, (cellY - kPad) / dpr), look.image);
  p.restore();
}

void ClipImageCache::setImage(Look& look, QImage image) {
  // A null image counts 0 bytes, so the first picture and a failed allocation are booked correctly
  // too.
  bytes_ += image.sizeInBytes() - look.image.sizeInBytes();
  look.image = std::move(image);
}

void ClipImageCache::erase(std::unordered_map<std::string, Entry>::iterator it) {
  for (const Look& l : it->second.looks) bytes_ -= l.image.sizeInBytes();
  entries_.erase(it);
}

void ClipImageCache::endPaint() {
  ++paint_;
  // Clips not drawn for long (deleted, or on another timeline) go.
  constexpr int64_t kForgetAfterPaints = 2000;
  // Sweeps every 256th paint only. At paint 2304, entries last drawn before paint 304 go.
  if (paint_ % 256 == 0)
    for (auto it = entries_.begin(); it != entries_.end();) {
      // Taken first, because erase() invalidates the iterator it is given.
      auto next = std::next(it);
      if (it->second.lastUsed < paint_ - kForgetAfterPaints) erase(it);
      it = next;
    }
  if (bytes_ <= kBudgetBytes) return;
  std::vector<std::pair<int64_t, std::string>> byAge;
  byAge.reserve(entries_.size());
  for (const auto& [id, e] : entries_) byAge.emplace_back(e.lastUsed, id);
  std::sort(byAge.begin(), byAge.end());
  for (const auto& [used, id] : byAge) {
    // Goes down to half the budget, 24 MiB, so that the next new picture does not start another
    // eviction.
    if (bytes_ <= kBudgetBytes / 2) break;
    erase(entries_.find(id));
  }
}

}  // namespace tremvalo
