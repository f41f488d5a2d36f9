#pragma once
// A layer whose effects end in noise reduction, drawn from its decoded
// planes into planes of the encoder picture's layout a band of rows at a
// time: each band's rows (with those within the filter's reach either
// side) converted to working pixels, taken through the pointwise effects
// before it, filtered and stored while they stay in the core's cache,
// rather than the whole layer converted, filtered and composed as a
// working picture. The same bits as that working picture stored, since
// noise reduction draws it in the same bands.
//
// Threading: run() draws its bands on the row pool; it may be called from
// several threads at once, on different pictures.
#include <cstdint>
#include <span>

#include "core/platform/media/Compositor.h"
#include "core/platform/media/FrameReader.h"
#include "engine/compositing/kernels/EffectCatalog.h"

namespace tremvalo::BandFilters {

// Whether `filters` (a layer's effects after its pointwise ones) are what
// the bands draw: noise reduction alone.
bool holds(std::span<const ResolvedEffect> filters);

// `source` (opaque, planar, of out's size) through `pointwise` and then
// the noise reduction `filter` (holds()), into `out`, in whole `unit`s of
// rows (a chroma row's luma rows). Over black (`overBlack`), the pixels
// are stored opaque.
void run(const VideoFrame& source, std::span<const ResolvedEffect> pointwise, const ResolvedEffect& filter, int unit,
         bool overBlack, EncoderPicture& out);

// Layers drawn so since the process started (for tests and benches).
int64_t layersDrawn();

}  // namespace tremvalo::BandFilters
