#pragma once
// A session on a small project with an undo manager set up as a document
// sets it (registrations of one main-loop turn form one step), a counting
// preview engine and beep, and the checks every structural-edit test
// repeats: edit, undo and redo against the exact JSON of the timelines,
// with a consistency check of every timeline in every state. Each user
// command runs in a turn of its own (command(), roundTrip, expectNoStep).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/models/MediaAsset.h"
#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/undo/UndoManager.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::test {

class CountingEngine : public VideoEngine {
 public:
  void rebuild() override { ++rebuilds; }
  void refreshVisuals() override { ++refreshes; }
  void prepareFrame(Timeline proposal) override { prepared.push_back(std::move(proposal)); }
  int rebuilds = 0;
  int refreshes = 0;
  std::vector<Timeline> prepared;
};

class CountingBeep : public SystemBeep {
 public:
  void beep() override { ++beeps; }
  int beeps = 0;
};

inline Clip clipOf(const std::string& id, ClipType type, int64_t start, int64_t duration) {
  Clip c;
  c.id = id;
  c.mediaRef = "media-" + id;
  c.mediaType = type;
  c.sourceClipType = type;
  c.startFrame = start;
  c.durationFrames = duration;
  return c;
}

inline Track trackOf(const std::string& id, ClipType type, std::vector<Clip> clips = {}) {
  Track t;
  t.id = id;
  t.type = type;
  t.clips = std::move(clips);
  return t;
}

inline std::string jsonOfTimelines(const std::vector<Timeline>& timelines) {
  std::string out;
  for (const Timeline& t : timelines) out += toJson(t).dump() + "\n";
  return out;
}

// Ids unique, visual tracks above audio tracks, every clip on a track of
// its kind, at least a frame long, fades within it and, unless overlaps
// are expected, clips of a track in order without overlap.
inline void expectConsistent(const Timeline& t, bool allowOverlap = false) {
  std::set<std::string> ids;
  bool audioSeen = false;
  for (const Track& track : t.tracks) {
    EXPECT_TRUE(ids.insert(track.id).second) << "track id repeated: " << track.id;
    const bool audio = track.type == ClipType::audio;
    EXPECT_FALSE(audioSeen && !audio) << "visual track " << track.id << " below an audio track";
    audioSeen = audioSeen || audio;
    int64_t end = INT64_MIN;
    for (const Clip& c : track.clips) {
      EXPECT_TRUE(ids.insert(c.id).second) << "clip id repeated: " << c.id;
      EXPECT_TRUE(isCompatible(c.mediaType, track.type)) << c.id << " on track " << track.id;
      if (!allowOverlap) EXPECT_GE(c.startFrame, end) << c.id << " overlaps its neighbour";
      EXPECT_GE(c.durationFrames, 1) << c.id;
      EXPECT_GE(c.fadeInFrames, 0) << c.id;
      EXPECT_GE(c.fadeOutFrames, 0) << c.id;
      EXPECT_LE(c.fadeInFrames + c.fadeOutFrames, c.durationFrames) << c.id;
      end = c.startFrame + c.durationFrames;
    }
  }
}

class StructuralTest : public ::testing::Test {
 protected:
  StructuralTest() : StructuralTest(nullptr) {}
  // A session whose media visual cache is the given one (masks, samples).
  explicit StructuralTest(std::unique_ptr<MediaVisualCache> visualCache)
      : defaults_(dir_.filePath("preferences.json")), vm_(services(std::move(visualCache))) {
    QObject::connect(&undo_, &UndoManager::changeCountChanged, [this](UndoManager::ChangeKind kind) {
      if (kind == UndoManager::ChangeKind::done) ++steps_;
    });
    Timeline a;
    a.id = "A";
    a.name = "Main";
    Timeline b;
    b.id = "B";
    b.name = "Second";
    b.tracks = {trackOf("TB", ClipType::video, {clipOf("b1", ClipType::video, 0, 50)})};
    vm_.setTimelines({a, b});
    vm_.setActiveTimelineId("A");
    vm_.setOpenTimelineIds({"A"});
    vm_.setUndoManager(&undo_);
    vm_.setVideoEngine(engine_);
  }

  // One user command: it runs, then control returns to the event loop,
  // which closes the step its turn collected.
  void command(const std::function<void()>& run) {
    run();
    endTurn();
  }
  static void endTurn() { QCoreApplication::sendPostedEvents(); }

