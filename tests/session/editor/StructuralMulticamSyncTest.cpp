// Member sync on real recordings: audio correlation of a noise-and-clap
// scene against a copy padded in time, the rebase, a master without
// sound, and timecodes; then the outcome made into a group.
#include <QProcess>

#include "core/models/MediaResolver.h"
#include "session/editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

using Spec = EditorViewModel::MulticamMemberSpec;
using Kind = MulticamSource::MemberKind;

// Runs a program to its end and reports plain success. A program that cannot start, runs past 120
// seconds, crashes or returns a nonzero code gives false. The exit status is checked as well
// because the code means nothing after a crash.
bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Makes one set of recordings for the whole suite with sox and ffmpeg, which must be installed,
// and gives every test a resolver that finds them by name. The tests only read the files, so
// sharing them lets no test affect another.
class MulticamSyncTest : public StructuralTest {
 protected:
  // The assertions return from this function on failure, so the first command that fails skips the
  // rest of the setup.
  static void SetUpTestSuite() {
    media_ = new QTemporaryDir;
    const QString m = media_->filePath("m.wav");
    // 60 s of quiet noise with a loud clap every few seconds at uneven
    // spacing, so only one lag lines the two up.
    const QString clap = media_->filePath("clap.wav");
    ASSERT_TRUE(run("sox", {"-n", "-r", "16000", "-c", "1", clap, "synth", "0.08", "whitenoise", "vol", "0.9"}));
    // sox takes the inputs to mix first and the output last, so the list is built in that order
    // and the target m is appended after the loop.
    QStringList mix{"-m"};
    const double claps[] = {1.3, 4.1, 9.7, 13.2, 21.5, 26.0, 33.3, 38.9, 44.4, 52.0, 57.1};
    ASSERT_TRUE(run("sox", {"-n", "-r", "16000", "-c", "1", media_->filePath("bed.wav"), "synth", "60", "pinknoise",
                            "vol", "0.05"}));
    mix << media_->filePath("bed.wav");
    int i = 0;
    for (double at : claps) {
      const QString one = media_->filePath(QString("c%1.wav").arg(i++));
      // Padding puts silence in front, so the clap in this file begins at the listed second, and
      // mixing leaves it there.
      ASSERT_TRUE(run("sox", {clap, one, "pad", QString::number(at)}));
      mix << one;
    }
    mix << m;
    ASSERT_TRUE(run("sox", mix));
    // Silence in front stands for a recorder started earlier: padded lasts 72.34 seconds, with the
    // scene beginning at 12.34. early does the same with 5 seconds.
    ASSERT_TRUE(run("sox", {m, media_->filePath("padded.wav"), "pad", "12.34"}));
    ASSERT_TRUE(run("sox", {m, media_->filePath("early.wav"), "pad", "5"}));
    for (const char* name : {"m", "padded", "early"}) ASSERT_TRUE(mp4(name, QString(name) + ".wav"));
    // Pictures with start timecodes and no sound.
    for (auto [name, tc] : {std::pair{"tc1", "00:00:10:00"}, std::pair{"tc2", "00:00:12:15"}})
      ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=black:s=64x36:r=25:d=4", "-timecode",
                                 tc, "-c:v", "libx264", "-pix_fmt", "yuv420p", media_->filePath(QString(name) + ".mp4")}));
  }
  static void TearDownTestSuite() {
    // Deleting the object also removes the folder and the recordings in it.
    delete media_;
    media_ = nullptr;
  }
  // Joins a sound file to a black picture. The picture source has no end of its own, so -shortest
  // is what stops the file with the sound.
  static bool mp4(const QString& name, const QString& wav) {
    return run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=black:s=64x36:r=30", "-i", media_->filePath(wav),
                          "-shortest", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                          media_->filePath(name + ".mp4")});
  }

  // Entry ids equal the file names, which is why the tests can name members "m" or "tc1". The
  // resolver's callback captures the manifest by copy, because the local one is gone once this
  // returns.
  void SetUp() override {
    MediaManifest manifest;
    for (const char* name : {"m", "padded", "early", "tc1", "tc2"}) {
      MediaManifestEntry e;
      e.id = name;
      e.name = name;
      e.source = MediaSource::external(media_->filePath(QString(name) + ".mp4").toStdString());
      manifest.entries.push_back(e);
    }
    vm().setMediaResolver(std::make_shared<MediaResolver>([manifest] { return manifest; }, [] { return std::nullopt; }));
  }

  EditorViewModel::MulticamSyncOutcome sync(std::vector<Spec> specs, const std::string& master, bool rebase) {
    auto task = vm().syncMulticamMembers(std::move(specs), master, 240, rebase);
    // Runs the event loop until the coroutine finishes, so tests can treat the sync as an ordinary
    // call.
    return QCoro::waitFor(task);
  }

  static QTemporaryDir* media_;
};
QTemporaryDir* MulticamSyncTest::media_ = nullptr;

