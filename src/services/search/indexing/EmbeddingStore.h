#pragma once
// Index files of visual search: one file per media file, holding the
// embedding of every sampled frame with its time and its shot's span.
//
// File <key>.embed, little-endian, no padding:
//   "VESKEMB1" | u32 L | L bytes of compact JSON header |
//   count rows of { f64 time, f64 shotStart, f64 shotEnd, dim × binary16 }
// The file is exactly 12 + L + count × (24 + 2 × dim) bytes.
//
// Threading contract: static functions with no shared mutable state; any
// thread. Saves are atomic (a reader sees the old file or the new one).
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/platform/base/Expected.h"

namespace tremvalo::EmbeddingStore {

struct Header {
  std::string model;
  int64_t modelVersion = 0;
  int64_t samplerVersion = 0;
  int64_t dim = 0;
  int64_t count = 0;
  bool operator==(const Header&) const = default;
};

struct Row {
  double time = 0;
  double shotStart = 0;
  double shotEnd = 0;
  bool operator==(const Row&) const = default;
};

struct AssetIndex {
  Header header;
  std::vector<Row> rows;
  // count × dim binary16 values as the file holds them, row-major. Scoring
  // widens them in registers, so a loaded library takes half the memory
  // (and a query reads half the bytes) of float32 rows.
  std::vector<uint16_t> halves;
};

struct StoreError {
  enum class Code {
    corrupt,   // the file's structure is wrong
    io,        // the file or its folder cannot be read or written
    decoding,  // the JSON header is not a valid header
    invalidArgument,  // rows or vectors do not match the header's counts
  };
  Code code = Code::corrupt;
  std::string message;
};

inline constexpr char kMagic[8] = {'V', 'E', 'S', 'K', 'E', 'M', 'B', '1'};

// <cache folder>/global.quorvendale.tremvalo/Embeddings; worked out once.
// Empty when there is no cache folder.
const std::string& directory();

// 32 lower-case hex digits of SHA-256("<path>|<mtime>|<size>"); none when
// the file's size or modification time cannot be read.
std::optional<std::string> key(const std::string& path);

// The header alone (reads 12 + L bytes); none on any failure.
std::optional<Header> header(const std::string& key, const std::string& folder = directory());
Expected<AssetIndex, StoreError> load(const std::string& key, const std::string& folder = directory());
// Refuses rows or vectors that do not match header.count and header.dim.
Expected<void, StoreError> save(const Header& header, const std::vector<Row>& rows,
                                const std::vector<float>& vectors, const std::string& key,
                                const std::string& folder = directory());
// Deletes the folder; failures are ignored.
void clearAll(const std::string& folder = directory());

// The file's bytes (what save writes), for tools and tests.
std::string encode(const Header& header, const std::vector<Row>& rows, const std::vector<float>& vectors);
Expected<AssetIndex, StoreError> decode(const std::string& bytes);

// Binary16 conversions: round to nearest even, and exact widening.
uint16_t floatToHalf(float value);
float halfToFloat(uint16_t half);
void widenHalves(const uint16_t* halves, float* out, size_t count);

}  // namespace tremvalo::EmbeddingStore
