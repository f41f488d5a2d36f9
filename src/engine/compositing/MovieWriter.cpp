#include "engine/compositing/MovieWriter.h"

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <deque>
#include <filesystem>
#include <map>
#include <system_error>

#include "core/platform/base/Uuid.h"

namespace tremvalo {
namespace {

std::string ffmpegError(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_make_error_string(buf, sizeof buf, err);
  return buf;
}

MovieWriterError failure(const std::string& what, int err) {
  return MovieWriterError{what + ": " + ffmpegError(err)};
}

// The matrix a reader assumes for untagged pictures is the one used here:
// BT.709 for HD sizes, BT.601 below.
int swsColorspace(MatrixCoefficients m, int width, int height) {
  switch (m) {
    case MatrixCoefficients::unspecified:
      return (width >= 1280 || height > 576) ? SWS_CS_ITU709 : SWS_CS_ITU601;
    case MatrixCoefficients::bt470bg:
    case MatrixCoefficients::smpte170m:
      return SWS_CS_ITU601;
    case MatrixCoefficients::bt2020nc:
    case MatrixCoefficients::bt2020c:
      return SWS_CS_BT2020;
    default:
      return SWS_CS_ITU709;
  }
}

}  // namespace

struct MovieWriter::Impl {
  MovieWriterSettings settings;
  AVFormatContext* oc = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool headerWritten = false;
  bool finished = false;
  std::optional<int64_t> lastPts;
  // A packet is written once the time its picture lasts is known: when the
  // next picture arrives, or at finish().
  std::map<int64_t, int64_t> durations;
  std::deque<AVPacket*> pending;

  ~Impl() {
    for (AVPacket* p : pending) av_packet_free(&p);
    av_packet_free(&packet);
    av_frame_free(&frame);
    sws_freeContext(sws);
    avcodec_free_context(&codec);
    if (oc) {
      if (oc->pb) avio_closep(&oc->pb);
      avformat_free_context(oc);
    }
  }

  Expected<void, MovieWriterError> open(const std::string& path) {
    const bool prores = settings.codec == MovieWriterSettings::Codec::prores4444;
    int err = avformat_alloc_output_context2(&oc, nullptr, "mov", nullptr);
    if (err < 0 || !oc) return unexpected(failure("could not make the movie muxer", err));
    const AVCodec* encoder = avcodec_find_encoder_by_name(prores ? "prores_ks" : "libx264");
    if (!encoder) return unexpected(MovieWriterError{"no encoder for the movie"});
    codec = avcodec_alloc_context3(encoder);
    if (!codec) return unexpected(MovieWriterError{"could not make the encoder"});
    codec->width = settings.width;
    codec->height = settings.height;
    codec->time_base = AVRational{1, settings.timescale};
    codec->pix_fmt = prores ? AV_PIX_FMT_YUVA444P10LE : AV_PIX_FMT_YUV420P;
    codec->max_b_frames = 0;
    if (settings.threads > 0) codec->thread_count = settings.threads;
    codec->gop_size = prores ? 1 : 250;
    const ColorTags color = settings.color.value_or(ColorTags{});
    codec->color_primaries = static_cast<AVColorPrimaries>(color.primaries);
    codec->color_trc = static_cast<AVColorTransferCharacteristic>(color.transfer);
    codec->colorspace = static_cast<AVColorSpace>(color.matrix);
    codec->color_range = AVCOL_RANGE_MPEG;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (prores) {
      av_dict_set(&options, "profile", "4444", 0);
      av_dict_set(&options, "vendor", "apl0", 0);
    } else {
      av_dict_set(&options, "preset", "medium", 0);
      av_dict_set(&options, "crf", "16", 0);
      // Its end-of-stream statistics would land in the build's log.
      av_dict_set(&options, "x264-params", "log=-1", 0);
    }
    err = avcodec_open2(codec, encoder, &options);
    av_dict_free(&options);
    if (err < 0) return unexpected(failure("could not open the encoder", err));

    stream = avformat_new_stream(oc, nullptr);
    if (!stream) return unexpected(MovieWriterError{"could not add the video track"});
    stream->time_base = codec->time_base;
    err = avcodec_parameters_from_context(stream->codecpar, codec);
    if (err < 0) return unexpected(failure("could not describe the video track", err));

    AVDictionary* io = nullptr;
    av_dict_set(&io, "protocol_whitelist", "file", 0);
    err = avio_open2(&oc->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE, nullptr, &io);
    av_dict_free(&io);
    if (err < 0) return unexpected(failure("could not create " + path, err));
    AVDictionary* mux = nullptr;
    av_dict_set(&mux, "movflags", "+write_colr", 0);
    err = avformat_write_header(oc, &mux);
    av_dict_free(&mux);
    if (err < 0) return unexpected(failure("could not start the movie", err));
    headerWritten = true;

    sws = sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGRA, settings.width,
                         settings.height, codec->pix_fmt,
                         SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                         nullptr);
    if (!sws) return unexpected(MovieWriterError{"could not make the picture converter"});
    const int* table =
        sws_getCoefficients(swsColorspace(color.matrix, settings.width, settings.height));
    sws_setColorspaceDetails(sws, table, 1, table, 0, 0, 1 << 16, 1 << 16);

    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!frame || !packet) return unexpected(MovieWriterError{"out of memory"});
    frame->format = codec->pix_fmt;
    frame->width = settings.width;
    frame->height = settings.height;
    // Encoders such as ProRes write the tags of each picture into its own
    // header, and decoders trust those over the movie's.
    frame->color_primaries = codec->color_primaries;
    frame->color_trc = codec->color_trc;
    frame->colorspace = codec->colorspace;
    frame->color_range = codec->color_range;
    err = av_frame_get_buffer(frame, 0);
    if (err < 0) return unexpected(failure("could not make a picture buffer", err));
    return Ok{};
  }

  Expected<void, MovieWriterError> drain() {
    for (;;) {
      int err = avcodec_receive_packet(codec, packet);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
      if (err < 0) return unexpected(failure("could not encode a picture", err));
      pending.push_back(av_packet_clone(packet));
      av_packet_unref(packet);
    }
    while (!pending.empty()) {
      AVPacket* p = pending.front();
      auto it = durations.find(p->pts);
      if (it == durations.end()) break;
      p->duration = it->second;
      durations.erase(it);
      av_packet_rescale_ts(p, codec->time_base, stream->time_base);
      p->stream_index = stream->index;
      pending.pop_front();
      const int err = av_interleaved_write_frame(oc, p);
      av_packet_free(&p);
      if (err < 0) return unexpected(failure("could not write a picture", err));
    }
    return Ok{};
  }

  Expected<void, MovieWriterError> send(AVFrame* f) {
    const int err = avcodec_send_frame(codec, f);
    if (err < 0) return unexpected(failure("could not encode a picture", err));
    return drain();
  }
};

