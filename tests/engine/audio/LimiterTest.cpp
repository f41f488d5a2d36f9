// The look-ahead limiter on synthetic bursts: nothing over the ceiling,
// lengths kept, the streaming form equal to the gain envelope.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/audio/PeakLimiter.h"

namespace tremvalo {
namespace {

enum class Burst { fullScaleSample, sinePlus6, square, noise };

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
        }
      }
      out[static_cast<size_t>(c)][i] = v;
    }
  return out;
}

TEST(LimiterTest, BurstsStayUnderTheCeilingInBothForms) {
  const double ceilingDB = -1.0;
  const float ceiling = static_cast<float>(std::pow(10.0, ceilingDB / 20));
  for (Burst kind : {Burst::fullScaleSample, Burst::sinePlus6, Burst::square, Burst::noise})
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
        // Streaming: interleave, push, flush.
        const int64_t L = static_cast<int64_t>(rate * 0.002);
        const float release = static_cast<float>(std::exp(-1.0 / (rate * 0.06)));
        PeakLimiter s(channels, ceiling, L, release);
        std::vector<float> frame(static_cast<size_t>(channels)), out(static_cast<size_t>(channels));
        std::vector<float> streamed;
        for (size_t i = 0; i < n; ++i) {
          for (int c = 0; c < channels; ++c) frame[static_cast<size_t>(c)] = input[static_cast<size_t>(c)][i];
          if (s.push(frame.data(), out.data())) streamed.insert(streamed.end(), out.begin(), out.end());
        }
        while (s.flushOne(out.data())) streamed.insert(streamed.end(), out.begin(), out.end());
        ASSERT_EQ(streamed.size(), n * static_cast<size_t>(channels));
        std::vector<float> peaks(n, 0.0f);
        for (const auto& c : input)
          for (size_t i = 0; i < n; ++i) peaks[i] = std::max(peaks[i], std::fabs(c[i]));
        const std::vector<float> g = PeakLimiter::gainEnvelope(peaks, ceiling, L, release);
        for (size_t i = 0; i < n; ++i)
          for (int c = 0; c < channels; ++c)
            ASSERT_EQ(streamed[i * static_cast<size_t>(channels) + static_cast<size_t>(c)],
                      g[i] * input[static_cast<size_t>(c)][i]);
      }
}

TEST(LimiterTest, FullScaleSampleIsMetNinetySixFramesAhead) {
  std::vector<std::vector<float>> ch(2, std::vector<float>(48000, 0.0f));
  ch[0][1000] = 1.0f;
  std::vector<float> peaks(48000, 0.0f);
  peaks[1000] = 1.0f;
  const float ceiling = static_cast<float>(std::pow(10.0, -1.0 / 20));
  const std::vector<float> g =
      PeakLimiter::gainEnvelope(peaks, ceiling, 96, static_cast<float>(std::exp(-1.0 / (48000 * 0.06))));
  EXPECT_EQ(g[903], 1.0f);
  EXPECT_NEAR(g[904], 0.891, 0.0005);
  for (int i = 904; i <= 1000; ++i) EXPECT_EQ(g[static_cast<size_t>(i)], g[904]);
  EXPECT_GT(g[1001], g[1000]);
  EXPECT_LT(g[1001], 1.0f);
  PeakLimiter::limit(ch, -1.0, 48000, 0.002, 0.06);
  EXPECT_NEAR(ch[0][1000], ceiling, 1e-6);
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
}

}  // namespace
}  // namespace tremvalo
