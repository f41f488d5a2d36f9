#include "core/platform/media/FfmpegSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <mutex>
#include <string_view>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/log.h>
}

namespace tremvalo::ffio {
namespace {

// FFmpeg reads the descriptor MediaPath::check opened, by offset, so that
// it never opens the name again (a link swapped in meanwhile, or one out
// of the package, is never read). The reader keeps the file open.
struct DescriptorInput {
  std::shared_ptr<const files::OpenedFile> file;
  int64_t position = 0;
};

int readDescriptor(void* opaque, uint8_t* buffer, int size) {
  auto* in = static_cast<DescriptorInput*>(opaque);
  for (;;) {
    const ssize_t n = ::pread(in->file->fd(), buffer, static_cast<size_t>(size), in->position);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR_EOF;
    in->position += n;
    return static_cast<int>(n);
  }
}

int64_t seekDescriptor(void* opaque, int64_t offset, int whence) {
  auto* in = static_cast<DescriptorInput*>(opaque);
  struct stat st {};
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE || whence == SEEK_END) {
    if (::fstat(in->file->fd(), &st) != 0) return AVERROR(errno);
    if (whence == AVSEEK_SIZE) return st.st_size;
  }
  const int64_t to = whence == SEEK_SET ? offset
                     : whence == SEEK_CUR ? in->position + offset
                     : whence == SEEK_END ? st.st_size + offset
                                          : -1;
  if (to < 0) return AVERROR(EINVAL);
  in->position = to;
  return to;
}

constexpr int kReadBufferBytes = 1 << 16;

AVIOContext* descriptorIO(const MediaPath& path) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferBytes));
  if (!buffer) return nullptr;
  auto* in = new DescriptorInput{path.file(), 0};
  AVIOContext* pb = avio_alloc_context(buffer, kReadBufferBytes, 0, in, readDescriptor, nullptr, seekDescriptor);
  if (!pb) {
    av_free(buffer);
    delete in;
  }
  return pb;
}

void freeDescriptorIO(AVIOContext* pb) {
  if (!pb) return;
  delete static_cast<DescriptorInput*>(pb->opaque);
  av_freep(&pb->buffer);
  avio_context_free(&pb);
}

// Demuxers that open further files or URLs named inside the file they are
// given (playlists, concat lists, IMF compositions, DASH manifests) or that
// start network sessions. Everything else FFmpeg knows stays allowed.
constexpr std::array<std::string_view, 10> kRefusedDemuxers = {
    "concat", "hls", "dash", "imf", "rtp", "rtsp", "sap", "sdp", "avisynth", "vapoursynth"};

bool isRefusedDemuxer(std::string_view names) {
  // A demuxer's name may list several ("mov,mp4,m4a"); refuse on any.
  size_t pos = 0;
  while (pos <= names.size()) {
    size_t comma = names.find(',', pos);
    std::string_view one = names.substr(pos, comma == std::string_view::npos ? names.npos : comma - pos);
    for (auto refused : kRefusedDemuxers)
      if (one == refused) return true;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return false;
}

const std::string& formatWhitelist() {
  static const std::string list = [] {
    std::string out;
    void* it = nullptr;
    while (const AVInputFormat* f = av_demuxer_iterate(&it)) {
      if (isRefusedDemuxer(f->name)) continue;
      if (!out.empty()) out += ',';
      out += f->name;
    }
    return out;
  }();
  return list;
}

void quietLibraries() {
  // Decoders report every damaged macroblock, and every picture decoded
  // from a seek that landed between key frames, on standard error; our own
  // errors carry what callers need.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

MediaError openError(const std::string& path, const char* what, int err) {
  return MediaError{MediaError::Code::openFailed,
                    std::string(what) + " " + path + ": " + errorText(err)};
}

}  // namespace

void FormatCloser::operator()(AVFormatContext* c) const {
  AVIOContext* own = c && (c->flags & AVFMT_FLAG_CUSTOM_IO) ? c->pb : nullptr;
  avformat_close_input(&c);
  freeDescriptorIO(own);
}

FramePtr makeFrame() { return FramePtr(av_frame_alloc()); }
PacketPtr makePacket() { return PacketPtr(av_packet_alloc()); }

std::string errorText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_make_error_string(buf, sizeof buf, err);
  return buf;
}

MediaTime toMediaTime(int64_t ts, AVRational tb) {
  if (ts == AV_NOPTS_VALUE || tb.num <= 0 || tb.den <= 0) return MediaTime::invalid();
  if (tb.num == 1) return MediaTime(ts, tb.den);
  int64_t scaled;
  if (!__builtin_mul_overflow(ts, int64_t{tb.num}, &scaled)) return MediaTime(scaled, tb.den);
  return MediaTime(ts, tb.den).multiplied(int64_t{tb.num});
}

