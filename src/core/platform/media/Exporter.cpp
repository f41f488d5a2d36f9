#include "core/platform/media/Exporter.h"

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <system_error>

#include "core/platform/base/Checked.h"
#include "core/platform/base/PartialFiles.h"
#include "core/platform/media/AudioMixer.h"
#include "core/platform/media/ColorTransfer.h"
#include "core/platform/media/ComposeSupport.h"
#include "core/platform/media/FfmpegSupport.h"
#include "core/platform/media/FramePump.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;

enum class VideoCodec { none, h264, hevc, prores };
// pcm: 16-bit, or 24-bit when the sources hold deeper sound.
enum class AudioCodec { aac, pcm };

struct PresetSpec {
  std::string_view name;
  VideoCodec video;
  int maxWidth;  // 0: no box
  int maxHeight;
  AudioCodec audio;
  std::vector<ExportFileType> fileTypes;
  // x264's constant rate factor. The small 960x540 preset only serves
  // compressing a reference before it is uploaded, where the smaller file
  // matters more than the last bit of detail: x264's own default.
  int h264Crf = 18;
};

const std::vector<PresetSpec>& presets() {
  using T = ExportFileType;
  static const std::vector<PresetSpec> table = {
      {kExportPreset960x540, VideoCodec::h264, 960, 540, AudioCodec::aac, {T::mp4, T::mov}, 23},
      {kExportPreset1280x720, VideoCodec::h264, 1280, 720, AudioCodec::aac, {T::mp4, T::mov}},
      {kExportPreset1920x1080, VideoCodec::h264, 1920, 1080, AudioCodec::aac, {T::mp4, T::mov}},
      {kExportPreset3840x2160, VideoCodec::h264, 3840, 2160, AudioCodec::aac, {T::mp4, T::mov}},
      {kExportPresetHighestQuality, VideoCodec::h264, 0, 0, AudioCodec::aac, {T::mp4, T::mov}},
      {kExportPresetHEVC1920x1080, VideoCodec::hevc, 1920, 1080, AudioCodec::aac, {T::mp4, T::mov}},
      {kExportPresetHEVC3840x2160, VideoCodec::hevc, 3840, 2160, AudioCodec::aac, {T::mp4, T::mov}},
      {kExportPresetHEVCHighestQuality, VideoCodec::hevc, 0, 0, AudioCodec::aac, {T::mp4, T::mov}},
      {kExportPresetProRes422LPCM, VideoCodec::prores, 0, 0, AudioCodec::pcm, {T::mov}},
      {kExportPresetM4A, VideoCodec::none, 0, 0, AudioCodec::aac, {T::m4a}},
  };
  return table;
}

const PresetSpec* findPreset(std::string_view name) {
  for (const PresetSpec& p : presets())
    if (p.name == name) return &p;
  return nullptr;
}

Unexpected<ExportError> fail(ExportError::Code code, std::string message) {
  return unexpected(ExportError{code, std::move(message), {}, MediaTime::invalid()});
}

std::string ffError(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_make_error_string(buf, sizeof buf, err);
  return buf;
}

const char* muxerName(ExportFileType type) {
  switch (type) {
    case ExportFileType::mp4: return "mp4";
    case ExportFileType::mov: return "mov";
    case ExportFileType::m4a: return "ipod";
  }
  return "mp4";
}

// ceil(d ÷ step) for positive numeric times.
int64_t stepsCovering(const MediaTime& d, const MediaTime& step) {
  using i128 = __int128;
  const i128 n = i128(d.value()) * step.timescale();
  const i128 m = i128(d.timescale()) * step.value();
  if (m <= 0 || n <= 0) return 0;
  const i128 q = n / m + (n % m != 0 ? 1 : 0);
  return q > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                 : static_cast<int64_t>(q);
}

// The encoded picture size: the render size, scaled down to fit the
// preset's box, in even numbers of pixels (4:2:0 and 4:2:2 need them).
// The box turns with the picture: its short side bounds the picture's
// short side, so a 1080p preset keeps a 1080×1920 picture as it is.
std::pair<int, int> outputSize(const RenderContext& context, const PresetSpec& spec) {
  double w = context.pixelWidth(), h = context.pixelHeight();
  const bool portrait = h > w;
  const double boxW = portrait ? spec.maxHeight : spec.maxWidth;
  const double boxH = portrait ? spec.maxWidth : spec.maxHeight;
  if (spec.maxWidth > 0 && (w > boxW || h > boxH)) {
    const double s = std::min(boxW / w, boxH / h);
    w *= s;
    h *= s;
  }
  auto even = [](double v) { return std::max(2, checked::roundClamped<int>(v / 2, 1) * 2); };
  return {even(w), even(h)};
}

struct OutputColor {
  ColorPrimaries primaries = ColorPrimaries::bt709;
  TransferCharacteristic transfer = TransferCharacteristic::bt709;
  MatrixCoefficients matrix = MatrixCoefficients::bt709;
};

