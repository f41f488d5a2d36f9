// inspect_media through the executor on a real session: files made at test
// time (a Qt PNG, ffmpeg lavfi videos, a sox tone), transcripts from a
// transcriber the test installs on the shared cache, and the storyboard's
// layout and labels.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>

#include "ExecutorFixture.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/QtFileName.h"
#include "engine/transcription/TranscriptCache.h"
#include "engine/transcription/Transcription.h"
#include "services/agent/tools/MediaInspectTool.h"
#include "services/agent/tools/OverviewRenderer.h"

namespace tremvalo::test {
namespace {

// Runs the inspect_media tool through call() against real media files and checks the JSON and
// picture blocks it returns. The files are made once for the suite in a shared temporary
// directory, while the media list, the timeline and the transcriber are set up afresh for each
// test. This map is the link between tests and transcriber: it is keyed by full file path, and a
// path without an entry makes the transcriber report a failure. An entry must therefore be in
// place before the call that is to hear it. The last two tests install real transcription instead,
// to see it cancelled and refused.
std::map<std::string, TranscriptionResult>& canned() {
  static std::map<std::string, TranscriptionResult> m;
  return m;
}

// Data that will not decode gives a null image of size 0x0, so the callers' size checks fail on it
// too.
QImage decoded(const ToolResult::Block& block) {
  return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(block.base64)));
}

