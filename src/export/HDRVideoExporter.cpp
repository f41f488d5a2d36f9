#include "export/HDRVideoExporter.h"

#include <cstdint>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}
#include <zimg.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "export/AudioFileEncoder.h"
#include "platform/media/AudioMixer.h"
#include "platform/media/FfmpegSupport.h"
#include "platform/media/ImageGenerator.h"

namespace tremvalo::HDRVideoExporter {
namespace {

namespace fs = std::filesystem;

Unexpected<HDRExportError> fail(std::string reason) { return unexpected(HDRExportError{std::move(reason)}); }

struct AlignedFree {
  void operator()(void* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<uint8_t, AlignedFree>;

AlignedBuffer alignedBytes(size_t n) {
  return AlignedBuffer(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64)));
}

struct GraphFree {
  void operator()(zimg_filter_graph* g) const { zimg_filter_graph_free(g); }
};

std::string zimgError() {
  char text[512] = {0};
  zimg_get_last_error(text, sizeof text);
  return text;
}

// BT.709 RGB (16 bits, full range) → BT.2100 YCbCr 4:2:0, 10 bits,
// limited range, through linear light.
class ColourConverter {
 public:
  static Expected<std::unique_ptr<ColourConverter>, HDRExportError> make(int width, int height, Transfer transfer) {
    auto c = std::unique_ptr<ColourConverter>(new ColourConverter());
    c->width_ = width;
    c->height_ = height;
    zimg_image_format src, dst;
    zimg_image_format_default(&src, ZIMG_API_VERSION);
    zimg_image_format_default(&dst, ZIMG_API_VERSION);
    src.width = dst.width = unsigned(width);
    src.height = dst.height = unsigned(height);
    src.pixel_type = ZIMG_PIXEL_WORD;
    src.depth = 16;
    src.color_family = ZIMG_COLOR_RGB;
    src.matrix_coefficients = ZIMG_MATRIX_RGB;
    src.transfer_characteristics = ZIMG_TRANSFER_709;
    src.color_primaries = ZIMG_PRIMARIES_709;
    src.pixel_range = ZIMG_RANGE_FULL;
    dst.pixel_type = ZIMG_PIXEL_WORD;
    dst.depth = 10;
    dst.color_family = ZIMG_COLOR_YUV;
    dst.matrix_coefficients = ZIMG_MATRIX_2020_NCL;
    dst.transfer_characteristics = transfer == Transfer::hlg ? ZIMG_TRANSFER_ARIB_B67 : ZIMG_TRANSFER_ST2084;
    dst.color_primaries = ZIMG_PRIMARIES_2020;
    dst.pixel_range = ZIMG_RANGE_LIMITED;
    dst.subsample_w = 1;
    dst.subsample_h = 1;
    dst.chroma_location = ZIMG_CHROMA_LEFT;
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    // Linear 1.0 (SDR white) is this many cd/m²: 75 % HLG, 203 cd/m² PQ.
    params.nominal_peak_luminance = kSDRWhiteNits;
    params.dither_type = ZIMG_DITHER_ERROR_DIFFUSION;
    c->graph_.reset(zimg_filter_graph_build(&src, &dst, &params));
    if (!c->graph_) return fail("colour conversion: " + zimgError());
    size_t tmp = 0;
    zimg_filter_graph_get_tmp_size(c->graph_.get(), &tmp);
    c->tmp_ = alignedBytes(tmp);
    c->planeStride_ = (size_t(width) * 2 + 63) / 64 * 64;
    for (auto& plane : c->planes_) plane = alignedBytes(c->planeStride_ * size_t(height));
    if (!c->tmp_ || !c->planes_[0] || !c->planes_[1] || !c->planes_[2]) return fail("out of memory");
    return c;
  }