// 8-bit pictures carry no HDR: frames of HLG or PQ footage are converted
// to SDR BT.709 for the 8-bit presets, and the file says so.
bool convertsHDRToSDR(const PresetSpec& spec) {
  return spec.video == VideoCodec::h264 || spec.video == VideoCodec::hevc;
}

// Whether a frame's pixels must change curve to be what the output's tags
// say: an HLG or PQ frame into another transfer, an SDR frame into HLG or
// PQ.
bool needsTransferConversion(const ColorTags& frame, TransferCharacteristic output) {
  return isHDRTransfer(frame.transfer) ? frame.transfer != output : isHDRTransfer(output);
}

OutputColor outputColor(const VideoComposition& vc, ColorTags frame, const PresetSpec& spec) {
  if (convertsHDRToSDR(spec) && isHDRTransfer(frame.transfer))
    frame = {ColorPrimaries::bt709, TransferCharacteristic::bt709, MatrixCoefficients::bt709, frame.range};
  OutputColor c;
  if (vc.colorPrimaries())
    c.primaries = *vc.colorPrimaries();
  else if (frame.primaries != ColorPrimaries::unspecified)
    c.primaries = frame.primaries;
  if (vc.colorTransferFunction())
    c.transfer = *vc.colorTransferFunction();
  else if (frame.transfer != TransferCharacteristic::unspecified)
    c.transfer = frame.transfer;
  if (vc.colorYCbCrMatrix())
    c.matrix = *vc.colorYCbCrMatrix();
  else if (frame.matrix != MatrixCoefficients::unspecified && frame.matrix != MatrixCoefficients::rgb)
    c.matrix = frame.matrix;
  return c;
}

// The output file while it is written: a temporary name beside the final
// one, removed unless commit() moved it into place (or when the process
// exits first).
class OutputFile {
 public:
  OutputFile(fs::path finalPath) : final_(std::move(finalPath)), temp_(partial_files::beside(final_)) {}
  ~OutputFile() {
    close();
    partial_.reset();
  }

