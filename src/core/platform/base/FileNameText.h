#pragma once
// File names as text. A Linux file name is any bytes; JSON and Qt strings
// hold UTF-8 only. Every place where a path or a name taken from one meets
// such text converts through here, so a name that is not UTF-8 reaches the
// file again byte for byte:
//   - a name that is UTF-8 is its own text, unchanged;
//   - each byte that is not part of valid UTF-8 becomes one private-use
//     character, U+EF80 + (byte - 0x80), the mapping of the OPTU-8 scheme;
//   - a name that holds such a character itself has its bytes escaped the
//     same way, so that converting back never reads it as an escape.
// textOf() gives valid UTF-8 for any bytes and bytesOf(textOf(b)) == b.
#include <string>
#include <string_view>

namespace tremvalo::filename {

bool isUtf8(std::string_view bytes);

// Valid UTF-8 text standing for the bytes of a file name or path.
std::string textOf(std::string_view bytes);
// The bytes that `text` stands for (the inverse of textOf).
std::string bytesOf(std::string_view text);

// The text a person reads for a name: each byte that is not UTF-8 shown
// as "\xE9" (upper-case hex), so that two names differing only there
// still look different; other text unchanged. Raw bytes that are not
// UTF-8 show the same way. For display only: it does not read back to the
// bytes.
std::string shownText(std::string_view text);

// The last component of a path (after its last "/") as text: the name a
// message, a document or a list shows for a file.
std::string nameOf(std::string_view path);

// Valid UTF-8 with only the bytes that are not UTF-8 escaped: for text
// written before names were converted, where raw bytes of names stand
// inside otherwise valid text.
std::string repairedText(std::string_view bytes);

}  // namespace tremvalo::filename
