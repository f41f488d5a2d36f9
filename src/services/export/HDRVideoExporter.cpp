#include "services/export/HDRVideoExporter.h"

#include <cstdint>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "services/export/AudioFileEncoder.h"
#include "core/platform/media/AudioMixer.h"
#include "core/platform/base/PartialFiles.h"
#include "core/platform/media/FfmpegSupport.h"
#include "core/platform/media/ColorTransfer.h"
#include "core/platform/media/ImageGenerator.h"

namespace tremvalo::HDRVideoExporter {
namespace {


Unexpected<HDRExportError> fail(std::string reason) { return unexpected(HDRExportError{std::move(reason)}); }

struct OutputFree {
  void operator()(AVFormatContext* c) const {
    if (c->pb) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};

class Writer {
 public:
  ~Writer() {
    output_.reset();
    partial_.reset();
  }

  Expected<void, HDRExportError> open(const std::string& temp, int width, int height, AVRational frameRate,
                                      Transfer transfer, bool withAudio) {
    temp_ = temp;
    partial_ = std::make_unique<partial_files::Partial>(temp_);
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
    // Where ColorTransferConverter puts the chroma samples.
    v->chroma_sample_location = AVCHROMA_LOC_CENTER;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "medium", 0);
    // A master's quality, as the H.265 road's: x265's own default (28)
    // visibly softens 10-bit footage.
    av_dict_set(&options, "crf", "20", 0);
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
    if (auto failed = partial_->commit(output)) return fail("cannot move the movie to " + output + ": " + *failed);
    return Ok{};
  }

 private:
  Expected<void, HDRExportError> send(AVCodecContext* c, AVStream* st, AVFrame* frame, const char* what) {
    if (avcodec_send_frame(c, frame) < 0) return fail(what);
    for (;;) {
      int err = avcodec_receive_packet(c, packet_.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return Ok{};
      if (err < 0) return fail(what);
      // x265 gives no packet a length; the last frame would get none in
      // the file. The video time base is one frame.
      if (packet_->duration <= 0 && c->codec_type == AVMEDIA_TYPE_VIDEO) packet_->duration = 1;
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
  std::unique_ptr<partial_files::Partial> partial_;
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
  // A source that stops decoding part-way stops the movie too.
  generator.setFailOnUnreadableFrames(true);

  ColorTransferConverter converter;

  const bool withAudio = !inputs.composition->tracksOf(TrackKind::audio).empty();
  Writer writer;
  if (auto opened = writer.open(AudioFileEncoder::temporarySibling(output), width, height, frameRate, transfer, withAudio);
      !opened)
    return opened;
  std::unique_ptr<AudioMixer> mixer;
  if (writer.audio()) {
    mixer = std::make_unique<AudioMixer>(inputs.composition, inputs.audioMix, 2);
    mixer->setFailOnShortSources(true);  // never silence in place of sound that ran out
  }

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
    // Each frame from the colour it is in: an SDR frame is lifted onto the
    // HDR curve, a frame already on it passes through.
    if (auto failed = converter.convert(image->image, sourceColorOf(image->image.color), picture.get()))
      return fail(*failed);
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
