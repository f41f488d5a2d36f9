#include "core/platform/media/ColorTags.h"

#include <cstdint>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tremvalo {
namespace {
std::string_view orUnknown(const char* name) { return name ? std::string_view(name) : "unknown"; }
}  // namespace

std::string_view toString(ColorPrimaries v) {
  return orUnknown(av_color_primaries_name(static_cast<AVColorPrimaries>(v)));
}
std::string_view toString(TransferCharacteristic v) {
  return orUnknown(av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(v)));
}
std::string_view toString(MatrixCoefficients v) {
  return orUnknown(av_color_space_name(static_cast<AVColorSpace>(v)));
}
std::string_view toString(ColorRange v) {
  return orUnknown(av_color_range_name(static_cast<AVColorRange>(v)));
}

}  // namespace tremvalo
