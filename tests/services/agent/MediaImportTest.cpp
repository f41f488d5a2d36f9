// import_media through the executor on a real session with a package
// folder: refusals before anything changes, bytes written into the
// package, a file copied and a folder mirrored, and downloads from a local
// TLS server whose certificate (made by openssl at test time) the test
// trusts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include "ExecutorFixture.h"
#include "services/agent/tools/MediaImportTool.h"
#include "session/document/FfmpegMediaMetadataSource.h"

namespace tremvalo::test {
namespace {

class MediaImportTest : public ExecutorTest {
 protected:
  MediaImportTest() {
    QDir().mkpath(package_.filePath("media"));
    vm().setProjectURL(QUrl::fromLocalFile(package_.path()));
    vm().importMetadataSource = std::make_shared<FfmpegMediaMetadataSource>();
  }
  QString file(const char* name) const { return files_.filePath(name); }
  static void sox(const QString& out, double seconds) {
    QProcess p;
    p.start("sox", {"-n", "-r", "16000", "-c", "1", out, "synth", QString::number(seconds), "sine", "440"});
    ASSERT_TRUE(p.waitForFinished(30000));
  }
  Json ok(Json args) {
    const ToolResult r = call("import_media", std::move(args));
    EXPECT_FALSE(r.isError) << r.firstText();
    return Json::parse(r.firstText(), nullptr, false);
  }
  // The executor shortens ids in its answers: the asset its prefix names.
  MediaAssetRef assetOf(const std::string& prefix) {
    for (const MediaAssetRef& a : vm().mediaAssets())
      if (a->id().rfind(prefix, 0) == 0) return a;
    return nullptr;
  }
  // Waits until the placeholder's import has ended, well or badly.
  MediaAssetRef settled(const std::string& id) {
    MediaAssetRef a = assetOf(id);
    QElapsedTimer t;
    t.start();
    while (a && a->generationStatus().kind() == GenerationStatus::Kind::downloading && t.elapsed() < 60000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The probe answers after the status cleared.
    while (a && a->importInput() && a->generationStatus().kind() == GenerationStatus::Kind::none &&
           t.elapsed() < 60000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return a;
  }
  QTemporaryDir package_, files_;
};

TEST_F(MediaImportTest, RefusalsLeaveTheLibraryAlone) {
  QFile lottie(file("x.json"));
  ASSERT_TRUE(lottie.open(QIODevice::WriteOnly));
  lottie.write(R"({"not":"an animation"})");
  lottie.close();
  QFile note(file("note.txt"));
  ASSERT_TRUE(note.open(QIODevice::WriteOnly));
  note.close();
  ASSERT_EQ(mkfifo(file("pipe.wav").toLocal8Bit().constData(), 0600), 0);
  const std::string pipe = file("pipe.wav").toStdString();
  const std::string accepted =
      "Accepted: video/mp4, video/quicktime, audio/mpeg, audio/wav, audio/aac, audio/mp4, audio/aiff, audio/flac, "
      "image/png, image/jpeg, image/tiff, image/heic.";
  const struct {
    Json args;
    std::string message;
  } cases[] = {
      {{{"source", {{"path", "/x"}}}, {"tags", 1}}, "import_media: unknown field(s) 'tags'. Allowed: folder, name, source."},
      {{{"name", "x"}}, "Missing required 'source' object"},
      {{{"source", "https://example.com/a.mp4"}}, "Missing required 'source' object"},
      {{{"source", {{"file", "/x"}}}}, "source: unknown field(s) 'file'. Allowed: bytes, matte, mimeType, path, url."},
      {{{"source", {{"path", "/x"}, {"url", "https://example.com/a.mp4"}}}},
       "source must set exactly one of 'url', 'path', 'bytes', or 'matte' (got 2)"},
      {{{"source", {{"matte", "#000000"}, {"path", ""}}}},
       "source must set exactly one of 'url', 'path', 'bytes', or 'matte' (got 0)"},
      {{{"source", {{"bytes", "AAAA"}}}}, "source.mimeType is required when source.bytes is set"},
      {{{"source", {{"path", "/no/such/take.mov"}}}}, "File not found: /no/such/take.mov"},
      {{{"source", {{"path", pipe}}}}, "Not a regular file: " + pipe},
      {{{"source", {{"path", file("note.txt").toStdString()}}}},
       "Unsupported file extension '.txt'. Supported: mov/mp4/m4v/mkv/webm/avi/mpg/mpeg/ts/m2ts/mts/ogv/dv/mxf, "
       "mp3/wav/aac/m4a/aiff/aifc/flac/ogg/opus, png/jpg/jpeg/tiff/heic/gif, json (Lottie)."},
      {{{"source", {{"path", file("x.json").toStdString()}}}}, "Unsupported Lottie file: x.json"},
      {{{"source", {{"bytes", std::string(15728641, 'A')}, {"mimeType", "image/png"}}}},
       "source.bytes is too large (15728641 chars; max 15728640). Use source.url or source.path for larger files."},
      {{{"source", {{"bytes", "AAAA"}, {"mimeType", "image/gif"}}}}, "Unsupported mimeType 'image/gif'. " + accepted},
      {{{"source", {{"bytes", "!!!!"}, {"mimeType", "image/png"}}}}, "source.bytes is not valid non-empty base64"},
      {{{"source", {{"url", "http://example.com/a.mp4"}}}}, "source.url must use https"},
      {{{"source", {{"url", "https://me:pw@example.com/a.mp4"}}}}, "source.url must not embed credentials"},
      {{{"source", {{"url", "https://example.com/clip"}}}},
       "Cannot infer media type from URL extension (none). Set source.mimeType to disambiguate (e.g. 'video/mp4', "
       "'image/png')."},
      {{{"source", {{"url", "https://example.com/a.svg"}}}},
       "Cannot infer media type from URL extension .svg. Set source.mimeType to disambiguate (e.g. 'video/mp4', "
       "'image/png')."},
      {{{"source", {{"matte", {{"aspectRatio", "16:9"}}}}}}, "source.matte requires 'hex'."},
      {{{"source", {{"matte", {{"hex", "#102030"}, {"aspectRatio", "3:2"}}}}}},
       "source.matte: unknown aspectRatio '3:2'. Use one of Project, 16:9, 9:16, 1:1, 4:3, 9:14, 2.4:1."},
  };
  const size_t before = vm().mediaAssets().size();
  for (const auto& c : cases) {
    const ToolResult r = call("import_media", c.args);
    EXPECT_TRUE(r.isError) << c.message;
    EXPECT_EQ(r.firstText(), c.message);
  }
  EXPECT_EQ(vm().mediaAssets().size(), before);
  EXPECT_EQ(QDir(package_.filePath("media")).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

TEST_F(MediaImportTest, BytesFilesAndFoldersArrive) {
  QImage red(32, 16, QImage::Format_RGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
  ASSERT_TRUE(red.save(&buffer, "PNG"));
  const Json bytes = ok({{"source", {{"bytes", png.toBase64().toStdString()}, {"mimeType", "IMAGE/PNG"}}},
                         {"name", "Red"}, {"folder", "Stills/Red"}});
  EXPECT_EQ(bytes["status"], "ready");
  EXPECT_EQ(bytes["type"], "image");
  EXPECT_EQ(bytes["name"], "Red");
  const MediaAssetRef still = assetOf(bytes["mediaRef"]);
  ASSERT_TRUE(still);
  EXPECT_TRUE(QRegularExpression("^imported-[0-9A-F]{8}\\.png$").match(still->url().fileName()).hasMatch())
      << still->url().toString().toStdString();
  EXPECT_EQ(QFileInfo(still->url().toLocalFile()).dir().path(), package_.filePath("media"));
  EXPECT_TRUE(still->folderId().has_value());

  sox(file("take.WAV"), 1.5);
  const Json copied = ok({{"source", {{"path", file("take.WAV").toStdString()}}}});
  EXPECT_EQ(copied["status"], "downloading");
  EXPECT_EQ(copied["type"], "audio");
  const std::string shortId = copied["mediaRef"];
  EXPECT_EQ(copied["note"],
            "Copying in the background. Poll get_media with ids:[\"" + shortId + "\"] until generationStatus clears.");
  const MediaAssetRef take = settled(shortId);
  ASSERT_TRUE(take);
  const std::string id = take->id();
  ASSERT_TRUE(take);
  EXPECT_EQ(take->generationStatus().kind(), GenerationStatus::Kind::none) << take->generationStatus().message();
  EXPECT_EQ(take->name(), "take");
  EXPECT_EQ(take->url().fileName().toStdString(), "imported-" + id.substr(0, 8) + ".wav");
  EXPECT_TRUE(QFileInfo::exists(take->url().toLocalFile()));
  EXPECT_FALSE(take->importInput().has_value());
  EXPECT_NEAR(take->duration(), 1.5, 0.05);
  EXPECT_FALSE(copied.contains("audioStreams"));

  // A voice message in MP4 holds sound alone: it comes in as sound.
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac",
                          file("voice.mp4")});
  ASSERT_TRUE(ffmpeg.waitForFinished(30000));
  ASSERT_EQ(ffmpeg.exitCode(), 0);
  const Json voice = ok({{"source", {{"path", file("voice.mp4").toStdString()}}}});
  EXPECT_EQ(voice["type"], "audio");
  const MediaAssetRef voiceAsset = settled(voice["mediaRef"]);
  ASSERT_TRUE(voiceAsset);
  EXPECT_NEAR(voiceAsset->duration(), 1.0, 0.05);

  // A second audio stream (a 5.1 mix beside the stereo one) is not played:
  // the answer and the library item say so.
  ffmpeg.start("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x36:r=30:d=1", "-f",
                          "lavfi", "-i", "sine=d=1", "-f", "lavfi", "-i", "sine=d=1", "-map", "0", "-map", "1", "-map",
                          "2", "-ac:a:1", "6", "-c:v", "libx264", "-c:a", "aac", file("two.mov")});
  ASSERT_TRUE(ffmpeg.waitForFinished(30000));
  ASSERT_EQ(ffmpeg.exitCode(), 0);
  const Json two = ok({{"source", {{"path", file("two.mov").toStdString()}}}});
  EXPECT_EQ(two["audioStreams"], "2 audio streams; the first is used");
  EXPECT_FALSE(two.contains("soundBeyondPicture"));
  const MediaAssetRef twoAsset = settled(two["mediaRef"]);
  ASSERT_TRUE(twoAsset);
  EXPECT_EQ(twoAsset->soundNote(), "Звукових доріжок у файлі: 2; звучить перша");
  // Marked as the file's default, the 5.1 mix is the one played, and both
  // say which it is and what becomes of its channels.
  ffmpeg.start("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x36:r=30:d=1", "-f",
                          "lavfi", "-i", "sine=d=1", "-f", "lavfi", "-i", "sine=d=1", "-map", "0", "-map", "1", "-map",
                          "2", "-ac:a:1", "6", "-disposition:a:0", "0", "-disposition:a:1", "default", "-c:v",
                          "libx264", "-c:a", "aac", file("marked.mov")});
  ASSERT_TRUE(ffmpeg.waitForFinished(30000));
  ASSERT_EQ(ffmpeg.exitCode(), 0);
  const Json marked = ok({{"source", {{"path", file("marked.mov").toStdString()}}}});
  EXPECT_EQ(marked["audioStreams"],
            "2 audio streams; stream 2, marked default, is used; 5.1 sound is mixed to stereo, the LFE channel dropped");
  const MediaAssetRef markedAsset = settled(marked["mediaRef"]);
  ASSERT_TRUE(markedAsset);
  EXPECT_EQ(markedAsset->soundNote(),
            "Звукових доріжок у файлі: 2; звучить №2, позначена як типова. Звук 5.1 зведено в стерео, канал LFE "
            "відкинуто");

  // Sound that runs on 2 s past its picture: the clip keeps the picture's
  // length, and the answer and the library item say what is left unheard.
  ffmpeg.start("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x36:r=30:d=1", "-f",
                          "lavfi", "-i", "sine=d=3", "-ac", "6", "-c:v", "libx264", "-c:a", "aac", file("long.mp4")});
  ASSERT_TRUE(ffmpeg.waitForFinished(30000));
  ASSERT_EQ(ffmpeg.exitCode(), 0);
  const Json longer = ok({{"source", {{"path", file("long.mp4").toStdString()}}}});
  EXPECT_EQ(longer["soundBeyondPicture"], "the sound runs on 2.0 s past the picture; a clip of it ends with the picture");
  EXPECT_EQ(longer["audioStreams"], "5.1 sound is mixed to stereo, the LFE channel dropped");
  const MediaAssetRef longAsset = settled(longer["mediaRef"]);
  ASSERT_TRUE(longAsset);
  EXPECT_NEAR(longAsset->duration(), 1.0, 0.05);
  EXPECT_EQ(longAsset->soundNote(),
            "Звук 5.1 зведено в стерео, канал LFE відкинуто. Звук триває на 2,0 с довше за зображення: кліп "
            "закінчується разом із зображенням, решти звуку не чути");