// Static members hold what is costly to make, the files; the constructor registers them again for
// each test, so a test may add assets or change their state freely.
class MediaInspectTest : public ExecutorTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir;
    // Larger than the 1568 pixels the tool sends on the long side, so the image test really sees a
    // reduction.
    QImage wide(2000, 1000, QImage::Format_RGB32);
    wide.fill(Qt::darkCyan);
    ASSERT_TRUE(wide.save(path("wide.png")));
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=10", "-c:v", "libx264", "-pix_fmt", "yuv420p",
            path("ten.mp4")});
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=6", "-f", "lavfi", "-i",
            "sine=frequency=440:duration=6", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
            path("talk.mp4")});
    // The explicit maps are needed because ffmpeg would otherwise keep just one audio stream. Only
    // the second stream gets six channels, so an answer that mentions 5.1 here would have looked
    // at the wrong stream.
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
            "-f", "lavfi", "-i", "sine=duration=2", "-map", "0", "-map", "1", "-map", "2", "-ac:a:1", "6", "-c:v",
            "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path("dual.mp4")});
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
            "-ac", "6", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path("surround.mp4")});
    // Without -shortest the file keeps all 4 s of sound over 2 s of picture, the 2.0 s overrun
    // that a later test expects.
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=2", "-f", "lavfi", "-i", "sine=duration=4",
            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path("long-sound.mp4")});
    // Seven scenes of two seconds each, every one far from the one before.
    QStringList args;
    // White appears twice but never side by side, so each of the six joins is a clear cut.
    const char* colors[] = {"black", "white", "blue", "yellow", "red", "cyan", "white"};
    for (const char* c : colors) args << "-f" << "lavfi" << "-i" << QString("color=%1:size=320x180:rate=25:duration=2").arg(c);
    args << "-filter_complex" << "[0][1][2][3][4][5][6]concat=n=7:v=1:a=0" << "-c:v" << "libx264" << "-pix_fmt"
         << "yuv420p" << path("scenes.mp4");
    ffmpeg(args);
    QProcess sox;
    sox.start("sox", {"-n", "-r", "16000", "-c", "1", path("tone.wav"), "synth", "20", "sine", "300"});
    ASSERT_TRUE(sox.waitForFinished(60000));
  }
  // Deleting the QTemporaryDir also removes the directory and every file made in it, including
  // those that single tests add.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Returns void because the ASSERT macros need it. The output path goes last in args.
  static void ffmpeg(const QStringList& args) {
    QProcess p;
    // With -v error the stderr text shown on failure holds only errors, and -y overwrites without
    // a question that nobody could answer.
    p.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  }
  // Only builds a name and does not ask for the file to exist, which the missing.mp4, later.mp4
  // and never.mp4 assets rely on.
  static QString path(const char* file) { return dir_->filePath(file); }

  MediaInspectTest() {
    // The default stub ignores the cancellation token. The path is taken by value so that it lives
    // in the coroutine's own frame.
    TranscriptCache::shared().setTranscriber([](std::string file, bool, CancellationToken) -> TranscriptionTask<TranscriptionResult> {
      auto it = canned().find(file);
      if (it == canned().end()) co_return unexpected(TranscriptionFailure::otherError("no speech model here"));
      // Answers with a copy, so the entry stays whole for the next request for the same file.
      TranscriptionResult answer = it->second;
      co_return answer;
    });
    TranscriptionResult spoken;
    spoken.text = "hello there";
    // Times are in source seconds; the tests expect this segment back as ["hello there", 1.0,
    // 2.0].
    spoken.segments = {{"hello there", 1.0, 2.0, std::nullopt}};
    spoken.words = {{"hello", 1.0, 1.4, std::nullopt}, {"there", 1.5, 2.0, std::nullopt}};
    canned()[path("tone.wav").toStdString()] = spoken;
    add("img", "wide.png", ClipType::image, 0);
    add("vid", "ten.mp4", ClipType::video, 10);
    add("talk", "talk.mp4", ClipType::video, 6)->setHasAudio(true);
    add("scenes", "scenes.mp4", ClipType::video, 14);
    add("tone", "tone.wav", ClipType::audio, 20);
    // Points at a file that exists, so the refusal of this asset can only come from its text type.
    add("words", "tone.wav", ClipType::text, 0);
    add("gone", "missing.mp4", ClipType::video, 5);
    Clip c = clipOf("c1", ClipType::audio, 30, 60);
    c.mediaRef = "tone";
    setTracks({trackOf("V1", ClipType::video), trackOf("A1", ClipType::audio, {c})});
    endTurn();
  }
  // The cache is shared beyond one fixture, so a transcript left in memory could answer for the
  // same path in the next test without its transcriber being asked.
  ~MediaInspectTest() override { TranscriptCache::shared().clearMemory(); }
  // Appends to the current list and sets it again; an id already there is not replaced. The
  // returned reference is to the registered asset itself, so a caller can still change its audio
  // flag or generation status afterwards.
  MediaAssetRef add(const char* id, const char* file, ClipType type, double seconds) {
    auto a = std::make_shared<MediaAsset>(id, QUrl::fromLocalFile(path(file)), type, std::string("Item ") + id, seconds);
    a->setHasAudio(false);  // as the probe finds them, unless a test says otherwise
    std::vector<MediaAssetRef> all = vm().mediaAssets();
    all.push_back(a);
    vm().setMediaAssets(all);
    return a;
  }
  // A missing block gives a null Json, and text that does not parse gives a discarded value
  // instead of an exception, so the test fails on its checks with the tool's own error text
  // printed first.
  Json meta(const ToolResult& r, size_t block = 0) {
    EXPECT_FALSE(r.isError) << r.firstText();
    return r.content.size() > block ? Json::parse(r.content[block].text, nullptr, false) : Json();
  }
  static inline QTemporaryDir* dir_ = nullptr;
};

