// The true-peak detector against libebur128, and the look-ahead limiter on
// synthetic bursts: nothing over the ceiling between samples either (read
// by libebur128's true-peak mode), lengths kept, the streaming form equal
// to the gain envelope however its input is cut.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "engine/audio/PeakLimiter.h"
#include "engine/audio/TruePeak.h"

namespace tremvalo {
namespace {

std::vector<float> interleave(const std::vector<std::vector<float>>& planar) {
  const size_t n = planar[0].size(), c = planar.size();
  std::vector<float> out(n * c);
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < c; ++k) out[i * c + k] = planar[k][i];
  return out;
}

// libebur128's true peak over all channels, in dBTP.
double oracleTruePeak(const std::vector<std::vector<float>>& planar, int rate) {
  const std::vector<float> x = interleave(planar);
  const auto channels = static_cast<unsigned>(planar.size());
  ebur128_state* st = ebur128_init(channels, static_cast<unsigned long>(rate), EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_float(st, x.data(), planar[0].size());
  double peak = 0;
  for (unsigned c = 0; c < channels; ++c) {
    double p = 0;
    ebur128_true_peak(st, c, &p);
    peak = std::max(peak, p);
  }
  ebur128_destroy(&st);
  return 20 * std::log10(peak);
}

double ourTruePeak(const std::vector<std::vector<float>>& planar) {
  const std::vector<float> p = TruePeak::framePeaks(planar);
  return TruePeak::decibels(*std::max_element(p.begin(), p.end()));
}

// One channel of a function of the frame index, faded in and out over
// 400 frames so no edge rings.
std::vector<std::vector<float>> signal(int n, const std::function<double(int)>& f) {
  std::vector<float> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double fade = std::min({1.0, i / 400.0, (n - 1 - i) / 400.0});
    x[static_cast<size_t>(i)] = static_cast<float>(f(i) * (0.5 - 0.5 * std::cos(M_PI * fade)));
  }
  return {x};
}

TEST(TruePeakTest, ReadsThePeaksBetweenSamples) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 0.2);
  struct Row {
    const char* name;
    std::vector<std::vector<float>> x;
    double ideal;  // dBTP, where the signal's own peak is known
  };
  const std::vector<Row> rows = {
      // A quarter of the rate at 45°: every sample at 0.707, the peak at 1.
      {"fs/4 at 45°", signal(9600, [](int i) { return std::sin(M_PI / 2 * i + M_PI / 4); }), 0},
      {"997 Hz", signal(9600, [](int i) { return 0.5 * std::sin(2 * M_PI * 997 * i / 48000); }), -6.02},
      {"15 kHz", signal(9600, [](int i) { return 0.5 * std::sin(2 * M_PI * 15000 * i / 48000 + 0.3); }), -6.02},
      {"1 kHz square", signal(9600, [](int i) { return (i / 24) % 2 ? 0.5 : -0.5; }), NAN},
      {"noise", signal(9600, [&](int) { return noise(rng); }), NAN},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const double ours = ourTruePeak(r.x);
    const double oracle = oracleTruePeak(r.x, 48000);
    if (!std::isnan(r.ideal)) EXPECT_NEAR(ours, r.ideal, 0.02);
    // libebur128's shorter interpolator reads edges and noise lower, and
    // some tones near 16 kHz up to 0.11 dB higher.
    EXPECT_GE(ours, oracle - 0.12);
  }
  // A loud start is also read with the signal mirrored backwards, as
  // ffmpeg's resampler reads it (−5.41 there; −5.92 before silence).
  std::vector<std::vector<float>> abrupt = signal(4800, [](int i) { return 0.5 * std::sin(M_PI / 2 * i + M_PI / 4); });
  for (int i = 0; i < 400; ++i) abrupt[0][static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(M_PI / 2 * i + M_PI / 4));
  EXPECT_NEAR(ourTruePeak(abrupt), -5.41, 0.02);
  // The sample peak is the floor: a lone full-scale sample reads 0 dB.
  std::vector<std::vector<float>> impulse = {std::vector<float>(100, 0.0f)};
  impulse[0][50] = -1.0f;
  EXPECT_EQ(ourTruePeak(impulse), 0.0);
}

