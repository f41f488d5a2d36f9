/*
 * Stores one embedding index per media file in a cache folder and converts between 32-bit floats
 * and 16-bit halves. A file is an 8-byte magic, a 4-byte header length, a JSON header and then
 * rows of three doubles and `dim` halves, with the binary numbers in little-endian order. save()
 * checks the sizes, encodes and replaces the file as a whole; load() reads it back through
 * decode(), which accepts only the exact length. header() reads just the front of the file,
 * without the rows.
 */
#include "services/search/indexing/EmbeddingStore.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/transcription/TranscriptCache.h"

namespace tremvalo::EmbeddingStore {

namespace {

// The 8 bytes of magic plus the 4 bytes of header length.
constexpr size_t kPreamble = 12;

StoreError fail(StoreError::Code code, std::string message = {}) { return StoreError{code, std::move(message)}; }

std::string filePath(const std::string& folder, const std::string& key) { return folder + "/" + key + ".embed"; }

// The key becomes part of a file name; without '/' and '.' it stays a single name directly inside
// the folder.
bool plausibleKey(const std::string& key) {
  if (key.empty() || key.size() > 128) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_')) return false;
  return true;
}

template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
  out.append(bytes, sizeof(T));
}

template <class T>
T get(const char* p) {
  char bytes[sizeof(T)];
  // Copied bytewise because the rows follow a JSON header of any length, so a value may lie at an
  // unaligned address.
  std::memcpy(bytes, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

Expected<Header, StoreError> decodeHeader(const char* data, size_t size) {
  // Parsing runs with exceptions off; broken text gives a discarded value instead of a throw.
  nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return unexpected(fail(StoreError::Code::decoding, "header is not a JSON object"));
  Header h;
  const auto integer = [&](const char* name, int64_t& field) {
    auto it = j.find(name);
    // A number written as 3.0 is a float to the parser and is refused.
    if (it == j.end() || !it->is_number_integer()) return false;
    field = it->get<int64_t>();
    return true;
  };
  auto model = j.find("model");
  if (model == j.end() || !model->is_string())
    return unexpected(fail(StoreError::Code::decoding, "header key model missing or not a string"));
  h.model = model->get<std::string>();
  for (auto [name, field] : {std::pair{"modelVersion", &h.modelVersion}, std::pair{"samplerVersion", &h.samplerVersion},
                             std::pair{"dim", &h.dim}, std::pair{"count", &h.count}})
    if (!integer(name, *field))
      return unexpected(fail(StoreError::Code::decoding, std::string("header key ") + name + " missing or not an integer"));
  return h;
}

void widenScalar(const uint16_t* halves, float* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = halfToFloat(halves[i]);
}

#if defined(__x86_64__)
// The target attribute enables these instructions for this function alone, so it may be called
// only after the processor check in widenHalves().
__attribute__((target("f16c,avx"))) void widenF16C(const uint16_t* halves, float* out, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(halves + i));
    _mm256_storeu_ps(out + i, _mm256_cvtph_ps(h));
  }
  // The rest that does not fill a group of eight: for 20 values, two passes above and 4 values
  // here.
  widenScalar(halves + i, out + i, count - i);
}
#endif

}  // namespace