TEST_F(MediaInspectTest, Refusals) {
  // A sound file registered as video: its type passes, and the lack of a picture shows only when
  // the file is opened.
  add("soundonly", "tone.wav", ClipType::video, 20);
  // later.mp4 is never made, so the expected message also proves that generation status is looked
  // at before the disk.
  MediaAssetRef pending = add("gen", "later.mp4", ClipType::video, 5);
  pending->setGenerationStatus(GenerationStatus::generating());
  add("bad", "never.mp4", ClipType::video, 5)->setGenerationStatus(GenerationStatus::failed("no credits"));
  // An empty message means that the expected text is worked out in the loop. In the row starting
  // at 30 s the end falls back to the 20 s duration, which gives the range [30.0, 20.0].
  const struct {
    Json args;
    std::string message;
  } cases[] = {
      {{{"mediaRef", "img"}, {"frames", 2}},
       "inspect_media: unknown field(s) 'frames'. Allowed: clipId, endSeconds, language, maxFrames, mediaRef, "
       "overview, startSeconds, wordTimestamps."},
      {{{"clipId", "c1"}}, "Missing required argument: mediaRef"},
      {{{"mediaRef", "nope"}}, "Media asset not found: nope"},
      {{{"mediaRef", "gone"}}, "Media file not on disk: missing.mp4"},
      {{{"mediaRef", "gen"}}, "Asset gen is still generating. Poll get_media and retry once generationStatus becomes 'none'."},
      {{{"mediaRef", "bad"}}, "Asset bad failed: no credits"},
      {{{"mediaRef", "tone"}, {"clipId", "b1"}}, "Clip not found: b1"},  // on the other timeline
      {{{"mediaRef", "img"}, {"clipId", "c1"}}, "Clip c1 does not reference mediaRef img (it references tone)"},
      {{{"mediaRef", "words"}}, "Text clips are not stored as media assets."},
      {{{"mediaRef", "tone"}, {"startSeconds", 30}}, "Invalid time range [30.0, 20.0] for media of duration 20.0s"},
      {{{"mediaRef", "scenes"}, {"overview", true}, {"endSeconds", 0.4}},
       "Overview failed: Window too short for a overview"},
      // Pictures are looked for before the window's length.
      {{{"mediaRef", "soundonly"}, {"overview", true}, {"endSeconds", 0.4}},
       "Overview failed: No video track available"},
      {{{"mediaRef", "tone"}, {"endSeconds", 5}, {"language", "uk"}}, ""},
  };
  for (const auto& c : cases) {
    const ToolResult r = call("inspect_media", c.args);
    EXPECT_TRUE(r.isError) << c.args.dump();
    std::string expected = c.message;
    if (expected.empty()) {  // the on-device recogniser's own refusal
      try {
        // Calls the parser with the same arguments, so the test follows its wording instead of
        // repeating it. If nothing is thrown, expected stays empty and the comparison below fails
        // against any error text.
        ToolExecutor::parseLocale(c.args, "inspect_media");
      } catch (const ToolError& e) {
        expected = e.message;
      }
    }
    EXPECT_EQ(r.firstText(), expected);
  }
}

TEST_F(MediaInspectTest, ImageIsSentFirstWithinTheModelBounds) {
  const ToolResult r = call("inspect_media", {{"mediaRef", "img"}});
  ASSERT_EQ(r.content.size(), 2u) << r.firstText();
  EXPECT_EQ(r.content[0].kind, ToolResult::Block::Kind::image);
  EXPECT_EQ(r.content[0].mediaType, "image/jpeg");
  const QImage sent = decoded(r.content[0]);
  // 2000 x 1000 scaled by 0.784 gives 1568 x 784, so the aspect ratio is kept.
  EXPECT_EQ(sent.size(), QSize(1568, 784));
  const Json m = meta(r, 1);
  EXPECT_EQ(m["mimeType"], "image/jpeg");
  EXPECT_EQ(m["byteSize"], QFileInfo(path("wide.png")).size());
  // Counts the JPEG's bytes after base64 decoding, while byteSize above is the source file on
  // disk; the pixel sizes below are the source's too.
  EXPECT_EQ(m["encodedByteSize"], QByteArray::fromBase64(QByteArray::fromStdString(r.content[0].base64)).size());
  EXPECT_EQ(m["imageProperties"]["pixelWidth"], 2000);
  EXPECT_EQ(m["imageProperties"]["pixelHeight"], 1000);
  EXPECT_EQ(m["fileName"], "wide.png");
  EXPECT_EQ(m["type"], "image");
}

