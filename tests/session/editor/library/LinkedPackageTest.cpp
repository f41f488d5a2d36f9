// A package from someone else whose media folder holds links to the
// user's files, or is itself a link: the session's imports take in only
// what reads as media, and nothing is written through a linked folder.
#include "core/models/Matte.h"
#include "core/platform/async/Async.h"
#include "session/editor/library/LibraryFixture.h"
#include "support/TestFiles.h"

namespace tremvalo::test {
namespace {

namespace fs = std::filesystem;
using Summary = EditorViewModel::MediaImportSummary;

class LinkedPackageTest : public LibraryTest {
 protected:
  LinkedPackageTest() {
    testsupport::writeFile(secret(), "-----BEGIN OPENSSH PRIVATE KEY----- fake");
    fs::create_directories(package() / "media");
    testsupport::writeFile(package() / "project.json", "{}");
    fs::create_symlink(secret(), package() / "media" / "key.mp4");
    fs::copy_file(libraryMedia().clipMov, package() / "media" / "clip.mov");
    vm().setProjectURL(fileUrl(package().string()));
  }
  fs::path package() const { return dir.path / "Shared.tremvalo"; }
  fs::path secret() const { return dir.path / "home" / ".ssh" / "id_rsa"; }

  Summary import(const fs::path& path) {
    std::optional<Summary> result;
    std::vector<QUrl> urls{fileUrl(path.string())};
    async::startTask([this, urls, &result]() -> QCoro::Task<> {
      result = co_await vm().importFinderItems(urls, std::nullopt);
    });
    EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
    return result.value_or(Summary{-1, -1});
  }
  std::optional<std::string> toast() const {
    return vm_.mediaPanelToast() ? std::optional(vm_.mediaPanelToast()->message) : std::nullopt;
  }

  const TempDir dir;
};

TEST_F(LinkedPackageTest, DropsFolderImportsAndRelinksTakeInOnlyMedia) {
  const auto before = testsupport::treeOf(dir.path);
  const std::string refusal = "Не вдалося імпортувати «key.mp4» — непідтримуваний тип файлу.";

  EXPECT_EQ(import(package() / "media" / "key.mp4"), (Summary{0, 0}));
  EXPECT_EQ(toast(), refusal);
  EXPECT_TRUE(vm().mediaAssets().empty());

  vm().setMediaPanelToast(std::nullopt);
  EXPECT_EQ(import(package() / "media"), (Summary{1, 1})) << "the real movie beside the link still arrives";
  ASSERT_EQ(vm().mediaAssets().size(), 1u);
  const MediaAssetRef clip = vm().mediaAssets()[0];
  EXPECT_EQ(clip->name(), "clip");
  ASSERT_TRUE(waitFor([&] { return clip->duration() > 0; }));

  vm().relinkAsset(clip->id(), fileUrl((package() / "media" / "key.mp4").string()));
  EXPECT_EQ(toast(), refusal);
  EXPECT_EQ(clip->url(), fileUrl((package() / "media" / "clip.mov").string()));

  auto offline = std::make_shared<MediaAsset>("K", fileUrl("/gone/key.mp4"), ClipType::video, "key", 1.0);
  vm().importMediaAsset(offline, false);
  vm().setMissingMediaRefs({"K"});
  EXPECT_EQ(vm().relinkOfflineAssets(fileUrl((package() / "media").string())), (EditorViewModel::RelinkCount{0, 1}));
  EXPECT_EQ(offline->url(), fileUrl("/gone/key.mp4"));

  EXPECT_EQ(testsupport::treeOf(dir.path), before) << "nothing was copied or written";
}

TEST_F(LinkedPackageTest, PastesAndMattesAreNotWrittenThroughALinkedMediaFolder) {
  const fs::path linked = dir.path / "Linked.tremvalo", outside = dir.path / "outside";
  fs::create_directories(outside);
  fs::create_directories(linked);
  fs::create_directory_symlink(outside, linked / "media");
  vm().setProjectURL(fileUrl(linked.string()));
  const auto before = testsupport::treeOf(dir.path);

  std::optional<MediaAssetRef> pasted;
  vm().importPastedImageData(QByteArray::fromStdString(testsupport::readFile(libraryMedia().still).value()), "png",
                             [&](MediaAssetRef a) { pasted = a; });
  ASSERT_TRUE(waitFor([&] { return pasted.has_value(); }));
  EXPECT_FALSE(*pasted);

  std::optional<EditorViewModel::MatteResult> matte;
  vm().createMatte("#FF8000", MatteAspect::project, std::nullopt, std::nullopt,
                   [&](EditorViewModel::MatteResult r) { matte = r; });
  ASSERT_TRUE(waitFor([&] { return matte.has_value(); }));
  ASSERT_FALSE(*matte);
  EXPECT_EQ(matte->error().message, "the media folder is a link or not a folder: " + (linked / "media").string());

  EXPECT_TRUE(vm().mediaAssets().empty());
  EXPECT_EQ(testsupport::treeOf(dir.path), before);
}

}  // namespace
}  // namespace tremvalo::test
