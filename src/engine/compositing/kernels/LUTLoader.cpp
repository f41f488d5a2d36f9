#include "engine/compositing/kernels/LUTLoader.h"

#include <sys/stat.h>

#include <openssl/evp.h>

#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "core/platform/base/FileOps.h"
#include "core/platform/base/OpenBeneath.h"

namespace tremvalo::LUTLoader {
namespace fs = std::filesystem;
namespace {

// --- Lines and tokens ---------------------------------------------------------

// Length of the line break starting at s[i] (0 when none): LF, VT, FF, CR,
// CR LF, and in UTF-8 U+0085, U+2028, U+2029.
size_t breakLength(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == '\n' || c == '\v' || c == '\f') return 1;
  if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    const unsigned char d = static_cast<unsigned char>(s[i + 2]);
    if (d == 0xA8 || d == 0xA9) return 3;
  }
  return 0;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    if (const size_t n = breakLength(text, i)) {
      if (i > start) lines.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Length of the white space (tab or a Unicode space separator) at s[i] in
// UTF-8, 0 when none.
size_t spaceLengthAt(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = byte(i);
  if (c == ' ' || c == '\t') return 1;
  if (c == 0xC2 && byte(i + 1) == 0xA0) return 2;                                    // U+00A0
  if (c == 0xE1 && byte(i + 1) == 0x9A && byte(i + 2) == 0x80) return 3;             // U+1680
  if (c == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) <= 0x8A || byte(i + 2) == 0xAF) &&
      byte(i + 2) >= 0x80)
    return 3;                                                                        // U+2000…200A, U+202F
  if (c == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9F) return 3;             // U+205F
  if (c == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) return 3;             // U+3000
  return 0;
}

// The length of white space that ends s, 0 when none.
size_t trailingSpaceLength(std::string_view s) {
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}})
    if (s.size() >= n && spaceLengthAt(s, s.size() - n) == n) return n;
  return 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty())
    if (const size_t n = spaceLengthAt(s, 0)) s.remove_prefix(n); else break;
  while (!s.empty())
    if (const size_t n = trailingSpaceLength(s)) s.remove_suffix(n); else break;
  return s;
}

// Split at the space character only; runs of spaces are one separator.
std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Decimal digits with an optional sign; none for anything else, overflow
// included.
std::optional<int64_t> parseInteger(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// A 32-bit float in decimal, exponent or hexadecimal ("0x1p3") notation,
// "inf" and "nan" included, with an optional sign; independent of the
// process locale. Magnitudes beyond float become infinity or zero.
std::optional<float> parseFloat(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || t[0] == '+' || t[0] == '-') return std::nullopt;
  auto format = std::chars_format::general;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t.remove_prefix(2);
    format = std::chars_format::hex;
  }
  const char* first = t.data();
  const char* last = first + t.size();
  float v = 0;
  auto [end, ec] = std::from_chars(first, last, v, format);
  if (ec == std::errc::result_out_of_range) {
    double d = 0;
    const auto wide = std::from_chars(first, last, d, format);
    end = wide.ptr;
    ec = wide.ec;
    if (ec == std::errc::result_out_of_range) d = HUGE_VAL;
    if (ec == std::errc{} || ec == std::errc::result_out_of_range) {
      v = static_cast<float>(d);
      ec = std::errc{};
    }
  }
  if (ec != std::errc{} || end != last) return std::nullopt;
  return negative ? -v : v;
}

// Every value (v − min) / max(max − min, 0.0001), limited to 0…1, NaN as 0.
float normalised(float v, float lo, float hi) {
  const float span = std::max(hi - lo, 0.0001f);
  const float n = (v - lo) / span;
  if (!(n >= 0)) return 0;
  return n > 1 ? 1.0f : n;
}

// --- The loader cache -----------------------------------------------------------

// What identifies one version of a file: a file replaced under the same
// name, or rewritten in place, changes at least one of these.
struct FileStamp {
  bool exists = false;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  uint64_t inode = 0;
  uint64_t device = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& st) {
  auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  return {true, static_cast<int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
          static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_dev)};
}

FileStamp stampOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? stampOf(st) : FileStamp{};
}

struct Entry {
  FileStamp stamp;
  std::shared_ptr<const CubeLUT> lut;
};

std::mutex& cacheMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, Entry>& cache() {
  static std::map<std::string, Entry> c;
  return c;
}

// Well-formed UTF-8: no stray continuation bytes, overlong forms,
// surrogates or code points past U+10FFFF.
bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

std::string expandTilde(const std::string& path) {
  if (path == "~" || path.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + path.substr(1);
  }
  return path;
}

LUTStoreError fileSystemError(const std::string& message) {
  return {LUTStoreError::Kind::fileSystem, message};
}

// A file's bytes as a table: UTF-8 text, a byte-order mark dropped as text
// decoding drops it.
std::optional<CubeLUT> parseFileBytes(std::string_view text) {
  if (!validUtf8(text)) return std::nullopt;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return parse(text);
}

// The store subfolder of a table's content: the first 16 hex digits of
// its SHA-256, so two different files of one name never share a copy.
std::optional<std::string> contentFolderName(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 8)
    return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < 8; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace

