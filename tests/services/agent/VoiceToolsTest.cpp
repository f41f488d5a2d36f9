// radio_voice, voice_dynamics and auto_enhance_voice through the executor
// on sources made at test time: espeak-ng speech, white noise, and copies
// whose container tag (or the processed-audio ledger) says what was baked
// into them already.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/models/MediaResolver.h"
#include "engine/audio/AudioEnhancer.h"
#include "engine/audio/ProcessedAudioProvenance.h"
#include "services/agent/ClipToolsFixture.h"

namespace tremvalo::test {
namespace {

// Runs a tool to its end, for at most two minutes, and returns what it wrote to stderr. The text
// after << is evaluated only when the check fails, so after a clean exit stderr is still unread
// and comes back whole; ffmpegLUFS depends on that. The checks are EXPECT, not ASSERT, because
// ASSERT needs a function that returns void.
QString run(const char* program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  EXPECT_TRUE(p.waitForFinished(120000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardError());
}

// The sound files are made once for the suite and shared, while the assets, the manifest and the
// timeline are set anew for each test. A test may therefore edit clips freely, but a file it adds
// to the folder stays there for the tests that follow.
class VoiceToolsTest : public ClipToolsTest {
 protected:
  static void SetUpTestSuite() {
    // Must come first: path() reads media_, and each command below calls path().
    media_ = new QTemporaryDir;
    // Stereo at 48 kHz, as the probe reads every source, so that ffmpeg's
    // meter and the probe measure the same signal.
    run("espeak-ng", {"-w", path("mono.wav"), "The quick brown fox jumps over the lazy dog. Sixty seven sheep."});
    run("sox", {path("mono.wav"), "-r", "48000", "-c", "2", path("speech.wav")});
    // Two seconds of a 440 Hz tone and two of silence, four in all, matching the 4.0 seconds the
    // assets declare.
    run("sox", {"-n", "-r", "48000", "-c", "2", path("clean.wav"), "synth", "2", "sine", "440", "pad", "0", "2"});
    // Four seconds of noise throughout, with no quiet stretch: the source for which
    // auto_enhance_voice plans denoise.
    run("sox", {"-n", "-r", "48000", "-c", "1", path("noisy.wav"), "synth", "4", "whitenoise", "vol", "0.3"});
    // Longer than the speech: the ledger knows files by size and date.
    run("sox", {path("speech.wav"), path("ledger.wav"), "vol", "0.9", "pad", "0", "0.5"});
    // Three AAC copies of the same speech that differ only in the chain named by their tag, so a
    // difference in how the tools treat them comes from the tag and not from the sound. Without
    // use_metadata_tags ffmpeg's MP4 muxer drops keys it does not know, and the copies would look
    // unprocessed.
    for (auto [file, chain] : {std::pair{"radio.m4a", "denoise+radio+loudnorm"}, std::pair{"levelled.m4a", "leveled"},
                               std::pair{"denoised.m4a", "denoise"}})
      run("ffmpeg", {"-v", "error", "-y", "-i", path("speech.wav"), "-c:a", "aac", "-metadata",
                     QString("global.quorvendale.tremvalo.audiochain=") + chain, "-movflags", "use_metadata_tags",
                     path(file)});
  }
  static void TearDownTestSuite() {
    // Deleting the QTemporaryDir also removes the folder and the files in it from disk.
    delete media_;
    media_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, while media_ is set.
  static QString path(const char* file) { return media_->filePath(file); }

  VoiceToolsTest() {
    // Only the ledger knows this copy went through the radio equaliser.
    ProcessedAudioLedger::shared().record(path("ledger.wav").toStdString(), {"radio"});
    std::vector<MediaAssetRef> assets;
    MediaManifest manifest;
    for (const char* file : {"speech.wav", "noisy.wav", "ledger.wav", "radio.m4a", "levelled.m4a", "denoised.m4a",
                             "clean.wav", "gone.wav"}) {
      // The file name serves as id, name and path, so a clip refers to its source by plain file
      // name. No step creates gone.wav: its asset points at a missing file, which the offline test
      // needs. The length is 4.0 for each asset, whatever the file really holds.
      assets.push_back(std::make_shared<MediaAsset>(file, QUrl::fromLocalFile(path(file)), ClipType::audio, file, 4.0));
      manifest.entries.push_back(assets.back()->toManifestEntry(std::nullopt));
    }
    vm().setMediaAssets(assets);
    vm().setMediaManifest(manifest);
    // The audio clips are 60 frames long and lie end to end: p at 0, p2 at 60, r at 120 and so on
    // to n at 480. speech.wav, radio.m4a and levelled.m4a have two clips each, so tests can tell
    // an answer given per clip from one given per source. v is there to be refused as a video
    // clip.
    setTracks({trackOf("V1", ClipType::video, {clipOf("v", ClipType::video, 0, 60)}),
               trackOf("A1", ClipType::audio,
                       {on("p", "speech.wav", 0), on("p2", "speech.wav", 60), on("r", "radio.m4a", 120),
                        on("r2", "radio.m4a", 180), on("l", "levelled.m4a", 240), on("l2", "levelled.m4a", 300),
                        on("d", "denoised.m4a", 360), on("g", "ledger.wav", 420), on("n", "noisy.wav", 480)})});
    endTurn();
  }
  ~VoiceToolsTest() override {
    // The edits start bakes on worker threads; they finish before the next test.
    QElapsedTimer waited;
    waited.start();
    // Runs the event loop instead of sleeping, so that whatever is queued to this thread is
    // delivered while it waits. After two minutes it gives up, and a bake that hangs cannot hang
    // the suite.
    while (!vm().denoiseInFlight().empty() && waited.elapsed() < 120000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  // Two overloads share this name: three arguments build a 60-frame audio clip, two ask whether an
  // effect is enabled.
  static Clip on(const char* id, const char* media, int64_t start) {
    Clip c = clipOf(id, ClipType::audio, start, 60);
    c.mediaRef = media;
    return c;
  }
  // The clip's first effect of the type, if any.
  std::optional<Effect> effect(const std::string& id, const std::string& type) {
    // Works on a copy of the clip, so the returned effect is a snapshot; ask again after each tool
    // call.
    const Clip c = clip(id);
    if (c.effects)
      for (const Effect& e : *c.effects)
        if (e.type == type) return e;
    return std::nullopt;
  }
  // False both when the effect is missing and when it is present but switched off. Where the
  // difference matters, tests also ask effect().has_value().
  bool on(const std::string& id, const std::string& type) {
    const auto e = effect(id, type);
    return e && e->enabled;
  }
  // Answers -1 when the clip has no such effect; the tools accept 0–1 only, so it cannot be
  // mistaken for a real amount.
  double amount(const std::string& id, const std::string& type) {
    const auto e = effect(id, type);
    return e ? *e->params.at("amount").value : -1;
  }
  static inline QTemporaryDir* media_ = nullptr;
};

// Not a printf format: radioSkip replaces the one %s by hand. The text opens with a colon because
// it follows the clip's label directly.
const std::string kRadioSkip =
    ": the source file already carries radio-processed audio (%s — a Tremvalo cloud render or re-imported export). A "
    "second radio pass would double the EQ (+6 dB @ 3 kHz, double highpass). Tell the user; pass force:true only if "
    "they explicitly insist after hearing this.";
// For example, label "clip g ('ledger.wav')" and chain "radio" give "Skipped clip g
// ('ledger.wav'): the source file already carries radio-processed audio (radio — …".
std::string radioSkip(const std::string& label, const std::string& chain) {
  std::string s = kRadioSkip;
  s.replace(s.find("%s"), 2, chain);
  return "Skipped " + label + s;
}
// Compared as a whole note, so a change of wording in the tool has to be repeated here.
const char* kRadioBake = "Radio voice bakes in the background; the preview picks it up automatically when it finishes.";
const char* kDynamicsBake =
    "Voice dynamics bakes in the background (de-esser → compressor → EQ → limiter, one chain); the preview picks it up "
    "automatically.";

TEST_F(VoiceToolsTest, VoiceSwitchRefusals) {
  const struct {
    const char* tool;
    // An empty clip list is written Json::array(), because bare braces would give a JSON null.
    // Some rows hold several faults at once, and the message they expect fixes which check comes
    // first. The integer -1 is reported back as -1.0.
    Json args;
    std::string message;
  } cases[] = {
      {"radio_voice", {{"clipIds", {"p"}}, {"amount", 1}}, "radio_voice: unknown field(s) 'amount'. Allowed: clipIds, enabled, force."},
      {"radio_voice", {{"clipIds", Json::array()}}, "clipIds is empty."},
      {"radio_voice", {{"clipIds", {"p", "zz"}}}, "Clip not found: zz"},
      {"radio_voice", {{"clipIds", {"v"}}}, "Clip v is a video clip; radio_voice needs an audio clip."},
      {"voice_dynamics", {{"clipIds", Json::array()}, {"deesser", 0.5}}, "clipIds is empty."},
      // The de-esser is checked first, and before the clips.
      {"voice_dynamics", {{"clipIds", {"zz"}}, {"deesser", 1.5}, {"compressor", -1}}, "deesser must be 0–1 (got 1.5)"},
      {"voice_dynamics", {{"clipIds", {"p"}}, {"compressor", -1}}, "compressor must be 0–1 (got -1.0)"},
      // The clips before the missing amounts.
      {"voice_dynamics", {{"clipIds", {"zz"}}}, "Clip not found: zz"},
      {"voice_dynamics", {{"clipIds", {"v"}}, {"deesser", 0.5}}, "Clip v is a video clip; voice_dynamics needs an audio clip."},
      {"voice_dynamics", {{"clipIds", {"p"}}}, "voice_dynamics: pass deesser and/or compressor (0–1)."},
      {"auto_enhance_voice", {{"clipIds", {"v"}}}, "Clip v is a video clip; auto_enhance_voice needs an audio clip."},
      {"auto_enhance_voice", {{"verify", "no"}}, "auto_enhance_voice.verify: expected Bool, got something else"},
  };
  for (const auto& c : cases) {
    // Names the failing row by the message it expects, as the rows have no other label.
    SCOPED_TRACE(c.message);
    expectRefused(c.tool, c.args, c.message);
  }
}

TEST_F(VoiceToolsTest, RadioVoiceGateForceAndOff) {
  // Tag, ledger, a denoise-only chain and a plain source.
  const Json out = expectStep("radio_voice", {{"clipIds", {"p", "r", "r2", "d", "g"}}}, "Radio Voice (Agent)");
  // The array is compared in order: one skip note for each refused clip, following the request,
  // then the bake note. Two clips of radio.m4a give two notes here, while voice_dynamics writes
  // one per source.
  EXPECT_EQ(out["notes"], Json::array({radioSkip("clip r ('radio.m4a')", "denoise+radio+loudnorm"),
                                       radioSkip("clip r2 ('radio.m4a')", "denoise+radio+loudnorm"),
                                       radioSkip("clip g ('ledger.wav')", "radio"), kRadioBake}));
  // d's source is tagged "denoise" only, which does not count as a radio pass, so it is switched
  // on like the plain p.
  for (const char* id : {"p", "d"}) EXPECT_TRUE(on(id, "audio.radioVoice")) << id;
  for (const char* id : {"r", "r2", "g"}) EXPECT_FALSE(on(id, "audio.radioVoice")) << id;

  // Already on: nothing is read or changed.
  EXPECT_EQ(text(call("radio_voice", {{"clipIds", {"p"}}})),
            R"({"alreadyInState":["p"],"changed":0,"notes":["Radio voice is already enabled on 1 clip(s) — nothing )"
            R"(to change; re-applying is never needed (the effect does not stack and bakes are cached)."]})");
  // A refused source only: the no-op answer lists it.
  EXPECT_EQ(Json::parse(text(call("radio_voice", {{"clipIds", {"r"}}})))["skippedClipIds"], Json::array({"r"}));

  // r was refused above and is still off, so force has something to change; the bypass note takes
  // the place of the skip note.
  const Json forced = expectStep("radio_voice", {{"clipIds", {"r"}}, {"force", true}}, "Radio Voice (Agent)");
  EXPECT_EQ(forced["notes"],
            Json::array({"force:true — provenance gate bypassed at explicit user request.", kRadioBake}));

  // p is on from the first step, while l never had the effect. Only p changes, and l is the one
  // counted as already off.
  const Json off = expectStep("radio_voice", {{"clipIds", {"p", "l"}}, {"enabled", false}}, "Disable Radio Voice (Agent)");
  EXPECT_EQ(off["notes"], Json::array({"Already off on 1 clip(s) — left untouched (re-applying changes nothing)."}));
  EXPECT_FALSE(on("p", "audio.radioVoice"));
  EXPECT_TRUE(effect("p", "audio.radioVoice").has_value());  // switched off, kept
}

TEST_F(VoiceToolsTest, VoiceDynamicsGateToleranceAndOff) {
  // The steps of this test build on each other: p's de-esser goes from 0.5 to 0.6, its compressor
  // from 0.4 to 0.7, and then both are switched off. Moving or dropping a step changes what the
  // later ones expect.
  const Json out = expectStep("voice_dynamics", {{"clipIds", {"p", "l", "l2", "r"}}, {"deesser", 0.5}},
                              "Voice Dynamics (Agent)");
  // One note for the levelled source however many clips use it; radio alone is no dynamics.
  EXPECT_EQ(out["notes"],
            Json::array({"Skipped source 'levelled.m4a': it already carries dynamics processing (leveled) — "
                         "compressing again makes voices pump and breathe. Tell the user; pass force:true only if they "
                         "explicitly insist.",
                         kDynamicsBake}));
  EXPECT_TRUE(on("p", "audio.deesser"));
  EXPECT_TRUE(on("r", "audio.deesser"));
  EXPECT_FALSE(on("l", "audio.deesser"));
  EXPECT_FALSE(effect("p", "audio.compressor").has_value());  // not asked for

  // Within 0.005 of the current amount: already there.
  EXPECT_EQ(text(call("voice_dynamics", {{"clipIds", {"p"}}, {"deesser", 0.503}})),
            R"({"alreadyInState":["p"],"changed":0,"notes":["Voice dynamics is already enabled on 1 clip(s) — )"
            R"(nothing to change; re-applying is never needed (the effect does not stack and bakes are cached)."]})");
  // A new amount on a stage that is on, then a stage that is off (gated, allowed), then the compressor alone.
  expectStep("voice_dynamics", {{"clipIds", {"p"}}, {"deesser", 0.6}}, "Voice Dynamics (Agent)");
  // The de-esser is already at 0.6, so the undo step comes from the compressor being added at 0.4.
  expectStep("voice_dynamics", {{"clipIds", {"p"}}, {"deesser", 0.6}, {"compressor", 0.4}}, "Voice Dynamics (Agent)");
  // Leaving out deesser means "leave it alone", not zero: p keeps 0.6 while its compressor moves
  // from 0.4 to 0.7. r gets a compressor without a skip note, although its chain includes
  // loudnorm.
  const Json both = expectStep("voice_dynamics", {{"clipIds", {"p", "r"}}, {"compressor", 0.7}}, "Voice Dynamics (Agent)");
  EXPECT_DOUBLE_EQ(amount("p", "audio.deesser"), 0.6);
  EXPECT_DOUBLE_EQ(amount("p", "audio.compressor"), 0.7);
  EXPECT_EQ(both["notes"], Json::array({kDynamicsBake}));

