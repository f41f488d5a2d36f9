#include <gtest/gtest.h>

#include "engine/captions/CaptionTranscriptMapper.h"

using namespace tremvalo;
namespace M = CaptionTranscriptMapper;
using Phrase = CaptionBuilder::Phrase;

namespace {

const CaptionBuilder::Fits kWide = [](const std::string&) { return true; };

Clip clipOf(std::string ref, int64_t trim, int64_t duration, double speed = 1) {
  Clip c;
  c.mediaRef = std::move(ref);
  c.startFrame = 500;  // the timeline position plays no part
  c.trimStartFrame = trim;
  c.durationFrames = duration;
  c.speed = speed;
  return c;
}

TranscriptionWord timed(std::string text, double start, double end) {
  return {std::move(text), start, end, std::nullopt};
}

std::vector<std::string> texts(const std::vector<Phrase>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.text);
  return out;
}

TEST(CaptionTranscriptMapper, SourceUnionIsThePaddedHullOfTheClipsOfOneSource) {
  const std::vector<Clip> clips = {clipOf("m", 60, 60), clipOf("other", 0, 3000),
                                   clipOf("m", 300, 60)};
  EXPECT_EQ(M::sourceUnion("m", clips, 30, 1), (M::SourceRange{1, 13}));
  EXPECT_EQ(M::sourceUnion("m", {clipOf("m", 0, 60)}, 30, 1), (M::SourceRange{0, 3}));
  EXPECT_EQ(M::sourceUnion("m", {clipOf("m", 30, 30, 0)}, 30, 0),
            (M::SourceRange{1, (30 + 0.0001 * 30) / 30.0}));
  EXPECT_FALSE(M::sourceUnion("absent", clips, 30, 1));
  EXPECT_FALSE(M::sourceUnion("m", clips, 0, 1));
  EXPECT_FALSE(M::sourceUnion("m", {clipOf("m", 60, 0), clipOf("m", 90, 0)}, 30, 1));
}

// The clip shows source seconds 1 to 2: a midpoint at 1 is in, at 2 out.
TEST(CaptionTranscriptMapper, WordsBelongToTheClipByTheirMidpoint) {
  TranscriptionResult r;
  r.text = "in mid out";
  r.words = {timed("in", 0.9, 1.1), {"untimed", std::nullopt, std::nullopt, {}},
             timed("mid", 1.4, 1.6), timed("out", 1.9, 2.1)};
  const Clip clip = clipOf("m", 30, 30);
  EXPECT_EQ(M::spokenWordCount(clip, r, 30), 2);
  // No segments: one segment over all timed words.
  const auto ps = M::phrases(clip, r, 30, std::nullopt, 0, kWide);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].text, "in mid");
  EXPECT_EQ(ps[0].start, 0.9);  // not clipped: the caller clamps
  EXPECT_EQ(ps[0].end, 1.6);

  EXPECT_TRUE(M::phrases(clip, r, 0, std::nullopt, 0, kWide).empty());
  EXPECT_TRUE(M::phrases(clipOf("m", 30, 0), r, 30, std::nullopt, 0, kWide).empty());
  EXPECT_TRUE(M::phrases(clip, TranscriptionResult{}, 30, std::nullopt, 0, kWide).empty());
  // Speed 0 covers 0.0001 of the duration: only a midpoint right at the trim.
  EXPECT_EQ(M::spokenWordCount(clipOf("m", 30, 30, 0), r, 30), 1);
}

TEST(CaptionTranscriptMapper, OverlappingSegmentsCaptionSharedWordsInBoth) {
  TranscriptionResult r;
  r.words = {timed("aa", 0.5, 0.7), timed("bb", 1.4, 1.6), timed("cc", 2.4, 2.6),
             timed("dd", 2.9, 3.1)};
  r.segments = {{"x", 0, 2, {}}, {"y", 1, 3, {}}, {"z", 3, 5, {}}};
  // "dd" has its midpoint exactly at the second segment's end: it ends that
  // scan and opens the third segment.
  EXPECT_EQ(texts(M::phrases(clipOf("m", 0, 150), r, 30, std::nullopt, 0, kWide)),
            (std::vector<std::string>{"aa bb", "bb cc", "dd"}));
  // maxWords reaches the builder.
  EXPECT_EQ(texts(M::phrases(clipOf("m", 0, 150), r, 30, 1, 0, kWide)),
            (std::vector<std::string>{"aa", "bb", "bb", "cc", "dd"}));
}

TEST(CaptionTranscriptMapper, UntimedTranscriptsAreCaptionedFromTheSegmentsInsideTheClip) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TranscriptionResult r;
  r.words = {{"Hello", std::nullopt, std::nullopt, {}}, timed("bad", nan, 1)};
  r.segments = {{"Hello there", 0, 4, {}}, {"Later", 5, 6, {}}, {"Broken", nan, 1.5, {}}};
  const auto ps = M::phrases(clipOf("m", 30, 30), r, 30, std::nullopt, 0.7, kWide);
  const std::vector<Phrase> expected = {{"Hello there", 1, 2, {}}};
  EXPECT_EQ(ps, expected);
}

}  // namespace
