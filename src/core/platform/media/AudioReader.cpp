#include "core/platform/media/AudioReader.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>

#include "core/platform/base/Checked.h"
#include "core/platform/media/FfmpegSupport.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace tremvalo {

using namespace ffio;

namespace {

constexpr int64_t kNoPosition = std::numeric_limits<int64_t>::min();

// Decoded samples that follow each other without a break, at the output
// rate, starting at an absolute sample position.
struct Run {
  int64_t start = 0;
  std::vector<float> data;  // interleaved
};

struct SwrConfig {
  int rate = 0;
  int format = -1;
  AVChannelLayout layout{};
  bool matches(const AVFrame* f) const {
    return rate == f->sample_rate && format == f->format &&
           av_channel_layout_compare(&layout, &f->ch_layout) == 0;
  }
};

}  // namespace

struct AudioReader::Impl : DecodingStream {
  std::string path;
  AudioReaderOptions options;
  int rate = 0;
  int channels = 0;

  SwrPtr swr;
  SwrConfig swrConfig;
  std::deque<Run> runs;
  bool runOpen = false;
  int64_t runInputStart = 0;  // the open run's first sample, at the input rate
  int64_t runInputFed = 0;    // input samples fed to it
  int64_t runInputRate = 0;
  // Output positions below this are final: written or silence.
  int64_t settledUntil = 0;
  // Samples before this have been let go; a read starting earlier seeks.
  int64_t keepFrom = kNoPosition;
  // Just after the last sample decoded since opening or seeking.
  int64_t decodedUntil = kNoPosition;
  FramePtr frame = makeFrame();

  ~Impl() { av_channel_layout_uninit(&swrConfig.layout); }

  Expected<void, MediaError> openStream(const MediaPath& mp);
  Expected<void, MediaError> seekTo(int64_t position);
  Expected<void, MediaError> decodeStep();
  Expected<void, MediaError> place(const AVFrame* f);
  Expected<void, MediaError> configureResampler(const AVFrame* f);
  Expected<void, MediaError> resetResampler();
  Expected<void, MediaError> closeRun();
  Expected<void, MediaError> convertInto(Run& run, const uint8_t** input, int count);
  void copyOut(AudioBuffer& out) const;
  void letGoBefore(int64_t position);
  int64_t outputPosition(const MediaTime& t) const {
    const MediaTime p = t.convertScale(rate);
    return p.isNumeric() ? p.value() : (p.isNegativeInfinity() ? kNoPosition : INT64_MAX);
  }
};

Expected<void, MediaError> AudioReader::Impl::openStream(const MediaPath& mp) {
  if (auto opened = openDecoding(mp, options.streamIndex, TrackKind::audio, 1); !opened) return opened;
  runs.clear();
  runOpen = false;
  // A fresh file stands at its start: nothing comes before it.
  settledUntil = std::min<int64_t>(0, outputPosition(trackStart));
  keepFrom = kNoPosition;
  decodedUntil = kNoPosition;
  return Ok{};
}

Expected<void, MediaError> AudioReader::Impl::seekTo(int64_t position) {
  // Codecs with overlapping frames (AAC, MP3, Opus) need the frames before
  // the position to make the first samples whole.
  const MediaTime target = MediaTime(position, rate) - MediaTime(1, 4);
  const int64_t ts = toStreamTimestamp(target + origin, st->time_base);
  runs.clear();
  runOpen = false;
  decodedUntil = kNoPosition;
  if (av_seek_frame(ic.get(), st->index, ts, AVSEEK_FLAG_BACKWARD) < 0) {
    // A format without seeking: read again from the start.
    auto mp = MediaPath::check(path);
    if (!mp) return unexpected(mp.error());
    options.streamIndex = st->index;
    auto reopened = openStream(*mp);
    if (!reopened) return reopened;
  } else {
    decoder.restart();
    settledUntil = outputPosition(target);
  }
  keepFrom = position;
  return Ok{};
}

Expected<void, MediaError> AudioReader::Impl::configureResampler(const AVFrame* f) {
  AVChannelLayout in{};
  if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0)
    av_channel_layout_default(&in, std::max(1, f->ch_layout.nb_channels));
  else
    av_channel_layout_copy(&in, &f->ch_layout);
  AVChannelLayout out{};
  av_channel_layout_default(&out, channels);
  SwrContext* raw = nullptr;
  int r = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLT, rate, &in,
                              static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
  swr.reset(raw);
  if (r >= 0 && in.nb_channels == 1 && channels > 1) {
    // Mono spreads to every channel at full level, not 3 dB down.
    std::vector<double> matrix(static_cast<size_t>(channels), 1.0);
    r = swr_set_matrix(swr.get(), matrix.data(), 1);
  }
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  if (r >= 0) r = swr_init(swr.get());
  if (r < 0) {
    swr.reset();
    return unexpected(MediaError{MediaError::Code::unsupported,
                                 "Cannot convert the sound of " + path + ": " + errorText(r)});
  }
  swrConfig.rate = f->sample_rate;
  swrConfig.format = f->format;
  av_channel_layout_uninit(&swrConfig.layout);
  av_channel_layout_copy(&swrConfig.layout, &f->ch_layout);
  return Ok{};
}

