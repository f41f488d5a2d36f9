// The generation panel over a 60-model catalogue (20 of each kind). A
// prompt keystroke with twelve references loaded and the mention list
// open runs against the same keystroke into a bare QPlainTextEdit; the
// panel's first show runs against the first show of a bare column with a
// text editor and a dozen labels. The targets: a keystroke < 2 ms with no
// widget created (the counter widgetsCreated stays 0), the first show
// < 50 ms.
#include <benchmark/benchmark.h>

#include "GuiBenchmarkMain.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "core/models/MediaAsset.h"
#include "core/platform/defaults/UserDefaults.h"
#include "engine/generation/ModelCatalog.h"
#include "session/editor/EditorViewModel.h"
#include "views/generation/GenerationView.h"

using namespace tremvalo;

namespace {

CatalogEntry entry(std::string id, CatalogEntry::UICapabilities caps) {
  CatalogEntry e;
  e.id = id;
  e.displayName = "Model " + id;
  e.kind = static_cast<CatalogEntry::Kind>(caps.index());
  e.uiCapabilities = std::move(caps);
  return e;
}

struct Fixture {
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("preferences.json")};
  std::unique_ptr<EditorViewModel> vm;

  Fixture() {
    SessionServices services;
    services.defaults = &defaults;
    vm = std::make_unique<EditorViewModel>(std::move(services));
    std::vector<CatalogEntry> entries;
    for (int i = 0; i < 20; ++i) {
      VideoCaps v;
      v.durations = {5, 10};
      v.aspectRatios = {"16:9", "9:16", "1:1"};
      v.resolutions = std::vector<std::string>{"720p", "1080p"};
      v.maxReferenceImages = 6;
      v.maxReferenceVideos = 6;
      v.referenceTagNoun = "Image";
      entries.push_back(entry("video-" + std::to_string(i), v));
      ImageCaps im;
      im.aspectRatios = {"1:1", "16:9"};
      im.maxImages = 4;
      entries.push_back(entry("image-" + std::to_string(i), im));
      AudioCaps a;
      a.category = i % 2 ? "music" : "tts";
      entries.push_back(entry("audio-" + std::to_string(i), a));
    }
    ModelCatalog::shared().fill(entries);
  }
};

void BM_PromptKeystroke_Panel(benchmark::State& state) {
  Fixture f;
  GenerationView view(*f.vm, 800);
  view.resize(460, 600);
  view.show();
  GenerationViewState& s = view.state();
  s.selectedType = generation::GenerationType::video;
  for (int i = 0; i < 6; ++i) {
    s.refVideos.push_back(std::make_shared<MediaAsset>("V" + std::to_string(i), QUrl(), ClipType::video, "v", 2));
    s.refImages.push_back(std::make_shared<MediaAsset>("I" + std::to_string(i), QUrl(), ClipType::image, "i", 0));
  }
  view.refresh();
  QTest::keyClicks(view.promptEdit(), "a shot of @");
  QApplication::processEvents();
  const auto before = QApplication::allWidgets().size();
  bool add = true;
  for (auto _ : state) {
    QTest::keyClick(view.promptEdit(), add ? Qt::Key_V : Qt::Key_Backspace);
    add = !add;
  }
  state.counters["widgetsCreated"] = static_cast<double>(QApplication::allWidgets().size() - before);
  state.counters["mentionListOpen"] = view.mentionList()->isVisible() ? 1 : 0;
}
BENCHMARK(BM_PromptKeystroke_Panel)->Unit(benchmark::kMicrosecond);

void BM_PromptKeystroke_BareEditor(benchmark::State& state) {
  QPlainTextEdit edit;
  edit.resize(440, 80);
  edit.show();
  QTest::keyClicks(&edit, "a shot of @");
  bool add = true;
  for (auto _ : state) {
    QTest::keyClick(&edit, add ? Qt::Key_V : Qt::Key_Backspace);
    add = !add;
  }
}
BENCHMARK(BM_PromptKeystroke_BareEditor)->Unit(benchmark::kMicrosecond);

void BM_FirstShow_Panel(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    GenerationView view(*f.vm, 800);
    view.resize(460, 600);
    view.show();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_FirstShow_Panel)->Unit(benchmark::kMillisecond);

void BM_FirstShow_BareColumn(benchmark::State& state) {
  for (auto _ : state) {
    QWidget w;
    auto* column = new QVBoxLayout(&w);
    column->addWidget(new QPlainTextEdit);
    for (int i = 0; i < 12; ++i) column->addWidget(new QLabel(QStringLiteral("Label %1").arg(i)));
    w.resize(460, 600);
    w.show();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_FirstShow_BareColumn)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tremvalo::bench::runWithApplication<QApplication>(argc, argv); }
