#include <gtest/gtest.h>

#include <string>

#include "core/platform/json/JsonView.h"
#include "core/platform/json/JsonWriter.h"

using namespace tremvalo;
using namespace std::string_literals;

namespace {

// What a text reads as, written back out, or the parse error.
template <class Parsed>
std::string outcome(const Parsed& p) {
  if (!p) return "error: " + p.error().description();
  if constexpr (std::is_same_v<std::decay_t<decltype(*p)>, json::Document>)
    return json::write(p->root().toJson()).valueOr("unwritable");
  else
    return json::write(*p).valueOr("unwritable");
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

// The document takes and refuses what the tree parser does, and reads the
// same values, including where the two parsers' own rules differ.
TEST(JsonView, DocumentParsesAsTheTreeDoes) {
  const std::string texts[] = {
      // values
      R"({"a":[1,-2,2.5,"x",true,false,null,{}],"b":{"c":[]}})",
      "-0", "[-0, 0, -0.0]", "[1,-0]", R"({"a":-0})", "[-0e0,-0E+1,-0.0e-5,-1e-400]",
      R"(["a-0","-0",-0.5])", "1E-400", "0.1e1", "9223372036854775807", "9223372036854775808",
      "18446744073709551615", "18446744073709551616", "-9223372036854775809",
      R"("caf\u00e9 \ud83c\udfac \n\t\"\\\/")", "\"\xc3\xa9\"",
      // layout
      "\xEF\xBB\xBF{}", " [1] \n", "{}\0"s, nested(512),
      // refused
      "", "  ", "nul", "[1,]", R"({"a":1,})", "{} x", "[1] [2]", "1e400", "-1e400", "\"\\ud800\"",
      "\"\\udc00x\"", "\"a\x01\"", "\"\xff\"", "[tru]", "{\"a\"}", "01", "[\"a]", nested(513),
  };
  for (const auto& text : texts) {
    const std::string expected = outcome(json::parse(text));
    EXPECT_EQ(outcome(json::Document::parse(text)), expected) << text;
    // Taking the bytes, read where they are when there is room past their
    // end, else copied; either way let go.
    for (size_t room : {0, 64}) {
      std::string bytes;
      bytes.reserve(text.size() + room);
      bytes.append(text);
      EXPECT_EQ(outcome(json::Document::parseOwned(std::move(bytes))), expected) << text;
      EXPECT_EQ(bytes.capacity(), std::string().capacity()) << text;
    }
  }
}

// A repeated key keeps its first place and takes its last value, through
// find, members and a reader alike, in small objects and in large ones.
TEST(JsonView, RepeatedKeysReadAsInATree) {
  auto large = [](int keys) {
    std::string text = "{";
    for (int i = 0; i < keys; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    return text + R"("k3":"last","k39":null,"k0":{"x":1}})";
  };
  const std::string texts[] = {R"({"a":1,"b":2,"a":3})", R"({"a":{"x":1},"a":[2]})", large(40), large(45)};
  for (const auto& text : texts) {
    auto doc = json::Document::parse(text);
    auto tree = json::parse(text);
    ASSERT_TRUE(doc && tree) << text;
    const json::View fromTape = doc->root();
    const json::View fromTree = *tree;
    auto tapeMembers = fromTape.members();
    auto treeMembers = fromTree.members();
    ASSERT_EQ(tapeMembers.size(), treeMembers.size()) << text;
    for (size_t i = 0; i < tapeMembers.size(); ++i) {
      EXPECT_EQ(tapeMembers[i].first, treeMembers[i].first) << text;
      EXPECT_EQ(tapeMembers[i].second.toJson(), treeMembers[i].second.toJson()) << text;
      EXPECT_EQ(fromTape.find(tapeMembers[i].first)->toJson(), tapeMembers[i].second.toJson())
          << text;
    }
    EXPECT_FALSE(fromTape.find("absent"));
    for (json::View v : {fromTape, fromTree}) {
      json::ObjectReader r(v);
      for (auto it = treeMembers.rbegin(); it != treeMembers.rend(); ++it)
        EXPECT_EQ(r.find(it->first)->toJson(), it->second.toJson()) << text;
      EXPECT_FALSE(r.find("absent"));
    }
  }
}

// A decoder written on Json trees, handed to a reader of a document, reads
// the elements as a reader of the tree gives them, repeated keys and
// failures included.
TEST(JsonView, TreeDecodersReadDocumentValues) {
  auto point = [](const Json& j) -> json::Decoded<int64_t> {
    json::ObjectReader r(j);
    auto x = r.read<int64_t>("x", json::Field::required);
    return r.finish(x.value_or(0));
  };
  const std::string texts[] = {
      R"({"ps":[{"x":1},{"x":2,"x":3}]})",
      R"({"ps":[{"x":1},{"y":2}]})",
      R"({"ps":{"x":1}})",
  };
  for (const auto& text : texts) {
    auto doc = json::Document::parse(text);
    auto tree = json::parse(text);
    ASSERT_TRUE(doc && tree) << text;
    auto outcome = [&](json::View v) {
      json::ObjectReader r(v);
      auto ps = r.list("ps", point, json::Field::required);
      std::string s = r.failed() ? "error: " + r.error().description() : "";
      for (int64_t x : ps.value_or(std::vector<int64_t>{})) s += std::to_string(x) + " ";
      return s;
    };
    EXPECT_EQ(outcome(doc->root()), outcome(*tree)) << text;
  }
  auto doc = json::Document::parse(texts[0]);
  json::ObjectReader r(doc->root());
  EXPECT_EQ(r.list("ps", point), (std::vector<int64_t>{1, 3}));
}