TEST_F(MulticamSyncTest, AudioFindsTheOffsetAndTheOutcomeBecomesAGroup) {
  // The padded copy started recording 12.34 s before the plain one: with
  // it as master the plain recording sits 12.34 s later.
  const auto outcome = sync({{"padded", Kind::both, "wide", std::nullopt}, {"m", Kind::both, "close", std::nullopt}},
                            "padded", false);
  EXPECT_TRUE(outcome.failures.empty());
  ASSERT_TRUE(outcome.syncMaps.contains("m"));
  const auto& placed = outcome.syncMaps.at("m");
  // The tolerance is a hundredth of a second because the offset is measured from encoded sound.
  EXPECT_NEAR(placed.offsetSeconds, 12.34, 0.01);
  EXPECT_GE(placed.confidence, 0.5);
  EXPECT_FALSE(placed.locked);
  // The master is the reference, so it gets offset 0 and full confidence without being locked.
  EXPECT_EQ(outcome.syncMaps.at("padded"), (MulticamSource::SyncMap{0, 1, false}));

  // The library lengths match the recordings: 60 seconds of scene, plus 12.34 of padding for the
  // first.
  asset("padded", ClipType::video, 72.34, true);
  asset("m", ClipType::video, 60, true);
  // Starts as an error so that the value checked below can come only from the call inside
  // roundTrip.
  Expected<EditorViewModel::MulticamCreation, ToolError> made = unexpected(ToolError{});
  roundTrip([&] {
    made = vm().createMulticamGroup({{"padded", Kind::both, "wide", std::nullopt}, {"m", Kind::both, "close", std::nullopt}},
                                    outcome.syncMaps, "padded", std::nullopt, 0);
  }, "Create Multicam");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->clipIds.size(), 3u) << "one program clip and two mic clips";
}

// With m as master, early would sit at -5 because it began 5 seconds sooner. Rebasing adds 5 to
// both, which moves the master itself off zero.
TEST_F(MulticamSyncTest, RebasingPutsTheEarliestMemberAtZero) {
  const auto outcome = sync({{"m", Kind::angle, std::nullopt, std::nullopt}, {"early", Kind::angle, std::nullopt, std::nullopt}},
                            "m", true);
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_NEAR(outcome.syncMaps.at("early").offsetSeconds, 0, 0.01);
  EXPECT_NEAR(outcome.syncMaps.at("m").offsetSeconds, 5, 0.01);
}

// At 25 frames a second, 12:15 is 12 + 15/25 = 12.6 seconds, and tc1 starts at 10, so tc2 lands at
// 2.6. m has sound, but the master has none to compare with and m shares no timecode, so it fails.
TEST_F(MulticamSyncTest, WithoutMasterAudioMembersArePlacedByTimecode) {
  const auto outcome = sync({{"tc1", Kind::angle, std::nullopt, std::nullopt},
                             {"tc2", Kind::angle, std::nullopt, std::nullopt},
                             {"m", Kind::angle, std::nullopt, std::nullopt}},
                            "tc1", false);
  // Stops the test here if the count is wrong, since the lines below index the list.
  ASSERT_EQ(outcome.failures.size(), 2u);
  EXPECT_EQ(outcome.failures[0], (EditorViewModel::MulticamSyncFailure{"tc1", "Master has no readable audio."}));
  EXPECT_EQ(outcome.failures[1],
            (EditorViewModel::MulticamSyncFailure{"m", "No audio to sync with and no shared timecode."}));
  // Timecodes are computed rather than measured, so the tolerance covers just floating-point
  // rounding.
  EXPECT_NEAR(outcome.syncMaps.at("tc2").offsetSeconds, 2.6, 1e-9);
  EXPECT_EQ(outcome.syncMaps.at("tc2").confidence, 1);
  // A member that could not be placed still gets a map, at offset 0 with confidence 0, so the
  // failure list and the confidence are what tell it from a real match.
  EXPECT_EQ(outcome.syncMaps.at("m"), (MulticamSource::SyncMap{0, 0, false}));
}

TEST_F(MulticamSyncTest, PinnedMembersReadNoFileAndAClosedSessionGetsNothing) {
  // Without a resolver no file can be found, so a result without failures shows the pinned offsets
  // were enough.
  vm().setMediaResolver(nullptr);
  const auto pinned = sync({{"m", Kind::angle, std::nullopt, 2.0}, {"early", Kind::angle, std::nullopt, 3.5}}, "m", true);
  EXPECT_TRUE(pinned.failures.empty());
  EXPECT_EQ(pinned.syncMaps.at("m"), (MulticamSource::SyncMap{0, 1, true}));
  // Rebasing subtracts the smallest offset, 2.0, from both: m goes to 0 and early to 3.5 - 2.0 =
  // 1.5. Pinned members come back locked.
  EXPECT_EQ(pinned.syncMaps.at("early"), (MulticamSource::SyncMap{1.5, 1, true}));

  QTemporaryDir dir;
  // The session receives a raw pointer to these preferences, so they must outlive it; they are
  // declared first and the session is reset before they go.
  UserDefaults defaults(dir.filePath("preferences.json"));
  SessionServices services;
  services.defaults = &defaults;
  // A session of its own, so it can be destroyed while its sync is still running without touching
  // the fixture's view model.
  auto session = std::make_unique<EditorViewModel>(std::move(services));
  auto task = session->syncMulticamMembers({{"m", Kind::angle, std::nullopt, std::nullopt},
                                            {"early", Kind::angle, std::nullopt, std::nullopt}},
                                           "m", 240, false);
  // With nothing to read, the reads can be done before the run ever waits
  // (a warm worker pool, as in a whole run of this program): then it ended
  // while the session was open, and there is no closing to meet.
  const bool endedAtOnce = task.isReady();
  // Destroys the session under the waiting task. The task must then still finish, with an empty
  // outcome, or the wait below would not return.
  session.reset();
  const EditorViewModel::MulticamSyncOutcome outcome = QCoro::waitFor(task);
  if (!endedAtOnce) EXPECT_EQ(outcome, EditorViewModel::MulticamSyncOutcome{});
}

}  // namespace
}  // namespace tremvalo::test