TEST(TruePeakTest, StreamingAgreesWithWholeChannelsHoweverCut) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1, 1);
  // Shorter than the mirrored start, than the filter, and long.
  for (int64_t length : {int64_t{10}, int64_t{25}, int64_t{20000}}) {
    std::vector<std::vector<float>> planar(3, std::vector<float>(static_cast<size_t>(length)));
    for (auto& c : planar)
      for (float& v : c) v = u(rng);
    const std::vector<float> whole = TruePeak::framePeaks(planar);
    ASSERT_EQ(static_cast<int64_t>(whole.size()), length);
    const std::vector<float> x = interleave(planar);
    for (int64_t piece : {1, 5, 777, 4096, 20000}) {
      SCOPED_TRACE(::testing::Message() << length << " in pieces of " << piece);
      TruePeak::Detector d(3);
      std::vector<float> streamed;
      for (int64_t at = 0; at < length; at += piece) {
        const int64_t n = std::min<int64_t>(piece, length - at);
        d.feed(x.data() + at * 3, n, streamed);
        const int64_t fed = at + n;
        EXPECT_EQ(static_cast<int64_t>(streamed.size()), fed < TruePeak::kTaps ? 0 : fed - TruePeak::kDelay);
      }
      d.finish(streamed);
      EXPECT_EQ(streamed, whole);
    }
  }
}

enum class Burst { fullScaleSample, sinePlus6, square, noise, quarterRate };

// Quiet sine with a loud burst in the middle, planar.
std::vector<std::vector<float>> burst(Burst kind, int channels, int rate) {
  const size_t n = static_cast<size_t>(rate / 2);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  std::vector<std::vector<float>> out(static_cast<size_t>(channels), std::vector<float>(n));
  for (int c = 0; c < channels; ++c)
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / rate;
      float v = static_cast<float>(0.1 * std::sin(2 * M_PI * 220 * t + c));
      const bool inBurst = i >= n / 3 && i < n / 3 + n / 10;
      if (inBurst) {
        switch (kind) {
          case Burst::fullScaleSample: v = i == n / 3 + 7 ? 1.0f : v; break;
          case Burst::sinePlus6: v = static_cast<float>(2.0 * std::sin(2 * M_PI * 1000 * t)); break;
          case Burst::square: v = (i / 50) % 2 ? 1.8f : -1.8f; break;
          case Burst::noise: v = u(rng); break;
          // Samples at 0.69, under the ceiling; the waveform between them at 0.98.
          case Burst::quarterRate: v = static_cast<float>(0.98 * std::sin(M_PI / 2 * i + M_PI / 4)); break;
        }
      }
      out[static_cast<size_t>(c)][i] = v;
    }
  return out;
}

TEST(LimiterTest, BurstsStayUnderTheCeilingBetweenSamplesInBothForms) {
  const double ceilingDB = -1.0;
  const float ceiling = static_cast<float>(std::pow(10.0, ceilingDB / 20));
  for (Burst kind : {Burst::fullScaleSample, Burst::sinePlus6, Burst::square, Burst::noise, Burst::quarterRate})
    for (int channels : {1, 2, 6})
      for (int rate : {44100, 48000}) {
        SCOPED_TRACE(::testing::Message() << int(kind) << " " << channels << "ch " << rate);
        const auto input = burst(kind, channels, rate);
        auto offline = input;
        PeakLimiter::limit(offline, ceilingDB, rate, 0.002, 0.06);
        const size_t n = input[0].size();
        for (const auto& c : offline) {
          ASSERT_EQ(c.size(), n);
          for (float v : c) ASSERT_LE(std::fabs(v), ceiling * (1 + 1e-6f));
        }
        EXPECT_LE(ourTruePeak(offline), ceilingDB + 1e-4);
        EXPECT_LE(oracleTruePeak(offline, rate), ceilingDB + 0.12);
        // Streaming, in pieces that do not divide the length.
        const int64_t L = static_cast<int64_t>(rate * 0.002);
        const float release = static_cast<float>(std::exp(-1.0 / (rate * 0.06)));
        PeakLimiter s(channels, ceiling, L, release);
        const std::vector<float> x = interleave(input);
        std::vector<float> streamed(x.size());
        int64_t written = 0;
        for (size_t at = 0; at < n; at += 3001) {
          const int64_t piece = std::min<int64_t>(3001, static_cast<int64_t>(n - at));
          written += s.process(x.data() + at * static_cast<size_t>(channels), piece,
                               streamed.data() + written * channels);
          ASSERT_LE(s.held(), L + TruePeak::kDelay);
        }
        written += s.flush(streamed.data() + written * channels);
        ASSERT_EQ(written, static_cast<int64_t>(n));
        const std::vector<float> g = PeakLimiter::gainEnvelope(TruePeak::framePeaks(input), ceiling, L, release);
        ASSERT_EQ(g.size(), n);
        for (size_t i = 0; i < n; ++i)
          for (int c = 0; c < channels; ++c) {
            ASSERT_EQ(streamed[i * static_cast<size_t>(channels) + static_cast<size_t>(c)],
                      g[i] * input[static_cast<size_t>(c)][i]);
            ASSERT_EQ(offline[static_cast<size_t>(c)][i], g[i] * input[static_cast<size_t>(c)][i]);
          }
      }
}

