// The chroma key on small pictures, with the wide kernel and the plain
// one: both must give the pixels the key gave before it was made wide, to
// the bit. The digests below were taken from that earlier form over the
// same pictures; a change to one means the picture changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "KernelFixtures.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/kernels/ColorKernels.h"

namespace tremvalo {
namespace {

using testing::makeImage;
using testing::digest;
using testing::noiseImage;

// Channels from a few levels, so that two or three channels tie for the
// largest (the hue's sector is then the first of them), greys, black,
// colours past 0…1 and every alpha the noise picture has.
WorkingImage swatches(int w, int h) {
  static constexpr float levels[] = {0, 0.25f, 0.5f, 1, 1.2f, -0.1f};
  return makeImage(w, h, [](int x, int y) {
    const int i = x + 7 * y;
    const float alpha = i % 9 == 0 ? 0.0f : (i % 4 == 0 ? 0.5f : 1.0f);
    return testing::Px{levels[i % 6], levels[(i / 6) % 6], levels[(i / 36) % 6], alpha};
  });
}

// Opaque colour noise, as a decoded movie is: runs of eight opaque pixels.
WorkingImage opaqueNoise(int w, int h) {
  uint32_t state = 777;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  return makeImage(w, h, [&](int, int) { return testing::Px{next(), next(), next(), 1}; });
}

struct Case {
  const char* name;
  std::function<WorkingImage()> picture;
  float keyHue, tolerance, softness, spill;
  uint64_t expected;
};

uint64_t keyedWith(const Case& c, bool wide) {
  const bool was = wideKernelsEnabled();
  setWideKernelsEnabled(wide);
  WorkingImage img = c.picture();
  ChromaKeyKernel::apply(img, c.keyHue, c.tolerance, c.softness, c.spill);
  setWideKernelsEnabled(was);
  return digest(img);
}

TEST(KernelKey, ChromaKeyIsThePictureItWasToTheBit) {
  auto noise = [](int w, int h) { return [=] { return noiseImage(w, h); }; };
  auto swatch = [](int w, int h) { return [=] { return swatches(w, h); }; };
  auto opaque = [](int w, int h) { return [=] { return opaqueNoise(w, h); }; };
  // Green, blue and red (whose reach wraps past the wheel's end), the
  // least and the largest tolerance, a hard and the softest edge, no and
  // full spill; widths under, at and past eight and not a multiple of it.
  const std::vector<Case> cases = {
      {"green 37x23", noise(37, 23), 0.333f, 0.3f, 0.5f, 0.5f, 0x2c8d1491518bc7f1ull},
      {"blue hard no spill", noise(37, 23), 0.58f, 0.2f, 0, 0, 0x70174f69678ad1e9ull},
      {"red wraps, soft, full spill", noise(29, 11), 0.02f, 0.4f, 1, 1, 0xca79acd152cd56c9ull},
      {"tolerance max", noise(16, 8), 0.333f, 1, 0.5f, 0.5f, 0x84b861ff35d64d7aull},
      {"tolerance least", noise(37, 23), 0.333f, 1e-6f, 0.5f, 0.5f, 0x78303fab57fca5d8ull},
      {"5x3", noise(5, 3), 0.333f, 0.3f, 0.5f, 0.5f, 0xd3629c611074bc5ull},
      {"3x1", noise(3, 1), 0.333f, 0.3f, 0.5f, 0.5f, 0x9a73b9060931749eull},
      {"swatches green", swatch(43, 7), 0.333f, 0.3f, 0.5f, 0.5f, 0x1f5ed151e21ebfc1ull},
      {"swatches yellow hard", swatch(43, 7), 1.0f / 6, 0.15f, 0, 1, 0xbe1347385a11f71ull},
      {"swatches magenta", swatch(43, 7), 5.0f / 6, 0.5f, 0.2f, 0.7f, 0x8d54e72df798dc7eull},
      {"opaque green", opaque(61, 9), 0.333f, 0.3f, 0.5f, 0.5f, 0xf8e295a2e4504bd1ull},
      {"opaque narrow key", opaque(61, 9), 0.333f, 0.05f, 0, 0.5f, 0x4624f3dedf0cac87ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t plain = keyedWith(c, false);
    EXPECT_EQ(plain, c.expected) << std::hex << "0x" << plain << "ull";
    if (wideKernelsAvailable()) EXPECT_EQ(keyedWith(c, true), plain);
  }
}

}  // namespace
}  // namespace tremvalo
