#pragma once
// Whole-file reads and writes for test fixtures.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace tremvalo::testsupport {

// Writes `bytes` as the whole file, making its folders.
inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The whole file; none unless it is a regular file.
inline std::optional<std::string> readFile(const std::filesystem::path& p) {
  if (!std::filesystem::is_regular_file(p)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One entry of a folder tree: its permission bits and, for a regular file,
// its bytes (a link's target for a link).
struct TreeEntry {
  unsigned mode = 0;
  std::optional<std::string> bytes;
  bool operator==(const TreeEntry&) const = default;
};

// Every entry under `root` by its path relative to it, the root itself as
// ".", links not followed. Two equal trees hold the same files with the
// same bytes and modes.
inline std::map<std::string, TreeEntry> treeOf(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, TreeEntry> tree;
  auto add = [&](const fs::path& p, const std::string& name) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return;
    TreeEntry e{static_cast<unsigned>(st.st_mode & 07777), std::nullopt};
    if (S_ISREG(st.st_mode)) e.bytes = readFile(p);
    if (S_ISLNK(st.st_mode)) e.bytes = fs::read_symlink(p).string();
    tree[name] = std::move(e);
  };
  add(root, ".");
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    add(it->path(), it->path().lexically_relative(root).string());
  return tree;
}

inline std::ostream& operator<<(std::ostream& out, const TreeEntry& e) {
  out << std::oct << e.mode << std::dec;
  if (e.bytes) out << " \"" << *e.bytes << "\"";
  return out;
}

}  // namespace tremvalo::testsupport
