// The transcript tools by name through the executor on a real session.
// Source transcripts are seeded into the transcript cache under each
// file's own key; the on-device road is replaced by one that fails, so a
// file without a seeded transcript shows how failures are reported (one
// test runs the real recogniser on spoken words).
#include <fstream>
#include <map>

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "core/platform/base/QtFileName.h"
#include "core/platform/json/JsonWriter.h"
#include "engine/transcription/TranscriptCache.h"
#include "services/agent/ClipToolsFixture.h"
#include "support/CloudServices.h"

namespace tremvalo::test {
namespace {

TranscriptionTask<TranscriptionResult> noRecogniser(std::string, bool, CancellationToken) {
  co_return unexpected(
      TranscriptionFailure::of(TranscriptionError{TranscriptionError::Kind::analysisFailed, "no recogniser here"}));
}

TranscriptionWord word(std::string text, double start, double end, std::optional<std::string> speaker = {}) {
  return {std::move(text), start, end, std::move(speaker)};
}

// `count` words of 6 frames at 30 fps, one every 8 frames from `from`.
TranscriptionResult evenWords(int count, int from = 0, const std::string& text = "w") {
  TranscriptionResult t;
  for (int i = 0; i < count; ++i) t.words.push_back(word(text, (from + i * 8) / 30.0, (from + i * 8 + 6) / 30.0));
  return t;
}

class TranscriptToolTest : public ClipToolsTest {
 protected:
  TranscriptToolTest() { TranscriptCache::shared().setTranscriber(noRecogniser); }
  ~TranscriptToolTest() override { TranscriptCache::shared().clearMemory(); }

