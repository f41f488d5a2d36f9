/*
 * Translates export choices between enum values, texts and file extensions, and works out the
 * frame size for a chosen resolution. The functions keep no state. The switches have no default
 * branch, so a compiler can warn when a new enumerator is not handled; the return after each
 * switch serves values outside the enum. Reading a text back compares it with rawValue() of each
 * listed case, so both directions rest on the same strings.
 */
#include "services/export/ExportOptions.h"

#include <algorithm>
#include <cmath>

namespace tremvalo {

namespace export_format {

std::string displayName(ExportFormat format) {
  switch (format) {
    case ExportFormat::h264: return "H.264";
    case ExportFormat::h265: return "H.265";
    case ExportFormat::prores: return "ProRes";
    case ExportFormat::xml: return "XML";
    case ExportFormat::fcpxml: return "FCPXML";
    case ExportFormat::hevcHDR: return "HEVC 10-bit HDR";
    case ExportFormat::mp3: return "MP3";
    case ExportFormat::m4a: return "M4A (AAC)";
    case ExportFormat::wav: return "WAV";
    case ExportFormat::ogg: return "OGG Vorbis";
  }
  return {};
}

// Returned without a dot, which callers add themselves. Several formats share an extension, so the
// format cannot be recovered from it.
std::string fileExtension(ExportFormat format) {
  switch (format) {
    case ExportFormat::h264:
    case ExportFormat::h265: return "mp4";
    case ExportFormat::prores:
    case ExportFormat::hevcHDR: return "mov";
    case ExportFormat::xml: return "xml";
    case ExportFormat::fcpxml: return "fcpxml";
    case ExportFormat::mp3: return "mp3";
    case ExportFormat::m4a: return "m4a";
    case ExportFormat::wav: return "wav";
    case ExportFormat::ogg: return "ogg";
  }
  return {};
}

// Matches the enumerator's spelling, unlike displayName(): hevcHDR gives "hevcHDR" here and "HEVC
// 10-bit HDR" there.
std::string caseName(ExportFormat format) {
  switch (format) {
    case ExportFormat::h264: return "h264";
    case ExportFormat::h265: return "h265";
    case ExportFormat::prores: return "prores";
    case ExportFormat::xml: return "xml";
    case ExportFormat::fcpxml: return "fcpxml";
    case ExportFormat::hevcHDR: return "hevcHDR";
    case ExportFormat::mp3: return "mp3";
    case ExportFormat::m4a: return "m4a";
    case ExportFormat::wav: return "wav";
    case ExportFormat::ogg: return "ogg";
  }
  return {};
}

// A plain list with no switch behind it, so the compiler will not point here when an audio format
// is added.
bool isAudio(ExportFormat f) {
  return f == ExportFormat::mp3 || f == ExportFormat::m4a || f == ExportFormat::wav || f == ExportFormat::ogg;
}

bool isInterchange(ExportFormat f) { return f == ExportFormat::xml || f == ExportFormat::fcpxml; }

}  // namespace export_format

namespace export_resolution {

std::string rawValue(ExportResolution r) {
  switch (r) {
    case ExportResolution::r720p: return "720p";
    case ExportResolution::r1080p: return "1080p";
    case ExportResolution::r1440p: return "2K";
    case ExportResolution::r4k: return "4K";
    case ExportResolution::matchTimeline: return "Match Timeline";
  }
  return {};
}

// The match is exact, including case: "4K" is found, while "4k" gives nullopt.
std::optional<ExportResolution> fromRawValue(std::string_view text) {
  for (ExportResolution r : allCases)
    if (rawValue(r) == text) return r;
  return std::nullopt;
}

namespace {
// Nearest whole number (halves away from zero), at least 2, odd numbers
// one lower.
double evenSide(double v) {
  // The clamp keeps the value within what the cast to int64_t below can hold, infinities included.
  double n = std::round(std::clamp(v, -1e9, 1e9));
  // Written as a negated comparison so that NaN, which fails every comparison, also ends up as 2.
  if (!(n >= 2)) return 2;
  // Clears the lowest bit: 853 becomes 852, and 852 stays.
  return double(int64_t(n) & ~int64_t(1));
}
SizeF evenSize(SizeF s) { return {evenSide(s.width), evenSide(s.height)}; }
}  // namespace

// Scales so the shorter side meets the target, which treats portrait and landscape alike. For
// 720p, 1366 × 768 is scaled by 0.9375 to 1280.625 × 720, then made even as 1280 × 720; 1080 ×
// 1920 becomes 720 × 1280. Smaller pictures are enlarged in the same way.
SizeF renderSize(ExportResolution resolution, SizeF size) {
  double target = 0;
  switch (resolution) {
    case ExportResolution::matchTimeline: return evenSize(size);
    case ExportResolution::r720p: target = 720; break;
    case ExportResolution::r1080p: target = 1080; break;
    case ExportResolution::r1440p: target = 1440; break;
    case ExportResolution::r4k: target = 2160; break;
  }
  const double shortSide = size.height < size.width ? size.height : size.width;
  // Avoids dividing by zero. Such a size goes back unchanged, without the rounding to even sides.
  if (!(shortSide > 0)) return size;
  const double scale = target / shortSide;
  return evenSize({size.width * scale, size.height * scale});
}

}  // namespace export_resolution

namespace video_codec {
std::string rawValue(VideoCodec c) {
  switch (c) {
    case VideoCodec::h264: return "H.264";
    case VideoCodec::h265: return "H.265";
    case VideoCodec::prores: return "ProRes";
    case VideoCodec::hdr: return "HEVC 10-bit HDR";
  }
  return {};
}
// Needs the exact text from rawValue(), so "H.265" is found and "h265" is not.
std::optional<VideoCodec> fromRawValue(std::string_view text) {
  for (VideoCodec c : allCases)
    if (rawValue(c) == text) return c;
  return std::nullopt;
}
// The names differ for one pair: hdr stands for hevcHDR.
ExportFormat exportFormat(VideoCodec c) {
  switch (c) {
    case VideoCodec::h264: return ExportFormat::h264;
    case VideoCodec::h265: return ExportFormat::h265;
    case VideoCodec::prores: return ExportFormat::prores;
    case VideoCodec::hdr: return ExportFormat::hevcHDR;
  }
  return ExportFormat::h264;
}
}  // namespace video_codec

namespace audio_export_format {
std::string rawValue(AudioExportFormat f) {
  switch (f) {
    case AudioExportFormat::mp3: return "MP3";
    case AudioExportFormat::m4a: return "M4A (AAC)";
    case AudioExportFormat::wav: return "WAV";
    case AudioExportFormat::ogg: return "OGG Vorbis";
  }
  return {};
}
std::optional<AudioExportFormat> fromRawValue(std::string_view text) {
  for (AudioExportFormat f : allCases)
    if (rawValue(f) == text) return f;
  return std::nullopt;
}
ExportFormat exportFormat(AudioExportFormat f) {
  switch (f) {
    case AudioExportFormat::mp3: return ExportFormat::mp3;
    case AudioExportFormat::m4a: return ExportFormat::m4a;
    case AudioExportFormat::wav: return ExportFormat::wav;
    case AudioExportFormat::ogg: return ExportFormat::ogg;
  }
  // Reached only by a value outside the enum; MP3 is then the fallback, as H.264 is for video.
  return ExportFormat::mp3;
}
}  // namespace audio_export_format

}  // namespace tremvalo
