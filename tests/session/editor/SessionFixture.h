/*
 * Runs each test against a fresh EditorViewModel that owns its fake services, while raw pointers
 * in the fixture keep those fakes readable. Calls flow from the session into the fakes, which
 * record or count them; the engine fake also writes playback state back. A session built by
 * makeSession() has neither engine nor undo manager, so attachEngine() and attachUndo() must be
 * called again after each rebuild. The builders nest clips in tracks and tracks in timelines, and
 * load() hands the result to the session as a project file.
 */
#pragma once
// A session wired to recording fakes of its neighbours, a private
// preferences file and a real undo manager, plus small builders.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QColor>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/models/MediaAsset.h"
#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/undo/UndoManager.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::testing {

// The preview engine as the session sees it. Like the real one, pausing
// and resuming set the session's isPlaying.
struct FakeVideoEngine : VideoEngine {
  // Becomes null by itself when the session is destroyed, so a late pause or resume is still
  // recorded but touches nothing.
  QPointer<EditorViewModel> session;
  std::vector<std::string> calls;  // "rebuild", "refreshVisuals", "pause", ...
  std::vector<std::pair<int64_t, PreviewSeekMode>> seeks;
  std::vector<std::string> activatedTabs;
  std::vector<std::string> droppedCaches;

  void rebuild() override { calls.push_back("rebuild"); }
  void refreshVisuals() override { calls.push_back("refreshVisuals"); }
  void pause() override {
    calls.push_back("pause");
    if (session) session->setIsPlaying(false);
  }
  void resumePlayback() override {
    calls.push_back("resume");
    if (session) session->setIsPlaying(true);
  }
  // Records only: unlike pause and resume, a toggle leaves the session's isPlaying as it was.
  void togglePlayback() override { calls.push_back("toggle"); }
  void seek(int64_t frame, PreviewSeekMode mode) override { seeks.emplace_back(frame, mode); }
  void activateTab(const PreviewTab& tab) override { activatedTabs.push_back(tab.id()); }
  void removeCompositionCacheEntry(const std::string& id) override { droppedCaches.push_back(id); }

  int count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }
};

struct FakeVisualCache : MediaVisualCache {
  // The handler the session registered, kept so that a test can report a speech-analysis count by
  // calling it.
  std::function<void(int64_t)> speechCount;
  int redraws = 0;
  int tintSyncs = 0;
  void setSpeakerTints(std::map<int64_t, QColor>) override { ++tintSyncs; }
  void setSpeechAnalyzingCountHandler(std::function<void(int64_t)> h) override { speechCount = std::move(h); }
  void redrawTimelineView() override { ++redraws; }
};

struct FakeSearchIndex : SearchIndexCoordinator {
  std::function<std::vector<MediaAssetRef>()> provider;
  void setAssetsProvider(std::function<std::vector<MediaAssetRef>()> p) override { provider = std::move(p); }
};

struct FakeAgent : AgentService {
  EditorViewModel* editor = nullptr;
  int64_t sessions = 0;
  void setEditor(EditorViewModel* e) override { editor = e; }
  int64_t sessionCount() const override { return sessions; }
};

struct FakeBeep : SystemBeep {
  int beeps = 0;
  void beep() override { ++beeps; }
};

// Ends the main-loop turn: closes the undo manager's implicit group and
// runs what was posted.
inline void endTurn() { QCoreApplication::processEvents(); }

