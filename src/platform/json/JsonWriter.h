#pragma once
// Serialises JSON values byte for byte as the platform's JSON encoder does:
//  - compact, or pretty with two-space indentation and " : " after keys;
//  - keys in insertion (declaration) order, or sorted by their UTF-8 bytes;
//  - "/" escaped as "\/" unless turned off; quote, backslash and control
//    characters escaped, everything else written as UTF-8;
//  - integers as integers, doubles as their shortest round-trip text with
//    no ".0" on whole values ("1", "0.5", "1e-05");
//  - a non-finite double fails the whole encoding.
#include <string>

#include "platform/base/Expected.h"
#include "platform/json/Json.h"

namespace tremvalo::json {

struct WriteOptions {
  bool pretty = false;
  bool sortedKeys = false;
  bool escapeSlashes = true;  // the platform encoder's default
};

struct WriteError {
  std::string message;  // e.g. "Unable to encode Double.nan directly in JSON."
};

Expected<std::string, WriteError> write(const Json& value, const WriteOptions& options = {});

// Writes `value` into `out` (appending). False on a non-finite number.
bool writeTo(std::string& out, const Json& value, const WriteOptions& options,
             WriteError* error = nullptr);

}  // namespace tremvalo::json
