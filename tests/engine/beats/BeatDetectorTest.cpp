// Beat detection: peaks and tempo, window stitching, runner contracts, the
// DSP runner against aubio on click tracks, its downbeats from accents,
// and the cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/platform/ml/OnnxRuntime.h"
#include "engine/beats/BeatDetector.h"
#include "engine/voice/TinyModels.h"
#include "support/ShellFixtures.h"
#include "views/app/TaskWait.h"
#include "core/platform/base/CNumbers.h"

namespace tremvalo {
namespace {
namespace fs = std::filesystem;
using namespace BeatDetector;
using testing::finished;

TEST(BeatTempo, MedianIntervalRows) {
  EXPECT_EQ(estimateBPM({0.5, 1.0, 1.5, 2.0}), 120.0);
  EXPECT_EQ(estimateBPM({0.5, 1.0}), std::nullopt);
  EXPECT_DOUBLE_EQ(*estimateBPM({0, 0.25, 1.0}), 80.0);  // the upper of two middle intervals
  EXPECT_EQ(estimateBPM({1, 1, 1}), std::nullopt);
  // 133 beats a minute on the 20 ms grid: intervals of 0.44 and 0.46 s.
  std::vector<double> grid;
  for (int k = 0; k < 60; ++k) grid.push_back(std::round(k * 60.0 / 133 / 0.02) * 0.02);
  EXPECT_NEAR(*estimateBPM(grid), 133, 0.5);
}

TEST(BeatPeaks, LocalMaximaAtOrAboveHalf) {
  struct Row {
    std::vector<float> logits;
    std::vector<double> peaks;
  };
  const float nan = std::nanf("");
  const std::vector<Row> rows = {
      {{0, 2, 2, 0}, {0.04}},           // the last frame of a plateau
      {{-1, -0.5f, -1}, {}},            // below one half
      {{0, 0, 0}, {}},
      {{5, 1}, {}},                     // too short
      {{3, 0, 1, 0, 3}, {0.04}},        // first and last frames never peak
      {{0, nan, 0, 1, 0}, {0.06}},
  };
  for (const Row& r : rows) {
    const auto peaks = pickPeaks(r.logits);
    ASSERT_EQ(peaks.size(), r.peaks.size());
    for (size_t i = 0; i < peaks.size(); ++i) EXPECT_DOUBLE_EQ(peaks[i], r.peaks[i]);
  }
}

// Numbers every frame with its call and its place in the window.
struct CountingRunner : Runner {
  int calls = 0;
  size_t outputs = kWindowFrames;
  Expected<Logits, DetectError> predict(const std::vector<float>& window) override {
    EXPECT_EQ(window.size(), static_cast<size_t>(kWindowSamples));
    Logits l{std::vector<float>(outputs), std::vector<float>(outputs, -1)};
    for (size_t j = 0; j < outputs; ++j) l.beat[j] = static_cast<float>(calls * 10000 + static_cast<int>(j));
    ++calls;
    return l;
  }
};

TEST(BeatWindows, StitchingFillsEveryFrameOnce) {
  CountingRunner runner;
  auto logits = predictLogits(std::vector<float>(661059, 0.0f), runner);
  ASSERT_TRUE(logits);
  EXPECT_EQ(runner.calls, 2);
  ASSERT_EQ(logits->beat.size(), 1500u);
  EXPECT_EQ(logits->beat[0], 6);           // frame 0 is the first window's frame 6
  EXPECT_EQ(logits->beat[1487], 1493);
  EXPECT_EQ(logits->beat[1488], 10000 + 6);  // the second window starts at frame 1482
  EXPECT_EQ(logits->beat[1499], 10000 + 17);
  CountingRunner shortFile;
  auto one = detect(std::vector<float>(440, 0.5f), shortFile);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->beats.empty());
  CountingRunner wrong;
  wrong.outputs = 1499;
  EXPECT_EQ(predictLogits(std::vector<float>(1000), wrong).error().kind, DetectError::Kind::badOutput);
  EXPECT_EQ(detect(std::vector<float>{}, wrong).value(), BeatAnalysis{});  // no samples: no model call
  EXPECT_EQ(wrong.calls, 1);
}

TEST(BeatOnnxRunner, OutputsOfTheWrongLengthAreBad) {
  if (!ml::runtimeAvailable()) GTEST_FAIL() << "ONNX Runtime not found (scripts/fetch-onnxruntime)";
  testing::TempDir dir;
  for (int count : {1500, 1499, 1501}) {
    const std::string path = dir.file("beats" + std::to_string(count) + ".onnx");
    ASSERT_TRUE(testing::writeTinyModel(path, testing::beatsSlice(count)));
    auto runner = OnnxRunner::open(path);
    ASSERT_TRUE(runner) << runner.error().text;
    std::vector<float> samples(700000, -1.0f);
    auto result = detect(samples, **runner);
    if (count == 1500) {
      ASSERT_TRUE(result) << result.error().text;
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, DetectError::Kind::badOutput);
    }
  }
  EXPECT_EQ(OnnxRunner::open(dir.file("absent.onnx")).error().kind, DetectError::Kind::modelMissing);
}

