#include "core/platform/media/ComposeSupport.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "core/platform/base/Checked.h"
#include "core/platform/media/FfmpegSupport.h"

namespace tremvalo::compose {
namespace {

using i128 = __int128;

bool mul(i128 a, i128 b, i128* out) { return !__builtin_mul_overflow(a, b, out); }

}  // namespace

MediaTime scaleDuration(const MediaTime& d, const MediaTime& numerator,
                        const MediaTime& denominator, int32_t timescale) {
  if (!d.isNumeric() || !numerator.isNumeric() || !denominator.isNumeric() || timescale <= 0 ||
      denominator.value() == 0)
    return MediaTime::invalid();
  // d.v/d.ts × n.v/n.ts ÷ (m.v/m.ts) at timescale:
  //   d.v × n.v × m.ts × ts ÷ (d.ts × n.ts × m.v)
  i128 top, bottom;
  if (mul(d.value(), numerator.value(), &top) && mul(top, denominator.timescale(), &top) &&
      mul(top, timescale, &top) && mul(i128(d.timescale()), numerator.timescale(), &bottom) &&
      mul(bottom, denominator.value(), &bottom)) {
    if (bottom < 0) {
      top = -top;
      bottom = -bottom;
    }
    i128 q = top / bottom;
    const i128 r = top % bottom;
    if (2 * (r < 0 ? -r : r) >= bottom && r != 0) q += r < 0 ? -1 : 1;
    if (q <= std::numeric_limits<int64_t>::max() && q >= std::numeric_limits<int64_t>::min())
      return MediaTime(static_cast<int64_t>(q), timescale);
  }
  return MediaTime::fromSeconds(d.seconds() * numerator.seconds() / denominator.seconds(), timescale);
}

int64_t sampleAtOrAfter(const MediaTime& t, int rate) {
  if (t.isPositiveInfinity()) return std::numeric_limits<int64_t>::max();
  if (t.isNegativeInfinity()) return std::numeric_limits<int64_t>::min();
  if (!t.isNumeric() || rate <= 0) return 0;
  const i128 n = i128(t.value()) * rate;
  const i128 ts = t.timescale();
  i128 q = n / ts;
  if (n % ts != 0 && n > 0) q += 1;
  if (q > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (q < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(q);
}

std::optional<AVPixelFormat> avPixelFormat(PixelFormat format) {
  switch (format) {
    case PixelFormat::rgba8: return AV_PIX_FMT_RGBA;
    case PixelFormat::rgba16: return AV_PIX_FMT_RGBA64;
    case PixelFormat::rgbaFloat: break;
  }
  return std::nullopt;
}

void fillOpaqueBlack(uint8_t* data, int64_t stride, int width, int height, PixelFormat format) {
  for (int y = 0; y < height; ++y) {
    uint8_t* row = data + stride * y;
    switch (format) {
      case PixelFormat::rgba8:
        for (int x = 0; x < width; ++x) {
          const uint8_t px[4] = {0, 0, 0, 255};
          std::memcpy(row + 4 * x, px, 4);
        }
        break;
      case PixelFormat::rgba16:
        for (int x = 0; x < width; ++x) {
          const uint16_t px[4] = {0, 0, 0, 65535};
          std::memcpy(row + 8 * x, px, 8);
        }
        break;
      case PixelFormat::rgbaFloat:
        for (int x = 0; x < width; ++x) {
          const float px[4] = {0, 0, 0, 1};
          std::memcpy(row + 16 * x, px, 16);
        }
        break;
    }
  }
}

FitRect fitInside(int w, int h, int W, int H) {
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return {};
  const double scale = std::min(double(W) / w, double(H) / h);
  FitRect r;
  r.width = std::clamp(checked::roundClamped<int>(w * scale, 1), 1, W);
  r.height = std::clamp(checked::roundClamped<int>(h * scale, 1), 1, H);
  r.x = (W - r.width) / 2;
  r.y = (H - r.height) / 2;
  return r;
}

namespace {

int swsMatrix(MatrixCoefficients m) {
  switch (m) {
    case MatrixCoefficients::bt2020nc:
    case MatrixCoefficients::bt2020c: return SWS_CS_BT2020;
    case MatrixCoefficients::bt470bg:
    case MatrixCoefficients::smpte170m: return SWS_CS_ITU601;
    default: return SWS_CS_ITU709;
  }
}

uint16_t toSixteen(float v) {
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 1) return 65535;
  return static_cast<uint16_t>(std::lround(v * 65535.0f));
}

// One row of `count` RGBA pixels from one engine format to another, exact
// (8 → 16 bits is ×257; 16 → 8 bits rounds to nearest).
void convertRow(const uint8_t* in, PixelFormat from, uint8_t* out, PixelFormat to, int count) {
  const int n = 4 * count;
  if (from == to) {
    std::memcpy(out, in, static_cast<size_t>(count) * bytesPerPixel(from));
    return;
  }
  auto sixteen = [&](int i) -> uint16_t {
    switch (from) {
      case PixelFormat::rgba8: return static_cast<uint16_t>(in[i] * 257);
      case PixelFormat::rgba16: return reinterpret_cast<const uint16_t*>(in)[i];
      case PixelFormat::rgbaFloat: return toSixteen(reinterpret_cast<const float*>(in)[i]);
    }
    return 0;
  };
  for (int i = 0; i < n; ++i) {
    const uint16_t v = sixteen(i);
    switch (to) {
      case PixelFormat::rgba8: out[i] = static_cast<uint8_t>((v * 255u + 32767u) / 65535u); break;
      case PixelFormat::rgba16: reinterpret_cast<uint16_t*>(out)[i] = v; break;
      case PixelFormat::rgbaFloat: reinterpret_cast<float*>(out)[i] = v / 65535.0f; break;
    }
  }
}

// A frame over memory we own, for sws_scale_frame (which wants reference
// counted buffers to write into rather than allocating its own).
struct WrappedFrame {
  ffio::FramePtr frame = ffio::makeFrame();
  WrappedFrame(const uint8_t* data, int64_t stride, int width, int height, AVPixelFormat format) {
    if (!frame) throw std::bad_alloc();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    frame->data[0] = const_cast<uint8_t*>(data);
    frame->linesize[0] = static_cast<int>(stride);
    frame->buf[0] = av_buffer_create(frame->data[0], static_cast<size_t>(stride * height),
                                     [](void*, uint8_t*) {}, nullptr, 0);
    if (!frame->buf[0]) throw std::bad_alloc();
  }
};

}  // namespace

PictureScaler::~PictureScaler() { sws_freeContext(sws_); }

SwsContext* PictureScaler::context(const Key& key) {
  if (sws_ && key_ && *key_ == key) return sws_;
  sws_freeContext(sws_);
  key_.reset();
  sws_ = sws_alloc_context();
  if (!sws_) return nullptr;
  const bool large = int64_t{key.dstW} * key.dstH >= 256 * 256;
  av_opt_set_int(sws_, "srcw", key.srcW, 0);
  av_opt_set_int(sws_, "srch", key.srcH, 0);
  av_opt_set_int(sws_, "src_format", key.srcFormat, 0);
  av_opt_set_int(sws_, "dstw", key.dstW, 0);
  av_opt_set_int(sws_, "dsth", key.dstH, 0);
  av_opt_set_int(sws_, "dst_format", key.dstFormat, 0);
  av_opt_set_int(sws_, "sws_flags", SWS_BICUBIC | SWS_ACCURATE_RND, 0);
  // Slice threads (used by sws_scale_frame) pay only for large pictures.
  av_opt_set_int(sws_, "threads", large ? 0 : 1, 0);
  if (sws_init_context(sws_, nullptr, nullptr) < 0) {
    sws_freeContext(sws_);
    sws_ = nullptr;
    return nullptr;
  }
  const int* table = sws_getCoefficients(key.matrix);
  sws_setColorspaceDetails(sws_, table, 1, table, key.dstFullRange, 0, 1 << 16, 1 << 16);
  key_ = key;
  return sws_;
}

// swscale reads and writes packed 16-bit RGBA through a slow per-pixel
// path; planar 16-bit goes through its fast one. The planes are filled and
// read here, exactly.
AVFrame* PictureScaler::planar(ffio::FramePtr& slot, int width, int height) {
  if (!slot) slot = ffio::makeFrame();
  if (!slot) return nullptr;
  if (slot->width != width || slot->height != height || !slot->buf[0]) {
    av_frame_unref(slot.get());
    slot->format = AV_PIX_FMT_GBRAP16LE;
    slot->width = width;
    slot->height = height;
    if (av_frame_get_buffer(slot.get(), 0) < 0) return nullptr;
  }
  return slot.get();
}

AVFrame* PictureScaler::toPlanar(const VideoFrame& frame) {
  AVFrame* p = planar(planarIn_, frame.width, frame.height);
  if (!p) return nullptr;
  // Large pictures (every exported frame) are split into bands, one thread
  // each: this copy runs once per frame on the export's writing thread.
  const int bands = std::clamp(frame.height / 128, 1, 4);
  if (bands == 1) {
    toPlanarRows(frame, p, 0, frame.height, rowBuffer_);
    return p;
  }
  std::vector<std::thread> helpers;
  const int step = (frame.height + bands - 1) / bands;
  for (int b = 1; b < bands; ++b)
    helpers.emplace_back([&, b] {
      std::vector<uint8_t> scratch;
      toPlanarRows(frame, p, b * step, std::min(frame.height, (b + 1) * step), scratch);
    });
  toPlanarRows(frame, p, 0, step, rowBuffer_);
  for (std::thread& t : helpers) t.join();
  return p;
}

void PictureScaler::toPlanarRows(const VideoFrame& frame, AVFrame* p, int y0, int y1,
                                 std::vector<uint8_t>& rowBuffer) {
  rowBuffer.resize(static_cast<size_t>(frame.width) * 8);
  for (int y = y0; y < y1; ++y) {
    const uint16_t* px = reinterpret_cast<const uint16_t*>(frame.row(y));
    if (frame.format != PixelFormat::rgba16) {
      convertRow(frame.row(y), frame.format, rowBuffer.data(), PixelFormat::rgba16, frame.width);
      px = reinterpret_cast<const uint16_t*>(rowBuffer.data());
    }
    uint16_t* g = reinterpret_cast<uint16_t*>(p->data[0] + int64_t{p->linesize[0]} * y);
    uint16_t* b = reinterpret_cast<uint16_t*>(p->data[1] + int64_t{p->linesize[1]} * y);
    uint16_t* r = reinterpret_cast<uint16_t*>(p->data[2] + int64_t{p->linesize[2]} * y);
    uint16_t* a = reinterpret_cast<uint16_t*>(p->data[3] + int64_t{p->linesize[3]} * y);
    for (int x = 0; x < frame.width; ++x) {
      r[x] = px[4 * x];
      g[x] = px[4 * x + 1];
      b[x] = px[4 * x + 2];
      a[x] = px[4 * x + 3];
    }
  }
}

void PictureScaler::fromPlanar(const AVFrame* p, uint8_t* dst, int64_t dstStride, PixelFormat dstFormat) {
  rowBuffer_.resize(static_cast<size_t>(p->width) * 8);
  for (int y = 0; y < p->height; ++y) {
    const bool direct = dstFormat == PixelFormat::rgba16;
    uint16_t* px = reinterpret_cast<uint16_t*>(direct ? dst + dstStride * y : rowBuffer_.data());
    const uint16_t* g = reinterpret_cast<const uint16_t*>(p->data[0] + int64_t{p->linesize[0]} * y);
    const uint16_t* b = reinterpret_cast<const uint16_t*>(p->data[1] + int64_t{p->linesize[1]} * y);
    const uint16_t* r = reinterpret_cast<const uint16_t*>(p->data[2] + int64_t{p->linesize[2]} * y);
    const uint16_t* a = reinterpret_cast<const uint16_t*>(p->data[3] + int64_t{p->linesize[3]} * y);
    for (int x = 0; x < p->width; ++x) {
      px[4 * x] = r[x];
      px[4 * x + 1] = g[x];
      px[4 * x + 2] = b[x];
      px[4 * x + 3] = a[x];
    }
    if (!direct)
      convertRow(rowBuffer_.data(), PixelFormat::rgba16, dst + dstStride * y, dstFormat, p->width);
  }
}

bool PictureScaler::draw(const VideoFrame& frame, uint8_t* dst, int64_t dstStride,
                         PixelFormat dstFormat, int width, int height) {
  if (!frame.data() || frame.width <= 0 || frame.height <= 0 || width <= 0 || height <= 0)
    return false;
  if (frame.width == width && frame.height == height) {
    for (int y = 0; y < height; ++y) convertRow(frame.row(y), frame.format, dst + dstStride * y, dstFormat, width);
    return true;
  }
  // Scaling runs in 16 bits whatever the formats: swscale's own depth
  // changes are not exact.
  AVFrame* in = toPlanar(frame);
  AVFrame* out = planar(planarOut_, width, height);
  if (!in || !out) return false;
  SwsContext* c = context({AV_PIX_FMT_GBRAP16LE, frame.width, frame.height, AV_PIX_FMT_GBRAP16LE, width,
                           height, SWS_CS_ITU709, 1});
  if (!c || sws_scale_frame(c, out, in) < 0) return false;
  fromPlanar(out, dst, dstStride, dstFormat);
  return true;
}

bool PictureScaler::convert(const VideoFrame& frame, AVFrame* dst, MatrixCoefficients matrix,
                            ColorRange range) {
  if (!frame.data() || !dst) return false;
  const int fullRange = range == ColorRange::full ? 1 : 0;
  if (frame.format == PixelFormat::rgba8) {
    SwsContext* c = context({AV_PIX_FMT_RGBA, frame.width, frame.height, dst->format, dst->width,
                             dst->height, swsMatrix(matrix), fullRange});
    WrappedFrame in(frame.data(), frame.stride, frame.width, frame.height, AV_PIX_FMT_RGBA);
    return c && sws_scale_frame(c, dst, in.frame.get()) >= 0;
  }
  AVFrame* in = toPlanar(frame);
  SwsContext* c = in ? context({AV_PIX_FMT_GBRAP16LE, frame.width, frame.height, dst->format, dst->width,
                                dst->height, swsMatrix(matrix), fullRange})
                     : nullptr;
  return c && sws_scale_frame(c, dst, in) >= 0;
}

}  // namespace tremvalo::compose
