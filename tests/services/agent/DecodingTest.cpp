// Argument decoding: the typed decoder's places and messages, and the loose
// accessors' order of attempts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ExecutorFixture.h"

namespace tremvalo::test {
namespace {

// Feeds small JSON values to the decoders and accessors and compares the result or the refusal
// text. This helper turns a ToolError into its message and a normal return into "accepted", so one
// table can hold good and bad input; an exception of another type passes through and fails the
// test. The typed decoder must name the exact place of a fault, while the loose accessors mostly
// answer a bad value with nothing and leave the decision to their caller.
std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const ToolError& e) {
    return e.message;
  }
  return "accepted";
}

TEST(Decoding, TypedInputsReportThePlace) {
  const double inf = std::numeric_limits<double>::infinity();
  Json withInfinity = Json::parse(R"({"entries":[{"mediaRef":"m","startFrame":0},{"mediaRef":"m","startFrame":1},
                                                {"mediaRef":"m","startFrame":2}]})");
  // JSON text has no way to write infinity, so it is put in after parsing. It goes into the third
  // entry to show that the index in the message follows the element.
  withInfinity["entries"][2]["endFrame"] = inf;
  // An absent startFrame and a null one are both refused, with different messages. For an Int the
  // value counts and not the spelling: 3.0 is accepted and 1.5 is not.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::parse(R"({"entries":[{"mediaRef":"m","startFrame":0}]})"), "accepted"},
      // Nested objects are not checked for unknown keys here.
      {Json::parse(R"({"entries":[{"mediaRef":"m","startFrame":0,"extra":1}]})"), "accepted"},
      {Json::parse(R"({"entries":[{"mediaRef":"m","startFrame":0},{"mediaRef":"m"}]})"),
       "add_clips.entries[1]: missing required field 'startFrame'"},
      {Json::parse(R"({"bogus":1})"), "add_clips: unknown field(s) 'bogus'. Allowed: entries."},
      {Json::object(), "add_clips: missing required field 'entries'"},
      {Json::parse(R"({"entries":[{"mediaRef":7,"startFrame":0}]})"),
       "add_clips.entries[0].mediaRef: expected String, got something else"},
      {Json::parse(R"({"entries":[{"mediaRef":"m","startFrame":null}]})"),
       "add_clips.entries[0].startFrame: missing required Int value"},
      {Json::parse(R"({"entries":[{"mediaRef":"m","startFrame":1.5}]})"),
       "add_clips.entries[0].startFrame: Parsed JSON number <1.5> does not fit in Int."},
      {Json::parse(R"({"entries":[{"mediaRef":"m","startFrame":3.0}]})"), "accepted"},
      {Json::parse(R"({"entries":[{"mediaRef":"m","startFrame":0,"source":[1,"x"]}]})"),
       "add_clips.entries[0].source[1]: expected Double, got something else"},
      {Json::parse(R"({"entries":{}})"), "add_clips.entries: expected Array, got something else"},
      {withInfinity, "add_clips.entries[2].endFrame: value must be finite"},
  };
  for (const auto& [args, expected] : cases)
    EXPECT_EQ(refusal([&] { decodeToolArgs(args, addClipsInputType(), "add_clips"); }), expected) << args.dump();
  EXPECT_EQ(refusal([&] { decodeToolArgs(Json::parse(R"({"bogus":1})"), ArgType{"T", {{"x", ArgKind::string, true}}}, "t"); }),
            "t: unknown field(s) 'bogus'. Allowed: x.") << "the unknown key wins over the missing field";
  // Both lists in the message are sorted, whatever order the keys and the allowed names were given
  // in.
  EXPECT_EQ(refusal([&] { validateUnknownKeys(Json::parse(R"({"b":1,"a":2,"x":3})"), {"y", "x"}, "p"); }),
            "p: unknown field(s) 'a', 'b'. Allowed: x, y.");
}