// A click every `period` seconds at 44.1 kHz over a faint noise floor.
std::string clickTrack(const testing::TempDir& dir, const std::string& name, double period, double seconds) {
  const std::string click = dir.file(name + "-click.wav"), one = dir.file(name + "-one.wav"),
                    clicks = dir.file(name + "-clicks.wav"), noise = dir.file(name + "-noise.wav"), out = dir.file(name);
  EXPECT_TRUE(testing::sh("sox -n -r 44100 -c 1 '" + click + "' synth 0.02 whitenoise fade 0 0.02 0.015"));
  EXPECT_TRUE(testing::sh("sox '" + click + "' '" + one + "' pad 0 " + tremvalo::cFixed(period - 0.02)));
  EXPECT_TRUE(testing::sh("sox '" + one + "' '" + clicks + "' repeat " + std::to_string(int(seconds / period) - 1)));
  EXPECT_TRUE(testing::sh("sox -n -r 44100 -c 1 '" + noise + "' synth " + tremvalo::cFixed(seconds) + " whitenoise vol 0.005"));
  EXPECT_TRUE(testing::sh("sox -m '" + clicks + "' '" + noise + "' '" + out + "'"));
  return out;
}

double aubioTempo(const std::string& path) { return tremvalo::cStod(testing::output("aubio tempo '" + path + "' 2>/dev/null | tail -n1")); }

TEST(BeatDspRunner, FindsTheBeatsOfClickTracks) {
  testing::TempDir dir;
  DspRunner runner;
  for (double bpm : {120.0, 133.0}) {
    const double period = 60.0 / bpm;
    const std::string song = clickTrack(dir, "song" + std::to_string(int(bpm)) + ".wav", period, 40);
    auto result = detect(song, runner);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_NEAR(result->bpm, aubioTempo(song), 1.0) << bpm;
    EXPECT_TRUE(result->downbeats.empty());
    int checked = 0;
    for (double t : result->beats) {
      if (t < 2) continue;
      const double k = std::round(t / period);
      EXPECT_NEAR(t, k * period, 0.02) << bpm << " at " << t;
      ++checked;
    }
    EXPECT_GT(checked, int(35 / period)) << bpm;
  }
  const std::string tone = dir.file("tone.wav");
  ASSERT_TRUE(testing::sh("sox -n -r 44100 -c 1 '" + tone + "' synth 20 sine 440 vol 0.5"));
  auto none = detect(tone, runner);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->beats.empty());
  EXPECT_EQ(none->bpm, 0);
}

