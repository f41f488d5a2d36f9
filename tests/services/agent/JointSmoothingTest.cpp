// smooth_joints: the punch decisions and geometry on given face boxes, the
// storyline rule, level glides measured on sox tones, and the face
// detector on opencv-doc's sample photos made into videos by ffmpeg.
#include <atomic>
#include <thread>
#include <vector>

#include <QProcess>
#include <QTemporaryDir>

#include "core/platform/media/FrameGrabber.h"
#include "core/platform/vision/FaceDetector.h"
#include "services/agent/ClipToolsFixture.h"

namespace tremvalo::test {
namespace {

using JointSmoother::PunchAction;

TEST(JointSmoother, PunchDecisions) {
  // NormRect holds x, y, width and height as fractions of the frame. The variants below each
  // change one value, so a single limit decides each case: moved shifts x by 0.13, taller and
  // smaller change only the height.
  const NormRect face{0.4, 0.2, 0.2, 0.3};
  const NormRect moved{0.53, 0.2, 0.2, 0.3};   // centres 0.13 apart
  const NormRect taller{0.4, 0.2, 0.2, 0.45};  // ratio 1.5
  const NormRect smaller{0.4, 0.2, 0.2, 0.195};  // ratio 0.65
  using Pair = std::pair<std::optional<NormRect>, std::optional<NormRect>>;
  // Each joint pairs the face before the cut with the face after it, and expected holds one action
  // per joint. The second row shows that a rejected joint also ends the alternation: after punchIn
  // and none, the third joint is punchIn again, not release. A missing face on either side gives
  // none, and so does a face of zero height, which has no usable ratio.
  struct Case {
    std::vector<Pair> joints;
    std::vector<PunchAction> expected;
  } cases[] = {
      {{{face, face}, {face, face}, {face, face}, {face, face}},
       {PunchAction::punchIn, PunchAction::release, PunchAction::punchIn, PunchAction::release}},
      {{{face, face}, {face, moved}, {face, face}, {face, face}},
       {PunchAction::punchIn, PunchAction::none, PunchAction::punchIn, PunchAction::release}},
      {{{face, taller}, {face, smaller}, {std::nullopt, face}, {face, std::nullopt}},
       {PunchAction::none, PunchAction::none, PunchAction::none, PunchAction::none}},
      {{{NormRect{0.4, 0.2, 0.2, 0}, face}}, {PunchAction::none}},
  };
  for (const Case& c : cases) EXPECT_EQ(JointSmoother::punchDecisions(c.joints), c.expected);
}

TEST(JointSmoother, PunchInKeepsTheEyeLine) {
  Transform full;  // centre 0.5, 0.5; size 1 x 1
  Transform flipped = full;
  flipped.flipHorizontal = true;
  flipped.rotation = 5;
  // The picture grows by 1.08 around the eye point, so that point stays put and the centre moves
  // away from it: 0.4 + (0.5 - 0.4) * 1.08 = 0.508. The rotation comes from the second transform,
  // but its flip does not carry over.
  const Transform zoomed = JointSmoother::punchIn(full, flipped, {0.5, 0.4}, {0.5, 0.4});
  EXPECT_NEAR(zoomed.width, 1.08, 1e-12);
  EXPECT_NEAR(zoomed.height, 1.08, 1e-12);
  EXPECT_NEAR(zoomed.centerX, 0.5, 1e-12);
  EXPECT_NEAR(zoomed.centerY, 0.508, 1e-12);
  EXPECT_FALSE(zoomed.flipHorizontal);
  EXPECT_EQ(zoomed.rotation, 5);
  // A far-off left eye pulls the picture at most 0.06 toward it.
  const Transform nudged = JointSmoother::punchIn(full, full, {0.9, 0.4}, {0.5, 0.4});
  // The eyes lie 0.4 apart, but the shift stops at the limit: 0.5 + 0.06 = 0.56.
  EXPECT_NEAR(nudged.centerX, 0.56, 1e-12);
}

class SmoothToolTest : public ClipToolsTest {
 protected:
  // V1: two linked video clips butting at frame 90; A1: their sound.
  SmoothToolTest() {
    Clip v1 = clipOf("v1", ClipType::video, 0, 90);
    Clip v2 = clipOf("v2", ClipType::video, 90, 60);
    Clip a1 = clipOf("a1", ClipType::audio, 0, 90);
    Clip a2 = clipOf("a2", ClipType::audio, 90, 60);
    // The shared group ids are how the tool gets from a picture joint to the sound beneath it;
    // without them it has no audio to smooth.
    v1.linkGroupId = a1.linkGroupId = "L1";
    v2.linkGroupId = a2.linkGroupId = "L2";
    // These names must match the ids passed to tone(), which registers the sound files under them.
    a1.mediaRef = "left";
    a2.mediaRef = "right";
    setTracks({trackOf("V1", ClipType::video, {v1, v2}), trackOf("A1", ClipType::audio, {a1, a2})});
    endTurn();
  }
  // A 10 s sine at 16 kHz with an RMS of `db` dBFS under the asset id.
  void tone(const std::string& id, double db) {
    const QString path = dir_.filePath(QString::fromStdString(id) + ".wav");
    QProcess sox;
    // The RMS of a sine is its peak divided by the square root of 2, so the gain is multiplied by
    // that root. For -20 dB: 0.1 * 1.4142 gives a peak of about 0.1414 and an RMS of 0.1.
    sox.start("sox", {"-n", "-r", "16000", "-c", "1", "-b", "32", "-e", "floating-point", path, "synth", "10", "sine",
                      "440", "vol", QString::number(std::pow(10.0, db / 20.0) * std::sqrt(2.0), 'g', 10)});
    // ASSERT macros return from the enclosing function, which must therefore be void. They end
    // this helper only, not the calling test.
    ASSERT_TRUE(sox.waitForFinished(30000));
    ASSERT_EQ(sox.exitCode(), 0);
    // The current list is read back and extended, so a second tone is handed over together with
    // the first.
    std::vector<MediaAssetRef> all = vm().mediaAssets();
    all.push_back(std::make_shared<MediaAsset>(id, QUrl::fromLocalFile(path), ClipType::audio, id, 10.0));
    vm().setMediaAssets(all);
    endTurn();
  }
  QTemporaryDir dir_;
};

TEST_F(SmoothToolTest, RefusalsAndNothingToDo) {
  expectRefused("smooth_joints", {{"track", 0}}, "smooth_joints: unknown field(s) 'track'. Allowed: trackIndex.");
  expectRefused("smooth_joints", {{"trackIndex", -1}}, "Track index out of range: -1");
  expectRefused("smooth_joints", {{"trackIndex", 2}}, "Track index out of range: 2");
  // a1 ends at frame 90, so starting a2 at 95 leaves a gap of five frames and the clips no longer
  // butt. The call below also shows that an index given as text is accepted.
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[1].clips[1].startFrame = 95; });
  endTurn();
  EXPECT_EQ(text(call("smooth_joints", {{"trackIndex", "1"}})), "No butt joints on track 1 — nothing to smooth.");
  // The video clips still butt at frame 90 here; only their link to the sound is gone.
  vm().mutateActiveTimeline([](Timeline& t) {
    for (Clip& c : t.tracks[0].clips) c.linkGroupId.reset();
  });
  endTurn();
  EXPECT_EQ(text(call("smooth_joints", Json::object())), "Joints have no audio clips — nothing to smooth.");
  Track overlay = trackOf("OV", ClipType::video, {clipOf("o", ClipType::video, 0, 10)});
  overlay.role = TrackRole::overlay;
  setTracks({overlay});
  endTurn();
  expectRefused("smooth_joints", Json::object(), "No storyline track with clips to smooth.");
}

