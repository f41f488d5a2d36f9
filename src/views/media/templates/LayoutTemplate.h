#pragma once
// The built-in multi-video layout looks of the templates tab, each bound
// to a slot layout, and the display names of the slots. Static data.
#include <string>
#include <utility>
#include <vector>

#include "core/models/VideoLayout.h"

namespace tremvalo {

struct LayoutTemplate {
  struct Variant {
    VideoLayout layout = VideoLayout::full;
    std::string name;
    bool operator==(const Variant&) const = default;
  };
  std::string id;
  std::string name;
  std::string detail;
  VideoLayout layout = VideoLayout::full;
  std::vector<Variant> variants;  // display order; empty for most
  bool operator==(const LayoutTemplate&) const = default;

  // The seven looks in gallery order; built once.
  static const std::vector<LayoutTemplate>& all();
  // "inset" → "Спікер (кут)"; an unknown id comes back as it is.
  static std::string slotName(const std::string& slotId);
};

}  // namespace tremvalo
