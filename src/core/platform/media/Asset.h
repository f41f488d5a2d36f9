#pragma once
// What a media file holds, read once without decoding pictures: its tracks
// with their time ranges, sizes, display transforms, frame rates, colour
// tags and codecs; its duration; its start timecode; its creation dates.
//
// Threading: probe() is a plain blocking call (it opens and reads the head
// of the file); run it on a worker, never on the main thread. It shares no
// state, so any number of probes may run at once. An Asset is a value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/base/Expected.h"
#include "core/platform/media/AffineTransform.h"
#include "core/platform/media/ColorTags.h"
#include "core/platform/media/MediaError.h"
#include "core/platform/media/MediaTime.h"

namespace tremvalo {

enum class TrackKind { video, audio, timecode, other };

struct FrameRate {
  int64_t numerator = 0;  // 30000/1001; 0/1 when unknown
  int64_t denominator = 1;
  double value() const { return denominator > 0 ? double(numerator) / double(denominator) : 0.0; }
  bool operator==(const FrameRate&) const = default;
};

struct AssetTrack {
  int streamIndex = -1;  // the container's stream number
  TrackKind kind = TrackKind::other;
  std::string codec;     // "h264", "prores", "aac", "png"; "" when unknown
  // Presentation range of the track's media; invalid when the container
  // does not say (then the asset's duration is the best guess).
  MediaTimeRange timeRange;
  int32_t naturalTimescale = 0;  // the track's own time unit, 1/N seconds

  // Pictures: the stored size (with non-square pixels widened to their
  // display aspect), the display transform from the container's matrix
  // (identity when there is none), the nominal frame rate (the average
  // rate when the container gives one, else the base rate).
  SizeF naturalSize;
  int pixelWidth = 0;  // coded size, what a frame reader returns
  int pixelHeight = 0;
  AffineTransform preferredTransform;
  FrameRate frameRate;
  double nominalFrameRate() const { return frameRate.value(); }
  std::string pixelFormat;  // "yuv420p10le"; "" when unknown
  int bitDepth = 0;         // bits per component of the stored picture
  bool hasAlpha = false;
  ColorTags color;

  // Sound.
  int sampleRate = 0;
  int channelCount = 0;
  std::string channelLayout;         // "5.1(side)", "stereo"; "" when unknown
  bool lowFrequencyChannel = false;  // the layout has an LFE channel
  int bitsPerSample = 0;  // of stored or losslessly coded samples (16, 24); 0 for lossy codecs

  // Number of samples or frames when the container says, else 0.
  int64_t sampleCount = 0;
};

// The start timecode of a file: the first timecode sample of its timecode
// track or, without one, the "timecode" tag of a stream or the container.
struct EmbeddedTimecode {
  int64_t frame = 0;   // timecode frames counted from 00:00:00:00
  int64_t quanta = 0;  // timecode frames per second (30 for 29.97 too)
  bool dropFrame = false;
  std::optional<double> frameDuration;  // seconds of one timecode frame, when known
  bool operator==(const EmbeddedTimecode&) const = default;
};

struct Asset {
  std::string path;        // absolute
  std::string formatName;  // the demuxer's name, "mov,mp4,m4a,3gp,3g2,mj2"
  MediaTime duration;      // invalid when the file does not tell
  std::vector<AssetTrack> tracks;  // in stream order
  std::optional<EmbeddedTimecode> timecode;
  // Seconds since 2001: the QuickTime creation-date item
  // ("com.apple.quicktime.creationdate", local time with an offset) …
  std::optional<double> creationDate;
  // … and the container's own creation time ("creation_time", UTC), kept
  // apart because many cameras write only the latter.
  std::optional<double> containerCreationTime;
  // The container's "comment" tag; "" when it has none. The program's own
  // bakes name the road that made their sound there.
  std::string comment;
  // The file's colour is stored already multiplied by alpha. No file says
  // so itself: only its writer knows, and marks the asset it hands on (the
  // composition build does, for the movies it makes for itself). Probing
  // leaves it false.
  bool premultipliedAlpha = false;

  static Expected<Asset, MediaError> probe(std::string_view path);

  const AssetTrack* firstTrack(TrackKind kind) const;
  std::vector<const AssetTrack*> tracksOf(TrackKind kind) const;
  bool hasVideo() const { return firstTrack(TrackKind::video) != nullptr; }
  bool hasAudio() const { return firstTrack(TrackKind::audio) != nullptr; }
  // Playback, the timeline and export take one audio stream, the first
  // the file marks as default or else its first, mixed to stereo with the
  // LFE channel left out (the resampler's default); it leads the audio
  // tracks here. "2 audio streams; the first is used" (or "stream 2,
  // marked default, is used") for a file with more, "5.1(side) sound is
  // mixed to stereo, the LFE channel dropped" for one of more than two
  // channels (both, joined by "; ", for both), "" else.
  std::string audioStreamsNote() const;
  // Which of the file's audio streams is used, counted from 1 in the
  // file's order; 0 without sound.
  int usedAudioStream() const;
  // How many seconds the first audio track runs on past the end of the
  // first video track, when that is more than kSoundBeyondPictureSeconds:
  // a clip of the file is as long as its picture, so that part is never
  // heard. None without both tracks or their ranges.
  std::optional<double> soundBeyondPicture() const;
  // "the sound runs on 2.0 s past the picture; a clip of it ends with the
  // picture", or "" when it does not.
  std::string soundBeyondPictureNote() const;
  static constexpr double kSoundBeyondPictureSeconds = 0.1;
};

// A track's upright picture size: its natural size through its transform.
inline SizeF displaySize(const AssetTrack& track) {
  return displaySize(track.naturalSize, track.preferredTransform);
}

// Dates as the QuickTime creation-date item holds them:
// "2024-05-01T12:00:00+02:00", "…+0200", "…Z", with or without fractional
// seconds. Seconds since 2001, or none.
std::optional<double> parseMetadataDate(std::string_view text);

}  // namespace tremvalo