// Files whose names are not UTF-8 are read by their own bytes, each kind
// as under a plain name.
TEST_F(MediaInspectTest, FileNamesThatAreNotUtf8AreReadByTheirBytes) {
  // Stands in for add(), whose path goes through QString and could not carry these bytes. It
  // returns the raw path so that the caller can use it as a transcript key.
  const auto copy = [&](const char* id, const char* file, ClipType type, double seconds) {
    // The "-" and the space also end the hex escapes, which would otherwise swallow any hex digits
    // that followed.
    const std::string odd = dir_->path().toStdString() + "/caf\xe9-\xff " + file;
    std::filesystem::copy_file(path(file).toStdString(), odd, std::filesystem::copy_options::overwrite_existing);
    auto a = std::make_shared<MediaAsset>(id, filename::fileUrl(odd), type, id, seconds);
    a->setHasAudio(false);
    std::vector<MediaAssetRef> all = vm().mediaAssets();
    all.push_back(a);
    vm().setMediaAssets(all);
    return odd;
  };
  // Both sides may touch the map at once, since inserting into a std::map leaves references to its
  // other entries valid.
  canned()[copy("oddTone", "tone.wav", ClipType::audio, 20)] = canned()[path("tone.wav").toStdString()];
  copy("oddImg", "wide.png", ClipType::image, 0);
  copy("oddVid", "ten.mp4", ClipType::video, 10);

  const Json spoken = meta(call("inspect_media", {{"mediaRef", "oddTone"}}));
  // The transcript is found only if the path reaches the transcriber byte for byte; any altered
  // name would miss the entry and give an error.
  EXPECT_EQ(spoken["segments"], Json::parse(R"([["hello there",1.0,2.0]])"));
  EXPECT_EQ(spoken["fileName"], filename::textOf("caf\xe9-\xff tone.wav"));

  const ToolResult image = call("inspect_media", {{"mediaRef", "oddImg"}});
  ASSERT_EQ(image.content.size(), 2u) << image.firstText();
  EXPECT_EQ(decoded(image.content[0]).size(), QSize(1568, 784));
  EXPECT_EQ(meta(image, 1)["byteSize"], QFileInfo(path("wide.png")).size());
  EXPECT_EQ(meta(image, 1)["imageProperties"]["pixelWidth"], 2000);

  const ToolResult frames = call("inspect_media", {{"mediaRef", "oddVid"}, {"maxFrames", 2}});
  EXPECT_EQ(meta(frames)["frameTimestamps"], Json::array({2.5, 7.5}));
  EXPECT_EQ(frames.content.size(), 3u);
}

TEST_F(MediaInspectTest, VideoFramesAtSliceCentres) {
  const struct {
    Json args;
    Json stamps;
  } rows[] = {
      {{{"maxFrames", 4}}, {1.25, 3.75, 6.25, 8.75}},
      {{{"maxFrames", 2}, {"startSeconds", 2}, {"endSeconds", 4}}, {2.5, 3.5}},
      {{{"maxFrames", 0}}, {5.0}},
      {{{"maxFrames", "3"}, {"endSeconds", 999}}, {1.667, 5.0, 8.333}},
      {{{"maxFrames", 2.9}}, {2.5, 7.5}},
  };
  for (const auto& row : rows) {
    Json args = row.args;
    args["mediaRef"] = "vid";
    const ToolResult r = call("inspect_media", args);
    const Json m = meta(r);
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(m["frameTimestamps"], row.stamps);
    // One JSON block, then one picture per stamp.
    ASSERT_EQ(r.content.size(), 1 + row.stamps.size());
    for (size_t i = 1; i < r.content.size(); ++i) {
      EXPECT_EQ(r.content[i].mediaType, "image/jpeg");
      // 640 x 360 scaled by 0.8.
      EXPECT_EQ(decoded(r.content[i]).size(), QSize(512, 288));
    }
    EXPECT_EQ(m["hasAudio"], false);
    EXPECT_FALSE(m.contains("transcription") || m.contains("transcriptionError"));
  }
  EXPECT_EQ(meta(call("inspect_media", {{"mediaRef", "vid"}, {"endSeconds", 999}}))["timeRange"],
            Json::array({0, 10}));
  // A request for 50 frames is capped at 12.
  EXPECT_EQ(meta(call("inspect_media", {{"mediaRef", "vid"}, {"maxFrames", 50}}))["frameTimestamps"].size(), 12u);
}

TEST_F(MediaInspectTest, StoryboardOfDistinctScenes) {
  const ToolResult r = call("inspect_media", {{"mediaRef", "scenes"}, {"overview", true}, {"maxFrames", 3}});
  const Json m = meta(r);
  ASSERT_EQ(r.content.size(), 2u);
  EXPECT_EQ(decoded(r.content[1]).size(), QSize(960, 180));
  // One tile for each two-second scene, although maxFrames is 3: that limit does not cut the
  // storyboard.
  ASSERT_EQ(m["overview"]["tileTimestamps"].size(), 7u) << m.dump();
  EXPECT_FALSE(m.contains("frameTimestamps"));

  // Labels round to the nearest second before splitting, so 59.5 carries over to 1:00 while 3599.4
  // stays at 59:59. Hours appear from 3600 on, and only then are minutes padded to two digits.
  const struct {
    double seconds;
    const char* label;
  } labels[] = {{75, "1:15"}, {59.5, "1:00"}, {3599.4, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}, {0.4, "0:00"}};
  for (const auto& l : labels) EXPECT_EQ(OverviewRenderer::timeLabel(l.seconds), l.label) << l.seconds;
}

