// The model runner on the real ONNX Runtime with tiny models written here,
// and the speech enhancer built on it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AudioFixtures.h"
#include "OnnxModels.h"
#include "core/platform/ml/OnnxRuntime.h"
#include "engine/audio/AudioEnhancer.h"
#include "support/CapturedStderr.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string writeModel(const TempDir& dir, const std::string& folder, const std::string& bytes) {
  fs::create_directories(dir.path / folder);
  const std::string path = (dir.path / folder / "model.onnx").string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ml::runtimeAvailable()) GTEST_FAIL() << "ONNX Runtime not found (scripts/fetch-onnxruntime)";
  }
  TempDir dir;
};

TEST_F(RunnerTest, DescribesAndRunsAGainModelExactly) {
  auto s = ml::Session::open(writeModel(dir, "gain", testing::onnx::gain(0.5f)));
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_EQ((*s)->inputs().size(), 1u);
  EXPECT_EQ((*s)->inputs()[0].name, "x");
  EXPECT_EQ((*s)->inputs()[0].type, ml::ElementType::float32);
  EXPECT_EQ((*s)->inputs()[0].shape, (std::vector<int64_t>{1, -1}));
  EXPECT_EQ((*s)->outputs()[0].name, "y");
  auto out = (*s)->run({{{1, 4}, {1, -2, 0.25f, 8}}});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->at(0).shape, (std::vector<int64_t>{1, 4}));
  EXPECT_EQ(out->at(0).data, (std::vector<float>{0.5f, -1, 0.125f, 4}));
  auto wrongCount = (*s)->run({});
  ASSERT_FALSE(wrongCount);
  EXPECT_EQ(wrongCount.error().code, ml::MlError::Code::signatureMismatch);
}

TEST_F(RunnerTest, RefusesWhatIsNotAModel) {
  struct Row {
    std::string path;
    ml::MlError::Code code;
  } rows[] = {
      {dir.file("absent.onnx"), ml::MlError::Code::modelMissing},
      {dir.path.string(), ml::MlError::Code::modelMissing},
      {writeModel(dir, "junk", "not a model"), ml::MlError::Code::loadFailed},
  };
  std::ofstream(dir.file("model.bin")) << testing::onnx::gain(1);
  rows[1].path = dir.file("model.bin");
  for (const Row& r : rows) {
    auto s = ml::Session::open(r.path);
    ASSERT_FALSE(s) << r.path;
    EXPECT_EQ(s.error().code, r.code) << r.path;
  }
  auto tooBig = ml::Session::open(writeModel(dir, "big", testing::onnx::gain(1)), 10);
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().message, "model missing");
}

TEST_F(RunnerTest, EnhancerChecksItsSignatureAndFitsItsOutput) {
  writeModel(dir, "rank1", testing::onnx::rankOne());
  auto refused = makeOnnxEnhancer(dir.path / "rank1", true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("signature mismatch"), std::string::npos);
  EXPECT_EQ(makeOnnxEnhancer(std::nullopt, false).error(), "model missing");
  EXPECT_EQ(makeOnnxEnhancer(dir.path / "nothing-here", true).error(), "model missing");

  writeModel(dir, "longer", testing::onnx::pad(0, 1));
  auto longer = makeOnnxEnhancer(dir.path / "longer", true);
  ASSERT_TRUE(longer) << longer.error();
  auto y = (*longer)->enhance({1, 2, 3}, 48000);
  ASSERT_TRUE(y);
  EXPECT_EQ(*y, (std::vector<float>{1, 2, 3, 0}));  // one sample too many
  auto stitched = AudioEnhancer::stitchHopAlignedChunks({1, 2, 3}, {}, [&](const std::vector<float>& c) {
    return (*longer)->enhance(c, 48000);
  });
  EXPECT_EQ(*stitched, (std::vector<float>{1, 2, 3}));
}

TEST_F(RunnerTest, BakeThroughADelayModelIsAlignedBack) {
  writeModel(dir, "delay", testing::onnx::pad(320, -320));
  AudioEnhancer::setEnhancerFactory([folder = dir.path / "delay"](const auto&, bool) { return makeOnnxEnhancer(folder, true); });
  const std::string raw = dir.file("v22.wav");
  ASSERT_EQ(testing::runTool({"espeak-ng", "-w", raw, "The runner speaks through a model written by the test."}).status, 0);
  const std::string src = testing::makeMedia(dir, "v.wav", {"-i", raw, "-ar", "48000", "-c:a", "pcm_f32le"});
  const auto baked = testing::await(AudioEnhancer::denoisedAudio(src, "D1"));
  AudioEnhancer::setEnhancerFactory(makeOnnxEnhancer);
  ASSERT_TRUE(baked) << baked.error().description();
  const auto dry = testing::decodeAll(src, 48000, 1);
  const auto wet = testing::decodeAll(*baked, 48000, 1);
  ASSERT_EQ(wet.size(), dry.size());
  for (size_t i = 0; i + 320 < dry.size(); i += 113) ASSERT_EQ(wet[i], dry[i]) << i;
}

}  // namespace
}  // namespace tremvalo
