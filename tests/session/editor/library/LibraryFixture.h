#pragma once
// A session with the production undo manager (steps grouped by event), the
// FFmpeg prober, a recording preview engine and visual cache, and media
// files made by ffmpeg once per run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/media/IoFixtures.h"
#include "core/platform/undo/UndoManager.h"
#include "session/document/FfmpegMediaMetadataSource.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::test {

using tremvalo::testing::TempDir;

struct EngineRecord {
  int rebuilds = 0;
  int refreshes = 0;
  std::vector<std::string> previewed;
  std::vector<std::pair<int64_t, PreviewSeekMode>> seeks;
  std::vector<std::string> activated;
};

class RecordingEngine : public VideoEngine {
 public:
  explicit RecordingEngine(std::shared_ptr<EngineRecord> r) : r_(std::move(r)) {}
  void rebuild() override { ++r_->rebuilds; }
  void refreshVisuals() override { ++r_->refreshes; }
  void seek(int64_t frame, PreviewSeekMode mode) override { r_->seeks.emplace_back(frame, mode); }
  void activateTab(const PreviewTab& tab) override { r_->activated.push_back(tab.id()); }
  void previewAsset(const MediaAssetRef& asset) override { r_->previewed.push_back(asset->id()); }

 private:
  std::shared_ptr<EngineRecord> r_;
};

// "waveform:<id>", "strip:<id>", "image:<id>", "invalidate:<id>",
// "index:<id>" in call order.
struct VisualRecord {
  std::vector<std::string> calls;
};

class RecordingVisuals : public MediaVisualCache {
 public:
  explicit RecordingVisuals(std::shared_ptr<VisualRecord> r) : r_(std::move(r)) {}
  void generateWaveform(const MediaAssetRef& a) override { r_->calls.push_back("waveform:" + a->id()); }
  void generateVideoThumbnails(const MediaAssetRef& a) override { r_->calls.push_back("strip:" + a->id()); }
  void generateImageThumbnail(const MediaAssetRef& a) override { r_->calls.push_back("image:" + a->id()); }
  void invalidate(const std::string& id) override { r_->calls.push_back("invalidate:" + id); }

 private:
  std::shared_ptr<VisualRecord> r_;
};

class RecordingIndex : public SearchIndexCoordinator {
 public:
  explicit RecordingIndex(std::shared_ptr<VisualRecord> r) : r_(std::move(r)) {}
  void schedule(const MediaAssetRef& a) override { r_->calls.push_back("index:" + a->id()); }

 private:
  std::shared_ptr<VisualRecord> r_;
};

// A generation service whose reruns answer with the results or the
// failure a test sets.
struct GenerationScript {
  std::vector<MediaAssetRef> results;
  bool fail = false;
  int reruns = 0;
  std::vector<GenerationRequest> requests;
};

class ScriptedGeneration : public GenerationService {
 public:
  explicit ScriptedGeneration(std::shared_ptr<GenerationScript> s) : s_(std::move(s)) {}
  std::string generate(GenerationRequest request, EditorViewModel&, ResultHandler onResult,
                       FailureHandler onFailure) override {
    ++s_->reruns;
    s_->requests.push_back(request);
    if (s_->fail) {
      onFailure();
      return {};
    }
    for (const MediaAssetRef& r : s_->results) onResult(r);
    return "placeholder";
  }

 private:
  std::shared_ptr<GenerationScript> s_;
};

struct FakeAccount : AccountState {
  bool user = false, token = false, misconfigured = false;
  bool hasUser() const override { return user; }
  bool hasToken() const override { return token; }
  bool isMisconfigured() const override { return misconfigured; }
};

// Media shared by every test of the run.
struct LibraryMedia {
  TempDir dir;
  std::string clipMov;  // 2.5 s, 1280x720, 30 fps, with sound
  std::string tone;     // 1 s wav
  std::string still;    // 64x36 png
  LibraryMedia() {
    clipMov = tremvalo::testing::makeMedia(
        dir, "clip.MOV",
        {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=2.5", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=2.5",
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    tone = tremvalo::testing::makeMedia(dir, "tone.wav",
                                        {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=1", "-c:a", "pcm_s16le"});
    still = tremvalo::testing::makeMedia(dir, "still.png",
                                         {"-f", "lavfi", "-i", "color=c=0x3060C0:s=64x36", "-frames:v", "1"});
  }
};

inline LibraryMedia& libraryMedia() {
  static LibraryMedia* media = new LibraryMedia();
  return *media;
}

inline QUrl fileUrl(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

class LibraryTest : public ::testing::Test {
 protected:
  LibraryTest() : vm_(services()) {
    vm_.importMetadataSource = std::make_shared<FfmpegMediaMetadataSource>();
    vm_.setUndoManager(&undo_);
    vm_.setVideoEngine(std::make_shared<RecordingEngine>(engine_));
    QObject::connect(&undo_, &UndoManager::changeCountChanged, [this](UndoManager::ChangeKind kind) {
      if (kind == UndoManager::ChangeKind::done) ++steps_;
    });
  }

  SessionServices services() {
    SessionServices s;
    s.mediaVisualCache = std::make_unique<RecordingVisuals>(visuals_);
    s.searchIndex = std::make_unique<RecordingIndex>(visuals_);
    s.generationService = std::make_unique<ScriptedGeneration>(generation_);
    s.account = account_;
    return s;
  }

  // Lets posted work run and the event's undo group close.
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  static bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    return QTest::qWaitFor(done, ms) && (settle(), true);
  }

  // A library asset without a file behind it.
  MediaAssetRef asset(const std::string& id, ClipType type, std::optional<std::string> folderId = std::nullopt) {
    auto a = std::make_shared<MediaAsset>(id, QUrl::fromLocalFile("/media/" + QString::fromStdString(id) + ".mov"),
                                          type, "Asset " + id, 5.0);
    a->setFolderId(folderId);
    vm_.importMediaAsset(a, false);
    return a;
  }

  std::string undoName() const { return undo_.undoActionName().toStdString(); }
  std::string redoName() const { return undo_.redoActionName().toStdString(); }

  EditorViewModel& vm() { return vm_; }
  UndoManager& undo() { return undo_; }
  EngineRecord& engine() { return *engine_; }
  std::vector<std::string>& visualCalls() { return visuals_->calls; }
  int steps() const { return steps_; }

  std::shared_ptr<EngineRecord> engine_ = std::make_shared<EngineRecord>();
  std::shared_ptr<VisualRecord> visuals_ = std::make_shared<VisualRecord>();
  std::shared_ptr<GenerationScript> generation_ = std::make_shared<GenerationScript>();
  std::shared_ptr<FakeAccount> account_ = std::make_shared<FakeAccount>();
  UndoManager undo_;
  EditorViewModel vm_;
  int steps_ = 0;
};

}  // namespace tremvalo::test
