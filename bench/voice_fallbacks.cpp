// The model-less voice roads (scripts/bench-voice-fallbacks times the
// peer): the denoise bake of a 10-minute 48 kHz voice in pink noise through
// the spectral suppressor, whole (read, suppress, align, write), against
// `ffmpeg -af afftdn` on the same file; and speaker identification on 10
// minutes of two alternating voices (20 turns of 30 s, two labels) from
// the voice statistics (voice activity analysed beforehand, as it is
// cached per file), plus the statistics over all 10 minutes. And what the
// denoise fallback gives as heard: a 30 s voice in pink noise 5 dB below
// it, baked, then mixed with the original at strengths 0.3, 0.6 (the
// default) and 1 by the linear blend and by the fallback's own law, each
// as its SNR gain and segmental SNR against the clean voice.
//
// How sure the model-less analyses are: eight close espeak-ng voices (five
// male variants, three female) in two files each, as pairs of voices
// merged into one speaker and voices split; and the beat road on clicks
// at 100, 132 and 84 BPM (15 s each), as its beat and downbeat F-measure
// at 70 ms and the tempo sections it reports.
//
// Files come from $TREMVALO_BENCH_VOICE_DIR: noisy.wav, dialogue.wav
// (16 kHz mono), voice30.wav with pink30.wav (48 kHz mono), close<v>_<t>.wav
// (v 0–7, t 0–1) and tempos.wav.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "core/models/VoiceChain.h"
#include "engine/audio/AudioEnhancer.h"
#include "engine/audio/AudioTrackReader.h"
#include "engine/beats/BeatDetector.h"
#include "engine/voice/SpeakerIdentity.h"
#include "engine/voice/VoiceActivity.h"
#include "engine/voice/VoiceStatistics.h"