// Music that stops before the file does (clicks for 20 s, then 6 s of the
// noise floor), and a file that ends a tenth of a second after its last
// click: no beat is put past the last click.
TEST(BeatDspRunner, NoBeatPastTheLastOnset) {
  testing::TempDir dir;
  DspRunner runner;
  struct Row {
    const char* name;
    double period;
    double after;  // seconds of the file past its last click
  };
  const Row rows[] = {{"trailing.wav", 0.5, 6}, {"abrupt.wav", 60.0 / 133, 0.1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string clicks = clickTrack(dir, std::string("clicks-") + row.name, row.period, 20);
    const double lastClick = (std::floor(20 / row.period) - 1) * row.period;
    const std::string song = dir.file(row.name);
    ASSERT_TRUE(testing::sh("sox '" + clicks + "' '" + song + "' pad 0 10 trim 0 " +
                            tremvalo::cFixed(lastClick + row.after)));
    auto result = detect(song, runner);
    ASSERT_TRUE(result) << result.error().text;
    ASSERT_FALSE(result->beats.empty());
    EXPECT_LE(result->beats.back(), lastClick + 0.03);
    EXPECT_GE(result->beats.back(), lastClick - 0.03) << "the last click is a beat";
  }
}

TEST(BeatBars, PhaseOfTheStrongestMeanAccent) {
  const auto bars = [](std::vector<double> bar, int count) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) out.insert(out.end(), bar.begin(), bar.end());
    return out;
  };
  const struct {
    std::vector<double> accents;
    std::optional<BarPhase> bar;
  } rows[] = {
      {bars({3, 1, 1, 1}, 4), BarPhase{4, 0}},
      {bars({1, 1, 2, 1}, 4), BarPhase{4, 2}},          // a pickup: the bar starts on the third beat
      {bars({3, 1, 1}, 6), BarPhase{3, 0}},
      {bars({1, 3, 1}, 6), BarPhase{3, 1}},
      {bars({2, 1, 2, 1}, 4), BarPhase{4, 0}},          // two strong beats a bar: still 4/4
      {bars({1, 1, 1, 1}, 4), std::nullopt},            // nothing stands out
      {bars({1.01, 1, 1, 1}, 4), std::nullopt},         // too little to call a bar
      {bars({3, 1, 1, 1}, 1), std::nullopt},            // one bar is not a metre
  };
  for (const auto& r : rows) EXPECT_EQ(barPhase(r.accents), r.bar) << ::testing::PrintToString(r.accents);
}

TEST(BeatBars, ABarRestartsWhereABeatIsMissedButNotOnOneOddAccent) {
  const std::vector<double> bar = {3, 1, 1, 1};
  std::vector<double> accents;
  std::vector<int> expected;
  const auto add = [&](std::vector<double> beats) {
    for (size_t i = 0; i < beats.size(); ++i) {
      accents.push_back(beats[i]);
      expected.push_back(static_cast<int>(i));
    }
  };
  for (int i = 0; i < 3; ++i) add(bar);
  add({3, 1, 1});  // the tracker lost a beat
  for (int i = 0; i < 3; ++i) add(bar);
  add({3, 1, 3, 1});  // one loud off-beat
  for (int i = 0; i < 2; ++i) add(bar);
  // Counted over the whole, the lost beat moves the phase (3); the count
  // itself starts over after it.
  const auto phase = barPhase(accents);
  ASSERT_EQ(phase, (BarPhase{4, 3}));
  EXPECT_EQ(barPositions(accents, *phase), expected);
  // A pickup: the count starts where the phase says.
  EXPECT_EQ(barPositions({1, 3, 1, 1, 1, 3, 1, 1, 1}, BarPhase{4, 1}), (std::vector<int>{3, 0, 1, 2, 3, 0, 1, 2, 3}));
}

// Clicks at 120 bpm from 0.0 s, every `bar`-th one louder and lower (a
// 150 Hz thump against a 2 kHz tick), over faint noise.
std::string accentedClicks(const testing::TempDir& dir, int bar, double seconds) {
  const std::string out = dir.file("accented" + std::to_string(bar) + ".wav");
  const std::string b = std::to_string(bar);
  // Commas inside the expression are escaped from the filter graph's parser.
  const std::string expr = "if(lt(mod(t\\,0.5)\\,0.03)\\,exp(-mod(t\\,0.5)*120)*if(eq(mod(floor(t/0.5+0.001)\\," + b +
                           ")\\,0)\\,0.9*sin(2*PI*150*t)\\,0.3*sin(2*PI*2000*t))\\,0)+0.002*(random(0)-0.5)";
  EXPECT_TRUE(testing::sh("ffmpeg -v error -nostdin -y -f lavfi -i 'aevalsrc=" + expr + ":s=44100:d=" +
                          tremvalo::cFixed(seconds) + "' '" + out + "'"));
  return out;
}

