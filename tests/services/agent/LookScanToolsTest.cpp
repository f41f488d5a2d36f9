// The scanning look tools: detect_sensitive_regions and detect_glances by
// name on a real session (read-only: no step, no change), the scanner's
// kinds, clusters, tracks and boxes, and the glance runs and their frames.
// Pictures are made at test time: ImageMagick text, ffmpeg videos of them,
// opencv-doc's sample photo for a face.
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>

#include "core/platform/base/QtFileName.h"
#include "core/platform/vision/HeadPose.h"
#include "services/agent/ClipToolsFixture.h"
#include "services/agent/tools/GlanceDetector.h"
#include "services/agent/tools/LookScanTools.h"

namespace tremvalo::test {
namespace {

namespace S = SensitiveRegionScanner;
namespace G = GlanceDetector;

void run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  ASSERT_TRUE(p.waitForFinished(120000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// ---- Sensitive text ----

TEST(SensitiveText, KindsInTestOrder) {
  const struct {
    std::string text;
    std::optional<std::string> kind;
  } cases[] = {
      {"Call me: +1 (555) 010-9999", "phone"},
      {"Order 12345678", std::nullopt},
      {"1234 5678 901", "phone"},
      {"abc", std::nullopt},
      {"  mail: ana@example.org 4111111111111111  ", "email"},
      {"1234 5678 9012 3456", "card_number"},
      {"AB12CDEF3456789012", "iban"},
      {"ab12cdef3456789012", "phone"},
      {std::string(40, 'a').replace(0, 10, "0123456789"), "token"},
      {"QmFzZTY0IHRva2VuIHRoYXQgaXMgbG9uZw==", "token"},
      {"Password:", "credential_label"},
      {"ПАРОЛЬ: ще", "credential_label"},
      {"Bearer header", "credential_label"},
      {"key sk-AbCdEfGhIjKlMnOpQr", "api_key"},
      {"eyJhbGciOiJIUzI1NiJ9.e30", "api_key"},
      {"AKIAABCDEFGHIJKLMNOP", "api_key"},
      {"see https://example.org/a", "url"},
      {"Hello World", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(S::hint(c.text), c.kind) << c.text;
  // Numeric characters of other scripts count toward the card test.
  EXPECT_EQ(S::numericCount("١٢٣ 45"), 5);
}

TEST(SensitiveText, MaskedForItsKind) {
  EXPECT_EQ(S::masked("1234 5678 9012 3456", "card_number"), "•••• 3456");
  EXPECT_EQ(S::masked("+1 (555) 010-9999", "phone"), "•••• 9999");
  EXPECT_EQ(S::masked("passwrd", "credential_label"), "p•••••d");
  EXPECT_EQ(S::masked(" Password: hunter2 ", "credential_label"), "P•••••••: h•••••2");
  EXPECT_EQ(S::masked("ab", "token"), "••");
}

TEST(SensitiveRegions, PaddedBoxesStayInThePicture) {
  const struct {
    RegionRect in, out;
  } cases[] = {
      {{0.1, 0.2, 0.3, 0.1}, {0.065, 0.165, 0.37, 0.17}},
      {{0, 0, 0.2, 0.1}, {0, 0, 0.27, 0.17}},
      {{0.9, 0.9, 0.1, 0.1}, {0.83, 0.83, 0.17, 0.17}},
  };
  for (const auto& c : cases) {
    const RegionRect r = S::padded(c.in, 0.35);
    EXPECT_NEAR(r.x, c.out.x, 1e-9);
    EXPECT_NEAR(r.y, c.out.y, 1e-9);
    EXPECT_NEAR(r.w, c.out.w, 1e-9);
    EXPECT_NEAR(r.h, c.out.h, 1e-9);
  }
}

TEST(SensitiveRegions, TextsClusterByTextAndPlace) {
  const RegionRect a{0.1, 0.1, 0.2, 0.05};
  auto at = [](RegionRect r, double dx) { return RegionRect{r.x + dx, r.y, r.w, r.h}; };
  const auto clusters = S::clusterTexts({
      {2, at(a, 0.05), "hello world", false},
      {1, a, "Hello  World", false},
      {3, at(a, 0.15), "HELLO world", false},  // 0.1 from the latest: a new cluster
      {1, at(a, 0.5), "still", false},
      {2, at(a, 0.515), "still", false},
      {4, a, "  ", false},
      {1, a, "hello world", true},  // a query match never joins a line
  });
  ASSERT_EQ(clusters.size(), 4u);
  EXPECT_EQ(clusters[0].text, "Hello  World");
  EXPECT_EQ(clusters[0].samples.size(), 2u);
  EXPECT_TRUE(clusters[0].moving);  // 0.05 from the first sighting
  EXPECT_EQ(clusters[0].rect, S::unite(a, at(a, 0.05)));
  EXPECT_EQ(clusters[0].lastTime, 2);
  EXPECT_EQ(clusters[1].text, "still");
  EXPECT_FALSE(clusters[1].moving);
  EXPECT_TRUE(clusters[2].query);
  EXPECT_EQ(clusters[3].text, "HELLO world");
}

TEST(SensitiveRegions, FacesTrackedByOverlapWithinTheGap) {
  const RegionRect f{0.4, 0.2, 0.2, 0.3};
  const RegionRect beside{0.45, 0.2, 0.2, 0.3};  // overlaps f by 0.6
  const auto tracks = S::trackFaces({{0, {f}}, {0.5, {f, beside}}, {4, {f}}}, 1.0);
  ASSERT_EQ(tracks.size(), 2u);  // the reappearance after 3.5 s starts anew
  EXPECT_EQ(tracks[0].samples.size(), 3u);  // the second face joined the same track
  EXPECT_EQ(tracks[0].rect, S::unite(f, beside));
  EXPECT_EQ(tracks[1].firstTime, 4);
  // A newer track takes an overlapping face before an older one.
  const auto newer = S::trackFaces({{0, {f}}, {0, {{0.62, 0.2, 0.2, 0.3}}}, {0.2, {{0.51, 0.2, 0.2, 0.3}}}}, 1.0);
  ASSERT_EQ(newer.size(), 2u);
  EXPECT_EQ(newer[1].samples.size(), 2u);
}

TEST(SensitiveRegions, DownsampleKeepsEndsEvenly) {
  std::vector<int> twenty(20);
  for (int i = 0; i < 20; ++i) twenty[i] = i;
  EXPECT_EQ(LookScanTools::downsample(twenty, 12), (std::vector<int>{0, 2, 3, 5, 7, 9, 10, 12, 14, 16, 17, 19}));
  const std::vector<int> eight(twenty.begin(), twenty.begin() + 8);
  EXPECT_EQ(LookScanTools::downsample(eight, 8), eight);
}

// Nine samples over [100, 190) at 30 fps from the clip's own start.
LookScanTools::ScanFrames nineSamples() {
  LookScanTools::ScanFrames f;
  f.scanStart = f.clipStart = 100;
  f.scanEnd = 190;
  f.fps = 30;
  f.step = 10;
  f.half = 5;
  f.first = 5.0 / 30;
  f.last = 85.0 / 30;
  return f;
}

TEST(SensitiveRegions, EntriesSpanHalfAStepAroundTheirSightings) {
  const auto frames = nineSamples();
  auto t = [](int j) { return (5.0 + 10 * j) / 30; };  // sample j's source time
  const RegionRect box{0.123456, 0.5, 0.2, 0.05};
  std::vector<S::RawText> raw;
  for (int j = 0; j < 9; ++j) raw.push_back({t(j), {0.1, 0.1, 0.2, 0.05}, "Title", false});
  for (int j = 2; j <= 6; ++j) raw.push_back({t(j), {box.x + 0.01 * j, box.y, box.w, box.h}, "1234 5678 9012 3456", false});
  raw.push_back({t(4), {0.1, 0.8, 0.3, 0.05}, "john@example.com", true});
  size_t total = 0;
  const Json texts = LookScanTools::textEntries(raw, frames, total);
  ASSERT_EQ(texts.size(), 3u) << texts.dump();
  EXPECT_EQ(total, 3u);
  // Seen at every sample: the whole window; still: no moving, no keyframes.
  EXPECT_EQ(texts[0], Json::parse(R"({"text":"Title","rect":{"x":0.1,"y":0.1,"w":0.2,"h":0.05},
    "blurRect":{"x":0.0825,"y":0.0825,"w":0.235,"h":0.085},"startFrame":100,"endFrame":190})"));
  // First at the third sample (frame 125) and last at the seventh (165);
  // moving, so keyframes at each sighting; the card reported masked.
  EXPECT_EQ(texts[1]["startFrame"], 120);
  EXPECT_EQ(texts[1]["endFrame"], 170);
  EXPECT_EQ(texts[1]["text"], "•••• 3456");
  EXPECT_EQ(texts[1]["hint"], "card_number");
  EXPECT_EQ(texts[1]["moving"], true);
  EXPECT_EQ(texts[1]["rect"]["x"], 0.1435);
  ASSERT_EQ(texts[1]["keyframes"].size(), 5u);
  EXPECT_EQ(texts[1]["keyframes"][0]["frame"], 125);
  EXPECT_EQ(texts[1]["keyframes"][4]["frame"], 165);
  // A query match keeps the caller's term and never takes a kind.
  EXPECT_EQ(texts[2]["hint"], "query_match");
  EXPECT_EQ(texts[2]["text"], "john@example.com");

  // Twenty faces in a row: one track, 12 keyframes; a face seen once none.
  std::vector<S::FaceSample> faces;
  for (int j = 0; j < 20; ++j) faces.push_back({j * 0.1, {{0.4, 0.2, 0.2, 0.3}}});
  faces.push_back({1.0, {{0.0, 0.7, 0.1, 0.1}}});
  auto twenty = frames;
  twenty.first = 0;
  twenty.last = 1.9;
  const Json found = LookScanTools::faceEntries(faces, twenty);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["keyframes"].size(), 12u);
  EXPECT_EQ(found[0]["blurRect"], Json::parse(R"({"x":0.34,"y":0.14,"w":0.32,"h":0.42})"));
  EXPECT_FALSE(found[1].contains("keyframes"));
  EXPECT_EQ(found[1]["startFrame"], 125);  // frame 130, half a step before
}

TEST(SensitiveRegions, TextListCutAt200InReadingOrder) {
  auto frames = nineSamples();
  std::vector<S::RawText> raw;
  for (int i = 200; i >= 0; --i) raw.push_back({frames.first, {0.5, i * 0.004, 0.1, 0.003}, "line " + std::to_string(i), false});
  size_t total = 0;
  const Json texts = LookScanTools::textEntries(raw, frames, total);
  EXPECT_EQ(total, 201u);
  ASSERT_EQ(texts.size(), 200u);
  EXPECT_EQ(texts[0]["text"], "line 0");
  EXPECT_EQ(texts[199]["text"], "line 199");
}

// ---- Glances ----

TEST(GlanceRuns, AwaySamplesMakeShortRuns) {
  const double st = G::kStep;
  auto face = [](double t, double yaw, double pitch = 0) { return G::Sample{t, yaw, pitch, true}; };
  // n away samples from t0 between two level ones.
  auto glance = [&](double t0, int n, double yaw = 0.5) {
    std::vector<G::Sample> s{face(t0 - st, 0)};
    for (int i = 0; i < n; ++i) s.push_back(face(t0 + i * st, yaw));
    s.push_back(face(t0 + n * st, 0));
    return s;
  };
  EXPECT_TRUE(G::runs({{0, 0, 0, false}, {st, 0.9, 0, false}}).empty());  // no face is never away
  EXPECT_TRUE(G::runs({face(1, 0.35), face(1 + st, 0, -0.22)}).empty());  // limits are not away
  const auto three = G::runs(glance(10.0, 3));
  ASSERT_EQ(three.size(), 1u);
  EXPECT_NEAR(three[0].start, 9.9167, 1e-4);
  EXPECT_NEAR(three[0].end, 10.4167, 1e-4);
  const struct {
    int n;
    bool kept;
  } lengths[] = {{1, true}, {7, true}, {8, false}};
  for (const auto& c : lengths) EXPECT_EQ(G::runs(glance(5, c.n)).size(), c.kept ? 1u : 0u) << c.n;
  EXPECT_EQ(G::runs(glance(5, 2, -0.4)).size(), 1u);  // either side
  auto down = glance(5, 2, 0);
  down[1].pitch = down[2].pitch = -0.3;
  EXPECT_EQ(G::runs(down).size(), 1u);
  // A face lost in the middle splits the glance; a missing frame does not.
  auto lost = glance(5, 5);
  lost[3].hasFace = false;
  EXPECT_EQ(G::runs(lost).size(), 2u);
  auto missing = glance(5, 5);
  missing.erase(missing.begin() + 3);
  EXPECT_EQ(G::runs(missing).size(), 1u);
  // Out of order is sorted first; one away sample at 0 is clamped and dropped.
  auto shuffled = glance(10.0, 3);
  std::reverse(shuffled.begin(), shuffled.end());
  EXPECT_EQ(G::runs(shuffled), three);
  EXPECT_TRUE(G::runs({face(0, 0.5), face(st, 0)}).empty());
  // Sample times: the lower bound always, then steps while within the range.
  EXPECT_EQ(G::sampleTimes(2, 2).size(), 1u);
  EXPECT_EQ(G::sampleTimes(0, 1).size(), 7u);
}

TEST(GlanceRuns, RunsMapOntoTheClip) {
  Clip clip = clipOf("v", ClipType::video, 100, 300);
  clip.trimStartFrame = 60;
  const struct {
    double speed, start, end;
    std::array<int64_t, 2> frames;
  } cases[] = {
      {1, 5.9, 6.4, {217, 232}},
      {1, 1.9, 2.5, {100, 115}},    // padding before the trim is pulled to the clip
      {1, 11.9, 13.0, {397, 400}},  // and past its end cut at the end
      {2, 5.8, 6.4, {157, 166}},    // speed 2 halves the span
      {0, 2.0, 2.0, {100, 100}},    // speed 0 read as 0.0001
  };
  for (const auto& c : cases) {
    clip.speed = c.speed;
    EXPECT_EQ(LookScanTools::glanceSpan(clip, 30, {c.start, c.end}), c.frames) << c.speed << " " << c.start;
  }
  clip.speed = 1;
  EXPECT_THROW(LookScanTools::glanceSpan(clip, 30, {1e300, 1e301}), ToolError);
}

// ---- Faces on opencv-doc's sample photo ----

QString photo(const QTemporaryDir& dir, const char* name, bool mirrored) {
  const QString out = dir.filePath(QString(mirrored ? "mirror-" : "") + name);
  QStringList args{QString("/usr/share/doc/opencv-doc/examples/data/") + name};
  if (mirrored) args << "-flop";
  args << out;
  run("convert", args);
  return out;
}

// The tallest face of the picture.
HeadPose::Face tallest(const QString& file) {
  const auto faces = HeadPose::faces(QImage(file));
  EXPECT_FALSE(faces.empty()) << file.toStdString();
  HeadPose::Face best;
  for (const auto& f : faces)
    if (f.h > best.h) best = f;
  return best;
}

TEST(HeadPose, MirroredFaceTurnsTheOtherWay) {
  QTemporaryDir dir;
  const auto face = tallest(photo(dir, "messi5.jpg", false));
  const auto mirrored = tallest(photo(dir, "messi5.jpg", true));
  ASSERT_TRUE(face.yaw && mirrored.yaw);
  EXPECT_GT(std::abs(*face.yaw), 0.02);
  EXPECT_LT(*face.yaw * *mirrored.yaw, 0) << *face.yaw << " " << *mirrored.yaw;
  EXPECT_NEAR(*face.pitch, *mirrored.pitch, 0.1);
  // The player's face is centred near (245, 112) of the 548 × 342 photo;
  // he looks down at the ball.
  EXPECT_NEAR(face.x + face.w / 2, 245.0 / 548, 0.03);
  EXPECT_NEAR(face.y + face.h / 2, 112.0 / 342, 0.05);
  EXPECT_LT(*face.pitch, 0);
  EXPECT_TRUE(HeadPose::faces(QImage(photo(dir, "home.jpg", false))).empty());
}

// ---- The tools through the executor ----

class LookScanToolTest : public ClipToolsTest {
 protected:
  LookScanToolTest() {
    secrets_ = dir_.filePath("secrets.png");
    run("convert", {"-size", "1280x720", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "48", "-fill", "black",
                    "-annotate", "+80+150", "john.doe@example.com", "-annotate", "+80+330", "1234 5678 9012 3456",
                    "-annotate", "+80+510", "Password:", secrets_});
    // Three seconds of the picture, then three of a blank page.
    screen_ = dir_.filePath("screen.mp4");
    run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-loop", "1", "-t", "3", "-i", secrets_, "-f", "lavfi", "-i",
                   "color=white:s=1280x720:d=3", "-filter_complex", "[0:v]fps=30,format=yuv420p[a];[1:v]fps=30,format=yuv420p[b];[a][b]concat=n=2:v=1[v]",
                   "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast", screen_});
    speaker_ = dir_.filePath("speaker.mp4");
    run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-loop", "1", "-t", "12", "-i",
                   "/usr/share/doc/opencv-doc/examples/data/messi5.jpg", "-vf",
                   "fps=30,scale=trunc(iw/2)*2:trunc(ih/2)*2,format=yuv420p", "-c:v", "libx264", "-preset",
                   "ultrafast", speaker_});
    auto asset = [&](const char* id, const QString& file, ClipType type) {
      return std::make_shared<MediaAsset>(id, QUrl::fromLocalFile(file), type, id, 6.0);
    };
    vm().setMediaAssets({asset("still", secrets_, ClipType::image), asset("screen", screen_, ClipType::video),
                         asset("speaker", speaker_, ClipType::video),
                         asset("gone", dir_.filePath("gone.mp4"), ClipType::video),
                         asset("gonepng", dir_.filePath("gone.png"), ClipType::image)});
    Clip still = clipOf("img", ClipType::image, 0, 100);
    still.mediaRef = "still";
    Clip screen = clipOf("scr", ClipType::video, 100, 90);
    screen.mediaRef = "screen";
    Clip gone = clipOf("gone", ClipType::video, 200, 30);
    gone.mediaRef = "gone";
    Clip gonePng = clipOf("gpng", ClipType::image, 230, 30);
    gonePng.mediaRef = "gonepng";
    Clip orphan = clipOf("orphan", ClipType::video, 260, 30);
    Clip nested = clipOf("seq", ClipType::sequence, 290, 30);
    Clip talk = clipOf("talk", ClipType::video, 100, 300);
    talk.mediaRef = "speaker";
    talk.trimStartFrame = 60;
    setTracks({trackOf("V1", ClipType::video, {still, screen, gone, gonePng, orphan, nested}),
               trackOf("V2", ClipType::video, {talk}), trackOf("A1", ClipType::audio, {clipOf("a", ClipType::audio, 0, 100)}),
               trackOf("V3", ClipType::video)});
    endTurn();
  }
  // A read-only call: no step, nothing changed; its JSON.
  Json scan(const std::string& name, const Json& args) {
    const std::string before = json();
    const int stepsBefore = steps();
    const ToolResult r = call(name, args);
    EXPECT_FALSE(r.isError) << text(r);
    EXPECT_EQ(json(), before);
    EXPECT_EQ(steps(), stepsBefore);
    return r.isError ? Json() : Json::parse(text(r), nullptr, false);
  }