  // A media file of its own (content does not matter: the key reads its
  // path, date and size) with this transcript seeded, or none; named
  // `file` (any bytes) or after the id.
  MediaAssetRef source(const std::string& id, const std::optional<TranscriptionResult>& transcript,
                       ClipType type = ClipType::audio, const std::string& file = "") {
    const std::string path = dir_.path().toStdString() + "/" + (file.empty() ? id + ".wav" : file);
    std::ofstream(path, std::ios::binary) << id;
    if (transcript) {
      const auto key = TranscriptCache::key(path, TranscriptCache::Variant::local());
      EXPECT_TRUE(key);
      QDir().mkpath(QString::fromStdString(TranscriptCache::directory()));
      QFile cached(QString::fromStdString(TranscriptCache::directory() + "/" + *key + ".json"));
      EXPECT_TRUE(cached.open(QIODevice::WriteOnly));
      cached.write(QByteArray::fromStdString(*json::write(toJson(*transcript))));
    }
    auto asset = std::make_shared<MediaAsset>(id, filename::fileUrl(path), type, id, 60.0);
    if (type == ClipType::video) asset->setHasAudio(true);
    return asset;
  }
  Json transcript(Json args = Json::object()) {
    const ToolResult r = call("get_transcript", std::move(args));
    EXPECT_FALSE(r.isError) << text(r);
    return Json::parse(text(r), nullptr, false);
  }
  static Clip audioClip(const std::string& id, const std::string& media, int64_t start, int64_t duration,
                        int64_t trim = 0) {
    Clip c = clipOf(id, ClipType::audio, start, duration);
    c.mediaRef = media;
    c.trimStartFrame = trim;
    return c;
  }
  QTemporaryDir dir_;
};

TEST_F(TranscriptToolTest, WordsMapThroughTrimSpeedAndPosition) {
  // Speed 2, trim 30, 100 frames at frame 100, 30 fps: the window is
  // source frames 30 to 230 (1 s to 7.667 s).
  TranscriptionResult t;
  t.words = {word("before", 0.0, 1.0),        // midpoint 15: outside
             word("a", 2.0, 2.5),             // 60..75 → 115, 122.5 → 123
             word("short", 3.0, 3.01),        // under a frame: end = start
             {"untimed", 4.0, std::nullopt, {}},  // left out
             word("tail", 7.5, 7.8),          // midpoint 229.5 inside, clipped to 230 → 198..200
             word("late", 7.6, 7.733333334)}; // midpoint on the window's end: outside
  // A file name that is not UTF-8 is read by its own bytes.
  for (const std::string file : {"m.wav", "caf\xe9-\xff\xfe.wav"}) {
    SCOPED_TRACE(filename::textOf(file));
    vm().setMediaAssets({source("m", t, ClipType::audio, file)});
    Clip c = audioClip("c", "m", 100, 100, 30);
    c.speed = 2;
    setTracks({trackOf("A1", ClipType::audio, {c})});
    endTurn();
    EXPECT_EQ(transcript()["clips"], Json::parse(R"([{"clipId":"c","endFrame":200,"startFrame":100,"trackIndex":0,
        "words":[[0,"a",115],[1,"short",130],[2,"tail",198]]}])"));
    // The window bounds: a word ending on startFrame or starting on endFrame
    // is not returned.
    EXPECT_EQ(transcript({{"startFrame", 123}, {"endFrame", 198}})["clips"][0]["words"],
              Json::parse(R"([[1,"short",130]])"));
  }
}

TEST_F(TranscriptToolTest, IndicesRunAcrossClipsAndLinkedVideoGivesWayToItsAudio) {
  // One file cut into two clips; the second starts mid-file, so a word
  // before its trim start belongs to the first clip only.
  TranscriptionResult t = evenWords(8);  // frames 0 .. 62
  vm().setMediaAssets({source("m", t), source("v", evenWords(3, 0, "video"), ClipType::video)});
  Clip video = clipOf("pic", ClipType::video, 0, 30);
  video.mediaRef = "v";
  video.linkGroupId = "L";
  Clip first = audioClip("a1", "m", 0, 30);
  first.linkGroupId = "L";
  setTracks({trackOf("V1", ClipType::video, {video}),
             trackOf("A1", ClipType::audio, {first, audioClip("a2", "m", 100, 30, 30)})});
  endTurn();
  const Json all = transcript();
  ASSERT_EQ(all["clips"].size(), 2u);
  EXPECT_EQ(all["clips"][0]["clipId"], "a1");
  EXPECT_EQ(all["clips"][0]["trackIndex"], 1);
  EXPECT_EQ(all["clips"][0]["words"].size(), 4u);
  EXPECT_EQ(all["clips"][1]["words"][0], Json::parse(R"([4,"w",102])"));  // source frame 32
  // Filtered to the second clip, the indices stay global.
  EXPECT_EQ(transcript({{"clipId", "a2"}})["clips"][0]["words"][0][0], 4);
  EXPECT_EQ(all["transcriptionSource"], "local");
  EXPECT_EQ(all["wordFormat"], Json::parse(R"(["index","text","start"])"));
}

TEST_F(TranscriptToolTest, Refusals) {
  vm().setMediaAssets({source("m", evenWords(4)), source("v", evenWords(2), ClipType::video)});
  Clip video = clipOf("pic", ClipType::video, 0, 30);
  video.mediaRef = "v";
  video.linkGroupId = "L";
  Clip sound = audioClip("snd", "m", 0, 30);
  sound.linkGroupId = "L";
  setTracks({trackOf("V1", ClipType::video, {video}), trackOf("A1", ClipType::audio, {sound})});
  endTurn();
  const struct {
    Json args;
    std::string message;
  } cases[] = {
      {{{"frames", 1}},
       "get_transcript: unknown field(s) 'frames'. Allowed: clipId, endFrame, granularity, language, startFrame, "
       "wordTimestamps."},
      {{{"startFrame", 100}, {"endFrame", 100}}, "startFrame (100) must be less than endFrame (100)"},
      {{{"clipId", "nope"}}, "Clip nope not found."},
      {{{"clipId", "pic"}},
       "Clip pic has no transcribable audio. If it's a video with linked audio, scope to the linked audio clip "
       "instead."},
      {{{"granularity", "sentences"}}, "granularity must be 'words' or 'segments' (got 'sentences')"},
      {{{"language", "uk"}},
       "get_transcript: on-device transcription does not support language 'uk' (it has en-US). To transcribe it, "
       "set an OpenAI-compatible transcription server in Параметри → Агент → «Хмарна транскрипція»."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused("get_transcript", c.args, c.message);
  }
  // Nothing was built, so nothing is remembered for the word tools.
  EXPECT_FALSE(executor().lastTranscriptContext());
  transcript({{"wordTimestamps", true}});
  EXPECT_EQ(executor().lastTranscriptContext(), (TranscriptionToolContext{TranscriptionProvider::local, {}}));
}

TEST_F(TranscriptToolTest, SegmentsCloseAtSentenceEndsPausesAndFortyEightWords) {
  TranscriptionResult t = evenWords(52);  // the last ends on frame 414
  t.words[1].text = "end.";
  // A pause of exactly one second does not split; one frame more does.
  t.words.push_back(word("exact", 444 / 30.0, 450 / 30.0));
  t.words.push_back(word("later", 481 / 30.0, 490 / 30.0));
  vm().setMediaAssets({source("m", t)});
  setTracks({trackOf("A1", ClipType::audio, {audioClip("c", "m", 0, 900)})});
  endTurn();
  const Json result = transcript({{"granularity", "segments"}});
  const Json rows = result["clips"][0]["segments"];
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], Json::parse(R"([0,"w end.",0,14])"));
  EXPECT_EQ(rows[1][0], 2);  // 48 words: 2 .. 49
  EXPECT_EQ(rows[1][3], 49 * 8 + 6);
  EXPECT_EQ(rows[2], Json::parse(R"([50,"w w exact",400,450])"));
  EXPECT_EQ(rows[3], Json::parse(R"([53,"later",481,490])"));
  EXPECT_EQ(result["segmentFormat"], Json::parse(R"(["firstWordIndex","text","start","end"])"));
  EXPECT_FALSE(result.contains("wordFormat"));
}