namespace tremvalo {
namespace {

std::string file(const char* name) {
  const char* dir = std::getenv("TREMVALO_BENCH_VOICE_DIR");
  return std::string(dir ? dir : ".") + "/" + name;
}

void BM_DenoiseBake(benchmark::State& state) {
  const std::string out = file("baked.caf");
  for (auto _ : state) {
    std::filesystem::remove(out);
    auto r = AudioEnhancer::bake(file("noisy.wav"), "BENCH", out, {});
    if (!r) state.SkipWithError(r.error().description().c_str());
  }
  state.counters["road_spectral"] = AudioEnhancer::road() == AudioEnhancer::Road::spectral;
}
BENCHMARK(BM_DenoiseBake)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

double snrDB(const std::vector<float>& clean, const std::vector<float>& x) {
  double s = 0, e = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    const double d = (i < x.size() ? x[i] : 0.0) - clean[i];
    s += double(clean[i]) * clean[i];
    e += d * d;
  }
  return 10 * std::log10(s / e);
}

// The mean over 20 ms frames where the voice speaks (within 40 dB of its
// loudest) of each frame's SNR, held within -10...35 dB: it falls as the
// voice itself is thinned or gated.
double segmentalSnrDB(const std::vector<float>& clean, const std::vector<float>& x) {
  const size_t n = 960;
  std::vector<std::pair<double, double>> frames;
  double loudest = 0;
  for (size_t at = 0; at + n <= clean.size(); at += n) {
    double s = 0, e = 0;
    for (size_t i = at; i < at + n; ++i) {
      const double d = (i < x.size() ? x[i] : 0.0) - clean[i];
      s += double(clean[i]) * clean[i];
      e += d * d;
    }
    frames.push_back({s, e});
    loudest = std::max(loudest, s);
  }
  double sum = 0;
  int counted = 0;
  for (const auto& [s, e] : frames)
    if (s > loudest * 1e-4) {
      sum += std::clamp(10 * std::log10(s / std::max(e, 1e-20)), -10.0, 35.0);
      ++counted;
    }
  return counted ? sum / counted : 0;
}

void BM_DenoiseFallbackAsHeard(benchmark::State& state) {
  const auto read = [](const char* name) {
    return AudioTrackReader::readMonoFloats(file(name), 48000).valueOr(std::vector<float>{});
  };
  const std::vector<float> clean = read("voice30.wav");
  std::vector<float> pink = read("pink30.wav");
  if (clean.empty() || pink.size() < clean.size()) {
    state.SkipWithError("voice30.wav or pink30.wav missing");
    return;
  }
  pink.resize(clean.size());
  double cs = 0, ps = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    cs += double(clean[i]) * clean[i];
    ps += double(pink[i]) * pink[i];
  }
  const double scale = std::sqrt(cs / ps / std::pow(10.0, 0.5));
  std::vector<float> noisy(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) noisy[i] = clean[i] + float(scale * pink[i]);
  const std::string source = file("noisy5.caf"), out = file("noisy5_wet.caf");
  if (!AudioEnhancer::write({noisy}, source)) {
    state.SkipWithError("could not write noisy5.caf");
    return;
  }
  std::vector<float> wet;
  for (auto _ : state) {
    std::filesystem::remove(out);
    auto r = AudioEnhancer::bake(source, "BENCH5", out, {});
    if (!r) {
      state.SkipWithError(r.error().description().c_str());
      return;
    }
    wet = AudioTrackReader::readMonoFloats(out, 48000).valueOr(std::vector<float>{});
  }
  const bool spectral = AudioEnhancer::bakedRoad(out) == AudioEnhancer::Road::spectral;
  state.counters["road_spectral"] = spectral;
  const double before = snrDB(clean, noisy);
  state.counters["noisy_segmental"] = segmentalSnrDB(clean, noisy);
  for (double amount : {0.3, 0.6, 1.0})
    for (bool law : {false, true}) {
      const double share = law ? denoiseWetShare(amount, spectral) : amount;
      std::vector<float> heard(clean.size());
      for (size_t i = 0; i < heard.size(); ++i)
        heard[i] = float((1 - share) * noisy[i] + share * (i < wet.size() ? wet[i] : 0.0f));
      const std::string key = std::string(law ? "law" : "linear") + "_" + std::to_string(int(amount * 10));
      state.counters["gain_" + key] = snrDB(clean, heard) - before;
      state.counters["segmental_" + key] = segmentalSnrDB(clean, heard);
    }
}
BENCHMARK(BM_DenoiseFallbackAsHeard)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the event loop until the task has finished.
template <class T>
T finished(QCoro::Task<T> task) {
  std::optional<T> result;
  auto done = task.then([&result](T value) { result.emplace(std::move(value)); });
  while (!result) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  return std::move(*result);
}

std::vector<SpeakerIdentity::File> dialogue() {
  std::vector<SpeakerIdentity::Turn> turns;
  for (int i = 0; i < 20; ++i) turns.push_back({i % 2 ? "B" : "A", i * 30.0, i * 30.0 + 30.0});
  return {{"DIALOGUE", file("dialogue.wav"), turns}};
}

