// The viewer's picture from planar frames (composed into the top source's
// YUV, converted at the size it is shown) against the picture from the
// packed rgba16 frames of the same composition, on 8-bit output: colour
// bars under a half-transparent caption box, 8-bit BT.709 video range,
// 8-bit BT.601 full range and 10-bit BT.2020 PQ sources, shown at their
// own size and at half size. Away from edges (where chroma siting and the
// scalers' filters differ by design) every channel of every pixel is
// within one code value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/compositing/BuildFixtures.h"
#include "engine/compositing/CompositionBuilder.h"
#include "engine/compositing/RenderFixtures.h"
#include "core/platform/media/FramePump.h"
#include "core/platform/media/IoFixtures.h"
#include "views/preview/PreviewViewPicture.h"

namespace tremvalo::testing {
namespace {

constexpr int kW = 480, kH = 270;

struct Source {
  const char* name;
  std::vector<std::string> encode;  // after the bars input
  YuvLayout layout;                 // the planar frames'
};

// Whether the reference changes within `reach` pixels of (x, y).
bool nearEdge(const QImage& ref, int x, int y, int reach) {
  const QRgb c = ref.pixel(x, y);
  for (int dy = -reach; dy <= reach; ++dy)
    for (int dx = -reach; dx <= reach; ++dx) {
      const int u = std::clamp(x + dx, 0, ref.width() - 1), v = std::clamp(y + dy, 0, ref.height() - 1);
      const QRgb d = ref.pixel(u, v);
      if (std::abs(qRed(c) - qRed(d)) > 2 || std::abs(qGreen(c) - qGreen(d)) > 2 || std::abs(qBlue(c) - qBlue(d)) > 2)
        return true;
    }
  return false;
}

TEST(ViewerPicture, PlanarFramesShowThePackedFramesColoursWithinACodeValue) {
  ensureGuiApplication();
  TempDir dir;
  DiskCache::setRootDirectory(dir.file("cache"));
  const std::vector<Source> sources = {
      {"bt709-8bit-video",
       {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc",
        "bt709", "-color_range", "tv"},
       {8, 1, 1, false, MatrixCoefficients::bt709, false}},
      {"bt601-8bit-full",
       {"-vf", "scale=out_color_matrix=bt601:out_range=full", "-c:v", "libx264", "-pix_fmt", "yuv420p",
        "-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m", "-color_range", "pc"},
       {8, 1, 1, false, MatrixCoefficients::smpte170m, true}},
      {"bt2020-pq-10bit",
       {"-vf", "scale=out_color_matrix=bt2020:out_range=tv", "-c:v", "libx264", "-pix_fmt", "yuv420p10le",
        "-colorspace", "bt2020nc", "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-color_range", "tv"},
       {10, 1, 1, false, MatrixCoefficients::bt2020nc, false}},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "smptehdbars=s=480x270:r=30:d=1"};
    args.insert(args.end(), s.encode.begin(), s.encode.end());
    const std::string bars = makeMedia(dir, std::string(s.name) + ".mp4", args);

    Clip caption = makeClip("caption", "", ClipType::text, 0, 30);
    caption.textContent = "Caption";
    TextStyle style;
    style.fontName = "DejaVuSans-Bold";
    style.fontSize = 56;
    style.shadow.enabled = false;
    style.background = {true, {0, 0, 0, 0.5}};
    caption.textStyle = style;
    caption.transform = {0.5, 0.8, 0.9, 0.2, 0, false, false};
    Clip movie = makeClip("bars", "bars", ClipType::video, 0, 30);
    CompositionBuilder::BuildArguments build;
    build.resolveURL = [&](const std::string& ref) -> std::optional<std::string> {
      if (ref == "bars") return bars;
      return std::nullopt;
    };
    build.renderSize = {kW, kH};
    auto built = CompositionBuilder::build(
        makeTimeline({makeTrack(ClipType::video, {caption}), makeTrack(ClipType::video, {movie})}, 30, kW, kH), build);
    ASSERT_TRUE(built) << built.error().message;

    compose::FramePump packed(built->composition, built->videoComposition);
    compose::FramePump planar(built->composition, built->videoComposition);
    ASSERT_TRUE(planar.usePlanarPreview());
    auto p = packed.request(MediaTime(5, 30));
    auto q = planar.request(MediaTime(5, 30));
    ASSERT_TRUE(p && q);
    const CompositorOutcome reference = (*p)->wait(), ours = (*q)->wait();
    ASSERT_EQ(reference.status, CompositorOutcome::Status::composed);
    ASSERT_EQ(ours.status, CompositorOutcome::Status::composed);
    ASSERT_FALSE(reference.frame->isPlanar());
    ASSERT_TRUE(ours.frame->isPlanar()) << "the viewer's frame went through the packed path";
    EXPECT_EQ(*ours.frame->yuv, s.layout);
    EXPECT_EQ(ours.frame->color, reference.frame->color);

    for (const QSize shown : {QSize(kW, kH), QSize(kW / 2, kH / 2)}) {
      SCOPED_TRACE(shown.width());
      PreviewPictureMaker a, b;
      const QImage want = a.picture(*reference.frame, shown.width(), shown.height());
      const QImage got = b.picture(*ours.frame, shown.width(), shown.height());
      ASSERT_EQ(want.size(), shown);
      ASSERT_EQ(got.size(), shown);
      ASSERT_EQ(got.format(), QImage::Format_RGB32);
      int worst = 0, compared = 0;
      QPoint at;
      for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
          // Two chroma rows of a 4:2:0 picture reach four luma rows.
          if (nearEdge(want, x, y, 4)) continue;
          ++compared;
          const QRgb w = want.pixel(x, y), g = got.pixel(x, y);
          const int d = std::max({std::abs(qRed(w) - qRed(g)), std::abs(qGreen(w) - qGreen(g)),
                                  std::abs(qBlue(w) - qBlue(g))});
          if (d > worst) worst = d, at = {x, y};
        }
      // Most of the bars are flat colour: the comparison must cover them.
      EXPECT_GT(compared, shown.width() * shown.height() * 2 / 5);
      EXPECT_LE(worst, 1) << "at " << at.x() << ", " << at.y() << ": want " << std::hex << want.pixel(at) << " got "
                          << got.pixel(at);
    }
  }
}

}  // namespace
}  // namespace tremvalo::testing
