#include "core/platform/media/ColorTransfer.h"

#include <cstdint>
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}
#include <zimg.h>

#include <cstdlib>

namespace tremvalo {
namespace {

std::string zimgError() {
  char text[512] = {0};
  zimg_get_last_error(text, sizeof text);
  return text;
}

// zimg's colour enumerations use the H.273 code points, as the tags do;
// an untagged picture is BT.709.
int orBT709(int code) { return code == 2 || code == 0 ? 1 : code; }

// Straight colour over black; premultiplied colour is that already.
template <class T>
void splitRow(const T* row, int width, bool premultiplied, T* r, T* g, T* b) {
  constexpr uint32_t full = sizeof(T) == 1 ? 255 : 65535;
  for (int x = 0; x < width; ++x) {
    const uint32_t a = row[4 * x + 3];
    const auto over = [&](T v) { return premultiplied ? v : T((uint32_t(v) * a + full / 2) / full); };
    r[x] = over(row[4 * x]);
    g[x] = over(row[4 * x + 1]);
    b[x] = over(row[4 * x + 2]);
  }
}

}  // namespace

bool isHDRTransfer(TransferCharacteristic transfer) {
  return transfer == TransferCharacteristic::aribStdB67 || transfer == TransferCharacteristic::smpte2084;
}

ColorTags sourceColorOf(const ColorTags& frame) {
  ColorTags c;
  c.matrix = MatrixCoefficients::rgb;
  c.range = ColorRange::full;
  if (isHDRTransfer(frame.transfer)) {
    c.transfer = frame.transfer;
    c.primaries = frame.primaries == ColorPrimaries::unspecified ? ColorPrimaries::bt2020 : frame.primaries;
  } else {
    c.transfer = TransferCharacteristic::bt709;
    c.primaries = ColorPrimaries::bt709;
  }
  return c;
}

void ColorTransferConverter::GraphFree::operator()(zimg_filter_graph* g) const { zimg_filter_graph_free(g); }
void ColorTransferConverter::AlignedFree::operator()(void* p) const { std::free(p); }

ColorTransferConverter::ColorTransferConverter() = default;
ColorTransferConverter::~ColorTransferConverter() = default;

std::optional<std::string> ColorTransferConverter::prepare(const Key& key, int srcDepth, int dstDepth,
                                                           int chromaShiftY) {
  if (key_ && *key_ == key) return std::nullopt;
  key_.reset();
  zimg_image_format src, dst;
  zimg_image_format_default(&src, ZIMG_API_VERSION);
  zimg_image_format_default(&dst, ZIMG_API_VERSION);
  src.width = unsigned(key.srcW);
  src.height = unsigned(key.srcH);
  src.pixel_type = srcDepth > 8 ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
  src.depth = unsigned(srcDepth);
  src.color_family = ZIMG_COLOR_RGB;
  src.matrix_coefficients = ZIMG_MATRIX_RGB;
  src.transfer_characteristics = zimg_transfer_characteristics_e(orBT709(key.srcTransfer));
  src.color_primaries = zimg_color_primaries_e(orBT709(key.srcPrimaries));
  src.pixel_range = ZIMG_RANGE_FULL;
  dst.width = unsigned(key.dstW);
  dst.height = unsigned(key.dstH);
  dst.pixel_type = dstDepth > 8 ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
  dst.depth = unsigned(dstDepth);
  dst.color_family = ZIMG_COLOR_YUV;
  dst.matrix_coefficients = zimg_matrix_coefficients_e(orBT709(key.dstMatrix));
  dst.transfer_characteristics = zimg_transfer_characteristics_e(orBT709(key.dstTransfer));
  dst.color_primaries = zimg_color_primaries_e(orBT709(key.dstPrimaries));
  dst.pixel_range = ZIMG_RANGE_LIMITED;
  dst.subsample_w = 1;
  dst.subsample_h = unsigned(chromaShiftY);
  // Sited where the compositor reads decoded chroma (the centre of the
  // pixels it covers): a picture that passes through keeps its chroma in
  // place instead of moving it half a pixel each time.
  dst.chroma_location = ZIMG_CHROMA_CENTER;
  zimg_graph_builder_params params;
  zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
  params.nominal_peak_luminance = kSDRWhiteNits;
  params.dither_type = ZIMG_DITHER_ERROR_DIFFUSION;
  params.resample_filter = ZIMG_RESIZE_BICUBIC;
  // Chroma is subsampled with the same filter (zimg's own default for it
  // is bilinear, which blurs colour edges).
  params.resample_filter_uv = ZIMG_RESIZE_BICUBIC;
  graph_.reset(zimg_filter_graph_build(&src, &dst, &params));
  if (!graph_) return "colour conversion: " + zimgError();
  size_t tmp = 0;
  zimg_filter_graph_get_tmp_size(graph_.get(), &tmp);
  const auto aligned = [](size_t n) {
    return AlignedBuffer(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64)));
  };
  tmp_ = aligned(tmp);
  planeStride_ = (size_t(key.srcW) * (srcDepth > 8 ? 2 : 1) + 63) / 64 * 64;
  for (auto& plane : planes_) plane = aligned(planeStride_ * size_t(key.srcH));
  if (!tmp_ || !planes_[0] || !planes_[1] || !planes_[2]) return std::string("out of memory");
  key_ = key;
  return std::nullopt;
}

