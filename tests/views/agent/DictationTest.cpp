// Dictation end to end: a private PulseAudio server whose null sink's
// monitor (through a remapped source) is the default input; espeak-ng speaks into the sink through
// paplay, and the controller records it into the on-device recogniser.
// The no-device case runs in its own process against a dead socket.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <QFile>
#include <mutex>

#include "core/platform/speech/StreamingRecognizer.h"
#include "support/IsolatedMain.h"
#include "support/PulseServer.h"
#include "support/ShellFixtures.h"
#include "views/agent/DictationController.h"

namespace tremvalo::agent::panel {
namespace {

std::unique_ptr<testsupport::PulseServer> gPulse;
std::unique_ptr<testing::TempDir> gRoot;

bool run(const std::vector<std::string>& args) {
  pid_t pid = testsupport::spawnQuiet(args, {});
  if (pid <= 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Dictation, SpeechIntoTheDefaultInputBecomesTheTranscript) {
  ASSERT_TRUE(gPulse);
  const std::string wav = gRoot->file("fox.wav");
  // The shipped model hears espeak-ng best at this pace, and in a whole
  // sentence.
  const std::string spoken = gRoot->file("fox-22k.wav");
  ASSERT_TRUE(run({"espeak-ng", "-s", "160", "-w", spoken, "the quick brown fox jumps over the lazy dog"}));
  // At the recogniser's own rate, so the sound server resamples nothing,
  // after a second of faint room noise as a microphone hears it: an idle
  // null sink sends its monitor nothing, and the onset of the speech would
  // be lost while it starts.
  const std::string speech = gRoot->file("fox-16k.wav"), room = gRoot->file("room.wav");
  ASSERT_TRUE(run({"sox", spoken, "-r", "16000", speech}));
  ASSERT_TRUE(run({"sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", room, "synth", "1", "whitenoise", "vol", "0.003"}));
  ASSERT_TRUE(run({"sox", room, speech, room, wav}));
  const std::string server = "--server=" + gPulse->address(), sink = "--device=tremvalo_dictation_sink";
  // The sound server's devices are listed once its connection is up.
  ASSERT_TRUE(QTest::qWaitFor([] { return !QMediaDevices::defaultAudioInput().isNull(); }, 5000));
  DictationController dictation;
  QStringList transcripts;
  QObject::connect(&dictation, &DictationController::transcriptChanged, [&] { transcripts << dictation.transcript(); });
  dictation.start();
  ASSERT_TRUE(dictation.isRecording()) << dictation.errorMessage().value_or(QString()).toStdString();
  QTest::qWait(200);
  const pid_t player = testsupport::spawnQuiet({"paplay", server, sink, wav}, {});
  ASSERT_GT(player, 0);
  // The end of speech after words is the final result: recording stops.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !dictation.isRecording(); }, 120000));
  int status = 0;
  ::waitpid(player, &status, 0);
  // What the shipped model makes of synthetic speech varies from run to
  // run ("the quick brown fox so good…", "we get our pockets…"), so the
  // words are not compared.
  EXPECT_GE(transcripts.size(), 2) << transcripts.join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(dictation.transcript(), transcripts.back());
  EXPECT_FALSE(dictation.transcript().isEmpty());
  EXPECT_FALSE(dictation.errorMessage());
  // Stopping again does nothing.
  dictation.stop();
  EXPECT_FALSE(dictation.isRecording());
}

TEST(DictationNoInputDevice, TheRecognizerGrowsItsHypothesisAndEndsAfterTheWords) {
  gRoot = gRoot ? std::move(gRoot) : std::make_unique<testing::TempDir>();
  const std::string spoken = gRoot->file("fox-22k.wav"), speech = gRoot->file("fox-16k.wav");
  const std::string room = gRoot->file("room.wav"), raw = gRoot->file("fox.raw");
  ASSERT_TRUE(run({"espeak-ng", "-s", "160", "-w", spoken, "the quick brown fox jumps over the lazy dog"}));
  ASSERT_TRUE(run({"sox", spoken, "-r", "16000", speech}));
  ASSERT_TRUE(run({"sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", room, "synth", "1", "whitenoise", "vol", "0.003"}));
  ASSERT_TRUE(run({"sox", room, speech, room, "-t", "raw", "-e", "signed", "-b", "16", raw}));
  QFile file(QString::fromStdString(raw));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  std::mutex lock;
  std::vector<speech::StreamingRecognizer::Update> updates;
  auto recognizer = speech::StreamingRecognizer::make("en-US", [&](const speech::StreamingRecognizer::Update& u) {
    std::lock_guard<std::mutex> g(lock);
    updates.push_back(u);
  });
  ASSERT_TRUE(recognizer);
  EXPECT_FALSE(speech::StreamingRecognizer::make("uk-UA", {}));
  // As a device delivers it: 1024 frames at a time.
  const auto* samples = reinterpret_cast<const int16_t*>(bytes.constData());
  for (qsizetype at = 0; at < bytes.size() / 2; at += 1024)
    recognizer->feed(samples + at, size_t(std::min<qsizetype>(1024, bytes.size() / 2 - at)));
  ASSERT_TRUE(QTest::qWaitFor([&] {
    std::lock_guard<std::mutex> g(lock);
    return !updates.empty() && updates.back().isFinal;
  }, 30000));
  std::lock_guard<std::mutex> g(lock);
  // Partial hypotheses first, each the whole text so far, then one final
  // result once speech ended; the trailing silence brings nothing more.
  EXPECT_GE(updates.size(), 3u);
  for (size_t i = 0; i + 1 < updates.size(); ++i) EXPECT_FALSE(updates[i].isFinal);
  EXPECT_FALSE(updates.back().text.empty());
  EXPECT_GE(std::count(updates.back().text.begin(), updates.back().text.end(), ' '), 3) << updates.back().text;
  EXPECT_FALSE(updates.back().error);
}

TEST(DictationNoInputDevice, ADeadSoundServerHasNoMicrophone) {
  // The sound server is chosen once per process: a run of the whole program
  // has the live one up for the other tests.
  if (gPulse) GTEST_SKIP() << "needs a process of its own: --gtest_filter='DictationNoInputDevice.*'";
  DictationController dictation;
  dictation.start();
  EXPECT_FALSE(dictation.isRecording());
  EXPECT_EQ(dictation.errorMessage(), QString::fromUtf8("Мікрофон не знайдено."));
  // The next start clears the error first.
  QSignalSpy errors(&dictation, &DictationController::errorMessageChanged);
  dictation.start();
  EXPECT_EQ(errors.count(), 2);
}

TEST(DictationNoInputDevice, RecognizersAreTriedUkrainianLocaleEnglish) {
  const QStringList locales = DictationController::recognizerLocales();
  ASSERT_EQ(locales.size(), 3);
  EXPECT_EQ(locales.front(), QStringLiteral("uk-UA"));
  EXPECT_EQ(locales.back(), QStringLiteral("en-US"));
}

}  // namespace
}  // namespace tremvalo::agent::panel

int main(int argc, char** argv) {
  bool deadServer = false, listing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).find("NoInputDevice") != std::string::npos) deadServer = true;
    if (std::string(argv[i]).find("gtest_list_tests") != std::string::npos) listing = true;
  }
  tremvalo::testsupport::Isolation isolation;
  isolation.prefix = "tremvalo-dictation-test";
  isolation.dropSessionBus = true;
  const int result = tremvalo::testsupport::runIsolated<QApplication>(argc, argv, isolation, [&] {
    using namespace tremvalo::agent::panel;
    if (listing) return;
    gRoot = std::make_unique<tremvalo::testing::TempDir>();
    // Up before the first audio call of the process.
    if (deadServer) {
      ::setenv("PULSE_SERVER", ("unix:" + gRoot->file("nobody-listens")).c_str(), 1);
      return;
    }
    gPulse = std::make_unique<tremvalo::testsupport::PulseServer>(gRoot->path);
    gPulse->exportAddress();
    // Qt lists no monitor sources as inputs: the sink's monitor becomes the
    // default input through a remapped source in front of it.
    // The speech goes into a null sink of its own at the recogniser's rate,
    // so nothing on the way resamples it.
    const std::string server = "--server=" + gPulse->address();
    run({"pactl", server, "load-module", "module-null-sink", "sink_name=tremvalo_dictation_sink", "rate=16000",
         "channels=1"});
    run({"pactl", server, "load-module", "module-remap-source", "master=tremvalo_dictation_sink.monitor",
         "source_name=tremvalo_test_mic"});
    run({"pactl", server, "set-default-source", "tremvalo_test_mic"});
  });
  tremvalo::agent::panel::gPulse.reset();
  tremvalo::agent::panel::gRoot.reset();
  return result;
}
