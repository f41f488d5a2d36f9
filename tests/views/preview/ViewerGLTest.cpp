// The viewer's OpenGL drawing against its CPU picture: planar 8-bit and
// 10-bit frames and a packed rgba16 frame, drawn at their own size, match
// PreviewPictureMaker's picture within one code value away from edges.
// Needs an OpenGL context (run under Xvfb; Mesa's software renderer will
// do); skipped where there is none.
#include <gtest/gtest.h>

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "views/preview/PreviewViewGL.h"
#include "views/preview/PreviewViewPicture.h"

namespace tremvalo::testing {
namespace {

// QApplication keeps references to argc and argv, so they are static and live as long as it does.
// The application is created on the first call and is not deleted.
QApplication& app() {
  static int argc = 1;
  static char name[] = "test_preview_viewer_gl";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

// Eight vertical bars of BT.709 colours as a planar frame of `l`, and a
// darker band across the middle.
VideoFrame bars(const YuvLayout& l, int w, int h, std::vector<uint16_t>& store) {
  // Rounds the chroma size up, so that an odd width keeps its last column: 321 at a shift of 1
  // gives 161, and 320 gives 160.
  const int cw = (w + (1 << l.chromaShiftX) - 1) >> l.chromaShiftX;
  const int ch = (h + (1 << l.chromaShiftY) - 1) >> l.chromaShiftY;
  const int bytes = l.bitDepth > 8 ? 2 : 1;
  // The frame's planes point into `store`, so the caller must keep it alive and unresized while
  // the frame is in use. Its 16-bit elements also keep 10-bit samples aligned.
  store.assign(size_t(w * h + 2 * cw * ch) * 2, 0);
  auto* base = reinterpret_cast<uint8_t*>(store.data());
  // The bar values are 8-bit codes, scaled up for deeper formats: at 10 bits the factor is 4 and
  // 235 becomes 940.
  const double scale = std::ldexp(1.0, l.bitDepth - 8);
  auto put = [&](uint8_t* plane, int stride, int x, int y, double v) {
    const int code = int(std::lround(v * scale));
    if (bytes == 2)
      reinterpret_cast<uint16_t*>(plane + stride * y)[x] = uint16_t(code);
    else
      plane[stride * y + x] = uint8_t(code);
  };
  const double ys[8] = {235, 219, 188, 173, 78, 63, 32, 16}, us[8] = {128, 16, 154, 42, 214, 102, 240, 128},
               vs[8] = {128, 138, 16, 26, 230, 240, 118, 128};
  uint8_t* py = base;
  uint8_t* pu = py + w * h * bytes;
  uint8_t* pv = pu + cw * ch * bytes;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) put(py, w * bytes, x, y, ys[x * 8 / w] * (y > h / 3 && y < h / 2 ? 0.6 : 1));
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      // The chroma column is turned back into a luma column before the bar is chosen, so colour
      // and brightness change at the same place. At width 320, chroma column 20 is luma column 40,
      // the start of bar 1.
      put(pu, cw * bytes, x, y, us[(x << l.chromaShiftX) * 8 / w]);
      put(pv, cw * bytes, x, y, vs[(x << l.chromaShiftX) * 8 / w]);
    }
  VideoFrame f;
  f.width = w;
  f.height = h;
  f.yuv = l;
  f.planes = {py, pu, pv, nullptr};
  f.planeStrides = {w * bytes, cw * bytes, cw * bytes, 0};
  return f;
}

// The largest channel difference among pixels whose neighbours up to 4 away, across and down, have
// the same colour in `want`. Near a bar's edge the two may interpolate chroma differently. The
// border of 4 keeps the lookups inside the image, and both images must be of one size.
int worstAwayFromEdges(const QImage& want, const QImage& got) {
  int worst = 0;
  for (int y = 4; y < want.height() - 4; ++y)
    for (int x = 4; x < want.width() - 4; ++x) {
      bool edge = false;
      for (int d = -4; d <= 4 && !edge; ++d)
        edge = want.pixel(x + d, y) != want.pixel(x, y) || want.pixel(x, y + d) != want.pixel(x, y);
      if (edge) continue;
      const QRgb w = want.pixel(x, y), g = got.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(w) - qRed(g)), std::abs(qGreen(w) - qGreen(g)),
                        std::abs(qBlue(w) - qBlue(g))});
    }
  return worst;
}

TEST(ViewerGL, DrawsThePicturesColoursWithinACodeValue) {
  app();
  {
    // A Qt application has to exist before a context is created, hence the call to app() first.
    // The probe is destroyed at the end of this block, before any view makes its own.
    QOpenGLContext probe;
    if (!probe.create()) GTEST_SKIP() << "no OpenGL context here";
  }
  const int w = 320, h = 180;
  struct Case {
    const char* name;
    YuvLayout layout;
  };
  const std::vector<Case> cases = {
      {"8-bit 4:2:0 BT.709", {8, 1, 1, false, MatrixCoefficients::bt709, false}},
      {"10-bit 4:2:0 BT.2020", {10, 1, 1, false, MatrixCoefficients::bt2020nc, false}},
      {"8-bit 4:4:4 BT.601 full", {8, 0, 0, false, MatrixCoefficients::smpte170m, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> store;
    const VideoFrame frame = bars(c.layout, w, h, store);
    const QImage want = PreviewPictureMaker().picture(frame, w, h);
    ASSERT_FALSE(want.isNull());
    PreviewViewGL view;
    view.resize(w, h);
    view.show(frame);
    const QImage got = view.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_LE(worstAwayFromEdges(want, got), 1);
  }
  // The same bars as a packed rgba16 frame.
  std::vector<uint16_t> store;
  const QImage rgb = PreviewPictureMaker().picture(bars(cases[0].layout, w, h, store), w, h);
  // Widening to 16 bits a channel keeps the 8-bit colours, so the CPU picture serves as both the
  // source and the expected result.
  QImage wide = rgb.convertToFormat(QImage::Format_RGBA64);
  VideoFrame packed;
  packed.width = w;
  packed.height = h;
  packed.format = PixelFormat::rgba16;
  packed.stride = wide.bytesPerLine();
  // The deleter does nothing because `wide` owns the pixels, so `wide` has to outlive the frame
  // and the drawing. At 8 bytes a pixel, a row takes 320 × 8 = 2560 bytes.
  packed.pixels = std::shared_ptr<uint8_t>(wide.bits(), [](uint8_t*) {});
  PreviewViewGL view;
  view.resize(w, h);
  view.show(packed);
  EXPECT_LE(worstAwayFromEdges(rgb, view.grabFramebuffer().convertToFormat(QImage::Format_RGB32)), 1);
}

}  // namespace
}  // namespace tremvalo::testing
