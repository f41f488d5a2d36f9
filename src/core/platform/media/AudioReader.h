#pragma once
// AudioReader: the sound of one audio track as 32-bit float PCM at a
// chosen rate and channel count, read by time range.
//
// Data flow
//   file → demuxer → decoder → swresample (rate, layout, float) → runs of
//   samples placed by their timestamps → the requested range.
//   Samples are placed where the track's timestamps put them, not where a
//   running count would: a gap in the source (missing packets, a damaged
//   stretch the decoder rejects, a timestamp jump) comes out as silence, and
//   so does anything before the track starts or after it ends. read() thus
//   always returns exactly the number of sample frames its range spans.
//
// Threading contract
//   - An AudioReader is used by one thread at a time, any thread but the
//     main one: read() blocks while it reads and decodes.
//   - It starts no threads of its own and calls nothing back.
//   - Readers share nothing; an AudioBuffer is a plain value.
//
// Reading is cheapest in order: a read that starts where the previous one
// ended continues decoding; any other start seeks (with a short pre-roll so
// that codecs with overlapping frames are whole at the range's start).
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/platform/base/Expected.h"
#include "core/platform/media/Asset.h"
#include "core/platform/media/MediaError.h"
#include "core/platform/media/MediaTime.h"

namespace tremvalo {

enum class SampleLayout { interleaved, planar };

struct AudioFormat {
  int sampleRate = 48000;
  int channels = 2;
  SampleLayout layout = SampleLayout::interleaved;
  bool operator==(const AudioFormat&) const = default;
};

struct AudioBuffer {
  AudioFormat format;
  // The range's start as a sample position: start × rate, rounded half
  // away from zero.
  int64_t firstSample = 0;
  int64_t frameCount = 0;
  // Interleaved: frame after frame. Planar: channel after channel, each
  // frameCount long.
  std::vector<float> samples;

  float sample(int64_t frame, int channel) const {
    return format.layout == SampleLayout::interleaved
               ? samples[static_cast<size_t>(frame * format.channels + channel)]
               : samples[static_cast<size_t>(channel * frameCount + frame)];
  }
  const float* channel(int c) const {  // planar only
    return samples.data() + static_cast<size_t>(c) * static_cast<size_t>(frameCount);
  }
};

struct AudioReaderOptions {
  AudioFormat format;
  // The stream to decode; none takes the first audio track.
  std::optional<int> streamIndex = std::nullopt;
};

class AudioReader {
 public:
  static Expected<std::unique_ptr<AudioReader>, MediaError> open(std::string_view path,
                                                                 AudioReaderOptions options = {});
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  const AssetTrack& track() const;
  const AudioFormat& format() const;

  // The samples from round(start × rate) up to round(end × rate). Errors:
  // invalidArgument for a range that is not numeric or has a negative
  // length; decodeFailed or seekFailed when FFmpeg gives up.
  Expected<AudioBuffer, MediaError> read(const MediaTimeRange& range);
  // True once the decoder has delivered the track's last sample: what a
  // read reaches beyond that is silence.
  bool reachedEnd() const;
  // Once reachedEnd(): the sample position just after the last sample
  // decoded since the last seek (none when nothing was), where the track
  // really ends whatever its header said.
  std::optional<int64_t> endSample() const;

 private:
  struct Impl;
  explicit AudioReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tremvalo