int64_t toStreamTimestamp(const MediaTime& t, AVRational tb, TimeRounding rounding) {
  if (t.isPositiveInfinity()) return std::numeric_limits<int64_t>::max();
  if (t.isNegativeInfinity() || !t.isNumeric() || tb.num <= 0 || tb.den <= 0)
    return std::numeric_limits<int64_t>::min();
  // t / (num/den) = t × den / num, as a time at timescale den counted in num-steps.
  MediaTime inDen = t.convertScale(tb.den, rounding);
  if (!inDen.isNumeric())
    return inDen.isNegativeInfinity() ? std::numeric_limits<int64_t>::min()
                                      : std::numeric_limits<int64_t>::max();
  if (tb.num == 1) return inDen.value();
  const int64_t v = inDen.value();
  int64_t q = v / tb.num;
  const int64_t r = v % tb.num;
  if (r == 0) return q;
  const int64_t away = v < 0 ? -1 : 1;
  switch (rounding) {
    case TimeRounding::halfAwayFromZero:
      if (2 * (r < 0 ? -r : r) >= tb.num) q += away;
      break;
    case TimeRounding::awayFromZero: q += away; break;
    case TimeRounding::towardNegativeInfinity: if (v < 0) --q; break;
    case TimeRounding::towardPositiveInfinity: if (v > 0) ++q; break;
    case TimeRounding::towardZero: break;
  }
  return q;
}

void StreamDecoder::attach(AVFormatContext* ic, AVStream* st, AVCodecContext* dec) {
  ic_ = ic;
  st_ = st;
  dec_ = dec;
  demuxDone_ = decoderDone_ = cutShort_ = false;
  lastRead_ = AV_NOPTS_VALUE;
}

void StreamDecoder::restart() {
  avcodec_flush_buffers(dec_);
  demuxDone_ = decoderDone_ = cutShort_ = false;
  lastRead_ = AV_NOPTS_VALUE;
}

namespace {

// The frame threads of a decoder asked for `threads` for a picture of
// `pixels` (openDecoder()).
int decoderThreads(int threads, int64_t pixels) {
  if (threads > 0) return threads;
  // FFmpeg's own count (a thread a core and one more) suits a decoder with
  // the cores to itself. Ours share them, a decoder a layer beside the
  // compositor or the encoder, and a frame thread waits on the frames it
  // refers to: with a thread a core, all of a decoder's threads are often
  // waiting while a core is free. Half as many threads again keep frames
  // decoding for those cores, within the ceiling FFmpeg keeps for a count
  // of its own choice. A larger picture than twice 1080p's takes long
  // enough a frame that FFmpeg's count keeps the cores busy; there more
  // threads only stream more frames through memory, and decode slower.
  constexpr int64_t kLargestWithMoreThreads = 2 * 1920 * 1080;
  const int cores = av_cpu_count();
  if (cores <= 1 || pixels > kLargestWithMoreThreads) return 0;
  return std::min(cores + cores / 2, 16);
}

// Whether the demuxer stopped early: the file could not be read, or it
// ends while its index lists packets beyond the last one read. Broadcast
// streams' indexes grow as they are read and say nothing about the end.
bool endedEarly(const AVFormatContext* ic, AVStream* st, int readError, int64_t lastRead) {
  if (readError == AVERROR(EIO)) return true;
  if (hasOnlyApproximateSeeking(ic) || lastRead == AV_NOPTS_VALUE) return false;
  const int n = avformat_index_get_entries_count(st);
  const AVIndexEntry* last = n > 0 ? avformat_index_get_entry(st, n - 1) : nullptr;
  return last && last->timestamp != AV_NOPTS_VALUE && lastRead < last->timestamp;
}

}  // namespace

StreamDecoder::Result StreamDecoder::receive(AVFrame* out) {
  // A decoder may report a damaged frame or packet as an error; this many
  // in a row mean it has given up.
  constexpr int kMaxConsecutiveErrors = 64;
  int errors = 0;
  while (true) {
    int r = avcodec_receive_frame(dec_, out);
    if (r == 0) return Result::frame;
    if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && demuxDone_)) {
      decoderDone_ = true;
      if (cutShort_) {
        lastError_ = AVERROR(EIO);
        return Result::failed;
      }
      return Result::end;
    }
    if (r != AVERROR(EAGAIN)) {
      lastError_ = r;
      if (++errors > kMaxConsecutiveErrors) return Result::failed;
      continue;
    }
    r = av_read_frame(ic_, pkt_.get());
    if (r < 0) {  // the end of the file, or a read error
      demuxDone_ = true;
      cutShort_ = endedEarly(ic_, st_, r, lastRead_);
      avcodec_send_packet(dec_, nullptr);
      continue;
    }
    if (pkt_->stream_index == st_->index) {
      const int64_t at = pkt_->dts != AV_NOPTS_VALUE ? pkt_->dts : pkt_->pts;
      if (at != AV_NOPTS_VALUE && (lastRead_ == AV_NOPTS_VALUE || at > lastRead_)) lastRead_ = at;
      const bool passedOver = skipBefore_ != AV_NOPTS_VALUE && pkt_->pts != AV_NOPTS_VALUE && pkt_->pts < skipBefore_;
      dec_->skip_frame = passedOver ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      r = avcodec_send_packet(dec_, pkt_.get());
      if (r < 0 && r != AVERROR(EAGAIN)) {
        lastError_ = r;
        if (++errors > kMaxConsecutiveErrors) {
          av_packet_unref(pkt_.get());
          return Result::failed;
        }
      }
    }
    av_packet_unref(pkt_.get());
  }
}