// Works on the bit pattern. For 1.0f, 0x3f800000 less 0x38000000 is 0x07800000, and shifting out
// 13 bits leaves 0x3c00, the half for 1.0.
uint16_t floatToHalf(float value) {
  const uint32_t x = std::bit_cast<uint32_t>(value);
  const uint32_t sign = (x >> 16) & 0x8000u;
  const uint32_t absx = x & 0x7fffffffu;
  // Every NaN becomes the one quiet NaN 0x7e00 with its sign kept; infinity becomes 0x7c00.
  if (absx >= 0x7f800000u) return static_cast<uint16_t>(sign | (absx > 0x7f800000u ? 0x7e00u : 0x7c00u));
  // The bound is 65520, midway between the largest half, 65504, and 65536; the tie goes to even,
  // which here means infinity.
  if (absx >= 0x477ff000u) return static_cast<uint16_t>(sign | 0x7c00u);  // rounds past the largest half
  if (absx < 0x38800000u) {
    // Subnormal half (or zero): shift the full mantissa into place, rounding to nearest even.
    if (absx < 0x33000000u) return static_cast<uint16_t>(sign);
    const uint32_t exponent = absx >> 23;
    const uint32_t mantissa = (absx & 0x7fffffu) | 0x800000u;
    // The exponent lies between 102 and 112 here, so the shift is 24 down to 14. For 1.5 × 2^-24
    // it is 23: `kept` is 1 and `rest` is exactly half, and since 1 is odd the result is 2.
    const uint32_t shift = 126 - exponent;  // the value in units of 2^-24
    const uint32_t kept = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1);
    const uint32_t half = 1u << (shift - 1);
    // Rounding up to 0x400 needs no special case, as that is already the pattern of the smallest
    // normal half.
    uint32_t result = kept + ((rest > half || (rest == half && (kept & 1u))) ? 1u : 0u);
    return static_cast<uint16_t>(sign | result);
  }
  // Normal: rebias the exponent and round the 13 dropped bits to nearest even.
  const uint32_t rebased = absx - 0x38000000u;
  const uint32_t kept = rebased >> 13;
  const uint32_t rest = rebased & 0x1fffu;
  // A carry out of the mantissa moves into the exponent, as it should: the float just below 2.0,
  // 0x3fffffff, gives 0x3fff plus 1, which is 0x4000, or 2.0. The bound tested earlier keeps this
  // from reaching infinity.
  const uint32_t result = kept + ((rest > 0x1000u || (rest == 0x1000u && (kept & 1u))) ? 1u : 0u);
  return static_cast<uint16_t>(sign | result);
}

float halfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1fu;
  const uint32_t mantissa = half & 0x3ffu;
  uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {
      // Subnormal: exact as mantissa × 2^-24.
      const float v = static_cast<float>(mantissa) * 0x1p-24f;
      bits = sign | std::bit_cast<uint32_t>(v);
    }
  } else if (exponent == 31) {
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else {
    // 112 is the difference of the exponent biases, 127 − 15: 0x3c00 has exponent 15, which
    // becomes 127, or 1.0.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  }
  return std::bit_cast<float>(bits);
}

void widenHalves(const uint16_t* halves, float* out, size_t count) {
#if defined(__x86_64__)
  // Tested once per process. AVX is needed as well because the conversion writes 256-bit
  // registers.
  static const bool f16c = __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx");
  if (f16c) return widenF16C(halves, out, count);
#endif
  widenScalar(halves, out, count);
}

const std::string& directory() {
  static const std::string folder = [] {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty()) return std::string();
    return QFile::encodeName(base + QStringLiteral("/global.quorvendale.tremvalo/Embeddings")).toStdString();
  }();
  return folder;
}

std::optional<std::string> key(const std::string& rawPath) {
  // Trailing slashes are dropped so that "/a/b/" and "/a/b" share a key; a lone "/" stays.
  std::string path = rawPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return std::nullopt;
  // The same key as the file's on-device transcript: path, modification
  // time and size, hashed.
  return TranscriptCache::key(path, TranscriptCache::Variant::local());
}

std::optional<Header> header(const std::string& key, const std::string& folder) {
  if (folder.empty() || !plausibleKey(key)) return std::nullopt;
  QFile file(QFile::decodeName(filePath(folder, key).c_str()));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray preamble = file.read(kPreamble);
  if (preamble.size() < static_cast<qsizetype>(kPreamble) || std::memcmp(preamble.constData(), kMagic, 8) != 0)
    return std::nullopt;
  const uint32_t length = get<uint32_t>(preamble.constData() + 8);
  const QByteArray json = file.read(length);
  // A shorter read means the file ends inside its header.
  if (json.size() != static_cast<qsizetype>(length)) return std::nullopt;
  auto h = decodeHeader(json.constData(), static_cast<size_t>(json.size()));
  if (!h) return std::nullopt;
  return *h;
}

