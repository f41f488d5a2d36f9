// The viewer's picture without a GPU: a planar frame made into the opaque
// BGRA picture at the size the viewer shows it, as the player's display
// thread does for every shown frame. The scaler (PreviewPictureScaler,
// bands over the row pool, AVX2) against the accurate swscale pass it
// replaced (SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, one thread),
// on the same frame in one run:
//
//   scaler       the program's path
//   scaler_one   the same on the calling thread alone (what it costs on a
//                machine whose other cores are busy)
//   scaler_plain the same with the plain loops (CPUs without AVX2)
//   swscale      the swscale pass
//
// Frames: 1080p 8-bit 4:2:0 BT.709 (the reference picture's layout) at
// 898 × 505 (the viewer of a 1920 × 1080 window) and 577 × 325 (of a
// 1366 × 768 one), 1080p 10-bit 4:2:0, and 720p 8-bit at 898 × 505 (its
// chroma grows while its luma shrinks), and 898 × 506 at 898 × 505 (the
// frame the player composes for that viewer, even-sized, shown at
// 896 × 505: luma a little smaller, chroma twice as large, both linear).
// One iteration is one picture; the time is wall time.
// scripts/bench-viewer-picture runs it pinned, with the load beside it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/RowPool.h"
#include "views/preview/PreviewViewPicture.h"

using namespace tremvalo;

namespace {

// Smooth gradients with some noise, as a decoded picture has.
struct Frame {
  std::vector<uint16_t> store;
  VideoFrame frame;
};

Frame makeFrame(int w, int h, int depth) {
  Frame f;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const int bytes = depth > 8 ? 2 : 1;
  f.store.assign(size_t(w * h + 2 * cw * ch) * size_t(bytes) / 2 + 8, 0);
  auto* base = reinterpret_cast<uint8_t*>(f.store.data());
  uint32_t state = 55;
  auto noise = [&] {
    state = state * 1664525u + 1013904223u;
    return int(state >> 28);
  };
  const double scale = std::ldexp(1.0, depth - 8);
  auto put = [&](uint8_t* plane, int stride, int x, int y, int v) {
    const int code = int(v * scale);
    if (bytes == 2)
      reinterpret_cast<uint16_t*>(plane + stride * y)[x] = uint16_t(code);
    else
      plane[stride * y + x] = uint8_t(code);
  };
  uint8_t* py = base;
  uint8_t* pu = py + w * h * bytes;
  uint8_t* pv = pu + cw * ch * bytes;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) put(py, w * bytes, x, y, 16 + (x * 7 + y * 3) % 200 + noise());
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      put(pu, cw * bytes, x, y, 60 + (x + 2 * y) % 120 + noise());
      put(pv, cw * bytes, x, y, 180 - (2 * x + y) % 120 + noise());
    }
  f.frame.width = w;
  f.frame.height = h;
  f.frame.yuv = YuvLayout{depth, 1, 1, false, MatrixCoefficients::bt709, false};
  f.frame.planes = {py, pu, pv, nullptr};
  f.frame.planeStrides = {w * bytes, cw * bytes, cw * bytes, 0};
  return f;
}

enum Path { scaler, scalerOne, scalerPlain, swscale };

void BM_ViewerPicture(benchmark::State& state) {
  const Path path = Path(state.range(0));
  const Frame f = makeFrame(int(state.range(1)), int(state.range(2)), int(state.range(3)));
  const int w = int(state.range(4)), h = int(state.range(5));
  PreviewPictureMaker maker(path == swscale ? PreviewPictureMaker::PlanarPath::swscale
                                            : PreviewPictureMaker::PlanarPath::scaler);
  const bool wide = wideKernelsEnabled();
  setWideKernelsEnabled(path != scalerPlain && wide);
  RowsOnThisThread alone(path == scalerOne);
  for (auto _ : state) {
    QImage picture = maker.picture(f.frame, w, h);
    benchmark::DoNotOptimize(picture.constBits());
  }
  setWideKernelsEnabled(wide);
  static const char* names[] = {"scaler", "scaler_one", "scaler_plain", "swscale"};
  state.SetLabel(names[path]);
}

void shapes(benchmark::internal::Benchmark* b) {
  for (const auto& s : std::vector<std::vector<int64_t>>{{1920, 1080, 8, 898, 505},
                                                         {1920, 1080, 8, 577, 325},
                                                         {1920, 1080, 10, 898, 505},
                                                         {1280, 720, 8, 898, 505},
                                                         {898, 506, 8, 898, 505}})
    for (int64_t path : {scaler, scalerOne, scalerPlain, swscale}) b->Args({path, s[0], s[1], s[2], s[3], s[4]});
  b->ArgNames({"path", "w", "h", "bits", "to_w", "to_h"});
  b->Unit(benchmark::kMillisecond);
  b->UseRealTime();
}
BENCHMARK(BM_ViewerPicture)->Apply(shapes);

}  // namespace

BENCHMARK_MAIN();
