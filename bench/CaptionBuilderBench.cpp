// Cutting an hour of transcript (9,000 timed words) into captions with
// real text measurement, against measuring each resulting caption once:
// the ratio is what the splitting recursion costs on top of the least any
// measuring cutter must do.
#include <benchmark/benchmark.h>

#include "GuiBenchmarkMain.h"

#include <QGuiApplication>

#include "core/models/TextLayout.h"
#include "engine/captions/CaptionTranscriptMapper.h"

using namespace tremvalo;

namespace {

constexpr int kWords = 9000;
constexpr int64_t kFps = 30;

TranscriptionResult hourOfSpeech() {
  static const char* vocabulary[] = {"so",     "the",   "camera", "moves",  "slowly", "across",
                                     "a",      "wide",  "field",  "while",  "we",     "talk",
                                     "about",  "light", "3.5",    "e.g.",   "colour", "because"};
  TranscriptionResult r;
  const double step = 3600.0 / kWords;
  std::string segmentText;
  double segmentStart = 0;
  for (int i = 0; i < kWords; ++i) {
    std::string w = vocabulary[(i * 7) % std::size(vocabulary)];
    if (i % 13 == 12) w += ".";
    else if (i % 7 == 6) w += ",";
    const double t = i * step;
    r.words.push_back({w, t, t + step * 0.8, std::nullopt});
    segmentText += (segmentText.empty() ? "" : " ") + w;
    if (i % 25 == 24 || i + 1 == kWords) {
      r.segments.push_back({segmentText, segmentStart, t + step * 0.8, std::nullopt});
      r.text += segmentText + " ";
      segmentText.clear();
      segmentStart = t + step;
    }
  }
  return r;
}

struct Fixture {
  TranscriptionResult transcript = hourOfSpeech();
  TextStyle style;
  Clip clip;
  CaptionBuilder::Fits fits;
  Fixture() {
    clip.mediaRef = "m";
    clip.durationFrames = 3600 * kFps;
    fits = [this](const std::string& t) {
      return TextLayout::naturalSize(t, style, 1e6, 1080).width() <= 0.9 * 1920;
    };
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_CaptionPhrasesAndSpecs1h(benchmark::State& state) {
  auto& f = fixture();
  size_t specs = 0;
  for (auto _ : state) {
    const auto phrases =
        CaptionTranscriptMapper::phrases(f.clip, f.transcript, kFps, std::nullopt, 0.7, f.fits);
    const auto out = CaptionBuilder::specs(phrases, f.clip, 1, kFps, f.style, std::string("G"),
                                           std::nullopt, nullptr, 1);
    specs = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["captions"] = double(specs);
}
BENCHMARK(BM_CaptionPhrasesAndSpecs1h)->Unit(benchmark::kMillisecond);

void BM_MeasureEachCaptionOnce1h(benchmark::State& state) {
  auto& f = fixture();
  const auto phrases =
      CaptionTranscriptMapper::phrases(f.clip, f.transcript, kFps, std::nullopt, 0.7, f.fits);
  for (auto _ : state) {
    int fitting = 0;
    for (const auto& p : phrases) fitting += f.fits(p.text);
    benchmark::DoNotOptimize(fitting);
  }
}
BENCHMARK(BM_MeasureEachCaptionOnce1h)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tremvalo::bench::runWithApplication<QGuiApplication>(argc, argv); }
