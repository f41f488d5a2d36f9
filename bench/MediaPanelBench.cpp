// The media tab on a library of 5,000 assets with 2,000 clips on the active
// timeline. Each figure has a peer in the same run: the first show and a
// scroll frame against Qt's own virtual list view over the same 5,000
// names, sortAndFilter by name against a plain stable sort of the names,
// and the rubber band's hit test against a bare loop over the same
// rectangles. The targets: first show < 100 ms, a scroll frame < 16 ms,
// sortAndFilter < 5 ms, the hit test < 1 ms.
#include <benchmark/benchmark.h>

#include "GuiBenchmarkMain.h"

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "core/models/MediaAsset.h"
#include "core/platform/defaults/UserDefaults.h"
#include "session/editor/EditorViewModel.h"
#include "views/media/library/MediaGridView.h"
#include "views/media/library/MediaTab.h"

using namespace tremvalo;

namespace {

constexpr int kAssets = 5000;
constexpr int kClips = 2000;

struct Library {
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("preferences.json")};
  std::unique_ptr<EditorViewModel> vm;
  QStringList names;

  Library() {
    SessionServices services;
    services.defaults = &defaults;
    vm = std::make_unique<EditorViewModel>(std::move(services));
    std::vector<MediaAssetRef> assets;
    for (int i = 0; i < kAssets; ++i) {
      const std::string id = "asset-" + std::to_string(i);
      const std::string name = "Clip " + std::to_string((i * 7919) % kAssets);
      auto a = std::make_shared<MediaAsset>(id, QUrl::fromLocalFile(QString::fromStdString("/media/" + id + ".mp4")),
                                            i % 3 ? ClipType::video : ClipType::audio, name, 1 + i % 60);
      QImage thumb(160, 90, QImage::Format_RGB32);
      thumb.fill(QColor::fromHsv(i % 360, 180, 200));
      a->setThumbnail(thumb);
      assets.push_back(a);
      names << QString::fromStdString(name);
    }
    Timeline t;
    t.id = "T";
    Track track;
    track.type = ClipType::video;
    for (int i = 0; i < kClips; ++i) {
      Clip c;
      c.id = "c" + std::to_string(i);
      c.mediaRef = "asset-" + std::to_string(i);
      c.mediaType = ClipType::video;
      c.startFrame = i * 30;
      c.durationFrames = 30;
      track.clips.push_back(c);
    }
    t.tracks = {track};
    vm->setTimelines({t});
    vm->setActiveTimelineId("T");
    vm->setMediaAssets(std::move(assets));
  }
};

Library& library() {
  static Library lib;
  return lib;
}

// Qt's own virtual list over the library's names, shown at the tab's size.
struct ListPeer {
  QStringListModel model{library().names};
  QListView view;
  ListPeer() {
    view.setViewMode(QListView::IconMode);
    view.setUniformItemSizes(true);
    view.setModel(&model);
    view.resize(420, 900);
    view.show();
    QCoreApplication::processEvents();
  }
};

void BM_FirstShow_MediaTab(benchmark::State& state) {
  for (auto _ : state) {
    MediaTab tab(*library().vm);
    tab.resize(420, 900);
    tab.show();
    QCoreApplication::processEvents();
    tab.grid()->viewport()->repaint();
  }
}

void BM_FirstShow_QListViewPeer(benchmark::State& state) {
  for (auto _ : state) {
    ListPeer peer;
    peer.view.viewport()->repaint();
  }
}

void BM_ScrollFrame_MediaTab(benchmark::State& state) {
  MediaTab tab(*library().vm);
  tab.resize(420, 900);
  tab.show();
  QCoreApplication::processEvents();
  QScrollBar* bar = tab.grid()->verticalScrollBar();
  int v = 0;
  for (auto _ : state) {
    v = (v + 97) % std::max(1, bar->maximum());
    bar->setValue(v);
    tab.grid()->viewport()->repaint();
  }
}

void BM_ScrollFrame_QListViewPeer(benchmark::State& state) {
  ListPeer peer;
  QScrollBar* bar = peer.view.verticalScrollBar();
  int v = 0;
  for (auto _ : state) {
    v = (v + 97) % std::max(1, bar->maximum());
    bar->setValue(v);
    peer.view.viewport()->repaint();
  }
}

void BM_SortAndFilter_ByName(benchmark::State& state) {
  MediaTabState tab(*library().vm);
  tab.setSortMode(MediaTabState::SortMode::name);
  for (auto _ : state) benchmark::DoNotOptimize(tab.sortAndFilter(library().vm->mediaAssets()));
}

void BM_SortAndFilter_DateAddedWithSearch(benchmark::State& state) {
  MediaTabState tab(*library().vm);
  tab.setSearchQuery("clip 1");
  for (auto _ : state) benchmark::DoNotOptimize(tab.sortAndFilter(library().vm->mediaAssets()));
}

void BM_SortNames_PlainPeer(benchmark::State& state) {
  for (auto _ : state) {
    QStringList copy = library().names;
    std::stable_sort(copy.begin(), copy.end(),
                     [](const QString& l, const QString& r) { return l.compare(r, Qt::CaseInsensitive) < 0; });
    benchmark::DoNotOptimize(copy);
  }
}

void BM_MarqueeHitTest(benchmark::State& state) {
  MediaTabState tab(*library().vm);
  tab.setViewMode(MediaTabState::ViewMode::flat);
  const auto grid = tab.layout(420);
  const QPointF start(2, 2);
  double y = 300;
  for (auto _ : state) {
    y = y > 4000 ? 300 : y + 37;
    tab.marqueeChanged(start, QPointF(400, y), false, grid.frames);
  }
  tab.marqueeEnded();
}

void BM_HitTest_BareLoopPeer(benchmark::State& state) {
  MediaTabState tab(*library().vm);
  tab.setViewMode(MediaTabState::ViewMode::flat);
  const auto grid = tab.layout(420);
  double y = 300;
  for (auto _ : state) {
    y = y > 4000 ? 300 : y + 37;
    const QRectF band(2, 2, 398, y);
    int hits = 0;
    for (const auto& [k, r] : grid.frames) hits += r.intersects(band);
    benchmark::DoNotOptimize(hits);
  }
}

}  // namespace

BENCHMARK(BM_FirstShow_MediaTab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstShow_QListViewPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollFrame_MediaTab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollFrame_QListViewPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortAndFilter_ByName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortAndFilter_DateAddedWithSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortNames_PlainPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarqueeHitTest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HitTest_BareLoopPeer)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return tremvalo::bench::runWithApplication<QApplication>(argc, argv); }
