#pragma once
// The histograms of what a player item shows at one time: the frame is
// drawn by the item's own video composition (so by the system's
// compositor for a timeline) through an ImageGenerator with an exact seek,
// at most 320 × 180, then binned by FrameHistograms.
//
// Blocking: decoding and compositing run on the calling thread, so call
// these from a worker. None when the item has no picture (no composition
// or video composition) or no frame could be made at that time.
#include <optional>
#include <vector>

#include "core/platform/media/MediaTime.h"
#include "engine/compositing/kernels/FrameHistograms.h"

namespace tremvalo {

struct PlayerItem;

std::optional<HistogramYRGB> itemHistogramYRGB(const PlayerItem& item, const MediaTime& time, int count);
std::optional<std::vector<float>> itemHueHistogram(const PlayerItem& item, const MediaTime& time, int count);

}  // namespace tremvalo
