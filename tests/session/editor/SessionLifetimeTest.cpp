// Work that outlives a call: the missing-media scan, the deferred rebuild
// and the callbacks handed to services. None of it may touch a session
// that has been closed.
#include <QFile>
#include <QThreadPool>

#include "SessionFixture.h"

namespace tremvalo::testing {
namespace {

MediaManifest manifestOf(const std::vector<std::pair<std::string, std::string>>& idAndPath) {
  MediaManifest m;
  for (const auto& [id, path] : idAndPath) {
    MediaManifestEntry e;
    e.id = id;
    e.name = id;
    e.source = MediaSource::external(path);
    m.entries.push_back(e);
  }
  return m;
}

TEST_F(SessionTest, MissingMediaScanMarksAbsentFilesButNotItemsInProduction) {
  const QString present = dir.filePath("here.mov");
  QFile f(present);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  auto baking = asset({.id = "baking"});
  baking->setGenerationStatus(GenerationStatus::generating());
  vm->setMediaAssets({baking});
  vm->setMediaManifest(manifestOf({{"stale", dir.filePath("stale.mov").toStdString()}}));
  vm->refreshMissingMediaCache();
  // A second scan replaces the first: a first result still under way when
  // it starts must never land over it.
  vm->setMediaManifest(manifestOf({{"here", present.toStdString()},
                                   {"gone", dir.filePath("gone.mov").toStdString()},
                                   {"baking", dir.filePath("baking.mov").toStdString()}}));
  vm->refreshMissingMediaCache();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->missingMediaRefs().count("gone") > 0; }, 5000));
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(vm->missingMediaRefs(), std::set<std::string>{"gone"});
}

TEST_F(SessionTest, BecomingActiveRescansMissingMedia) {
  vm->setMediaManifest(manifestOf({{"gone", dir.filePath("gone.mov").toStdString()}}));
  QMetaObject::invokeMethod(vm.get(), "onApplicationStateChanged",
                            Q_ARG(Qt::ApplicationState, Qt::ApplicationInactive));
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_TRUE(vm->missingMediaRefs().empty());
  QMetaObject::invokeMethod(vm.get(), "onApplicationStateChanged",
                            Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->missingMediaRefs().empty(); }, 5000));
}

TEST_F(SessionTest, AClosedSessionIsNeverTouchedByItsPendingWork) {
  FakeVideoEngine& e = attachEngine();
  vm->setMediaManifest(manifestOf({{"gone", dir.filePath("gone.mov").toStdString()}}));
  std::shared_ptr<MediaResolver> resolver = vm->mediaResolver();
  ASSERT_TRUE(resolver->entry("gone"));

  vm->notifyTimelineChangedDebounced();
  vm->refreshMissingMediaCache();
  QPointer<EditorViewModel> watch(vm.get());
  vm.reset();  // the project closes while both are under way
  ASSERT_TRUE(watch.isNull());

  QTest::qWait(250);
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_TRUE(e.calls.empty());  // no deferred rebuild for a closed project

  // What the session handed out holds it weakly and is now inert.
  EXPECT_FALSE(resolver->entry("gone"));
  EXPECT_FALSE(resolver->expectedURL("gone"));
}

TEST(SessionCallbacksTest, ServicesOutlivingTheSessionSeeItGone) {
  // Services that keep the callbacks they were given past the session.
  struct KeptCallbacks {
    std::function<std::vector<MediaAssetRef>()> assets;
    std::function<void(int64_t)> speechCount;
  };
  auto kept = std::make_shared<KeptCallbacks>();
  struct Search : SearchIndexCoordinator {
    std::shared_ptr<KeptCallbacks> kept;
    void setAssetsProvider(std::function<std::vector<MediaAssetRef>()> p) override { kept->assets = p; }
  };
  struct Cache : MediaVisualCache {
    std::shared_ptr<KeptCallbacks> kept;
    void setSpeechAnalyzingCountHandler(std::function<void(int64_t)> h) override { kept->speechCount = h; }
  };
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("preferences.json"));
  SessionServices services;
  auto search = std::make_unique<Search>();
  search->kept = kept;
  auto cache = std::make_unique<Cache>();
  cache->kept = kept;
  services.searchIndex = std::move(search);
  services.mediaVisualCache = std::move(cache);
  services.defaults = &defaults;
  {
    EditorViewModel session(std::move(services));
    session.setMediaAssets({asset({})});
    EXPECT_EQ(kept->assets().size(), 1u);
  }
  EXPECT_TRUE(kept->assets().empty());
  kept->speechCount(4);  // must not reach the closed session
}

}  // namespace
}  // namespace tremvalo::testing