TEST(BeatDspRunner, DownbeatsFallOnTheAccentedClicks) {
  testing::TempDir dir;
  DspRunner runner;
  for (int bar : {4, 3}) {
    SCOPED_TRACE(bar);
    auto result = detect(accentedClicks(dir, bar, 32), runner);
    ASSERT_TRUE(result) << result.error().text;
    ASSERT_FALSE(result->beats.empty());
    EXPECT_DOUBLE_EQ(result->beats.front(), 0.0);
    EXPECT_NEAR(result->bpm, 120, 1);
    const double barSeconds = bar * 0.5;
    ASSERT_FALSE(result->downbeats.empty());
    EXPECT_DOUBLE_EQ(result->downbeats.front(), 0.0);
    for (double t : result->downbeats) EXPECT_NEAR(t, std::round(t / barSeconds) * barSeconds, 0.021) << t;
    EXPECT_GE(result->downbeats.size(), static_cast<size_t>(32 / barSeconds) - 1);
    std::printf("downbeats at %d/4: %zu of %d bars\n", bar, result->downbeats.size(), int(32 / barSeconds));
  }
}

// A drum pattern at 44.1 kHz whose beat count runs as `phase` (an ffmpeg
// expression of t, in beats): a 150 Hz thump on every fourth beat, a 2 kHz
// tick on the others, over faint noise. The beat times come from `beatAt`.
struct TempoCurve {
  const char* name;
  std::string phase;
  std::function<double(int)> beatAt;  // the time of beat k
};

std::string drumPattern(const testing::TempDir& dir, const TempoCurve& curve, double seconds) {
  const std::string out = dir.file(std::string(curve.name) + ".wav");
  // st(0): the beats so far; a click decays over the first 6 % of a beat.
  const std::string expr = "st(0\\," + curve.phase + ")*0+if(lt(ld(0)-floor(ld(0))\\,0.06)\\,exp(-(ld(0)-floor(ld(0)))*90)*"
                           "if(eq(mod(floor(ld(0)+0.0001)\\,4)\\,0)\\,0.9*sin(2*PI*150*t)\\,0.3*sin(2*PI*2000*t))\\,0)"
                           "+0.002*(random(0)-0.5)";
  EXPECT_TRUE(testing::sh("ffmpeg -v error -nostdin -y -f lavfi -i 'aevalsrc=" + expr + ":s=44100:d=" +
                          tremvalo::cFixed(seconds) + "' '" + out + "'"));
  return out;
}

// F-measure of detections against reference times, each matched at most
// once within the tolerance.
double fMeasure(const std::vector<double>& reference, const std::vector<double>& detected, double tolerance = 0.07) {
  if (reference.empty() || detected.empty()) return 0;
  std::vector<bool> used(reference.size(), false);
  int hits = 0;
  for (double d : detected) {
    int best = -1;
    for (size_t r = 0; r < reference.size(); ++r)
      if (!used[r] && std::abs(reference[r] - d) <= tolerance &&
          (best < 0 || std::abs(reference[r] - d) < std::abs(reference[static_cast<size_t>(best)] - d)))
        best = static_cast<int>(r);
    if (best >= 0) {
      used[static_cast<size_t>(best)] = true;
      ++hits;
    }
  }
  const double precision = double(hits) / double(detected.size()), recall = double(hits) / double(reference.size());
  return hits ? 2 * precision * recall / (precision + recall) : 0;
}

// The F-measures of what was found against the curve's beats and its
// downbeats (every fourth beat from the first) over `seconds`.
std::pair<double, double> beatAndDownbeatF(const TempoCurve& curve, double seconds, const BeatAnalysis& found) {
  std::vector<double> beats, downbeats;
  for (int k = 0; curve.beatAt(k) < seconds - 0.05; ++k) {
    beats.push_back(curve.beatAt(k));
    if (k % 4 == 0) downbeats.push_back(curve.beatAt(k));
  }
  return {fMeasure(beats, found.beats), fMeasure(downbeats, found.downbeats)};
}

