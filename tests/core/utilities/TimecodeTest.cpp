/*
 * Pins down the conversion between frame counts and timecode text, and the rounding of lengths to
 * whole seconds, with tables of input and exact result. Formatting and parsing are tested apart
 * and then against each other. Many rows sit at the edges of int64, where a careless change to the
 * arithmetic would overflow or lose digits in a double.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/utilities/Timecode.h"

using namespace tremvalo;

namespace {
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
}  // namespace

// The sign goes in front of the whole text and the fields come from the magnitude: -45 at 30 fps
// is 1 s and 15 frames. A rate of zero or less gives the zero text, and the frame field grows past
// two digits when the rate needs it.
TEST(Timecode, Format) {
  struct Row { int64_t frame; int64_t fps; const char* text; };
  const Row rows[] = {
      {0, 30, "00:00:00:00"},
      {95, 30, "00:00:03:05"},
      {-45, 30, "-00:00:01:15"},
      {29, 24, "00:00:01:05"},
      {10'800'000, 30, "100:00:00:00"},  // hours do not wrap
      {86400 * 30, 30, "24:00:00:00"},
      {3599, 1, "00:59:59:00"},
      {119, 120, "00:00:00:119"},
      {-1, 30, "-00:00:00:01"},
      {123, 0, "00:00:00:00"},
      {-45, -30, "00:00:00:00"},
      {kMin, 30, "-85401592933840:31:00:08"},  // its magnitude does not fit int64
      {kMin, 1, "-2562047788015215:30:08:00"},
      {kMax, 30, "85401592933840:31:00:07"},
      {kMax, kMax, "00:00:01:00"},
  };
  for (const auto& r : rows) EXPECT_EQ(formatTimecode(r.frame, r.fps), r.text) << r.frame << " @ " << r.fps;
}

// Up to three pieces, the last is seconds and may have a fraction: 4:37.5 is 277.5 s x 30 = 8325.
// Four pieces are whole numbers ending in frames: 277 x 30 + 12 = 8322. The four-piece form must
// stay in integers, as 1317624576693539401 s at 7 fps is exactly the int64 maximum and one frame
// more is refused.
TEST(Timecode, Parse) {
  struct Row { const char* text; int64_t fps; std::optional<int64_t> frame; };
  const Row rows[] = {
      {"4:37", 30, 8310},
      {"4:37.5", 30, 8325},
      {"4,5", 30, 135},  // decimal comma
      {"00:04:37:12", 30, 8322},
      {"1:00:00", 30, 108000},
      {"0:75", 30, 2250},          // minutes and seconds are not range-checked
      {"00:00:00:45", 30, 29},     // frames clamp to fps - 1
      {"1:2:3:4", 1, 3723},
      {"0.5", 3, 2},               // halves away from zero
      {"0.1", 25, 3},
      {"1e2", 30, 3000},
      {".5", 30, 15},
      {"5.", 30, 150},
      {"+5", 30, 150},
      {"-0:30", 30, 900},          // minus zero is zero
      {"-0", 30, 0},
      {"+0:+0:+1:+1", 30, 31},
      {" \t4:37\t ", 30, 8310},
      {"\xC2\xA0" "4:37" "\xE3\x80\x80", 30, 8310},  // no-break and ideographic spaces
      {"", 30, std::nullopt},
      {"   ", 30, std::nullopt},
      {"4 :37", 30, std::nullopt},
      {"4: 37", 30, std::nullopt},
      {"4:37\n", 30, std::nullopt},  // line breaks are not trimmed
      {"\n4:37", 30, std::nullopt},
      {"1:2:3:4:5", 30, std::nullopt},
      {"1::2", 30, std::nullopt},
      {":5", 30, std::nullopt},
      {"5:", 30, std::nullopt},
      {"-5", 30, std::nullopt},
      {"-1:30", 30, std::nullopt},
      {"00:00:01.5:10", 30, std::nullopt},  // no fraction in the four-piece form
      {"1.5:30", 30, std::nullopt},          // nor in minutes
      {"+-5", 30, std::nullopt},
      {"1:+-5", 30, std::nullopt},
      {"0x10:00", 30, std::nullopt},
      {"nan", 30, std::nullopt},
      {"abc", 30, std::nullopt},
      {"5", 0, std::nullopt},
      {"5", -30, std::nullopt},
      // Results beyond int64 give nothing.
      {"inf", 30, std::nullopt},
      {"1e400", 30, std::nullopt},
      {"1e20", 30, std::nullopt},
      {"9223372036854775807", 1, std::nullopt},  // 2^63 once a double
      {"9223372036854775808:0:0:0", 1, std::nullopt},
      {"2562047788015215:30:07:00", 1, kMax},
      {"2562047788015215:30:08:00", 1, std::nullopt},
      {"2562047788015216:0:0:0", 1, std::nullopt},
      {"0:0:1317624576693539401:0", 7, kMax},
      {"0:0:1317624576693539401:1", 7, std::nullopt},
      {"0:0:1317624576693539402:0", 7, std::nullopt},
  };
  for (const auto& r : rows)
    EXPECT_EQ(parseTimecode(r.text, r.fps), r.frame) << '"' << r.text << "\" @ " << r.fps;
}

TEST(Timecode, EmbeddedNulIsRejected) {
  // The explicit length carries the NUL into the view, where a plain C string would end at it. The
  // literal is in two parts because "\01" would be read as a single octal escape.
  EXPECT_EQ(parseTimecode(std::string_view("5\0" "1", 3), 30), std::nullopt);
  EXPECT_EQ(parseTimecode(std::string_view("1:5\0", 4), 30), std::nullopt);
}

// Frames here are zero or more, since the parser refuses the negative text that the formatter can
// write. The int64 maximum survives the trip only if neither side passes through a double.
TEST(Timecode, FormattedTextParsesBack) {
  for (int64_t frame : {int64_t{0}, int64_t{95}, int64_t{8322}, int64_t{10'800'000}, kMax})
    EXPECT_EQ(parseTimecode(formatTimecode(frame, 30), 30), frame) << frame;
}

// Halves go away from zero, so 4.5 shows as 5 and 59.5 as 60. NaN, infinity and 9.3e18, which is
// above the int64 maximum of about 9.22e18, must be caught before the cast to an integer.
TEST(Timecode, LengthsShowInTheNearestWholeSecond) {
  const struct {
    double seconds;
    std::optional<int64_t> whole;
  } rows[] = {{5.994, 6},  {6.006, 6},       {3.994, 4},        {4.008, 4},           {4.5, 5},
              {0.4, 0},    {59.5, 60},       {-0.6, -1},        {NAN, std::nullopt},  {INFINITY, std::nullopt},
              {9.3e18, std::nullopt}};
  for (const auto& r : rows) EXPECT_EQ(wholeSeconds(r.seconds), r.whole) << r.seconds;
}