TEST_F(TranscriptToolTest, SpeakerRunsAndPaging) {
  TranscriptionResult t;
  t.words = {word("a", 0, 0.2, "A"), word("b", 0.3, 0.5, "A"), word("c", 0.6, 0.8), word("d", 0.9, 1.0, "B")};
  // Stored assignments name the project's speakers; an id missing from
  // the registry is "Speaker <id>".
  vm().setSpeakerAssignments({{"m", {{"A", 1}, {"B", 7}}}});
  vm().setSpeakerRegistry({{1, "Olena", {}, {}}});
  vm().setMediaAssets({source("m", t), source("many", evenWords(10005, 0, "x"))});
  setTracks({trackOf("A1", ClipType::audio, {audioClip("c", "m", 0, 60), audioClip("big", "many", 60, 100000)})});
  endTurn();
  const Json few = transcript({{"endFrame", 60}});
  EXPECT_EQ(few["speakers"], Json::parse(R"([[0,"Olena"],[2,null],[3,"Speaker 7"]])"));
  EXPECT_EQ(few["speakersNote"], "[firstWordIndex, speaker] — each run holds until the next entry.");
  EXPECT_EQ(few["speakerMatching"], "без моделі: голоси за статистикою (MFCC)");  // no embedding model here
  EXPECT_FALSE(few.contains("speakerMatchingNotes"));  // stored assignments: nothing was matched now
  // What a match could not be sure of goes out beside the speaker runs.
  TimelineTranscript unsure;
  unsure.words = {{0, "c", 0, 0, 60, "a", 0, 6, "Speaker 1"}};
  unsure.speakerNotes = {"Voice A of m and Speaker 1 are too close to tell apart by voice statistics"};
  EXPECT_EQ(unsure.responsePayload(30, std::nullopt, std::nullopt, std::nullopt, 100, false)["speakerMatchingNotes"],
            Json::array({unsure.speakerNotes[0]}));
  EXPECT_FALSE(few.contains("totalWords"));

  const Json paged = transcript({{"clipId", "big"}});
  const Json& rows = paged["clips"][0]["words"];
  ASSERT_EQ(rows.size(), 10000u);
  EXPECT_EQ(paged["totalWords"], 10005);
  // The last returned word (index 4 + 9999) ends 0.2 s after its start.
  const int64_t lastStart = rows.back()[2];
  EXPECT_EQ(paged["nextStartFrame"], lastStart + 6);
  EXPECT_EQ(paged["wordsNote"], "First 10000 of 10005 words. Continue with startFrame = nextStartFrame.");
}

