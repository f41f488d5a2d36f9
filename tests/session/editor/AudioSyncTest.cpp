// Clip sync on recordings made at test time: sound envelopes of a noisy
// take against a copy padded in time, a chain of three overlapping takes,
// capture dates that seed the search, source timecodes, the group shift,
// the move refusals, and the choice of reference from a selection.
#include <QFile>
#include <QProcess>
#include <random>

#include "core/models/MediaResolver.h"
#include "session/editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

using Mode = EditorViewModel::SyncMode;
// Both sides of the generated sound use this rate: take turns seconds into sample counts with it
// and writeWav puts it in the header. They must agree, or a lag measured in seconds would no
// longer match the samples written.
constexpr int kRate = 16000;

// True only if ffmpeg ended by itself within two minutes with exit code 0. The exit status is
// tested before the code because the code means nothing after a crash. The -y lets a run overwrite
// an output that is already there.
bool run(const QStringList& args) {
  QProcess p;
  p.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
  return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A quiet bed with bursts of loud noise at uneven times, like speech in a
// room: only one lag lines two copies up.
std::vector<float> take(double seconds, unsigned seed) {
  // The fixed seed makes the sound the same on each run. One generator feeds all the
  // distributions, so adding, dropping or reordering a draw changes every sample that follows.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-1, 1);
  std::uniform_real_distribution<double> gap(0.15, 0.9), length(0.05, 0.4), loud(0.3, 0.9);
  std::vector<float> out(static_cast<size_t>(seconds * kRate));
  // The bed is laid down first because the bursts are added on top of it. The sum peaks at 0.02 +
  // 0.9 = 0.92, so the clamp in writeWav does not flatten a burst.
  for (float& s : out) s = 0.02f * noise(rng);
  for (double t = gap(rng); t < seconds; t += gap(rng)) {
    const double len = length(rng), amp = loud(rng);
    // A burst that would run past the end of the take is cut at the last sample.
    for (size_t i = static_cast<size_t>(t * kRate); i < std::min(out.size(), static_cast<size_t>((t + len) * kRate)); ++i)
      out[i] += static_cast<float>(amp) * noise(rng);
    // Stepping over the burst makes the next gap count from its end, so two bursts are at least
    // 0.15 s apart and cannot add up.
    t += len;
  }
  return out;
}

// Writes a mono 16-bit PCM file by hand. The integers go out in the machine's own byte order,
// which has to be little-endian for RIFF. The file is closed when f goes out of scope, so ffmpeg
// can read it once this returns.
bool writeWav(const QString& path, const std::vector<float>& samples) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  f.write("RIFF");
  // The RIFF size leaves out its own 8 leading bytes: 4 for WAVE, 24 for the fmt chunk and 8 for
  // the data chunk's header make 36.
  u32(36 + bytes);
  f.write("WAVEfmt ");
  // The fmt body in its fixed order: body length, PCM, one channel, sample rate, bytes per second,
  // bytes per frame, bits per sample. The comma operator keeps the writes in that order.
  u32(16), u16(1), u16(1), u32(kRate), u32(kRate * 2), u16(2), u16(16);
  f.write("data");
  u32(bytes);
  // The cast goes through int16_t so that a negative sample keeps its two's complement bits: -0.5
  // becomes -16000, written as 0xC180.
  for (float s : samples) u16(static_cast<uint16_t>(static_cast<int16_t>(std::clamp(s, -1.0f, 1.0f) * 32000)));
  return true;
}

