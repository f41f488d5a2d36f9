// The viewer's picture from planar frames (composed into the top source's
// YUV, converted at the size it is shown) against the picture from the
// packed rgba16 frames of the same composition, on 8-bit output: colour
// bars under a half-transparent caption box, 8-bit BT.709 video range,
// 8-bit BT.601 full range and 10-bit BT.2020 PQ sources, shown at their
// own size and at half size. Away from edges (where chroma siting and the
// scalers' filters differ by design) every channel of every pixel is
// within one code value.
//
// Then the scaler that makes the picture without a GPU against the
// accurate swscale pass, every pixel, over the planar layouts the viewer
// receives, pictures of noise, ramps and hard edges, shown smaller, larger
// and at their own size; and its eight-lane loops against its plain ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/platform/media/FramePump.h"
#include "core/platform/media/IoFixtures.h"
#include "engine/compositing/BuildFixtures.h"
#include "engine/compositing/CompositionBuilder.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/RenderFixtures.h"
#include "engine/compositing/WorkingImage.h"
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

// A planar frame of `l`: noise in the top third, ramps in the middle and
// hard-edged blocks below, on every plane, over the whole range of codes
// or (`inner`) within 40…200 of its 8-bit codes.
VideoFrame mixedPicture(const YuvLayout& l, int w, int h, bool inner, std::vector<uint16_t>& store, uint32_t seed) {
  const int cw = (w + (1 << l.chromaShiftX) - 1) >> l.chromaShiftX;
  const int ch = (h + (1 << l.chromaShiftY) - 1) >> l.chromaShiftY;
  const int bytes = l.bitDepth > 8 ? 2 : 1;
  // Strides padded past the row, as decoders leave them.
  const int64_t strides[3] = {int64_t(w + 32) * bytes, int64_t(cw + 32) * bytes, int64_t(cw + 32) * bytes};
  const int rows[3] = {h, ch, ch};
  store.assign(size_t((strides[0] * h + 2 * strides[1] * ch) / 2 + 16), 0);
  auto* base = reinterpret_cast<uint8_t*>(store.data());
  const double scale = std::ldexp(1.0, l.bitDepth - 8);
  const int top = (1 << l.bitDepth) - 1;
  std::mt19937 random(seed);
  VideoFrame f;
  f.width = w;
  f.height = h;
  f.yuv = l;
  uint8_t* at = base;
  for (int p = 0; p < 3; ++p) {
    const int pw = p == 0 ? w : cw;
    const int lo = inner ? int(40 * scale) : l.fullRange ? 0 : int(16 * scale);
    const int hi = inner ? int(200 * scale) : l.fullRange ? top : int((p == 0 ? 235 : 240) * scale);
    std::uniform_int_distribution<int> noise(lo, hi);
    for (int y = 0; y < rows[p]; ++y)
      for (int x = 0; x < pw; ++x) {
        int v;
        if (y < rows[p] / 3)
          v = noise(random);
        else if (y < 2 * rows[p] / 3)
          v = lo + (hi - lo) * (x + y) / (pw + rows[p]);
        else
          v = ((x * 7 / pw) + (y * 5 / rows[p]) + p) % 2 ? hi : lo;
        if (bytes == 2)
          reinterpret_cast<uint16_t*>(at + strides[p] * y)[x] = uint16_t(v);
        else
          at[strides[p] * y + x] = uint8_t(v);
      }
    f.planes[size_t(p)] = at;
    f.planeStrides[size_t(p)] = strides[p];
    at += strides[p] * rows[p];
  }
  return f;
}