  EditorViewModel& vm() { return vm_; }
  const EditorViewModel& vm() const { return vm_; }
  UndoManager& undo() { return undo_; }
  CountingEngine& engine() { return *engine_; }
  int beeps() const { return beep_->beeps; }
  int steps() const { return steps_; }
  std::string undoName() const { return undo_.undoActionName().toStdString(); }

  void setTracks(std::vector<Track> tracks) {
    vm_.mutateActiveTimeline([&](Timeline& t) { t.tracks = std::move(tracks); });
  }
  const Timeline& active() const { return vm_.activeTimeline(); }
  const Track& track(size_t i) const { return vm_.activeTimeline().tracks.at(i); }
  Clip clip(const std::string& id) const {
    auto c = vm_.clipFor(id);
    EXPECT_TRUE(c.has_value()) << id;
    return c.value_or(Clip{});
  }
  bool has(const std::string& id) const { return vm_.findClip(id).has_value(); }
  std::string json() const { return jsonOfTimelines(vm_.timelines()); }
  void checkAll(bool allowOverlap = false) const {
    for (const Timeline& t : vm_.timelines()) expectConsistent(t, allowOverlap);
  }

  // A library asset registered with the session.
  MediaAssetRef asset(const std::string& id, ClipType type, double seconds, bool hasAudio = false) {
    auto a = std::make_shared<MediaAsset>(id, QUrl::fromLocalFile("/media/" + QString::fromStdString(id)), type,
                                          "Asset " + id, seconds);
    a->setHasAudio(hasAudio);
    a->setSourceWidth(1920);
    a->setSourceHeight(1080);
    std::vector<MediaAssetRef> all = vm_.mediaAssets();
    all.push_back(a);
    vm_.setMediaAssets(all);
    return a;
  }

  // Edit, then undo and redo twice: each state's exact JSON comes back,
  // every state is consistent, and the step keeps its name. Returns the
  // JSON after the edit.
  std::string roundTrip(const std::function<void()>& edit, const std::string& name, bool allowOverlap = false) {
    return roundTripNamed(edit, name, name, allowOverlap);
  }
  // The same for a step that its caller renamed: undo and redo carry the
  // name its records give it (none: not checked).
  std::string roundTripNamed(const std::function<void()>& edit, const std::string& name,
                             const std::optional<std::string>& recordName, bool allowOverlap = false) {
    checkAll(allowOverlap);
    const std::string before = json();
    const int stepsBefore = steps_;
    command(edit);
    const std::string after = json();
    EXPECT_NE(after, before) << "the edit changed nothing";
    EXPECT_EQ(steps_, stepsBefore + 1) << "one edit, one step";
    EXPECT_EQ(undoName(), name);
    checkAll(allowOverlap);
    for (int round = 0; round < 2; ++round) {
      EXPECT_TRUE(undo_.undo());
      EXPECT_EQ(json(), before);
      if (recordName) EXPECT_EQ(undo_.redoActionName().toStdString(), *recordName);
      checkAll(allowOverlap);
      EXPECT_TRUE(undo_.redo());
      EXPECT_EQ(json(), after);
      if (recordName) EXPECT_EQ(undoName(), *recordName);
      checkAll(allowOverlap);
    }
    return after;
  }

  // The edit changes nothing and records nothing.
  void expectNoStep(const std::function<void()>& edit) {
    const std::string before = json();
    const int stepsBefore = steps_;
    const std::string nameBefore = undoName();
    command(edit);
    EXPECT_EQ(json(), before);
    EXPECT_EQ(steps_, stepsBefore);
    EXPECT_EQ(undoName(), nameBefore);
  }

 private:
  SessionServices services(std::unique_ptr<MediaVisualCache> visualCache) {
    SessionServices s;
    s.mediaVisualCache = std::move(visualCache);
    s.defaults = &defaults_;
    s.beep = beep_;
    return s;
  }

  QTemporaryDir dir_;
  UserDefaults defaults_;
  std::shared_ptr<CountingBeep> beep_ = std::make_shared<CountingBeep>();
  UndoManager undo_;
  std::shared_ptr<CountingEngine> engine_ = std::make_shared<CountingEngine>();
  EditorViewModel vm_;
  int steps_ = 0;
};

}  // namespace tremvalo::test
