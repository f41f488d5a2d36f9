#pragma once
// The project's log of AI generations whose results entered the library:
// plain values; engine/generation/GenerationLogFile.h reads and writes
// them as generation-log.json.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tremvalo {

// One AI generation whose result entered the library.
struct GenerationLogEntry {
  std::string id;
  std::string model;
  std::optional<int64_t> costCredits;
  std::optional<double> createdAt;  // seconds since 2001

  bool operator==(const GenerationLogEntry&) const = default;
};

struct GenerationLog {
  int64_t version = 1;
  std::vector<GenerationLogEntry> entries;

  bool operator==(const GenerationLog&) const = default;
};

}  // namespace tremvalo
