#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <filesystem>

#include "TinyVisualModel.h"
#include "core/platform/ml/OnnxRuntime.h"
#include "services/search/models/TextTokenizer.h"
#include "services/search/models/VisualEmbedder.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;
using testing::tinyTokenId;

std::shared_ptr<const TextTokenizer> tinyTokenizer(int64_t context = 64) {
  auto t = TextTokenizer::fromJson(testing::tinyTokenizerJson().dump(), context);
  EXPECT_TRUE(t) << (t ? "" : t.error().message);
  return t ? *t : nullptr;
}

TEST(TextTokenizer, EncodesWordsBytesAndSpecialTokens) {
  const auto t = tinyTokenizer();
  ASSERT_TRUE(t);
  const int bos = 2, eos = 1;
  const std::string m = "\xE2\x96\x81";
  struct Case {
    const char* text;
    std::vector<int64_t> ids;
  } cases[] = {
      {"red", {bos, tinyTokenId(m + "red"), eos}},
      {"Big  Red", {bos, tinyTokenId(m + "big"), tinyTokenId(m), tinyTokenId(m + "red"), eos}},
      // é is not in the vocabulary: its UTF-8 bytes stand in.
      {"Café", {bos, tinyTokenId(m + "caf"), tinyTokenId("<0xC3>"), tinyTokenId("<0xA9>"), eos}},
      {"", {bos, eos}},
      {"red<eos>blue", {bos, tinyTokenId(m + "red"), eos, tinyTokenId(m + "blue"), eos}},
  };
  for (const auto& c : cases) EXPECT_EQ(t->encode(c.text), c.ids) << c.text;
}

TEST(TextTokenizer, CutsAndPadsToTheContextLength) {
  const auto t = tinyTokenizer(4);
  ASSERT_TRUE(t);
  const int red = tinyTokenId("\xE2\x96\x81red");
  EXPECT_EQ(t->tokenize("red"), (std::vector<int32_t>{2, red, 1, 0}));
  // The end-of-text id is lost when the text is too long.
  EXPECT_EQ(t->tokenize("red red red"), (std::vector<int32_t>{2, red, red, red}));
  EXPECT_EQ(tinyTokenizer(64)->tokenize("").size(), 64u);
}

TEST(TextTokenizer, RefusesComponentsItDoesNotImplement) {
  struct Case {
    const char* pointer;
    nlohmann::json value;
  } cases[] = {
      {"/model/type", "WordPiece"},
      {"/pre_tokenizer", {{"type", "BertPreTokenizer"}}},
      {"/normalizer", {{"type", "Precompiled"}}},
      {"/post_processor", {{"type", "RobertaProcessing"}}},
      {"/model/dropout", 0.1},
      {"/model/continuing_subword_prefix", "##"},
  };
  for (const auto& c : cases) {
    nlohmann::json j = testing::tinyTokenizerJson();
    j[nlohmann::json::json_pointer(c.pointer)] = c.value;
    auto t = TextTokenizer::fromJson(j.dump(), 64);
    EXPECT_FALSE(t) << c.pointer;
  }
  EXPECT_FALSE(TextTokenizer::fromJson("[]", 64));
}

TEST(TextTokenizer, ReadsByteLevelVocabularies) {
  // GPT-2 style: spaces become Ġ and words are split by the pattern.
  nlohmann::json j = {{"model", {{"type", "BPE"}, {"vocab", {{"a", 0}, {"b", 1}, {"\xC4\xA0", 2}, {"\xC4\xA0" "b", 3}, {"ab", 4}}},
                                  {"merges", {"a b", "\xC4\xA0 b"}}}},
                      {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}}},
                      {"post_processor", {{"type", "ByteLevel"}}}};
  auto t = TextTokenizer::fromJson(j.dump(), 8);
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)->encode("ab b"), (std::vector<int64_t>{4, 3}));
}