Expected<AssetIndex, StoreError> decode(const std::string& bytes) {
  if (bytes.size() <= kPreamble) return unexpected(fail(StoreError::Code::corrupt, "file too short"));
  if (std::memcmp(bytes.data(), kMagic, 8) != 0) return unexpected(fail(StoreError::Code::corrupt, "wrong magic"));
  const uint64_t length = get<uint32_t>(bytes.data() + 8);
  if (bytes.size() < kPreamble + length) return unexpected(fail(StoreError::Code::corrupt, "header runs past the end"));
  auto h = decodeHeader(bytes.data() + kPreamble, length);
  if (!h) return unexpected(h.error());
  if (h->dim < 0 || h->count < 0 || h->dim > (int64_t{1} << 20)) return unexpected(fail(StoreError::Code::corrupt, "negative sizes"));
  const uint64_t rowBytes = 24 + 2 * static_cast<uint64_t>(h->dim);
  const uint64_t count = static_cast<uint64_t>(h->count);
  // The first test bounds `count` by the file size, so that count * rowBytes in the second cannot
  // wrap around; the cap on `dim` keeps rowBytes small. With a 100-byte header, dim 4 and 2 rows,
  // a row takes 32 bytes and the file must have 12 + 100 + 64 = 176.
  if (count > (bytes.size() / rowBytes) + 1 || bytes.size() != kPreamble + length + count * rowBytes)
    return unexpected(fail(StoreError::Code::corrupt, "length does not match the rows"));
  AssetIndex index;
  index.header = *h;
  const size_t dim = static_cast<size_t>(h->dim);
  index.rows.reserve(count);
  index.halves.resize(count * dim);
  const char* p = bytes.data() + kPreamble + length;
  for (size_t i = 0; i < count; ++i, p += rowBytes) {
    index.rows.push_back(Row{get<double>(p), get<double>(p + 8), get<double>(p + 16)});
    // The vectors of all rows lie in one array without gaps; row i starts at i * dim.
    uint16_t* halves = index.halves.data() + i * dim;
    std::memcpy(halves, p + 24, 2 * dim);
    if constexpr (std::endian::native == std::endian::big)
      for (size_t k = 0; k < dim; ++k) halves[k] = static_cast<uint16_t>((halves[k] >> 8) | (halves[k] << 8));
  }
  return index;
}

Expected<AssetIndex, StoreError> load(const std::string& key, const std::string& folder) {
  if (folder.empty() || !plausibleKey(key)) return unexpected(fail(StoreError::Code::io, "no index folder"));
  QFile file(QFile::decodeName(filePath(folder, key).c_str()));
  if (!file.open(QIODevice::ReadOnly)) return unexpected(fail(StoreError::Code::io, file.errorString().toStdString()));
  const QByteArray bytes = file.readAll();
  // readAll() reports a failure only through error(), so a partial read has to be caught here.
  if (file.error() != QFileDevice::NoError) return unexpected(fail(StoreError::Code::io, file.errorString().toStdString()));
  return decode(bytes.toStdString());
}

std::string encode(const Header& header, const std::vector<Row>& rows, const std::vector<float>& vectors) {
  const nlohmann::json j = {{"model", header.model},
                            {"modelVersion", header.modelVersion},
                            {"samplerVersion", header.samplerVersion},
                            {"dim", header.dim},
                            {"count", header.count}};
  const std::string json = j.dump();
  const size_t dim = static_cast<size_t>(header.dim);
  std::string out;
  out.reserve(kPreamble + json.size() + rows.size() * (24 + 2 * dim));
  out.append(kMagic, 8);
  put<uint32_t>(out, static_cast<uint32_t>(json.size()));
  out += json;
  for (size_t i = 0; i < rows.size(); ++i) {
    put<double>(out, rows[i].time);
    put<double>(out, rows[i].shotStart);
    put<double>(out, rows[i].shotEnd);
    for (size_t k = 0; k < dim; ++k) put<uint16_t>(out, floatToHalf(vectors[i * dim + k]));
  }
  return out;
}

Expected<void, StoreError> save(const Header& header, const std::vector<Row>& rows, const std::vector<float>& vectors,
                                const std::string& key, const std::string& folder) {
  // encode() indexes `vectors` by row and `dim` without checks of its own and relies on this test.
  if (header.count < 0 || header.dim < 0 || rows.size() != static_cast<size_t>(header.count) ||
      vectors.size() != static_cast<size_t>(header.count) * static_cast<size_t>(header.dim))
    return unexpected(fail(StoreError::Code::invalidArgument, "rows or vectors do not match the header"));
  if (folder.empty() || !plausibleKey(key)) return unexpected(fail(StoreError::Code::io, "no index folder"));
  if (!QDir().mkpath(QFile::decodeName(folder.c_str())))
    return unexpected(fail(StoreError::Code::io, "cannot create " + folder));
  const std::string bytes = encode(header, rows, vectors);
  // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
  // leaves the previous index as it was.
  QSaveFile file(QFile::decodeName(filePath(folder, key).c_str()));
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
      !file.commit())
    return unexpected(fail(StoreError::Code::io, file.errorString().toStdString()));
  return {};
}

void clearAll(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ignored;
  // Removes the folder itself with everything in it; save() creates it again when needed. Errors
  // are dropped, so some files may remain.
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace tremvalo::EmbeddingStore