std::optional<std::string> ColorTransferConverter::convert(const VideoFrame& frame, const ColorTags& source,
                                                           AVFrame* out) {
  if (frame.isPlanar() || !frame.pixels || (frame.format != PixelFormat::rgba8 && frame.format != PixelFormat::rgba16))
    return std::string("unexpected frame from the compositor");
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(out->format));
  if (!desc || desc->nb_components != 3 || (desc->flags & AV_PIX_FMT_FLAG_RGB) || desc->log2_chroma_w != 1)
    return std::string("unsupported picture format");
  const int dstDepth = desc->comp[0].depth;
  const int srcDepth = frame.format == PixelFormat::rgba16 ? 16 : 8;
  const Key key{int(frame.format),      frame.width,           frame.height,
                int(source.primaries),  int(source.transfer),  out->format,
                out->width,             out->height,           int(out->color_primaries),
                int(out->color_trc),    int(out->colorspace)};
  if (auto failed = prepare(key, srcDepth, dstDepth, desc->log2_chroma_h)) return failed;

  const bool premultiplied = frame.alpha == AlphaMode::premultiplied;
  for (int y = 0; y < frame.height; ++y) {
    uint8_t* r = planes_[0].get() + planeStride_ * size_t(y);
    uint8_t* g = planes_[1].get() + planeStride_ * size_t(y);
    uint8_t* b = planes_[2].get() + planeStride_ * size_t(y);
    if (srcDepth == 16)
      splitRow(reinterpret_cast<const uint16_t*>(frame.row(y)), frame.width, premultiplied,
               reinterpret_cast<uint16_t*>(r), reinterpret_cast<uint16_t*>(g), reinterpret_cast<uint16_t*>(b));
    else
      splitRow(frame.row(y), frame.width, premultiplied, r, g, b);
  }
  zimg_image_buffer_const src;
  zimg_image_buffer dst;
  src.version = dst.version = ZIMG_API_VERSION;
  for (int i = 0; i < 4; ++i) {
    src.plane[i].data = i < 3 ? planes_[size_t(i)].get() : nullptr;
    src.plane[i].stride = i < 3 ? ptrdiff_t(planeStride_) : 0;
    src.plane[i].mask = ZIMG_BUFFER_MAX;
    dst.plane[i].data = i < 3 ? out->data[i] : nullptr;
    dst.plane[i].stride = i < 3 ? out->linesize[i] : 0;
    dst.plane[i].mask = ZIMG_BUFFER_MAX;
  }
  if (zimg_filter_graph_process(graph_.get(), &src, &dst, tmp_.get(), nullptr, nullptr, nullptr, nullptr) != 0)
    return "colour conversion: " + zimgError();
  return std::nullopt;
}

}  // namespace tremvalo
