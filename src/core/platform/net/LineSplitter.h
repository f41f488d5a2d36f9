#pragma once
// A body's lines as the body arrives: a line ends at CR LF, LF or CR, also
// when a terminator or a line is split between two pieces. A value with
// no shared state; any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tremvalo::net {

// Splits a body into lines as it arrives. A line longer than the bound is
// refused: feed() returns false and nothing more is split.
class LineSplitter {
 public:
  explicit LineSplitter(int64_t maxLineBytes = 0) : max_(maxLineBytes) {}
  // Calls `line` with every complete line of the piece, without its
  // terminator; false once a line exceeded the bound.
  bool feed(std::string_view bytes, const std::function<void(std::string_view)>& line);
  // The end of the body: a last line without a terminator is handed over.
  void finish(const std::function<void(std::string_view)>& line);
  bool overflowed() const { return overflowed_; }

 private:
  int64_t max_;
  std::string partial_;
  bool pendingCR_ = false;  // the last piece ended in CR: a following LF belongs to it
  bool overflowed_ = false;
};

}  // namespace tremvalo::net