  // Frame (packed RGBA16) into the 10-bit planes of `out`.
  Expected<void, HDRExportError> convert(const VideoFrame& frame, AVFrame* out) {
    if (frame.isPlanar() || frame.format != PixelFormat::rgba16 || frame.width != width_ || frame.height != height_)
      return fail("unexpected frame from the compositor");
    // Alpha is dropped: the composition's picture lies on black.
    for (int y = 0; y < height_; ++y) {
      const uint16_t* row = reinterpret_cast<const uint16_t*>(frame.row(y));
      uint16_t* r = reinterpret_cast<uint16_t*>(planes_[0].get() + planeStride_ * size_t(y));
      uint16_t* g = reinterpret_cast<uint16_t*>(planes_[1].get() + planeStride_ * size_t(y));
      uint16_t* b = reinterpret_cast<uint16_t*>(planes_[2].get() + planeStride_ * size_t(y));
      for (int x = 0; x < width_; ++x) {
        const uint32_t a = row[4 * x + 3];
        const bool premultiplied = frame.alpha == AlphaMode::premultiplied;
        auto over = [&](uint16_t v) {
          return premultiplied ? v : uint16_t((uint32_t(v) * a + 32767) / 65535);
        };
        r[x] = over(row[4 * x]);
        g[x] = over(row[4 * x + 1]);
        b[x] = over(row[4 * x + 2]);
      }
    }
    zimg_image_buffer_const src;
    zimg_image_buffer dst;
    src.version = dst.version = ZIMG_API_VERSION;
    for (int i = 0; i < 4; ++i) {
      src.plane[i].data = i < 3 ? planes_[i].get() : nullptr;
      src.plane[i].stride = i < 3 ? ptrdiff_t(planeStride_) : 0;
      src.plane[i].mask = ZIMG_BUFFER_MAX;
      dst.plane[i].data = i < 3 ? out->data[i] : nullptr;
      dst.plane[i].stride = i < 3 ? out->linesize[i] : 0;
      dst.plane[i].mask = ZIMG_BUFFER_MAX;
    }
    if (zimg_filter_graph_process(graph_.get(), &src, &dst, tmp_.get(), nullptr, nullptr, nullptr, nullptr) != 0)
      return fail("colour conversion: " + zimgError());
    return Ok{};
  }

 private:
  ColourConverter() = default;
  int width_ = 0, height_ = 0;
  std::unique_ptr<zimg_filter_graph, GraphFree> graph_;
  AlignedBuffer tmp_;
  size_t planeStride_ = 0;
  std::array<AlignedBuffer, 3> planes_;
};

struct OutputFree {
  void operator()(AVFormatContext* c) const {
    if (c->pb) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};

class Writer {
 public:
  ~Writer() {
    if (!committed_) {
      std::error_code ignored;
      output_.reset();
      fs::remove(temp_, ignored);
    }
  }

  Expected<void, HDRExportError> open(const std::string& temp, int width, int height, AVRational frameRate,
                                      Transfer transfer, bool withAudio) {
    temp_ = temp;
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "mov", nullptr) < 0 || !oc) return fail("cannot add video input");
    output_.reset(oc);

    const AVCodec* hevc = avcodec_find_encoder_by_name("libx265");
    if (!hevc) return fail("cannot add video input");
    video_.reset(avcodec_alloc_context3(hevc));
    AVCodecContext* v = video_.get();
    v->width = width;
    v->height = height;
    v->time_base = av_inv_q(frameRate);
    v->framerate = frameRate;
    v->pix_fmt = AV_PIX_FMT_YUV420P10LE;
    v->profile = FF_PROFILE_HEVC_MAIN_10;
    v->color_primaries = AVCOL_PRI_BT2020;
    v->color_trc = transfer == Transfer::hlg ? AVCOL_TRC_ARIB_STD_B67 : AVCOL_TRC_SMPTE2084;
    v->colorspace = AVCOL_SPC_BT2020_NCL;
    v->color_range = AVCOL_RANGE_MPEG;
    v->chroma_sample_location = AVCHROMA_LOC_LEFT;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "medium", 0);
    av_dict_set(&options, "x265-params", "log-level=error", 0);
    const int opened = avcodec_open2(v, hevc, &options);
    av_dict_free(&options);
    if (opened < 0) return fail("cannot add video input");
    videoStream_ = avformat_new_stream(oc, nullptr);
    if (!videoStream_ || avcodec_parameters_from_context(videoStream_->codecpar, v) < 0)
      return fail("cannot add video input");
    videoStream_->time_base = v->time_base;
    // QuickTime players look for the hvc1 tag.
    videoStream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');

