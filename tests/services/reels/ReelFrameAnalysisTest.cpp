// The frame analysis on real files that ffmpeg makes here: sampling,
// the faceless speaker road, on-screen text spoken about, cancellation.
#include <gtest/gtest.h>

#include "services/reels/ReelFrameAnalyzer.h"
#include "support/ShellFixtures.h"

namespace tremvalo {
namespace {

using ReelFramingMath::NormRect;

// The clips are encoded once for the whole suite, so the tests share them and must not change the
// files. The fields are static because the suite's set-up runs without a fixture object.
class ReelFrameAnalysis : public ::testing::Test {
 protected:
  // Needs ffmpeg on the path and the DejaVu font at the given place. A failed ASSERT returns at
  // once, so slide stays empty if the first clip cannot be made.
  static void SetUpTestSuite() {
    dir = new testing::TempDir;
    plain = dir->file("plain.mp4");
    // A plain, faceless picture (the test pattern tricks the cascade).
    ASSERT_TRUE(testing::sh("ffmpeg -y -f lavfi -i color=c=0x3a5f7f:size=640x360:rate=30 -t 12 -pix_fmt yuv420p '" + plain +
                            "'"));
    slide = dir->file("slide.mp4");
    // Dark text on a light slide, its centre at (0.5, 0.3) of the frame.
    ASSERT_TRUE(testing::sh(
        "ffmpeg -y -f lavfi -i color=c=white:size=1280x720:rate=30 -t 4 -vf "
        "\"drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf:text='PRICING PLANS':"
        "fontsize=96:fontcolor=black:x=(w-text_w)/2:y=h*0.3-text_h/2\" -pix_fmt yuv420p '" + slide + "'"));
  }
  static void TearDownTestSuite() { delete dir; }

  static inline testing::TempDir* dir = nullptr;
  static inline std::string plain;
  static inline std::string slide;
};

TEST_F(ReelFrameAnalysis, SamplesEveryFourTenthsAndFramesAFacelessSpeakerByTheCover) {
  const auto readers = ReelFrameAnalyzer::defaultReaders();
  const ReelFrameAnalyzer::SourceInfo source{plain, 640, 360};
  // The range is 10.1 s long. At a step of 0.4 s that is 25 whole steps and so 26 samples, the
  // last at 10.5.
  auto samples = readers.sampleFaces(source, {0.5, 10.6}, CancellationToken());
  ASSERT_TRUE(samples);
  ASSERT_EQ(samples->times.size(), 26u);
  EXPECT_DOUBLE_EQ(samples->times.front(), 0.5);
  for (const auto& faces : samples->faces) EXPECT_TRUE(faces.empty());

  auto framing = ReelFrameAnalyzer::analyze(source, {1, 9}, ReelFrameTemplate::speaker, 0.5625, {}, {},
                                            CancellationToken());
  ASSERT_TRUE(framing);
  ASSERT_EQ(framing->scenes.size(), 1u);
  const auto& keys = std::get<ReelSegmentFraming::Single>(framing->scenes[0].mode).keys;
  ASSERT_EQ(keys.size(), 2u);
  // With no face to follow, the camera starts on the centred 9:16 window and narrows it by 1.06
  // until the segment ends, from 0.3164 to about 0.2985 of the width. The centre must not drift.
  const NormRect cover = ReelFramingMath::coverWindow(16.0 / 9.0, 0.5625);
  EXPECT_EQ(keys[0].window, cover);
  EXPECT_DOUBLE_EQ(keys[1].time, 9);
  EXPECT_NEAR(keys[1].window.w, cover.w / 1.06, 1e-12);
  EXPECT_NEAR(keys[1].window.midX(), cover.midX(), 1e-12);
}

TEST_F(ReelFrameAnalysis, ZoomsOntoTheTextBeingTalkedAbout) {
  const ReelFrameAnalyzer::SourceInfo source{slide, 1280, 720};
  // The keyword carries a comma and small letters while the slide says PRICING PLANS, so the match
  // has to ignore case and punctuation.
  auto framing = ReelFrameAnalyzer::analyze(source, {0, 4}, ReelFrameTemplate::screen, 0.5625, {}, {"Pricing,"},
                                            CancellationToken());
  ASSERT_TRUE(framing);
  ASSERT_EQ(framing->scenes.size(), 1u);
  const auto* zoom = std::get_if<ReelSegmentFraming::ScreenZoom>(&framing->scenes[0].mode);
  ASSERT_TRUE(zoom) << "no zoom onto the slide's text";
  // The text is centred at x 0.5, so the final window must span that point. Bounds are enough
  // here, as the exact box depends on the text recognition.
  EXPECT_LT(zoom->to.x, 0.5);
  EXPECT_GT(zoom->to.right(), 0.5);
  // The region is the recognised line itself: wide and low, around y 0.3.
  const auto region = ReelFrameAnalyzer::defaultReaders().screenRegion(source, {0, 4}, {}, {"pricing"},
                                                                      CancellationToken());
  ASSERT_TRUE(region);
  // A 96 px font on a 720 px frame is about 0.13 high, which leaves room under 0.2. A width above
  // 0.4 means more than 512 of the 1280 px.
  EXPECT_LT(region->y, 0.3);
  EXPECT_GT(region->bottom(), 0.3);
  EXPECT_LT(region->h, 0.2);
  EXPECT_GT(region->w, 0.4);
}

TEST_F(ReelFrameAnalysis, MissingFilesAndCancellation) {
  // The size is 0 × 0, so the shape of the source is unknown as well. A missing file still yields
  // a framing, unlike a cancelled run.
  const ReelFrameAnalyzer::SourceInfo missing{dir->file("missing.mp4"), 0, 0};
  auto fill = ReelFrameAnalyzer::analyze(missing, {0, 5}, ReelFrameTemplate::fill, 0.5625, {}, {}, CancellationToken());
  ASSERT_TRUE(fill);
  EXPECT_TRUE(std::holds_alternative<ReelSegmentFraming::Fill>(fill->scenes.at(0).mode));
  // An unreadable source frames the whole segment by the cover window.
  auto automatic =
      ReelFrameAnalyzer::analyze(missing, {0, 5}, ReelFrameTemplate::automatic, 0.5625, {}, {}, CancellationToken());
  ASSERT_TRUE(automatic);
  ASSERT_EQ(automatic->scenes.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ReelSegmentFraming::Single>(automatic->scenes[0].mode));

  // The token is cancelled before the call and the file is readable, so the failure can come from
  // the cancellation alone.
  CancellationSource cancelled;
  cancelled.cancel();
  EXPECT_FALSE(ReelFrameAnalyzer::analyze({plain, 640, 360}, {0, 10}, ReelFrameTemplate::automatic, 0.5625, {}, {},
                                          cancelled.token()));
}

}  // namespace
}  // namespace tremvalo
