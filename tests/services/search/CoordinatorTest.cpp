#include <gtest/gtest.h>

#include <QImage>
#include <QtTest/QTest>
#include <cstdlib>
#include <filesystem>

#include "TinyVisualModel.h"
#include "core/models/MediaAsset.h"
#include "core/platform/ml/OnnxRuntime.h"
#include "services/export/ExportService.h"
#include "services/search/SearchIndexConfig.h"
#include "services/search/VisualSearchCoordinator.h"
#include "services/search/indexing/EmbeddingStore.h"
#include "services/search/models/VisualModelLoader.h"
#include "support/TestFiles.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;

TEST(SearchIndexCoordinator, ProgressOfTheBatch) {
  struct Case {
    int64_t total, completed;
    double fraction, progress;
  } cases[] = {{4, 1, 0.5, 0.375}, {4, 1, 1.5, 0.5}, {0, 0, 0.5, 0}, {4, 1, -1, 0.25}, {2, 3, 0, 1}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(VisualSearchCoordinator::progressOf(c.total, c.completed, c.fraction), c.progress);
}

// The tiny model installed where the loader looks, and the loader ready.
class Coordinator : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ml::runtimeAvailable()) GTEST_SKIP() << "no ONNX runtime";
    const fs::path resources = fs::temp_directory_path() / "coordinator-resources";
    fs::remove_all(resources);
    testsupport::writeFile(
        resources / "search/model-manifest.json",
        R"({"model":"tiny","version":1,"embeddingDim":768,"imageSize":32,"contextLength":64,"files":{)"
        R"("imageEncoder":{"name":"ImageEncoder.onnx.zip","sha256":"","bytes":1},)"
        R"("textEncoder":{"name":"TextEncoder.onnx.zip","sha256":"","bytes":1},"tokenizer":{"name":"tokenizer.zip","sha256":"","bytes":1}}})");
    setenv("TREMVALO_RESOURCES_DIR", resources.c_str(), 1);
    ASSERT_TRUE(testing::writeTinyVisualModel(fs::path(VisualModelLoader::modelsDirectory()) / "tiny-v1"));
    VisualModelLoader::setShared(std::make_unique<VisualModelLoader>());
    auto prepared = VisualModelLoader::shared().prepare();
    ASSERT_TRUE(QTest::qWaitFor([] { return VisualModelLoader::shared().state() == VisualModelLoader::State::ready; }, 30000))
        << VisualModelLoader::shared().failureMessage();
    EmbeddingStore::clearAll();
    media_ = fs::temp_directory_path() / "coordinator-media";
    fs::create_directories(media_);
  }
  void TearDown() override {
    ExportCoordinator::setExportActive(false);
    unsetenv("TREMVALO_RESOURCES_DIR");
  }

  MediaAssetRef video(const std::string& id) {
    const fs::path path = media_ / "rgb.mp4";
    if (!fs::exists(path))
      EXPECT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i color=c=0xFF0000:s=160x90:r=10:d=10 "
                             "-f lavfi -i color=c=0x00FF00:s=160x90:r=10:d=10 -f lavfi -i color=c=0x0000FF:s=160x90:r=10:d=10 "
                             "-filter_complex concat=n=3:v=1:a=0 -c:v libx264 -pix_fmt yuv420p '" + path.string() + "'").c_str()),
                0);
    auto a = std::make_shared<MediaAsset>(id, QUrl::fromLocalFile(QString::fromStdString(path.string())), ClipType::video,
                                          "rgb", 30.0);
    a->setHasAudio(false);
    return a;
  }
  MediaAssetRef image(const std::string& id, QColor colour) {
    const fs::path path = media_ / (id + ".png");
    QImage img(64, 64, QImage::Format_RGB32);
    img.fill(colour);
    EXPECT_TRUE(img.save(QString::fromStdString(path.string())));
    return std::make_shared<MediaAsset>(id, QUrl::fromLocalFile(QString::fromStdString(path.string())), ClipType::image, id, 0);
  }
  bool idle(VisualSearchCoordinator& c, int ms = 60000) {
    return QTest::qWaitFor([&] { return !c.hasWorker() && c.batchTotal() == 0; }, ms);
  }
  std::vector<SearchHit> search(VisualSearchCoordinator& c, const std::string& q,
                                std::optional<std::set<std::string>> within = std::nullopt) {
    std::optional<std::vector<SearchHit>> out;
    auto runner = [&]() -> QCoro::Task<> { out = co_await c.search(q, 20, within); };
    auto started = runner();
    EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 30000));
    return out.value_or(std::vector<SearchHit>{});
  }
  fs::path media_;
};

