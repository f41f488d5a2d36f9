#pragma once
// The only way a path reaches FFmpeg. A media path is a local regular file,
// named by an absolute path and opened through the "file" protocol alone:
// URLs ("http:", "concat:", "file:" …), FIFOs, folders and devices are
// refused here, before FFmpeg could block on them or follow them elsewhere.
// Opening (see FfmpegSupport.h) adds the protocol whitelist "file" and keeps
// out the demuxers that read other files or URLs named inside a file
// (playlists, concat lists, manifests).
#include <string>
#include <string_view>

#include "core/platform/base/Expected.h"
#include "core/platform/media/MediaError.h"

namespace tremvalo {

class MediaPath {
 public:
  // Checks the path: not empty, no URL scheme, exists, and (after
  // following links) a regular file. A relative path is made absolute
  // against the current folder.
  static Expected<MediaPath, MediaError> check(std::string_view path);

  const std::string& path() const { return path_; }
  // What FFmpeg is given: "file:" and the absolute path, so that a colon
  // in a file name can never select another protocol.
  std::string ffmpegUrl() const { return "file:" + path_; }

 private:
  explicit MediaPath(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace tremvalo