bool hasOnlyApproximateSeeking(const AVFormatContext* ic) {
  return ic->iformat && (ic->iformat->flags & AVFMT_TS_DISCONT);
}

MediaTime timeOrigin(const AVFormatContext* ic) {
  if (hasOnlyApproximateSeeking(ic) && ic->start_time != AV_NOPTS_VALUE)
    return MediaTime(ic->start_time, AV_TIME_BASE);
  return MediaTime::zero();
}

// The demuxer FFmpeg would pick for the file, read through the file
// protocol alone. Chosen here rather than inside avformat_open_input so
// that a refused kind is told apart from a damaged file.
Expected<const AVInputFormat*, MediaError> detectFormat(const MediaPath& path, const std::string& url) {
  AVIOContext* pb = descriptorIO(path);
  if (!pb) return unexpected(MediaError{MediaError::Code::openFailed, "Out of memory"});
  const AVInputFormat* fmt = nullptr;
  int err = av_probe_input_buffer2(pb, &fmt, url.c_str(), nullptr, 0, 0);
  freeDescriptorIO(pb);
  if (err < 0 || !fmt) return unexpected(openError(path.path(), "Cannot tell the format of", err));
  if (isRefusedDemuxer(fmt->name))
    return unexpected(MediaError{MediaError::Code::openFailed,
                                 std::string("Refused to open ") + path.path() + ": a " + fmt->name +
                                     " file names other files"});
  return fmt;
}

Expected<FormatContextPtr, MediaError> openInput(const MediaPath& path) {
  quietLibraries();
  const std::string url = path.ffmpegUrl();
  auto fmt = detectFormat(path, url);
  if (!fmt) return unexpected(fmt.error());
  AVFormatContext* raw = avformat_alloc_context();
  AVIOContext* pb = raw ? descriptorIO(path) : nullptr;
  if (!pb) {
    avformat_free_context(raw);
    return unexpected(MediaError{MediaError::Code::openFailed, "Out of memory"});
  }
  raw->pb = pb;
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  // Also binds whatever the chosen demuxer opens on its own.
  av_dict_set(&opts, "format_whitelist", formatWhitelist().c_str(), 0);
  av_dict_set(&opts, "enable_drefs", "0", 0);    // QuickTime references to other files
  av_dict_set(&opts, "pattern_type", "none", 0);  // image names are names, not patterns
  int err = avformat_open_input(&raw, url.c_str(), *fmt, &opts);  // frees raw, not pb, on failure
  av_dict_free(&opts);
  if (err < 0) {
    freeDescriptorIO(pb);
    return unexpected(openError(path.path(), "Cannot open", err));
  }
  FormatContextPtr ic(raw);
  err = avformat_find_stream_info(ic.get(), nullptr);
  if (err < 0) return unexpected(openError(path.path(), "Cannot read the streams of", err));
  return ic;
}

Expected<CodecContextPtr, MediaError> openDecoder(const AVStream* st, int threads,
                                                  const std::string& path) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec)
    return unexpected(MediaError{MediaError::Code::unsupported,
                                 std::string("No decoder for ") + avcodec_get_name(st->codecpar->codec_id) +
                                     " in " + path});
  CodecContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) return unexpected(MediaError{MediaError::Code::openFailed, "Out of memory"});
  int err = avcodec_parameters_to_context(ctx.get(), st->codecpar);
  if (err >= 0) {
    ctx->pkt_timebase = st->time_base;
    ctx->thread_count = decoderThreads(threads, int64_t{st->codecpar->width} * st->codecpar->height);
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    err = avcodec_open2(ctx.get(), codec, nullptr);
  }
  if (err < 0)
    return unexpected(MediaError{MediaError::Code::unsupported,
                                 std::string("Cannot open the ") + codec->name + " decoder for " + path +
                                     ": " + errorText(err)});
  return ctx;
}

Expected<void, MediaError> DecodingStream::openDecoding(const MediaPath& mp, std::optional<int> streamIndex,
                                                    TrackKind kind, int threads) {
  auto opened = openInput(mp);
  if (!opened) return unexpected(opened.error());
  ic = std::move(*opened);
  origin = timeOrigin(ic.get());
  auto chosen = chooseStream(ic.get(), streamIndex, kind, mp.path());
  if (!chosen) return unexpected(chosen.error());
  st = *chosen;
  track = describeTrack(ic.get(), st, origin);
  trackStart = track.timeRange.start.isNumeric() ? track.timeRange.start : MediaTime::zero();
  auto codec = openDecoder(st, threads, mp.path());
  if (!codec) return unexpected(codec.error());
  dec = std::move(*codec);
  decoder.attach(ic.get(), st, dec.get());
  return Ok{};
}

}  // namespace tremvalo::ffio