    if (withAudio) {
      const AVCodec* aac = avcodec_find_encoder_by_name("aac");
      if (aac) {
        audio_.reset(avcodec_alloc_context3(aac));
        AVCodecContext* a = audio_.get();
        a->sample_rate = AudioMixer::kSampleRate;
        a->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&a->ch_layout, 2);
        a->bit_rate = 192000;
        a->time_base = AVRational{1, AudioMixer::kSampleRate};
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        audioStream_ = avcodec_open2(a, aac, nullptr) >= 0 ? avformat_new_stream(oc, nullptr) : nullptr;
        if (!audioStream_ || avcodec_parameters_from_context(audioStream_->codecpar, a) < 0) {
          // Audio the writer cannot take is left out.
          audio_.reset();
          audioStream_ = nullptr;
        } else {
          audioStream_->time_base = a->time_base;
        }
      }
    }

    AVDictionary* io = nullptr;
    av_dict_set(&io, "protocol_whitelist", "file", 0);
    int err = avio_open2(&oc->pb, ("file:" + temp_).c_str(), AVIO_FLAG_WRITE, nullptr, &io);
    av_dict_free(&io);
    if (err < 0) return fail("writer start: " + ffio::errorText(err));
    AVDictionary* mux = nullptr;
    av_dict_set(&mux, "movflags", "+write_colr", 0);
    err = avformat_write_header(oc, &mux);
    av_dict_free(&mux);
    if (err < 0) return fail("writer start: " + ffio::errorText(err));
    return Ok{};
  }

  AVCodecContext* video() const { return video_.get(); }
  AVCodecContext* audio() const { return audio_.get(); }

  Expected<void, HDRExportError> sendVideo(AVFrame* frame) { return send(video_.get(), videoStream_, frame, "frame append failed"); }
  Expected<void, HDRExportError> sendAudio(AVFrame* frame) { return send(audio_.get(), audioStream_, frame, "audio append failed"); }

  Expected<void, HDRExportError> finish(const std::string& output) {
    if (auto v = sendVideo(nullptr); !v) return v;
    if (audio_)
      if (auto a = sendAudio(nullptr); !a) return a;
    const int err = av_write_trailer(output_.get());
    if (err < 0) return fail("writer status 3: " + ffio::errorText(err));
    output_.reset();
    std::error_code ec;
    fs::rename(temp_, output, ec);
    if (ec) return fail("cannot move the movie to " + output + ": " + ec.message());
    committed_ = true;
    return Ok{};
  }

 private:
  Expected<void, HDRExportError> send(AVCodecContext* c, AVStream* st, AVFrame* frame, const char* what) {
    if (avcodec_send_frame(c, frame) < 0) return fail(what);
    for (;;) {
      int err = avcodec_receive_packet(c, packet_.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return Ok{};
      if (err < 0) return fail(what);
      av_packet_rescale_ts(packet_.get(), c->time_base, st->time_base);
      packet_->stream_index = st->index;
      err = av_interleaved_write_frame(output_.get(), packet_.get());
      if (err < 0) return fail(std::string(what) + ": " + ffio::errorText(err));
    }
  }

  std::string temp_;
  std::unique_ptr<AVFormatContext, OutputFree> output_;
  ffio::CodecContextPtr video_;
  ffio::CodecContextPtr audio_;
  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  ffio::PacketPtr packet_ = ffio::makePacket();
  bool committed_ = false;
};

}  // namespace

ErrorInfo HDRExportError::errorInfo() const {
  ErrorInfo info;
  info.domain = "tremvalo.HDRVideoExporter.HDRExportError";
  info.code = 1;
  info.description = localizedDescription();
  return info;
}