TEST(BeatDspRunner, DownbeatsFollowATempoThatChanges) {
  testing::TempDir dir;
  DspRunner runner;
  constexpr double kSeconds = 40;
  const TempoCurve curves[] = {
      {"steady120", "2*t", [](int k) { return k / 2.0; }},
      {"step90to120", "if(lt(t\\,16)\\,1.5*t\\,24+2*(t-16))",
       [](int k) { return k < 24 ? k / 1.5 : 16 + (k - 24) / 2.0; }},
      {"step120to90", "if(lt(t\\,16)\\,2*t\\,32+1.5*(t-16))",
       [](int k) { return k < 32 ? k / 2.0 : 16 + (k - 32) / 1.5; }},
      {"ramp90to120", "1.5*t+0.00625*t*t", [](int k) { return (-1.5 + std::sqrt(2.25 + 0.025 * k)) / 0.0125; }},
      {"ramp80to140", "4*t/3+t*t/80", [](int k) { return (-4.0 / 3 + std::sqrt(16.0 / 9 + k / 20.0)) * 40; }},
  };
  for (const TempoCurve& curve : curves) {
    SCOPED_TRACE(curve.name);
    auto result = detect(drumPattern(dir, curve, kSeconds), runner);
    ASSERT_TRUE(result) << result.error().text;
    const auto [beatF, downbeatF] = beatAndDownbeatF(curve, kSeconds, *result);
    std::printf("%s: beat F %.3f, downbeat F %.3f at 70 ms\n", curve.name, beatF, downbeatF);
    // Measured 1.0 at all five (0.5–0.77 on the changes when one tempo held a window).
    EXPECT_GE(beatF, 0.9);
    EXPECT_GE(downbeatF, 0.85);
  }
}

// Two tempo changes, a faster and then a slower section: 100 BPM, 132,
// then 84; once with the bars running on across the changes, once with
// each section starting a bar, as sections of a song do.
TEST(BeatDspRunner, DownbeatsAndTemposThroughTwoChanges) {
  testing::TempDir dir;
  DspRunner runner;
  constexpr double kSeconds = 45;
  const double t2 = 14.4 + 32 / 2.2;  // 6 bars at 100, 8 bars at 132
  const TempoCurve curves[] = {
      {"runOn100to132to84", "if(lt(t\\,15)\\,t*5/3\\,if(lt(t\\,30)\\,25+2.2*(t-15)\\,58+1.4*(t-30)))",
       [](int k) { return k < 25 ? k * 0.6 : k < 58 ? 15 + (k - 25) / 2.2 : 30 + (k - 58) / 1.4; }},
      {"bars100to132to84",
       "if(lt(t\\,14.4)\\,t*5/3\\,if(lt(t\\," + tremvalo::cFixed(t2) + ")\\,24+2.2*(t-14.4)\\,56+1.4*(t-" +
           tremvalo::cFixed(t2) + ")))",
       [t2](int k) { return k < 24 ? k * 0.6 : k < 56 ? 14.4 + (k - 24) / 2.2 : t2 + (k - 56) / 1.4; }},
  };
  for (const TempoCurve& curve : curves) {
    SCOPED_TRACE(curve.name);
    auto result = detect(drumPattern(dir, curve, kSeconds), runner);
    ASSERT_TRUE(result) << result.error().text;
    const auto [beatF, downbeatF] = beatAndDownbeatF(curve, kSeconds, *result);
    const std::vector<TempoSection> sections = tempoSections(result->beats);
    std::printf("%s: beat F %.3f, downbeat F %.3f at 70 ms; sections:", curve.name, beatF, downbeatF);
    for (const auto& s : sections) std::printf(" %.2f-%.2f s %.1f BPM;", s.start, s.end, s.bpm);
    std::printf("\n");
    EXPECT_GE(beatF, 0.9);
    EXPECT_GE(downbeatF, 0.9);
    ASSERT_EQ(sections.size(), 3u);
    // The run-on bars change tempo at beats 25 and 58, the others at 24 and 56.
    const bool runOn = std::string(curve.name).starts_with("runOn");
    const double starts[] = {0, curve.beatAt(runOn ? 25 : 24), curve.beatAt(runOn ? 58 : 56)};
    const double tempos[] = {100, 132, 84};
    for (size_t i = 0; i < 3; ++i) {
      // The tracker places a change within a beat.
      EXPECT_NEAR(sections[i].start, starts[i], 0.45) << i;
      EXPECT_NEAR(sections[i].bpm, tempos[i], 1.5) << i;
    }
  }
}

