#pragma once
// Media files made once per test run with the ffmpeg command line, and
// what ffprobe says about them.
#include <map>
#include <memory>
#include <string>

#include "DocumentTestSupport.h"

namespace document_test {

struct MediaFixtures {
  TempDir dir;
  // 160x120 at 30 fps: red for three seconds, then blue for three.
  fs::path redThenBlue = dir / "red-then-blue.mp4";
  // 1280x720 green at 30 fps stored landscape with a quarter-turn display
  // matrix (a portrait phone recording), with a sine track.
  fs::path rotated = dir / "rotated.mp4";
  // Sound only: 1.5 s of sine in AAC.
  fs::path audioOnly = dir / "audio-only.m4a";
  // A 300x200 yellow still.
  fs::path still = dir / "still.png";
  bool ready = false;

  MediaFixtures() {
    const std::string f = ffmpeg();
    const fs::path landscape = dir / "landscape.mp4";
    ready =
        run(f +
            "-f lavfi -i color=c=red:s=160x120:r=30:d=3 -f lavfi -i color=c=blue:s=160x120:r=30:d=3 "
            "-filter_complex \"[0:v][1:v]concat=n=2:v=1[v]\" -map \"[v]\" -c:v libx264 -pix_fmt yuv420p '" +
            redThenBlue.string() + "'") &&
        run(f +
            "-f lavfi -i color=c=green:s=1280x720:r=30:d=2 -f lavfi -i sine=frequency=440:duration=2 "
            "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" +
            landscape.string() + "'") &&
        // FFmpeg 5 sets the display matrix only when copying streams.
        run(f + "-i '" + landscape.string() + "' -c copy -metadata:s:v:0 rotate=90 '" + rotated.string() + "'") &&
        run(f + "-f lavfi -i sine=frequency=440:duration=1.5 -c:a aac '" + audioOnly.string() + "'") &&
        run(f + "-f lavfi -i color=c=yellow:s=300x200 -frames:v 1 '" + still.string() + "'");
  }

  static MediaFixtures& shared() {
    static auto* fixtures = new MediaFixtures;  // files removed with the run's temporary HOME
    return *fixtures;
  }
};

// "key=value" lines of ffprobe for one stream selection.
inline std::map<std::string, std::string> ffprobe(const fs::path& file, const std::string& select,
                                                  const std::string& entries) {
  const std::string out = capture("ffprobe -v error -select_streams " + select + " -show_entries " + entries +
                                  " -of default=nw=1 '" + file.string() + "'");
  std::map<std::string, std::string> values;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

}  // namespace document_test
