// Importing dropped files and folders: the scan's plan, the single undo
// step and the chain of imports.
#include <qcoro/qcorotask.h>

#include "core/platform/async/Async.h"
#include "core/platform/base/OpenBeneath.h"
#include "session/editor/MediaImportScanner.h"
#include "session/editor/library/LibraryFixture.h"
#include "support/TestFiles.h"

namespace tremvalo::test {
namespace {

using Summary = EditorViewModel::MediaImportSummary;

class FinderImportTest : public LibraryTest {
 protected:
  Summary import(std::vector<std::string> paths, std::optional<std::string> folder = std::nullopt) {
    std::vector<QUrl> urls;
    for (const std::string& p : paths) urls.push_back(fileUrl(p));
    std::optional<Summary> result;
    run(urls, folder, result);
    EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
    return result.value_or(Summary{-1, -1});
  }
  // Started, not awaited: the summary lands in `into`.
  void run(std::vector<QUrl> urls, std::optional<std::string> folder, std::optional<Summary>& into) {
    async::startTask([this, urls, folder, &into]() -> QCoro::Task<> {
      into = co_await vm().importFinderItems(urls, folder);
    });
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const MediaAssetRef& a : vm_.mediaAssets()) out.push_back(a->name());
    return out;
  }
  const TempDir dir;
};

// A copy of the run's real media of the file's kind: a movie, or a tone
// for a .wav.
void writeMedia(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  const bool sound = p.extension() == ".wav";
  std::filesystem::copy_file(sound ? libraryMedia().tone : libraryMedia().clipMov, p);
}

TEST_F(FinderImportTest, AFolderBecomesMediaFoldersInFinderOrderWithoutHiddenFiles) {
  const auto a = dir.path / "A";
  for (const char* f : {"b.mov", "Sub/c.wav", ".hidden.mov", "clip10.mov", "Clip2.mov", "clip1.mov"}) writeMedia(a / f);
  std::filesystem::create_directory_symlink(a, a / "Sub" / "back-to-A");
  const int before = steps();
  const Summary s = import({a.string()});
  EXPECT_EQ(s, (Summary{5, 2})) << "the folder linking back is imported once";
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "clip1", "Clip2", "clip10", "c"}));
  ASSERT_EQ(vm().mediaManifest().folders.size(), 2u);
  const MediaFolder& folderA = vm().mediaManifest().folders[0];
  const MediaFolder& sub = vm().mediaManifest().folders[1];
  EXPECT_EQ(folderA.name, "A");
  EXPECT_EQ(sub.parentFolderId, folderA.id);
  EXPECT_EQ(vm().mediaAssets().back()->folderId(), sub.id);
  EXPECT_EQ(vm().mediaAssets().back()->type(), ClipType::audio);
  EXPECT_EQ(steps(), before + 1);
  EXPECT_EQ(undoName(), "Import Media");
}

