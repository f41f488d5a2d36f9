#pragma once
// Colour tags of a picture track or frame. The numbers are the code points
// of ITU-T H.273 (the ones MP4, QuickTime, Matroska and the codecs store),
// so any stored value survives even when no name below matches it.
#include <string_view>

namespace tremvalo {

enum class ColorPrimaries : int {
  bt709 = 1,
  unspecified = 2,
  bt470bg = 5,    // BT.601 625-line
  smpte170m = 6,  // BT.601 525-line
  bt2020 = 9,
  smpte432 = 12,  // Display P3
};

enum class TransferCharacteristic : int {
  bt709 = 1,
  unspecified = 2,
  smpte170m = 6,
  linear = 8,
  srgb = 13,  // IEC 61966-2-1
  bt2020_10 = 14,
  smpte2084 = 16,    // PQ
  aribStdB67 = 18,   // HLG
};

enum class MatrixCoefficients : int {
  rgb = 0,
  bt709 = 1,
  unspecified = 2,
  bt470bg = 5,
  smpte170m = 6,
  bt2020nc = 9,
  bt2020c = 10,
};

enum class ColorRange : int {
  unspecified = 0,
  limited = 1,  // "tv", video range
  full = 2,     // "pc"
};

struct ColorTags {
  ColorPrimaries primaries = ColorPrimaries::unspecified;
  TransferCharacteristic transfer = TransferCharacteristic::unspecified;
  MatrixCoefficients matrix = MatrixCoefficients::unspecified;
  ColorRange range = ColorRange::unspecified;
  bool operator==(const ColorTags&) const = default;
};

// FFmpeg's names ("bt709", "smpte2084", "bt2020nc", "tv"), the ones ffprobe
// prints; "unknown" for unspecified and for values without a name.
std::string_view toString(ColorPrimaries v);
std::string_view toString(TransferCharacteristic v);
std::string_view toString(MatrixCoefficients v);
std::string_view toString(ColorRange v);

}  // namespace tremvalo