Expected<void, HDRExportError> exportMovie(const Inputs& inputs, SizeF renderSize, Transfer transfer,
                                           const std::string& output, const std::function<void(double)>& onProgress) {
  if (!inputs.composition || inputs.composition->tracksOf(TrackKind::video).empty()) return fail("no video tracks");
  const double D = inputs.composition->duration().seconds();
  const int width = int(renderSize.width) & ~1;
  const int height = int(renderSize.height) & ~1;
  if (width < 2 || height < 2) return fail("cannot add video output");
  MediaTime frameDuration = inputs.videoComposition ? inputs.videoComposition->frameDuration() : MediaTime(1, 30);
  if (!(MediaTime::zero() < frameDuration)) frameDuration = MediaTime(1, 30);
  const AVRational frameRate{frameDuration.timescale(), int(frameDuration.value())};

  ImageGenerator generator(inputs.composition);
  generator.setVideoComposition(inputs.videoComposition);
  generator.setOutputPixelFormat(PixelFormat::rgba16);
  generator.setMaximumSize(SizeF{double(width), double(height)});

  auto converter = ColourConverter::make(width, height, transfer);
  if (!converter) return unexpected(converter.error());

  const bool withAudio = !inputs.composition->tracksOf(TrackKind::audio).empty();
  Writer writer;
  if (auto opened = writer.open(AudioFileEncoder::temporarySibling(output), width, height, frameRate, transfer, withAudio);
      !opened)
    return opened;
  std::unique_ptr<AudioMixer> mixer;
  if (writer.audio()) mixer = std::make_unique<AudioMixer>(inputs.composition, inputs.audioMix, 2);

  ffio::FramePtr picture = ffio::makeFrame();
  picture->format = AV_PIX_FMT_YUV420P10LE;
  picture->width = width;
  picture->height = height;
  picture->color_primaries = AVCOL_PRI_BT2020;
  picture->color_trc = writer.video()->color_trc;
  picture->colorspace = AVCOL_SPC_BT2020_NCL;
  picture->color_range = AVCOL_RANGE_MPEG;
  if (av_frame_get_buffer(picture.get(), 64) < 0) return fail("pixel buffer pool unavailable");

  ffio::FramePtr sound = ffio::makeFrame();
  const int audioFrameSize = writer.audio() && writer.audio()->frame_size > 0 ? writer.audio()->frame_size : 1024;
  const int64_t totalSamples = mixer ? mixer->frameCount() : 0;
  int64_t audioDone = 0;
  std::vector<float> mixed(size_t(audioFrameSize) * 2);
  const auto encodeAudioUntil = [&](int64_t untilSample) -> Expected<void, HDRExportError> {
    if (!mixer) return Ok{};
    untilSample = std::min(untilSample, totalSamples);
    while (audioDone < untilSample) {
      const int n = int(std::min<int64_t>(audioFrameSize, totalSamples - audioDone));
      if (auto r = mixer->render(audioDone, n, mixed.data()); !r) return fail("audio append failed");
      av_frame_unref(sound.get());
      sound->format = AV_SAMPLE_FMT_FLTP;
      sound->sample_rate = AudioMixer::kSampleRate;
      av_channel_layout_default(&sound->ch_layout, 2);
      sound->nb_samples = n;
      if (av_frame_get_buffer(sound.get(), 0) < 0) return fail("audio append failed");
      float* left = reinterpret_cast<float*>(sound->data[0]);
      float* right = reinterpret_cast<float*>(sound->data[1]);
      for (int i = 0; i < n; ++i) {
        left[i] = mixed[size_t(2 * i)];
        right[i] = mixed[size_t(2 * i + 1)];
      }
      sound->pts = audioDone;
      if (auto s = writer.sendAudio(sound.get()); !s) return s;
      audioDone += n;
    }
    return Ok{};
  };

  const int64_t frames = int64_t(std::ceil(D / frameDuration.seconds() - 1e-9));
  double last = -1.0;
  for (int64_t i = 0; i < frames; ++i) {
    const MediaTime t(i * frameDuration.value(), frameDuration.timescale());
    auto image = generator.copyImage(t);
    if (!image) return fail(image.error().message.empty() ? "reader failed" : image.error().message);
    if (av_frame_make_writable(picture.get()) < 0) return fail("pixel buffer alloc failed (-1)");
    if (auto c = converter.value()->convert(image->image, picture.get()); !c) return c;
    picture->pts = i;
    if (auto s = writer.sendVideo(picture.get()); !s) return s;
    const double s = t.seconds();
    if (onProgress && D > 0 && std::isfinite(s) && s - last >= 0.25) {
      last = s;
      onProgress(std::min(std::max(s / D, 0.0), 1.0));
    }
    if (auto a = encodeAudioUntil(int64_t(std::ceil((s + frameDuration.seconds()) * AudioMixer::kSampleRate))); !a)
      return a;
  }
  if (auto a = encodeAudioUntil(totalSamples); !a) return a;
  return writer.finish(output);
}

}  // namespace tremvalo::HDRVideoExporter