TEST_F(SmoothToolTest, StorylineRule) {
  struct Case {
    int64_t audioFrames;
    int64_t videoFrames;
    int64_t expected;
  } cases[] = {{100, 50, 0}, {100, 150, 1}, {100, 100, 0}};
  // The audio track sits at index 0 and the video track at 1. The video is chosen only when it
  // runs longer; at equal length index 0 stays.
  for (const Case& c : cases) {
    setTracks({trackOf("A0", ClipType::audio, {clipOf("s", ClipType::audio, 0, c.audioFrames)}),
               trackOf("V0", ClipType::video, {clipOf("p", ClipType::video, 0, c.videoFrames)})});
    EXPECT_EQ(ToolExecutor::storylineTrackIndex(vm()), c.expected) << c.videoFrames;
  }
}

TEST_F(SmoothToolTest, LevelStepsGlideAndFadesKillClicks) {
  tone("left", -20);
  tone("right", -24);
  // With no trackIndex the tool works from the video track and reaches a1 and a2 through their
  // links.
  const Json result = expectStep("smooth_joints", Json::object(), "Smooth Joints (Agent)");
  EXPECT_EQ(clip("a1").fadeOutFrames, 1);
  EXPECT_EQ(clip("a2").fadeInFrames, 1);
  EXPECT_EQ(clip("v2").fadeInFrames, 0) << "the picture keeps its cut";
  const Clip right = clip("a2");
  ASSERT_TRUE(right.volumeTrack.has_value());
  const auto& keys = right.volumeTrack->keyframes;
  ASSERT_EQ(keys.size(), 2u);
  // Keyframe positions count from the start of the clip, so 0 is timeline frame 90. The right side
  // is 4 dB quieter (-24 against -20), so it starts raised by 4 dB to meet the left and eases back
  // to its own level by frame 11.
  EXPECT_EQ(keys[0].frame, 0);
  EXPECT_NEAR(keys[0].value, 4.0, 0.05);
  EXPECT_EQ(keys[1], (Keyframe<double>{11, 0.0, Interpolation::smooth}));
  EXPECT_EQ(result["jointsChecked"], 1);
  EXPECT_EQ(result["fadesSet"], 2);
  ASSERT_EQ(result["levelMatches"].size(), 1u);
  EXPECT_EQ(result["levelMatches"][0]["stepDb"], -4.0);
  EXPECT_EQ(result["levelMatches"][0]["frame"], 90);
  EXPECT_EQ(result["notes"][0], "Audio joints smoothed: 1-frame fades kill clicks; level steps > 3 dB glide over 11 "
                                "frames.");
  EXPECT_EQ(result["notes"][1], "No talking-head joints found — video transforms untouched.");
}

