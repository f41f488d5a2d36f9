#pragma once
// User-perceived characters (grapheme clusters) of UTF-8 text, the unit in
// which chat titles, display names and trimmed tool results are counted.
// Pure; any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tremvalo::agent::graphemes {

// The clusters in order, each as its UTF-8 bytes.
std::vector<std::string> split(std::string_view text);
size_t count(std::string_view text);
// The first n clusters (the whole text when it has fewer).
std::string prefix(std::string_view text, size_t n);
// True when every code point of the cluster is white space or a line break.
bool isWhitespace(std::string_view cluster);
// Text without Unicode white space and line breaks at either end.
std::string trimmed(std::string_view text);

}  // namespace tremvalo::agent::graphemes
