#include "core/platform/media/MediaPath.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tremvalo {
namespace {

MediaError refused(std::string message) {
  return MediaError{MediaError::Code::refusedPath, std::move(message)};
}

// "http", "concat", "file" … when the text starts like a URL. Absolute
// paths never do.
std::string_view urlScheme(std::string_view path) {
  if (path.empty() || !std::isalpha(static_cast<unsigned char>(path[0]))) return {};
  for (size_t i = 1; i < path.size(); ++i) {
    const auto ch = static_cast<unsigned char>(path[i]);
    if (ch == ':') return path.substr(0, i);
    if (!std::isalnum(ch) && ch != '+' && ch != '-' && ch != '.') return {};
  }
  return {};
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

Expected<MediaPath, MediaError> MediaPath::check(std::string_view path) {
  if (path.empty()) return unexpected(refused("No media path given"));
  if (path.find('\0') != std::string_view::npos)
    return unexpected(refused("Media path contains a NUL character"));
  // Only the scheme goes into the message: a URL may carry a token.
  if (auto scheme = urlScheme(path); !scheme.empty())
    return unexpected(refused("Not a local file: a \"" + std::string(scheme) + ":\" URL"));

  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return unexpected(refused("Cannot make the media path absolute: " + std::string(path)));
  std::string full = p.lexically_normal().string();

  auto opened = files::openNamed(full);
  if (!opened) {
    const int err = opened.error().code;
    if (err == ENOENT || err == ENOTDIR)
      return unexpected(MediaError{MediaError::Code::notFound, "No such file: " + full});
    // Only to word the refusal: the open above decided it.
    struct stat st {};
    if ((err == EINVAL || err == EISDIR) && ::stat(full.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return unexpected(refused("Not a regular file (" + std::string(kindOf(st.st_mode)) + "): " + full));
    if (err == EXDEV) return unexpected(refused("Leads out of its package: " + full));
    return unexpected(refused("Cannot read " + full + ": " + std::strerror(err)));
  }
  return MediaPath(std::move(full), std::make_shared<const files::OpenedFile>(std::move(*opened)));
}

}  // namespace tremvalo