  Expected<void, ExportError> open(ExportFileType type) {
    AVFormatContext* oc = nullptr;
    int err = avformat_alloc_output_context2(&oc, nullptr, muxerName(type), nullptr);
    if (err < 0 || !oc) return fail(ExportError::Code::writeFailed, "no muxer: " + ffError(err));
    context_ = oc;
    partial_ = std::make_unique<partial_files::Partial>(temp_);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    err = avio_open2(&oc->pb, ("file:" + temp_.string()).c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (err < 0)
      return fail(ExportError::Code::writeFailed, "cannot write " + temp_.string() + ": " + ffError(err));
    return Ok{};
  }

  AVFormatContext* context() const { return context_; }

  Expected<void, ExportError> commit() {
    close();
    // Replaces a file at the output only now, when the new one is complete.
    if (auto failed = partial_ ? partial_->commit(final_) : std::optional<std::string>("nothing was written"))
      return fail(ExportError::Code::writeFailed, "cannot move the export to " + final_.string() + ": " + *failed);
    return Ok{};
  }

 private:
  void close() {
    if (!context_) return;
    if (context_->pb) avio_closep(&context_->pb);
    avformat_free_context(context_);
    context_ = nullptr;
  }

  fs::path final_;
  fs::path temp_;
  std::unique_ptr<partial_files::Partial> partial_;
  AVFormatContext* context_ = nullptr;
};

struct Encoder {
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  ~Encoder() { avcodec_free_context(&codec); }
};

Expected<void, ExportError> drain(Encoder& e, AVFormatContext* oc, AVPacket* packet) {
  for (;;) {
    int err = avcodec_receive_packet(e.codec, packet);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return Ok{};
    if (err < 0) return fail(ExportError::Code::encodeFailed, "encoder failed: " + ffError(err));
    // The video encoders leave packets without a length, and the muxer
    // gives the last one none: the track (and its edit list) would end
    // where the last frame starts, and a one-frame movie would have no
    // length or rate. Their time base is one frame.
    if (packet->duration <= 0 && e.codec->codec_type == AVMEDIA_TYPE_VIDEO) packet->duration = 1;
    av_packet_rescale_ts(packet, e.codec->time_base, e.stream->time_base);
    packet->stream_index = e.stream->index;
    err = av_interleaved_write_frame(oc, packet);
    if (err < 0) return fail(ExportError::Code::writeFailed, "cannot write a packet: " + ffError(err));
  }
}

Expected<void, ExportError> encode(Encoder& e, AVFormatContext* oc, AVFrame* frame, AVPacket* packet) {
  if (int err = avcodec_send_frame(e.codec, frame); err < 0)
    return fail(ExportError::Code::encodeFailed, "encoder refused a frame: " + ffError(err));
  return drain(e, oc, packet);
}

Expected<void, ExportError> openEncoder(Encoder& e, AVFormatContext* oc, AVDictionary** options) {
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int err = avcodec_open2(e.codec, e.codec->codec, options);
  av_dict_free(options);
  if (err < 0)
    return fail(ExportError::Code::encodeFailed,
                std::string("cannot open encoder ") + e.codec->codec->name + ": " + ffError(err));
  e.stream = avformat_new_stream(oc, nullptr);
  if (!e.stream) return fail(ExportError::Code::writeFailed, "cannot add a stream");
  e.stream->time_base = e.codec->time_base;
  if ((err = avcodec_parameters_from_context(e.stream->codecpar, e.codec)) < 0)
    return fail(ExportError::Code::encodeFailed, "encoder parameters: " + ffError(err));
  return Ok{};
}

// The picture format the preset's encoder takes.
AVPixelFormat encoderPixelFormat(const PresetSpec& spec) {
  return spec.video == VideoCodec::prores ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV420P;
}

// The planar picture a compositor writes for an encoder of this format
// and matrix: video range, the matrices the swscale path converts with the
// same coefficients; none for anything else.
std::optional<YuvLayout> encoderLayoutFor(int format, MatrixCoefficients matrix) {
  YuvLayout l;
  switch (matrix) {
    case MatrixCoefficients::bt709: l.matrix = MatrixCoefficients::bt709; break;
    case MatrixCoefficients::bt470bg:
    case MatrixCoefficients::smpte170m: l.matrix = MatrixCoefficients::smpte170m; break;
    case MatrixCoefficients::bt2020nc:
    case MatrixCoefficients::bt2020c: l.matrix = MatrixCoefficients::bt2020nc; break;
    default: return std::nullopt;
  }
  if (format == AV_PIX_FMT_YUV420P) {
    l.bitDepth = 8;
    l.chromaShiftX = l.chromaShiftY = 1;
  } else if (format == AV_PIX_FMT_YUV422P10LE) {
    l.bitDepth = 10;
    l.chromaShiftX = 1;
    l.chromaShiftY = 0;
  } else {
    return std::nullopt;
  }
  return l;
}

Expected<void, ExportError> makeVideoEncoder(Encoder& e, AVFormatContext* oc, const PresetSpec& spec,
                                             int width, int height, const MediaTime& frameDuration,
                                             const OutputColor& color) {
  const char* name = spec.video == VideoCodec::hevc     ? "libx265"
                     : spec.video == VideoCodec::prores ? "prores_ks"
                                                        : "libx264";
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) return fail(ExportError::Code::unsupportedPreset, std::string("no encoder ") + name);
  e.codec = avcodec_alloc_context3(codec);
  if (!e.codec) return fail(ExportError::Code::encodeFailed, "out of memory");
  AVCodecContext* c = e.codec;
  c->width = width;
  c->height = height;
  AVRational tb{static_cast<int>(std::min<int64_t>(frameDuration.value(), INT32_MAX)),
                frameDuration.timescale()};
  av_reduce(&tb.num, &tb.den, tb.num, tb.den, INT32_MAX);
  c->time_base = tb;
  c->framerate = AVRational{tb.den, tb.num};
  c->sample_aspect_ratio = AVRational{1, 1};
  c->thread_count = 0;
  c->color_primaries = static_cast<AVColorPrimaries>(color.primaries);
  c->color_trc = static_cast<AVColorTransferCharacteristic>(color.transfer);
  c->colorspace = static_cast<AVColorSpace>(color.matrix);
  c->color_range = AVCOL_RANGE_MPEG;
  AVDictionary* options = nullptr;
  switch (spec.video) {
    case VideoCodec::h264:
      c->pix_fmt = encoderPixelFormat(spec);
      av_dict_set(&options, "preset", "medium", 0);
      av_dict_set(&options, "crf", std::to_string(spec.h264Crf).c_str(), 0);
      break;
    case VideoCodec::hevc:
      c->pix_fmt = encoderPixelFormat(spec);
      c->codec_tag = MKTAG('h', 'v', 'c', '1');
      av_dict_set(&options, "preset", "fast", 0);
      av_dict_set(&options, "crf", "20", 0);
      av_dict_set(&options, "x265-params", "log-level=error", 0);
      break;
    case VideoCodec::prores:
      c->pix_fmt = encoderPixelFormat(spec);
      // prores_ks takes its profile from its own option only; left alone it
      // picks HQ for 4:2:2 pictures.
      av_dict_set(&options, "profile", "standard", 0);
      break;
    case VideoCodec::none: break;
  }
  return openEncoder(e, oc, &options);
}