TEST_F(MediaInspectTest, AudioTranscriptAtTheTopAndVideoTranscriptErrors) {
  const Json a = meta(call("inspect_media", {{"mediaRef", "tone"}, {"wordTimestamps", true}}));
  EXPECT_EQ(a["timing"], "sourceSeconds");
  EXPECT_EQ(a["segments"], Json::parse(R"([["hello there",1.0,2.0]])"));
  EXPECT_EQ(a["words"].size(), 2u);
  EXPECT_EQ(a["id"], "tone");
  EXPECT_FALSE(a.contains("timeRange"));

  // Through the clip at frame 30 (30 fps): source seconds become its frames.
  const Json mapped = meta(call("inspect_media", {{"mediaRef", "tone"}, {"clipId", "c1"}}));
  EXPECT_EQ(mapped["timing"], "projectFrames");
  EXPECT_EQ(mapped["timelineMapping"]["clipId"], "c1");
  EXPECT_EQ(mapped["timelineMapping"]["clipStartFrame"], 30);

  // A video's failed transcript is reported beside its frames; audio fails.
  const ToolResult v = call("inspect_media", {{"mediaRef", "talk"}, {"maxFrames", 1}});
  // This local hides the fixture's vm() for the rest of the test body; add() still reaches the
  // real one.
  const Json vm = meta(v);
  EXPECT_EQ(vm["hasAudio"], true);
  EXPECT_TRUE(vm.contains("transcriptionError")) << vm.dump();
  EXPECT_FALSE(vm.contains("audioStreams"));
  EXPECT_EQ(v.content.size(), 2u);
  // Only the first of several audio streams is heard, and the answer says so.
  add("dual", "dual.mp4", ClipType::video, 2)->setHasAudio(true);
  EXPECT_EQ(meta(call("inspect_media", {{"mediaRef", "dual"}, {"maxFrames", 1}}))["audioStreams"],
            "2 audio streams; the first is used");
  // So is a 5.1 source's mix to stereo.
  add("surround", "surround.mp4", ClipType::video, 2)->setHasAudio(true);
  EXPECT_EQ(meta(call("inspect_media", {{"mediaRef", "surround"}, {"maxFrames", 1}}))["audioStreams"],
            "5.1 sound is mixed to stereo, the LFE channel dropped");
  EXPECT_FALSE(meta(call("inspect_media", {{"mediaRef", "surround"}, {"maxFrames", 1}})).contains("soundBeyondPicture"));
  // Sound that runs on past the picture is never reached by a clip: said, with by how much.
  add("long", "long-sound.mp4", ClipType::video, 2)->setHasAudio(true);
  EXPECT_EQ(meta(call("inspect_media", {{"mediaRef", "long"}, {"maxFrames", 1}}))["soundBeyondPicture"],
            "the sound runs on 2.0 s past the picture; a clip of it ends with the picture");
  // A sound file whose transcript fails still gives its facts.
  add("unheard", "ten.mp4", ClipType::audio, 10);
  // The stub's reason comes back behind a fixed prefix, and the duration stays the whole file's 10
  // s, not the 9 s left after startSeconds.
  const Json failed = meta(call("inspect_media", {{"mediaRef", "unheard"}, {"startSeconds", 1}}));
  EXPECT_EQ(failed["transcriptionError"], "Transcription failed: no speech model here") << failed.dump();
  EXPECT_EQ(failed["durationSeconds"], 10);
  EXPECT_FALSE(failed.contains("segments"));

  // No pictures: the on-device transcript started beside them is stopped
  // (minutes of speech would take far longer) and has ended before the
  // call answers.
  std::optional<bool> transcriptStopped;
  // Runs the real transcription and hands on the tool's token, without which nothing could stop
  // it. It holds a reference to a local, so it must not run after this test body returns.
  TranscriptCache::shared().setTranscriber(
      [&transcriptStopped](std::string file, bool, CancellationToken cancel) -> TranscriptionTask<TranscriptionResult> {
        auto made = co_await Transcription::transcribeVideoAudio(file, false, std::nullopt, std::nullopt, cancel);
        transcriptStopped = !made && made.error().cancelled;
        co_return made;
      });
  QProcess speech;
  speech.start("espeak-ng", {"-w", path("phrase.wav"), "The quick brown fox jumps over the lazy dog again and again"});
  ASSERT_TRUE(speech.waitForFinished(60000));
  // Loops the short phrase without end and cuts it at 240 s, giving four minutes of real speech in
  // a file with no picture.
  ffmpeg({"-stream_loop", "-1", "-i", path("phrase.wav"), "-t", "240", "-ac", "1", "-ar", "16000", path("voice.wav")});
  add("voice", "voice.wav", ClipType::video, 240)->setHasAudio(true);
  const auto started = std::chrono::steady_clock::now();
  const ToolResult blind = call("inspect_media", {{"mediaRef", "voice"}, {"maxFrames", 1}});
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 10.0);
  EXPECT_TRUE(blind.isError);
  EXPECT_EQ(blind.firstText(), "No video track available in Item voice");
  // Set just before the coroutine returns, so a true value here shows that the call waited for the
  // transcript to wind down and did not merely ask it to stop.
  EXPECT_EQ(transcriptStopped, true);
  // A transcript broken off midway must not be kept, or later calls would take it for the full
  // answer.
  EXPECT_FALSE(TranscriptCache::hasCachedOnDisk(path("voice.wav").toStdString()));
}

