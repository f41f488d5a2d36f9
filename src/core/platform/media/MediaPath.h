#pragma once
// The only way a path reaches FFmpeg. A media path is a local regular file,
// named by an absolute path and opened through the "file" protocol alone:
// URLs ("http:", "concat:", "file:" …), FIFOs, folders and devices are
// refused here, before FFmpeg could block on them or follow them elsewhere.
// Opening (see FfmpegSupport.h) adds the protocol whitelist "file" and keeps
// out the demuxers that read other files or URLs named inside a file
// (playlists, concat lists, manifests).
//
// The file is opened once, by check(), through files::openNamed: a file
// inside an open package is opened beneath the package, so no link out of
// it and no /proc link is followed. FFmpeg then reads that descriptor, never
// the name again, so what was checked is what is decoded.
#include <memory>
#include <string>
#include <string_view>

#include "core/platform/base/Expected.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/media/MediaError.h"

namespace tremvalo {

class MediaPath {
 public:
  // Checks the path and opens it: not empty, no URL scheme, and a regular
  // file (a link to one is followed, except one leading out of a package).
  // A relative path is made absolute against the current folder.
  static Expected<MediaPath, MediaError> check(std::string_view path);

  const std::string& path() const { return path_; }
  // What FFmpeg is given: "file:" and the absolute path, so that a colon
  // in a file name can never select another protocol.
  // The name FFmpeg reads the descriptor under (for its kind).
  std::string ffmpegUrl() const { return "file:" + path_; }
  // The file check() opened; copies share it, and it closes with the last.
  const std::shared_ptr<const files::OpenedFile>& file() const { return file_; }

 private:
  MediaPath(std::string path, std::shared_ptr<const files::OpenedFile> file)
      : path_(std::move(path)), file_(std::move(file)) {}
  std::string path_;
  std::shared_ptr<const files::OpenedFile> file_;
};

}  // namespace tremvalo