Expected<void, ExportError> makeAudioEncoder(Encoder& e, AVFormatContext* oc, AudioCodec kind,
                                             int channels, int sourceBits) {
  const bool deep = kind == AudioCodec::pcm && sourceBits > 16;
  const AVCodec* codec = avcodec_find_encoder(kind == AudioCodec::aac ? AV_CODEC_ID_AAC
                                              : deep                  ? AV_CODEC_ID_PCM_S24LE
                                                                      : AV_CODEC_ID_PCM_S16LE);
  if (!codec) return fail(ExportError::Code::unsupportedPreset, "no audio encoder");
  e.codec = avcodec_alloc_context3(codec);
  if (!e.codec) return fail(ExportError::Code::encodeFailed, "out of memory");
  AVCodecContext* c = e.codec;
  c->sample_rate = AudioMixer::kSampleRate;
  av_channel_layout_default(&c->ch_layout, channels);
  // The 24-bit coder takes 32-bit samples and keeps their top 24 bits.
  c->sample_fmt = kind == AudioCodec::aac ? AV_SAMPLE_FMT_FLTP : deep ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
  if (deep) c->bits_per_raw_sample = 24;
  c->time_base = AVRational{1, AudioMixer::kSampleRate};
  if (kind == AudioCodec::aac) c->bit_rate = std::min(128000 * channels, 320000);
  AVDictionary* options = nullptr;
  return openEncoder(e, oc, &options);
}

// Interleaved float samples into an encoder frame (planar float, or
// interleaved 16-bit or 32-bit).
void fillAudioFrame(AVFrame* f, const float* in, int frames, int channels) {
  if (f->format == AV_SAMPLE_FMT_FLTP) {
    for (int c = 0; c < channels; ++c) {
      float* out = reinterpret_cast<float*>(f->data[c]);
      for (int i = 0; i < frames; ++i) out[i] = in[i * channels + c];
    }
    return;
  }
  if (f->format == AV_SAMPLE_FMT_S32) {
    int32_t* out = reinterpret_cast<int32_t*>(f->data[0]);
    for (int i = 0; i < frames * channels; ++i) {
      const double v = std::clamp(double(in[i]), -1.0, 1.0);
      out[i] = static_cast<int32_t>(std::lround(v * 8388607.0)) * 256;
    }
    return;
  }
  int16_t* out = reinterpret_cast<int16_t*>(f->data[0]);
  for (int i = 0; i < frames * channels; ++i) {
    const float v = std::clamp(in[i], -1.0f, 1.0f);
    out[i] = static_cast<int16_t>(std::lround(v * 32767.0f));
  }
}


// Frames each source decodes ahead of the request that takes them: enough
// that the decoders keep working while the encoder holds up the writer
// (4K sources under a 1080p picture lost a tenth of the export's rate at 6).
constexpr int kReadAheadFrames = 12;

// Requests handed from the decoding thread to the writing thread, in
// order; its bound also bounds the frames in flight.
class RequestQueue {
 public:
  explicit RequestQueue(size_t capacity) : capacity_(capacity) {}