// Click tracks of steady sections, 100 → 132 → 84 BPM, with the accent on
// each bar's first beat and the bars running on across the changes. What
// varies: how long each section runs (in beats: a count that is not a
// multiple of four changes tempo mid-bar) and the click (a drum's thump
// against a tick as drumPattern makes it, or a metronome's 30 ms blip
// whose accent is only louder; a blip accented by a higher pitch alone is
// not told apart, the accents being onset strength and low-band energy).
struct Sections {
  const char* name;
  std::vector<std::pair<double, int>> sections;  // BPM, beats (the last runs to the end)
  enum class Click { drum, blip } click = Click::drum;
  double accent = 1.0;  // the downbeat's level against the other beats' 0.5 (blips)
};

// The beat times of a curve, the section borders and an aevalsrc expression
// for its sound over `seconds`.
struct SectionTrack {
  std::vector<double> beats;
  std::vector<double> borders;  // where each later section starts
  std::string expression;
};

SectionTrack sectionTrack(const Sections& s, double seconds) {
  SectionTrack out;
  // phase(t), the beats so far, and the section's beats per second, as
  // nested ifs built from the last section back.
  std::string phase, rate;
  std::vector<std::tuple<double, int, double>> parts;  // start time, first beat, beats per second
  double start = 0;
  int first = 0;
  for (size_t i = 0; i < s.sections.size(); ++i) {
    const double perSecond = s.sections[i].first / 60;
    parts.emplace_back(start, first, perSecond);
    const bool last = i + 1 == s.sections.size();
    for (int k = 0; last ? start + k / perSecond < seconds - 0.05 : k < s.sections[i].second; ++k)
      out.beats.push_back(start + k / perSecond);
    if (last) break;
    start += s.sections[i].second / perSecond;
    first += s.sections[i].second;
    out.borders.push_back(start);
  }
  for (size_t i = parts.size(); i-- > 0;) {
    const auto [t0, b0, r] = parts[i];
    const std::string here = tremvalo::cFixed(b0) + "+" + tremvalo::cFixed(r) + "*(t-" + tremvalo::cFixed(t0) + ")";
    if (phase.empty()) {
      phase = here;
      rate = tremvalo::cFixed(r);
      continue;
    }
    const std::string until = "if(lt(t\\," + tremvalo::cFixed(std::get<0>(parts[i + 1])) + ")\\,";
    phase = until + here + "\\," + phase + ")";
    rate = until + tremvalo::cFixed(r) + "\\," + rate + ")";
  }
  // ld(0): beats so far; ld(1): seconds since the beat; ld(2): a downbeat.
  const std::string head = "st(0\\," + phase + ")*0+st(1\\,(ld(0)-floor(ld(0)))/(" + rate +
                           "))*0+st(2\\,eq(mod(floor(ld(0)+0.0001)\\,4)\\,0))*0+";
  const std::string click =
      s.click == Sections::Click::drum
          ? "if(lt(ld(0)-floor(ld(0))\\,0.06)\\,exp(-(ld(0)-floor(ld(0)))*90)*"
            "if(ld(2)\\,0.9*sin(2*PI*150*t)\\,0.3*sin(2*PI*2000*t))\\,0)"
          : "if(lt(ld(1)\\,0.03)\\,exp(-ld(1)*120)*if(ld(2)\\," + tremvalo::cFixed(0.5 * s.accent) +
                "\\,0.5)*sin(2*PI*1000*t)\\,0)";
  out.expression = head + click + "+0.002*(random(0)-0.5)";
  return out;
}