TEST_F(SmoothToolTest, KeyframedSoundKeepsItsKeyframes) {
  tone("left", -20);
  tone("right", -30);
  vm().mutateActiveTimeline([](Timeline& t) {
    // The step of 10 dB is well past the 3 dB limit, so only the existing keyframe holds back a
    // glide. The fade of 3 frames is kept too, which leaves a1's fade-out as the single fade set.
    t.tracks[1].clips[1].volumeTrack = KeyframeTrack<double>{{{5, -3.0, Interpolation::linear}}};
    t.tracks[1].clips[1].fadeInFrames = 3;
  });
  endTurn();
  const Json result = expectStep("smooth_joints", {{"trackIndex", 1}}, "Smooth Joints (Agent)");
  EXPECT_EQ(clip("a2").fadeInFrames, 3);
  EXPECT_EQ(clip("a2").volumeTrack->keyframes.size(), 1u);
  EXPECT_EQ(result["skippedKeyframedClips"], 1);
  EXPECT_EQ(result["fadesSet"], 1);
  EXPECT_EQ(result["notes"][1], "1 clip(s) kept their existing volume keyframes — review those joints by ear.");
}

// The sample photo held for a second, as a small H.264 file.
QString photoVideo(const QTemporaryDir& dir, const char* photo) {
  const QString out = dir.filePath(QString(photo) + ".mp4");
  QProcess ffmpeg;
  // Looping a still never ends by itself, so -t 1 bounds the output. The scale filter rounds both
  // sides down to even numbers, which yuv420p needs with H.264.
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-loop", "1", "-i",
                          QString("/usr/share/doc/opencv-doc/examples/data/") + photo, "-t", "1", "-r", "30", "-vf",
                          "scale=trunc(iw/2)*2:trunc(ih/2)*2", "-pix_fmt", "yuv420p", out});
  EXPECT_TRUE(ffmpeg.waitForFinished(60000));
  EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
  return out;
}

TEST(FaceDetector, FindsTheFaceInASampleVideoAndNoneInARoom) {
  QTemporaryDir dir;
  auto messi = FrameGrabber::grab(photoVideo(dir, "messi5.jpg").toStdString(), 0.5, 0.1, 480);
  ASSERT_TRUE(messi) << messi.error().message;
  EXPECT_LE(std::max(messi->width(), messi->height()), 480);
  const auto faces = FaceDetector::detect(*messi);
  // (244, 62, 85, 85) of the 548 x 342 photo, top-left origin.
  auto overlapsExpected = [](const std::vector<FaceDetector::Box>& boxes) {
    // Fractions of the photo stay valid after the frame is shrunk to 480, because both sides scale
    // alike.
    const double ex = 244.0 / 548, ey = 62.0 / 342, ew = 85.0 / 548, eh = 85.0 / 342;
    bool overlaps = false;
    for (const auto& b : boxes) {
      // Box y is measured from the bottom edge, so it is turned into a distance from the top: y
      // 0.5 with h 0.25 gives 0.25.
      const double top = 1 - b.y - b.h;
      overlaps = overlaps || (b.x < ex + ew && ex < b.x + b.w && top < ey + eh && ey < top + b.h);
    }
    return overlaps;
  };
  EXPECT_TRUE(overlapsExpected(faces)) << faces.size() << " faces";
  auto room = FrameGrabber::grab(photoVideo(dir, "home.jpg").toStdString(), 0.5, 0.1, 480);
  ASSERT_TRUE(room);
  EXPECT_TRUE(FaceDetector::detect(*room).empty());

  // Detections on several threads at once (the reels analysis beside the
  // agent's smoothing) each find the face, and none in the room. (OpenCV
  // may order its candidates differently then, so boxes are not compared
  // bit for bit.)
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        // Adding the thread number staggers the images, so neighbouring threads start on different
        // ones. Each thread checks both images three times.
        const bool face = (t + i) % 2 == 0;
        const auto found = FaceDetector::detect(face ? *messi : *room);
        if (face ? !overlapsExpected(found) : !found.empty()) ++wrong;
      }
    });
  // The threads use messi, room and wrong by reference, so all must finish before the count is
  // read and those locals go away.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tremvalo::test