Expected<void, MediaError> AudioReader::Impl::resetResampler() {
  // Re-initialising drops the filter history of the previous run.
  swr_close(swr.get());
  const int r = swr_init(swr.get());
  if (r < 0)
    return unexpected(MediaError{MediaError::Code::decodeFailed,
                                 "Cannot convert the sound of " + path + ": " + errorText(r)});
  return Ok{};
}

Expected<void, MediaError> AudioReader::Impl::convertInto(Run& run, const uint8_t** input, int count) {
  const int room = swr_get_out_samples(swr.get(), count);
  if (room <= 0) return Ok{};
  const size_t used = run.data.size();
  run.data.resize(used + static_cast<size_t>(room) * channels);
  uint8_t* outPtr = reinterpret_cast<uint8_t*>(run.data.data() + used);
  const int made = swr_convert(swr.get(), &outPtr, room, input, count);
  if (made < 0) {
    run.data.resize(used);
    return unexpected(MediaError{MediaError::Code::decodeFailed,
                                 "Cannot convert the sound of " + path + ": " + errorText(made)});
  }
  run.data.resize(used + static_cast<size_t>(made) * channels);
  const int64_t runEnd = run.start + static_cast<int64_t>(run.data.size() / channels);
  settledUntil = std::max(settledUntil, runEnd);
  if (made > 0) decodedUntil = std::max(decodedUntil, runEnd);
  return Ok{};
}

Expected<void, MediaError> AudioReader::Impl::closeRun() {
  if (!runOpen) return Ok{};
  runOpen = false;
  return convertInto(runs.back(), nullptr, 0);  // the resampler's tail
}