TEST_F(TranscriptToolTest, FailedFilesAreSkippedUntilNothingIsLeft) {
  vm().setMediaAssets({source("ok", evenWords(2)), source("bad", std::nullopt)});
  setTracks({trackOf("A1", ClipType::audio, {audioClip("a", "ok", 0, 30), audioClip("b", "bad", 30, 30)})});
  endTurn();
  const Json result = transcript();
  EXPECT_EQ(result["clips"].size(), 1u);
  EXPECT_EQ(result["skipped"], Json::parse(R"([{"file":"bad.wav","reason":"Transcription failed: no recogniser here"}])"));

  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips.erase(t.tracks[0].clips.begin()); });
  endTurn();
  expectRefused("get_transcript", Json::object(),
                "Транскрипція не вдалася — редагування за змістом неможливе. bad.wav: Transcription failed: no "
                "recogniser here");
}

// Without a cached transcript the words come from the on-device recogniser:
// espeak-ng's sentence a second into a quiet file, the clip at frame 60.
TEST_F(TranscriptToolTest, SpokenWordsFromTheOnDeviceRecogniser) {
  TranscriptCache::shared().setTranscriber([](std::string path, bool, CancellationToken) {
    return Transcription::transcribe(std::move(path), false, std::nullopt, std::nullopt);
  });
  // The recogniser's language follows the user's: English here, whatever
  // the machine running the test says.
  const QByteArray languages = qgetenv("LANGUAGE");
  qputenv("LANGUAGE", "en_US");
  const auto restore = qScopeGuard([&] { qputenv("LANGUAGE", languages); });
  const QString voice = dir_.filePath("voice.wav"), file = dir_.filePath("spoken.wav");
  QProcess make;
  make.start("sh", {"-c", QString("espeak-ng -w '%1' 'The quick brown fox jumps over the lazy dog' && "
                                  "ffmpeg -nostdin -v error -y -f lavfi -i anullsrc=r=16000:cl=mono -i '%1' "
                                  "-filter_complex '[1:a]adelay=1000:all=1[v];[0:a][v]amix=inputs=2:duration=first:"
                                  "normalize=0' -t 6 -ac 1 -ar 16000 '%2'")
                              .arg(voice, file)});
  ASSERT_TRUE(make.waitForFinished(60000));
  ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
  vm().setMediaAssets({std::make_shared<MediaAsset>("spoken", QUrl::fromLocalFile(file), ClipType::audio, "spoken", 6.0)});
  setTracks({trackOf("A1", ClipType::audio, {audioClip("s", "spoken", 60, 180)})});
  endTurn();
  const Json result = transcript();
  EXPECT_EQ(result["transcriptionSource"], "local");
  ASSERT_EQ(result["clips"].size(), 1u) << result.dump();
  std::map<std::string, int64_t> frames;
  for (const Json& w : result["clips"][0]["words"]) frames.emplace(w[1].get<std::string>(), w[2].get<int64_t>());
  for (const char* w : {"quick", "brown", "fox"}) ASSERT_TRUE(frames.count(w)) << w << " in " << result.dump();
  // The voice starts 1 s (30 frames) into the clip.
  EXPECT_GE(frames["quick"], 90);
  EXPECT_LT(frames["quick"], frames["brown"]);
  EXPECT_LT(frames["brown"], frames["fox"]);
  EXPECT_LT(frames["fox"], 240);
}

