#pragma once
// AudioTrackReader: the first audio track of a media file as a stream of
// PCM buffers in the caller's format, robust against damaged files.
//
// Data flow
//   probe → AudioReader (decode, resample, mix to the wanted channels) →
//   buffers of at most 32,768 frames, in media order → onBuffer.
//   When decoding fails before the end, the failure is logged, silence is
//   delivered up to 0.25 s past the failure and reading resumes there with
//   a fresh reader, so what was delivered stays aligned with media time.
//   At most 64 failures are survived per read; the 65th ends it.
//
// Threading contract
//   - read() blocks while it decodes: call it from a worker, never from the
//     main thread. onBuffer runs on the calling thread, in order.
//   - Calls share nothing (the fault seam aside, which only tests set), so
//     any number of reads may run at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/base/Expected.h"
#include "core/platform/media/AudioReader.h"
#include "core/platform/media/MediaError.h"

namespace tremvalo::AudioTrackReader {

struct ReadError {
  enum class Code {
    noAudioTrack,  // text: the file name
    readFailed,    // text: why
    platform,      // the file could not be opened or probed; `media` says why
    stopped,       // the callback refused a buffer; text: its reason
  };
  Code code = Code::readFailed;
  std::string text;
  MediaError media;
};

// A closed range of source seconds.
struct SecondsRange {
  double lower = 0;
  double upper = 0;
};

// A buffer the callback may keep. Returning an error ends the read with
// `stopped` and that text.
using BufferCallback = std::function<Expected<void, std::string>(AudioBuffer&& buffer)>;

// The output format: a sample rate of 0 or less means the track's own rate.
// Silence for damaged stretches is sized at the rate actually read.
Expected<void, ReadError> read(std::string_view path, const AudioFormat& settings,
                               const std::optional<SecondsRange>& range, const BufferCallback& onBuffer);

// One mono channel at `sampleRate`, gathered into one array; damaged
// stretches are runs of zeros.
Expected<std::vector<float>, ReadError> readMonoFloats(std::string_view path, int sampleRate,
                                                       const std::optional<SecondsRange>& range = std::nullopt);

// Test seam: called before every piece is decoded with the piece's source
// seconds [from, to); a time returned inside it makes the decode fail
// there, after delivering what lies before it. Null (the default) fails
// nothing.
using FaultInjector = std::function<std::optional<double>(const std::string& path, double from, double to)>;
void setFaultInjector(FaultInjector injector);

// The file's last path component, as errors and log lines name it.
std::string fileName(std::string_view path);

}  // namespace tremvalo::AudioTrackReader