TEST_F(FinderImportTest, DocumentsAndRejectionsFollowTheirRules) {
  testsupport::writeFile(dir.path / "big.txt", std::string(2'000'001, 'a'));
  testsupport::writeFile(dir.path / "fits.txt", std::string(2'000'000, 'a'));
  testsupport::writeFile(dir.path / "a.xyz", "x");
  testsupport::writeFile(dir.path / "b.doc", "x");
  testsupport::writeFile(dir.path / "notes.md", "# notes");
  testsupport::writeFile(dir.path / "bad.txt", std::string("\xff\xfe", 2));
  testsupport::writeFile(dir.path / "anim.json", "{}");
  writeMedia(dir.path / "CLIP.MOV");
  writeMedia(dir.path / ".intro.mov");
  testsupport::writeFile(dir.path / "fake.mov", "-----BEGIN OPENSSH PRIVATE KEY-----");
  const std::vector<std::string> moving = {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=0.5"};
  auto with = [&moving](std::vector<std::string> more) {
    more.insert(more.begin(), moving.begin(), moving.end());
    return more;
  };
  tremvalo::testing::makeMedia(dir, "film.mkv", with({"-c:v", "libx264", "-preset", "ultrafast"}));
  tremvalo::testing::makeMedia(dir, "take.MTS", with({"-c:v", "libx264", "-preset", "ultrafast", "-f", "mpegts"}));
  tremvalo::testing::makeMedia(dir, "song.ogg", {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=0.5", "-c:a", "libopus"});
  tremvalo::testing::makeMedia(dir, "loop.gif", moving);

  struct Row {
    const char* what;
    std::vector<std::string> dropped;
    std::optional<std::string> toast;
    Summary summary;
  };
  const std::vector<Row> rows = {
      {"too big", {"big.txt"}, "Не вдалося імпортувати «big.txt» — непідтримуваний тип файлу.", {0, 0}},
      {"just fits", {"fits.txt"}, std::nullopt, {0, 0}},
      {"not UTF-8", {"bad.txt"}, "Не вдалося імпортувати «bad.txt» — непідтримуваний тип файлу.", {0, 0}},
      {"last rejected named", {"a.xyz", "b.doc"},
       "Не вдалося імпортувати «b.doc» — непідтримуваний тип файлу.", {0, 0}},
      {"unsupported wins over Lottie", {"anim.json", "a.xyz"},
       "Не вдалося імпортувати «a.xyz» — непідтримуваний тип файлу.", {0, 0}},
      {"not Lottie", {"anim.json"}, "Не вдалося імпортувати «anim.json» — це не анімація Lottie.", {0, 0}},
      {"upper-case and hidden roots", {"CLIP.MOV", ".intro.mov"}, std::nullopt, {2, 0}},
      {"what FFmpeg reads", {"film.mkv", "take.MTS", "song.ogg", "loop.gif"}, std::nullopt, {4, 0}},
      {"not the media its extension names", {"fake.mov"},
       "Не вдалося імпортувати «fake.mov» — непідтримуваний тип файлу.", {0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    vm().setMediaPanelToast(std::nullopt);
    std::vector<std::string> paths;
    for (const std::string& f : row.dropped) paths.push_back((dir.path / f).string());
    EXPECT_EQ(import(paths), row.summary);
    EXPECT_EQ(vm().mediaPanelToast() ? std::optional(vm().mediaPanelToast()->message) : std::nullopt, row.toast);
  }
  ASSERT_EQ(vm().documents().size(), 1u);
  EXPECT_EQ(vm().documents()[0].name, "fits");

  const int before = steps();
  import({(dir.path / "notes.md").string()});
  testsupport::writeFile(dir.path / "again" / "notes.txt", "second");
  import({(dir.path / "again" / "notes.txt").string()});
  EXPECT_EQ(vm().documents().size(), 2u) << "the same name replaces the imported document";
  EXPECT_EQ(vm().documents()[0].content, "second");
  EXPECT_EQ(steps(), before) << "documents are not undoable";
}

// Sound alone in a movie container (a voice message, a browser's
// recording) comes in as sound, inside a folder too; raw DV and MXF come in
// as the movies they are.
TEST_F(FinderImportTest, ContainersComeInAsTheStreamsTheyHold) {
  std::filesystem::create_directories(dir.path / "In");
  const std::vector<std::string> sine = {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=1"};
  const std::vector<std::string> pal = {"-f", "lavfi", "-i", "testsrc=s=720x576:r=25:d=1", "-f", "lavfi",
                                        "-i", "sine=f=440:r=48000:d=1", "-pix_fmt", "yuv420p"};
  auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  struct Row {
    const char* file;
    std::vector<std::string> args;
    ClipType type;
  };
  const std::vector<Row> rows = {
      {"In/voice.mp4", with(sine, {"-c:a", "aac"}), ClipType::audio},
      {"In/rec.webm", with(sine, {"-c:a", "libopus"}), ClipType::audio},
      {"In/download.mkv", with(sine, {"-c:a", "libopus"}), ClipType::audio},
      {"In/tape.dv", with(pal, {"-c:v", "dvvideo", "-c:a", "pcm_s16le", "-ac", "2", "-f", "dv"}), ClipType::video},
      {"In/camera.mxf", with(pal, {"-c:v", "mpeg2video", "-b:v", "5M", "-c:a", "pcm_s16le", "-f", "mxf"}),
       ClipType::video},
  };
  for (const Row& row : rows) tremvalo::testing::makeMedia(dir, row.file, row.args);
  EXPECT_EQ(import({(dir.path / "In").string()}), (Summary{5, 1}));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string name = std::filesystem::path(row.file).stem().string();
    MediaAssetRef asset;
    for (const MediaAssetRef& a : vm().mediaAssets())
      if (a->name() == name) asset = a;
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->type(), row.type);
    ASSERT_TRUE(waitFor([&] { return asset->duration() > 0; }));
    EXPECT_NEAR(asset->duration(), 1.0, 0.05);
    if (row.type == ClipType::video) EXPECT_EQ(asset->sourceHeight(), 576);
  }
}

TEST_F(FinderImportTest, UndoRestoresTheManifestBytesAndALateFinalisationWritesNothing) {
  const std::string before = encodeMediaManifest(vm().mediaManifest()).value();
  EXPECT_EQ(import({libraryMedia().clipMov, libraryMedia().tone}), (Summary{2, 0}));
  const std::vector<MediaAssetRef> imported = vm().mediaAssets();
  MediaAssetRef clip = imported[0];
  EXPECT_EQ(clip->duration(), 0) << "duration 0 at once";
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(encodeMediaManifest(vm().mediaManifest()).value(), before);
  EXPECT_TRUE(vm().mediaAssets().empty());
  ASSERT_TRUE(waitFor([&] { return clip->duration() > 0; })) << "its probe still ends";
  QTest::qWait(100);
  EXPECT_EQ(encodeMediaManifest(vm().mediaManifest()).value(), before) << "the late finalisation wrote nothing";
  ASSERT_TRUE(undo().redo());
  EXPECT_EQ(vm().mediaAssets(), imported) << "redo brings the same objects";
  EXPECT_NEAR(clip->duration(), 2.5, 0.05);
}

TEST_F(FinderImportTest, ImportsStartedTogetherApplyInCallOrderAndUndoAlone) {
  writeMedia(dir.path / "first.mov");
  writeMedia(dir.path / "second.mov");
  std::optional<Summary> first, second;
  run({fileUrl((dir.path / "first.mov").string())}, std::nullopt, first);
  run({fileUrl((dir.path / "second.mov").string())}, std::nullopt, second);
  // Held while either runs; scans done before an import waits (a warm
  // worker pool, as in a whole run of this program) have ended both.
  EXPECT_EQ(bool(vm().mediaImportTail), !(first && second));
  ASSERT_TRUE(waitFor([&] { return first && second; }));
  EXPECT_EQ(names(), (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(vm().mediaImportTail) << "the chain is empty again";
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(names(), std::vector<std::string>{"first"});
}

TEST_F(FinderImportTest, AFolderThatCannotBeListedAddsNothing) {
  const MediaImportPlan plan = MediaImportScanner::scan({{(dir.path / "missing").string(), std::nullopt}});
  EXPECT_TRUE(plan.folders.empty());
  EXPECT_EQ(plan.rejectedUnsupportedNames, std::vector<std::string>{"missing"}) << "treated as a file";
  testsupport::writeFile(dir.path / "Docs" / "readme.pdf", "x");
  EXPECT_EQ(import({(dir.path / "Docs").string()}), (Summary{0, 1}));
  EXPECT_FALSE(vm().mediaPanelToast()) << "inside a folder a rejected file leaves no trace";
  EXPECT_EQ(undoName(), "Import Media");
}

// A folder of a shared package scanned for an import the user did not
// start: each entry is opened beneath its folder, so the links out of it
// (to the user's recording or notes, through a linked folder, through
// /proc) bring in nothing, while the package's own files and a link among
// them do. The user's own import of the same folder follows its links.
TEST_F(FinderImportTest, APackageFolderBringsInOnlyWhatLiesBeneathIt) {
  namespace fs = std::filesystem;
  const fs::path pkg = dir.path / "Shared.tremvalo", user = dir.path / "user", media = pkg / "media";
  writeMedia(user / "memo.wav");
  testsupport::writeFile(user / "diary.md", "my own notes");
  writeMedia(media / "own.wav");
  testsupport::writeFile(media / "notes.md", "the package's notes");
  fs::create_symlink(user / "memo.wav", media / "memo.wav");
  fs::create_symlink("../../user/diary.md", media / "diary.md");
  fs::create_symlink("/proc/self/root" + (user / "memo.wav").string(), media / "root.wav");
  fs::create_directory_symlink(user, media / "linked");
  fs::create_symlink("own.wav", media / "alias.wav");
  const auto scanned = [&](std::optional<std::string> package) {
    const MediaImportPlan plan = MediaImportScanner::scan({{media.string(), std::nullopt}}, std::move(package));
    std::set<std::string> names;
    for (const auto& f : plan.files) names.insert(f.name);
    for (const auto& d : plan.documents) names.insert(d.content);
    return std::pair{names, plan.folders.size()};
  };
  EXPECT_EQ(scanned(pkg.string()),
            std::pair(std::set<std::string>{"alias", "own", "the package's notes"}, size_t{1}));
  const auto [followed, folders] = scanned(std::nullopt);
  EXPECT_TRUE(followed.count("memo") && followed.count("my own notes")) << "the user's own import";
  EXPECT_EQ(folders, 2u);
  // A root that is itself a link out of the package is turned away by name.
  const MediaImportPlan root = MediaImportScanner::scan({{(media / "memo.wav").string(), std::nullopt}}, pkg.string());
  EXPECT_TRUE(root.files.empty());
  EXPECT_EQ(root.rejectedUnsupportedNames, std::vector<std::string>{"memo.wav"});
}

}  // namespace
}  // namespace tremvalo::test
