// detect_beats through the executor on a session whose visual cache holds
// the real beat store: a 120 bpm click and a plain tone made by sox, and
// accented clicks whose downbeats come from the model-less road.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <filesystem>

#include "core/models/MediaAsset.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/defaults/UserDefaults.h"
#include "engine/beats/BeatStore.h"
#include "services/agent/tools/ToolExecutor.h"

namespace tremvalo::test {
namespace {

class BeatCache : public MediaVisualCache, public BeatStoreOwner {
 public:
  BeatStore& beatStore() override { return store; }
  BeatStore store;
};

class BeatToolTest : public ::testing::Test {
 protected:
  BeatToolTest() : defaults_(dir_.filePath("preferences.json")), vm_(services()) {
    sox("click.wav", {"synth", "0.02", "sine", "1000", "pad", "0", "0.48", "repeat", "39"});
    sox("tone.wav", {"synth", "20", "sine", "440"});
    auto asset = [&](const char* id, const char* file, ClipType type, double duration) {
      return std::make_shared<MediaAsset>(id, QUrl::fromLocalFile(dir_.filePath(file)), type, id, duration);
    };
    auto silent = asset("silent", "click.wav", ClipType::video, 20);
    silent->setHasAudio(false);
    vm_.setMediaAssets({asset("click", "click.wav", ClipType::audio, 20), asset("tone", "tone.wav", ClipType::audio, 20),
                        silent, asset("pic", "click.wav", ClipType::image, 0), asset("gone", "gone.wav", ClipType::audio, 5)});
  }
  void sox(const char* file, QStringList effects) {
    QProcess p;
    p.start("sox", QStringList{"-n", "-r", "22050", "-c", "1", dir_.filePath(file)} + effects);
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  }
  // The session's only asset: `id`, an audio file that ffmpeg's `lavfi` source makes.
  void soundOf(const char* id, const char* lavfi, double duration) {
    const QString file = dir_.filePath(QString(id) + ".wav");
    QProcess ff;
    ff.start("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", lavfi, file});
    ASSERT_TRUE(ff.waitForFinished(30000) && ff.exitCode() == 0) << ff.readAllStandardError().toStdString();
    vm_.setMediaAssets({std::make_shared<MediaAsset>(id, QUrl::fromLocalFile(file), ClipType::audio, id, duration)});
  }
  ToolResult call(Json args) {
    auto task = executor_.execute("detect_beats", std::move(args));
    return QCoro::waitFor(task);
  }
  static std::string text(const ToolResult& r) { return r.content.empty() ? "" : r.content.front().text; }
  SessionServices services() {
    SessionServices s;
    s.defaults = &defaults_;
    s.mediaVisualCache = std::make_unique<BeatCache>();
    return s;
  }

