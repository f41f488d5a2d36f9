/*
 * Builds clips, tracks and timelines by value, each builder's result feeding the next, and runs an
 * outside program to its end.
 */
#pragma once
// Small builders shared by the timeline tests.
#include <QProcess>
#include <QStringList>
#include <string>
#include <vector>

#include "core/models/Clip.h"
#include "core/models/Timeline.h"

namespace tremvalo::timelinetest {

inline Clip clip(std::string id, int64_t start, int64_t duration, ClipType type = ClipType::video,
                 std::string mediaRef = "m1") {
  Clip c;
  c.id = std::move(id);
  c.mediaRef = std::move(mediaRef);
  c.mediaType = type;
  c.sourceClipType = type;
  c.startFrame = start;
  c.durationFrames = duration;
  return c;
}

inline Track track(ClipType type, std::vector<Clip> clips = {}, double height = 50) {
  Track t;
  t.type = type;
  t.clips = std::move(clips);
  t.displayHeight = height;
  return t;
}

inline Timeline timelineOf(std::vector<Track> tracks, int64_t fps = 30) {
  Timeline t;
  t.fps = fps;
  t.tracks = std::move(tracks);
  return t;
}

// Runs a command line tool; true when it exits with 0.
inline bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  // False also when the program cannot start or is still running after two minutes (120000 ms).
  // The exit status is asked before the code, because the exit code of a crashed program means
  // nothing.
  return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace tremvalo::timelinetest
