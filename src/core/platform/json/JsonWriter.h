#pragma once
// Serialises JSON values byte for byte as the platform's JSON encoder does:
//  - compact, or pretty with two-space indentation and " : " after keys;
//  - keys in insertion (declaration) order, or sorted by their UTF-8 bytes;
//  - "/" escaped as "\/" unless turned off; quote, backslash and control
//    characters escaped, everything else written as UTF-8; a string that
//    is not UTF-8 is written in the text form of file names
//    (FileNameText.h), so the output is always valid UTF-8;
//  - integers as integers, doubles as their shortest round-trip text with
//    no ".0" on whole values ("1", "0.5", "1e-05");
//  - a non-finite double fails the whole encoding.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform/base/Expected.h"
#include "core/platform/json/Json.h"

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

// A compact object written member by member without building it as a Json
// tree: the bytes writeTo gives for an object with the same members in the
// same order. Each member is written once, as it comes.
class ObjectWriter {
 public:
  // Opens the object at the end of `out`.
  ObjectWriter(std::string& out, WriteError* error);

  void string(std::string_view key, std::string_view value);
  void integer(std::string_view key, int64_t value);
  void boolean(std::string_view key, bool value);
  // False, with the error set, on a non-finite number; what was written
  // is then not JSON.
  bool number(std::string_view key, double value);
  bool value(std::string_view key, const Json& value);
  // Writes the key of a member whose value the caller appends to the
  // output next.
  std::string& key(std::string_view key);
  // Closes the object.
  void close() { out_.push_back('}'); }

  WriteError* error() const { return error_; }

 private:
  std::string& out_;
  WriteError* error_;
  bool first_ = true;
};

}  // namespace tremvalo::json
