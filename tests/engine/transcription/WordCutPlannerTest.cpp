// Cuts that remove selected words with a natural pause kept, and requested
// cuts kept clear of the words around them.
#include <gtest/gtest.h>

#include "engine/transcription/WordCutPlanner.h"

namespace tremvalo {
namespace {

using WordCutPlanner::Word;

TEST(WordCutPlanner, CutRanges) {
  const std::vector<Word> middle = {{0, 10, false}, {12, 20, true}, {21, 30, true}, {40, 50, false}};
  struct Row {
    const char* what;
    std::vector<Word> words;
    int64_t clipStart, clipEnd, keep;
    std::vector<FrameRange> cuts;
  };
  const std::vector<Row> rows = {
      {"half of each pause kept", middle, 0, 60, 10, {{12, 35}}},
      {"no pause: the pads stay", middle, 0, 60, 0, {{12, 38}}},
      {"lead-in at the clip edge has no pad", {{20, 30, true}, {40, 50, false}}, 0, 60, 10, {{5, 35}}},
      {"pads leave nothing", {{0, 10, false}, {11, 12, true}, {13, 20, false}}, 0, 20, 0, {}},
      {"a zero-length word neither counts nor breaks a run",
       {{0, 10, false}, {12, 20, true}, {20, 20, false}, {21, 30, true}, {40, 50, false}}, 0, 60, 10, {{12, 35}}},
      {"an empty clip", middle, 30, 30, 10, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(WordCutPlanner::cutRanges(row.words, row.clipStart, row.clipEnd, row.keep), row.cuts);
  }
}

TEST(WordCutPlanner, GuardRanges) {
  const std::vector<std::pair<int64_t, int64_t>> words = {{10, 20}, {30, 40}};
  const auto out = WordCutPlanner::guardRanges({{22, 28}, {15, 35}, {12, 18}, {0, 5}, {0, 8}}, words, 3);
  EXPECT_EQ(out.ranges, (std::vector<FrameRange>{{23, 27}, {23, 27}, {0, 5}, {0, 7}}));
  using Adjustment = WordCutPlanner::RangeGuardOutcome::Adjustment;
  EXPECT_EQ(out.adjusted,
            (std::vector<Adjustment>{{{22, 28}, {23, 27}}, {{15, 35}, {23, 27}}, {{0, 8}, {0, 7}}}));
  EXPECT_EQ(out.dropped, (std::vector<FrameRange>{{12, 18}}));

  const std::vector<FrameRange> odd = {{5, 5}, {9, 3}};
  for (const auto& [w, g] : {std::pair{words, int64_t{0}}, std::pair{std::vector<std::pair<int64_t, int64_t>>{{5, 5}}, int64_t{3}}}) {
    const auto untouched = WordCutPlanner::guardRanges(odd, w, g);
    EXPECT_EQ(untouched.ranges, odd);
    EXPECT_TRUE(untouched.adjusted.empty());
    EXPECT_TRUE(untouched.dropped.empty());
  }
}

TEST(CutAggressiveness, NamesAndPauses) {
  EXPECT_EQ(cutAggressivenessFromString("loose"), CutAggressiveness::loose);
  EXPECT_EQ(cutAggressivenessFromString("Tight"), std::nullopt);
  std::vector<int64_t> at30, at25;
  for (CutAggressiveness a : {CutAggressiveness::tight, CutAggressiveness::balanced, CutAggressiveness::loose}) {
    at30.push_back(keepGapFrames(a, 30));
    at25.push_back(keepGapFrames(a, 25));
  }
  EXPECT_EQ(at30, (std::vector<int64_t>{2, 5, 10}));
  EXPECT_EQ(at25, (std::vector<int64_t>{2, 4, 8}));
}

}  // namespace
}  // namespace tremvalo
