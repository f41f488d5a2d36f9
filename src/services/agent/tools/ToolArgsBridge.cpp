#include "services/agent/tools/ToolArgsBridge.h"

#include <cstdint>
#include <limits>

namespace tremvalo {

namespace {

Json converted(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_unsigned: {
      const auto u = value.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Json(static_cast<int64_t>(u));
      return value;
    }
    case Json::value_t::array: {
      Json out = Json::array();
      for (const Json& e : value) out.push_back(converted(e));
      return out;
    }
    case Json::value_t::object: {
      Json out = Json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = converted(it.value());
      return out;
    }
    case Json::value_t::discarded:
      return Json();
    default:
      return value;
  }
}

}  // namespace

Json AgentToolValues::valueFromJSON(const Json& value) { return converted(value); }

Json ToolArgsBridge::anyFromValue(const Json& value) { return converted(value); }

Json ToolArgsBridge::argsFromMCP(const Json& arguments) {
  if (!arguments.is_object()) return Json::object();
  return converted(arguments);
}

}  // namespace tremvalo