  QTemporaryDir dir_;
  QString secrets_, screen_, speaker_;
};

TEST_F(LookScanToolTest, SensitiveRegionRefusals) {
  const struct {
    Json args;
    std::string message;
  } cases[] = {
      {{{"clipId", "img"}, {"colour", 1}},
       "detect_sensitive_regions: unknown field(s) 'colour'. Allowed: clipId, endFrame, maxSamples, minConfidence, "
       "query, startFrame, targets."},
      {{{"clipId", "zz"}}, "Clip not found: zz"},
      {{{"clipId", "a"}}, "Clip a is a audio clip; the scanner reads video/image source media."},
      {{{"clipId", "seq"}}, "Clip seq is a sequence clip; the scanner reads video/image source media."},
      {{{"clipId", "orphan"}},
       "Source media for clip orphan is not in the library (nested/generated clips can't be scanned)."},
      {{{"clipId", "img"}, {"targets", {"Text"}}}, "targets must include \"text\" and/or \"faces\"."},
      {{{"clipId", "img"}, {"targets", Json::array()}}, "targets must include \"text\" and/or \"faces\"."},
      {{{"clipId", "img"}, {"query", {"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh", "ii", "jj", "kk", "ll", "mm"}}},
       "query accepts at most 12 terms."},
      {{{"clipId", "scr"}, {"startFrame", 190}}, "Empty scan range: clip spans frames [100, 190)."},
      {{{"clipId", "gpng"}}, "Can't read image source: gone.png"},
      {{{"clipId", "gone"}}, "Couldn't extract frames from gone.mp4 — media offline or unreadable."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused("detect_sensitive_regions", c.args, c.message);
  }
}

TEST_F(LookScanToolTest, StillImageSecretsKindedAndMasked) {
  const Json out = scan("detect_sensitive_regions",
                        {{"clipId", "img"}, {"maxSamples", 20}, {"query", {" a ", "ab", "  ", "EXAMPLE"}}});
  EXPECT_EQ(out["samples"], 1);
  EXPECT_EQ(out["scannedFrames"], Json::parse("[0,100]"));
  EXPECT_EQ(out["faces"], Json::array());
  std::map<std::string, Json> byHint;
  for (const Json& t : out["texts"]) byHint[t.value("hint", "")] = t;
  ASSERT_TRUE(byHint.count("email") && byHint.count("card_number") && byHint.count("credential_label")) << out.dump();
  EXPECT_EQ(byHint["card_number"]["text"], "•••• 3456");
  EXPECT_EQ(byHint["credential_label"]["text"], "P•••••••:");
  // The query term boxes the word inside the e-mail line.
  const Json& term = byHint["query_match"];
  EXPECT_EQ(term["text"], "EXAMPLE");
  const Json& mail = byHint["email"]["rect"];
  EXPECT_GT(term["rect"]["x"].get<double>(), mail["x"].get<double>());
  EXPECT_LT(term["rect"]["w"].get<double>(), mail["w"].get<double>());
  // Boxes sit where ImageMagick drew the lines (baselines at 150, 330, 510 of 720).
  EXPECT_NEAR(byHint["card_number"]["rect"]["y"].get<double>(), 295.0 / 720, 0.03);
  for (const Json& t : out["texts"]) {
    EXPECT_EQ(t["startFrame"], 0);
    EXPECT_EQ(t["endFrame"], 100);
  }
  const std::string all = out.dump();
  for (const char* secret : {"john.doe", "5678", "Password"}) EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  EXPECT_EQ(out["notes"][0],
            "Sampled 1 frame(s); frame spans have ~100 frame resolution — verify edges with inspect_timeline.");
  // Faces only: no texts key.
  EXPECT_FALSE(scan("detect_sensitive_regions", {{"clipId", "img"}, {"targets", {"faces"}}}).contains("texts"));
}

TEST_F(LookScanToolTest, VideoTextSpansTheFramesItIsOn) {
  // Nine samples at 105, 115, …, 185: the text is on for the first 90
  // source frames (3 s) and the clip shows source frames 0…89.
  const Json out = scan("detect_sensitive_regions", {{"clipId", "scr"}, {"targets", {"text"}}});
  EXPECT_EQ(out["samples"], 9);
  EXPECT_EQ(out["notes"][0],
            "Sampled 9 frame(s); frame spans have ~10 frame resolution — verify edges with inspect_timeline.");
  ASSERT_GE(out["texts"].size(), 3u) << out.dump();
  for (const Json& t : out["texts"]) {
    EXPECT_EQ(t["startFrame"], 100);
    EXPECT_EQ(t["endFrame"], 190);
  }
  // At speed 2 the clip shows 6 s: the text leaves after the sample at 145
  // (source 3 - 0.1 s … the fifth sample reads 3.0 s, the blank page).
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips[1].speed = 2; });
  endTurn();
  const Json fast = scan("detect_sensitive_regions", {{"clipId", "scr"}, {"targets", {"text"}}});
  EXPECT_EQ(fast["samples"], 9);  // on both sides of the cut's key frame
  for (const Json& t : fast["texts"]) {
    EXPECT_EQ(t["startFrame"], 100) << t.dump();
    EXPECT_EQ(t["endFrame"], 140) << t.dump();  // last seen at 135, plus half a step
  }
}