  QDir(files_.path()).mkpath("shoot/day1");
  sox(file("shoot/day1/a.wav"), 1);
  const Json folder = ok({{"source", {{"path", file("shoot").toStdString()}}}});
  EXPECT_EQ(folder["imported"], 1);
  EXPECT_EQ(folder["status"], "ready");
  EXPECT_EQ(folder["note"], "Imported from 'shoot', mirroring its structure. See get_media.");
}

// An IPv6 form that carries an IPv4 address is judged by that address.
TEST(MediaImportAddresses, OnlyPublicAddressesAreFetchedWhateverTheirForm) {
  const struct {
    const char* address;
    bool fetched;
  } rows[] = {
      {"8.8.8.8", true},
      {"127.0.0.1", false},
      {"100.64.0.1", false},
      {"2001:4860:4860::8888", true},
      {"::", false},
      {"::1", false},
      {"fe80::1", false},
      {"fd00::1", false},
      {"ff02::1", false},
      // IPv4-compatible
      {"::127.0.0.1", false},
      {"::10.0.0.1", false},
      {"::8.8.8.8", true},
      // IPv4-mapped
      {"::ffff:127.0.0.1", false},
      {"::ffff:169.254.169.254", false},
      {"::ffff:8.8.8.8", true},
      // NAT64, the well-known prefix and the local-use one
      {"64:ff9b::7f00:1", false},
      {"64:ff9b::c0a8:101", false},
      {"64:ff9b::808:808", true},
      {"64:ff9b:1::808:808", false},
      {"64:ff9b:1:ffff::1", false},
      // 6to4
      {"2002:7f00:1::1", false},
      {"2002:a9fe:a9fe::1", false},
      {"2002:808:808::1", true},
      // IPv4-translated, ::ffff:0:0/96
      {"::ffff:0:127.0.0.1", false},
      {"::ffff:0:a00:1", false},
      {"::ffff:0:8.8.8.8", true},
      // Teredo: whatever its server and client, the tunnel decides the far end
      {"2001:0:7f00:1::1", false},
      {"2001:0:4136:e378:8000:63bf:3fff:fdd2", false},
      {"2001:0000:0808:0808::ffff:fffe", false},
      // Beside Teredo in 2001::/16, ordinary public addresses
      {"2001:db9::1", true},
      {"2001:1::1", true},
  };
  for (const auto& r : rows)
    EXPECT_EQ(MediaImportTool::isPublicAddress(QHostAddress(QString::fromLatin1(r.address))), r.fetched) << r.address;
}

// A movie whose sound ends before its picture lands with every frame of
// the picture: 247 frames at 30 fps are 247 frames on the timeline.
TEST_F(MediaImportTest, AMovieLandsWithEveryFrameOfItsPicture) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x36:r=30:d=8.23333", "-f",
                          "lavfi", "-i", "sine=f=440:r=48000:d=8.2", "-c:v", "libx264", "-c:a", "aac",
                          file("take.mp4")});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000));
  ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
  const Json imported = ok({{"source", {{"path", file("take.mp4").toStdString()}}}});
  const MediaAssetRef take = settled(imported["mediaRef"]);
  ASSERT_TRUE(take);
  ASSERT_EQ(take->generationStatus().kind(), GenerationStatus::Kind::none) << take->generationStatus().message();
  EXPECT_NEAR(take->duration(), 247.0 / 30, 1e-9);
  vm().mutateActiveTimeline([](Timeline& t) {
    t.fps = 30;
    t.settingsConfigured = true;
  });
  rebuildExecutor(ToolHandlers::defaults());
  const ToolResult added =
      call("add_clips", {{"entries", Json::array({{{"mediaRef", take->id()}, {"startFrame", 0}}})}});
  ASSERT_FALSE(added.isError) << added.firstText();
  std::vector<int64_t> lengths;
  for (const Track& track : vm().activeTimeline().tracks)
    for (const Clip& clip : track.clips) lengths.push_back(clip.durationFrames);
  EXPECT_EQ(lengths, (std::vector<int64_t>{247, 247})) << "picture and its linked sound";
}