Expected<void, MediaError> AudioReader::Impl::place(const AVFrame* f) {
  if (f->nb_samples <= 0 || f->sample_rate <= 0) return Ok{};
  const int64_t ts = f->best_effort_timestamp;
  MediaTime t = ts == AV_NOPTS_VALUE ? MediaTime::invalid() : toMediaTime(ts, st->time_base) - origin;
  if (!t.isNumeric()) {  // no timestamp: it follows what came before
    t = runOpen ? MediaTime(runInputStart + runInputFed, static_cast<int32_t>(runInputRate)) : trackStart;
  }
  const bool sameFormat = swr && swrConfig.matches(f);
  bool startRun = !runOpen || !sameFormat;
  const MediaTime inputTime = t.convertScale(f->sample_rate);
  if (!inputTime.isNumeric()) return Ok{};
  if (!startRun) {
    // Timestamps within 2 ms of where the run has got to are jitter of the
    // container's clock; further off is a gap or an overlap.
    const int64_t expected = runInputStart + runInputFed;
    const int64_t drift = checked::subSat(inputTime.value(), expected);
    const int64_t tolerance = std::max<int64_t>(1, f->sample_rate / 500);
    startRun = drift > tolerance || drift < -tolerance;
  }
  if (startRun) {
    auto closed = closeRun();
    if (!closed) return closed;
    auto ready = sameFormat ? resetResampler() : configureResampler(f);
    if (!ready) return ready;
    Run run;
    run.start = outputPosition(t);
    if (run.start == kNoPosition || run.start == INT64_MAX) return Ok{};
    runs.push_back(std::move(run));
    runOpen = true;
    runInputStart = inputTime.value();
    runInputFed = 0;
    runInputRate = f->sample_rate;
    settledUntil = std::max(settledUntil, runs.back().start);
  }
  auto converted = convertInto(runs.back(), const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (!converted) return converted;
  runInputFed += f->nb_samples;
  return Ok{};
}

Expected<void, MediaError> AudioReader::Impl::decodeStep() {
  switch (decoder.receive(frame.get())) {
    case StreamDecoder::Result::end: {
      auto closed = closeRun();
      if (!closed) return closed;
      settledUntil = INT64_MAX;
      return Ok{};
    }
    case StreamDecoder::Result::failed:
      return unexpected(MediaError{MediaError::Code::decodeFailed,
                                   "Cannot decode " + path + ": " + errorText(decoder.lastError())});
    case StreamDecoder::Result::frame: break;
  }
  auto placed = place(frame.get());
  av_frame_unref(frame.get());
  return placed;
}

void AudioReader::Impl::copyOut(AudioBuffer& out) const {
  const int64_t s0 = out.firstSample, s1 = out.firstSample + out.frameCount;
  for (const Run& run : runs) {
    const int64_t runEnd = run.start + static_cast<int64_t>(run.data.size() / channels);
    const int64_t a = std::max(s0, run.start), b = std::min(s1, runEnd);
    if (a >= b) continue;
    const float* src = run.data.data() + (a - run.start) * channels;
    if (out.format.layout == SampleLayout::interleaved) {
      std::memcpy(out.samples.data() + (a - s0) * channels, src, sizeof(float) * (b - a) * channels);
    } else {
      for (int64_t i = 0; i < b - a; ++i)
        for (int c = 0; c < channels; ++c)
          out.samples[static_cast<size_t>(c * out.frameCount + (a - s0) + i)] = src[i * channels + c];
    }
  }
}

void AudioReader::Impl::letGoBefore(int64_t position) {
  while (!runs.empty()) {
    Run& run = runs.front();
    const int64_t runEnd = run.start + static_cast<int64_t>(run.data.size() / channels);
    if (runEnd > position || (runOpen && runs.size() == 1)) break;
    runs.pop_front();
  }
  if (!runs.empty() && runs.front().start < position) {
    Run& run = runs.front();
    const int64_t runEnd = run.start + static_cast<int64_t>(run.data.size() / channels);
    const int64_t drop = std::min(position, runEnd) - run.start;
    run.data.erase(run.data.begin(), run.data.begin() + drop * channels);
    run.start += drop;
  }
  keepFrom = std::max(keepFrom, position);
}

AudioReader::AudioReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioReader::~AudioReader() = default;

Expected<std::unique_ptr<AudioReader>, MediaError> AudioReader::open(std::string_view path,
                                                                     AudioReaderOptions options) {
  auto mp = MediaPath::check(path);
  if (!mp) return unexpected(mp.error());
  const AudioFormat& f = options.format;
  if (f.sampleRate < 1 || f.sampleRate > 768000 || f.channels < 1 || f.channels > 64)
    return unexpected(MediaError{MediaError::Code::invalidArgument,
                                 "Unsupported output format: " + std::to_string(f.sampleRate) + " Hz, " +
                                     std::to_string(f.channels) + " channels"});
  auto impl = std::make_unique<Impl>();
  impl->path = mp->path();
  impl->options = options;
  impl->rate = f.sampleRate;
  impl->channels = f.channels;
  auto opened = impl->openStream(*mp);
  if (!opened) return unexpected(opened.error());
  return std::unique_ptr<AudioReader>(new AudioReader(std::move(impl)));
}

const AssetTrack& AudioReader::track() const { return impl_->track; }
const AudioFormat& AudioReader::format() const { return impl_->options.format; }
bool AudioReader::reachedEnd() const { return impl_->settledUntil == INT64_MAX; }
std::optional<int64_t> AudioReader::endSample() const {
  if (!reachedEnd() || impl_->decodedUntil == kNoPosition) return std::nullopt;
  return impl_->decodedUntil;
}

Expected<AudioBuffer, MediaError> AudioReader::read(const MediaTimeRange& range) {
  Impl& m = *impl_;
  if (!range.isValid() || !range.start.isNumeric() || !range.duration.isNumeric())
    return unexpected(MediaError{MediaError::Code::invalidArgument, "Audio range is not numeric: " + range.description()});
  const int64_t s0 = m.outputPosition(range.start);
  const int64_t s1 = m.outputPosition(range.end());
  const auto count = checked::sub(s1, s0);
  const auto total = count ? checked::mul(*count, m.channels) : std::nullopt;
  if (s0 == kNoPosition || s1 == INT64_MAX || !total || *total < 0 ||
      static_cast<uint64_t>(*total) > std::vector<float>().max_size())
    return unexpected(MediaError{MediaError::Code::invalidArgument, "Audio range is too long: " + range.description()});

  AudioBuffer out;
  out.format = m.options.format;
  out.firstSample = s0;
  out.frameCount = *count;
  out.samples.assign(static_cast<size_t>(*total), 0.0f);
  if (*count == 0) return out;

  // In order, or a little ahead: decode on. Behind, or far ahead: seek.
  if (s0 < m.keepFrom || checked::subSat(s0, m.settledUntil) > m.rate) {
    auto sought = m.seekTo(s0);
    if (!sought) return unexpected(sought.error());
  }
  while (m.settledUntil < s1) {
    auto stepped = m.decodeStep();
    if (!stepped) return unexpected(stepped.error());
  }
  m.copyOut(out);
  m.letGoBefore(s1);
  return out;
}

}  // namespace tremvalo