TEST_F(TranscriptToolTest, NothingToTranscribeIsAnEmptyTranscript) {
  setTracks({trackOf("V1", ClipType::video, {clipOf("img", ClipType::image, 0, 30)})});
  endTurn();
  EXPECT_EQ(transcript(), Json::parse(R"({"clips":[],"fps":30,"timing":"projectFrames","transcriptionSource":"local",
      "wordFormat":["index","text","start"]})"));
}

// Signed in, a file's clips go to the cloud as one stretch widened to whole
// 120 s blocks, and the words come back on the file's own time line.
TEST_F(TranscriptToolTest, CloudTranscriptOfTheUsedStretch) {
  const QString file = dir_.filePath("long.flac");
  QProcess sox;
  sox.start("sox", {"-n", "-r", "16000", "-c", "1", file, "synth", "500", "sine", "300", "vol", "0.1"});
  ASSERT_TRUE(sox.waitForFinished(60000));
  ASSERT_EQ(sox.exitCode(), 0) << sox.readAllStandardError().toStdString();
  testsupport::BackendStub stub;
  testsupport::cloud::signIn(stub);
  // Times within the uploaded stretch, which starts at 120 s.
  stub.on("POST", "/api/desktop/transcribe",
          {200, R"({"text": "hello there", "language": "en", "words": [
            {"text": "hello", "type": "word", "start": 15.0, "end": 15.4, "speaker": "A"},
            {"text": "there", "type": "word", "start": 285.0, "end": 285.5, "speaker": "A"}]})"});
  vm().setMediaAssets({std::make_shared<MediaAsset>("long", QUrl::fromLocalFile(file), ClipType::audio, "long", 500.0)});
  // Source 130–170 s at frame 0, 400–410 s at frame 1200.
  setTracks({trackOf("A1", ClipType::audio,
                     {audioClip("a", "long", 0, 1200, 130 * 30), audioClip("b", "long", 1200, 300, 400 * 30)})});
  endTurn();
  const Json result = transcript();
  testsupport::cloud::signOut();
  EXPECT_EQ(result["transcriptionSource"], "cloud") << result.dump();
  ASSERT_EQ(result["clips"].size(), 2u) << result.dump();
  EXPECT_EQ(result["clips"][0]["words"], Json::parse(R"([[0, "hello", 150]])"));
  EXPECT_EQ(result["clips"][1]["words"], Json::parse(R"([[1, "there", 1350]])"));
  std::vector<QByteArray> uploads;
  for (const auto& r : stub.requests())
    if (r.method == "POST" && r.path == "/api/desktop/transcribe") uploads.push_back(r.body);
  ASSERT_EQ(uploads.size(), 1u);
  const qsizetype part = uploads[0].indexOf("filename=\"audio.wav\"");
  const qsizetype start = uploads[0].indexOf("\r\n\r\n", part) + 4;
  const qsizetype end = uploads[0].lastIndexOf("\r\n--");
  ASSERT_TRUE(part > 0 && start > part && end > start);
  const QString wav = dir_.filePath("uploaded.wav");
  QFile out(wav);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(uploads[0].mid(start, end - start));
  out.close();
  QProcess soxi;
  soxi.start("soxi", {"-D", wav});
  ASSERT_TRUE(soxi.waitForFinished(30000));
  EXPECT_NEAR(soxi.readAllStandardOutput().trimmed().toDouble(), 360.0, 0.01);
}

// ---- remove_words ----

class RemoveWordsTest : public TranscriptToolTest {
 protected:
  RemoveWordsTest() {
    TranscriptionResult t = evenWords(10);  // word i on frames 8i .. 8i+6
    vm().setMediaAssets({source("m", t)});
    setTracks({trackOf("A1", ClipType::audio, {audioClip("c", "m", 0, 300)})});
    endTurn();
  }
  Json remove(Json args) { return expectStep("remove_words", args, "Remove Words (Agent)"); }
};

