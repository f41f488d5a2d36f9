// Work started by hand on a sound file that sits on a mount that stopped
// answering: every open and stat of it is held in the kernel (a seccomp
// filter, see support/HeldOpens.h). Captions, sync, voice enhancement and
// the output loudness reach the file only through the media reads, so the
// window's loop goes on turning, each says at the bound that the file does
// not answer, and the project keeps what it had.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <chrono>
#include <filesystem>
#include <string>

#include "ExecutorFixture.h"
#include "core/platform/async/MediaReads.h"
#include "engine/audio/AudioEnhancer.h"
#include "support/HeldOpens.h"
#include "support/LoopTurns.h"

namespace tremvalo::test {
namespace {

namespace fs = std::filesystem;

const std::string kWords = "The media file did not answer within 15 s: stalled.wav. Its disk or network mount may "
                           "have stopped answering; try again once it answers.";

// A package with two sounds on two audio tracks: "held" plays
// media/stalled.wav, whose reads are held once install() ran; "fine"
// plays media/fine.wav.
class HeldSources : public ExecutorTest {
 protected:
  HeldSources() {
    fs::create_directories(package() / "media");
    vm().setProjectURL(QUrl::fromLocalFile(QString::fromStdString(package().string())));
    MediaManifest manifest;
    std::vector<MediaAssetRef> assets;
    for (const auto& [id, name] : {std::pair{"HELD", "stalled.wav"}, std::pair{"FINE", "fine.wav"}}) {
      const fs::path file = package() / "media" / name;
      QProcess p;
      p.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                         "sine=frequency=440:duration=2", QString::fromStdString(file.string())});
      EXPECT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0);
      MediaManifestEntry e;
      e.id = id;
      e.name = name;
      e.type = ClipType::audio;
      e.duration = 2;
      e.source = MediaSource::project(std::string("media/") + name);
      manifest.entries.push_back(e);
      assets.push_back(std::make_shared<MediaAsset>(e, QUrl::fromLocalFile(QString::fromStdString(file.string()))));
    }
    vm().setMediaManifest(manifest);
    vm().setMediaAssets(assets);
    Clip held = clipOf("held", ClipType::audio, 0, 50), fine = clipOf("fine", ClipType::audio, 0, 50);
    held.mediaRef = "HELD";
    fine.mediaRef = "FINE";
    setTracks({trackOf("A1", ClipType::audio, {held}), trackOf("A2", ClipType::audio, {fine})});
    endTurn();
  }
  fs::path package() const { return fs::path(dir_.path().toStdString()) / "Open.tremvalo"; }

 private:
  QTemporaryDir dir_;
};

// The agent's tools for the four operations and a multicam group's sync
// (the window's caption tab and Synchronize menu run the same session
// calls): each answers with the
// words at the bound, the loop turned meanwhile, and the timeline and the
// undo history are as they were.
TEST_F(HeldSources, AgentWorkOnAFileThatNeverAnswersIsRefusedAtTheBound) {
  if (const std::string why = testsupport::held_opens::install("stalled.wav"); !why.empty()) GTEST_SKIP() << why;
  testsupport::held_opens::Watchdog watchdog(std::chrono::seconds(120));
  const struct {
    const char* tool;
    Json args;
    std::string answer;
  } rows[] = {
      {"add_captions", Json::object(), kWords},
      {"sync_clips", {{"referenceClipId", "fine"}, {"targetClipId", "held"}, {"mode", "audio"}}, "sync_clips: " + kWords},
      {"auto_enhance_voice", Json::object(), kWords},
      {"manage_multicam",
       {{"create", {{"members", {{{"mediaRef", "FINE"}, {"kind", "mic"}}, {{"mediaRef", "HELD"}, {"kind", "mic"}}}}}}},
       kWords},
  };
  const std::string before = json();
  for (const auto& row : rows) {
    testsupport::LoopTurns turns;
    const ToolResult r = call(row.tool, row.args);
    EXPECT_TRUE(r.isError) << row.tool;
    EXPECT_EQ(r.firstText(), row.answer) << row.tool;
    EXPECT_GT(turns.count(), 50) << row.tool << ": the loop turned while the read was held";
    EXPECT_EQ(json(), before) << row.tool;
    EXPECT_FALSE(undo().canUndo()) << row.tool;
    EXPECT_FALSE(vm().loudnessNormalizationEnabled()) << row.tool;
  }
  EXPECT_FALSE(watchdog.fired()) << "a call waited on the held file";
  testsupport::held_opens::release();
  EXPECT_TRUE(async::media_reads::settle(std::chrono::seconds(10)));
}

// The inspector's denoise switch on the held clip, with the output
// loudness on: the switch is the user's step, the loudness key and the
// preview's refresh touch no file, the bake gives up at the bound with the
// words in a toast and its key failed, and no baked file is written.
TEST_F(HeldSources, AVoiceBakeOfAFileThatNeverAnswersFailsAtTheBound) {
  if (const std::string why = testsupport::held_opens::install("stalled.wav"); !why.empty()) GTEST_SKIP() << why;
  testsupport::held_opens::Watchdog watchdog(std::chrono::seconds(60));
  testsupport::LoopTurns turns;
  command([&] { vm().setDenoise({"held"}, true, 0.5, "Enable Denoise"); });
  EXPECT_EQ(undoName(), "Enable Denoise");
  const std::string key = "HELD|" + clip("held").voiceChain().cacheSuffix();
  EXPECT_TRUE(vm().denoiseInFlight().contains(key));
  ASSERT_TRUE(call("set_output_loudness", {{"targetLUFS", -14}}).isError == false);
  EXPECT_TRUE(vm().loudnessNormalizationEnabled());
  const std::string stateKey = vm().audioStateKey();

  ASSERT_TRUE(QTest::qWaitFor([&] { return vm().denoiseFailed().contains(key); }, 40000));
  EXPECT_FALSE(watchdog.fired()) << "the window's thread waited on the held file";
  EXPECT_GT(turns.count(), 50) << "the loop turned while the read was held";
  EXPECT_TRUE(vm().denoiseInFlight().empty());
  ASSERT_TRUE(vm().mediaPanelToast());
  EXPECT_EQ(vm().mediaPanelToast()->message, kWords);
  EXPECT_EQ(vm().audioStateKey(), stateKey) << "nothing was baked";

  testsupport::held_opens::release();
  EXPECT_TRUE(async::media_reads::settle(std::chrono::seconds(10)));
  const std::optional<std::string> baked =
      AudioEnhancer::outputPath((package() / "media" / "stalled.wav").string(), "HELD");
  ASSERT_TRUE(baked);
  EXPECT_FALSE(fs::exists(*baked));
}

}  // namespace
}  // namespace tremvalo::test
