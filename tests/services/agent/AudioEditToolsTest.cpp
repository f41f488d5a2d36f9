// remove_silence, add_captions and sync_clips through the executor on a
// real session: dead air from masks set on the session's visual cache,
// captions from transcripts the shared transcript cache hands out, and
// clip sync on video files whose source timecodes ffmpeg writes.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "core/models/MediaResolver.h"
#include "engine/account/AccountService.h"
#include "engine/transcription/TranscriptCache.h"
#include "services/agent/ClipToolsFixture.h"
#include "services/agent/tools/AudioEditTools.h"
#include "session/editor/DeadAirMaskCache.h"

namespace tremvalo::test {
namespace {

class SilenceToolTest : public ClipToolsTest {
 protected:
  SilenceToolTest() : ClipToolsTest(std::make_unique<MaskCache>()) {
    cache = static_cast<MaskCache*>(&vm().mediaVisualCache());
  }
  static Clip on(const char* id, ClipType type, const char* media, int64_t start, int64_t duration) {
    Clip c = clipOf(id, type, start, duration);
    c.mediaRef = media;
    return c;
  }
  MaskCache* cache = nullptr;
};

const char* kPreviewNote =
    "Preview only — nothing was cut. Read get_transcript around each pause and judge what it does before removing any: "
    "a beat held after a punchline, a question, a reveal, or a topic change is deliberate and must stay. Cut only the "
    "pauses that carry no meaning, via ripple_delete_ranges on the ranges above (they are project frames, already "
    "padded with ~0.3 s of air). Call remove_silence without preview only when every pause is safe to drop.";

TEST_F(SilenceToolTest, PreviewListsThePausesAndCutRemovesThemInOneStep) {
  // Windows 313..359 at 30 fps: frames 300 to 345, a 1.5 s pause at 10 s.
  cache->masks["speech"] = mask(1000, {{313, 359}});
  setTracks({trackOf("V1", ClipType::video, {on("v", ClipType::video, "picture", 0, 600)}),
             trackOf("A1", ClipType::audio, {on("a", ClipType::audio, "speech", 0, 600)})});
  endTurn();
  const std::string before = json();
  const ToolResult preview = call("remove_silence", {{"preview", true}});
  EXPECT_EQ(Json::parse(text(preview)),
            Json({{"note", kPreviewNote},
                  {"pauses", {{{"atSecond", 10}, {"range", {300, 345}}, {"seconds", 1.5}, {"trackIndex", 1}}}}}));
  EXPECT_EQ(json(), before);
  EXPECT_EQ(steps(), 0);

  // "true" as a string is no boolean: the pauses are cut.
  const Json cut = expectStep("remove_silence", {{"preview", "true"}}, "Remove Silence (Agent)");
  EXPECT_EQ(cut["sectionsRemoved"], 1);
  EXPECT_EQ(cut["removedFrames"], 45);
  const Clip& last = vm().activeTimeline().tracks[1].clips.back();
  EXPECT_EQ(last.startFrame + last.durationFrames, 555);  // the pause is gone, the rest closed up
}

TEST_F(SilenceToolTest, VideoFallbackCleanAnalysisAndRefusals) {
  // No audio track has dead air: the content video track's pause is listed.
  cache->masks["picture"] = mask(1000, {{313, 359}});
  setTracks({trackOf("V1", ClipType::video, {on("v", ClipType::video, "picture", 0, 600)}),
             trackOf("A1", ClipType::audio, {on("a", ClipType::audio, "speech", 0, 600)})});
  endTurn();
  EXPECT_EQ(Json::parse(text(call("remove_silence", {{"preview", true}})))["pauses"][0]["trackIndex"], 0);

  // Analysis finished, nothing found.
  cache->masks = {{"speech", mask(1000, {})}};
  EXPECT_EQ(text(call("remove_silence", {{"preview", true}})), "No dead air ≥ 1 s — nothing to weigh.");
  const std::string before = json();
  const Json clean = Json::parse(text(call("remove_silence", Json::object())));
  EXPECT_EQ(clean["sectionsRemoved"], 0);
  EXPECT_EQ(clean["removedFrames"], 0);
  EXPECT_EQ(clean["notes"],
            Json::array({"No dead air ≥ 1 s found — analysis finished clean. Remaining quiet spots are shorter than ~1 s "
                         "or carry background sound at speech level (a music bed is not dead air). For long speechless "
                         "stretches under music, read get_transcript and cut by speech presence instead."}));
  EXPECT_EQ(json(), before);
  EXPECT_EQ(steps(), 0);

  expectRefused("remove_silence", {{"preview", true}, {"minSeconds", 2}},
                "remove_silence: unknown field(s) 'minSeconds'. Allowed: preview.");
  // No mask at all yet: not ready.
  cache->masks.clear();
  expectRefused("remove_silence", Json::object(), vm().deadAirUnavailableReason());
  EXPECT_EQ(vm().deadAirUnavailableReason().rfind("Мовний аналіз ще не готовий", 0), 0u);
}

TEST_F(SilenceToolTest, WaitsForRunningAnalyses) {
  setTracks({trackOf("A1", ClipType::audio, {on("a", ClipType::audio, "speech", 0, 600)})});
  endTurn();
  // An analysis that finishes while the tool waits: its spans are used.
  vm().setSpeechAnalyzingCount(1);
  QTimer::singleShot(900, [this] {
    cache->masks["speech"] = mask(1000, {{313, 359}});
    vm().setSpeechAnalyzingCount(0);
  });
  EXPECT_EQ(Json::parse(text(call("remove_silence", {{"preview", true}})))["pauses"].size(), 1u);

  // Two analyses that never finish: after 20 s the running reason, naming them.
  cache->masks.clear();
  vm().setSpeechAnalyzingCount(2);
  expectRefused("remove_silence", {{"preview", true}},
                "Мовний аналіз ще триває (2 у роботі) — повтори за кілька секунд.");
}

// ---- add_captions ----

std::map<std::string, TranscriptionResult>& canned() {
  static std::map<std::string, TranscriptionResult> m;
  return m;
}

class CaptionToolTest : public ClipToolsTest {
 protected:
  CaptionToolTest() {
    TranscriptCache::shared().setTranscriber([](std::string path, bool, CancellationToken) -> TranscriptionTask<TranscriptionResult> {
      auto it = canned().find(path);
      if (it == canned().end()) co_return unexpected(TranscriptionFailure::otherError("no such take"));
      TranscriptionResult answer = it->second;
      co_return answer;
    });
    MediaManifest manifest;
    std::vector<MediaAssetRef> assets;
    for (const char* name : {"speech", "quiet"}) {
      const QString file = dir_.filePath(QString(name) + ".wav");
      QFile f(file);
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(name);
      f.close();
      assets.push_back(std::make_shared<MediaAsset>(name, QUrl::fromLocalFile(file), ClipType::audio, name, 60.0));
      manifest.entries.push_back(assets.back()->toManifestEntry(std::nullopt));
    }
    TranscriptionResult words;
    for (auto [text, start] : {std::pair{"hello", 0.5}, std::pair{"there", 1.0}, std::pair{"friend", 1.5}})
      words.words.push_back({text, start, start + 0.4, std::nullopt});
    words.text = "hello there friend";
    canned()[dir_.filePath("speech.wav").toStdString()] = words;
    canned()[dir_.filePath("quiet.wav").toStdString()] = TranscriptionResult{};
    vm().setMediaAssets(assets);
    vm().setMediaManifest(manifest);
  }
  ~CaptionToolTest() override { TranscriptCache::shared().clearMemory(); }
  static Clip on(const char* id, const char* media, int64_t start) {
    Clip c = clipOf(id, ClipType::audio, start, 90);
    c.mediaRef = media;
    return c;
  }
  QTemporaryDir dir_;
};

TEST_F(CaptionToolTest, ArgumentsBecomeTheRequestInOrder) {
  ASSERT_FALSE(AccountService::shared().isSignedIn());
  const auto plain = AudioEditTools::captionRequest(Json::object());
  EXPECT_TRUE(plain.autoDetect);
  EXPECT_TRUE(plain.sourceClipIds.empty());
  EXPECT_EQ(plain.style, AudioEditTools::captionBaseStyle());
  EXPECT_EQ(plain.style.fontSize, 48);
  EXPECT_EQ(plain.center, QPointF(0.5, 0.9));
  EXPECT_EQ(plain.textCase, CaptionCase::automatic);
  EXPECT_EQ(plain.maxWords, std::nullopt);
  EXPECT_EQ(plain.provider, TranscriptionProvider::local);
  EXPECT_EQ(plain.animation, TextAnimation{});

  const auto set = AudioEditTools::captionRequest({{"transform", {{"centerX", 0.3}}},
                                                 {"maxWords", "3"},
                                                 {"textCase", "upper"},
                                                 {"censorProfanity", true},
                                                 {"color", "#FF0000"},
                                                 {"highlightColor", "not a colour"}});
  EXPECT_EQ(set.center, QPointF(0.3, 0.9));
  EXPECT_EQ(set.maxWords, 3);
  EXPECT_EQ(set.textCase, CaptionCase::upper);
  EXPECT_TRUE(set.censorProfanity);  // honoured on the device
  EXPECT_EQ(set.style.color, (TextStyle::RGBA{1, 0, 0, 1}));
  EXPECT_EQ(AudioEditTools::captionRequest({{"maxWords", 2.7}, {"textCase", ""}}).maxWords, 2);

  const struct {
    Json args;
    std::string message;
  } refusals[] = {
      {{{"transform", {{"x", 1}}}, {"textCase", "Upper"}},
       "add_captions.transform: unknown field(s) 'x'. Allowed: centerX, centerY."},
      {{{"textCase", "Upper"}, {"maxWords", 0}}, "add_captions: textCase must be auto, upper, or lower (got Upper)"},
      {{{"maxWords", 0}}, "add_captions: maxWords must be >= 1 (got 0)"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.message);
    expectRefused("add_captions", r.args, r.message);
  }
}

TEST_F(CaptionToolTest, CaptionsAreOneGenerateStepAndSilenceIsRefused) {
  setTracks({trackOf("A1", ClipType::audio, {on("a", "speech", 0)})});
  endTurn();
  const Json out = expectStep("add_captions", {{"textCase", "upper"}}, "Generate Captions");
  const Track& top = vm().activeTimeline().tracks.front();
  ASSERT_FALSE(top.clips.empty());
  std::set<std::string> groups;
  for (const Clip& c : top.clips) {
    EXPECT_EQ(c.mediaType, ClipType::text);
    groups.insert(c.captionGroupId.value_or(""));
  }
  EXPECT_EQ(groups.size(), 1u);
  EXPECT_FALSE(out.is_null());

  setTracks({trackOf("A1", ClipType::audio, {on("q", "quiet", 0)})});
  endTurn();
  expectRefused("add_captions", Json::object(), "No speech detected to caption.");
  setTracks({trackOf("V1", ClipType::video, {clipOf("v", ClipType::image, 0, 30)})});
  endTurn();
  expectRefused("add_captions", Json::object(), "Немає аудіокліпів для субтитрів.");
}

// ---- sync_clips ----

class SyncToolTest : public ClipToolsTest {
 protected:
  static void SetUpTestSuite() {
    media_ = new QTemporaryDir;
    for (auto [name, tc] : {std::pair{"tc1", "10:00:00:00"}, std::pair{"tc2", "10:00:02:15"}}) {
      QProcess p;
      p.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=black:s=64x36:r=25:d=8", "-timecode", tc,
                         "-c:v", "libx264", "-pix_fmt", "yuv420p", media_->filePath(QString(name) + ".mov")});
      ASSERT_TRUE(p.waitForFinished(60000));
      ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    QProcess p;
    p.start("sox", {"-n", "-r", "16000", "-c", "1", media_->filePath("plain.wav"), "synth", "8", "whitenoise"});
    ASSERT_TRUE(p.waitForFinished(60000));
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  SyncToolTest() {
    MediaManifest manifest;
    for (const char* name : {"tc1.mov", "tc2.mov", "plain.wav"}) {
      MediaManifestEntry e;
      e.id = name;
      e.name = name;
      e.source = MediaSource::external(media_->filePath(name).toStdString());
      manifest.entries.push_back(e);
    }
    vm().setMediaResolver(std::make_shared<MediaResolver>([manifest] { return manifest; }, [] { return std::nullopt; }));
    setTracks({trackOf("V1", ClipType::video, {on("r", ClipType::video, "tc1.mov", 0)}),
               trackOf("V2", ClipType::video, {on("t", ClipType::video, "tc2.mov", 300)}),
               trackOf("A1", ClipType::audio, {on("w", ClipType::audio, "plain.wav", 0)})});
    endTurn();
  }
  static Clip on(const char* id, ClipType type, const char* media, int64_t start) {
    Clip c = clipOf(id, type, start, 200);
    c.mediaRef = media;
    return c;
  }
  static inline QTemporaryDir* media_ = nullptr;
};

TEST_F(SyncToolTest, RefusalsBeforeAnythingMoves) {
  Clip grouped = on("m", ClipType::video, "tc2.mov", 600);
  grouped.multicamGroupId = "G";
  vm().mutateActiveTimeline([&](Timeline& t) { t.tracks[0].clips.push_back(grouped); });
  endTurn();
  const char* multicam =
      "sync_clips: multicam clips are already aligned by their group's sync maps — re-syncing would move them out of "
      "the group.";
  const struct {
    Json args;
    std::string message;
  } cases[] = {
      {{{"referenceClipId", "r"}, {"targetClipIds", {"t"}}, {"offset", 1}},
       "sync_clips: unknown field(s) 'offset'. Allowed: minConfidence, mode, referenceClipId, searchWindowSeconds, "
       "targetClipId, targetClipIds."},
      {{{"targetClipIds", {"t"}}}, "Missing required argument: referenceClipId"},
      {{{"referenceClipId", "r"}, {"targetClipIds", Json::array()}}, "sync_clips: provide targetClipId or targetClipIds."},
      {{{"referenceClipId", "r"}, {"targetClipIds", {"t", "m"}}}, multicam},
      {{{"referenceClipId", "m"}, {"targetClipId", "t"}}, multicam},
      {{{"referenceClipId", "r"}, {"targetClipId", "t"}, {"mode", "Audio"}},
       "sync_clips: mode must be auto, audio, or timecode."},
      {{{"referenceClipId", "r"}, {"targetClipId", "t"}, {"searchWindowSeconds", 0}},
       "sync_clips: searchWindowSeconds must be > 0."},
      {{{"referenceClipId", "r"}, {"targetClipId", "t"}, {"searchWindowSeconds", "-5"}},
       "sync_clips: searchWindowSeconds must be > 0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused("sync_clips", c.args, c.message);
  }
}

TEST_F(SyncToolTest, TimecodeAlignsTargetsAndReportsFailures) {
  // tc2 starts 2 s 15 frames (at 25 fps) after tc1: 78 frames at 30 fps.
  const Json out = expectStep("sync_clips", {{"referenceClipId", "r"}, {"targetClipIds", {"t"}}, {"targetClipId", "w"},
                                             {"mode", "timecode"}},
                              "Synchronize");
  EXPECT_EQ(out["referenceClipId"], "r");
  ASSERT_EQ(out["synced"].size(), 1u);
  EXPECT_EQ(out["synced"][0]["clipId"], "t");
  EXPECT_EQ(out["synced"][0]["method"], "timecode");
  EXPECT_EQ(out["synced"][0]["confidence"], 1.0);
  EXPECT_EQ(clip("t").startFrame, 78);
  EXPECT_EQ(out["synced"][0]["offsetFrames"], 78 - 300);
  EXPECT_FALSE(out.contains("shiftedFrames"));
  ASSERT_EQ(out["failed"].size(), 1u);
  EXPECT_EQ(out["failed"][0]["clipId"], "w");

  // Every target failing fails the call with the first reason.
  const std::string reason = out["failed"][0]["reason"];
  expectRefused("sync_clips", {{"referenceClipId", "r"}, {"targetClipId", "w"}, {"mode", "timecode"}},
                "sync_clips: " + reason);
}

}  // namespace
}  // namespace tremvalo::test