// A TLS server on 127.0.0.1 with a certificate made for the run.
class DownloadTest : public MediaImportTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir;
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir_->filePath("key.pem"), "-out",
                              dir_->filePath("cert.pem")});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    QProcess sox;
    sox.start("sox", {"-n", "-r", "16000", "-c", "1", dir_->filePath("clip.wav"), "synth", "1", "sine", "300"});
    ASSERT_TRUE(sox.waitForFinished(30000));
    QFile script(dir_->filePath("serve.py"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(R"(import http.server, ssl, sys, os
root = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        if self.path.startswith('/clip.wav'):
            data = open(os.path.join(root, 'clip.wav'), 'rb').read()
            self.send_response(200); self.send_header('Content-Length', str(len(data))); self.end_headers()
            self.wfile.write(data)
        elif self.path == '/elsewhere.wav':
            port = self.server.server_address[1]
            self.send_response(302); self.send_header('Location', 'https://127.0.0.2:%d/clip.wav' % port)
            self.send_header('Content-Length', '0'); self.end_headers()
        elif self.path == '/notes.wav':
            data = b'bank: hunter2\n' * 100
            self.send_response(200); self.send_header('Content-Length', str(len(data))); self.end_headers()
            self.wfile.write(data)
        elif self.path == '/huge.mp4':
            self.send_response(200); self.send_header('Content-Length', str(6 * 1024 ** 3)); self.end_headers()
            self.wfile.write(b'\0' * 65536)
        else:
            self.send_response(404); self.send_header('Content-Length', '0'); self.end_headers()
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain(os.path.join(root, 'cert.pem'), os.path.join(root, 'key.pem'))
s.socket = c.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], flush=True)
s.serve_forever()
)");
    script.close();
    server_ = new QProcess;
    server_->start("python3", {dir_->filePath("serve.py"), dir_->path()});
    ASSERT_TRUE(server_->waitForReadyRead(30000));
    port_ = QString::fromUtf8(server_->readLine()).trimmed().toInt();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(dir_->filePath("cert.pem")));
    QSslConfiguration::setDefaultConfiguration(tls);
    // The server is this machine's, which imports otherwise never reach:
    // 127.0.0.1 stands in for the internet, the rest of loopback stays out.
    MediaImportTool::setAddressCheckForTesting(
        [](const QHostAddress& a) { return a == QHostAddress(QHostAddress::LocalHost); });
  }
  static void TearDownTestSuite() {
    MediaImportTool::setAddressCheckForTesting({});
    server_->kill();
    server_->waitForFinished();
    delete server_;
    delete dir_;
  }
  static std::string address(const char* path) { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  static inline QTemporaryDir* dir_ = nullptr;
  static inline QProcess* server_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(DownloadTest, ArrivesOrFailsOnThePlaceholder) {
  std::string log;
  const ToolResult r = callLogged(
      "import_media", {{"source", {{"url", address("/clip.wav?sig=SECRET")}}}, {"name", "Clip"}}, log);
  ASSERT_FALSE(r.isError) << r.firstText();
  const Json placed = Json::parse(r.firstText());
  EXPECT_EQ(placed["status"], "downloading");
  const MediaAssetRef clip = settled(placed["mediaRef"]);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->generationStatus().kind(), GenerationStatus::Kind::none) << clip->generationStatus().message();
  EXPECT_EQ(clip->name(), "Clip");
  EXPECT_NEAR(clip->duration(), 1.0, 0.05);

  // The download may end while the call still shortens its ids on a
  // worker: the log is read from the call on.
  Json missing;
  const std::string failedLog = testsupport::capturedStderr([&] {
    missing = ok({{"source", {{"url", address("/gone.mp4?sig=SECRET")}}}});
    (void)settled(missing["mediaRef"]);
  });
  const MediaAssetRef gone = assetOf(missing["mediaRef"]);
  EXPECT_EQ(gone->generationStatus(), GenerationStatus::failed("server returned HTTP 404"));
  EXPECT_TRUE(gone->importInput().has_value());
  EXPECT_NE(failedLog.find("import_media download failed url=" + address("/gone.mp4")), std::string::npos) << failedLog;
  EXPECT_EQ(failedLog.find("SECRET"), std::string::npos) << "signed queries stay out of the log";

  // An announced 6 GiB ends before the body is read; nothing is left behind.
  const Json huge = ok({{"source", {{"url", address("/huge.mp4")}}}});
  const MediaAssetRef big = settled(huge["mediaRef"]);
  EXPECT_TRUE(big->generationStatus().isFailed());
  EXPECT_FALSE(QFileInfo::exists(big->url().toLocalFile()));
  EXPECT_EQ(QDir(package_.filePath("media")).entryList({".*.part"}, QDir::Files | QDir::Hidden).size(), 0);
}

// Every redirect's address is checked like the first, and a body is taken
// only when it is the media it was asked for.
TEST_F(DownloadTest, RedirectsAndBodiesAreChecked) {
  const struct {
    const char* path;
    std::string failure;
  } rows[] = {
      {"/elsewhere.wav", "source.url must not point to this machine or a private network (127.0.0.2)"},
      {"/notes.wav", "the downloaded file is not audio media"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    const Json placed = ok({{"source", {{"url", address(r.path)}}}});
    const MediaAssetRef item = settled(placed["mediaRef"]);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->generationStatus(), GenerationStatus::failed(r.failure));
    EXPECT_FALSE(QFileInfo::exists(item->url().toLocalFile()));
  }
  EXPECT_EQ(QDir(package_.filePath("media")).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

}  // namespace
}  // namespace tremvalo::test