  // Forcing a levelled source writes no force note.
  const Json forced = expectStep("voice_dynamics", {{"clipIds", {"l"}}, {"compressor", 0.3}, {"force", true}},
                                 "Voice Dynamics (Agent)");
  EXPECT_EQ(forced["notes"], Json::array({kDynamicsBake}));

  // With enabled false the amount passed along is ignored: 0.9 is sent, yet 0.6 is still stored at
  // the end. p2 never had either stage and is the clip counted as already off.
  const Json off = expectStep("voice_dynamics", {{"clipIds", {"p", "p2"}}, {"enabled", false}, {"deesser", 0.9}},
                              "Disable Voice Dynamics (Agent)");
  EXPECT_EQ(off["notes"], Json::array({"Already off on 1 clip(s) — left untouched."}));
  EXPECT_FALSE(on("p", "audio.deesser"));
  EXPECT_FALSE(on("p", "audio.compressor"));
  EXPECT_DOUBLE_EQ(amount("p", "audio.deesser"), 0.6);  // the amount stays for next time
}

// Integrated loudness as ffmpeg's EBU R128 meter reads it.
double ffmpegLUFS(const QString& file) {
  // The meter writes its readings to ffmpeg's log on stderr, which run() returns. The log level
  // must stay at its default, since a quieter one would hide the readings.
  const QString log = run("ffmpeg", {"-nostats", "-i", file, "-af", "ebur128", "-f", "null", "-"});
  const auto all = QRegularExpression(R"(I:\s+(-?[0-9.]+) LUFS)").globalMatch(log);
  double last = 0;
  // The filter logs a running value again and again and the figure for the whole file in its
  // closing summary, so the last match is the one to keep. With no match the result is 0, which
  // the comparison with real speech would show up.
  for (auto it = all; it.hasNext();) last = it.next().captured(1).toDouble();
  return last;
}

