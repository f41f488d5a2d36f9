#pragma once
// A session on a small project with an undo manager set up as a document
// sets it (registrations of one main-loop turn form one step) and a
// recording preview engine, plus the checks every transaction test
// repeats: the exact JSON of the timelines and a consistency check of the
// whole timeline. Each user command runs in a turn of its own (command(),
// expectRoundTrip).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/undo/UndoManager.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::test {

class RecordingEngine : public VideoEngine {
 public:
  void rebuild() override { ++rebuilds; }
  void refreshVisuals() override { ++refreshes; }
  void pause() override { ++pauses; }

  int rebuilds = 0;
  int refreshes = 0;
  int pauses = 0;
};

inline Clip makeClip(const std::string& id, ClipType type, int64_t start, int64_t duration) {
  Clip c;
  c.id = id;
  c.mediaRef = type == ClipType::text ? "" : "media-" + id;
  c.mediaType = type;
  c.sourceClipType = type;
  c.startFrame = start;
  c.durationFrames = duration;
  if (type == ClipType::text) c.textContent = "Hello";
  return c;
}

inline Track makeTrack(const std::string& id, ClipType type, std::vector<Clip> clips) {
  Track t;
  t.id = id;
  t.type = type;
  t.clips = std::move(clips);
  return t;
}

// Timeline "A": v1 0..100, v2 100..200 on a video track; t1 0..60 on a
// text track; a1 0..100, a2 100..200 on an audio track. Timeline "B": one
// video clip b1.
inline std::vector<Timeline> sampleProject() {
  Timeline a;
  a.id = "A";
  a.name = "Main";
  a.tracks = {makeTrack("TV", ClipType::video,
                        {makeClip("v1", ClipType::video, 0, 100), makeClip("v2", ClipType::video, 100, 100)}),
              makeTrack("TT", ClipType::text, {makeClip("t1", ClipType::text, 0, 60)}),
              makeTrack("TA", ClipType::audio,
                        {makeClip("a1", ClipType::audio, 0, 100), makeClip("a2", ClipType::audio, 100, 100)})};
  Timeline b;
  b.id = "B";
  b.name = "Second";
  b.width = 1080;
  b.height = 1920;
  b.tracks = {makeTrack("TB", ClipType::video, {makeClip("b1", ClipType::video, 0, 50)})};
  return {a, b};
}

inline std::string jsonOf(const std::vector<Timeline>& timelines) {
  std::string out;
  for (const Timeline& t : timelines) out += toJson(t).dump() + "\n";
  return out;
}

// Ids unique across the timeline, clips of a track in order without
// overlap, every clip at least a frame long and its fades within it.
inline void expectConsistent(const Timeline& t) {
  std::set<std::string> ids;
  for (const Track& track : t.tracks) {
    EXPECT_TRUE(ids.insert(track.id).second) << "track id repeated: " << track.id;
    int64_t end = INT64_MIN;
    for (const Clip& c : track.clips) {
      EXPECT_TRUE(ids.insert(c.id).second) << "clip id repeated: " << c.id;
      EXPECT_GE(c.startFrame, end) << "clip " << c.id << " overlaps its neighbour";
      EXPECT_GE(c.durationFrames, 1) << c.id;
      EXPECT_GE(c.fadeInFrames, 0) << c.id;
      EXPECT_GE(c.fadeOutFrames, 0) << c.id;
      EXPECT_LE(c.fadeInFrames + c.fadeOutFrames, c.durationFrames) << c.id;
      end = c.startFrame + c.durationFrames;
    }
  }
}

// Runs the event loop for about `ms`.
inline void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until `done` holds or `timeoutMs` passed.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    spin(5);
  }
  return true;
}

class TransactionTest : public ::testing::Test {
 protected:
  TransactionTest() : defaults_(dir_.filePath("preferences.json")), vm_(servicesWithDefaults()) {
    QObject::connect(&undo_, &UndoManager::changeCountChanged, [this](UndoManager::ChangeKind kind) {
      if (kind == UndoManager::ChangeKind::done) ++stepsDone_;
    });
    vm_.setTimelines(sampleProject());
    vm_.setActiveTimelineId("A");
    vm_.setOpenTimelineIds({"A"});
    vm_.setUndoManager(&undo_);
    vm_.setVideoEngine(engine_);
  }

  // One user command: it runs, then control returns to the event loop,
  // which closes the step its turn collected (the undo manager groups a
  // turn's registrations, as the document sets it up).
  void command(const std::function<void()>& run) {
    run();
    QCoreApplication::sendPostedEvents();
  }

  EditorViewModel& vm() { return vm_; }
  UndoManager& undo() { return undo_; }
  RecordingEngine& engine() { return *engine_; }
  int stepsDone() const { return stepsDone_; }

  std::string json() const { return jsonOf(vm_.timelines()); }
  Clip clip(const std::string& id) const {
    auto c = vm_.clipFor(id);
    EXPECT_TRUE(c.has_value()) << id;
    return c.value_or(Clip{});
  }
  int64_t revision() const { return vm_.timelineRenderRevision(); }
  void checkAll() const {
    for (const Timeline& t : vm_.timelines()) expectConsistent(t);
  }
  std::string undoName() const { return undo_.undoActionName().toStdString(); }
  std::string redoName() const { return undo_.redoActionName().toStdString(); }

  // Edit, then undo and redo twice: each state's exact JSON comes back and
  // every state is consistent. `name` is the step's first name, recordName
  // the one its record carries through undo and redo (they differ when the
  // caller renamed the step). Returns the JSON after the edit.
  std::string expectRoundTrip(const std::function<void()>& edit, const std::string& name,
                              std::string recordName = {}) {
    if (recordName.empty()) recordName = name;
    const std::string before = json();
    checkAll();
    const int steps = stepsDone_;
    command(edit);
    const std::string after = json();
    EXPECT_NE(after, before) << "the edit changed nothing";
    EXPECT_EQ(stepsDone_, steps + 1) << "one edit, one step";
    EXPECT_EQ(undoName(), name);
    checkAll();
    for (int round = 0; round < 2; ++round) {
      EXPECT_TRUE(undo_.undo());
      EXPECT_EQ(json(), before);
      EXPECT_EQ(redoName(), recordName);
      checkAll();
      EXPECT_TRUE(undo_.redo());
      EXPECT_EQ(json(), after);
      EXPECT_EQ(undoName(), recordName);
      checkAll();
    }
    return after;
  }

 private:
  SessionServices servicesWithDefaults() {
    SessionServices s;
    s.defaults = &defaults_;
    return s;
  }

  QTemporaryDir dir_;
  UserDefaults defaults_;
  UndoManager undo_;
  std::shared_ptr<RecordingEngine> engine_ = std::make_shared<RecordingEngine>();
  EditorViewModel vm_;
  int stepsDone_ = 0;
};

}  // namespace tremvalo::test