MovieWriter::MovieWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MovieWriter::~MovieWriter() = default;

Expected<std::unique_ptr<MovieWriter>, MovieWriterError> MovieWriter::create(
    const std::string& path, const MovieWriterSettings& settings) {
  // 4:2:0 H.264 needs even sides; ProRes 4444 takes any size.
  const bool subsampled = settings.codec == MovieWriterSettings::Codec::h264;
  if (settings.width < 2 || settings.height < 2 || settings.timescale < 1 ||
      (subsampled && (settings.width % 2 || settings.height % 2)))
    return unexpected(MovieWriterError{"unsupported movie size"});
  auto impl = std::make_unique<Impl>();
  impl->settings = settings;
  if (auto opened = impl->open(path); !opened) return unexpected(opened.error());
  return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(impl)));
}

Expected<void, MovieWriterError> MovieWriter::append(const uint8_t* bgra, int64_t stride,
                                                     const MediaTime& time) {
  Impl& m = *impl_;
  if (m.finished) return unexpected(MovieWriterError{"the movie is finished"});
  const MediaTime scaled = time.convertScale(m.settings.timescale);
  if (!scaled.isNumeric() || (m.lastPts && scaled.value() <= *m.lastPts))
    return unexpected(MovieWriterError{"picture times must increase"});
  if (stride > INT32_MAX || stride < int64_t{4} * m.settings.width)
    return unexpected(MovieWriterError{"bad picture stride"});
  int err = av_frame_make_writable(m.frame);
  if (err < 0) return unexpected(failure("could not reuse the picture buffer", err));
  const uint8_t* src[4] = {bgra, nullptr, nullptr, nullptr};
  const int srcStride[4] = {static_cast<int>(stride), 0, 0, 0};
  sws_scale(m.sws, src, srcStride, 0, m.settings.height, m.frame->data, m.frame->linesize);
  m.frame->pts = scaled.value();
  if (m.lastPts) m.durations[*m.lastPts] = scaled.value() - *m.lastPts;
  m.lastPts = scaled.value();
  return m.send(m.frame);
}

Expected<void, MovieWriterError> MovieWriter::finish(const MediaTime& end) {
  Impl& m = *impl_;
  if (m.finished) return Ok{};
  m.finished = true;
  if (m.lastPts) {
    const MediaTime scaled = end.convertScale(m.settings.timescale);
    const bool later = scaled.isNumeric() && scaled.value() > *m.lastPts;
    m.durations[*m.lastPts] = later ? scaled.value() - *m.lastPts : 1;
  }
  if (auto flushed = m.send(nullptr); !flushed) return flushed;
  if (!m.pending.empty()) return unexpected(MovieWriterError{"a picture was left unwritten"});
  const int err = av_write_trailer(m.oc);
  if (err < 0) return unexpected(failure("could not finish writing", err));
  avio_closep(&m.oc->pb);
  return Ok{};
}

std::string temporaryMoviePath(const std::string& target) {
  const std::filesystem::path folder = std::filesystem::path(target).parent_path();
  return (folder / (".writing-" + uuid::make() + ".mov")).string();
}

Expected<void, MovieWriterError> placeMovie(const std::string& temporary,
                                            const std::string& target) {
  // A hard link never replaces an existing file, so the first complete
  // movie at the target wins even when two writers finish together.
  std::error_code ec;
  std::filesystem::create_hard_link(temporary, target, ec);
  if (!ec || std::filesystem::exists(target)) return Ok{};
  std::filesystem::rename(temporary, target, ec);
  if (ec && !std::filesystem::exists(target))
    return unexpected(MovieWriterError{"could not move the movie into place: " + ec.message()});
  return Ok{};
}

TemporaryFileGuard::~TemporaryFileGuard() {
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

}  // namespace tremvalo
