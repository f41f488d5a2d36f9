#pragma once
// JSON parsed into the compact form large files are read from: one flat
// array of words and one buffer of string bytes, no allocation per value.
// Its values are read through `View`s (ValueView.h), with ObjectReader
// (JsonReader.h), as a `Json` tree is.
#include <memory>
#include <string>
#include <string_view>

#include "core/platform/json/JsonReader.h"
#include "core/platform/json/ValueView.h"

namespace tremvalo::json {

// JSON parsed into the compact form. Accepts and refuses exactly what
// `parse` does, with the same errors, and reads to the same values.
class Document {
 public:
  static Decoded<Document> parse(std::string_view bytes);
  // As parse, taking the bytes: they are let go as soon as they are
  // parsed, so a large file is not held twice. Bytes with 64 bytes of
  // spare capacity are parsed where they are, without a padded copy.
  static Decoded<Document> parseOwned(std::string&& bytes);
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  View root() const;

 private:
  struct Storage;
  explicit Document(std::unique_ptr<Storage> s);
  static std::unique_ptr<Storage> parseFast(std::string_view bytes, bool padded);
  static Decoded<Document> parseTree(std::string_view bytes);
  std::unique_ptr<Storage> storage_;
};

}  // namespace tremvalo::json
