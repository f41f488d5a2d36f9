// The audio file encoder's progress: once at the end on the library roads,
// after every block of 65,536 frames and at the end on the block roads.
#include <gtest/gtest.h>

#include "ExportFixtures.h"
#include "export/AudioFileEncoder.h"

namespace tremvalo {
namespace {

TEST(AudioFileEncoderTest, ProgressComesPerBlockAndEndsAtOne) {
  testing::TempDir dir;
  // 144,000 frames: two whole blocks and a part.
  const std::string mix = testing::makeTone(dir, "mix.wav", "0.3*sin(2*PI*440*t)|0.3*sin(2*PI*440*t)", 48000, 3);
  const double total = 144000;
  const std::vector<double> perBlock = {65536 / total, 131072 / total, 1.0};
  struct Row {
    ExportFormat format;
    const char* file;
    std::vector<double> calls;
  };
  const Row rows[] = {{ExportFormat::wav, "out.wav", perBlock},
                      {ExportFormat::m4a, "out.m4a", perBlock},
                      {ExportFormat::mp3, "out.mp3", {1.0}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    std::vector<double> calls;
    ASSERT_TRUE(AudioFileEncoder::encode(mix, dir.file(r.file), r.format, [&](double f) { calls.push_back(f); }));
    ASSERT_EQ(calls.size(), r.calls.size());
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_NEAR(calls[i], r.calls[i], 1e-9) << i;
  }
}

}  // namespace
}  // namespace tremvalo