TEST_F(RemoveWordsTest, Refusals) {
  const struct {
    Json args;
    std::string message;
  } cases[] = {
      {{{"words", "5"}},
       "Missing 'words' or 'matches'. Pass word indices from get_transcript, e.g. [5, [12, 18]], or exact words like "
       "[\"um\", \"uh\"]."},
      {{{"words", {5}}, {"matches", Json::array()}}, "remove_words: words or matches must not be empty."},
      {{{"words", Json::array()}, {"matches", {"um"}}}, "remove_words: words or matches must not be empty."},
      {{{"words", {5}}, {"matches", {"um"}}}, "remove_words: pass either words or matches, not both."},
      {{{"words", {5}}, {"cutAggressiveness", "Tight"}}, "cutAggressiveness must be one of: tight, balanced, loose."},
      {{{"words", {"5"}}}, "words[0]: expected an integer index or an [start, end] pair."},
      {{{"words", {3, {1, 2, 3}}}}, "words[1]: expected an integer index or an [start, end] pair."},
      {{{"words", {{50, 60}}}}, "None of the requested word indices are in range 0...9. Re-read get_transcript."},
      {{{"matches", {"um", "uh"}}},
       "No transcript words matched: uh, um. Re-read get_transcript or pass exact word indices."},
      {{{"matches", {"  ,"}}}, "matches[0]: expected a non-empty word."},
      {{{"matches", {1}}}, "matches[0]: expected a string."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused("remove_words", c.args, c.message);
  }
  // A malformed element is only found once there is speech.
  setTracks({});
  endTurn();
  expectRefused("remove_words", {{"words", {"5"}}}, "No transcribable speech on the timeline.");
}

TEST_F(RemoveWordsTest, IndexSpansReportWhatFellOutside) {
  const struct {
    Json words;
    Json ignored;  // null: none reported
    int64_t removedWords;
  } cases[] = {
      {Json::parse("[[-3, 2]]"), Json::parse("[-3]"), 3},
      {Json::parse("[[14, 8]]"), Json::parse("[14]"), 2},
      {Json::parse("[[50, 60], 3]"), Json::parse("[50]"), 1},
      {Json::parse("[[50, 60], [50, 70], 5.7]"), Json::parse("[50, 50]"), 1},
      {Json::parse("[5.0]"), nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.dump());
    const std::string before = json();
    const Json out = remove({{"words", c.words}, {"cutAggressiveness", ""}});
    EXPECT_EQ(out["removedWords"], c.removedWords);
    EXPECT_EQ(out["cutAggressiveness"], "balanced");
    EXPECT_EQ(out["transcriptionSource"], "local");
    EXPECT_EQ(out.contains("indicesIgnored") ? out["indicesIgnored"] : Json(nullptr), c.ignored);
    EXPECT_GT(out["removedFrames"].get<int64_t>(), 0);
    command([&] { vm().undoManager()->undo(); });
    ASSERT_EQ(json(), before);
  }
}

TEST_F(RemoveWordsTest, MatchesTrimPunctuationAndCase) {
  TranscriptionResult t;
  const char* texts[] = {"so", "um", "Um.", "right", "UM", "umm", "ok"};
  for (int i = 0; i < 7; ++i) t.words.push_back(word(texts[i], i * 20 / 30.0, (i * 20 + 10) / 30.0));
  vm().setMediaAssets({source("m2", t)});
  setTracks({trackOf("A1", ClipType::audio, {audioClip("c", "m2", 0, 300)})});
  endTurn();
  const Json out = remove({{"matches", {"Um,"}}, {"cutAggressiveness", "tight"}});
  EXPECT_EQ(out["removedWords"], 3);
  EXPECT_EQ(out["removedText"], "um Um. UM");
  EXPECT_EQ(out["notes"], Json::array({"Word indices shifted — re-read get_transcript before another remove_words."}));
  // The clip shrank by exactly what the report says.
  const Clip& left = vm().activeTimeline().tracks[0].clips.back();
  EXPECT_EQ(left.startFrame + left.durationFrames, 300 - out["removedFrames"].get<int64_t>());
}

TEST_F(RemoveWordsTest, SeveralTracksMustBeOneLinkedUnit) {
  TranscriptionResult t = evenWords(30);
  for (int i = 0; i < 30; ++i) t.words[i].text = i % 5 == 0 ? "um" : "w";
  vm().setMediaAssets({source("cam", t), source("mic", t)});
  Clip cam = audioClip("cam1", "cam", 0, 300);
  Clip mic = audioClip("mic1", "mic", 0, 300);
  setTracks({trackOf("A1", ClipType::audio, {cam}), trackOf("A2", ClipType::audio, {mic})});
  endTurn();
  expectRefused("remove_words", {{"matches", {"um"}}},
                "Selected words span multiple unlinked tracks (0, 1). Remove words one track at a time — linked "
                "video/audio is cut automatically. If these tracks are the same source (e.g. camera + mic), link "
                "them into one unit first.");
  vm().mutateActiveTimeline([](Timeline& tl) {
    tl.tracks[0].clips[0].linkGroupId = "unit";
    tl.tracks[1].clips[0].linkGroupId = "unit";
  });
  endTurn();
  const Json out = remove({{"matches", {"um"}}});
  EXPECT_EQ(out["removedWords"], 12);  // counted on both tracks
  // Cut once, on the lower track; the linked clip followed.
  EXPECT_EQ(vm().activeTimeline().tracks[0].clips.size(), vm().activeTimeline().tracks[1].clips.size());
}

// ---- inspect_joints ----

TEST_F(TranscriptToolTest, JointsReportClippedWordsAndMicroFragments) {
  const auto at = [](int f) { return f / 30.0; };
  TranscriptionResult t;
  t.words = {word("one", at(80), at(90)), word("two", at(92), at(99)), word("three", at(101), at(110)),
             word("four", at(150), at(160))};
  auto piece = [](const std::string& id, int64_t start, int64_t duration) {
    Clip c = clipOf(id, ClipType::video, start, duration);
    c.mediaRef = "v";
    c.trimStartFrame = start;
    return c;
  };
  Clip caption = clipOf("cap", ClipType::text, 0, 50);
  // A file name that is not UTF-8 is read by its own bytes.
  for (const std::string file : {"v.wav", "caf\xe9-\xff\xfe.wav"}) {
    SCOPED_TRACE(filename::textOf(file));
    vm().setMediaAssets({source("v", t, ClipType::video, file)});
    setTracks({trackOf("V1", ClipType::video, {piece("A", 0, 100), piece("B", 100, 100), piece("C", 200, 8)}),
               trackOf("V2", ClipType::video, {caption, piece("tiny", 60, 3)})});
    endTurn();
    const ToolResult r = call("inspect_joints", Json::object());
    ASSERT_FALSE(r.isError) << text(r);
    EXPECT_EQ(Json::parse(text(r)), Json::parse(R"({"howToFix":"For clipped words: widen the cut to the word boundary with remove_words on the damaged word (it re-cuts with proper spacing), or undo and re-cut. For micro-fragments: merge into the neighbouring cut with one ripple_delete_ranges range. Re-run inspect_joints until clean.",
    "issues":[{"detail":"Clip C is 8 frames (< 0.3 s) — merge it into a neighbour cut or remove it entirely.","frame":200,"issue":"micro_fragment","trackIndex":0},
                {"context":"one two ‖ three four","detail":"speech runs right into the cut: «two» ends 1f before it — its tail is probably clipped; speech starts right at the cut: «three» — its head may be clipped","frame":100,"issue":"bad_joint","trackIndex":0}],
    "issuesFound":2,"jointsChecked":2})"));
  }

  setTracks({trackOf("A1", ClipType::audio, {clipOf("x", ClipType::audio, 0, 30)})});
  endTurn();
  EXPECT_EQ(text(call("inspect_joints", Json::object())),
            "Joints clean: 0 checked, no clipped words, no micro-fragments, no speech cut mid-flow.");
}

}  // namespace
}  // namespace tremvalo::test
