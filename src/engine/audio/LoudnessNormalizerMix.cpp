// Mix rendering, measuring, transcoding, gain-and-limit mastering and the
// swap of a mastered file into a composition.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "core/platform/base/CNumbers.h"
#include "core/platform/base/Log.h"
#include "core/platform/media/AudioMixer.h"
#include "core/platform/media/AudioReader.h"
#include "engine/audio/LoudnessNormalizer.h"
#include "engine/audio/PeakLimiter.h"
#include "engine/audio/SoundFile.h"

namespace tremvalo::LoudnessNormalizer {
namespace {

constexpr int kRate = AudioMixer::kSampleRate;
constexpr int64_t kPiece = 32768;
constexpr int64_t kReadFrames = 65536;
constexpr int kMaxRecoveries = 64;

NormalizeError platformError(std::string message) {
  return NormalizeError{NormalizeError::Code::platform, std::move(message)};
}
NormalizeError readFailed(std::string message = "readFailed") {
  return NormalizeError{NormalizeError::Code::readFailed, std::move(message)};
}

std::string twoDecimals(double v) {
  return cFixed(v, 2);
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

double durationSeconds(const Composition& c) {
  const double d = c.duration().seconds();
  return std::isfinite(d) && d > 0 ? d : 0;
}

Expected<void, NormalizeError> writeSilence(int64_t frames, soundfile::Writer& file, StreamingMeter& meter,
                                            std::vector<float>& zeros) {
  zeros.assign(static_cast<size_t>(kPiece * 2), 0.0f);
  while (frames > 0) {
    const int64_t n = std::min(frames, kPiece);
    meter.feed(zeros.data(), n);
    if (auto w = file.write(zeros.data(), n); !w) return unexpected(platformError(w.error()));
    frames -= n;
  }
  return Ok{};
}

}  // namespace

Expected<std::optional<LoudnessMeasurement>, NormalizeError> renderMix(
    std::shared_ptr<const Composition> composition, const AudioMix& audioMix, const std::string& output,
    const Progress& onProgress) {
  if (!composition || composition->tracksOf(TrackKind::audio).empty()) return std::optional<LoudnessMeasurement>();
  const double D = durationSeconds(*composition);
  removeQuietly(output);
  auto file = soundfile::Writer::create(output, kRate, 2);
  if (!file) return unexpected(platformError(file.error()));
  StreamingMeter meter(kRate, true);
  std::vector<float> scratch(static_cast<size_t>(kPiece * 2));
  std::vector<float> zeros;
  const int64_t total = std::max<int64_t>(static_cast<int64_t>(D * kRate), 1);
  int64_t written = 0;
  int recoveries = 0;
  const auto makeMixer = [&] {
    auto made = std::make_unique<AudioMixer>(composition, audioMix, 2);
    // A master must not fill a source that ran out with silence.
    made->setFailOnShortSources(true);
    return made;
  };
  auto mixer = makeMixer();
  const int64_t end = mixer->frameCount();
  while (written < end) {
    const int64_t n = std::min(kPiece, end - written);
    auto rendered = mixer->render(written, n, scratch.data());
    if (!rendered && rendered.error().code == MediaError::Code::endedEarly) {
      // Where in this piece the sound ran out, to a small step, for the
      // time the user is told.
      constexpr int64_t kStep = 1024;
      int64_t at = written;
      if (const std::optional<int64_t> end = mixer->shortSourceEnd())
        at = *end;
      else
        for (auto probe = makeMixer(); at + kStep < written + n && probe->render(at, kStep, scratch.data());
             at += kStep) {
        }
      return unexpected(NormalizeError{NormalizeError::Code::sourceEndedEarly, rendered.error().message,
                                       mixer->unreadableSource(), static_cast<double>(at) / kRate});
    }
    if (!rendered) {
      if (recoveries >= kMaxRecoveries) return unexpected(platformError(rendered.error().message));
      const double p = static_cast<double>(written) / kRate;
      const MediaTime resume = MediaTime::fromSeconds(p + 0.25, 600);
      const double resumeSeconds = resume.seconds();
      if (resumeSeconds >= D - 0.25) break;
      const int64_t gap = std::llround(resumeSeconds * kRate) - written;
      if (gap >= 1) {
        if (auto s = writeSilence(gap, **file, meter, zeros); !s) return unexpected(s.error());
        written += gap;
      }
      ErrorInfo info{"MediaError", static_cast<long>(rendered.error().code), rendered.error().message, {}, nullptr};
      Log::exportLog().error("mix reader failed at " + twoDecimals(p) + "s (" + Log::detail(info) +
                             ") — skipping damaged region, resuming at " + twoDecimals(resumeSeconds) + "s");
      ++recoveries;
      mixer = makeMixer();
      continue;
    }
    meter.feed(scratch.data(), n);
    if (auto w = (*file)->write(scratch.data(), n); !w) return unexpected(platformError(w.error()));
    written += n;
    if (onProgress) onProgress(std::min(static_cast<double>(written) / static_cast<double>(total), 1.0));
  }
  if (auto c = (*file)->commit(); !c) return unexpected(platformError(c.error()));
  return measurementOf(meter);
}

Expected<std::optional<LoudnessMeasurement>, NormalizeError> measureLoudness(
    std::shared_ptr<const Composition> composition, const AudioMix& audioMix) {
  if (!composition || composition->tracksOf(TrackKind::audio).empty()) return std::optional<LoudnessMeasurement>();
  AudioMixer mixer(composition, audioMix, 2);
  StreamingMeter meter(kRate, true);
  std::vector<float> scratch(static_cast<size_t>(kPiece * 2));
  const int64_t end = mixer.frameCount();
  for (int64_t at = 0; at < end;) {
    const int64_t n = std::min(kPiece, end - at);
    if (auto r = mixer.render(at, n, scratch.data()); !r) return unexpected(platformError(r.error().message));
    meter.feed(scratch.data(), n);
    at += n;
  }
  return measurementOf(meter);
}

Expected<std::optional<LoudnessMeasurement>, NormalizeError> transcodeToMixCAF(const std::string& input,
                                                                              const std::string& output) {
  auto in = soundfile::Reader::open(input);
  if (!in) return unexpected(platformError(in.error()));
  const int n = (*in)->channels();
  const int rate = (*in)->sampleRate();
  if (n <= 0 || rate <= 0) return std::optional<LoudnessMeasurement>();
  removeQuietly(output);
  auto out = soundfile::Writer::create(output, rate, 2);
  if (!out) return unexpected(platformError(out.error()));
  StreamingMeter meter(rate, true);
  std::vector<float> buffer(static_cast<size_t>(kReadFrames * n));
  std::vector<float> stereo(static_cast<size_t>(kReadFrames * 2));
  for (;;) {
    const int64_t got = (*in)->read(buffer.data(), kReadFrames);
    if (got < 0) return unexpected(platformError("Cannot read " + input));
    if (got == 0) break;
    for (int64_t i = 0; i < got; ++i) {
      const float* f = buffer.data() + i * n;
      stereo[2 * i] = f[0];
      stereo[2 * i + 1] = n > 1 ? f[1] : f[0];
    }
    meter.feed(stereo.data(), got);
    if (auto w = (*out)->write(stereo.data(), got); !w) return unexpected(platformError(w.error()));
  }
  if (auto c = (*out)->commit(); !c) return unexpected(platformError(c.error()));
  return measurementOf(meter);
}

namespace {

// The first audio track of a file FFmpeg reads, decoded as stereo at
// `rate`, in ten-second reads in order until the decoder has delivered its
// last sample; each read to `take` (frames interleaved, count).
Expected<void, NormalizeError> readStereo(const std::string& path, int rate,
                                          const std::function<void(const float*, int64_t)>& take) {
  auto reader = AudioReader::open(path, {{rate, 2, SampleLayout::interleaved}});
  if (!reader) return unexpected(platformError(reader.error().message));
  constexpr double kStep = 10;
  const MediaTimeRange range = (*reader)->track().timeRange;
  const double end = range.isValid() ? range.end().seconds() : INFINITY;
  for (double at = 0; !(*reader)->reachedEnd() && at < end; at += kStep) {
    auto buffer = (*reader)->read({MediaTime::fromSeconds(at, rate), MediaTime::fromSeconds(kStep, rate)});
    if (!buffer) return unexpected(platformError(buffer.error().message));
    take(buffer->samples.data(), buffer->frameCount);
  }
  return Ok{};
}

}  // namespace

Expected<std::optional<LoudnessMeasurement>, NormalizeError> measureFile(const std::string& path) {
  StreamingMeter meter(kRate, true);
  // The silence a read reaches past the end is below the gate.
  auto read = readStereo(path, kRate, [&](const float* x, int64_t frames) { meter.feed(x, frames); });
  if (!read) return unexpected(read.error());
  return measurementOf(meter);
}

Expected<std::vector<Crest>, NormalizeError> crestsOfFile(const std::string& path, int rate, double ceilingDB) {
  if (rate <= 0) return unexpected(readFailed("No sample rate for " + path));
  const float ceiling = static_cast<float>(std::pow(10.0, ceilingDB / 20.0));
  const int64_t hold = std::max<int64_t>(std::llround(kDipHoldSeconds * rate), 1);
  std::vector<Crest> crests;
  TruePeak::Detector detector(2);
  std::vector<float> peaks;
  int64_t frame = 0;
  const auto take = [&] {
    for (float p : peaks) {
      if (p > ceiling) {
        if (!crests.empty() && frame - crests.back().last <= hold) {
          crests.back().last = frame;
          crests.back().peak = std::max(crests.back().peak, p);
        } else {
          crests.push_back({frame, frame, p});
        }
      }
      ++frame;
    }
    peaks.clear();
  };
  auto read = readStereo(path, rate, [&](const float* x, int64_t frames) {
    detector.feed(x, frames, peaks);
    take();
  });
  if (!read) return unexpected(read.error());
  detector.finish(peaks);
  take();
  return crests;
}

void dipUnder(LocalGains& gains, const std::vector<Crest>& crests, double ceilingDB, double marginDB, int rate) {
  const double ceiling = std::pow(10.0, (ceilingDB - marginDB) / 20.0);
  const int64_t hold = std::max<int64_t>(std::llround(kDipHoldSeconds * rate), 1);
  const int64_t ramp = std::max<int64_t>(std::llround(kDipRampSeconds * rate), 1);
  for (const Crest& c : crests)
    if (c.peak > 0)
      gains.push_back({std::max<int64_t>(c.first - hold, 0), c.last + hold, ramp,
                       static_cast<float>(std::min(1.0, ceiling / c.peak))});
  std::sort(gains.begin(), gains.end(), [](const Dip& a, const Dip& b) { return a.first < b.first; });
}

void applyDips(const LocalGains& gains, int64_t first, int64_t frames, int channels, float* interleaved) {
  const int64_t end = first + frames;
  for (const Dip& d : gains) {
    const int64_t from = std::max(d.first - d.ramp, first), to = std::min(d.last + d.ramp + 1, end);
    for (int64_t i = from; i < to; ++i) {
      // The dip's gain across the hold, rising linearly to 1 at the ramp's far end.
      const int64_t outside = std::max<int64_t>({d.first - i, i - d.last, 0});
      const float g = 1.0f - (1.0f - d.gain) * (1.0f - static_cast<float>(outside) / static_cast<float>(d.ramp));
      float* f = interleaved + (i - first) * channels;
      for (int c = 0; c < channels; ++c) f[c] *= g;
    }
  }
}

namespace {

// One gain-and-limit pass from `input` into `output`, metering what it
// writes when `meter` is given (the first two channels, a single one
// doubled).
Expected<void, NormalizeError> gainLimitPass(const std::string& input, const std::string& output, double gainDB,
                                             double ceilingDB, const LocalGains* dips, StreamingMeter* meter) {
  auto in = soundfile::Reader::open(input);
  if (!in) return unexpected(platformError(in.error()));
  const int n = std::max((*in)->channels(), 1);
  const int rate = (*in)->sampleRate();
  if (rate <= 0) return unexpected(readFailed("No sample rate in " + input));
  removeQuietly(output);
  auto out = soundfile::Writer::create(output, rate, n);
  if (!out) return unexpected(platformError(out.error()));
  const float gain = static_cast<float>(std::pow(10.0, gainDB / 20.0));
  const float ceiling = static_cast<float>(std::pow(10.0, ceilingDB / 20.0));
  const int64_t lookahead = std::max<int64_t>(static_cast<int64_t>(rate * 0.002), 1);
  const float release = static_cast<float>(std::exp(-1.0 / (rate * 0.06)));
  PeakLimiter limiter(n, ceiling, lookahead, release);
  std::vector<float> buffer(static_cast<size_t>(kReadFrames * n));
  std::vector<float> emitted(static_cast<size_t>(kReadFrames * n));
  std::vector<float> stereo;
  int64_t emittedFrames = 0;
  const auto emit = [&](int64_t frames) -> Expected<void, NormalizeError> {
    if (dips && !dips->empty()) applyDips(*dips, emittedFrames, frames, n, emitted.data());
    emittedFrames += frames;
    if (meter && frames > 0) {
      if (n == 2) {
        meter->feed(emitted.data(), frames);
      } else {
        stereo.resize(static_cast<size_t>(frames * 2));
        for (int64_t i = 0; i < frames; ++i) {
          stereo[2 * i] = emitted[i * n];
          stereo[2 * i + 1] = emitted[i * n + (n > 1 ? 1 : 0)];
        }
        meter->feed(stereo.data(), frames);
      }
    }
    if (auto w = (*out)->write(emitted.data(), frames); !w) return unexpected(platformError(w.error()));
    return Ok{};
  };
  for (;;) {
    const int64_t got = (*in)->read(buffer.data(), kReadFrames);
    if (got < 0) return unexpected(platformError("Cannot read " + input));
    if (got == 0) break;
    for (int64_t i = 0; i < got * n; ++i) buffer[static_cast<size_t>(i)] *= gain;
    if (auto w = emit(limiter.process(buffer.data(), got, emitted.data())); !w) return w;
  }
  if (auto w = emit(limiter.flush(emitted.data())); !w) return w;
  if (auto c = (*out)->commit(); !c) return unexpected(platformError(c.error()));
  return Ok{};
}

}  // namespace

int sampleRateOf(const std::string& input) {
  auto in = soundfile::Reader::open(input);
  return in ? (*in)->sampleRate() : 0;
}

Expected<void, NormalizeError> writeGainedLimited(const std::string& input, const std::string& output,
                                                  double gainDB, double ceilingDB, const LocalGains* dips) {
  return gainLimitPass(input, output, gainDB, ceilingDB, dips, nullptr);
}

Expected<MasterOutcome, NormalizeError> writeMastered(const std::string& input, const std::string& output,
                                                      double measuredLUFS, double targetLUFS, double ceilingDB,
                                                      double maxGainDB, const LocalGains* dips) {
  const int rate = sampleRateOf(input);
  if (rate <= 0) return unexpected(readFailed("No sample rate in " + input));
  MasterOutcome outcome;
  const double range = std::clamp(maxGainDB, 0.0, kMaxMasterGainDB);
  double gain = std::clamp(targetLUFS - measuredLUFS, -range, range);
  // The limiter takes back part of every added decibel, most on peaky
  // mixes: the next gain follows the slope the last two passes showed.
  double slope = 1;
  std::optional<std::pair<double, double>> previous;  // gain, loudness
  for (int pass = 0; pass < kMaxMasterPasses; ++pass) {
    StreamingMeter meter(rate, true);
    if (auto written = gainLimitPass(input, output, gain, ceilingDB, dips, &meter); !written)
      return unexpected(written.error());
    outcome.gainDB = gain;
    outcome.measured = measurementOf(meter);
    if (!outcome.measured) break;
    const double miss = targetLUFS - outcome.measured->lufs;
    if (std::abs(miss) <= kMasterSettleLU) break;
    if (previous && gain != previous->first)
      slope = std::clamp((outcome.measured->lufs - previous->second) / (gain - previous->first), 0.05, 1.0);
    previous = {gain, outcome.measured->lufs};
    const double next = std::clamp(gain + miss / slope, -range, range);
    if (next == gain) break;
    gain = next;
  }
  return outcome;
}

Expected<void, NormalizeError> replaceAudioTracks(Composition& composition, const std::string& file) {
  auto probed = Asset::probe(file);
  if (!probed) {
    if (probed.error().code == MediaError::Code::noSuchTrack) return unexpected(readFailed(probed.error().message));
    return unexpected(platformError(probed.error().message));
  }
  auto asset = std::make_shared<const Asset>(std::move(*probed));
  const AssetTrack* source = asset->firstTrack(TrackKind::audio);
  if (!source) return unexpected(readFailed("No audio track in " + file));
  MediaTimeRange range = source->timeRange;
  if (!range.isValid() || !range.start.isNumeric() || !range.duration.isNumeric())
    range = {MediaTime::zero(), asset->duration};
  for (const CompositionTrack* t : composition.tracksOf(TrackKind::audio)) composition.removeTrack(t->trackId());
  CompositionTrack* track = composition.addTrack(TrackKind::audio);
  if (!track) return unexpected(readFailed("Cannot add an audio track"));
  if (auto r = track->insertTimeRange(range, asset, source->streamIndex, MediaTime::zero()); !r)
    return unexpected(platformError(r.error().message));
  return Ok{};
}

}  // namespace tremvalo::LoudnessNormalizer
