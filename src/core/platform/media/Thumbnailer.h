#pragma once
// Small pictures of media files for the timeline: a strip of a video's
// frames at given times, and the one thumbnail of an image file.
//
// Data flow
//   video: file → one FrameReader (scaled by swscale to fit the box) read
//   forward through the times, taking the key frame when one lies within
//   the tolerance before a time and decoding on otherwise → display
//   rotation applied → opaque QImage handed to the sink, one by one. Strips
//   and sampled frames read their runs of times that all take key frames as
//   key frames only (the container's index says which), fed to the decoder
//   one after another.
//   image: QImageReader with its orientation applied and a scaled decode;
//   HEIC and HEIF through libheif.
//
// Threading contract
//   Blocking: call from a worker thread, never the main thread. Calls share
//   nothing; the sink runs on the calling thread and may stop the strip by
//   answering false. Paths pass the media path checks first (local regular
//   files only; image files are also bounded in size).
#include <QImage>
#include <QSize>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/base/Expected.h"
#include "core/platform/media/MediaError.h"

namespace tremvalo {

struct Thumbnailer {
  static constexpr QSize kStripBox{120, 68};
  static constexpr int kImageMaxPixels = 120;

  // 0, then every second under 10 s of duration and every 2 s from 10 s on,
  // while below the duration; none for a duration that is not positive and
  // finite.
  static std::vector<double> videoThumbnailTimes(double duration);

  // The picture at or shortly before each time (within toleranceSeconds),
  // fitted into `box` with its aspect kept (never enlarged). Times must be
  // ascending. A frame that cannot be decoded is skipped. Errors: the
  // path's, or noSuchTrack without a video track.
  using Sink = std::function<bool(double time, QImage image)>;
  static Expected<void, MediaError> videoStrip(const std::string& path, const std::vector<double>& times,
                                               const Sink& sink, QSize box = kStripBox,
                                               double toleranceSeconds = 1.0);

  // The same walk for everything that samples pictures of a video (visual
  // search, the agent's inspection frames and storyboards): the sink also
  // gets the time of the frame actually decoded, which may lie up to the
  // tolerance before the asked time (a key frame is taken when one does).
  using TimedSink = std::function<bool(double asked, double actual, QImage image)>;
  static Expected<void, MediaError> videoFrames(const std::string& path, const std::vector<double>& times,
                                                const TimedSink& sink, QSize box, double toleranceSeconds);

  // Fitted into maxPixels on its longer side, orientation applied; none for
  // a file that is not a readable image.
  static std::optional<QImage> imageThumbnail(const std::string& path, int maxPixels = kImageMaxPixels);
};

}  // namespace tremvalo