TEST_F(LookScanToolTest, GlanceRefusalsAndEmptyScans) {
  const struct {
    Json args;
    std::string message;
  } cases[] = {
      {{{"trackIndex", -1}}, "Track index out of range: -1"},
      {{{"trackIndex", 4}}, "Track index out of range: 4"},
      {{{"track", 1}}, "detect_glances: unknown field(s) 'track'. Allowed: endFrame, startFrame, trackIndex."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused("detect_glances", c.args, c.message);
  }
  const Json none = R"({"candidates":[],"note":"No short glance-away moments found.","scannedSeconds":0,
                        "timing":"projectFrames"})"_json;
  EXPECT_EQ(scan("detect_glances", {{"trackIndex", 3}}), none);                 // an empty track
  EXPECT_EQ(scan("detect_glances", {{"trackIndex", "2"}}), none);               // audio only
  EXPECT_EQ(scan("detect_glances", {{"trackIndex", 1}, {"startFrame", 500}}), none);  // past the clip
  // Without clips there is no storyline.
  setTracks({trackOf("V1", ClipType::video), trackOf("A1", ClipType::audio)});
  endTurn();
  expectRefused("detect_glances", Json::object(), "No storyline video track to scan.");
}

// The scan reads a file whose name is not UTF-8 by the path the tool takes
// from its URL: the same samples as under a plain name.
TEST_F(LookScanToolTest, GlanceSamplesOfAFileNameThatIsNotUtf8) {
  const std::string odd = dir_.path().toStdString() + "/caf\xe9-\xff speaker.mp4";
  std::filesystem::copy_file(speaker_.toStdString(), odd);
  const std::string path = filename::localPath(filename::fileUrl(odd));
  const std::vector<GlanceDetector::Sample> samples = GlanceDetector::sample(path, 2, 3);
  EXPECT_EQ(samples.size(), GlanceDetector::sampleTimes(2, 3).size());
  EXPECT_EQ(samples, GlanceDetector::sample(speaker_.toStdString(), 2, 3));
}

TEST_F(LookScanToolTest, GlanceScanOfAFrontalSpeaker) {
  // The clip at 100 for 300 frames trimmed by 60: source 2 s to 12 s.
  const Json out = scan("detect_glances", {{"trackIndex", 1}, {"endFrame", 1000}});
  EXPECT_EQ(out["scannedSeconds"], 10);
  EXPECT_EQ(out["candidates"], Json::array());
  // "two" is no index: the storyline track (V1, the longest) is scanned.
  const Json storyline = scan("detect_glances", {{"trackIndex", "two"}, {"startFrame", 100}, {"endFrame", 190}});
  EXPECT_EQ(storyline["scannedSeconds"], 3);
}

}  // namespace
}  // namespace tremvalo::test
