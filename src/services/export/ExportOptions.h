#pragma once
// What one export produces: the output format, the output resolution with
// its render-size rule, and the choice sets the export sheet offers for
// rendered video and audio files. Plain values, usable from any thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/media/AffineTransform.h"

namespace tremvalo {

enum class ExportFormat { h264, h265, prores, xml, fcpxml, hevcHDR, mp3, m4a, wav, ogg };

namespace export_format {
std::string displayName(ExportFormat format);
std::string fileExtension(ExportFormat format);
// The case name log lines print ("h264", "hevcHDR").
std::string caseName(ExportFormat format);
bool isAudio(ExportFormat format);
bool isInterchange(ExportFormat format);
}  // namespace export_format

enum class ExportResolution { r720p, r1080p, r1440p, r4k, matchTimeline };

namespace export_resolution {
inline constexpr std::array<ExportResolution, 5> allCases{ExportResolution::r720p, ExportResolution::r1080p,
                                                          ExportResolution::r1440p, ExportResolution::r4k,
                                                          ExportResolution::matchTimeline};
std::string rawValue(ExportResolution resolution);
std::optional<ExportResolution> fromRawValue(std::string_view text);
// The short side becomes the target, the aspect ratio stays; Match
// Timeline only makes the size even. A size without a positive short side
// comes back unchanged. Sizes beyond 1e9 pixels are clamped there.
SizeF renderSize(ExportResolution resolution, SizeF timelineSize);
}  // namespace export_resolution

enum class VideoCodec { h264, h265, prores, hdr };

namespace video_codec {
inline constexpr std::array<VideoCodec, 4> allCases{VideoCodec::h264, VideoCodec::h265, VideoCodec::prores,
                                                    VideoCodec::hdr};
std::string rawValue(VideoCodec codec);
std::optional<VideoCodec> fromRawValue(std::string_view text);
ExportFormat exportFormat(VideoCodec codec);
}  // namespace video_codec

enum class AudioExportFormat { mp3, m4a, wav, ogg };

namespace audio_export_format {
inline constexpr std::array<AudioExportFormat, 4> allCases{AudioExportFormat::mp3, AudioExportFormat::m4a,
                                                           AudioExportFormat::wav, AudioExportFormat::ogg};
std::string rawValue(AudioExportFormat format);
std::optional<AudioExportFormat> fromRawValue(std::string_view text);
ExportFormat exportFormat(AudioExportFormat format);
}  // namespace audio_export_format

}  // namespace tremvalo