// A Ukrainian desktop, whose language the on-device recogniser does not
// know: WAV, MP3 and M4A files still give their length and their sound's
// layout, with the recogniser's reason beside them.
TEST_F(MediaInspectTest, SoundFilesGiveTheirFactsWhereNoRecogniserKnowsTheDesktopsLanguage) {
  // Not a coroutine itself: it passes on the task that transcribe returns, so the real language
  // check decides the outcome.
  TranscriptCache::shared().setTranscriber([](std::string file, bool, CancellationToken cancel) {
    return Transcription::transcribe(file, false, std::nullopt, std::nullopt, cancel);
  });
  // Replaces the desktop's languages for code outside the fixture, so the setting has to be
  // cleared again at the end of the test.
  Transcription::setDesktopLocales(Transcription::DesktopLocales{{"uk-UA"}, "uk_UA", "uk_UA.UTF-8"});
  struct Row {
    const char* file;
    std::vector<const char*> encode;
    const char* streams;  // none: plain stereo, nothing to say
  };
  const Row rows[] = {
      {"wide.wav", {"-ac", "8", "-c:a", "pcm_s16le"}, "7.1 sound is mixed to stereo, the LFE channel dropped"},
      {"song.mp3", {"-ac", "2", "-c:a", "libmp3lame"}, nullptr},
      {"memo.m4a", {"-ac", "6", "-c:a", "aac"}, "5.1 sound is mixed to stereo, the LFE channel dropped"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    QStringList args{"-f", "lavfi", "-i", "sine=frequency=300:duration=3"};
    for (const char* a : row.encode) args << a;
    // The output path comes after the row's encoder options, because ffmpeg applies options to the
    // file that follows them.
    ffmpeg(args << path(row.file));
    add(row.file, row.file, ClipType::audio, 3);
    const ToolResult inspected = call("inspect_media", {{"mediaRef", row.file}});
    const Json m = meta(inspected);
    EXPECT_EQ(m["durationSeconds"], 3);
    EXPECT_EQ(m["type"], "audio");
    if (row.streams) EXPECT_EQ(m["audioStreams"], row.streams) << m.dump();
    else EXPECT_FALSE(m.contains("audioStreams")) << m.dump();
    ASSERT_TRUE(m.contains("transcriptionError")) << m.dump();
    // A starts-with check: rfind from position 0 can match only at the very beginning. The
    // recogniser's reason after the prefix is left open.
    EXPECT_EQ(m["transcriptionError"].get<std::string>().rfind("Transcription failed: ", 0), 0u);
  }
  Transcription::setDesktopLocales(std::nullopt);
}

}  // namespace
}  // namespace tremvalo::test
