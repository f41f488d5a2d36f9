/*
 * Checks that building a reel turns source segments and their framings into a vertical timeline
 * with the right clips, captions and title. The tests fill the fixture's input, mostly through
 * setScenes, then call build(), which runs the builder inside a command that can be undone. They
 * read clips by track index, so they depend on the order main, auxiliary, audio, with a text track
 * in front when captions and a title are on. Times go in as source seconds and come out as frames
 * at 30 per second.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/models/TextLayout.h"
#include "services/reels/ReelBuilder.h"
#include "session/editor/StructuralFixture.h"

namespace tremvalo {
namespace {

using ReelFramingMath::NormRect;
using Scene = ReelSegmentFraming::Scene;

// Holds a 60 s, 16:9 source with sound, and an input whose captions and title start switched off,
// so text clips appear only in a test that asks for them. The view model and the input are given
// the same shared asset.
class ReelBuilderTest : public test::StructuralTest {
 protected:
  ReelBuilderTest() {
    source = std::make_shared<MediaAsset>("SRC", QUrl::fromLocalFile("/media/talk.mp4"), ClipType::video, "talk", 60.0);
    source->setSourceWidth(1920);
    source->setSourceHeight(1080);
    source->setHasAudio(true);
    vm().setMediaAssets({source});
    input.asset = source;
    input.idea.title = "Ідея";
    input.request.captionsEnabled = false;
    input.request.hookTitleEnabled = false;
  }

  // One camera key at the given source second, on the middle half of the picture at full height.
  static ReelSegmentFraming::Single single(double at) { return {{{at, {0.25, 0, 0.5, 1}}}}; }
  // One segment per framing, covering its scenes.
  void setScenes(std::vector<std::vector<Scene>> framings) {
    // Both lists are rebuilt together because the builder refuses input whose segments and
    // framings differ in number. Each inner list needs at least one scene, since front() and
    // back() on an empty vector are undefined.
    input.idea.segments.clear();
    input.framings.clear();
    for (auto& scenes : framings) {
      // The segment's bounds have to be read here, before the next statement moves the scenes out
      // of the vector.
      input.idea.segments.push_back({scenes.front().lower, scenes.back().upper});
      input.framings.push_back({std::move(scenes)});
    }
  }
  std::optional<ReelResult> build() {
    std::optional<ReelResult> result;
    // This relies on command having run the lambda by the time it returns. An empty result means
    // that the builder refused the input.
    command([&] { result = ReelBuilder::build(input, vm()); });
    return result;
  }
  const Track& trackOfKind(ClipType type, size_t nth = 0) const {
    for (const Track& t : active().tracks)
      if (t.type == type && nth-- == 0) return t;
    static Track none;
    ADD_FAILURE() << "no such track";
    return none;
  }

  std::shared_ptr<MediaAsset> source;
  ReelBuilder::Input input;
};

TEST_F(ReelBuilderTest, BuildsOneUndoableVerticalTimeline) {
  setScenes({{{0, 2, single(0)}}});
  // The whole state is kept as text on both sides of the build. One undo must give back the first
  // text and one redo the second, so a build split into several undo steps would fail below.
  const std::string before = json();
  const auto result = build();
  ASSERT_TRUE(result);
  EXPECT_EQ(vm().timelines().size(), 3u);  // the fixture's two and the reel
  EXPECT_EQ(active().id, result->timelineId);
  EXPECT_EQ(active().name, "Рілс 1 — Ідея");
  EXPECT_EQ(active().width, 1080);
  EXPECT_EQ(active().height, 1920);
  EXPECT_DOUBLE_EQ(result->duration, 2);
  ASSERT_EQ(active().tracks.size(), 3u);  // main, auxiliary, audio: no text
  const Clip& video = active().tracks[0].clips.at(0);
  // 2 s at 30 frames per second. The auxiliary track exists even though a single scene puts
  // nothing on it.
  EXPECT_EQ(video.durationFrames, 60);
  EXPECT_TRUE(active().tracks[1].clips.empty());
  const Clip& audio = active().tracks[2].clips.at(0);
  // A shared link group ties the sound to its picture. The two-frame fades belong to the audio
  // clip.
  EXPECT_EQ(audio.linkGroupId, video.linkGroupId);
  EXPECT_EQ(audio.fadeInFrames, 2);
  EXPECT_EQ(audio.fadeOutFrames, 2);
  test::expectConsistent(active());
  const std::string after = json();
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(json(), before);
  ASSERT_TRUE(undo().redo());
  EXPECT_EQ(json(), after);
}

TEST_F(ReelBuilderTest, SceneLengths) {
  // The first row is the edge case: 0.04 s is 1.2 frames at this rate, yet 3 are expected, so a
  // very short scene is lengthened and not just rounded. The other rows convert exactly, such as
  // 0.5 × 30 = 15.
  struct Row {
    double lower, upper;
    int64_t frames;
  } rows[] = {{5.0, 5.04, 3}, {0, 2, 60}, {10, 10.5, 15}};
  for (const Row& r : rows) EXPECT_EQ(ReelBuilder::sceneFrames(r.lower, r.upper, 30), r.frames);
  EXPECT_FALSE(ReelBuilder::sceneFrames(0, 1e300, 30));  // no undefined conversion
}

TEST_F(ReelBuilderTest, InconsistentInputBuildsNothing) {
  setScenes({{{0, 2, single(0)}}});
  input.idea.segments.push_back({4, 6});  // two segments, one framing
  EXPECT_FALSE(build());
  // Still the fixture's two timelines, so a refused build leaves no partly filled reel behind.
  EXPECT_EQ(vm().timelines().size(), 2u);
}

TEST_F(ReelBuilderTest, SegmentsPastTheSourceAreCutAndEmptyOnesSkipped) {
  // The source ends at 60 s. 58 to 70 is cut to 2 s, 61 to 65 lies wholly past the end and is
  // dropped, and 0 to 1 stays whole. That leaves 60 + 30 frames, or 3 s, and the third segment
  // follows the first without a gap.
  setScenes({{{58, 70, single(58)}}, {{61, 65, single(61)}}, {{0, 1, single(0)}}});
  const auto result = build();
  ASSERT_TRUE(result);
  const auto& clips = active().tracks[0].clips;
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].durationFrames, 60);  // 58...60 s
  EXPECT_EQ(clips[1].startFrame, 60);
  EXPECT_DOUBLE_EQ(result->duration, 3);
}

TEST_F(ReelBuilderTest, FillAndDuetScenesAddASecondClip) {
  // The fill scene becomes clip 0 and the duet clip 1 on both tracks. For the fill, the auxiliary
  // clip is a blurred, dimmed copy; for the duet, it is the lower half.
  setScenes({{{0, 2, ReelSegmentFraming::Fill{}},
              {2, 4, ReelSegmentFraming::Duet{{0.4, 0.3, 0.1, 0.2}, {0.7, 0.3, 0.1, 0.2}}}}});
  ASSERT_TRUE(build());
  const auto& main = active().tracks[0].clips;
  const auto& aux = active().tracks[1].clips;
  ASSERT_EQ(main.size(), 2u);
  ASSERT_EQ(aux.size(), 2u);
  // A 16:9 picture 1080 wide is 607.5 high, and 607.5 / 1920 = 0.31640625.
  EXPECT_DOUBLE_EQ(main[0].transform.height, 0.31640625);  // full-width band
  EXPECT_DOUBLE_EQ(main[0].transform.centerY, 0.5);
  EXPECT_DOUBLE_EQ(aux[0].opacity, 0.75);
  ASSERT_TRUE(aux[0].effects);
  ASSERT_EQ(aux[0].effects->size(), 1u);
  EXPECT_EQ(aux[0].effects->front().type, "blur.gaussian");
  EXPECT_EQ(aux[0].effects->front().params.at("radius").value, 45);
  // The face is 0.2 high and takes 0.42 of the window, so the window is 0.2 / 0.42 = 0.47619 high.
  // Half the canvas is 1080 × 960, a ratio of 1.125, which makes it 0.47619 × 1.125 / (16 / 9) =
  // 0.30134 wide. It is centred on the face at x 0.45.
  const NormRect half = ReelBuilder::duetHalfWindow({0.4, 0.3, 0.1, 0.2}, 16.0 / 9.0);
  EXPECT_NEAR(half.x, 0.29933, 1e-5);
  EXPECT_NEAR(half.y, 0.2, 1e-12);
  EXPECT_NEAR(half.w, 0.30134, 1e-5);
  EXPECT_NEAR(half.h, 0.47619, 1e-5);
  EXPECT_EQ(main[1].crop.left, half.x);  // top half shows the left face
  // The window's top edge, mapped onto the canvas, must meet the middle line where the lower half
  // begins. half was computed for the left face, but its y serves here too because both faces have
  // the same y and size.
  EXPECT_DOUBLE_EQ(aux[1].transform.centerY - aux[1].transform.height / 2 + half.y * aux[1].transform.height, 0.5);
  test::expectConsistent(active());
}

TEST_F(ReelBuilderTest, EverySecondSingleSceneOfARunIsTighter) {
  auto s = [](double a) { return Scene{a, a + 1, single(a)}; };
  // Without a restart at the duet, clip 4 would be the fourth single scene and come out tighter,
  // and clip 5 would not. The expected values are the other way round, so they do tell the two
  // rules apart.
  setScenes({{s(0), s(1), s(2)},
             {{3, 4, ReelSegmentFraming::Duet{{0.2, 0.3, 0.1, 0.2}, {0.6, 0.3, 0.1, 0.2}}}},
             {s(4), s(5)}});
  ASSERT_TRUE(build());
  const auto& clips = active().tracks[0].clips;
  ASSERT_EQ(clips.size(), 6u);
  std::vector<bool> tight;
  // Index 3 is left out because it is the duet. The plain width is 1 / 0.5 = 2 and the tighter one
  // 1 / (0.5 × 0.93) = 2.15, so 2.01 separates them with room for rounding.
  for (size_t i : {0, 1, 2, 4, 5}) tight.push_back(clips[i].transform.width > 2.01);
  // A 0.5-wide window fills the canvas at width 2; at 0.93 of it, wider.
  // The duet in between starts a new run.
  EXPECT_EQ(tight, (std::vector<bool>{false, true, false, false, true}));
}

TEST_F(ReelBuilderTest, CaptionsAndHookTitle) {
  setScenes({{{0, 2, single(0)}}, {{10, 12, ReelSegmentFraming::Duet{{0.2, 0.3, 0.1, 0.2}, {0.6, 0.3, 0.1, 0.2}}}}});
  input.request.captionsEnabled = true;
  input.request.hookTitleEnabled = true;
  input.request.captionTextCase = CaptionCase::upper;
  input.request.captionMaxWords = 2;
  input.idea.hook = "Ось що важливо";
  auto word = [](std::string t, double s, double e) { return TranscriptionWord{std::move(t), s, e, std::nullopt}; };
  // Word times are seconds of the source, not of the reel. The second group has to fall within 10
  // to 12, the second segment.
  input.transcript.words = {word("привіт", 0.1, 0.5), word("усім", 0.6, 1.0), word("друзі", 1.1, 1.5),
                            word("другий", 10.2, 10.6), word("шматок", 10.7, 11.2)};
  input.transcript.segments = {{"привіт усім друзі", 0.1, 1.5, std::nullopt},
                               {"другий шматок", 10.2, 11.2, std::nullopt}};
  const auto result = build();
  ASSERT_TRUE(result);
  ASSERT_EQ(active().tracks.size(), 4u);  // text, main, auxiliary, audio
  const auto& texts = active().tracks[0].clips;
  // Two words at most, and each word alone fills the line at this size.
  ASSERT_EQ(texts.size(), 5u);
  std::optional<std::string> group;
  // The captions of both segments must share one group id. The hook lies on the same track but is
  // no caption, so it is passed over.
  for (const Clip& c : texts) {
    if (c.textContent == input.idea.hook) continue;
    ASSERT_TRUE(c.captionGroupId);
    if (group) EXPECT_EQ(c.captionGroupId, group);
    group = c.captionGroupId;
  }
  auto caption = std::find_if(texts.begin(), texts.end(), [](const Clip& c) { return c.textContent == "ПРИВІТ"; });
  ASSERT_NE(caption, texts.end());
  ASSERT_TRUE(caption->wordTimings);
  // Upper case applies to the displayed text; the word timings keep the transcript's spelling.
  EXPECT_EQ(caption->wordTimings->front().text, "привіт");
  EXPECT_DOUBLE_EQ(caption->transform.centerY, 0.74);
  // The word starts 0.2 s into the second segment, which is 6 frames, and the first segment takes
  // up 60 frames before it.
  auto second = std::find_if(texts.begin(), texts.end(), [](const Clip& c) { return c.textContent == "ДРУГИЙ"; });
  ASSERT_NE(second, texts.end());
  EXPECT_EQ(second->startFrame, 60 + 6);  // once, from the primary clip of the duet
  auto hook = std::find_if(texts.begin(), texts.end(), [&](const Clip& c) { return c.textContent == input.idea.hook; });
  ASSERT_NE(hook, texts.end());
  EXPECT_EQ(hook->startFrame, 0);
  // 120 frames are the full length of this reel, two segments of 2 s.
  EXPECT_EQ(hook->durationFrames, 120);
  EXPECT_DOUBLE_EQ(hook->transform.centerX, 0.5);
  EXPECT_DOUBLE_EQ(hook->transform.centerY, 0.12);
  ASSERT_TRUE(hook->textAnimation);
  EXPECT_EQ(hook->textAnimation->preset, TextAnimation::Preset::popIn);
  test::expectConsistent(active(), true);  // the title lies under the captions on one track
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(vm().timelines().size(), 2u);
}

TEST(ReelCaptionFit, OneLineUpToNineTenthsOfTheCanvas) {
  TextStyle plain;
  plain.shadow.enabled = false;
  plain.border.enabled = false;
  const std::string text = "ось так";
  // An unlimited width keeps the text on one line, so this is its natural width. The style has no
  // shadow or border that could add to it.
  const double box =
      TextLayout::naturalSize(text, plain, std::numeric_limits<double>::infinity(), 1920).width();
  // The box is the text's width plus 4: it fits exactly when box = 0.9 × width.
  const int64_t exact = int64_t(std::ceil(box / 0.9));
  // Rounding up keeps nine tenths of the width at or above the box, and the next check rounds down
  // to stay below it. With a box of 450 the widths would be 500, which gives 450 and fits, and
  // 498, which gives 448.2 and does not.
  EXPECT_TRUE(ReelBuilder::captionFits(text, plain, exact, 1920));
  EXPECT_FALSE(ReelBuilder::captionFits(text, plain, int64_t(std::floor((box - 1) / 0.9)), 1920));
}

}  // namespace
}  // namespace tremvalo