TEST_F(VoiceToolsTest, AutoVoiceWithoutVerifyMeasuresPlansAndSetsTheOutput) {
  // Three clips but two sources, given in neither timeline nor name order: the answer is grouped
  // by source and sorted, radio.m4a before speech.wav.
  const Json out = expectStep("auto_enhance_voice", {{"clipIds", {"r", "p2", "p"}}, {"verify", false}},
                              "Auto Voice (Agent)");
  ASSERT_EQ(out["sources"].size(), 2u);
  // Sources in order of their media references; a baked one refused.
  EXPECT_EQ(out["sources"][0],
            Json({{"skipped", "джерело вже несе запечену обробку (denoise+radio+loudnorm) — сирого звуку в цьому "
                              "файлі немає. Додай оригінальний запис; force:true лише якщо користувач наполягає "
                              "(radio-EQ тоді все одно не подвоїться — passthrough)."},
                  {"source", "radio.m4a"}}));
  const Json& speech = out["sources"][1];
  EXPECT_EQ(speech["mediaRef"], "speech.wav");
  // Two separate meters read the same file, so they are held to within 0.5 LUFS of each other and
  // not to equality.
  EXPECT_NEAR(speech["measured"]["lufs"].get<double>(), ffmpegLUFS(path("speech.wav")), 0.5);
  EXPECT_TRUE(speech["measured"]["analyzedSeconds"].is_number_integer());
  EXPECT_NE(speech["chain"].get<std::string>().find("radio EQ → loudnorm -14 LUFS"), std::string::npos);
  // Counts clips, not sources: p and p2 both play speech.wav, and r was refused.
  EXPECT_EQ(out["changed"], 2);
  EXPECT_EQ(out["outputLoudnessLUFS"], -14);
  EXPECT_EQ(out["notes"],
            Json::array({"Гучність виходу: -14 LUFS (еталон бренду) — діє на прев'ю і експорт однаково.",
                         "Бейк іде у фоні; прев'ю підхопить його автоматично. Експорт дочекається кешу сам."}));
  for (const char* id : {"p", "p2"}) EXPECT_TRUE(on(id, "audio.radioVoice")) << id;
  EXPECT_FALSE(on("r", "audio.radioVoice"));
  // The call sets the project's output loudness as well as the clips' effects.
  EXPECT_TRUE(vm().loudnessNormalizationEnabled());
  EXPECT_DOUBLE_EQ(vm().outputLoudnessTargetLUFS(), -14);

  // Forced, the baked source is measured and planned too.
  const Json forced = expectStep("auto_enhance_voice", {{"clipIds", {"r"}}, {"verify", false}, {"force", true}},
                                 "Auto Voice (Agent)");
  EXPECT_EQ(forced["sources"][0]["mediaRef"], "radio.m4a");
  // Already at -14: no loudness note.
  EXPECT_EQ(forced["notes"].size(), 1u);
}

