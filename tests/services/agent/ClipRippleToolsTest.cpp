// ripple_delete_ranges through the executor: its refusals, the frame
// limits, the short-cut skip, slivers, the word guard, and the speech
// check listening to tones that sox makes at test time.
#include <QProcess>
#include <QTemporaryDir>

#include "services/agent/ClipToolsFixture.h"

namespace tremvalo::test {
namespace {

class RippleToolTest : public ClipToolsTest {
 protected:
  RippleToolTest() {
    setTracks({trackOf("V1", ClipType::video, {clipOf("v", ClipType::video, 0, 300)}),
               trackOf("A1", ClipType::audio, {clipOf("s", ClipType::audio, 0, 300)})});
    vm().mutateActiveTimeline([](Timeline& t) { t.tracks[1].syncLocked = false; });
    endTurn();
  }
  // A 10 s sine at 16 kHz whose RMS is `db` dBFS, as the clip "s" plays.
  void toneAt(double db) {
    const QString path = dir_.filePath(QString("tone%1.wav").arg(db));
    const double peak = std::pow(10.0, db / 20.0) * std::sqrt(2.0);
    QProcess sox;
    sox.start("sox", {"-n", "-r", "16000", "-c", "1", "-b", "32", "-e", "floating-point", path, "synth", "10",
                      "sine", "440", "vol", QString::number(peak, 'g', 10)});
    ASSERT_TRUE(sox.waitForFinished(30000));
    ASSERT_EQ(sox.exitCode(), 0) << sox.readAllStandardError().toStdString();
    auto tone = std::make_shared<MediaAsset>("tone", QUrl::fromLocalFile(path), ClipType::audio, "Tone", 10.0);
    vm().setMediaAssets({tone});
    vm().mutateActiveTimeline([](Timeline& t) { t.tracks[1].clips[0].mediaRef = "tone"; });
    endTurn();
  }
  static Json onTrack(int64_t track, Json ranges, Json more = Json::object()) {
    Json args = {{"trackIndex", track}, {"ranges", ranges}};
    for (auto& [k, v] : more.items()) args[k] = v;
    return args;
  }
  QTemporaryDir dir_;
};

TEST_F(RippleToolTest, Refusals) {
  struct Case {
    Json args;
    std::string message;
  } cases[] = {
      {onTrack(0, Json::array()), "Missing or empty 'ranges' array"},
      {onTrack(0, {{1, 20}}, {{"units", "Frames"}}), "units must be 'seconds' or 'frames' (got 'Frames')"},
      {{{"ranges", {{1, 20}}}},
       "Provide exactly one of 'clipId' (cut within a single clip; allows 'seconds') or 'trackIndex' (cut "
       "project-frame ranges spanning a whole track in one call)."},
      {onTrack(0, {{1, 20}}, {{"clipId", "v"}}),
       "Provide exactly one of 'clipId' (cut within a single clip; allows 'seconds') or 'trackIndex' (cut "
       "project-frame ranges spanning a whole track in one call)."},
      {onTrack(0, Json::array({Json::array({1})})), "ranges[0]: expected [start, end] (got 1 element)"},
      {onTrack(0, {{10, 20}, {5, 5}}), "ranges[1]: end (5.0) must be greater than start (5.0)"},
      {{{"clipId", "zz"}, {"ranges", {{1, 20}}}}, "Clip not found: zz"},
      {{{"clipId", "v"}, {"ranges", {{400, 500}}}},
       "No ranges fall within clip v (frames 0..300). In 'frames' units, ranges must overlap the clip's visible span."},
      {onTrack(0, {{1, 20}}, {{"units", "seconds"}}),
       "units 'seconds' requires a clipId for source-media mapping; with trackIndex, ranges are project frames."},
      {onTrack(5, {{1, 20}}), "Track index out of range: 5"},
      {onTrack(0, {{400, 500}}), "No valid project-frame ranges to delete on track 0."},
      {onTrack(0, {{100, 200}, {203, 300}}),
       "Ranges leave a 3-frame sliver (< 0.3 s) between cuts at frame 200 — that's the machine-gun micro-cutting "
       "that ruins speech. Merge the adjacent ranges into one, or keep at least 9 frames between cuts."},
      {onTrack(0, {{100, 200}, {203, 300}}, {{"exact", true}}),
       "Ranges leave a 3-frame sliver (< 0.3 s) between cuts at frame 200 — that's the machine-gun micro-cutting "
       "that ruins speech. Merge the adjacent ranges into one, or keep at least 9 frames between cuts."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused("ripple_delete_ranges", c.args, c.message);
  }
}

TEST(RippleLimits, FollowTheFrameRate) {
  using L = ToolExecutor::RippleLimits;
  EXPECT_EQ(ToolExecutor::rippleLimits(24), (L{4, 2, 12, 7}));
  EXPECT_EQ(ToolExecutor::rippleLimits(25), (L{4, 2, 13, 7}));
  EXPECT_EQ(ToolExecutor::rippleLimits(30), (L{5, 2, 15, 9}));
  EXPECT_EQ(ToolExecutor::rippleLimits(60), (L{9, 4, 30, 18}));
}

TEST_F(RippleToolTest, ShortCutsAreSkippedUnlessExact) {
  ToolResult r = call("ripple_delete_ranges", onTrack(0, {{10, 14}, {400, 500}}));
  ASSERT_FALSE(r.isError) << text(r);
  const Json skipped = Json::parse(text(r));
  EXPECT_EQ(skipped["removedFrames"], 0);
  EXPECT_EQ(skipped["skippedTooShort"], Json::parse("[[10,14]]"));
  EXPECT_FALSE(skipped.contains("rangesIgnored"));
  EXPECT_EQ(clip("v").durationFrames, 300);

  const Json cut = expectStep("ripple_delete_ranges", onTrack(0, {{10, 14}, {100, 105}, {400, 500}}), "Ripple Delete");
  EXPECT_EQ(cut["removedFrames"], 5);
  EXPECT_EQ(cut["rangesIgnored"], 1);
  EXPECT_EQ(cut["skippedTooShort"], Json::parse("[[10,14]]"));
  EXPECT_EQ(active().tracks[0].clips.size(), 2u);
  expectStep("ripple_delete_ranges", onTrack(0, {{10, 14}}, {{"exact", true}}), "Ripple Delete");
  const Clip& last = active().tracks[0].clips.back();
  EXPECT_EQ(last.startFrame + last.durationFrames, 300 - 5 - 4);
  EXPECT_EQ(clip("s").durationFrames, 300) << "the unlocked audio track stays";

  // Touching ranges merge into one cut.
  const Json merged = expectStep("ripple_delete_ranges", onTrack(0, {{20, 40}, {40, 60}}), "Ripple Delete");
  EXPECT_EQ(merged["removedFrames"], 40);
}

TEST_F(RippleToolTest, ClipModeMapsSourceSeconds) {
  vm().mutateActiveTimeline([](Timeline& t) {
    Clip& v = t.tracks[0].clips[0];
    v.startFrame = 100;
    v.durationFrames = 200;
    v.trimStartFrame = 30;
    v.speed = 2.0;
  });
  endTurn();
  // Source second 3.0 is frame 100 + (90 - 30) / 2 = 130; 4.5 is 152.5 -> 153.
  const Json result = expectStep("ripple_delete_ranges",
                                 {{"clipId", "v"}, {"units", "seconds"}, {"ranges", {{3.0, 4.5}, {50, 60}}}},
                                 "Ripple Delete");
  EXPECT_EQ(result["removedFrames"], 23);
  EXPECT_EQ(result["rangesIgnored"], 1);
  int64_t left = 0;
  for (const Clip& c : active().tracks[0].clips) left += c.durationFrames;
  EXPECT_EQ(left, 177);
  EXPECT_EQ(clip("v").durationFrames, 30) << "the part before the cut keeps the id";
}

TEST_F(RippleToolTest, TheWordGuardPullsEdgesBackFromWords) {
  executor().setTranscriptSource([](QPointer<EditorViewModel>)
                                     -> QCoro::Task<std::optional<std::vector<ToolExecutor::TranscriptWordSpan>>> {
    co_return std::vector<ToolExecutor::TranscriptWordSpan>{{0, 95, 104}, {0, 150, 170}};
  });
  const Json result = expectStep("ripple_delete_ranges", onTrack(0, {{100, 110}, {200, 240}}), "Ripple Delete");
  EXPECT_EQ(result["wordGuard"], Json::parse(R"({"adjusted":[[100,110,106,110]],"guardFrames":2})"));
  EXPECT_EQ(result["removedFrames"], 44) << "the 4 frames left by the guard are cut all the same";
  expectRefused("ripple_delete_ranges", onTrack(0, {{152, 168}}),
                "Word guard: no safe frames to cut — every range sits inside or flush against transcribed words "
                "(STT word timings under-measure tails; cutting flush clips letters). Delete whole words with "
                "remove_words, aim between word edges to trim a pause, or pass exact: true to cut precisely as given.");
}

TEST_F(RippleToolTest, ShortCutsOverSoundAreDropped) {
  toneAt(-30);
  const Json kept = expectStep("ripple_delete_ranges", onTrack(1, {{100, 110}, {150, 200}}), "Ripple Delete");
  EXPECT_EQ(kept["wordGuard"], Json::parse(R"({"droppedNotSilent":[{"range":[100,110],"rmsDb":-30.0}]})"));
  EXPECT_EQ(kept["removedFrames"], 50);
  expectRefused("ripple_delete_ranges", onTrack(1, {{100, 110}}),
                "Every range is a micro-cut with audible speech inside (RMS above the silence floor) — the transcript "
                "likely missed a short word there. Verify with inspect_media, widen to word boundaries, or pass "
                "exact: true.");
  toneAt(-45);
  const Json quiet = expectStep("ripple_delete_ranges", onTrack(1, {{100, 110}}), "Ripple Delete");
  EXPECT_FALSE(quiet.contains("wordGuard"));
  EXPECT_EQ(quiet["removedFrames"], 10);
}

}  // namespace
}  // namespace tremvalo::test
