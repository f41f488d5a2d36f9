#pragma once
// Conversions between the catalogue's and the executor's JSON values and the
// MCP server's. Both sides are Json read by the project's own reader, so
// kinds pass through: integers stay integers, doubles doubles, booleans
// booleans, and null stays a present null. JSON has no bytes kind, so no
// binary value can arrive from MCP.
#include "core/platform/json/Json.h"

namespace tremvalo {

namespace AgentToolValues {
// A schema value for an MCP tool listing.
Json valueFromJSON(const Json& value);
}  // namespace AgentToolValues

namespace ToolArgsBridge {
// The arguments of an MCP tools/call (an object, or null when the call had
// none) as the executor's argument dictionary; every key is kept.
Json argsFromMCP(const Json& arguments);
// One value. Non-negative integers the parser reads as unsigned become
// signed integers when they fit.
Json anyFromValue(const Json& value);
}  // namespace ToolArgsBridge

}  // namespace tremvalo