  QTemporaryDir dir_;
  UserDefaults defaults_;
  EditorViewModel vm_;
  ToolExecutor executor_{&vm_};
};

TEST_F(BeatToolTest, ClickTrackTempoWindowsAndRefusals) {
  const ToolResult r = call({{"mediaRef", "click"}});
  ASSERT_FALSE(r.isError) << text(r);
  const Json all = Json::parse(text(r));
  EXPECT_NEAR(all["bpm"].get<double>(), 120, 1) << all.dump();
  EXPECT_FALSE(all.contains("tempos")) << all.dump();  // one steady tempo
  EXPECT_EQ(all["units"], "source seconds — multiply by fps for frame values");
  ASSERT_GE(all["beats"].size(), 30u);
  // The store keeps what it found for the timeline's marks.
  EXPECT_NE(dynamic_cast<BeatCache&>(vm_.mediaVisualCache()).store.analysis("click"), nullptr);

  // A window of two beats has no tempo; both ends are inclusive.
  const double first = all["beats"][4], second = all["beats"][5];
  const Json two = Json::parse(text(call({{"mediaRef", "click"}, {"startSeconds", first}, {"endSeconds", second}})));
  EXPECT_EQ(two["beats"], Json::array({first, second}));
  EXPECT_FALSE(two.contains("bpm"));
  const Json clamped = Json::parse(text(call({{"mediaRef", "click"}, {"startSeconds", -3}, {"endSeconds", 4}})));
  EXPECT_LE(clamped["beats"].back().get<double>(), 4);

  const struct {
    Json args;
    std::string message;
  } cases[] = {
      {{{"mediaRef", "click"}, {"startSeconds", 70}}, "Invalid time range [70.0, 20.0] for media of duration 20.0s"},
      {{{"media", "click"}}, "detect_beats: unknown field(s) 'media'. Allowed: endSeconds, mediaRef, startSeconds."},
      {Json::object(), "Missing required argument: mediaRef"},
      {{{"mediaRef", "nope"}}, "Media asset not found: nope"},
      {{{"mediaRef", "silent"}}, "detect_beats needs audio: silent is video with no audio track."},
      {{{"mediaRef", "pic"}}, "detect_beats needs audio: pic is image."},
      {{{"mediaRef", "gone"}}, "Media file not on disk: gone.wav"},
  };
  for (const auto& c : cases) {
    const ToolResult refused = call(c.args);
    EXPECT_TRUE(refused.isError);
    EXPECT_EQ(text(refused), c.message);
  }
}

TEST_F(BeatToolTest, AccentedClicksGiveDownbeatsNamedByTheirRoad) {
  // 120 bpm, every fourth click a louder 150 Hz thump.
  soundOf("acc", "aevalsrc=if(lt(mod(t\\,0.5)\\,0.03)\\,exp(-mod(t\\,0.5)*120)*if(eq(mod(floor(t/0.5+0.001)\\,4)"
                 "\\,0)\\,0.9*sin(2*PI*150*t)\\,0.3*sin(2*PI*2000*t))\\,0):s=22050:d=20",
          20);
  const ToolResult r = call({{"mediaRef", "acc"}});
  ASSERT_FALSE(r.isError) << text(r);
  const Json out = Json::parse(text(r));
  EXPECT_EQ(out["method"], "без моделі: долі за сплесками, сильні долі за акцентами");
  ASSERT_TRUE(out.contains("downbeats")) << out.dump();
  EXPECT_EQ(out["beats"][0], 0.0);
  for (const Json& t : out["downbeats"]) EXPECT_NEAR(std::fmod(t.get<double>() + 0.02, 2.0), 0.02, 0.021) << t;
  EXPECT_GE(out["downbeats"].size(), 9u);
}

TEST_F(BeatToolTest, ATempoThatChangesIsGivenSectionBySection) {
  // Clicks at 100 bpm for 15 s, 132 for 15 s, then 84.
  soundOf("tempos",
          "aevalsrc=st(0\\,if(lt(t\\,15)\\,t*5/3\\,if(lt(t\\,30)\\,25+2.2*(t-15)\\,58+1.4*(t-30))))*0+"
          "if(lt(ld(0)-floor(ld(0))\\,0.06)\\,exp(-(ld(0)-floor(ld(0)))*90)*sin(2*PI*1000*t)\\,0):s=22050:d=45",
          45);
  const ToolResult r = call({{"mediaRef", "tempos"}});
  ASSERT_FALSE(r.isError) << text(r);
  const Json out = Json::parse(text(r));
  ASSERT_TRUE(out.contains("tempos")) << out.dump();
  ASSERT_EQ(out["tempos"].size(), 3u) << out.dump();
  const double starts[] = {0, 15, 30}, tempos[] = {100, 132, 84};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(out["tempos"][i]["start"].get<double>(), starts[i], 1.3) << out["tempos"].dump();
    EXPECT_NEAR(out["tempos"][i]["bpm"].get<double>(), tempos[i], 1.5) << out["tempos"].dump();
    EXPECT_LT(out["tempos"][i]["start"].get<double>(), out["tempos"][i]["end"].get<double>());
  }
  // Within one section the window has one tempo.
  const Json fast = Json::parse(text(call({{"mediaRef", "tempos"}, {"startSeconds", 17}, {"endSeconds", 28}})));
  EXPECT_FALSE(fast.contains("tempos")) << fast.dump();
  EXPECT_NEAR(fast["bpm"].get<double>(), 132, 1.5) << fast.dump();
}

// A file whose name is not UTF-8 is read by its own bytes: the same beats
// as under a plain name.
TEST_F(BeatToolTest, AFileNameThatIsNotUtf8GivesTheSameBeats) {
  const std::string odd = dir_.path().toStdString() + "/caf\xe9-\xff\xfe.wav";
  std::filesystem::copy_file(dir_.filePath("click.wav").toStdString(), odd);
  std::vector<MediaAssetRef> assets = vm_.mediaAssets();
  assets.push_back(std::make_shared<MediaAsset>("odd", filename::fileUrl(odd), ClipType::audio, "odd", 20));
  vm_.setMediaAssets(assets);
  const ToolResult plain = call({{"mediaRef", "click"}});
  const ToolResult r = call({{"mediaRef", "odd"}});
  ASSERT_FALSE(r.isError) << text(r);
  EXPECT_EQ(Json::parse(text(r))["beats"], Json::parse(text(plain))["beats"]);
}

TEST_F(BeatToolTest, ToneHasNoBeatsWhateverTheWindow) {
  const ToolResult r = call({{"mediaRef", "tone"}, {"startSeconds", 70}});
  EXPECT_FALSE(r.isError);
  EXPECT_EQ(text(r), R"({"beats":[],"note":"No beats found — the audio may lack rhythmic content."})");
}

}  // namespace
}  // namespace tremvalo::test