void BM_SpeakerIdentification(benchmark::State& state) {
  const std::string cacheFile = SpeakerIdentity::cacheFile(file("dialogue.wav"), "DIALOGUE").value_or("");
  size_t speakers = 0;
  // Voice activity is cached per file: analysed once here, as a project does.
  if (!finished(VoiceActivity::analysis(file("dialogue.wav"), "DIALOGUE"))) state.counters["no_voice_activity"] = 1;
  for (auto _ : state) {
    std::filesystem::remove(cacheFile);  // fingerprint every run
    const SpeakerIdentity::Assignments found = finished(SpeakerIdentity::assignments(dialogue(), {}));
    speakers = found.newSpeakers.size();
  }
  state.counters["speakers"] = static_cast<double>(speakers);
}
BENCHMARK(BM_SpeakerIdentification)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VoiceStatisticsTenMinutes(benchmark::State& state) {
  const std::vector<float> x = AudioTrackReader::readMonoFloats(file("dialogue.wav"), 16000).valueOr(std::vector<float>{});
  for (auto _ : state) benchmark::DoNotOptimize(VoiceStatistics::embed(x));
  state.counters["audio_s"] = static_cast<double>(x.size()) / 16000;
}
BENCHMARK(BM_VoiceStatisticsTenMinutes)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EightCloseVoices(benchmark::State& state) {
  std::vector<SpeakerIdentity::File> files;
  for (int v = 0; v < 8; ++v)
    for (int t = 0; t < 2; ++t) {
      const std::string name = "close" + std::to_string(v) + "_" + std::to_string(t);
      files.push_back({name, file((name + ".wav").c_str()), {{"S", 0, 6}, {"S", 6, 12}, {"S", 12, 18}}});
    }
  SpeakerIdentity::Assignments found;
  for (auto _ : state) {
    for (const auto& f : files) std::filesystem::remove(SpeakerIdentity::cacheFile(f.path, f.mediaRef).value_or(""));
    found = finished(SpeakerIdentity::assignments(files, {}));
  }
  const auto speaker = [&](size_t i) {
    const auto m = found.byMedia.find(files[i].mediaRef);
    return m == found.byMedia.end() ? int64_t(-1) - int64_t(i) : m->second.at("S");
  };
  int merged = 0, split = 0;
  for (size_t a = 0; a < 8; ++a) {
    split += speaker(2 * a) != speaker(2 * a + 1);
    for (size_t b = a + 1; b < 8; ++b)
      merged += speaker(2 * a) == speaker(2 * b) || speaker(2 * a) == speaker(2 * b + 1) ||
                speaker(2 * a + 1) == speaker(2 * b) || speaker(2 * a + 1) == speaker(2 * b + 1);
  }
  state.counters["pairs_merged"] = merged;
  state.counters["voices_split"] = split;
  state.counters["too_close"] = static_cast<double>(found.tooClose.size());
}
BENCHMARK(BM_EightCloseVoices)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each detection matched to at most one reference time within 70 ms.
double fMeasure(const std::vector<double>& reference, const std::vector<double>& detected) {
  std::vector<bool> used(reference.size(), false);
  int hits = 0;
  for (double d : detected)
    for (size_t r = 0; r < reference.size(); ++r)
      if (!used[r] && std::abs(reference[r] - d) <= 0.07) {
        used[r] = true;
        ++hits;
        break;
      }
  return hits ? 2.0 * hits / static_cast<double>(reference.size() + detected.size()) : 0;
}

void BM_ThreeTempoClicks(benchmark::State& state) {
  const auto samples = AudioTrackReader::readMonoFloats(file("tempos.wav"), BeatDetector::kSampleRate);
  if (!samples) return state.SkipWithError("tempos.wav unreadable");
  BeatDetector::DspRunner runner;
  std::optional<BeatAnalysis> found;
  for (auto _ : state) {
    auto r = BeatDetector::detect(*samples, runner);
    if (!r) return state.SkipWithError(r.error().text.c_str());
    found = *r;
  }
  const auto beatAt = [](int k) { return k < 25 ? k * 0.6 : k < 58 ? 15 + (k - 25) / 2.2 : 30 + (k - 58) / 1.4; };
  std::vector<double> beats, downbeats;
  for (int k = 0; beatAt(k) < 44.95; ++k) {
    beats.push_back(beatAt(k));
    if (k % 4 == 0) downbeats.push_back(beatAt(k));
  }
  state.counters["beat_F"] = fMeasure(beats, found->beats);
  state.counters["downbeat_F"] = fMeasure(downbeats, found->downbeats);
  const auto sections = BeatDetector::tempoSections(found->beats);
  state.counters["sections"] = static_cast<double>(sections.size());
  for (size_t i = 0; i < sections.size() && i < 3; ++i) {
    state.counters["section" + std::to_string(i) + "_start"] = sections[i].start;
    state.counters["section" + std::to_string(i) + "_bpm"] = sections[i].bpm;
  }
}
BENCHMARK(BM_ThreeTempoClicks)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tremvalo

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the bakes' progress store and the identification's tasks
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
