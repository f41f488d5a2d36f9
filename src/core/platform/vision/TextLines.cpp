#include "core/platform/vision/TextLines.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace tremvalo {

namespace {

TextLines::Box boxOf(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level, double w, double h) {
  int left = 0, top = 0, right = 0, bottom = 0;
  if (!it.BoundingBox(level, &left, &top, &right, &bottom)) return {};
  return {left / w, top / h, (right - left) / w, (bottom - top) / h};
}

QString utf8(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
  std::unique_ptr<char[]> text(it.GetUTF8Text(level));
  return text ? QString::fromUtf8(text.get()) : QString();
}

// One engine per thread, started on the thread's first picture and kept
// for the next ones: loading the language packs costs as much as reading
// a picture.
struct Engine {
  tesseract::TessBaseAPI api;
  bool ready = false;
  Engine() {
    // The recogniser runs its loops on OpenMP teams of its own, sized by
    // the loop, not by the machine. Pictures are read on several threads
    // at once, so each reading keeps to its thread: with dynamic teams and
    // one thread asked for, every team this thread starts has one member.
    omp_set_dynamic(1);
    omp_set_num_threads(1);
    ready = api.Init(nullptr, "eng+ukr", tesseract::OEM_LSTM_ONLY) == 0;
    if (!ready) return;
    api.SetVariable("debug_file", "/dev/null");
    api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  }
};

// Set once the process begins to exit. The recogniser's shared caches
// (its dictionaries) are statics of the library, destroyed by exit(); a
// worker thread of a pool can outlive them and end afterwards, and its
// engine must then be let go unread rather than destroyed into freed
// memory. The handler is registered after the first engine started, so
// exit() runs it before it destroys what that start made.
std::atomic<bool> gExiting{false};

struct EngineSlot {
  Engine* engine = nullptr;
  ~EngineSlot() {
    if (!gExiting.load()) delete engine;
  }
};

Engine& threadEngine() {
  thread_local EngineSlot slot;
  if (!slot.engine) {
    slot.engine = new Engine;
    static const bool registered = [] { return std::atexit([] { gExiting.store(true); }) == 0; }();
    (void)registered;
  }
  return *slot.engine;
}

}  // namespace

bool TextLines::prepare() { return threadEngine().ready; }

std::vector<TextLines::Line> TextLines::read(const QImage& picture) {
  std::vector<Line> lines;
  if (picture.isNull()) return lines;
  Engine& engine = threadEngine();
  if (!engine.ready) return lines;
  tesseract::TessBaseAPI& api = engine.api;
  const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
  api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
  // The engine forgets the picture and its results however this returns.
  struct Cleared {
    tesseract::TessBaseAPI& api;
    ~Cleared() { api.Clear(); }
  } cleared{api};
  if (api.Recognize(nullptr) != 0) return lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it || it->Empty(tesseract::RIL_TEXTLINE)) return lines;
  const double w = gray.width(), h = gray.height();
  // One walk over the characters; a new line or word starts where the
  // iterator says so.
  Line line;
  auto flush = [&] {
    while (!line.symbols.empty() && line.symbols.back().text == " ") line.symbols.pop_back();
    if (line.symbols.empty()) return;
    QString joined;
    for (const Symbol& s : line.symbols) joined += s.text;
    line.text = joined.toStdString();
    lines.push_back(std::move(line));
    line = Line{};
  };
  do {
    if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
      flush();
      line.confidence = it->Confidence(tesseract::RIL_TEXTLINE) / 100.0;
      line.rect = boxOf(*it, tesseract::RIL_TEXTLINE, w, h);
    } else if (it->IsAtBeginningOf(tesseract::RIL_WORD) && !line.symbols.empty()) {
      line.symbols.push_back({" ", {}});
    }
    const QString symbol = utf8(*it, tesseract::RIL_SYMBOL);
    if (!symbol.trimmed().isEmpty()) line.symbols.push_back({symbol, boxOf(*it, tesseract::RIL_SYMBOL, w, h)});
  } while (it->Next(tesseract::RIL_SYMBOL));
  flush();
  return lines;
}

}  // namespace tremvalo
