#include "core/platform/media/FrameReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <vector>

#include "core/platform/media/Deinterlacer.h"
#include "core/platform/media/FfmpegSupport.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace tremvalo {

using namespace ffio;

int bytesPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::rgba8: return 4;
    case PixelFormat::rgba16: return 8;
    case PixelFormat::rgbaFloat: return 16;
  }
  return 4;
}

namespace {

MediaError decodeError(const std::string& path, int err) {
  return MediaError{MediaError::Code::decodeFailed, "Cannot decode " + path + ": " + errorText(err)};
}

// The deprecated full-range ("J") formats name a range, not a layout;
// swscale wants the plain layout and the range told separately.
AVPixelFormat plainLayout(AVPixelFormat f, bool& fullRange) {
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return f;
  }
}

// The matrix a picture converts through, as swscale reads its tag.
// Untagged pictures follow the usual rule: HD and larger are BT.709,
// smaller ones BT.601; tags swscale has no table for are BT.601.
MatrixCoefficients resolvedMatrix(MatrixCoefficients m, int width, int height) {
  constexpr auto kFcc = MatrixCoefficients(SWS_CS_FCC), kSmpte240 = MatrixCoefficients(SWS_CS_SMPTE240M);
  switch (m) {
    case MatrixCoefficients::bt709: return MatrixCoefficients::bt709;
    case MatrixCoefficients::bt2020nc:
    case MatrixCoefficients::bt2020c: return MatrixCoefficients::bt2020nc;
    case MatrixCoefficients::unspecified:
      return (width >= 1280 || height > 576) ? MatrixCoefficients::bt709 : MatrixCoefficients::smpte170m;
    default: return (m == kFcc || m == kSmpte240) ? m : MatrixCoefficients::smpte170m;
  }
}

// swscale's coefficient table for a resolved matrix.
int swsMatrix(MatrixCoefficients resolved) {
  switch (resolved) {
    case MatrixCoefficients::bt709: return SWS_CS_ITU709;
    case MatrixCoefficients::bt2020nc: return SWS_CS_BT2020;
    case MatrixCoefficients::smpte170m: return SWS_CS_ITU601;
    default: return static_cast<int>(resolved);
  }
}

// The decoder's picture as a YuvLayout, when it is one: planar YUV of 8,
// 10 or 12 bits in native order, 4:2:0, 4:2:2 or 4:4:4, each component
// alone in its own plane.
std::optional<YuvLayout> planarLayout(AVPixelFormat plain, MatrixCoefficients matrix, bool fullRange, int width,
                                      int height) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(plain);
  constexpr uint64_t kRefused = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                                AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_FLOAT;
  if (!d || (d->flags & kRefused) || !(d->flags & AV_PIX_FMT_FLAG_PLANAR)) return std::nullopt;
  const bool alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  if (d->nb_components != (alpha ? 4 : 3)) return std::nullopt;
  const int sx = d->log2_chroma_w, sy = d->log2_chroma_h;
  if (sx > 1 || sy > sx) return std::nullopt;  // 4:1:1, 4:4:0 and the like
  const int depth = d->comp[0].depth;
  if (depth != 8 && depth != 10 && depth != 12) return std::nullopt;
  for (int c = 0; c < d->nb_components; ++c) {
    const AVComponentDescriptor& k = d->comp[c];
    if (k.plane != c || k.offset != 0 || k.shift != 0 || k.depth != depth || k.step != (depth > 8 ? 2 : 1))
      return std::nullopt;
  }
  YuvLayout layout;
  layout.bitDepth = depth;
  layout.chromaShiftX = sx;
  layout.chromaShiftY = sy;
  layout.hasAlpha = alpha;
  layout.matrix = resolvedMatrix(matrix, width, height);
  layout.fullRange = fullRange;
  return layout;
}

