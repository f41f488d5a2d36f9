#pragma once
// Whole-file reads and writes for test fixtures.
#include <filesystem>
#include <fstream>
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

}  // namespace tremvalo::testsupport