TEST_F(VoiceToolsTest, AutoVoiceOfflineAndTargetWithinTolerance) {
  vm().setLoudnessNormalizationEnabled(true);
  // Differs from the -14 target by 0.04. The answer must carry no loudness note, and the value
  // must still read -14.04 afterwards, not rounded to -14.
  vm().setOutputLoudnessTargetLUFS(-14.04);
  setTracks({trackOf("A1", ClipType::audio, {on("o", "gone.wav", 0)})});
  endTurn();
  // The state before the call; the comparison after it shows that an answer with "changed":0 left
  // no edit behind.
  const std::string before = json();
  EXPECT_EQ(text(call("auto_enhance_voice", Json::object())),
            R"x({"changed":0,"notes":["Жодного джерела не оброблено — див. причини по кожному."],)x"
            R"x("sources":[{"skipped":"файл недоступний (offline)","source":"gone.wav"}]})x");
  EXPECT_EQ(json(), before);
  EXPECT_DOUBLE_EQ(vm().outputLoudnessTargetLUFS(), -14.04);

  // Audio only on video tracks: nothing to master.
  setTracks({trackOf("V1", ClipType::video, {clipOf("v", ClipType::video, 0, 60)})});
  endTurn();
  // Without clipIds the tool looks for audio clips on the timeline itself; here it finds only a
  // video clip, and that is an error, unlike the offline source above.
  expectRefused("auto_enhance_voice", Json::object(),
                "auto_enhance_voice: на таймлайні немає аудіо-кліпів. Передай clipIds або додай звук.");
}

