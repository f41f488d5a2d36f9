#pragma once
// A refusal that an agent tool passes on as its error text, and that the
// editor's menu paths show as a warning toast: one message, nothing else.
#include <string>

#include "core/platform/base/Expected.h"

namespace tremvalo {

struct ToolError {
  std::string message;

  bool operator==(const ToolError&) const = default;
};

}  // namespace tremvalo