TEST(Decoding, LooseAccessors) {
  const Json args = Json::parse(R"({"f":7.9,"n":-7.9,"big":1e300,"plus":"+12","space":" 12","t":true,"z":0,
                                     "max":9223372036854775807,"over":9223372036854775808,"neg":"-9223372036854775808",
                                     "TRUE":"TRUE","true":"true","empty":"","hex":"0x1p3","inf":"inf","d":" 1.5",
                                     "list":["a",1,"",{"x":1},"b"]})");
  // Fractions are cut toward zero, so 7.9 gives 7 and -7.9 gives -7. A string may carry a plus
  // sign but no leading space. 9223372036854775808 is one above INT64_MAX and gives nothing rather
  // than wrapping.
  const std::vector<std::pair<const char*, std::optional<int64_t>>> ints = {
      {"f", 7}, {"n", -7}, {"big", std::nullopt}, {"plus", 12}, {"space", std::nullopt}, {"t", 1}, {"z", 0},
      {"max", INT64_MAX}, {"over", std::nullopt}, {"neg", INT64_MIN}, {"missing", std::nullopt}};
  for (const auto& [key, expected] : ints) EXPECT_EQ(argInt(args, key), expected) << key;
  // "0x1p3" is a hexadecimal float, 1 x 2^3 = 8.
  EXPECT_EQ(argDouble(args, "hex"), 8.0);
  // The loose accessor lets infinity through, unlike the typed decoder, so a caller has to handle
  // it.
  EXPECT_TRUE(std::isinf(*argDouble(args, "inf")));
  EXPECT_EQ(argDouble(args, "d"), std::nullopt);
  EXPECT_EQ(argDouble(args, "t"), 1.0);
  // The value too large for argInt is 2^63, which a double holds exactly.
  EXPECT_EQ(argDouble(args, "over"), 9223372036854775808.0);
  EXPECT_EQ(argBool(args, "TRUE"), std::nullopt);
  EXPECT_EQ(argBool(args, "true"), true);
  // A number other than zero counts as true, here 7.9.
  EXPECT_EQ(argBool(args, "f"), true);
  EXPECT_EQ(argBool(args, "z"), false);
  // An empty string counts as absent for the optional accessor but as present for the required
  // one.
  EXPECT_EQ(argString(args, "empty"), std::nullopt);
  EXPECT_EQ(requireString(args, "empty"), "");
  EXPECT_EQ(refusal([&] { requireString(args, "f"); }), "Missing required argument: f");
  // Elements that are not strings are dropped without an error, while the empty string is kept.
  EXPECT_EQ(argStringArray(args, "list"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(argStringArray(args, "f").empty());
}

TEST(Decoding, ClampsColoursAndAlignments) {
  // Halves round away from zero on both sides, and NaN falls back to the minimum.
  EXPECT_EQ(clampInt(2.5, 0, 10), 3);
  EXPECT_EQ(clampInt(-2.5, -10, 10), -3);
  EXPECT_EQ(clampInt(std::nan(""), 4, 10), 4);
  EXPECT_EQ(clampInt(1e300, 0, 10), 10);
  EXPECT_EQ(clampInt(7, 5, 1), 1) << "min above max: everything above min gives max";
  // The minimum is tested first, so with crossed bounds a value at or below 5 gives 5.
  EXPECT_EQ(clampInt(3, 5, 1), 5);
  EXPECT_EQ(clampInt(5, 5, 1), 5);
  EXPECT_EQ(parseColorHex(std::nullopt, "p"), std::nullopt);
  // Six digits leave the alpha at 1.
  EXPECT_EQ(parseColorHex("#FF0000", "p"), (TextStyle::RGBA{1, 0, 0, 1}));
  EXPECT_EQ(refusal([] { parseColorHex("red", "add_texts.entries[0].color"); }),
            "add_texts.entries[0].color: invalid color 'red'. Expected '#RRGGBB' or '#RRGGBBAA'.");
  EXPECT_EQ(parseAlignment("right", "p"), TextStyle::Alignment::right);
  // Names are matched with their case, so "Center" is refused.
  EXPECT_EQ(refusal([] { parseAlignment("Center", "p.alignment"); }),
            "p.alignment: invalid alignment 'Center'. Expected 'left', 'center', or 'right'.");
}

}  // namespace
}  // namespace tremvalo::test