TEST_F(VoiceToolsTest, AutoVoiceVerifiesEachBake) {
  // Loudness is put at the target beforehand, so no loudness note joins the answer and the count
  // of one note below holds.
  vm().setLoudnessNormalizationEnabled(true);
  vm().setOutputLoudnessTargetLUFS(-14);
  setTracks({trackOf("A1", ClipType::audio, {on("p", "clean.wav", 0), on("n", "noisy.wav", 60)})});
  endTurn();
  // No verify argument is passed, and the answer still carries measurements taken after the bake:
  // verifying is the default, and the call returns once the bakes are done.
  ToolResult r = call("auto_enhance_voice", Json::object());
  ASSERT_FALSE(r.isError) << text(r);
  const Json out = Json::parse(text(r));
  ASSERT_EQ(out["sources"].size(), 2u);
  // The noisy source plans denoise; no speech-enhancement model ships, so
  // it bakes through the spectral suppressor and is measured again.
  EXPECT_EQ(out["sources"][1]["mediaRef"], "noisy.wav");
  // ASSERT, because the later checks mean little if the bake was not measured again.
  ASSERT_TRUE(out["sources"][1].contains("afterBake")) << out.dump();
  EXPECT_TRUE(on("n", "audio.denoise"));
  // The clean recording needs no denoise: it bakes through the radio chain
  // and is measured again.
  EXPECT_EQ(out["sources"][0]["mediaRef"], "clean.wav");
  EXPECT_FALSE(on("p", "audio.denoise"));
  ASSERT_TRUE(out["sources"][0].contains("afterBake")) << out.dump();
  EXPECT_TRUE(out["sources"][0]["afterBake"].contains("lufs"));
  const Json& notes = out["notes"];
  ASSERT_EQ(notes.size(), 1u) << notes.dump();
  EXPECT_EQ(notes[0], "Бейк завершено і перевірено виміром — прев'ю вже грає готовий ланцюг; експорт використовує ТОЙ "
                      "САМИЙ кеш (WYSIWYG).");
  EXPECT_EQ(undoName(), "Auto Voice (Agent)");
}

