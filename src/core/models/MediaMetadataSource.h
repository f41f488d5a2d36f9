#pragma once
// What a media asset needs to read from its file, behind one small
// interface so the media engine can serve it and tests can fake it.
//
// Threading: every operation is synchronous, is called on a worker thread
// (never the main thread) and may be called from several workers at once.
// Each result field that is none means that piece could not be loaded; the
// asset then leaves the matching property as it was.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <QImage>
#include <QSizeF>
#include <QTransform>

#include "core/platform/base/Expected.h"

namespace tremvalo {

class MediaMetadataSource {
 public:
  struct VideoTrack {  // the file's first video track
    std::optional<QSizeF> naturalSize;          // before the display transform
    std::optional<QTransform> preferredTransform;  // rotation and flips for display
    std::optional<double> nominalFrameRate;
    std::optional<double> timeRangeDuration;    // seconds
  };

  // What a clip of the file leaves out of its sound.
  struct SoundFacts {
    std::optional<double> beyondPictureSeconds;  // the sound runs on this long past the picture
    std::string downmixedLayout;                 // "5.1(side)": more than two channels mixed to stereo
    bool lfeDropped = false;                     // … with the LFE channel left out
    int audioStreams = 0;                        // how many sound streams the file holds
    int usedAudioStream = 0;                     // which one is heard, from 1 in the file's order
  };

  struct VideoProbe {
    // None when the track list could not be loaded or holds no video.
    std::optional<VideoTrack> videoTrack;
    std::optional<double> duration;  // the container's, in seconds
    // Whether the file has an audio track; none when that could not be told.
    std::optional<bool> hasAudioTrack;
    // The frame at time zero with the display transform applied, within
    // the asked bound on each side; none when it could not be made.
    std::optional<QImage> thumbnail;
    SoundFacts sound;
  };

  struct AudioProbe {
    std::optional<double> duration;     // seconds
    std::optional<int> audioTrackCount;  // none when the tracks could not be loaded
    SoundFacts sound;
  };

  struct ImageMetadata {
    std::optional<int64_t> width;   // pixels of the first image
    std::optional<int64_t> height;
    std::optional<QImage> thumbnail;  // orientation applied, longer side within the bound
  };

  struct LottieMetadata {
    double width = 0;  // the animation's size
    double height = 0;
    double fps = 0;
    int64_t frameCount = 1;  // rounded frames from start to end, at least 1
    double duration = 0;     // seconds
    std::optional<QImage> thumbnail;  // longer side within the bound
  };

  struct LottieError {
    std::string message;
  };

  virtual ~MediaMetadataSource();

  virtual VideoProbe probeVideo(const std::string& path, int thumbnailMaxSide) = 0;
  virtual AudioProbe probeAudio(const std::string& path) = 0;
  // All fields none when the file cannot be opened as an image.
  virtual ImageMetadata imageMetadata(const std::string& path,
                                      std::optional<int> thumbnailMaxPixelSize) = 0;
  // Fails when the file holds no animation or cannot be loaded.
  virtual Expected<LottieMetadata, LottieError> inspectLottie(const std::string& path,
                                                              int maxThumbnail) = 0;
};

// The displayed pixel size of a picture of `natural` size under `transform`
// (rotation swaps the sides): the absolute values of the transformed size,
// truncated toward zero. None when either side is not finite or does not
// fit 64 bits, as a damaged file may report.
std::optional<std::pair<int64_t, int64_t>> displayPixelSize(const QSizeF& natural,
                                                            const QTransform& transform);

}  // namespace tremvalo
