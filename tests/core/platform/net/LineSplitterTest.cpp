// A body's lines within a bound on their length: the terminators of every
// form and split anywhere, and a line one byte too long refused however it
// arrives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/net/LineSplitter.h"

namespace tremvalo::net {
namespace {

struct Split {
  std::vector<std::string> lines;
  bool fits = true;
};

// The body fed in pieces of `piece` bytes, then finished.
Split split(const std::string& body, size_t piece, int64_t max) {
  LineSplitter splitter(max);
  Split out;
  const auto add = [&out](std::string_view line) { out.lines.emplace_back(line); };
  for (size_t at = 0; at < body.size() && out.fits; at += piece)
    out.fits = splitter.feed(std::string_view(body).substr(at, piece), add);
  splitter.finish(add);
  return out;
}

TEST(LineSplitter, SplitsAndBoundsLinesWhateverThePieces) {
  struct Case {
    const char* what;
    std::string body;
    int64_t max;
    std::vector<std::string> lines;
    bool fits;
  };
  const std::string four = "abcd";
  const std::vector<Case> cases = {
      {"every terminator", "a\r\nb\nc\rd", 0, {"a", "b", "c", "d"}, true},
      {"blank lines stay", "a\n\n\r\n\rb", 0, {"a", "", "", "", "b"}, true},
      {"no bound", std::string(100000, 'x'), 0, {std::string(100000, 'x')}, true},
      {"lines at the bound", four + "\r\n" + four + "\n" + four, 4, {four, four, four}, true},
      {"a line over the bound", four + "\n" + four + "e\n" + four + "\n", 4, {four}, false},
      {"a last line over the bound", four + "\n" + four + "e", 4, {four}, false},
  };
  for (const Case& c : cases)
    for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), c.body.size()}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      const Split got = split(c.body, piece, c.max);
      EXPECT_EQ(got.lines, c.lines);
      EXPECT_EQ(got.fits, c.fits);
    }
}

}  // namespace
}  // namespace tremvalo::net
