#pragma once
// Conversion of packed RGBA frames between colour spaces and transfer
// curves (BT.709 SDR, BT.2100 HLG and PQ) into planar YCbCr encoder
// pictures, through linear light, with zimg.
//
// SDR white (linear 1.0) sits at kSDRWhiteNits on the HDR curves: 75 % of
// the HLG signal (BT.2408's reference white) and 203 cd/m² on PQ. On the
// way down to SDR, light above that white clips, as does colour outside
// the BT.709 gamut. A source already in the picture's own primaries and
// transfer is only turned into YCbCr, so its signal passes through.
//
// One converter per stream of pictures; not shared between threads. It
// keeps its zimg graph while the source and picture formats stay the
// same and builds a new one when they change.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/media/ColorTags.h"
#include "core/platform/media/FrameReader.h"

struct AVFrame;
struct zimg_filter_graph;

namespace tremvalo {

// SDR white in cd/m² on the HDR curves.
inline constexpr double kSDRWhiteNits = 203;

// HLG or PQ.
bool isHDRTransfer(TransferCharacteristic transfer);

// The colour a frame's pixels are read in: its own primaries and curve for
// an HLG or PQ frame (BT.2020 primaries when untagged), BT.709 for every
// other frame, which the compositor draws as SDR.
ColorTags sourceColorOf(const ColorTags& frame);

class ColorTransferConverter {
 public:
  ColorTransferConverter();
  ~ColorTransferConverter();
  ColorTransferConverter(const ColorTransferConverter&) = delete;
  ColorTransferConverter& operator=(const ColorTransferConverter&) = delete;

  // Draws the packed RGBA8 or RGBA16 `frame`, whose pixels are in
  // `source`'s primaries and transfer, into the allocated planar picture
  // `dst` (8- or 10-bit YUV 4:2:0 or 4:2:2), scaled to its size, in the
  // colour its tags name (primaries, transfer, matrix; untagged is BT.709)
  // at video range. Alpha is dropped over black. An error text when the
  // formats are not supported or zimg refuses.
  std::optional<std::string> convert(const VideoFrame& frame, const ColorTags& source, AVFrame* dst);

 private:
  struct Key {
    int srcFormat, srcW, srcH, srcPrimaries, srcTransfer;
    int dstFormat, dstW, dstH, dstPrimaries, dstTransfer, dstMatrix;
    bool operator==(const Key&) const = default;
  };
  struct GraphFree {
    void operator()(zimg_filter_graph* g) const;
  };
  struct AlignedFree {
    void operator()(void* p) const;
  };
  using AlignedBuffer = std::unique_ptr<uint8_t, AlignedFree>;

  std::optional<std::string> prepare(const Key& key, int srcDepth, int dstDepth, int chromaShiftY);

  std::optional<Key> key_;
  std::unique_ptr<zimg_filter_graph, GraphFree> graph_;
  AlignedBuffer tmp_;
  size_t planeStride_ = 0;
  std::array<AlignedBuffer, 3> planes_;
};

}  // namespace tremvalo
