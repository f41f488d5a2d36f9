// The session as the project document makes it: imports made through it
// probe real media, animations included.
#include <QFile>

#include "SessionFixture.h"
#include "session/document/FfmpegMediaMetadataSource.h"
#include "session/document/VideoProject.h"

namespace tremvalo::testing {
namespace {

// A mono 16-bit PCM WAV file of `seconds` of silence at 8 kHz.
bool writeSilence(const QString& path, int seconds) {
  constexpr quint32 rate = 8000;
  const quint32 data = rate * 2 * static_cast<quint32>(seconds);
  QByteArray bytes;
  const auto u32 = [&](quint32 v) {
    for (int i = 0; i < 4; ++i) bytes.append(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const auto u16 = [&](quint16 v) {
    bytes.append(static_cast<char>(v & 0xFF));
    bytes.append(static_cast<char>(v >> 8));
  };
  bytes.append("RIFF");
  u32(36 + data);
  bytes.append("WAVEfmt ");
  u32(16);
  u16(1);         // PCM
  u16(1);         // mono
  u32(rate);
  u32(rate * 2);  // bytes per second
  u16(2);         // bytes per frame
  u16(16);        // bits per sample
  bytes.append("data");
  u32(data);
  bytes.append(QByteArray(static_cast<int>(data), '\0'));
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST_F(SessionTest, ADocumentsSessionProbesImportsWithTheDocumentsSource) {
  VideoProjectEnvironment environment;
  environment.sessionServices = [this] {
    SessionServices services;
    services.defaults = &defaults;
    return services;
  };
  VideoProject probing(environment);
  EditorViewModel& session = probing.editorViewModel();
  ASSERT_TRUE(dynamic_cast<FfmpegMediaMetadataSource*>(session.importMetadataSource.get()));

  // A Lottie file of 64 × 48 declaring 48 frames at 24 fps.
  const QString lottie = dir.filePath("anim.json");
  QFile animation(lottie);
  ASSERT_TRUE(animation.open(QIODevice::WriteOnly));
  animation.write(R"({"v":"5.7.4","fr":24,"ip":0,"op":48,"w":64,"h":48,"layers":[]})");
  animation.close();
  const QString tone = dir.filePath("tone.wav");
  ASSERT_TRUE(writeSilence(tone, 2));
  struct Row {
    QString path;
    ClipType type;
    int64_t width, height;  // 0: not a picture
  };
  for (const Row& row : {Row{tone, ClipType::audio, 0, 0}, Row{lottie, ClipType::lottie, 64, 48}}) {
    SCOPED_TRACE(row.path.toStdString());
    auto imported = std::make_shared<MediaAsset>("m-" + std::to_string(static_cast<int>(row.type)),
                                                 QUrl::fromLocalFile(row.path), row.type, "media", 0);
    session.importMediaAsset(imported, false);
    std::optional<bool> readable;
    session.finalizeImportedAsset(imported, [&](bool ok) { readable = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return readable.has_value(); }, 10000));
    EXPECT_TRUE(*readable);
    EXPECT_NEAR(imported->duration(), 2.0, 0.01);
    if (row.width) {
      EXPECT_EQ(imported->sourceWidth(), row.width);
      EXPECT_EQ(imported->sourceHeight(), row.height);
    }
  }

  // A source the environment gives is the one the session uses.
  environment.metadataSource = std::make_shared<FfmpegMediaMetadataSource>();
  VideoProject given(environment);
  EXPECT_EQ(given.editorViewModel().importMetadataSource, environment.metadataSource);
}

}  // namespace
}  // namespace tremvalo::testing
