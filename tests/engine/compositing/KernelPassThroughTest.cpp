// Effects that have nothing to do leave the picture bit-identical: neutral
// settings, kernels marked absent, unreadable resources, disabled effects.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "KernelFixtures.h"
#include "core/platform/base/FileOps.h"
#include "engine/compositing/kernels/EffectCatalog.h"
#include "engine/compositing/kernels/KernelRegistry.h"

namespace tremvalo {
namespace {

using testing::applyOne;
using testing::bitIdentical;
using testing::effectOf;
using testing::noiseImage;

// The picture after one effect, and whether it is still the input.
bool leavesUnchanged(const Effect& e, int64_t offset = 0) {
  // Input and edited picture come from two separate calls, so this relies on noiseImage() giving
  // the same pixels each time. If it varied, every "unchanged" check below would fail.
  const WorkingImage input = noiseImage();
  WorkingImage img = noiseImage();
  applyOne(img, e, offset);
  return bitIdentical(img, input);
}

// Lifts black to 0.1 and lowers white to 0.9, so it visibly acts once it is read under the right
// key.
const char* kCurve = R"({"master":[{"x":0,"y":0.1},{"x":1,"y":0.9}],"red":[],"green":[],"blue":[]})";
const char* kHueCurves = R"({"hueVsHue":[{"x":0.3,"y":0.8}],"hueVsSat":[],"hueVsLum":[]})";

// A 2-point cube that inverts every colour.
std::string invertingCube(const std::string& folder) {
  // Red runs fastest and blue slowest, the order a .cube table is read in. The first entry, for
  // black, is "1 1 1" and the eighth, for white, is "0 0 0".
  std::string text = "LUT_3D_SIZE 2\n";
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r)
        text += std::to_string(1 - r) + " " + std::to_string(1 - g) + " " + std::to_string(1 - b) + "\n";
  const std::string path = folder + "/invert.cube";
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns a string.
  EXPECT_TRUE(files::writeAtomically(path, text));
  return path;
}

TEST(KernelPassThrough, NewEffectsAreNeutralExceptTheBlurAndSharpen) {
  for (const auto& d : EffectRegistry::all()) {
    const bool acts = d.id == "blur.gaussian" || d.id == "blur.sharpen";
    // Comparing for equality checks both directions: a new effect that starts to alter the picture
    // fails, and so does a default blur or sharpen that stops doing so.
    EXPECT_EQ(leavesUnchanged(d.makeEffect()), !acts) << d.id;
  }
}

TEST(KernelPassThrough, NeutralSettingsLeaveThePictureBitIdentical) {
  // Neutral is 1 for the multiplying amounts, 0 for most others and 6500 for temperature. The hue
  // curve point at 0.50005 is slightly off the middle and must still count as flat.
  const std::vector<Effect> neutral = {
      effectOf("color.exposure", {{"ev", 0}}),
      effectOf("color.contrast", {{"amount", 1}}),
      effectOf("color.saturation", {{"amount", 1}}),
      effectOf("color.temperature", {{"temperature", 6500}, {"tint", 0}}),
      effectOf("color.vibrance", {{"amount", 0}}),
      effectOf("color.highlightsShadows", {{"highlights", 0}, {"shadows", 0}}),
      effectOf("color.blacksWhites", {{"blacks", 0}, {"whites", 0}}),
      effectOf("color.wheels"),
      effectOf("color.curves", {}, {{"curve", R"({"master":[{"x":0,"y":0},{"x":1,"y":1}],"red":[],"green":[],"blue":[]})"}}),
      effectOf("color.hueCurves", {}, {{"curves", R"({"hueVsHue":[{"x":0.2,"y":0.50005}],"hueVsSat":[],"hueVsLum":[]})"}}),
      effectOf("color.lut", {{"intensity", 0}}, {{"path", "/nonexistent/a.cube"}}),
      effectOf("detail.clarity", {{"clarity", 0}, {"dehaze", 0}}),
      effectOf("blur.gaussian", {{"radius", -2}}),  // clamped to 0
      effectOf("blur.sharpen", {{"amount", 0}}),
      effectOf("blur.noiseReduction", {{"amount", 0}}),
      effectOf("blur.motion", {{"radius", 0}, {"angle", 45}}),
      effectOf("stylize.grain", {{"amount", 0}}),
      effectOf("stylize.vignette", {{"amount", 0}}),
      effectOf("stylize.glow", {{"intensity", 0}}),
      effectOf("key.chroma", {{"tolerance", 0}}),
  };
  for (const auto& e : neutral) EXPECT_TRUE(leavesUnchanged(e)) << e.type;
}

TEST(KernelPassThrough, AbsentKernelSwitchesItsEffectOff) {
  // QTemporaryDir deletes its folder when destroyed, so it has to live as long as the rows that
  // name the cube inside it.
  QTemporaryDir dir;
  const std::string cube = invertingCube(dir.path().toStdString());
  struct Row {
    Kernel kernel;
    Effect effect;
  };
  // Each row's settings must change the noise picture by themselves. Glow appears twice because it
  // depends on two kernels, and losing either one must switch off the whole effect.
  const std::vector<Row> rows = {
      {Kernel::highlightsShadows, effectOf("color.highlightsShadows", {{"shadows", 0.8}})},
      {Kernel::levels, effectOf("color.blacksWhites", {{"blacks", 0.5}})},
      {Kernel::wheels, effectOf("color.wheels", {{"gain_x", 0.7}})},
      {Kernel::gradeCurves, effectOf("color.curves", {}, {{"curve", kCurve}})},
      {Kernel::hueCurves, effectOf("color.hueCurves", {}, {{"curves", kHueCurves}})},
      {Kernel::lutTetra, effectOf("color.lut", {}, {{"path", cube}})},
      {Kernel::clarityHaze, effectOf("detail.clarity", {{"clarity", 0.8}})},
      {Kernel::grain, effectOf("stylize.grain", {{"amount", 0.8}})},
      {Kernel::vignette, effectOf("stylize.vignette", {{"amount", -0.8}})},
      {Kernel::glowBright, effectOf("stylize.glow", {{"intensity", 0.8}, {"threshold", 0.2}})},
      {Kernel::glowComposite, effectOf("stylize.glow", {{"intensity", 0.8}, {"threshold", 0.2}})},
      {Kernel::chromaKey, effectOf("key.chroma", {{"tolerance", 0.5}, {"keyHue", 0.0}})},
  };
  for (const auto& row : rows) {
    // The control comes before the kernel is hidden. Without it, a row whose effect never acts
    // would pass the second check for the wrong reason.
    EXPECT_FALSE(leavesUnchanged(row.effect)) << toString(row.kernel) << " should act when present";
    // The absence lasts until the end of this iteration, so the next row starts with its kernel
    // present again.
    KernelRegistry::ScopedAbsence absent(row.kernel);
    EXPECT_TRUE(leavesUnchanged(row.effect)) << toString(row.kernel);
  }
  // The guards must have restored what they hid, or later tests in the same process would run
  // without the kernel.
  EXPECT_TRUE(KernelRegistry::shared().isAvailable(Kernel::lutTetra));
}

TEST(KernelPassThrough, UnreadableResourcesAndSkippedEffects) {
  QTemporaryDir dir;
  const std::string notCube = dir.path().toStdString() + "/image.cube";
  // The file exists and can be read but holds no table, a different case from the missing path.
  // ASSERT matters here: had the write failed, the row would pass merely as another missing file.
  ASSERT_TRUE(files::writeAtomically(notCube, "\x89PNG\r\n\x1a\n not a table"));
  // The LUT rows ask for full intensity, so only the unusable path can explain an unchanged
  // picture.
  const std::vector<Effect> rows = {
      effectOf("color.lut", {{"intensity", 1}}),  // no path
      effectOf("color.lut", {{"intensity", 1}}, {{"path", dir.path().toStdString() + "/missing.cube"}}),
      effectOf("color.lut", {{"intensity", 1}}, {{"path", notCube}}),
      effectOf("color.lut", {{"intensity", 1}}, {{"path", dir.path().toStdString()}}),  // a folder
      effectOf("color.curves", {}, {{"curve", "{not json"}}),
      effectOf("color.curves", {}, {{"curves", kCurve}}),  // wrong key
      effectOf("color.curves"),
      effectOf("color.hueCurves", {}, {{"curves", R"({"hueVsHue":[]})"}}),
      effectOf("no.such.effect", {{"amount", 1}}),
  };
  for (const auto& e : rows) EXPECT_TRUE(leavesUnchanged(e)) << e.type;

  // Radius 5 would blur the noise, which leaves the enabled flag as the only reason to pass
  // through.
  Effect disabled = effectOf("blur.gaussian", {{"radius", 5}});
  disabled.enabled = false;
  EXPECT_TRUE(leavesUnchanged(disabled));
}

TEST(KernelPassThrough, VignetteOverAnEmptyExtentDoesNothing) {
  const EffectDescriptor* d = EffectRegistry::descriptor("stylize.vignette");
  const Effect e = effectOf("stylize.vignette", {{"amount", -1}});
  const WorkingImage input = noiseImage();
  WorkingImage img = noiseImage();
  // Zero width with a height of 23 is empty in one direction only. The effect is applied directly
  // here so that the test can choose the extent.
  applyEffect(img, {d, d->resolve(e, 0)}, EffectContext{PixelRect{0, 0, 0, 23}});
  EXPECT_TRUE(bitIdentical(img, input));
  // The same settings over the full extent must act, which shows that the empty extent stopped the
  // first call. Reusing img works because that call left it equal to the input.
  applyEffect(img, {d, d->resolve(e, 0)}, EffectContext{img.extent()});
  EXPECT_FALSE(bitIdentical(img, input));
}

}  // namespace
}  // namespace tremvalo
