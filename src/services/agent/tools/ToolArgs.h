#pragma once
// Reading tool arguments: the argument dictionary is a Json object as the
// model or an MCP client sent it (after short-id expansion).
//
// Two ways, shared by every tool:
//  - typed: decodeToolArgs checks the whole dictionary against the tool's
//    declared input type (unknown top-level keys, non-finite numbers, then
//    each field's kind, requiredness and nested type) and throws a ToolError
//    whose message names the place: "add_clips.entries[1]: missing
//    required field 'startFrame'";
//  - loose: single arguments through tolerant accessors (argInt, argDouble,
//    ...), with clampInt, parseColorHex, parseAlignment and
//    validateUnknownKeys for a handler's own nested objects.
//
// Nothing here logs or keeps state; every refusal is a ToolError.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/TextStyle.h"
#include "core/platform/json/Json.h"
#include "services/agent/tools/ToolResult.h"

namespace tremvalo {

// ---- Typed decoding ----

enum class ArgKind { integer, number, boolean, string, object, array, any };

struct ArgType;

struct ArgField {
  std::string key;
  ArgKind kind = ArgKind::any;
  bool required = false;
  // For objects: the nested type. For arrays: the element type when the
  // elements are objects.
  const ArgType* nested = nullptr;
  // For arrays: the elements' kind (any: not checked).
  ArgKind elements = ArgKind::any;
  // For arrays of arrays: the inner elements' kind.
  ArgKind innerElements = ArgKind::any;
};

// One tool input (or nested object) type: its fields in order. allowedKeys
// is the set of field keys; only the top level is checked for unknown keys
// by decodeToolArgs.
struct ArgType {
  std::string name;
  std::vector<ArgField> fields;
  std::set<std::string> allowedKeys() const;
};

// Checks `args` against `type`, with `path` (the tool's raw name) as the
// root of every message. Throws ToolError on the first failure.
void decodeToolArgs(const Json& args, const ArgType& type, const std::string& path);

// "p: unknown field(s) 'a', 'b'. Allowed: x, y." when `dict` has keys
// outside `allowed`; nothing otherwise.
void validateUnknownKeys(const Json& dict, const std::set<std::string>& allowed, const std::string& path);

// The path of the first infinite or NaN number inside `value`, depth first
// in the objects' own order, or none.
std::optional<std::string> firstNonFiniteNumberPath(const Json& value, const std::string& path);

// ---- Loose accessors (absent key: no value) ----

// An integer; a finite double truncated toward zero when it fits; a boolean
// as 1 or 0; a string of decimal digits with an optional sign.
std::optional<int64_t> argInt(const Json& args, std::string_view key);
// A double; an integer converted; a boolean as 1 or 0; a string that is one
// whole floating-point literal (decimal, hexadecimal, inf or nan).
std::optional<double> argDouble(const Json& args, std::string_view key);
// A boolean; a number's truth value; exactly "true" or "false".
std::optional<bool> argBool(const Json& args, std::string_view key);
// A non-empty string.
std::optional<std::string> argString(const Json& args, std::string_view key);
// Any string, the empty one included; else "Missing required argument: <key>".
std::string requireString(const Json& args, std::string_view key);
// The string elements of a list, in order; empty otherwise.
std::vector<std::string> argStringArray(const Json& args, std::string_view key);

// NaN or at most min: min; else at least max: max; else rounded half away
// from zero.
int64_t clampInt(double value, int64_t min, int64_t max);

// None without text; "<path>: invalid color '<text>'. Expected '#RRGGBB' or
// '#RRGGBBAA'." for text that is no colour.
std::optional<TextStyle::RGBA> parseColorHex(const std::optional<std::string>& text, const std::string& path);
// None without text; "left", "center" or "right" exactly, else an error.
std::optional<TextStyle::Alignment> parseAlignment(const std::optional<std::string>& text, const std::string& path);

}  // namespace tremvalo