TEST(ViewerPicture, ScalerMatchesTheAccurateSwscalePassWithinACodeValue) {
  struct Layout {
    const char* name;
    YuvLayout layout;
  };
  const std::vector<Layout> layouts = {
      {"8-bit 4:2:0 BT.709 video", {8, 1, 1, false, MatrixCoefficients::bt709, false}},
      {"8-bit 4:2:0 BT.601 full", {8, 1, 1, false, MatrixCoefficients::smpte170m, true}},
      {"8-bit 4:2:2 BT.601 video", {8, 1, 0, false, MatrixCoefficients::smpte170m, false}},
      {"8-bit 4:4:4 BT.709 full", {8, 0, 0, false, MatrixCoefficients::bt709, true}},
      {"10-bit 4:2:0 BT.709 video", {10, 1, 1, false, MatrixCoefficients::bt709, false}},
      {"10-bit 4:2:0 BT.2020 video", {10, 1, 1, false, MatrixCoefficients::bt2020nc, false}},
      {"10-bit 4:2:2 BT.709 full", {10, 1, 0, false, MatrixCoefficients::bt709, true}},
      {"10-bit 4:4:4 BT.601 video", {10, 0, 0, false, MatrixCoefficients::smpte170m, false}},
  };
  struct Shape {
    QSize frame, shown;  // the picture fits into `shown`
  };
  const std::vector<Shape> shapes = {
      {{1920, 1080}, {898, 505}},  // the editor's viewer at 1920 × 1080
      {{1280, 720}, {898, 505}},   // chroma grows while luma shrinks
      {{1920, 1080}, {577, 325}},  // the viewer at 1366 × 768
      {{642, 362}, {642, 362}},    // its own size, odd chroma
      {{320, 180}, {898, 505}},    // a small source, shown larger
  };
  for (const Layout& c : layouts)
    for (const Shape& s : shapes) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(s.frame.width()) + " → " +
                   std::to_string(s.shown.width()));
      std::vector<uint16_t> store;
      // Bicubic rings past the edges of a picture that grows, and swscale
      // clips its horizontal pass at 256 and overflows its RGB sums for
      // chroma far past the legal range (a saturated blue turns black);
      // the scaler keeps the ringing and clamps the RGB. Growing pictures
      // keep to codes where neither happens.
      const bool grows = s.shown.width() >= s.frame.width();
      const VideoFrame frame = mixedPicture(c.layout, s.frame.width(), s.frame.height(), grows, store, 86);
      ASSERT_TRUE(PreviewPictureScaler::covers(frame));
      const QImage want = PreviewPictureMaker(PreviewPictureMaker::PlanarPath::swscale)
                              .picture(frame, s.shown.width(), s.shown.height());
      const QImage got = PreviewPictureMaker().picture(frame, s.shown.width(), s.shown.height());
      ASSERT_EQ(want.size(), s.frame.scaled(s.shown, Qt::KeepAspectRatio));
      ASSERT_EQ(got.size(), want.size());
      int worst = 0;
      QPoint at;
      for (int y = 0; y < got.height(); ++y) {
        const auto* w = reinterpret_cast<const QRgb*>(want.constScanLine(y));
        const auto* g = reinterpret_cast<const QRgb*>(got.constScanLine(y));
        for (int x = 0; x < got.width(); ++x) {
          ASSERT_EQ(qAlpha(g[x]), 255);
          const int d = std::max({std::abs(qRed(w[x]) - qRed(g[x])), std::abs(qGreen(w[x]) - qGreen(g[x])),
                                  std::abs(qBlue(w[x]) - qBlue(g[x]))});
          if (d > worst) worst = d, at = {x, y};
        }
      }
      // swscale reads deeper full-range codes as fractions of 8-bit ones
      // (1023 as 255.75 of 255), 0.3 % bright of the scale the shader and
      // the compositor use; the scaler keeps to theirs, which near white
      // can round a code further from swscale's.
      const int allowed = c.layout.fullRange && c.layout.bitDepth > 8 ? 2 : 1;
      EXPECT_LE(worst, allowed) << "at " << at.x() << ", " << at.y() << ": want " << std::hex << want.pixel(at)
                                << " got " << got.pixel(at);

      // The plain loops (CPUs without AVX2) give the same bits.
      if (wideKernelsAvailable()) {
        setWideKernelsEnabled(false);
        const QImage plain = PreviewPictureMaker().picture(frame, s.shown.width(), s.shown.height());
        setWideKernelsEnabled(true);
        EXPECT_TRUE(plain == got);
      }
    }
}

// The scaler's pictures, byte for byte, on small odd-sized frames: at the
// frame's own size (luma read as it is, chroma growing), growing twice and
// by an odd ratio, and shrinking, on 8- and 10-bit 4:2:0, 4:2:2 and 4:4:4.
// A change to its loops that moves any byte shows here: the digests are
// of the pictures the loops made before they were made faster, and the
// eight-lane loops give the plain loops' bytes.
TEST(ViewerPicture, ScalerPicturesKeepTheirBytes) {
  struct Case {
    const char* name;
    YuvLayout layout;
    QSize frame, shown;
    uint64_t digest;
  };
  const YuvLayout v420{8, 1, 1, false, MatrixCoefficients::bt709, false};
  const YuvLayout f422{8, 1, 0, false, MatrixCoefficients::smpte170m, true};
  const YuvLayout f444{8, 0, 0, false, MatrixCoefficients::bt709, true};
  const YuvLayout d420{10, 1, 1, false, MatrixCoefficients::bt2020nc, false};
  const std::vector<Case> cases = {
      {"8-bit 4:2:0 own size", v420, {99, 37}, {99, 37}, 0x1c30471f6477985bull},
      {"8-bit 4:2:0 own size, wide", v420, {898, 505}, {898, 505}, 0x88427397fca7bec8ull},
      {"8-bit 4:2:0 twice", v420, {61, 35}, {122, 70}, 0x140e46cdfab3b38bull},
      {"8-bit 4:2:0 grows 1.7", v420, {53, 31}, {90, 53}, 0xdc1ec1d0b18bdea3ull},
      {"8-bit 4:2:0 shrinks", v420, {301, 171}, {101, 57}, 0x715665a27a31f5aaull},
      {"8-bit 4:2:2 own size", f422, {75, 41}, {75, 41}, 0xc241168ad3fbc18eull},
      {"8-bit 4:4:4 own size", f444, {67, 29}, {67, 29}, 0xf0b7442d95595186ull},
      {"8-bit 4:4:4 grows", f444, {41, 23}, {97, 54}, 0x352694bf54748cf5ull},
      {"8-bit 4:2:0 a little smaller", v420, {98, 38}, {96, 37}, 0xa9f0f1cc06ccf5d9ull},
      {"8-bit 4:2:0 as the viewer's", v420, {898, 506}, {896, 505}, 0xb1189576386084dbull},
      {"8-bit 4:2:2 a little smaller", f422, {130, 74}, {128, 73}, 0x620aec9b9db20d28ull},
      {"10-bit 4:2:0 own size", d420, {83, 47}, {83, 47}, 0x1ce33dddd0b09fd3ull},
      {"10-bit 4:2:0 a little smaller", d420, {98, 38}, {96, 37}, 0xb171e590f7b941adull},
      {"10-bit 4:2:0 shrinks", d420, {257, 145}, {131, 74}, 0xc7913eb2437cd173ull},
  };
  const auto digest = [](const QImage& picture) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < picture.height(); ++y) {
      const uchar* row = picture.constScanLine(y);
      for (int x = 0; x < picture.width() * 4; ++x) h = (h ^ row[x]) * 1099511628211ull;
    }
    return h;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> store;
    const VideoFrame frame = mixedPicture(c.layout, c.frame.width(), c.frame.height(), true, store, 7);
    PreviewPictureScaler scaler;
    QImage got(c.shown, QImage::Format_RGB32);
    ASSERT_TRUE(scaler.scale(frame, pictureFilter(c.frame, c.shown), got));
    EXPECT_EQ(digest(got), c.digest) << std::hex << digest(got);
    if (wideKernelsAvailable()) {
      setWideKernelsEnabled(false);
      QImage plain(c.shown, QImage::Format_RGB32);
      ASSERT_TRUE(PreviewPictureScaler().scale(frame, pictureFilter(c.frame, c.shown), plain));
      setWideKernelsEnabled(true);
      EXPECT_TRUE(plain == got);
    }
  }
}