std::optional<CubeLUT> parse(std::string_view text) {
  int64_t n = 0;
  std::vector<float> domainMin{0, 0, 0}, domainMax{1, 1, 1};
  std::vector<float> values;
  for (std::string_view raw : splitLines(text)) {
    const std::string_view line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    const auto tok = tokens(line);
    if (tok.empty()) continue;
    const std::string keyword = upper(tok[0]);
    if (keyword == "TITLE") continue;
    if (keyword == "LUT_1D_SIZE") return std::nullopt;
    if (keyword == "LUT_3D_SIZE") {
      n = parseInteger(tok.back()).value_or(0);
      continue;
    }
    if (keyword == "DOMAIN_MIN" || keyword == "DOMAIN_MAX") {
      std::vector<float>& domain = keyword == "DOMAIN_MIN" ? domainMin : domainMax;
      domain.clear();
      for (size_t i = 1; i < tok.size(); ++i)
        if (auto v = parseFloat(tok[i])) domain.push_back(*v);
      continue;
    }
    if (tok.size() < 3) continue;
    for (size_t i = 0; i < 3; ++i) {
      auto v = parseFloat(tok[i]);
      if (!v) return std::nullopt;
      values.push_back(*v);
    }
  }
  if (n < 2 || n > 64) return std::nullopt;
  const size_t entries = static_cast<size_t>(n * n * n);
  if (values.size() != entries * 3 || domainMin.size() != 3 || domainMax.size() != 3) return std::nullopt;
  CubeLUT lut;
  lut.dimension = static_cast<int>(n);
  lut.data.resize(entries * 4);
  for (size_t e = 0; e < entries; ++e) {
    for (size_t c = 0; c < 3; ++c)
      lut.data[e * 4 + c] = normalised(values[e * 3 + c], domainMin[c], domainMax[c]);
    lut.data[e * 4 + 3] = 1.0f;
  }
  return lut;
}

std::shared_ptr<const CubeLUT> load(const std::string& path) {
  const FileStamp stamp = stampOf(path);
  {
    std::lock_guard lock(cacheMutex());
    auto it = cache().find(path);
    if (stamp.exists && it != cache().end() && it->second.stamp == stamp) return it->second.lut;
  }
  // Read outside the lock, from the one descriptor opened as a file a
  // project names: beneath the open package when it lies in it; never
  // through /proc (a package's /proc/self/cwd/… is the user's home); never a
  // link standing as the table; and only a bounded regular file (a FIFO or
  // a device must not stall the render thread).
  auto file = files::openNamed(path, files::NamedBy::file);
  if (!file) return nullptr;
  struct stat opened{};
  if (::fstat(file->fd(), &opened) != 0) return nullptr;
  auto bytes = files::readAllFrom(file->fd(), path, kMaxFileBytes);
  if (!bytes) return nullptr;
  auto parsed = parseFileBytes(*bytes);
  if (!parsed) return nullptr;
  auto lut = std::make_shared<const CubeLUT>(std::move(*parsed));
  std::lock_guard lock(cacheMutex());
  cache()[path] = Entry{stampOf(opened), lut};
  return lut;
}

void clearCache() {
  std::lock_guard lock(cacheMutex());
  cache().clear();
}

std::string LUTStoreError::description() const {
  switch (kind) {
    case Kind::noFile: return "No file at path: " + payload;
    case Kind::invalid: return "Not a valid .cube 3D LUT: " + payload;
    case Kind::fileSystem: return payload;
  }
  return payload;
}

std::optional<std::string> storeFolder(const std::optional<std::string>& projectId) {
  const std::string folder = projectId ? *projectId : "default";
  // The id becomes a folder name: it must not climb out of the store.
  if (!files::isSafeFileName(folder)) return std::nullopt;
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) return std::nullopt;
  return QFile::encodeName(base).toStdString() + "/TremvaloStudio/luts/" + folder;
}

Expected<std::string, LUTStoreError> store(const std::string& path,
                                           const std::optional<std::string>& projectId) {
  std::error_code ec;
  const fs::path source = fs::absolute(expandTilde(path), ec);
  const std::string sourcePath = source.string();
  if (ec || !fs::exists(source, ec)) return unexpected(LUTStoreError{LUTStoreError::Kind::noFile, sourcePath});
  const std::string name = source.filename().string();
  // One bounded read of a regular file (a FIFO is refused, never waited
  // on); the bytes parsed are the bytes copied.
  auto bytes = files::readAll(sourcePath, kMaxFileBytes);
  if (!bytes || !parseFileBytes(*bytes)) return unexpected(LUTStoreError{LUTStoreError::Kind::invalid, name});

  const auto folder = storeFolder(projectId);
  if (!folder) return unexpected(fileSystemError("No LUT store folder for project id: " + projectId.value_or("")));
  const auto content = contentFolderName(*bytes);
  if (!content) return unexpected(fileSystemError("Cannot name the LUT copy of " + name));
  const fs::path contentFolder = fs::path(*folder) / *content;
  fs::create_directories(contentFolder, ec);
  if (ec) return unexpected(fileSystemError(ec.message() + ": " + contentFolder.string()));

  // The copy keeps the file's own name inside its content's folder, so
  // the same table picked twice shares one copy.
  const fs::path destination = contentFolder / name;
  if (destination.lexically_normal() == source.lexically_normal()) return destination.string();
  if (auto existing = files::readAll(destination.string(), kMaxFileBytes); existing && *existing == *bytes)
    return destination.string();
  if (auto written = files::writeAtomically(destination.string(), *bytes); !written)
    return unexpected(fileSystemError(written.error().message));
  return destination.string();
}

}  // namespace tremvalo::LUTLoader