TEST_F(Coordinator, IndexesTheLibraryAndFindsShotsByWhatTheyShow) {
  std::vector<MediaAssetRef> assets{video("V0000000-video"), image("I0000000-red", QColor(255, 0, 0)),
                                    std::make_shared<MediaAsset>("T-text", QUrl(), ClipType::text, "t", 3.0)};
  VisualSearchCoordinator c;
  c.setAssetsProvider([&] { return assets; });
  EXPECT_TRUE(search(c, "red").empty());  // nothing indexed yet
  c.sweep();
  EXPECT_EQ(c.queue().size(), 2u);  // the text item is never queued
  EXPECT_EQ(c.batchTotal(), 2);
  c.schedule(assets[0]);  // already waiting: queued once
  EXPECT_EQ(c.batchTotal(), 2);
  ASSERT_TRUE(idle(c));
  EXPECT_TRUE(c.failedIds().empty());

  const auto red = search(c, "red");
  ASSERT_EQ(red.size(), 2u);
  std::set<std::string> ids{red[0].assetID, red[1].assetID};
  EXPECT_EQ(ids, (std::set<std::string>{"V0000000-video", "I0000000-red"}));
  for (const auto& h : red)
    if (h.assetID == "V0000000-video") {
      EXPECT_EQ(h.shotStart, 0);
      EXPECT_NEAR(h.shotEnd, 10, 1.01);
    }
  const auto green = search(c, "  Green \n");
  ASSERT_EQ(green.size(), 1u);
  EXPECT_NEAR(green[0].shotStart, 10, 1.01);
  EXPECT_NEAR(green[0].shotEnd, 20, 1.01);
  EXPECT_TRUE(search(c, "   ").empty());
  EXPECT_TRUE(search(c, "red", std::set<std::string>{}).empty());
  EXPECT_EQ(search(c, "red", std::set<std::string>{"I0000000-red"}).size(), 1u);
  EXPECT_EQ(c.loadedIndexes().size(), 2u);
  // Current indexes are not queued again.
  c.sweep();
  EXPECT_EQ(c.batchTotal(), 0);
}

TEST_F(Coordinator, WaitsForExportsAndDropsCancelledWork) {
  std::vector<MediaAssetRef> assets{image("I1-blue", QColor(0, 0, 255))};
  VisualSearchCoordinator c;
  c.setAssetsProvider([&] { return assets; });
  ExportCoordinator::setExportActive(true);
  c.schedule(assets[0]);
  QTest::qWait(1500);
  EXPECT_EQ(c.batchCompleted(), 0);
  EXPECT_TRUE(search(c, "blue").empty());
  ExportCoordinator::setExportActive(false);
  ASSERT_TRUE(idle(c, 10000));
  EXPECT_EQ(search(c, "blue").size(), 1u);

  // Cancelled while it waits: the queue and the batch empty and stay so.
  assets.push_back(image("I2-green", QColor(0, 255, 0)));
  ExportCoordinator::setExportActive(true);
  c.schedule(assets[1]);
  EXPECT_EQ(c.batchTotal(), 1);
  bool cancelled = false;
  auto runner = [&]() -> QCoro::Task<> {
    co_await c.cancelIndexing();
    cancelled = true;
  };
  auto started = runner();
  ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled; }, 10000));
  EXPECT_EQ(c.batchTotal(), 0);
  EXPECT_EQ(c.batchCompleted(), 0);
  EXPECT_FALSE(c.hasWorker());
  EXPECT_TRUE(c.failedIds().empty());
  ExportCoordinator::setExportActive(false);
}

TEST_F(Coordinator, AFailedItemIsSetAsideAndTheQueueGoesOn) {
  testsupport::writeFile(media_ / "broken.mp4", "not a movie at all");
  auto broken = std::make_shared<MediaAsset>("B-broken", QUrl::fromLocalFile(QString::fromStdString((media_ / "broken.mp4").string())),
                                             ClipType::video, "broken", 5.0);
  broken->setHasAudio(false);
  std::vector<MediaAssetRef> assets{broken, image("I3-red", QColor(255, 0, 0))};
  VisualSearchCoordinator c;
  c.setAssetsProvider([&] { return assets; });
  c.sweep();
  ASSERT_TRUE(idle(c));
  EXPECT_EQ(c.failedIds(), (std::set<std::string>{"B-broken"}));
  EXPECT_EQ(search(c, "red").size(), 1u);
  c.schedule(broken);  // set aside until the next sweep
  EXPECT_EQ(c.batchTotal(), 0);
  c.sweep();
  EXPECT_EQ(c.batchTotal(), 1);
  ASSERT_TRUE(idle(c));
}

}  // namespace
}  // namespace tremvalo