// Owns whatever the session merely points to. Preferences, the beep counter and the undo manager
// persist when makeSession() is called again within a test, so their state carries over; the other
// service fakes are new each time.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { makeSession(); }

  void makeSession() {
    // The old session goes first, while the fakes it owns and the preferences it points to still
    // exist. From here until the assignments below, visualCache, searchIndex and agent dangle.
    vm.reset();
    SessionServices services;
    auto cache = std::make_unique<FakeVisualCache>();
    auto search = std::make_unique<FakeSearchIndex>();
    auto agentService = std::make_unique<FakeAgent>();
    // The raw pointers have to be taken before the moves below empty the unique_ptrs. They are
    // valid only as long as the session that owns the fakes.
    visualCache = cache.get();
    searchIndex = search.get();
    agent = agentService.get();
    services.mediaVisualCache = std::move(cache);
    services.searchIndex = std::move(search);
    services.agentService = std::move(agentService);
    services.beep = beep;
    services.defaults = &defaults;
    vm = std::make_unique<EditorViewModel>(std::move(services));
  }

  // Engine and undo manager are attached on demand, as the preview view
  // and the document do.
  FakeVideoEngine& attachEngine() {
    // The fixture shares ownership of the engine, so its recorded calls can still be read after
    // vm.reset().
    engine = std::make_shared<FakeVideoEngine>();
    engine->session = vm.get();
    vm->setVideoEngine(engine);
    return *engine;
  }
  UndoManager& attachUndo() {
    vm->setUndoManager(&undo);
    return undo;
  }

  // Undo / redo as the menu does them: after the edit's turn has ended.
  void undoStep() {
    endTurn();
    // A failed ASSERT here leaves only this helper; the calling test carries on.
    ASSERT_TRUE(undo.undo());
  }
  void redoStep() {
    endTurn();
    ASSERT_TRUE(undo.redo());
  }

  // Declaration order matters: defaults builds its path from dir, and vm comes last so that it is
  // destroyed first, before the preferences, undo manager and engine it uses.
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("preferences.json")};
  std::shared_ptr<FakeBeep> beep = std::make_shared<FakeBeep>();
  UndoManager undo;
  FakeVisualCache* visualCache = nullptr;
  FakeSearchIndex* searchIndex = nullptr;
  FakeAgent* agent = nullptr;
  std::shared_ptr<FakeVideoEngine> engine;
  std::unique_ptr<EditorViewModel> vm;
};

// ---- Builders ----

inline Clip clip(std::string id, int64_t start, int64_t duration, std::string mediaRef = "m1") {
  // The default mediaRef equals the default AssetSpec id, so clip("a", 0, 30) refers to asset({})
  // without naming either.
  Clip c;
  c.id = std::move(id);
  c.startFrame = start;
  c.durationFrames = duration;
  c.mediaRef = std::move(mediaRef);
  return c;
}

inline Track track(ClipType type, std::vector<Clip> clips = {}, std::string id = "") {
  Track t;
  // An empty id keeps whatever id a default-constructed Track has, instead of blanking it.
  if (!id.empty()) t.id = std::move(id);
  t.type = type;
  t.clips = std::move(clips);
  return t;
}

inline Timeline timelineNamed(std::string id, std::string name, std::vector<Track> tracks = {}) {
  Timeline t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.tracks = std::move(tracks);
  return t;
}

// Meant for designated initializers, which must follow the declaration order. Width, height and
// fps left unset reach the asset as empty optionals, not as zero.
struct AssetSpec {
  std::string id = "m1";
  ClipType type = ClipType::video;
  double duration = 10;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  std::optional<double> fps;
  bool hasAudio = true;
};

inline MediaAssetRef asset(const AssetSpec& s) {
  // The id doubles as display name and file name: "m1" gives /media/m1. No file is created there.
  auto a = std::make_shared<MediaAsset>(s.id, QUrl::fromLocalFile("/media/" + QString::fromStdString(s.id)),
                                        s.type, s.id, s.duration);
  a->setSourceWidth(s.width);
  a->setSourceHeight(s.height);
  a->setSourceFPS(s.fps);
  a->setHasAudio(s.hasAudio);
  return a;
}

// Loads timelines into the session, the first one active.
inline void load(EditorViewModel& vm, std::vector<Timeline> timelines) {
  ProjectFile file;
  file.timelines = std::move(timelines);
  vm.applyProjectFile(file);
}

inline std::vector<std::string> trackIds(const Timeline& t) {
  std::vector<std::string> ids;
  for (const Track& track : t.tracks) ids.push_back(track.id);
  return ids;
}

}  // namespace tremvalo::testing