// Fixture whose media files are rendered once and shared by the tests, while each test gets its
// own resolver. A media id is the file's name, so a clip can refer to a file directly.
class SyncTest : public StructuralTest {
 protected:
  // The WAV files have to be written before the loops below, since the dated files are converted
  // from two of them.
  static void SetUpTestSuite() {
    media_ = new QTemporaryDir;
    const std::vector<float> speech = take(20, 7);
    // Silence put before the same speech: what the target says at 0 s, the reference says at 2.37
    // s. Aligned, the target therefore starts 2.37 s after the reference.
    std::vector<float> padded(static_cast<size_t>(2.37 * kRate), 0.0f);
    padded.insert(padded.end(), speech.begin(), speech.end());
    ASSERT_TRUE(writeWav(path("target.wav"), speech));
    ASSERT_TRUE(writeWav(path("reference.wav"), padded));
    ASSERT_TRUE(writeWav(path("long.wav"), take(60, 11)));
    // The same two takes with capture dates 2 s apart, as cameras write them.
    for (auto [from, to, date] : {std::tuple{"target.wav", "target-dated.mov", "2024-05-01T10:00:02Z"},
                                  std::tuple{"reference.wav", "reference-dated.mov", "2024-05-01T10:00:00Z"}})
      ASSERT_TRUE(run({"-i", path(from), "-c:a", "pcm_s16le", "-movflags", "use_metadata_tags", "-metadata",
                       QString("com.apple.quicktime.creationdate=") + date, path(to)}));
    // Picture-only files at 25 fps, so the timecode tests get no help from sound. At 8 s they hold
    // 200 frames, enough for the 100-frame clips cut from them.
    for (auto [name, tc] : {std::pair{"tc1", "10:00:00:00"}, std::pair{"tc2", "10:00:02:15"}})
      ASSERT_TRUE(run({"-f", "lavfi", "-i", "color=black:s=64x36:r=25:d=8", "-timecode", tc, "-c:v", "libx264",
                       "-pix_fmt", "yuv420p", path(QString(name) + ".mov")}));
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  static QString path(const QString& name) { return media_->filePath(name); }

  void SetUp() override {
    MediaManifest manifest;
    for (const char* name : {"target.wav", "reference.wav", "long.wav", "target-dated.mov", "reference-dated.mov",
                             "tc1.mov", "tc2.mov"}) {
      MediaManifestEntry e;
      e.id = name;
      e.name = name;
      e.source = MediaSource::external(path(name).toStdString());
      manifest.entries.push_back(e);
    }
    // The manifest is captured by copy because the resolver is used long after this function has
    // returned.
    vm().setMediaResolver(std::make_shared<MediaResolver>([manifest] { return manifest; }, [] { return std::nullopt; }));
  }

  // A clip of one of the media. Start, duration and trim are in timeline frames, so what they mean
  // in seconds depends on the fps.
  static Clip on(const std::string& id, const std::string& media, ClipType type, int64_t start, int64_t duration,
                 int64_t trim = 0) {
    Clip c = clipOf(id, type, start, duration);
    c.mediaRef = media;
    c.trimStartFrame = trim;
    return c;
  }
  // Tests that do not call this reckon with 30 fps; the timecode tests need 25 to match their
  // files.
  void setFps(int64_t fps) {
    vm().mutateActiveTimeline([&](Timeline& t) { t.fps = fps; });
  }
  // Blocks until the coroutine is done, so the clips can be checked right after it. The window is
  // in seconds. The targets are moved into the call, so the lambda may run only once.
  SyncBatchReport sync(const std::string& reference, std::vector<std::string> targets, Mode mode,
                       double window = 30) {
    SyncBatchReport report;
    command([&] { report = QCoro::waitFor(vm().syncClips(reference, std::move(targets), mode, window, 0.5)); });
    return report;
  }

  // Static because the files outlive a single test. path() works only between the two suite hooks
  // that create and delete the directory.
  static QTemporaryDir* media_;
};
QTemporaryDir* SyncTest::media_ = nullptr;

TEST_F(SyncTest, SoundLinesTheTargetUpWithThePaddedReference) {
  setTracks({trackOf("T1", ClipType::audio, {on("ref", "reference.wav", ClipType::audio, 30, 600)}),
             trackOf("T2", ClipType::audio, {on("tgt", "target.wav", ClipType::audio, 500, 600)})});
  SyncBatchReport report;
  roundTripNamed([&] { report = QCoro::waitFor(vm().syncClips("ref", {"tgt"}, Mode::audio, 30, 0.5)); }, "Synchronize",
                 std::nullopt);
  // An assertion, not an expectation, because the lines below index the first entry.
  ASSERT_EQ(report.aligned.size(), 1u) << (report.failures.empty() ? "" : report.failures[0].reason);
  EXPECT_GE(report.aligned[0].confidence, 0.5);
  EXPECT_EQ(report.aligned[0].method, SyncMethod::audio);
  // 2.37 s at 30 fps is 71.1 frames after the reference's start.
  EXPECT_NEAR(static_cast<double>(clip("tgt").startFrame), 30 + 71, 1);
  // The offset is how far the clip moved, not the lag between the takes: landing on 101 from 500
  // gives -399.
  EXPECT_EQ(report.aligned[0].offsetFrames, clip("tgt").startFrame - 500);
  EXPECT_EQ(clip("ref").startFrame, 30);
}

TEST_F(SyncTest, CaptureDatesSeedANarrowSearch) {
  // A 1 s window cannot reach a 2.37 s lag around 0; around the dates' 2 s it can.
  setTracks({trackOf("T1", ClipType::audio, {on("ref", "reference-dated.mov", ClipType::audio, 0, 600)}),
             trackOf("T2", ClipType::audio, {on("tgt", "target-dated.mov", ClipType::audio, 500, 600)})});
  SyncBatchReport report = sync("ref", {"tgt"}, Mode::audio, 1);
  ASSERT_EQ(report.aligned.size(), 1u);
  // The dates alone would give 2 s, or 60 frames. Landing near 71 shows that the sound supplied
  // the remaining 0.37 s.
  EXPECT_NEAR(static_cast<double>(clip("tgt").startFrame), 71, 1);

  setTracks({trackOf("T1", ClipType::audio, {on("ref", "reference.wav", ClipType::audio, 0, 600)}),
             trackOf("T2", ClipType::audio, {on("undated", "target.wav", ClipType::audio, 1200, 600)})});
  report = sync("ref", {"undated"}, Mode::audio, 1);
  // With no dates to centre the search, the clip is reported as failed rather than put at the best
  // lag within reach.
  EXPECT_TRUE(report.aligned.empty());
  EXPECT_EQ(report.failures, (std::vector<SyncBatchReport::Failure>{
                                 {"undated", "No confident alignment — clips may not overlap."}}));
}

TEST_F(SyncTest, AChainAlignsATakeThatOnlyOverlapsAnotherTarget) {
  // One 60 s recording cut three ways: A 0–20 s, B 12–40 s, C 32–60 s.
  // C shares no sound with A, only with B.
  setTracks({trackOf("T1", ClipType::audio, {on("A", "long.wav", ClipType::audio, 0, 600, 0)}),
             trackOf("T2", ClipType::audio, {on("C", "long.wav", ClipType::audio, 2000, 840, 960)}),
             trackOf("T3", ClipType::audio, {on("B", "long.wav", ClipType::audio, 3000, 840, 360)})});
  // C is named before B, so the order of the targets does not help: C can be placed only once B
  // has been.
  const SyncBatchReport report = sync("A", {"C", "B"}, Mode::audio);
  ASSERT_EQ(report.aligned.size(), 2u) << (report.failures.empty() ? "" : report.failures[0].reason);
  EXPECT_EQ(report.aligned[0].clipId, "B");  // the direct match sorts first
  EXPECT_EQ(report.aligned[1].clipId, "C");
  // A starts at 0 with no trim, so each aligned clip starts at exactly its own trim: 12 s is frame
  // 360, and 32 s is frame 960.
  EXPECT_EQ(clip("B").startFrame, 360);
  EXPECT_EQ(clip("C").startFrame, 960);
}

TEST_F(SyncTest, TimecodesAndTheGroupShift) {
  setFps(25);
  // 10:00:02:15 is 2.6 s after 10:00:00:00: 65 frames at 25 fps.
  setTracks({trackOf("T1", ClipType::video, {on("ref", "tc1.mov", ClipType::video, 10, 100)}),
             trackOf("T2", ClipType::video, {on("tgt", "tc2.mov", ClipType::video, 400, 100)})});
  SyncBatchReport report = sync("ref", {"tgt"}, Mode::timecode);
  // The target lands on 10 + 65 = 75, so it moves by -325.
  EXPECT_EQ(report.aligned, (std::vector<SyncBatchReport::Aligned>{{"tgt", 75 - 400, 1.0, SyncMethod::timecode}}));
  EXPECT_EQ(clip("tgt").startFrame, 75);

  // The reference later than the target: the target would start at -12,
  // so everything moves 12 frames right, the reference included.
  setTracks({trackOf("T1", ClipType::video, {on("ref", "tc2.mov", ClipType::video, 53, 100)}),
             trackOf("T2", ClipType::video, {on("tgt", "tc1.mov", ClipType::video, 200, 100)})});
  roundTripNamed([&] { report = QCoro::waitFor(vm().syncClips("ref", {"tgt"}, Mode::timecode, 30, 0.5)); },
                 "Synchronize", std::nullopt);
  EXPECT_EQ(report.groupShiftFrames, 12);
  EXPECT_EQ(clip("tgt").startFrame, 0);
  EXPECT_EQ(clip("ref").startFrame, 65);
  // The offset includes the group shift: from 200 to the final 0, not to the -12 it would have had
  // without the shift.
  EXPECT_EQ(report.aligned.at(0).offsetFrames, -200);
}

TEST_F(SyncTest, WhatCannotBeAligned) {
  setFps(25);
  setTracks({trackOf("T1", ClipType::video, {on("ref", "tc1.mov", ClipType::video, 0, 100)}),
             trackOf("T2", ClipType::video,
                     {on("notc", "long.wav", ClipType::video, 200, 100), on("tgt", "tc2.mov", ClipType::video, 400, 100),
                      on("late", "tc2.mov", ClipType::video, 900, 100)})});
  using F = SyncBatchReport::Failure;
  const struct {
    const char* name;
    std::string reference;
    std::vector<std::string> targets;
    Mode mode;
    std::vector<F> failures;
  } rows[] = {
      {"no timecode on the target", "ref", {"notc"}, Mode::timecode, {{"notc", "Clip has no source timecode."}}},
      {"no timecode on the reference", "notc", {"tgt"}, Mode::timecode, {{"tgt", "Reference has no source timecode."}}},
      {"unknown reference", "nope", {"tgt"}, Mode::automatic, {{"tgt", "Reference clip unavailable."}}},
      {"unknown target", "ref", {"nope"}, Mode::automatic, {{"nope", "Clip not found."}}},
      {"two clips landing together", "ref", {"tgt", "late", "tgt"}, Mode::timecode,
       {{"late", "Overlaps another clip being synced on the same track."}}},
  };
  // The rows share one timeline that is not rebuilt between them. The row that really moves a clip
  // therefore comes last.
  for (const auto& row : rows) {
    const std::string before = json();
    const SyncBatchReport report = sync(row.reference, row.targets, row.mode);
    // In the last row tgt and late carry the same timecode and both aim at frame 65 of one track.
    // The first one named gets the place, and naming tgt again adds no failure.
    EXPECT_EQ(report.failures, row.failures) << row.name;
    if (report.aligned.empty()) {
      EXPECT_EQ(json(), before) << row.name;
    }
  }
  // A target landing across the reference on the reference's own track.
  setTracks({trackOf("T1", ClipType::video,
                     {on("ref", "tc1.mov", ClipType::video, 0, 100), on("same", "tc2.mov", ClipType::video, 300, 100)})});
  // The target would land on frame 65, inside the reference's 0 to 100. syncClips is called
  // directly here because sync() would wrap it in command.
  expectNoStep([&] {
    const SyncBatchReport report = QCoro::waitFor(vm().syncClips("ref", {"same"}, Mode::timecode, 30, 0.5));
    EXPECT_EQ(report.failures,
              (std::vector<F>{{"same", "Shares the reference's track — move it to its own track first."}}));
  });
}

TEST_F(SyncTest, AMulticamPartnerMakesTheMoveRefusedAndTheReportSaysSo) {
  setFps(25);
  // The target is in no multicam group itself; it is tied to G only through its link with partner.
  Clip tgt = on("tgt", "tc2.mov", ClipType::video, 400, 100);
  tgt.linkGroupId = "L";
  Clip partner = on("partner", "long.wav", ClipType::audio, 400, 100);
  partner.linkGroupId = "L";
  partner.multicamGroupId = "G";
  Clip other = on("other", "long.wav", ClipType::audio, 400, 100);
  other.multicamGroupId = "G";
  setTracks({trackOf("T1", ClipType::video, {on("ref", "tc1.mov", ClipType::video, 0, 100)}),
             trackOf("T2", ClipType::video, {tgt}), trackOf("T3", ClipType::audio, {partner}),
             trackOf("T4", ClipType::audio, {other})});
  SyncBatchReport report;
  // Both timecodes are readable and would put the target on frame 65, so the refusal comes from
  // the move and not from a missing match.
  expectNoStep([&] { report = QCoro::waitFor(vm().syncClips("ref", {"tgt"}, Mode::timecode, 30, 0.5)); });
  EXPECT_TRUE(report.aligned.empty());
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].clipId, "tgt");
  EXPECT_NE(report.failures[0].reason.find("multicam"), std::string::npos) << report.failures[0].reason;
}

