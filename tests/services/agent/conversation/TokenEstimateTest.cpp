// The estimate of a request's tokens where the server does not count them,
// against Qwen3's own counts (its 151,936-id vocabulary and chat template,
// counted by llama.cpp's /apply-template and /tokenize) of texts and of a
// request the program sent.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/platform/json/Json.h"
#include "services/agent/clients/OpenAIChatClient.h"
#include "services/agent/clients/TokenEstimate.h"

namespace tremvalo::agent::test {
namespace {

std::string counted(const std::string& name) {
  std::ifstream in(std::string(TREMVALO_COUNTED_DIR) + "/" + name, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_FALSE(all.str().empty()) << name;
  return all.str();
}

TEST(TokenEstimate, TextsComeOutNearQwen3sCount) {
  struct Case {
    const char* what;
    std::string text;
    int64_t qwen3;
    double within;  // a share of the count, either way
  };
  const Case cases[] = {
      {"English prose",
       "Trim the first clip to start at the speaker's first word, then close every gap on the main track and keep the "
       "music under the voice.",
       29, 0.10},
      {"Ukrainian prose",
       "Прибери паузи між кліпами, додай на початок титр «Літо на Дніпрі — день перший» і зроби звук музики тихішим "
       "під голосом.",
       60, 0.10},
      // camelCase names, hex ids and decimals: four bytes a token is half the count.
      {"a clip's JSON",
       R"({"trimEndFrame":1290,"trimStartFrame":0,"mediaRef":"5E0515C2","linkedClips":["A1B2C3D4"],"durationSeconds":532.167})",
       52, 0.10},
      {"a 40-clip get_timeline result", counted("timeline-40-clips.json"), 2749, 0.03},
  };
  for (const Case& c : cases) {
    const int64_t estimate = estimatedTextTokens(c.text);
    EXPECT_NEAR(double(estimate), double(c.qwen3), c.within * double(c.qwen3)) << c.what << ": " << estimate;
  }
  EXPECT_EQ(estimatedTextTokens(""), 0);
}

TEST(TokenEstimate, ARequestIsCountedAsTheTemplateWritesIt) {
  // The program's third request of a chat on a 40-clip timeline: the compact
  // catalogue with a family loaded, the timeline's JSON as a tool result.
  const std::string body = counted("request-40-clips.json");
  const int64_t qwen3 = 7956;
  const int64_t estimate = OpenAIChatClient::estimatedTokens(body);
  // Never under (vLLM refuses prompt + max_tokens over its window), and within 3 %.
  EXPECT_GE(estimate, qwen3);
  EXPECT_LE(estimate, qwen3 + qwen3 * 3 / 100);

  // A tool result holding JSON is its text, not its escaped quotes: the same
  // result as a message or as plain text comes out the same.
  const std::string timeline = counted("timeline-40-clips.json");
  const Json asResult{{"messages", Json::array({Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", timeline}}})}};
  const double alone = double(estimatedTextTokens(timeline));
  EXPECT_NEAR(double(OpenAIChatClient::estimatedTokens(asResult.dump())), alone, 0.03 * alone);

  // The catalogue weighs more than the same schemas inside a message: the
  // template writes it out again with spaces.
  const Json parsed = Json::parse(body);
  const Json tools{{"tools", parsed["tools"]}};
  const Json inMessage{{"messages", Json::array({Json{{"role", "user"}, {"content", parsed["tools"].dump()}}})}};
  EXPECT_GT(OpenAIChatClient::estimatedTokens(tools.dump()), OpenAIChatClient::estimatedTokens(inMessage.dump()) * 105 / 100);

  // Text that is not JSON is still counted, and broken UTF-8 ends nothing.
  EXPECT_GT(OpenAIChatClient::estimatedTokens("not json: \"tools\":[ \xD0"), 0);
}

}  // namespace
}  // namespace tremvalo::agent::test
