/*
 * Tests the path of a search model from published archives to a loaded embedder. publish() builds
 * a tiny model, zips it and fills a manifest with the matching digests; serve() offers the
 * archives on a local HTTP stub; then either ModelDownloader is driven directly through await(),
 * or VisualModelLoader finds the manifest through a resources folder set in the environment. Stub
 * request counts show when no network was used. Preferences, environment variables and temp
 * folders are shared by the whole process, so tests clear what they depend on before they start.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QtTest/QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TinyVisualModel.h"
#include "core/platform/async/Async.h"
#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/ml/OnnxRuntime.h"
#include "services/search/SearchIndexConfig.h"
#include "services/search/models/ModelDownloader.h"
#include "services/search/models/VisualModelLoader.h"
#include "support/BackendStub.h"
#include "support/CapturedStderr.h"
#include "support/TestFiles.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;
using testsupport::BackendStub;
using testsupport::StubReply;

// Returns what the command prints, without trailing newlines, so a digest can be compared as it
// stands. The loop joins pieces of up to 255 characters, so longer output is not cut.
std::string shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buffer[256];
  while (p && fgets(buffer, sizeof buffer, p)) out += buffer;
  if (p) pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Zips a file or folder (stored under its own name) with python3's zipfile.
std::string zipOf(const fs::path& item, const fs::path& archive, const std::string& extra = "") {
  // Entry names are taken relative to the parent of the source, so a folder keeps its own name as
  // the top level: tokenizer/tokenizer.json, not tokenizer.json. The extra lines run while the
  // archive is still open, which lets a test add entries that no file on disk could produce.
  const std::string script =
      "import os, sys, zipfile\n"
      "src, out = sys.argv[1], sys.argv[2]\n"
      "z = zipfile.ZipFile(out, 'w')\n"
      "base = os.path.dirname(src)\n"
      "if os.path.isdir(src):\n"
      "    for root, dirs, files in os.walk(src):\n"
      "        for f in files:\n"
      "            p = os.path.join(root, f); z.write(p, os.path.relpath(p, base))\n"
      "else:\n"
      "    z.write(src, os.path.basename(src))\n" +
      extra + "z.close()\n";
  const fs::path py = archive.string() + ".py";
  std::ofstream(py) << script;
  EXPECT_EQ(std::system(("python3 '" + py.string() + "' '" + item.string() + "' '" + archive.string() + "'").c_str()), 0);
  // The digest is taken after the script has closed the archive, because closing writes the zip
  // directory at its end.
  return shell("sha256sum '" + archive.string() + "' | cut -d' ' -f1");
}

QByteArray bytesOf(const fs::path& p) { return QByteArray::fromStdString(*testsupport::readFile(p)); }

struct Published {
  ModelDownloader::Manifest manifest;
  fs::path folder;  // the three archives
};

// The tiny model as three archives and the manifest that names them, with
// the real model's byte counts as progress weights.
Published publish(const std::string& name) {
  const fs::path root = fs::temp_directory_path() / ("publish-" + name);
  fs::remove_all(root);
  EXPECT_TRUE(testing::writeTinyVisualModel(root / "model"));
  Published p;
  p.folder = root / "archives";
  fs::create_directories(p.folder);
  p.manifest.model = "siglip2-base-patch16-256";
  p.manifest.version = 1;
  p.manifest.embeddingDim = 768;
  p.manifest.imageSize = 32;
  p.manifest.contextLength = 64;
  // Each digest is computed from the archive just built, so it matches what serve() sends. The
  // byte counts do not describe these small archives; they add up to 355753654 and serve as
  // progress weights, and an install has to succeed in spite of the difference.
  p.manifest.imageEncoder = {"ImageEncoder.onnx.zip", zipOf(root / "model/ImageEncoder.onnx", p.folder / "ImageEncoder.onnx.zip"), 91700398};
  p.manifest.textEncoder = {"TextEncoder.onnx.zip", zipOf(root / "model/TextEncoder.onnx", p.folder / "TextEncoder.onnx.zip"), 258593083};
  p.manifest.tokenizer = {"tokenizer.zip", zipOf(root / "model/tokenizer", p.folder / "tokenizer.zip"), 5460173};
  return p;
}

// Registers the three archives under one base path. A base that was never served answers 404,
// which is how the tests get a failing mirror.
void serve(BackendStub& stub, const QByteArray& base, const Published& p) {
  for (const char* f : {"ImageEncoder.onnx.zip", "TextEncoder.onnx.zip", "tokenizer.zip"})
    stub.on("GET", base + "/" + f, StubReply{200, bytesOf(p.folder / f), 0, false, false, {}, "application/zip"});
}

// Runs a task to its end from plain test code. The inner coroutine stores the value in result, and
// qWaitFor keeps the event loop turning, which network replies need, until it is there or 60 s
// have passed. Both runner and started are named locals because the coroutine uses the lambda's
// captures and must outlive the wait. T cannot be void, as std::optional<void> does not exist, so
// callers wrap such tasks in one that returns bool.
template <class T>
T await(QCoro::Task<T> task) {
  std::optional<T> result;
  auto runner = [&]() -> QCoro::Task<> { result = co_await std::move(task); };
  auto started = runner();
  EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 60000));
  return std::move(*result);
}

// Clears the folder but does not create it, so an install also has to cope with a models folder
// that does not exist yet.
std::string freshModels(const std::string& name) {
  const fs::path p = fs::temp_directory_path() / ("models-" + name);
  fs::remove_all(p);
  return p.string();
}

TEST(ModelDownloader, FallsBackPastAFailingMirrorAndReportsWeightedProgress) {
  const Published p = publish("mirror");
  BackendStub stub;
  serve(stub, "/b", p);
  std::vector<double> fractions;
  const std::string models = freshModels("mirror");
  ModelDownloader downloader;
  std::optional<Expected<ModelDownloader::InstalledModel, ModelDownloader::DownloadError>> result;
  const std::string log = testsupport::capturedStderr([&] {
    result = await(downloader.install(p.manifest, {QUrl(stub.url("/a")), QUrl(stub.url("/b"))},
                                      [&](double f) { fractions.push_back(f); }, models));
  });
  ASSERT_TRUE(*result) << result->error().message;
  EXPECT_NE(log.find("[search] WARN: model mirror failed 127.0.0.1: HTTP status 404 for ImageEncoder.onnx.zip"), std::string::npos) << log;
  // Each file is tried at the first base again before the mirror serves it.
  for (const QByteArray file : {"ImageEncoder.onnx.zip", "TextEncoder.onnx.zip", "tokenizer.zip"}) {
    // Requests are kept in order of arrival, so comparing the two iterators tells which base was
    // asked first for the file.
    const auto& r = stub.requests();
    const auto a = std::find_if(r.begin(), r.end(), [&](const auto& q) { return q.path == "/a/" + file; });
    const auto b = std::find_if(r.begin(), r.end(), [&](const auto& q) { return q.path == "/b/" + file; });
    EXPECT_TRUE(a != r.end() && b != r.end() && a < b) << file.toStdString();
  }
  std::vector<double> ends;
  // Picks out the fractions at which a file is complete. The weights give 91700398 / 355753654 =
  // 0.2578 after the image encoder, 350293481 / 355753654 = 0.9847 after the text encoder, and
  // exactly 1 after the tokenizer. Reports from the middle of a file fall outside the tolerance
  // and are left out.
  for (double f : fractions) {
    if (std::fabs(f - 91700398.0 / 355753654.0) < 1e-9 || std::fabs(f - 350293481.0 / 355753654.0) < 1e-9 || f == 1.0)
      ends.push_back(f);
  }
  // A file's last piece and its completion report the same fraction.
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_NEAR(ends[0], 0.2578, 1e-4);
  EXPECT_NEAR(ends[1], 0.9847, 1e-4);
  EXPECT_EQ(ends[2], 1.0);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  const fs::path dir = models + "/siglip2-base-patch16-256-v1";
  // Compared as text, so key order and the absence of spaces count as well as the values.
  EXPECT_EQ(*testsupport::readFile(dir / "spec.json"),
            R"({"model":"siglip2-base-patch16-256","version":1,"embeddingDim":768,"imageSize":32,"contextLength":64})");
  EXPECT_TRUE(ModelDownloader::installed(p.manifest, models));
  // Installed: nothing is fetched again.
  const size_t before = stub.requests().size();
  // The progress callback fails the test if it is called at all: an installed model has to return
  // early, before any report.
  auto again = await(downloader.install(p.manifest, {QUrl(stub.url("/b"))}, [&](double) { ADD_FAILURE(); }, models));
  EXPECT_TRUE(again);
  EXPECT_EQ(stub.requests().size(), before);
}

TEST(ModelDownloader, FailuresLeaveNoInstallFolder) {
  const Published p = publish("fail");
  BackendStub stub;
  serve(stub, "/m", p);
  // Each case alters a copy of the good manifest or the list of bases and names the error code
  // expected. A digest of 64 zeros is well formed but does not match, so the file arrives and is
  // then refused. An empty digest means that nothing was published, which is a different error
  // from having no base to ask. The bases /x and /y have no routes, so both answer 404.
  struct Case {
    const char* name;
    std::function<void(ModelDownloader::Manifest&)> change;
    std::vector<QUrl> bases;
    ModelDownloader::DownloadError::Code code;
  } cases[] = {
      {"wrong digest", [](auto& m) { m.textEncoder.sha256 = std::string(64, '0'); }, {QUrl(stub.url("/m"))},
       ModelDownloader::DownloadError::Code::checksumMismatch},
      {"no base", [](auto&) {}, {}, ModelDownloader::DownloadError::Code::missingPackage},
      {"every base fails", [](auto&) {}, {QUrl(stub.url("/x")), QUrl(stub.url("/y"))}, ModelDownloader::DownloadError::Code::httpError},
      {"unpublished", [](auto& m) { m.imageEncoder.sha256.clear(); }, {QUrl(stub.url("/m"))},
       ModelDownloader::DownloadError::Code::unpublished},
  };
  for (const auto& c : cases) {
    ModelDownloader::Manifest m = p.manifest;
    c.change(m);
    const std::string models = freshModels("fail");
    // The stub is shared by the cases, so only the growth of its request list says anything about
    // this one.
    const size_t before = stub.requests().size();
    auto r = await(ModelDownloader().install(m, c.bases, {}, models));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name << ": " << r.error().message;
    EXPECT_FALSE(fs::exists(models + "/siglip2-base-patch16-256-v1")) << c.name;
    // The models folder may be absent or left behind empty, but partial downloads or unpacked
    // files must not remain in it.
    if (fs::exists(models)) EXPECT_TRUE(fs::is_empty(models)) << c.name;
    // A missing digest is noticed before the network is used, even though the base in this case
    // would serve the archives.
    if (c.code == ModelDownloader::DownloadError::Code::unpublished) {
      EXPECT_EQ(r.error().message, "No visual-search model is published for this build.");
      EXPECT_EQ(stub.requests().size(), before);
    }
  }
}

TEST(ModelDownloader, UnzipRefusesEntriesLeavingTheDestination) {
  const fs::path root = fs::temp_directory_path() / "unzip";
  fs::remove_all(root);
  fs::create_directories(root / "in");
  testsupport::writeFile(root / "in" / "tokenizer" / "tokenizer.json", "{}");
  // An archive must hold one visible top-level entry, and unzip() returns its path. Dot entries
  // beside it do not count, so the second case still yields tokenizer. A path that climbs out, an
  // absolute path or a link pointing outside makes the whole archive fail. For the link, the upper
  // 16 bits of external_attr carry the Unix mode of a symbolic link, and the entry's content is
  // the link's target.
  struct Case {
    const char* name;
    std::string extra;  // python run before closing `z`
    bool ok;
  } cases[] = {
      {"plain folder", "", true},
      {"hidden entries beside it", "z.writestr('.DS_Store', 'x')\nz.writestr('.meta/x', 'y')\n", true},
      {"dot-dot", "z.writestr('../x', 'evil')\n", false},
      {"absolute", "z.writestr('/tmp/evil', 'evil')\n", false},
      {"escaping link",
       "i = zipfile.ZipInfo('tokenizer/link')\ni.external_attr = (0o120777 << 16)\nz.writestr(i, '../../../etc/passwd')\n", false},
      {"two visible entries", "z.writestr('other.txt', 'x')\n", false},
  };
  for (const auto& c : cases) {
    const fs::path archive = root / "t.zip";
    fs::remove(archive);
    zipOf(root / "in" / "tokenizer", archive, c.extra);
    // The index of the case, from pointer subtraction, gives each one its own destination, so
    // files from an earlier case cannot affect the result. Destinations lie directly under root,
    // so '../x' would land at root/x, which is checked after the loop.
    const fs::path dest = root / ("out-" + std::to_string(&c - cases));
    auto r = ModelDownloader::unzip(archive.string(), dest.string());
    EXPECT_EQ(r.hasValue(), c.ok) << c.name << (r ? "" : ": " + r.error().message);
    if (r) EXPECT_EQ(fs::path(*r).filename(), "tokenizer");
  }
  EXPECT_FALSE(fs::exists(root / "x"));
  EXPECT_FALSE(fs::exists("/tmp/evil"));
}

TEST(SearchIndexConfig, ModelBaseIsThePreferenceAlone) {
  UserDefaults& d = UserDefaults::standard();
  const QString key = QString::fromLatin1(SearchIndexConfig::kModelBaseKey);
  d.removeObject(key);
  EXPECT_TRUE(SearchIndexConfig::hostedURLs().empty());
  // A value of only blanks counts as unset, and text that is no usable URL gives an empty list
  // rather than an error. Blanks around a good URL are trimmed, as the tab and space in the last
  // value show.
  d.setString(key, QStringLiteral(" \t "));
  EXPECT_TRUE(SearchIndexConfig::hostedURLs().empty());
  d.setString(key, QStringLiteral("not a url"));
  EXPECT_TRUE(SearchIndexConfig::hostedURLs().empty());
  d.setString(key, QStringLiteral("\thttp://127.0.0.1:9/models "));
  ASSERT_EQ(SearchIndexConfig::hostedURLs().size(), 1u);
  EXPECT_EQ(SearchIndexConfig::hostedURLs()[0].toString(), "http://127.0.0.1:9/models");
  d.removeObject(key);
}

// ---- The loader ----

class Loader : public ::testing::Test {
 protected:
  // Puts the loader in the state of a first launch: no stored on/off choice, no installed model
  // and an empty resources folder. The variable has to be set before a test asks the loader for
  // its manifest, as the loader finds the file through it.
  void SetUp() override {
    UserDefaults::standard().removeObject(QString::fromLatin1(SearchIndexConfig::kEnabledKey));
    std::error_code ignored;
    fs::remove_all(VisualModelLoader::modelsDirectory(), ignored);
    resources_ = fs::temp_directory_path() / "loader-resources";
    fs::remove_all(resources_);
    fs::create_directories(resources_ / "search");
    setenv("TREMVALO_RESOURCES_DIR", resources_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TREMVALO_RESOURCES_DIR");
    UserDefaults::standard().removeObject(QString::fromLatin1(SearchIndexConfig::kModelBaseKey));
  }
  // Writes the manifest as JSON where the loader looks for it. The keys have to agree with those
  // Manifest::fromJson() reads, since the loader gets the manifest only through this file.
  void useManifest(const ModelDownloader::Manifest& m) {
    nlohmann::json j;
    j["model"] = m.model;
    j["version"] = m.version;
    j["embeddingDim"] = m.embeddingDim;
    j["imageSize"] = m.imageSize;
    j["contextLength"] = m.contextLength;
    for (auto [key, f] : {std::pair{"imageEncoder", &m.imageEncoder}, std::pair{"textEncoder", &m.textEncoder},
                          std::pair{"tokenizer", &m.tokenizer}})
      j["files"][key] = {{"name", f->name}, {"sha256", f->sha256}, {"bytes", f->bytes}};
    testsupport::writeFile(resources_ / "search/model-manifest.json", j.dump());
  }
  fs::path resources_;
};

TEST_F(Loader, DownloadsOnlyWhenAskedThenLoadsTheModel) {
  if (!ml::runtimeAvailable()) GTEST_SKIP() << "no ONNX runtime";
  const Published p = publish("loader");
  useManifest(p.manifest);
  BackendStub stub;
  serve(stub, "/m", p);
  UserDefaults::standard().setString(QString::fromLatin1(SearchIndexConfig::kModelBaseKey), stub.url("/m"));
  VisualModelLoader loader;
  std::vector<VisualModelLoader::State> seen;
  // Repeated signals for the same state are folded into one entry, so the list compared below
  // holds transitions, not the number of signals.
  QObject::connect(&loader, &VisualModelLoader::stateChanged, [&] {
    if (seen.empty() || seen.back() != loader.state()) seen.push_back(loader.state());
  });
  // prepare() gives no value, so it is wrapped to return bool for await(). The lambda is a
  // temporary that lives until the end of the whole statement, so its captures stay valid during
  // the wait.
  await([&]() -> QCoro::Task<bool> {
    co_await loader.prepare();
    co_return true;
  }());
  EXPECT_EQ(loader.state(), VisualModelLoader::State::notInstalled);
  // With nothing installed, prepare() settles on notInstalled and leaves the download to an
  // explicit call.
  EXPECT_TRUE(stub.requests().empty());
  const std::string log = testsupport::capturedStderr([&] {
    loader.download();
    // Waiting for failed as well ends the test at once when the download goes wrong, and the
    // assertion below then prints the reason instead of a timeout.
    EXPECT_TRUE(QTest::qWaitFor([&] { return loader.state() == VisualModelLoader::State::ready ||
                                             loader.state() == VisualModelLoader::State::failed; }, 60000));
  });
  ASSERT_EQ(loader.state(), VisualModelLoader::State::ready) << loader.failureMessage();
  EXPECT_NE(log.find("[search] NOTICE: search model ready dim=768"), std::string::npos) << log;
  EXPECT_EQ(seen, (std::vector<VisualModelLoader::State>{VisualModelLoader::State::notInstalled,
                                                         VisualModelLoader::State::downloading,
                                                         VisualModelLoader::State::preparing, VisualModelLoader::State::ready}));
  ASSERT_TRUE(loader.embedder());
  EXPECT_EQ(loader.embedder()->spec().embeddingDim, 768);
  // Ready: a second download does nothing.
  loader.download();
  EXPECT_EQ(loader.state(), VisualModelLoader::State::ready);

  // Switched off: unloaded; on again: loaded from disk without a request.
  const size_t requests = stub.requests().size();
  // Switching takes effect through the event loop, hence the waits. Off drops the embedder and
  // goes back to unknown but keeps the files, so switching on reaches ready without passing
  // through a download.
  loader.setEnabled(false);
  EXPECT_TRUE(QTest::qWaitFor([&] { return loader.state() == VisualModelLoader::State::unknown; }, 5000));
  EXPECT_FALSE(loader.embedder());
  loader.setEnabled(true);
  EXPECT_TRUE(QTest::qWaitFor([&] { return loader.state() == VisualModelLoader::State::ready; }, 30000));
  EXPECT_EQ(stub.requests().size(), requests);

  // Removed: not installed, and prepare() no longer looks.
  await([&]() -> QCoro::Task<bool> {
    co_await loader.remove();
    co_return true;
  }());
  EXPECT_EQ(loader.state(), VisualModelLoader::State::notInstalled);
  EXPECT_FALSE(fs::exists(VisualModelLoader::modelsDirectory()));
}

TEST_F(Loader, TheShippedManifestEndsInFailureWithoutARequest) {
  fs::remove_all(resources_);
  const fs::path shipped = fs::path(TREMVALO_SOURCE_RESOURCES) / "search" / "model-manifest.json";
  testsupport::writeFile(resources_ / "search/model-manifest.json", *testsupport::readFile(shipped));
  BackendStub stub;
  UserDefaults::standard().setString(QString::fromLatin1(SearchIndexConfig::kModelBaseKey), stub.url("/m"));
  VisualModelLoader loader;
  const std::string log = testsupport::capturedStderr([&] {
    loader.download();
    EXPECT_TRUE(QTest::qWaitFor([&] { return loader.state() == VisualModelLoader::State::failed; }, 5000));
  });
  EXPECT_EQ(loader.failureMessage(), "No visual-search model is published for this build.");
  EXPECT_NE(log.find("[search] ERROR: model download failed: No visual-search model is published for this build."),
            std::string::npos) << log;
  EXPECT_TRUE(stub.requests().empty());
  // From failed a download is accepted again and runs the whole road.
  int changes = 0;
  // The state is already failed here, so waiting for that alone would succeed at once. Two
  // changes, out of failed and back into it, prove that the second download really ran.
  QObject::connect(&loader, &VisualModelLoader::stateChanged, [&] { ++changes; });
  loader.download();
  EXPECT_TRUE(QTest::qWaitFor([&] { return changes == 2 && loader.state() == VisualModelLoader::State::failed; }, 5000));
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(Loader, ADownloadIsOfferedOnlyWhenTheBuildNamesWhereTheModelComes) {
  const fs::path shipped = fs::path(TREMVALO_SOURCE_RESOURCES) / "search" / "model-manifest.json";
  const auto unpublished = ModelDownloader::Manifest::fromJson(*testsupport::readFile(shipped));
  ASSERT_TRUE(unpublished);
  ModelDownloader::Manifest published = *unpublished;
  // Any digest that is not empty marks a file as published. Nothing is fetched in this test, so it
  // need not match an archive.
  for (auto* f : {&published.imageEncoder, &published.textEncoder, &published.tokenizer}) f->sha256 = std::string(64, 'a');
  const QString base = QString::fromLatin1(SearchIndexConfig::kModelBaseKey);
  // Either of two things is enough for an offer: digests in the manifest or a base that is not
  // blank. A null modelBase removes the preference, while " " stores a blank one. The offer does
  // not promise success: with the shipped manifest and a named host it is made, although such a
  // download ends in failed.
  const struct {
    const char* name;
    const ModelDownloader::Manifest* manifest;
    const char* modelBase;
    bool offered;
  } cases[] = {
      {"the shipped manifest, no host", &*unpublished, nullptr, false},
      {"the shipped manifest, a blank host", &*unpublished, " ", false},
      {"the shipped manifest, a named host", &*unpublished, "http://127.0.0.1:9/models", true},
      {"a published manifest", &published, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useManifest(*c.manifest);
    if (c.modelBase)
      UserDefaults::standard().setString(base, QString::fromLatin1(c.modelBase));
    else
      UserDefaults::standard().removeObject(base);
    EXPECT_EQ(VisualModelLoader::downloadOffered(), c.offered);
  }
}

TEST_F(Loader, SwitchedOffAtLaunchPrepareDoesNothing) {
  // Stored before the loader is built, as a choice from an earlier run would be.
  UserDefaults::standard().setBool(QString::fromLatin1(SearchIndexConfig::kEnabledKey), false);
  VisualModelLoader loader;
  EXPECT_FALSE(loader.enabled());
  await([&]() -> QCoro::Task<bool> {
    co_await loader.prepare();
    co_return true;
  }());
  EXPECT_EQ(loader.state(), VisualModelLoader::State::unknown);
  // Switching on is enough to make the loader look for the model. It gets to notInstalled without
  // another call to prepare().
  loader.setEnabled(true);
  EXPECT_TRUE(QTest::qWaitFor([&] { return loader.state() == VisualModelLoader::State::notInstalled; }, 5000));
}

}  // namespace
}  // namespace tremvalo