// A lone full-scale sample at frame 1000 (L = 96): the gain ramps down
// over the 49 frames from 904, holds the ceiling flat from 952 to 1016
// (past the interpolator's reach on either side), then recovers.
TEST(LimiterTest, ALonePeakIsRampedIntoAndHeldFlatAroundIt) {
  std::vector<float> peaks(48000, 0.0f);
  peaks[1000] = 1.0f;
  const float ceiling = static_cast<float>(std::pow(10.0, -1.0 / 20));
  const std::vector<float> g =
      PeakLimiter::gainEnvelope(peaks, ceiling, 96, static_cast<float>(std::exp(-1.0 / (48000 * 0.06))));
  const int flatEnd = 1000 + TruePeak::kHalf;
  EXPECT_EQ(g[903], 1.0f);
  EXPECT_LT(g[904], 1.0f);
  for (int i = 905; i < 952; ++i) EXPECT_LT(g[static_cast<size_t>(i)], g[static_cast<size_t>(i - 1)]) << i;
  for (int i = 952; i <= flatEnd; ++i) EXPECT_EQ(g[static_cast<size_t>(i)], ceiling) << i;
  EXPECT_GT(g[flatEnd + 1], ceiling);
  EXPECT_LT(g[1100], 1.0f);
  // A peak in the very first frame is ramped into all the same.
  std::vector<float> first(2000, 0.0f);
  first[0] = 2.0f;
  const std::vector<float> h =
      PeakLimiter::gainEnvelope(first, ceiling, 96, static_cast<float>(std::exp(-1.0 / (48000 * 0.06))));
  EXPECT_FLOAT_EQ(h[0], ceiling / 2);
}

TEST(LimiterTest, LeavesQuietUnequalOrEmptyInputAlone) {
  std::vector<std::vector<float>> quiet = {{0.5f, -0.8f, 0.3f}};
  const auto before = quiet;
  PeakLimiter::limit(quiet, -1.0, 48000, 0.002, 0.06);
  EXPECT_EQ(quiet, before);
  std::vector<std::vector<float>> unequal = {{2.0f, 2.0f}, {2.0f}};
  const auto u = unequal;
  PeakLimiter::limit(unequal, -1.0, 48000, 0.002, 0.06);
  EXPECT_EQ(unequal, u);
  std::vector<std::vector<float>> none;
  PeakLimiter::limit(none, -1.0, 48000, 0.002, 0.06);
  EXPECT_TRUE(none.empty());
  // A look-ahead under one frame still looks one frame ahead.
  std::vector<std::vector<float>> tiny = {{0.0f, 0.0f, 2.0f, 0.0f}};
  PeakLimiter::limit(tiny, 0.0, 48000, 0.000001, 0.06);
  EXPECT_EQ(tiny[0][1], 0.0f);
  EXPECT_FLOAT_EQ(tiny[0][2], 1.0f);
  // Streaming nothing gives nothing.
  PeakLimiter s(2, 1.0f, 96, 0.99f);
  std::vector<float> out(2 * 200);
  EXPECT_EQ(s.flush(out.data()), 0);
  // The shortest look-ahead streams in long reads as the envelope says.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> spread(-2, 2);
  std::vector<float> loud(5000);
  for (float& v : loud) v = spread(rng);
  PeakLimiter one(1, 1.0f, 1, 0.99f);
  std::vector<float> limited(loud.size());
  int64_t written = one.process(loud.data(), 2500, limited.data());
  written += one.process(loud.data() + 2500, 2500, limited.data() + written);
  written += one.flush(limited.data() + written);
  ASSERT_EQ(written, 5000);
  const std::vector<float> g = PeakLimiter::gainEnvelope(TruePeak::framePeaks({loud}), 1.0f, 1, 0.99f);
  for (size_t i = 0; i < loud.size(); ++i) ASSERT_EQ(limited[i], g[i] * loud[i]) << i;
}

}  // namespace
}  // namespace tremvalo
