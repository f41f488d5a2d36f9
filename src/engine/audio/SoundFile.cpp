#include "engine/audio/SoundFile.h"

#include <sndfile.h>

#include <filesystem>
#include <system_error>

#include "core/platform/base/Uuid.h"

namespace tremvalo::soundfile {
namespace fs = std::filesystem;

Expected<std::unique_ptr<Reader>, std::string> Reader::open(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return unexpected("Not a regular file: " + path);
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return unexpected("Cannot open " + path + ": " + sf_strerror(nullptr));
  std::unique_ptr<Reader> r(new Reader());
  r->file_ = f;
  r->channels_ = info.channels;
  r->rate_ = info.samplerate;
  r->frames_ = info.frames;
  return r;
}

std::string Reader::comment() const {
  const char* text = sf_get_string(static_cast<SNDFILE*>(file_), SF_STR_COMMENT);
  return text ? text : "";
}

Reader::~Reader() {
  if (file_) sf_close(static_cast<SNDFILE*>(file_));
}

int64_t Reader::read(float* out, int64_t frames) {
  const sf_count_t n = sf_readf_float(static_cast<SNDFILE*>(file_), out, frames);
  if (n == 0 && sf_error(static_cast<SNDFILE*>(file_)) != SF_ERR_NO_ERROR) return -1;
  return n;
}

Expected<std::unique_ptr<Writer>, std::string> Writer::create(const std::string& path, int sampleRate,
                                                              int channels, const std::string& comment) {
  const fs::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) return unexpected("Cannot create the folder of " + path + ": " + ec.message());
  const std::string ext = target.extension().string();
  const bool wav = ext == ".wav" || ext == ".WAV";
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = (wav ? SF_FORMAT_WAV : SF_FORMAT_CAF) | SF_FORMAT_FLOAT;
  std::unique_ptr<Writer> w(new Writer());
  w->path_ = path;
  w->channels_ = channels;
  w->temp_ = (target.parent_path() / (".writing-" + uuid::make() + (wav ? ".wav" : ".caf"))).string();
  SNDFILE* f = sf_open(w->temp_.c_str(), SFM_WRITE, &info);
  if (!f) {
    const std::string why = sf_strerror(nullptr);
    fs::remove(w->temp_, ec);
    w->temp_.clear();
    return unexpected("Cannot write " + path + ": " + why);
  }
  w->file_ = f;
  if (!comment.empty() && sf_set_string(f, SF_STR_COMMENT, comment.c_str()) != 0)
    return unexpected("Cannot write " + path + ": " + sf_strerror(f));
  return w;
}

Writer::~Writer() {
  if (file_) sf_close(static_cast<SNDFILE*>(file_));
  if (!temp_.empty()) {
    std::error_code ec;
    fs::remove(temp_, ec);
  }
}

Expected<void, std::string> Writer::write(const float* interleaved, int64_t frames) {
  if (frames <= 0) return Ok{};
  if (sf_writef_float(static_cast<SNDFILE*>(file_), interleaved, frames) != frames)
    return unexpected("Cannot write " + path_ + ": " + sf_strerror(static_cast<SNDFILE*>(file_)));
  return Ok{};
}

Expected<void, std::string> Writer::commit() {
  if (!file_) return unexpected("Already closed: " + path_);
  const int closed = sf_close(static_cast<SNDFILE*>(file_));
  file_ = nullptr;
  if (closed != 0) return unexpected("Cannot finish " + path_);
  std::error_code ec;
  fs::rename(temp_, path_, ec);
  if (ec) return unexpected("Cannot move " + temp_ + " to " + path_ + ": " + ec.message());
  temp_.clear();
  return Ok{};
}

}  // namespace tremvalo::soundfile