  // False once closed.
  bool push(std::shared_ptr<CompositionRequest> request) {
    std::unique_lock<std::mutex> g(mutex_);
    changed_.wait(g, [&] { return closed_ || queue_.size() < capacity_; });
    if (closed_) return false;
    queue_.push_back(std::move(request));
    changed_.notify_all();
    return true;
  }
  // None when closed and drained.
  std::shared_ptr<CompositionRequest> pop() {
    std::unique_lock<std::mutex> g(mutex_);
    changed_.wait(g, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return nullptr;
    auto r = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return r;
  }
  void close() {
    std::lock_guard<std::mutex> g(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<CompositionRequest>> queue_;
  bool closed_ = false;
};

}  // namespace

// One run of an export. The calling thread decodes sources and feeds the
// compositor; a writer thread takes the composed frames in order,
// converts and encodes them, mixes and encodes the sound between them and
// is the only one to touch the muxer.
class ExportJob {
 public:
  ExportJob(Exporter& exporter, const PresetSpec& spec, const fs::path& output, MediaTimeRange range,
            bool wantVideo, bool wantAudio)
      : exporter_(exporter), spec_(spec), file_(output), range_(range), wantVideo_(wantVideo),
        wantAudio_(wantAudio) {}

  Expected<void, ExportError> run() {
    if (auto r = file_.open(exporter_.fileType_); !r) return r;
    oc_ = file_.context();
    for (const MetadataItem& item : exporter_.metadata_)
      av_dict_set(&oc_->metadata, item.key.c_str(), item.value.c_str(), 0);
    if (!packet_ || !audioFrame_ || !videoFrame_ || !pictureFrame_) return fail(ExportError::Code::encodeFailed, "out of memory");

    vc_ = exporter_.videoComposition_;
    if (!vc_) vc_ = std::make_shared<VideoComposition>(VideoComposition::withPropertiesOf(*exporter_.composition_));
    frameDuration_ = vc_->frameDuration();
    if (!frameDuration_.isNumeric() || !(MediaTime::zero() < frameDuration_)) frameDuration_ = MediaTime(1, 30);
    if (wantAudio_) {
      mixer_ = std::make_unique<AudioMixer>(exporter_.composition_, exporter_.audioMix_.value_or(AudioMix{}));
      // Sound that runs out before its clip stops the export, as a
      // picture that does not decode does.
      mixer_->setFailOnShortSources(true);
      audioFirst_ = compose::sampleAtOrAfter(range_.start, AudioMixer::kSampleRate);
      audioTotal_ = compose::sampleAtOrAfter(range_.end(), AudioMixer::kSampleRate) - audioFirst_;
    }

    if (wantVideo_) {
      if (auto r = runVideo(); !r) return r;
    } else {
      if (auto r = openStreams({}); !r) return r;
    }
    if (auto r = pumpAudio(audioTotal_); !r) return r;
    return finish();
  }

 private:
  bool cancelled() const { return exporter_.cancelRequested_.load(); }
  Unexpected<ExportError> cancelledError() const {
    return fail(ExportError::Code::cancelled, "export cancelled");
  }

  static Unexpected<ExportError> unreadable(const MediaError& e, const std::string& path, const MediaTime& t) {
    return unexpected(ExportError{ExportError::Code::readFailed, e.message, path, t});
  }

  Expected<void, ExportError> runVideo() {
    pump_ = std::make_unique<compose::FramePump>(exporter_.composition_, vc_);
    // A source that stops decoding part-way must stop the export, not
    // leave its picture frozen or missing from there on.
    pump_->setFailOnUnreadableFrames(true);
    // Every frame is taken in order: the sources decode that far ahead of
    // the compositor.
    pump_->setReadAhead(frameDuration_, kReadAheadFrames);
    frameCount_ = stepsCovering(range_.duration, frameDuration_);
    RequestQueue queue(4);
    std::atomic<bool> stop{false};
    Expected<void, ExportError> written = Ok{};
    std::thread writer([&] {
      written = writeFrames(queue, stop);
      if (!written) {
        stop = true;
        queue.close();
      }
    });

    Expected<void, ExportError> fed = Ok{};
    for (int64_t k = 0; k < frameCount_ && !stop.load(); ++k) {
      if (cancelled()) {
        fed = cancelledError();
        break;
      }
      const MediaTime t = range_.start + frameDuration_.multiplied(k);
      auto request = pump_->request(t);
      if (!request) {
        fed = unreadable(request.error(), pump_->unreadableSource(), t);
        break;
      }
      const std::shared_ptr<CompositionRequest> first = k == 0 ? *request : nullptr;
      if (!queue.push(std::move(*request))) break;
      if (first) askForEncoderPictures(*first);
    }
    if (!fed) {
      stop = true;
      pump_->compositor().cancelAllPendingRequests();
    }
    queue.close();
    writer.join();
    if (cancelled()) return cancelledError();
    if (!fed) return fed;
    return written;
  }

  // The first frame decides the colour tags the encoder is opened with
  // (unless the video composition sets them); once they are known the
  // compositor may write the encoder's own picture, converted in its
  // parallel pass, instead of packed RGBA for the writer to convert. Only
  // at the encoded size: a sized preset scales the frame here.
  void askForEncoderPictures(const CompositionRequest& first) {
    const RenderContext& context = *pump_->renderContext();
    if (outputSize(context, spec_) != std::pair(context.pixelWidth(), context.pixelHeight())) return;
    const CompositorOutcome outcome = first.wait();
    if (outcome.status != CompositorOutcome::Status::composed || !outcome.frame) return;
    const OutputColor color = outputColor(*vc_, outcome.frame->color, spec_);
    // A frame that changes curve is converted here, from packed RGBA.
    if (needsTransferConversion(outcome.frame->color, color.transfer)) return;
    const auto layout = encoderLayoutFor(encoderPixelFormat(spec_), color.matrix);
    if (layout) pump_->useEncoderLayout(*layout);
  }

  // The writer thread.
  Expected<void, ExportError> writeFrames(RequestQueue& queue, const std::atomic<bool>& stop) {
    int64_t k = 0;
    for (auto request = queue.pop(); request; request = queue.pop(), ++k) {
      if (stop.load()) return Ok{};
      if (cancelled()) return cancelledError();
      const CompositorOutcome outcome = request->wait();
      if (outcome.status == CompositorOutcome::Status::cancelled)
        return cancelled() ? cancelledError()
                           : fail(ExportError::Code::compositorFailed, "the compositor cancelled a frame");
      if (outcome.status == CompositorOutcome::Status::failed)
        return fail(ExportError::Code::compositorFailed, "compositor: " + outcome.error.message);
      if (k == 0) {
        if (auto r = openStreams(outcome.frame->color); !r) return r;
      }
      if (auto r = encodeVideo(k, *outcome.frame); !r) return r;
      const MediaTime frameEnd = frameDuration_.multiplied(k + 1);
      if (auto r = pumpAudio(compose::sampleAtOrAfter(frameEnd, AudioMixer::kSampleRate)); !r) return r;
      exporter_.reportProgress(static_cast<float>(double(k + 1) / double(frameCount_)) * 0.999f);
    }
    return Ok{};
  }

  Expected<void, ExportError> openStreams(const ColorTags& firstFrameColor) {
    if (wantVideo_) {
      const auto [w, h] = outputSize(*pump_->renderContext(), spec_);
      if (auto r = makeVideoEncoder(video_, oc_, spec_, w, h, frameDuration_, outputColor(*vc_, firstFrameColor, spec_)); !r)
        return r;
      if (auto r = keepOrientation(w, h); !r) return r;
    }
    if (wantAudio_) {
      if (auto r = makeAudioEncoder(audio_, oc_, spec_.audio, mixer_->channels(),
                                    exporter_.composition_->sourceAudioBitDepth());
          !r) return r;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+use_metadata_tags+write_colr", 0);
    const int err = avformat_write_header(oc_, &options);
    av_dict_free(&options);
    if (err < 0) return fail(ExportError::Code::writeFailed, "cannot write the header: " + ffError(err));
    headerWritten_ = true;
    return Ok{};
  }

  // A plain export (every instruction a basic one, as reference trims and
  // compressions make) draws frames as they are stored; the first video
  // track's rotation goes into the file as its display matrix, so players
  // show the picture upright, as they did the source. The translation is
  // scaled with the picture.
  Expected<void, ExportError> keepOrientation(int width, int height) {
    const auto tracks = exporter_.composition_->tracksOf(TrackKind::video);
    if (tracks.empty()) return Ok{};
    const AffineTransform t = tracks.front()->preferredTransform();
    if (t.isIdentity()) return Ok{};
    for (const auto& instruction : vc_->instructions())
      if (!dynamic_cast<const BasicVideoCompositionInstruction*>(instruction.get())) return Ok{};
    SizeF stored = exporter_.composition_->naturalSize();
    for (const CompositionTrackSegment& segment : tracks.front()->segments())
      if (const AssetTrack* source = segment.sourceTrack()) {
        stored = source->naturalSize;
        break;
      }
    const double sx = stored.width > 0 ? width / stored.width : 1;
    const double sy = stored.height > 0 ? height / stored.height : 1;
    uint8_t* data = av_stream_new_side_data(video_.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
    if (!data) return fail(ExportError::Code::encodeFailed, "out of memory");
    const auto fixed = [](double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); };
    // a b u / c d v / x y w, as the reader takes it apart.
    const int32_t m[9] = {fixed(t.a), fixed(t.b), 0, fixed(t.c), fixed(t.d), 0,
                          fixed(t.tx * sx), fixed(t.ty * sy), 1 << 30};
    std::memcpy(data, m, sizeof m);
    return Ok{};
  }

  Expected<void, ExportError> encodeVideo(int64_t k, const VideoFrame& composed) {
    if (composed.isPlanar()) return encodePicture(k, composed);
    AVFrame* f = videoFrame_.get();
    // One picture for the whole export: the encoder copies what it keeps,
    // and a picture it still holds is replaced rather than overwritten.
    if (!f->buf[0] || f->format != video_.codec->pix_fmt || f->width != video_.codec->width ||
        f->height != video_.codec->height) {
      av_frame_unref(f);
      f->format = video_.codec->pix_fmt;
      f->width = video_.codec->width;
      f->height = video_.codec->height;
      if (av_frame_get_buffer(f, 0) < 0) return fail(ExportError::Code::encodeFailed, "out of memory");
    } else if (av_frame_make_writable(f) < 0) {
      return fail(ExportError::Code::encodeFailed, "out of memory");
    }
    f->pts = k;
    f->color_primaries = video_.codec->color_primaries;
    f->color_trc = video_.codec->color_trc;
    f->colorspace = video_.codec->colorspace;
    f->color_range = video_.codec->color_range;
    if (needsTransferConversion(composed.color, static_cast<TransferCharacteristic>(f->color_trc))) {
      if (auto failed = transfer_.convert(composed, sourceColorOf(composed.color), f))
        return fail(ExportError::Code::encodeFailed, "cannot convert a composed frame: " + *failed);
    } else if (!scaler_.convert(composed, f, static_cast<MatrixCoefficients>(f->colorspace), ColorRange::limited)) {
      return fail(ExportError::Code::encodeFailed, "cannot convert a composed frame");
    }
    return encode(video_, oc_, f, packet_.get());
  }

  // An encoder picture the compositor wrote: handed to the encoder as it
  // is, the frame kept alive until the encoder lets go of it.
  Expected<void, ExportError> encodePicture(int64_t k, const VideoFrame& composed) {
    const AVCodecContext* c = video_.codec;
    const auto expected = encoderLayoutFor(c->pix_fmt, static_cast<MatrixCoefficients>(c->colorspace));
    if (!expected || *composed.yuv != *expected || composed.width != c->width || composed.height != c->height)
      return fail(ExportError::Code::encodeFailed, "a composed frame is not in the encoder's format");
    AVFrame* f = pictureFrame_.get();
    av_frame_unref(f);
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    for (int p = 0; p < 3; ++p) {
      f->data[p] = const_cast<uint8_t*>(composed.planes[p]);
      f->linesize[p] = static_cast<int>(composed.planeStrides[p]);
    }
    auto* owner = new std::shared_ptr<const void>(composed.planeOwner);
    f->buf[0] = av_buffer_create(
        f->data[0], static_cast<size_t>(composed.planeStrides[0]) * static_cast<size_t>(c->height),
        [](void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<const void>*>(opaque); }, owner,
        AV_BUFFER_FLAG_READONLY);
    if (!f->buf[0]) {
      delete owner;
      return fail(ExportError::Code::encodeFailed, "out of memory");
    }
    f->pts = k;
    f->color_primaries = c->color_primaries;
    f->color_trc = c->color_trc;
    f->colorspace = c->colorspace;
    f->color_range = c->color_range;
    auto sent = encode(video_, oc_, f, packet_.get());
    av_frame_unref(f);
    return sent;
  }

  // Mixes and encodes the sound up to sample `until` of the range.
  Expected<void, ExportError> pumpAudio(int64_t until) {
    if (!wantAudio_) return Ok{};
    const int frameSize = audio_.codec->frame_size > 0 ? audio_.codec->frame_size : 1024;
    const int channels = mixer_->channels();
    AVFrame* f = audioFrame_.get();
    while (audioDone_ < std::min(until, audioTotal_)) {
      if (cancelled()) return cancelledError();
      const int n = static_cast<int>(std::min<int64_t>(frameSize, audioTotal_ - audioDone_));
      mixed_.resize(static_cast<size_t>(n * channels));
      if (auto r = mixer_->render(audioFirst_ + audioDone_, n, mixed_.data()); !r)
        // Where a source cut short runs out, rather than where this frame begins.
        return unreadable(r.error(), mixer_->unreadableSource(),
                          compose::sampleTime(mixer_->shortSourceEnd().value_or(audioFirst_ + audioDone_),
                                              AudioMixer::kSampleRate));
      av_frame_unref(f);
      f->format = audio_.codec->sample_fmt;
      f->sample_rate = audio_.codec->sample_rate;
      av_channel_layout_copy(&f->ch_layout, &audio_.codec->ch_layout);
      f->nb_samples = n;
      if (av_frame_get_buffer(f, 0) < 0) return fail(ExportError::Code::encodeFailed, "out of memory");
      fillAudioFrame(f, mixed_.data(), n, channels);
      f->pts = audioDone_;
      if (auto r = encode(audio_, oc_, f, packet_.get()); !r) return r;
      audioDone_ += n;
      if (!wantVideo_) exporter_.reportProgress(static_cast<float>(double(audioDone_) / double(audioTotal_)));
    }
    return Ok{};
  }

  Expected<void, ExportError> finish() {
    if (!headerWritten_) return fail(ExportError::Code::encodeFailed, "no frame was written");
    if (wantVideo_) {
      if (auto r = encode(video_, oc_, nullptr, packet_.get()); !r) return r;
    }
    if (wantAudio_) {
      if (auto r = encode(audio_, oc_, nullptr, packet_.get()); !r) return r;
    }
    if (int err = av_write_trailer(oc_); err < 0)
      return fail(ExportError::Code::writeFailed, "cannot finish the file: " + ffError(err));
    if (cancelled()) return cancelledError();
    return file_.commit();
  }

  Exporter& exporter_;
  const PresetSpec& spec_;
  OutputFile file_;
  AVFormatContext* oc_ = nullptr;
  MediaTimeRange range_;
  bool wantVideo_;
  bool wantAudio_;
  bool headerWritten_ = false;

  std::shared_ptr<const VideoComposition> vc_;
  MediaTime frameDuration_;
  int64_t frameCount_ = 0;
  std::unique_ptr<compose::FramePump> pump_;
  compose::PictureScaler scaler_;
  ColorTransferConverter transfer_;
  Encoder video_;

  std::unique_ptr<AudioMixer> mixer_;
  int64_t audioFirst_ = 0;
  int64_t audioTotal_ = 0;
  int64_t audioDone_ = 0;
  std::vector<float> mixed_;
  Encoder audio_;

  const ffio::PacketPtr packet_ = ffio::makePacket();
  const ffio::FramePtr audioFrame_ = ffio::makeFrame();
  const ffio::FramePtr videoFrame_ = ffio::makeFrame();
  const ffio::FramePtr pictureFrame_ = ffio::makeFrame();
};

// ---- errors and presets ------------------------------------------------------

ErrorInfo ExportError::errorInfo() const {
  ErrorInfo info;
  info.domain = "MediaExport";
  info.code = static_cast<long>(code) + 1;
  info.description = message;
  return info;
}

std::vector<std::string> Exporter::allPresetNames() {
  std::vector<std::string> names;
  for (const PresetSpec& p : presets()) names.emplace_back(p.name);
  return names;
}

bool Exporter::isPresetSupported(std::string_view presetName) { return findPreset(presetName) != nullptr; }

std::vector<ExportFileType> Exporter::supportedFileTypes(std::string_view presetName) {
  const PresetSpec* p = findPreset(presetName);
  return p ? p->fileTypes : std::vector<ExportFileType>{};
}

// ---- lifecycle -----------------------------------------------------------------

Exporter::Exporter(std::shared_ptr<const Composition> composition, std::string presetName)
    : composition_(std::move(composition)), presetName_(std::move(presetName)) {
  if (const PresetSpec* p = findPreset(presetName_)) fileType_ = p->fileTypes.front();
}

Expected<std::unique_ptr<Exporter>, ExportError> Exporter::create(
    std::shared_ptr<const Composition> composition, std::string_view presetName) {
  if (!findPreset(presetName))
    return fail(ExportError::Code::unsupportedPreset,
                "export preset " + std::string(presetName) + " is not supported");
  if (!composition) return fail(ExportError::Code::nothingToExport, "no composition");
  return std::unique_ptr<Exporter>(new Exporter(std::move(composition), std::string(presetName)));
}

Exporter::~Exporter() {
  cancelExport();
  if (thread_.joinable()) thread_.join();
}

std::optional<ExportError> Exporter::error() const {
  std::lock_guard<std::mutex> g(errorMutex_);
  return error_;
}

void Exporter::cancelExport() { cancelRequested_.store(true); }

void Exporter::exportAsynchronously() {
  Status expected = Status::waiting;
  if (!status_.compare_exchange_strong(expected, Status::exporting)) return;
  thread_ = std::thread([this] { end(run()); });
}

void Exporter::waitUntilFinished() {
  if (thread_.joinable()) thread_.join();
}

Expected<void, ExportError> Exporter::exportSynchronously() {
  Status expected = Status::waiting;
  if (!status_.compare_exchange_strong(expected, Status::exporting))
    return fail(ExportError::Code::alreadyStarted, "this export has already been started");
  auto result = run();
  end(result);
  return result;
}

void Exporter::end(const Expected<void, ExportError>& result) {
  if (result) {
    reportProgress(1.0f);
    status_.store(Status::completed);
  } else {
    {
      std::lock_guard<std::mutex> g(errorMutex_);
      error_ = result.error();
    }
    status_.store(result.error().code == ExportError::Code::cancelled ? Status::cancelled
                                                                     : Status::failed);
  }
  emit finished();
}

void Exporter::reportProgress(float value) {
  progress_.store(value);
  if (value - reportedProgress_ >= 0.01f || (value == 1.0f && reportedProgress_ != 1.0f)) {
    reportedProgress_ = value;
    emit progressChanged(value);
  }
}

// ---- the export ----------------------------------------------------------------

Expected<void, ExportError> Exporter::run() {
  const PresetSpec* spec = findPreset(presetName_);
  if (!spec) return fail(ExportError::Code::unsupportedPreset, "export preset " + presetName_);
  if (std::find(spec->fileTypes.begin(), spec->fileTypes.end(), fileType_) == spec->fileTypes.end())
    return fail(ExportError::Code::unsupportedFileType,
                "export preset " + presetName_ + " cannot write this file type");

  if (outputPath_.empty()) return fail(ExportError::Code::invalidOutput, "no output file");
  std::error_code ec;
  const fs::path output = fs::absolute(outputPath_, ec);
  if (ec || !fs::is_directory(output.parent_path(), ec))
    return fail(ExportError::Code::invalidOutput, "no folder for " + outputPath_);
  // A file already there is replaced when the export is complete; anything
  // else in the way (a folder, a device) is refused.
  const auto existing = fs::symlink_status(output, ec);
  if (fs::exists(existing) && !fs::is_regular_file(existing))
    return fail(ExportError::Code::invalidOutput, "something other than a file is at " + output.string());

  const MediaTime duration = composition_->duration();
  MediaTimeRange range{MediaTime::zero(), duration};
  if (timeRange_.isValid() && timeRange_.start.isNumeric() && timeRange_.duration.isNumeric())
    range = timeRange_.intersection(range);
  const bool wantVideo = spec->video != VideoCodec::none && !composition_->tracksOf(TrackKind::video).empty();
  const bool wantAudio = !composition_->tracksOf(TrackKind::audio).empty();
  if (!(MediaTime::zero() < range.duration) || (!wantVideo && !wantAudio))
    return fail(ExportError::Code::nothingToExport, "nothing to export in " + range.description());

  ExportJob job(*this, *spec, output, range, wantVideo, wantAudio);
  return job.run();
}

}  // namespace tremvalo