TEST_F(SyncTest, TheSelectionPicksTheReferenceByRank) {
  asset("vid", ClipType::video, 10, true);
  asset("silent", ClipType::video, 10, false);
  asset("wav", ClipType::audio, 10);
  // The linked pair starts at 100, later than early and loose, so when it becomes the reference
  // that is owed to the link and not to its start.
  Clip v = on("v", "vid", ClipType::video, 100, 50);
  v.linkGroupId = "L";
  Clip va = on("va", "wav", ClipType::audio, 100, 50);
  va.linkGroupId = "L";
  Clip loose = on("loose", "wav", ClipType::audio, 0, 50);
  Clip early = on("early", "vid", ClipType::video, 0, 50);
  Clip mute = on("mute", "silent", ClipType::video, 300, 50);
  Clip cam = on("cam", "vid", ClipType::video, 500, 50);
  cam.multicamGroupId = "G";
  Clip text = on("text", "", ClipType::text, 600, 50);
  setTracks({trackOf("V1", ClipType::video, {early, v, mute, cam, text}),
             trackOf("A1", ClipType::audio, {loose, va})});
  using S = EditorViewModel::SyncSelection;
  const struct {
    // A set carries no order of selection, so the reference can come only from the clips
    // themselves.
    std::set<std::string> selected;
    std::optional<S> expected;
  } rows[] = {
      {{"v", "va"}, std::nullopt},                       // one unit
      {{"v", "va", "loose"}, S{"va", {"loose"}}},        // the linked unit wins; its sound represents it
      {{"v", "loose"}, S{"v", {"loose"}}},               // linked without its partner still ranks linked
      {{"early", "loose"}, S{"early", {"loose"}}},       // picture before sound-only
      {{"mute", "early"}, S{"early", {"mute"}}},         // the earlier start; a silent video still takes part
      {{"cam", "early"}, std::nullopt},                  // multicam clips never take part
      {{"text", "early"}, std::nullopt},                 // a text-only unit is dropped
      // Targets by start; early and loose both start at 0 and keep the rank order.
      {{"va", "v", "mute", "early", "loose"}, S{"va", {"early", "loose", "mute"}}},
  };
  for (const auto& row : rows) {
    vm().setSelectedClipIds(row.selected);
    // The label is the smallest id of the row, as the set is sorted. Several rows share one, and a
    // row must not be empty.
    EXPECT_EQ(vm().syncSelection(), row.expected) << *row.selected.begin();
  }
}

}  // namespace
}  // namespace tremvalo::test
