#pragma once
// The last step of an audio-only export: a rendered or mastered mix file
// (32-bit float PCM) becomes the file the user asked for. MP3 through LAME
// (variable bit rate, quality 2), Ogg Vorbis through libsndfile (quality
// 0.6), WAV through libsndfile (16-bit, or 24-bit when `sourceBits` says the
// sources hold deeper sound), M4A as AAC at 256 kb/s through FFmpeg's
// encoder. The output keeps the mix's rate and channels. MP3 files carry
// LAME's info tag with the encoder delay and padding, so players that
// read it play exactly the mix's samples.
//
// The file is written under a hidden sibling name and renamed over the
// output only when complete: a failed encode leaves whatever was at the
// output untouched and no partial file behind.
//
// Synchronous, stateless; runs on the calling thread (never the main
// thread). The progress callback is called on that thread: once with 1.0
// at the end for MP3 and Ogg, after every block of 65,536 frames for WAV
// and M4A.
#include <functional>
#include <string>

#include "core/platform/base/Expected.h"
#include "core/platform/base/Log.h"
#include "services/export/ExportOptions.h"

namespace tremvalo::AudioFileEncoder {

struct EncodeError {
  enum class Code {
    unsupportedFormat,  // "Формат не підтримується для аудіо-експорту"
    readFailed,         // "Не вдалося прочитати відрендерений мікс"
    platform,           // a library or file error; `message` says which
  };
  Code code = Code::platform;
  std::string message;
  std::string localizedDescription() const;
  ErrorInfo errorInfo() const;
  bool operator==(const EncodeError&) const = default;
};

inline constexpr int64_t kBlockFrames = 65536;

Expected<void, EncodeError> encode(const std::string& mix, const std::string& output, ExportFormat format,
                                   const std::function<void(double)>& onProgress = {}, int sourceBits = 16);

// A hidden sibling of `target` with the same extension, for writing a file
// that replaces the target only once it is complete.
std::string temporarySibling(const std::string& target);

}  // namespace tremvalo::AudioFileEncoder
