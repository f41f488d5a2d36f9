// One frame of the caption look preview (600 × 300, the design sections'
// box at display scale 2) and one animated gallery cell (168 × 96), each
// built and drawn as the views do for every tick of their 30 fps loop.
// scripts/bench-captions runs FFmpeg's drawtext over the same sample at the
// preview's type size as the peer.
#include <benchmark/benchmark.h>

#include "GuiBenchmarkMain.h"

#include <QApplication>

#include "views/controls/captions/CaptionAnimatedPreview.h"
#include "views/controls/captions/CaptionPresetGallery.h"
#include "views/controls/captions/CaptionPreviewRender.h"

using namespace tremvalo;

namespace {

void BM_PreviewFrame600x300(benchmark::State& state) {
  CaptionAnimatedPreview::Inputs in;
  in.text = "Субтитри виглядатимуть так";
  in.style.fontSize = 48;
  in.style.shadow.enabled = false;
  in.center = QPointF(0.5, 0.5);
  in.preset = TextAnimation::Preset::wordPop;
  in.canvas = QSizeF(1920, 1080);
  int64_t frame = 0;
  for (auto _ : state) {
    const Clip clip = CaptionAnimatedPreview::previewClip(in);
    QImage image = CaptionPreviewRender::render(clip, frame++ % 54, QSize(600, 300));
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_PreviewFrame600x300)->Unit(benchmark::kMillisecond);

void BM_PresetCell168x96(benchmark::State& state) {
  int64_t frame = 0;
  for (auto _ : state) {
    const Clip clip = CaptionPresetTile::previewClip(TextAnimation::Preset::wordPop, std::nullopt);
    QImage image = CaptionPreviewRender::render(clip, frame++ % 54, QSize(168, 96));
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_PresetCell168x96)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tremvalo::bench::runWithApplication<QApplication>(argc, argv); }