// swscale's YUV → 16-bit RGB puts reference white a little below full
// scale (65283 from video range, 65472 from full-range 10-bit). Where white
// lands for one conversion is measured once on a small flat picture, and
// the gain that lifts it back to 65535 is applied to every output.
double measureWideGain(AVPixelFormat src, int matrix, bool fullRange) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(src);
  constexpr uint64_t kSkip = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_FLOAT |
                             AV_PIX_FMT_FLAG_HWACCEL;
  if (!d || (d->flags & kSkip) || d->nb_components < 1) return 1.0;
  constexpr int kSide = 16;
  FramePtr in = makeFrame();
  in->format = src;
  in->width = kSide;
  in->height = kSide;
  if (av_frame_get_buffer(in.get(), 0) < 0) return 1.0;
  for (AVBufferRef* b : in->buf)  // the line writer ORs into what is there
    if (b) std::memset(b->data, 0, b->size);
  const bool rgb = (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
  const bool alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  const bool gray = !rgb && d->nb_components <= 2;
  for (int c = 0; c < d->nb_components; ++c) {
    const int depth = d->comp[c].depth;
    const bool isAlpha = alpha && c == d->nb_components - 1;
    if (depth < 8 || depth > 16) return 1.0;
    uint16_t value;
    if (rgb || isAlpha || (c == 0 && fullRange)) value = uint16_t((1u << depth) - 1);
    else if (c == 0) value = uint16_t(235u << (depth - 8));
    else value = uint16_t(1u << (depth - 1));
    const bool chroma = !rgb && !gray && !isAlpha && c > 0;
    const int w = chroma ? AV_CEIL_RSHIFT(kSide, d->log2_chroma_w) : kSide;
    const int h = chroma ? AV_CEIL_RSHIFT(kSide, d->log2_chroma_h) : kSide;
    std::vector<uint16_t> line(kSide, value);
    for (int y = 0; y < h; ++y) av_write_image_line2(line.data(), in->data, in->linesize, d, 0, y, c, w, 2);
  }
  SwsPtr probe(sws_getContext(kSide, kSide, src, kSide, kSide, AV_PIX_FMT_RGBA64,
                              SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
  if (!probe) return 1.0;
  sws_setColorspaceDetails(probe.get(), sws_getCoefficients(matrix), fullRange ? 1 : 0,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  uint16_t out[kSide * kSide * 4] = {};
  uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(out), nullptr, nullptr, nullptr};
  const int dstStride[4] = {kSide * 8, 0, 0, 0};
  if (sws_scale(probe.get(), in->data, in->linesize, 0, kSide, dst, dstStride) <= 0) return 1.0;
  const uint16_t white = out[(kSide / 2 * kSide + kSide / 2) * 4];
  // Anything far from full scale is not this quirk; leave it alone.
  return white >= 64000 && white < 65535 ? 65535.0 / white : 1.0;
}

// rgba16 output scaled by the gain in place; alpha stays.
void applyWideGain(uint8_t* data, int64_t stride, int width, int height, double gain) {
  const uint64_t g = static_cast<uint64_t>(std::llround(gain * 65536.0));
  for (int y = 0; y < height; ++y) {
    uint16_t* p = reinterpret_cast<uint16_t*>(data + stride * y);
    for (int x = 0; x < width; ++x, p += 4)
      for (int c = 0; c < 3; ++c) p[c] = uint16_t(std::min<uint64_t>(65535, (p[c] * g + 32768) >> 16));
  }
}

// How long to wait for a key frame after a seek before taking pictures as
// they come.
constexpr int kMaxPicturesBeforeKeyFrame = 600;

// Slice threads for swscale. The 8-bit path is cheap next to decoding:
// beyond two threads it only competes with the decoder's frame threads.
// The 16-bit path is costly and takes all it can get. Small pictures are
// done before a thread would start.
int scalerThreads(int requested, bool highDepth, int64_t pixels) {
  if (pixels < 256 * 256) return 1;
  if (highDepth) return requested;  // 0: one per core
  return requested > 0 ? std::min(requested, 2) : 2;
}

struct Decoded {
  FramePtr frame;
  MediaTime time;
  int64_t duration = 0;  // stream time base, 0 when unknown
  bool key = false;
};

Decoded decodedAt(FramePtr frame, const MediaTime& time) {
  Decoded d;
  d.time = time;
  d.duration = frame->pkt_duration > 0 ? frame->pkt_duration : 0;
  d.key = frame->key_frame != 0;
  d.frame = std::move(frame);
  return d;
}

struct ScalerKey {
  int srcFormat = -1, srcW = 0, srcH = 0, dstW = 0, dstH = 0, dstFormat = -1, matrix = 0;
  bool fullRange = false;
  bool operator==(const ScalerKey&) const = default;
};

struct BufferPoolFreer {
  void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};

}  // namespace

struct FrameReader::Impl : DecodingStream {
  std::string path;
  FrameReaderOptions options;
  MediaTime fallbackDuration;

  std::optional<Decoded> held;   // the frame last found at or before a target
  std::optional<Decoded> ahead;  // the one after it; empty at the end
  bool heldIsFirst = false;      // nothing of the track lies before `held`
  // The time of the frame just before `held`, when the reader stepped from
  // it; invalid after a seek.
  MediaTime previousTime = MediaTime::invalid();
  bool restarted = false;  // the last seek had to reopen the file at its start
  bool fresh = true;       // nothing decoded since the file was opened
  // After a seek, pictures decoded before the first key frame lack their
  // references (a container without an index may land between key frames).
  int awaitingKeyFrame = 0;  // pictures still to drop; 0 = not waiting
  MediaTime lastTime = MediaTime::negativeInfinity();
  std::optional<VideoFrame> heldOut;  // `held` converted, when it was asked for

  ScalerKey scalerKey;
  SwsPtr scaler;
  double wideGain = 1.0;
  std::unique_ptr<AVBufferPool, BufferPoolFreer> pool;
  size_t poolSize = 0;
  std::vector<uint16_t> wide;  // 16-bit staging for float output

  // Interlaced sources: the container or codec says so for the whole
  // stream, or the decoder marks single pictures (mixed H.264).
  bool streamInterlaced = false;
  bool streamTopFieldFirst = true;
  Deinterlacer deinterlacer;
  bool deinterlacerFinished = false;  // the decoder's end was passed on
  bool deinterlacerRefused = false;   // bwdif cannot take these pictures
  bool perField = false;              // a picture per field (shownEvery)
  // The time base of the picture receivePicture() gave last.
  AVRational pictureTimeBase{1, 1};
  int pictureError = 0;  // why receivePicture() failed

  Expected<void, MediaError> openStream(const MediaPath& mp);
  Expected<std::optional<Decoded>, MediaError> decodeNext();
  StreamDecoder::Result receivePicture(AVFrame* out);
  void resetDeinterlacer() {
    deinterlacer.reset();
    deinterlacerFinished = false;
  }
  bool picturesPending() const { return !decoder.atEnd() || deinterlacer.isOpen(); }
  Expected<void, MediaError> fillAhead();
  Expected<void, MediaError> seekTo(const MediaTime& target);
  Expected<void, MediaError> exactSeek(const MediaTime& t);
  Expected<void, MediaError> tolerantSeek(const MediaTime& t, const MediaTime& earliest);
  bool inFirstGroup(const MediaTime& t) const;
  bool decodeOnReaches(const MediaTime& t, SeekMode mode) const;
  Expected<void, MediaError> advanceTo(const MediaTime& t);
  Expected<void, MediaError> primeFirstFrame();
  std::optional<MediaTime> keyFrameAtOrBefore(const MediaTime& t) const;
  bool covers(const MediaTime& t) const;
  bool nearestIs(const MediaTime& t) const;
  MediaTime tickBefore(const MediaTime& t) const;
  Expected<void, MediaError> stepToNearest(const MediaTime& t);
  Expected<VideoFrame, MediaError> heldFrame();
  Expected<VideoFrame, MediaError> convert(const Decoded& d);
  Expected<VideoFrame, MediaError> planarFrame(const Decoded& d, const YuvLayout& layout, const ColorTags& color);
  VideoFrame frameHeader(const Decoded& d, const ColorTags& color) const;
  void setHeld(Decoded d, bool first) {
    previousTime = held && !first ? held->time : MediaTime::invalid();
    held = std::move(d);
    heldIsFirst = first;
    heldOut.reset();
  }
};

Expected<void, MediaError> FrameReader::Impl::openStream(const MediaPath& mp) {
  if (auto opened = openDecoding(mp, options.streamIndex, TrackKind::video, options.threads); !opened)
    return opened;
  // Frames without timestamps are spaced by the frame rate, or by the
  // usual 25 fps when the container names none.
  fallbackDuration = track.frameRate.numerator > 0 && track.frameRate.numerator <= INT32_MAX
                         ? MediaTime(track.frameRate.denominator, int32_t(track.frameRate.numerator))
                         : MediaTime(1, 25);
  fresh = true;
  awaitingKeyFrame = 0;
  lastTime = MediaTime::negativeInfinity();
  const AVFieldOrder order = st->codecpar->field_order;
  streamInterlaced = order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT;
  streamTopFieldFirst = order == AV_FIELD_TT || order == AV_FIELD_BT;  // by display order
  // Fields come every half frame: a picture each when they are shown that
  // often (within a quarter frame, for 59.94 against 60).
  perField = options.shownEvery.isNumeric() && MediaTime::zero() < options.shownEvery &&
             options.shownEvery.seconds() <= fallbackDuration.seconds() * 0.75;
  resetDeinterlacer();
  return Ok{};
}

// The decoder's next picture, deinterlaced when the stream or the picture
// says it is interlaced (bwdif sits between the decoder and the held
// frames). Pictures of a stream tagged interlaced whose decoder leaves
// them unmarked are taken as the tag says. Key-frame walks
// (decodeKeyFrames) bypass this: bwdif needs a picture's neighbours, so
// their interlaced pictures come as stored.
StreamDecoder::Result FrameReader::Impl::receivePicture(AVFrame* out) {
  while (true) {
    if (deinterlacer.isOpen()) {
      const int r = deinterlacer.pull(out);
      if (r >= 0) {
        if (out->pts != AV_NOPTS_VALUE) out->best_effort_timestamp = out->pts;
        pictureTimeBase = deinterlacer.outputTimeBase();
        return StreamDecoder::Result::frame;
      }
      if (r == AVERROR_EOF) {
        resetDeinterlacer();
        return StreamDecoder::Result::end;
      }
      if (r != AVERROR(EAGAIN)) {
        pictureError = r;
        return StreamDecoder::Result::failed;
      }
    }
    const StreamDecoder::Result got = decoder.receive(out);
    if (got == StreamDecoder::Result::failed) {
      pictureError = decoder.lastError();
      return got;
    }
    if (got == StreamDecoder::Result::end) {
      if (!deinterlacer.isOpen() || deinterlacerFinished) return got;
      deinterlacerFinished = true;
      if (const int r = deinterlacer.finish(); r < 0) {
        pictureError = r;
        return StreamDecoder::Result::failed;
      }
      continue;
    }
    if (streamInterlaced && !out->interlaced_frame) {
      out->interlaced_frame = 1;
      out->top_field_first = streamTopFieldFirst ? 1 : 0;
    }
    pictureTimeBase = st->time_base;
    if (deinterlacerRefused || (!out->interlaced_frame && !deinterlacer.isOpen())) return got;
    if (!deinterlacer.fits(out)) {
      // A new picture size mid-stream: what the old filter holds is dropped
      // with it; the reader holds the frame before the change meanwhile.
      if (deinterlacer.open(out, st->time_base, options.threads, perField) < 0) {
        deinterlacerRefused = true;  // too small for bwdif: shown as stored
        return got;
      }
      deinterlacerFinished = false;
    }
    out->pts = out->best_effort_timestamp;
    if (const int r = deinterlacer.push(out); r < 0) {
      pictureError = r;
      return StreamDecoder::Result::failed;
    }
  }
}

Expected<std::optional<Decoded>, MediaError> FrameReader::Impl::decodeNext() {
  FramePtr frame = makeFrame();
  while (true) {
    switch (receivePicture(frame.get())) {
      case StreamDecoder::Result::end: return std::optional<Decoded>();
      case StreamDecoder::Result::failed: return unexpected(decodeError(path, pictureError));
      case StreamDecoder::Result::frame: break;
    }
    const int64_t ts = frame->best_effort_timestamp;
    MediaTime time = ts == AV_NOPTS_VALUE ? MediaTime::invalid() : toMediaTime(ts, pictureTimeBase) - origin;
    if (!time.isNumeric())  // no timestamp: right after the previous frame
      time = lastTime.isNumeric() ? lastTime + fallbackDuration : trackStart;
    if (!(lastTime < time)) {  // out of order: there is no interval to show it in
      av_frame_unref(frame.get());
      continue;
    }
    if (awaitingKeyFrame > 0) {
      if (!frame->key_frame && --awaitingKeyFrame > 0) {
        av_frame_unref(frame.get());
        continue;
      }
      awaitingKeyFrame = 0;  // a key frame, or a codec that never marks them
    }
    lastTime = time;
    return std::optional<Decoded>(decodedAt(std::move(frame), time));
  }
}

Expected<void, MediaError> FrameReader::Impl::fillAhead() {
  ahead.reset();
  if (!picturesPending()) return Ok{};
  auto next = decodeNext();
  if (!next) return unexpected(next.error());
  ahead = std::move(*next);
  return Ok{};
}

Expected<void, MediaError> FrameReader::Impl::seekTo(const MediaTime& target) {
  held.reset();
  previousTime = MediaTime::invalid();
  ahead.reset();
  heldOut.reset();
  const int64_t ts = toStreamTimestamp(target + origin, st->time_base);
  // To the start of a file without an index: by byte, as a timestamp search
  // may land anywhere in the first group of pictures.
  const bool toStart = !(trackStart < target) && hasOnlyApproximateSeeking(ic.get());
  const int sought = toStart ? av_seek_frame(ic.get(), -1, 0, AVSEEK_FLAG_BYTE)
                             : av_seek_frame(ic.get(), st->index, ts, AVSEEK_FLAG_BACKWARD);
  if (sought < 0) {
    // Formats without seeking (single images, some raw streams): start over.
    auto mp = MediaPath::check(path);
    if (!mp) return unexpected(mp.error());
    options.streamIndex = st->index;
    auto reopened = openStream(*mp);
    if (!reopened) return reopened;
    restarted = true;
    return Ok{};
  }
  restarted = false;
  fresh = false;
  awaitingKeyFrame = kMaxPicturesBeforeKeyFrame;
  decoder.restart();
  resetDeinterlacer();
  lastTime = MediaTime::negativeInfinity();
  return Ok{};
}

std::optional<MediaTime> FrameReader::Impl::keyFrameAtOrBefore(const MediaTime& t) const {
  if (hasOnlyApproximateSeeking(ic.get())) return std::nullopt;
  const int64_t ts = toStreamTimestamp(t + origin, st->time_base);
  const int idx = av_index_search_timestamp(st, ts, AVSEEK_FLAG_BACKWARD);
  if (idx < 0) return std::nullopt;
  const AVIndexEntry* e = avformat_index_get_entry(st, idx);
  if (!e) return std::nullopt;
  return toMediaTime(e->timestamp, st->time_base) - origin;
}

bool FrameReader::Impl::covers(const MediaTime& t) const {
  if (!held) return false;
  if (t < held->time) return heldIsFirst;
  return !ahead || t < ahead->time;
}

// Whether `held` is the frame nearest to t: t lies from the midpoint with
// the frame before it (or anywhere before it, for the first) to the
// midpoint with the one after it, a tie going to the later frame.
bool FrameReader::Impl::nearestIs(const MediaTime& t) const {
  if (!held) return false;
  if (ahead && !(t - held->time < ahead->time - t)) return false;
  if (!(t < held->time) || heldIsFirst) return true;
  return previousTime.isNumeric() && !(t - previousTime < held->time - t);
}

// The last time of the stream's clock before t: the frame whose interval
// contains it is the last that starts before t.
MediaTime FrameReader::Impl::tickBefore(const MediaTime& t) const {
  if (!t.isNumeric()) return t;
  const int64_t ts = toStreamTimestamp(t + origin, st->time_base, TimeRounding::towardPositiveInfinity);
  if (ts == std::numeric_limits<int64_t>::min() || ts == std::numeric_limits<int64_t>::max()) return t;
  return toMediaTime(ts - 1, st->time_base) - origin;
}

// With `held` the frame whose interval contains t: the one after it
// instead when that lies nearer to t (or as near).
Expected<void, MediaError> FrameReader::Impl::stepToNearest(const MediaTime& t) {
  if (!held || !ahead || t - held->time < ahead->time - t) return Ok{};
  setHeld(std::move(*ahead), false);
  return fillAhead();
}

Expected<void, MediaError> FrameReader::Impl::primeFirstFrame() {
  fresh = false;
  auto first = decodeNext();
  if (!first) return unexpected(first.error());
  if (!*first) return unexpected(MediaError{MediaError::Code::noSuchTrack, "No picture in " + path});
  setHeld(std::move(**first), true);
  return fillAhead();
}

// Decodes on until `held` is the frame shown at t. Pictures shown well
// before t that no other picture refers to are not decoded at all: none of
// them can be the answer, and nothing else needs them.
Expected<void, MediaError> FrameReader::Impl::advanceTo(const MediaTime& t) {
  if (!ahead || t < ahead->time) return Ok{};
  const MediaTime margin = maxTime(MediaTime(1, 4), fallbackDuration.multiplied(int64_t{3}));
  decoder.skipUnreferencedBefore(toStreamTimestamp(t - margin + origin, st->time_base));
  Expected<void, MediaError> result = Ok{};
  while (ahead && !(t < ahead->time)) {
    setHeld(std::move(*ahead), false);
    if (result = fillAhead(); !result) break;
  }
  decoder.skipUnreferencedBefore(AV_NOPTS_VALUE);
  return result;
}

// Seeks to the key frame at or before t and decodes on to t. A demuxer may
// land on a key frame that is shown after t (reordered pictures); then the
// seek goes further back, doubling the step.
Expected<void, MediaError> FrameReader::Impl::exactSeek(const MediaTime& t) {
  MediaTime target = t;
  MediaTime step(1, 1);
  for (int attempt = 0; attempt < 12; ++attempt) {
    const bool fromStart = !(trackStart < target);
    auto sought = seekTo(target);
    if (!sought) return sought;
    auto first = decodeNext();
    if (!first) return unexpected(first.error());
    if (*first && (!(t < (*first)->time) || fromStart)) {
      setHeld(std::move(**first), fromStart);
      auto filled = fillAhead();
      if (!filled) return filled;
      return advanceTo(t);
    }
    if (!*first && fromStart)
      return unexpected(MediaError{MediaError::Code::noSuchTrack, "No picture in " + path});
    target = maxTime(trackStart, t - step);
    step = step.multiplied(int64_t{2});
  }
  return unexpected(MediaError{MediaError::Code::seekFailed, "Cannot seek in " + path});
}

// Jumps to the key frame at or before t and answers with it when it lies
// at or after `earliest`; otherwise decodes on to `earliest`. A file that
// cannot seek starts over, and is decoded on to t instead.
Expected<void, MediaError> FrameReader::Impl::tolerantSeek(const MediaTime& t, const MediaTime& earliest) {
  auto sought = seekTo(t);
  if (!sought) return sought;
  auto primed = primeFirstFrame();
  if (!primed) return primed;
  heldIsFirst = !(trackStart < t);
  if (restarted) return advanceTo(t);
  return held->time < earliest ? advanceTo(earliest) : Ok{};
}

bool FrameReader::Impl::inFirstGroup(const MediaTime& t) const {
  const std::optional<MediaTime> key = keyFrameAtOrBefore(t);
  return key ? !(trackStart < *key) : t - trackStart < MediaTime(2, 1);
}

// For a t past the look-ahead frame: decoding on is cheaper unless a key
// frame well beyond the look-ahead lets a seek skip the pictures between.
// Tolerant reads jump to any later key frame.
bool FrameReader::Impl::decodeOnReaches(const MediaTime& t, SeekMode mode) const {
  if (!ahead) return true;
  const std::optional<MediaTime> key = keyFrameAtOrBefore(t);
  if (mode == SeekMode::tolerant)
    return key ? !(ahead->time < *key) : t - ahead->time < MediaTime(1, 1);
  return key ? !(ahead->time + MediaTime(1, 2) < *key) : t - ahead->time < MediaTime(2, 1);
}

Expected<VideoFrame, MediaError> FrameReader::Impl::heldFrame() {
  if (!heldOut) {
    auto out = convert(*held);
    if (!out) return out;
    heldOut = std::move(*out);
  }
  return *heldOut;
}

Expected<VideoFrame, MediaError> FrameReader::Impl::convert(const Decoded& d) {
  const AVFrame* f = d.frame.get();
  const int outW = options.outputWidth > 0 ? options.outputWidth : f->width;
  const int outH = options.outputHeight > 0 ? options.outputHeight : f->height;
  const AVPixelFormat dstFormat = options.format == PixelFormat::rgba8 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGBA64;

  ColorTags color = track.color;
  if (f->color_primaries != AVCOL_PRI_UNSPECIFIED) color.primaries = ColorPrimaries(f->color_primaries);
  if (f->color_trc != AVCOL_TRC_UNSPECIFIED) color.transfer = TransferCharacteristic(f->color_trc);
  if (f->colorspace != AVCOL_SPC_UNSPECIFIED) color.matrix = MatrixCoefficients(f->colorspace);
  if (f->color_range != AVCOL_RANGE_UNSPECIFIED) color.range = ColorRange(f->color_range);

  bool fullRange = color.range == ColorRange::full;
  const AVPixelFormat srcFormat = plainLayout(static_cast<AVPixelFormat>(f->format), fullRange);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(srcFormat);
  if (!desc || outW <= 0 || outH <= 0)
    return unexpected(MediaError{MediaError::Code::unsupported, "Unknown picture format in " + path});
  if (color.range == ColorRange::unspecified && (desc->flags & AV_PIX_FMT_FLAG_RGB)) fullRange = true;

  if (options.decodedPlanes && outW == f->width && outH == f->height)
    if (auto layout = planarLayout(srcFormat, color.matrix, fullRange, f->width, f->height))
      return planarFrame(d, *layout, color);

  const ScalerKey key{srcFormat, f->width, f->height, outW, outH, dstFormat,
                      swsMatrix(resolvedMatrix(color.matrix, f->width, f->height)), fullRange};
  if (!scaler || !(key == scalerKey)) {
    scaler.reset(sws_alloc_context());
    SwsContext* c = scaler.get();
    const bool highDepth = dstFormat != AV_PIX_FMT_RGBA;
    const int64_t flags = SWS_BICUBIC | (highDepth ? SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT : 0);
    const int threads = scalerThreads(options.threads, highDepth, int64_t{outW} * outH);
    av_opt_set_int(c, "srcw", f->width, 0);
    av_opt_set_int(c, "srch", f->height, 0);
    av_opt_set_int(c, "src_format", srcFormat, 0);
    av_opt_set_int(c, "dstw", outW, 0);
    av_opt_set_int(c, "dsth", outH, 0);
    av_opt_set_int(c, "dst_format", dstFormat, 0);
    av_opt_set_int(c, "sws_flags", flags, 0);
    av_opt_set_int(c, "threads", threads, 0);
    if (sws_init_context(c, nullptr, nullptr) < 0) {
      scaler.reset();
      return unexpected(MediaError{MediaError::Code::unsupported,
                                   std::string("Cannot convert ") + desc->name + " pictures of " + path});
    }
    sws_setColorspaceDetails(c, sws_getCoefficients(key.matrix), fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    wideGain = highDepth ? measureWideGain(srcFormat, key.matrix, fullRange) : 1.0;
    scalerKey = key;
  }

  const int bpp = bytesPerPixel(options.format);
  const int64_t stride = (int64_t{outW} * bpp + 63) / 64 * 64;
  const size_t size = static_cast<size_t>(stride) * outH;
  if (!pool || poolSize != size) {
    pool.reset(av_buffer_pool_init(size, av_buffer_alloc));
    poolSize = size;
  }
  AVBufferRef* buf = pool ? av_buffer_pool_get(pool.get()) : nullptr;
  if (!buf) return unexpected(MediaError{MediaError::Code::decodeFailed, "Out of memory"});
  std::shared_ptr<AVBufferRef> owner(buf, [](AVBufferRef* b) { av_buffer_unref(&b); });

  // The scaler writes straight into the output, except for float, which
  // is widened from a 16-bit staging picture.
  FramePtr dst = makeFrame();
  dst->format = dstFormat;
  dst->width = outW;
  dst->height = outH;
  const int64_t wideStride = int64_t{outW} * 8;
  if (options.format == PixelFormat::rgbaFloat) {
    wide.resize(static_cast<size_t>(wideStride / 2) * outH);
    dst->buf[0] = av_buffer_create(reinterpret_cast<uint8_t*>(wide.data()), wideStride * outH,
                                   [](void*, uint8_t*) {}, nullptr, 0);
    dst->data[0] = reinterpret_cast<uint8_t*>(wide.data());
    dst->linesize[0] = static_cast<int>(wideStride);
  } else {
    dst->buf[0] = av_buffer_ref(buf);
    dst->data[0] = buf->data;
    dst->linesize[0] = static_cast<int>(stride);
  }
  if (!dst->buf[0]) return unexpected(MediaError{MediaError::Code::decodeFailed, "Out of memory"});
  const int r = sws_scale_frame(scaler.get(), dst.get(), f);
  if (r < 0)
    return unexpected(MediaError{MediaError::Code::decodeFailed,
                                 "Cannot convert a picture of " + path + ": " + errorText(r)});
  if (options.format == PixelFormat::rgba16 && wideGain != 1.0) {
    applyWideGain(buf->data, stride, outW, outH, wideGain);
  } else if (options.format == PixelFormat::rgbaFloat) {
    const float colour = static_cast<float>(wideGain / 65535.0), opacity = 1.0f / 65535.0f;
    for (int y = 0; y < outH; ++y) {
      const uint16_t* in = wide.data() + static_cast<size_t>(wideStride / 2) * y;
      float* out = reinterpret_cast<float*>(buf->data + stride * y);
      for (int x = 0; x < outW * 4; x += 4) {
        out[x] = std::min(1.0f, in[x] * colour);
        out[x + 1] = std::min(1.0f, in[x + 1] * colour);
        out[x + 2] = std::min(1.0f, in[x + 2] * colour);
        out[x + 3] = in[x + 3] * opacity;
      }
    }
  }

  VideoFrame vf = frameHeader(d, color);
  vf.width = outW;
  vf.height = outH;
  vf.stride = stride;
  vf.pixels = std::shared_ptr<const uint8_t>(owner, buf->data);
  return vf;
}

VideoFrame FrameReader::Impl::frameHeader(const Decoded& d, const ColorTags& color) const {
  VideoFrame vf;
  vf.time = d.time;
  vf.duration = ahead ? ahead->time - d.time
                      : (d.duration > 0 ? toMediaTime(d.duration, st->time_base) : fallbackDuration);
  vf.format = options.format;
  vf.color = color;
  vf.keyFrame = d.key;
  return vf;
}

// The decoded picture itself, shared: a new reference on its buffers, which
// the decoder never writes again once it has handed the picture out.
Expected<VideoFrame, MediaError> FrameReader::Impl::planarFrame(const Decoded& d, const YuvLayout& layout,
                                                                const ColorTags& color) {
  std::shared_ptr<AVFrame> picture(av_frame_clone(d.frame.get()), [](AVFrame* f) { av_frame_free(&f); });
  if (!picture) return unexpected(MediaError{MediaError::Code::decodeFailed, "Out of memory"});
  VideoFrame vf = frameHeader(d, color);
  vf.width = picture->width;
  vf.height = picture->height;
  vf.yuv = layout;
  for (int p = 0; p < (layout.hasAlpha ? 4 : 3); ++p) {
    vf.planes[p] = picture->data[p];
    vf.planeStrides[p] = picture->linesize[p];
  }
  vf.planeOwner = std::move(picture);
  return vf;
}

FrameReader::FrameReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FrameReader::~FrameReader() = default;

Expected<std::unique_ptr<FrameReader>, MediaError> FrameReader::open(std::string_view path,
                                                                     FrameReaderOptions options) {
  auto mp = MediaPath::check(path);
  if (!mp) return unexpected(mp.error());
  if (options.outputWidth < 0 || options.outputHeight < 0 ||
      (options.outputWidth == 0) != (options.outputHeight == 0))
    return unexpected(MediaError{MediaError::Code::invalidArgument, "Output size must be given as both sides"});
  options.threads = std::max(0, options.threads);
  auto impl = std::make_unique<Impl>();
  impl->path = mp->path();
  impl->options = options;
  auto opened = impl->openStream(*mp);
  if (!opened) return unexpected(opened.error());
  return std::unique_ptr<FrameReader>(new FrameReader(std::move(impl)));
}

const AssetTrack& FrameReader::track() const { return impl_->track; }

Expected<VideoFrame, MediaError> FrameReader::frameAt(const MediaTime& time, SeekMode mode,
                                                     const MediaTime& tolerance) {
  Impl& m = *impl_;
  if (!time.isNumeric())
    return unexpected(MediaError{MediaError::Code::invalidArgument, "Frame time is not a number: " + time.description()});
  const bool nearest = mode == SeekMode::exact, tolerant = mode == SeekMode::tolerant;
  // Before t: the frame whose interval contains the clock's last tick
  // before it.
  const MediaTime t = mode == SeekMode::before ? m.tickBefore(time) : time;
  // The earliest time a tolerant answer may show; other reads aim at t.
  MediaTime earliest = t;
  if (tolerant) {
    if (tolerance == MediaTime::positiveInfinity())
      earliest = MediaTime::negativeInfinity();
    else if (tolerance.isNumeric() && MediaTime::zero() < tolerance)
      earliest = t - tolerance;
  }
  // A fresh reader stands at the start: a t in the first group of
  // pictures costs no seek.
  if (!m.held && m.fresh && m.inFirstGroup(t)) {
    auto primed = m.primeFirstFrame();
    if (!primed) return unexpected(primed.error());
  }
  if (nearest ? m.nearestIs(t) : m.covers(t)) return m.heldFrame();
  if (m.held && !(t < m.held->time) && m.decodeOnReaches(t, mode)) {
    // Tolerant with a finite tolerance: decoding on to its near edge is
    // enough.
    auto advanced = m.advanceTo(earliest.isNumeric() ? minTime(t, earliest) : t);
    if (advanced && nearest) advanced = m.stepToNearest(t);
    if (!advanced) return unexpected(advanced.error());
    return m.heldFrame();
  }
  auto sought = tolerant ? m.tolerantSeek(t, earliest) : m.exactSeek(t);
  if (sought && nearest) sought = m.stepToNearest(t);
  if (!sought) return unexpected(sought.error());
  return m.heldFrame();
}

Expected<std::optional<VideoFrame>, MediaError> FrameReader::next() {
  Impl& m = *impl_;
  if (!m.held) {
    if (!m.fresh) {  // an earlier failure left the position unknown
      auto sought = m.seekTo(m.trackStart);
      if (!sought) return unexpected(sought.error());
    }
    auto primed = m.primeFirstFrame();
    if (!primed) return unexpected(primed.error());
  } else {
    if (!m.ahead) return std::optional<VideoFrame>();
    m.setHeld(std::move(*m.ahead), false);
    auto filled = m.fillAhead();
    if (!filled) return unexpected(filled.error());
  }
  auto out = m.heldFrame();
  if (!out) return unexpected(out.error());
  return std::optional<VideoFrame>(std::move(*out));
}

std::vector<MediaTime> FrameReader::keyFrameTimes() const {
  const Impl& m = *impl_;
  std::vector<MediaTime> out;
  if (hasOnlyApproximateSeeking(m.ic.get())) return out;
  const int n = avformat_index_get_entries_count(m.st);
  out.reserve(static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(m.st, i);
    if (e && (e->flags & AVINDEX_KEYFRAME) && e->timestamp != AV_NOPTS_VALUE)
      out.push_back(toMediaTime(e->timestamp, m.st->time_base) - m.origin);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Expected<void, MediaError> FrameReader::decodeKeyFrames(const std::vector<MediaTime>& keys,
                                                        const KeyFrameSink& sink) {
  Impl& m = *impl_;
  // The reader's own position is given up; the next frameAt seeks.
  m.held.reset();
  m.previousTime = MediaTime::invalid();
  m.ahead.reset();
  m.heldOut.reset();
  m.fresh = false;
  m.awaitingKeyFrame = 0;
  m.lastTime = MediaTime::negativeInfinity();
  m.decoder.restart();
  m.resetDeinterlacer();
  AVCodecContext* dec = m.dec.get();
  PacketPtr pkt = makePacket();
  FramePtr frame = makeFrame();
  bool stopped = false;
  MediaTime last = MediaTime::negativeInfinity();
  // Takes every picture the decoder has ready; false once the sink stopped.
  auto drain = [&]() -> Expected<void, MediaError> {
    for (int errors = 0; !stopped;) {
      const int r = avcodec_receive_frame(dec, frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) {  // a damaged picture: the next one may do
        if (++errors > 64) break;
        continue;
      }
      const int64_t ts = frame->best_effort_timestamp;
      const MediaTime time = ts == AV_NOPTS_VALUE ? MediaTime::invalid() : toMediaTime(ts, m.st->time_base) - m.origin;
      if (!time.isNumeric() || !(last < time)) {
        av_frame_unref(frame.get());
        continue;
      }
      last = time;
      const Decoded d = decodedAt(std::move(frame), time);
      frame = makeFrame();
      auto out = m.convert(d);
      if (!out) return unexpected(out.error());
      if (!sink(*out)) stopped = true;
    }
    return Ok{};
  };
  for (const MediaTime& key : keys) {
    if (stopped) break;
    const int64_t ts = toStreamTimestamp(key + m.origin, m.st->time_base);
    if (av_seek_frame(m.ic.get(), m.st->index, ts, AVSEEK_FLAG_BACKWARD) < 0) continue;
    // The key frame's packet, read up to without decoding: the seek may
    // land on an earlier key frame (MP4 seeks by presentation time, while
    // its index lists decoding times, earlier by the reordering delay).
    bool sent = false;
    for (int packets = 0; packets < 4096 && !sent; ++packets) {
      if (av_read_frame(m.ic.get(), pkt.get()) < 0) break;
      const int64_t at = std::max(pkt->pts, pkt->dts);  // AV_NOPTS_VALUE is the least value
      if (pkt->stream_index == m.st->index && (pkt->flags & AV_PKT_FLAG_KEY) && (at == AV_NOPTS_VALUE || at >= ts)) {
        while (true) {
          const int r = avcodec_send_packet(dec, pkt.get());
          if (r != AVERROR(EAGAIN)) break;
          auto drained = drain();
          if (!drained) return drained;
          if (stopped) break;
        }
        sent = true;
      }
      av_packet_unref(pkt.get());
    }
    auto drained = drain();
    if (!drained) return drained;
  }
  if (!stopped) {
    avcodec_send_packet(dec, nullptr);
    auto drained = drain();
    if (!drained) return drained;
  }
  m.decoder.restart();
  return Ok{};
}

}  // namespace tremvalo
