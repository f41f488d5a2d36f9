#pragma once
// Float PCM files through libsndfile: CAF (the default) or WAV by the
// path's extension. A written file appears under its name only when it is
// complete: frames go to a ".writing-<uuid>" sibling that commit() renames
// over the target; a writer that is dropped uncommitted removes it. A
// file may carry a comment (libsndfile's comment string) saying how it was
// made.
#include <cstdint>
#include <memory>
#include <string>

#include "core/platform/base/Expected.h"

namespace tremvalo::soundfile {

class Reader {
 public:
  static Expected<std::unique_ptr<Reader>, std::string> open(const std::string& path);
  ~Reader();
  int channels() const { return channels_; }
  int sampleRate() const { return rate_; }
  int64_t frames() const { return frames_; }
  // Empty when the file has none.
  std::string comment() const;
  // Up to `frames` interleaved frames into `out`; 0 at the end, -1 on error.
  int64_t read(float* out, int64_t frames);

 private:
  Reader() = default;
  void* file_ = nullptr;
  int channels_ = 0;
  int rate_ = 0;
  int64_t frames_ = 0;
};

class Writer {
 public:
  // Creates the target's folder when missing.
  static Expected<std::unique_ptr<Writer>, std::string> create(const std::string& path, int sampleRate,
                                                               int channels, const std::string& comment = {});
  ~Writer();
  Expected<void, std::string> write(const float* interleaved, int64_t frames);
  // Closes the file and moves it over the target (replacing it).
  Expected<void, std::string> commit();
  const std::string& temporaryPath() const { return temp_; }

 private:
  Writer() = default;
  void* file_ = nullptr;
  std::string path_;
  std::string temp_;
  int channels_ = 0;
};

}  // namespace tremvalo::soundfile