// Bakes that cannot be written are never reported as baked and verified.
TEST_F(VoiceToolsTest, AutoVoiceNamesTheBakesItCouldNotVerify) {
  // A file of its own: noisy.wav may already have been baked by an earlier test in the same
  // folder, and a finished bake would defeat the blocked path below.
  run("sox", {"-n", "-r", "48000", "-c", "1", path("fresh.wav"), "synth", "3.5", "whitenoise", "vol", "0.3"});
  // The setters take whole lists, so the current ones are copied, extended by one entry and set
  // again.
  std::vector<MediaAssetRef> assets = vm().mediaAssets();
  assets.push_back(std::make_shared<MediaAsset>("fresh.wav", QUrl::fromLocalFile(path("fresh.wav")), ClipType::audio,
                                                "fresh.wav", 3.5));
  MediaManifest manifest = vm().mediaManifest();
  manifest.entries.push_back(assets.back()->toManifestEntry(std::nullopt));
  vm().setMediaAssets(assets);
  vm().setMediaManifest(manifest);
  setTracks({trackOf("A1", ClipType::audio, {on("f", "fresh.wav", 0)})});
  endTurn();
  // A folder where the denoised copy would go: its bake cannot be written.
  const std::optional<std::string> wet = AudioEnhancer::outputPath(path("fresh.wav").toStdString(), "fresh.wav");
  ASSERT_TRUE(wet);
  // The folder takes the exact name of the output file, and the "kept" folder inside makes it
  // non-empty, so a rename over it or a plain removal fails too.
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(*wet) + "/kept"));
  ToolResult r = call("auto_enhance_voice", Json::object());
  // A bake that fails is not a failed call: the effects are applied, and the notes tell what is
  // not ready.
  ASSERT_FALSE(r.isError) << text(r);
  const Json notes = Json::parse(text(r))["notes"];
  ASSERT_FALSE(notes.empty());
  bool toldNotReady = false;
  for (const Json& n : notes) {
    const std::string note = n.get<std::string>();
    toldNotReady |= note.find("ефекти застосовані, але їхній бейк не готовий і не перевірений") != std::string::npos;
    // Checked on each note: none may say that the bake is finished, nor, in the next check, that
    // it will still complete by itself.
    EXPECT_EQ(note.find("Бейк завершено"), std::string::npos) << note;
    EXPECT_EQ(note.find("допечеться"), std::string::npos) << note;
  }
  EXPECT_TRUE(toldNotReady) << notes.dump();
  // The closing note counts sources: one was processed and that one went unverified, hence 1 of 1.
  EXPECT_EQ(notes.back(), "Бейк перевірено не для всіх джерел (1 з 1 без перевірки) — див. нотатки вище.");
}

}  // namespace
}  // namespace tremvalo::test
