#pragma once
// The choices of an FCPXML export: the version written and the
// application the file is tailored for.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tremvalo {

enum class FCPXMLVersion { v1_10, v1_11, v1_12, v1_13, v1_14 };
enum class FCPXMLTarget { resolve, fcp };

namespace fcpxml_version {
inline constexpr std::array<FCPXMLVersion, 5> allCases{FCPXMLVersion::v1_10, FCPXMLVersion::v1_11,
                                                       FCPXMLVersion::v1_12, FCPXMLVersion::v1_13,
                                                       FCPXMLVersion::v1_14};
// "1.10" … "1.14".
inline std::string rawValue(FCPXMLVersion v) { return "1.1" + std::to_string(int(v)); }
inline std::optional<FCPXMLVersion> fromRawValue(std::string_view text) {
  for (FCPXMLVersion v : allCases)
    if (rawValue(v) == text) return v;
  return std::nullopt;
}
}  // namespace fcpxml_version

}  // namespace tremvalo