// Measured before the tracker placed tempo steps: borders up to 2.85 s
// late, downbeat F 0.87 and 0 where a change fell mid-bar; now every
// border within 0.02 s and every F 1.0.
TEST(BeatDspRunner, DownbeatsAndBordersOfSectionedClickTracks) {
  testing::TempDir dir;
  DspRunner runner;
  constexpr double kSeconds = 45;
  using C = Sections::Click;
  const Sections rows[] = {
      {"drum, 24 and 32 beats", {{100, 24}, {132, 32}, {84, 0}}},
      {"drum, short sections", {{100, 16}, {132, 24}, {84, 0}}},
      {"drum, a short middle", {{100, 32}, {132, 16}, {84, 0}}},
      {"drum, changes mid-bar", {{100, 22}, {132, 30}, {84, 0}}},
      {"louder blip", {{100, 24}, {132, 32}, {84, 0}}, C::blip, 1.6},
      {"louder blip, short sections", {{100, 16}, {132, 24}, {84, 0}}, C::blip, 1.6},
      {"slightly louder blip", {{100, 24}, {132, 32}, {84, 0}}, C::blip, 1.25},
      {"louder blip, changes mid-bar", {{100, 30}, {132, 22}, {84, 0}}, C::blip, 1.6},
  };
  for (const Sections& r : rows) {
    SCOPED_TRACE(r.name);
    const SectionTrack track = sectionTrack(r, kSeconds);
    const std::string out = dir.file("sections.wav");
    ASSERT_TRUE(testing::sh("ffmpeg -v error -nostdin -y -f lavfi -i 'aevalsrc=" + track.expression + ":s=44100:d=" +
                            tremvalo::cFixed(kSeconds) + "' '" + out + "'"));
    auto result = detect(out, runner);
    ASSERT_TRUE(result) << result.error().text;
    std::vector<double> downbeats;
    for (size_t k = 0; k < track.beats.size(); k += 4) downbeats.push_back(track.beats[k]);
    const double beatF = fMeasure(track.beats, result->beats), downbeatF = fMeasure(downbeats, result->downbeats);
    const std::vector<TempoSection> sections = tempoSections(result->beats);
    std::printf("%s: beat F %.3f, downbeat F %.3f; sections:", r.name, beatF, downbeatF);
    for (const auto& s : sections) std::printf(" %.2f-%.2f s %.1f BPM;", s.start, s.end, s.bpm);
    std::printf(" borders:");
    for (double b : track.borders) std::printf(" %.2f", b);
    std::printf("\n");
    EXPECT_GE(beatF, 0.9);
    EXPECT_GE(downbeatF, 0.9);
    ASSERT_EQ(sections.size(), r.sections.size());
    for (size_t i = 1; i < sections.size(); ++i) {
      // Within a beat of the faster side.
      const double beat = 60 / std::max(r.sections[i - 1].first, r.sections[i].first);
      EXPECT_NEAR(sections[i].start, track.borders[i - 1], beat) << "border " << i;
      EXPECT_NEAR(sections[i].bpm, r.sections[i].first, 1.5) << i;
    }
  }
}

TEST(BeatCache, ForceAndAMissingModel) {
  testing::TempDir dir;
  DiskCache::setRootDirectory(dir.file("cache"));
  const std::string song = clickTrack(dir, "song.wav", 0.5, 12);
  auto first = finished(analysis(song, "S1", false));
  ASSERT_TRUE(first) << first.error().text;
  const std::string file = *analysisFile(song, "S1");
  ASSERT_TRUE(fs::exists(file));
  // A valid cache file is served, unless forced.
  std::ofstream(file) << R"({"bpm": 60, "beats": [1, 2, 3], "downbeats": []})";
  EXPECT_EQ(finished(analysis(song, "S1", false))->bpm, 60);
  EXPECT_EQ(finished(analysis(song, "S1", true)).value(), *first);
  EXPECT_EQ(decodeAnalysis(testing::output("cat '" + file + "'")), *first);
  // Without a runner: cached analyses still come back, others fail.
  setRunnerFactory([] { return std::unique_ptr<Runner>(); });
  EXPECT_TRUE(finished(analysis(song, "S1", false)));
  const std::string other = clickTrack(dir, "other.wav", 0.5, 4);
  EXPECT_EQ(finished(analysis(other, "O1", false)).error().kind, DetectError::Kind::modelMissing);
  setRunnerFactory(makeRunner);
  EXPECT_FALSE(decodeAnalysis(R"({"bpm": 60, "beats": []})"));
}

}  // namespace
}  // namespace tremvalo