// A frame composed for the view (its sides rounded down to even, so a
// pixel or two short of the aspect's fit) is shown at its own size, its
// picture the frame's samples converted, not resampled by a hair; a frame
// further short, or larger than the view, is fitted.
TEST(ViewerPicture, AFrameMadeForTheViewIsShownAtItsOwnSize) {
  const YuvLayout layout{8, 1, 1, false, MatrixCoefficients::bt709, false};
  struct Case {
    const char* name;
    QSize frame, view, shown;
  };
  const Case cases[] = {
      {"made for the editor's viewer", {896, 504}, {898, 505}, {896, 504}},
      {"its own size", {642, 362}, {642, 362}, {642, 362}},
      {"further short of the fit", {890, 500}, {898, 505}, {898, 505}},
      {"larger than the view", {898, 506}, {898, 505}, {896, 505}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> store;
    const VideoFrame frame = mixedPicture(layout, c.frame.width(), c.frame.height(), true, store, 5);
    const QImage got = PreviewPictureMaker().picture(frame, c.view.width(), c.view.height());
    ASSERT_EQ(got.size(), c.shown);
    if (c.shown == c.frame) {
      QImage own(c.frame, QImage::Format_RGB32);
      ASSERT_TRUE(PreviewPictureScaler().scale(frame, pictureFilter(c.frame, c.frame), own));
      EXPECT_TRUE(own == got);
    }
  }
}

// A maker draws each picture into one it keeps: a picture still held (on
// screen, being painted) keeps its pixels while the next ones are made,
// however many are out, on both planar paths.
TEST(ViewerPicture, PicturesStillHeldAreNeverDrawnOver) {
  const YuvLayout layout{8, 1, 1, false, MatrixCoefficients::bt709, false};
  std::vector<uint16_t> storeA, storeB;
  const VideoFrame a = mixedPicture(layout, 1920, 1080, false, storeA, 3);
  const VideoFrame b = mixedPicture(layout, 1920, 1080, false, storeB, 11);
  for (const auto path : {PreviewPictureMaker::PlanarPath::scaler, PreviewPictureMaker::PlanarPath::swscale}) {
    SCOPED_TRACE(path == PreviewPictureMaker::PlanarPath::scaler ? "scaler" : "swscale");
    const QImage wantA = PreviewPictureMaker(path).picture(a, 898, 505).copy();
    const QImage wantB = PreviewPictureMaker(path).picture(b, 898, 505).copy();
    ASSERT_FALSE(wantA == wantB);
    PreviewPictureMaker maker(path);
    std::vector<std::pair<QImage, bool>> held;  // the picture, whether of a
    for (int i = 0; i < 6; ++i) {
      held.emplace_back(maker.picture(i % 2 ? b : a, 898, 505), i % 2 == 0);
      // Let one go, as a viewer does once it shows the next.
      if (i == 2) held.erase(held.begin() + 1);
    }
    for (size_t i = 0; i < held.size(); ++i)
      EXPECT_TRUE(held[i].first == (held[i].second ? wantA : wantB)) << "picture " << i << " was drawn over";
    held.clear();
    EXPECT_TRUE(maker.picture(b, 898, 505) == wantB);
    EXPECT_TRUE(maker.picture(a, 577, 325).size() == QSize(577, 325));
  }
}

}  // namespace
}  // namespace tremvalo::testing
