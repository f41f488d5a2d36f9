#pragma once
// JSON values. Objects keep their keys in insertion order, so a record that
// writes its fields in declaration order is written in that order.
#include <nlohmann/json.hpp>

namespace tremvalo {
using Json = nlohmann::ordered_json;
}