TEST(VisualEmbedder, PreparesASquareOverOpaqueBlack) {
  // A wide picture is squeezed, not letterboxed: left half red, right half half-transparent blue.
  QImage wide(192, 108, QImage::Format_ARGB32);
  wide.fill(Qt::transparent);
  {
    QPainter p(&wide);
    p.fillRect(0, 0, 96, 108, QColor(255, 0, 0));
    p.fillRect(96, 0, 96, 108, QColor(0, 0, 255, 128));
  }
  auto bytes = VisualEmbedder::prepareImage(wide, 16);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 16u * 16 * 4);
  const auto px = [&](int x, int y) { return &(*bytes)[(y * 16 + x) * 4]; };
  EXPECT_EQ(px(2, 0)[2], 255);   // red, in B G R A order
  EXPECT_EQ(px(2, 15)[0], 0);
  EXPECT_NEAR(px(13, 8)[0], 128, 2);  // half blue over black
  EXPECT_EQ(px(13, 8)[3], 255);       // opaque
  EXPECT_FALSE(VisualEmbedder::prepareImage(QImage(), 16));
}

class TinyModel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ml::runtimeAvailable()) GTEST_SKIP() << "no ONNX runtime";
  }
  std::shared_ptr<const VisualEmbedder> make(testing::TinyModelOptions o) {
    const fs::path folder = fs::temp_directory_path() / ("tiny-" + std::to_string(o.dim) + (o.halfOutput ? "h" : "f"));
    fs::remove_all(folder);
    EXPECT_TRUE(testing::writeTinyVisualModel(folder, o));
    auto tok = TextTokenizer::load((folder / "tokenizer").string(), 64);
    EXPECT_TRUE(tok);
    auto e = VisualEmbedder::load((folder / "ImageEncoder.onnx").string(), (folder / "TextEncoder.onnx").string(), *tok,
                                  {"tiny", 1, 768, o.imageSize, 64});
    EXPECT_TRUE(e) << (e ? "" : e.error().message);
    return e ? *e : nullptr;
  }
};

float dot(const std::vector<float>& a, const std::vector<float>& b) {
  float s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

TEST_F(TinyModel, FramesAndWordsMeetInOneSpace) {
  for (bool half : {false, true}) {
    const auto e = make({768, half});
    ASSERT_TRUE(e);
    QImage red(64, 48, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    QImage green(64, 48, QImage::Format_RGB32);
    green.fill(QColor(0, 255, 0));
    auto r = e->encodeImage(red);
    auto g = e->encodeImage(green);
    auto qRed = e->encodeText("red");
    auto qGreen = e->encodeText("Green");
    ASSERT_TRUE(r && g && qRed && qGreen);
    ASSERT_EQ(r->size(), 768u);
    EXPECT_NEAR(dot(*r, *qRed), 1.0f, half ? 2e-3 : 1e-5) << half;
    EXPECT_NEAR(dot(*g, *qGreen), 1.0f, half ? 2e-3 : 1e-5) << half;
    EXPECT_EQ(dot(*r, *qGreen), 0.0f);
  }
}

TEST_F(TinyModel, AnOutputOfTheWrongLengthIsBadOutput) {
  const auto e = make({767, false});
  ASSERT_TRUE(e);
  QImage red(8, 8, QImage::Format_RGB32);
  red.fill(Qt::red);
  auto image = e->encodeImage(red);
  auto text = e->encodeText("red");
  ASSERT_FALSE(image);
  ASSERT_FALSE(text);
  EXPECT_EQ(image.error().code, VisualEmbedder::ModelError::Code::badOutput);
  EXPECT_EQ(text.error().code, VisualEmbedder::ModelError::Code::badOutput);
}

TEST(VisualEmbedderSpec, NeedsAllFiveKeys) {
  const VisualEmbedder::Spec spec{"siglip2-base-patch16-256", 1, 768, 256, 64};
  EXPECT_EQ(spec.toJson(), R"({"model":"siglip2-base-patch16-256","version":1,"embeddingDim":768,"imageSize":256,"contextLength":64})");
  EXPECT_EQ(VisualEmbedder::Spec::fromJson(spec.toJson()), spec);
  for (const char* key : {"model", "version", "embeddingDim", "imageSize", "contextLength"}) {
    auto j = nlohmann::json::parse(spec.toJson());
    j.erase(key);
    EXPECT_FALSE(VisualEmbedder::Spec::fromJson(j.dump())) << key;
  }
}

}  // namespace
}  // namespace tremvalo
