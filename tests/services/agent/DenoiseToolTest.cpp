// denoise_audio through the executor: sources made by sox and ffmpeg at
// test time (a noisy one, a clean one with silence, one whose container
// tag says it was already cleaned), gated, forced and switched off.
#include <QProcess>
#include <QTemporaryDir>

#include "services/agent/ClipToolsFixture.h"

namespace tremvalo::test {
namespace {

// Generates three recordings, puts them on audio clips and follows the denoise effect through its
// gates. A recording is skipped when its measured floor is already low or when its container tag
// names earlier processing, and force passes both gates. The main test is one sequence on the same
// clips: denoise, repeat, change the strength, force, then switch off, each call relying on the
// state the last one left. denoised() reads that state from the clips, and the notes explain each
// skip.
class DenoiseToolTest : public ClipToolsTest {
 protected:
  DenoiseToolTest() {
    run("sox", {"-n", "-r", "48000", "-c", "1", path("noisy.wav"), "synth", "4", "whitenoise", "vol", "0.3"});
    // A two-second tone is followed by two seconds of silence, and that silent stretch is what
    // gives the clean file its low floor.
    run("sox", {"-n", "-r", "48000", "-c", "1", path("clean.wav"), "synth", "2", "sine", "440", "pad", "0", "2"});
    // This reads noisy.wav and so has to follow the first sox run. use_metadata_tags makes the
    // muxer keep a key it does not know; without it the tag would be lost and the clip would not
    // be skipped for it.
    run("ffmpeg", {"-v", "error", "-y", "-i", path("noisy.wav"), "-c:a", "aac", "-metadata",
                   "global.quorvendale.tremvalo.audiochain=deepclean", "-movflags", "use_metadata_tags",
                   path("tagged.m4a")});
    std::vector<MediaAssetRef> assets;
    for (const char* file : {"noisy.wav", "clean.wav", "tagged.m4a"})
      assets.push_back(std::make_shared<MediaAsset>(file, QUrl::fromLocalFile(path(file)), ClipType::audio, file, 4.0));
    vm().setMediaAssets(assets);
    MediaManifest manifest;
    for (const auto& a : assets) manifest.entries.push_back(a->toManifestEntry(std::nullopt));
    vm().setMediaManifest(manifest);
    auto audio = [](const char* id, const char* media, int64_t start) {
      Clip c = clipOf(id, ClipType::audio, start, 60);
      c.mediaRef = media;
      return c;
    };
    setTracks({trackOf("V1", ClipType::video, {clipOf("v", ClipType::video, 0, 60)}),
               trackOf("A1", ClipType::audio,
                       {audio("n", "noisy.wav", 0), audio("c", "clean.wav", 60), audio("c2", "clean.wav", 120),
                        audio("t", "tagged.m4a", 180)})});
    endTurn();
  }
  QString path(const char* file) const { return dir_.filePath(file); }
  // A failed ASSERT leaves only this function, so the constructor carries on with the next
  // command.
  static void run(const char* program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  }
  bool denoised(const std::string& id) {
    const Clip c = clip(id);
    // A disabled denoise effect counts as not denoised.
    return c.effects && std::any_of(c.effects->begin(), c.effects->end(),
                                    [](const Effect& e) { return e.type == "audio.denoise" && e.enabled; });
  }
  QTemporaryDir dir_;
};

TEST_F(DenoiseToolTest, Refusals) {
  // The rows with two faults fix the order of the checks: empty ids come before the strength of 5,
  // the strength of 1.2 before the unknown zz, and the unknown zz before v's wrong type.
  const struct {
    Json args;
    std::string message;
  } cases[] = {
      {{{"clipIds", Json::array()}, {"strength", 5}}, "clipIds is empty."},
      {{{"clipIds", {"zz"}}, {"strength", 1.2}}, "strength must be 0–1 (got 1.2)"},
      {{{"clipIds", {"zz", "v"}}}, "Clip not found: zz"},
      {{{"clipIds", {"v"}}}, "Clip v is a video clip; denoise_audio needs an audio clip."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused("denoise_audio", c.args, c.message);
  }
}

TEST_F(DenoiseToolTest, GateForceAlreadyAndOff) {
  // Skipped clips do not fail the call: n is denoised, the other three are left alone, and it is
  // still one step.
  const Json out = expectStep("denoise_audio", {{"clipIds", {"n", "c", "c2", "t"}}}, "Denoise Audio (Agent)");
  EXPECT_TRUE(denoised("n"));
  EXPECT_FALSE(denoised("c"));
  EXPECT_FALSE(denoised("t"));
  // The skips come in clip order, each with its own note even though c and c2 share one source,
  // and the bake note follows. The measured -90.0 lies below the limit of -60.
  EXPECT_EQ(out["notes"],
            Json::array({"Skipped clip c ('clean.wav'): measured noise floor -90.0 dBFS is at or below -60 — the "
                         "recording is already clean, denoise would degrade the voice, not help. Tell the user; pass "
                         "force:true only if they explicitly insist.",
                         "Skipped clip c2 ('clean.wav'): measured noise floor -90.0 dBFS is at or below -60 — the "
                         "recording is already clean, denoise would degrade the voice, not help. Tell the user; pass "
                         "force:true only if they explicitly insist.",
                         "Skipped clip t ('tagged.m4a'): the source file already carries processed audio (deepclean) "
                         "— denoising it again would only add artifacts. Tell the user; pass force:true only if they "
                         "explicitly insist after hearing this.",
                         "Denoise bakes in the background (без моделі: спектральне шумозниження); "
                         "the preview picks it up automatically when it finishes."}));

  // Within the tolerance of the current mix: nothing to do.
  const ToolResult same = call("denoise_audio", {{"clipIds", {"n"}}, {"strength", 0.603}});
  EXPECT_EQ(text(same), R"({"alreadyInState":["n"],"changed":0,"notes":["Denoise is already enabled on 1 clip(s) — )"
                        R"(nothing to change; re-applying is never needed (the effect does not stack and bakes are )"
                        R"(cached)."]})");
  // Re-balancing an existing denoise is never gated; forcing passes the gate.
  expectStep("denoise_audio", {{"clipIds", {"n"}}, {"strength", 0.9}}, "Denoise Audio (Agent)");
  // t was skipped above because of its tag, so only force can explain that it is denoised now.
  const Json forced = expectStep("denoise_audio", {{"clipIds", {"t"}}, {"force", true}}, "Denoise Audio (Agent)");
  EXPECT_EQ(forced["notes"][0], "force:true — measurement and provenance gates were bypassed at explicit user request.");
  EXPECT_TRUE(denoised("t"));

  // c carries no denoise at this point, so the step comes from n alone.
  expectStep("denoise_audio", {{"clipIds", {"n", "c"}}, {"enabled", false}, {"force", true}}, "Disable Denoise (Agent)");
  EXPECT_FALSE(denoised("n"));
  // With c as the only target nothing is left to switch off, and the call reports that without a
  // change.
  EXPECT_EQ(text(call("denoise_audio", {{"clipIds", {"c"}}, {"enabled", false}})),
            R"({"alreadyInState":["c"],"changed":0,"notes":["Denoise is already off on 1 clip(s) — nothing to )"
            R"(change; re-applying is never needed (the effect does not stack and bakes are cached)."]})");
}

}  // namespace
}  // namespace tremvalo::test
