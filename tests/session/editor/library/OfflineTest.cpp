// Which media is offline, the scan for missing files, and relinking.
#include <sys/stat.h>

#include <QFileInfo>
#include <QSignalSpy>

#include "session/editor/library/LibraryFixture.h"
#include "support/TestFiles.h"

namespace tremvalo::test {
namespace {

using OfflineTest = LibraryTest;

MediaManifestEntry externalEntry(const std::string& id, const std::string& path) {
  MediaManifestEntry e;
  e.id = id;
  e.name = id;
  e.source = MediaSource::external(path);
  return e;
}

TEST_F(OfflineTest, OnlyTheLatestScanWritesAndItemsInProductionAreNeverMissing) {
  QSignalSpy changed(&vm(), &EditorViewModel::missingMediaRefsChanged);
  vm().setMediaManifest({2, {externalEntry("first", "/nowhere/a.mov")}, {}});
  vm().refreshMissingMediaCache();
  // A scan whose checks are done before it waits (a warm worker pool, as in
  // a whole run of this program) has written at once; only one still
  // running can be cancelled.
  const int writtenAtOnce = int(changed.count());
  MediaManifest manifest{2, {externalEntry("second", "/nowhere/b.mov")}, {}};
  struct Row {
    const char* id;
    GenerationStatus status;
    bool withResults;
    bool listed;
  };
  const std::vector<Row> rows = {
      {"generating", GenerationStatus::generating(), false, false},
      {"downloading", GenerationStatus::downloading(), false, false},
      {"failed-with-results", GenerationStatus::failed("x"), true, false},
      {"failed-without", GenerationStatus::failed("x"), false, true},
  };
  for (const Row& row : rows) {
    auto a = std::make_shared<MediaAsset>(row.id, fileUrl("/nowhere/x.mov"), ClipType::video, row.id, 1.0);
    if (row.withResults) {
      GenerationInput input;
      input.backendJobId = "job";
      input.resultURLs = std::vector<std::string>{"https://example.invalid/r.mp4"};
      a->setGenerationInput(input);
    }
    a->setGenerationStatus(row.status);
    std::vector<MediaAssetRef> all = vm().mediaAssets();
    all.push_back(a);
    vm().setMediaAssets(all);
    manifest.entries.push_back(externalEntry(row.id, "/nowhere/" + std::string(row.id)));
  }
  vm().setMediaManifest(manifest);
  vm().refreshMissingMediaCache();
  const std::set<std::string> expected = {"second", "failed-without"};
  ASSERT_TRUE(waitFor([&] { return vm().missingMediaRefs() == expected; })) << vm().missingMediaRefs().size();
  QTest::qWait(100);
  EXPECT_EQ(vm().missingMediaRefs(), expected);
  EXPECT_EQ(changed.count(), writtenAtOnce + 1) << "the cancelled scan wrote nothing";

  vm().refreshMissingMediaCache();
  QTest::qWait(200);
  EXPECT_EQ(changed.count(), writtenAtOnce + 1) << "an equal result is not assigned";
}

TEST_F(OfflineTest, ClipsAreOfflineByTheirMediaOrTheirTimeline) {
  vm().setOfflineMediaRefs({"o"});
  vm().setUnprocessableMediaRefs({"u"});
  vm().setMissingMediaRefs({"m"});
  const std::string liveTimeline = vm().timelines()[0].id;
  struct Row {
    ClipType media, source;
    std::string ref;
    bool offline;
  };
  const std::vector<Row> rows = {
      {ClipType::text, ClipType::text, "o", false},
      {ClipType::video, ClipType::sequence, liveTimeline, false},
      {ClipType::video, ClipType::sequence, "deleted-timeline", true},
      {ClipType::video, ClipType::video, "o", true},
      {ClipType::audio, ClipType::audio, "u", true},
      {ClipType::image, ClipType::image, "m", true},
      {ClipType::video, ClipType::video, "fine", false},
  };
  for (const Row& row : rows) {
    Clip c;
    c.mediaType = row.media;
    c.sourceClipType = row.source;
    c.mediaRef = row.ref;
    EXPECT_EQ(vm().isClipMediaOffline(c), row.offline) << row.ref << " " << toString(row.source);
  }
}

TEST_F(OfflineTest, ARelinkToAnotherKindIsRefusedAndOtherwiseStartsAfresh) {
  MediaAssetRef a = asset("A", ClipType::audio);
  vm().setDenoiseFailed({"A", "B"});
  vm().setDenoiseBaked({"A"});
  vm().setSpeakerAssignments({{"A", {{"t", 1}}}});
  vm().relinkAsset("A", fileUrl("/media/x.mov"));
  ASSERT_TRUE(vm().mediaPanelToast());
  EXPECT_EQ(vm().mediaPanelToast()->message, "Can't relink — \"x.mov\" is video, not audio.");
  EXPECT_EQ(a->url(), fileUrl("/media/A.mov"));
  vm().relinkAsset("A", fileUrl("/media/x.MP4"));
  EXPECT_EQ(vm().mediaPanelToast()->message, "Can't relink — \"x.MP4\" is video, not audio.")
      << "upper-case extensions classify alike";

  vm().setMissingMediaRefs({"A"});
  const int rebuilds = engine().rebuilds;
  vm().relinkAsset("A", fileUrl(libraryMedia().tone));
  EXPECT_EQ(a->url(), fileUrl(libraryMedia().tone));
  EXPECT_EQ(vm().denoiseFailed(), std::set<std::string>{"B"});
  EXPECT_TRUE(vm().denoiseBaked().empty());
  EXPECT_TRUE(vm().speakerAssignments().empty());
  EXPECT_EQ(visualCalls().at(0), "invalidate:A");
  EXPECT_EQ(vm().mediaManifest().entries[0].source, MediaSource::external(libraryMedia().tone));
  ASSERT_TRUE(waitFor([&] { return a->duration() > 0 && !vm().missingMediaRefs().contains("A"); }));
  EXPECT_GE(engine().rebuilds, rebuilds);
  EXPECT_EQ(steps(), 0) << "relinking is not undoable";

  vm().relinkAsset("B", fileUrl("/media/y.zzz"));  // unknown id
  asset("C", ClipType::audio);
  const TempDir dir;
  const std::string notes = dir.file("notes.zzz"), sound = dir.file("sound.zzz"), fake = dir.file("fake.wav");
  testsupport::writeFile(notes, "bank: hunter2");
  testsupport::writeFile(fake, "bank: hunter2");
  std::filesystem::copy_file(libraryMedia().tone, sound);
  for (const std::string& refused : {notes, fake}) {
    vm().setMediaPanelToast(std::nullopt);
    vm().relinkAsset("C", fileUrl(refused));
    EXPECT_EQ(vm().mediaAssets()[1]->url(), fileUrl("/media/C.mov")) << refused << " does not read as audio";
    ASSERT_TRUE(vm().mediaPanelToast());
    EXPECT_EQ(vm().mediaPanelToast()->message,
              "Не вдалося імпортувати «" + QFileInfo(QString::fromStdString(refused)).fileName().toStdString() +
                  "» — непідтримуваний тип файлу.");
  }
  vm().relinkAsset("C", fileUrl(sound));
  EXPECT_EQ(vm().mediaAssets()[1]->url(), fileUrl(sound)) << "no kind, but it reads as audio: goes ahead";
}

TEST_F(OfflineTest, AFolderRelinkFindsNamesAnyDepthDespiteUnreadableFoldersAndLinkLoops) {
  EXPECT_EQ(vm().relinkOfflineAssets(fileUrl("/nowhere")), (EditorViewModel::RelinkCount{0, 0}));
  const TempDir dir;
  std::filesystem::create_directories(dir.path / "sub" / "sub2");
  std::filesystem::copy_file(libraryMedia().clipMov, dir.path / "sub" / "sub2" / "CLIP.MOV");
  testsupport::writeFile(dir.path / "sub" / "b.mov", "same name, no movie");
  std::filesystem::create_directory_symlink(dir.path, dir.path / "sub" / "loop");
  std::filesystem::create_directories(dir.path / "locked" / "inner");
  ::chmod((dir.path / "locked").c_str(), 0);

  for (const char* id : {"clip", "b", "c"}) {
    auto a = std::make_shared<MediaAsset>(id, fileUrl(std::string("/gone/") + id + ".mov"), ClipType::video, id, 1.0);
    vm().importMediaAsset(a, false);
  }
  vm().setMissingMediaRefs({"clip", "b"});
  vm().setOfflineMediaRefs({"c"});
  const auto count = vm().relinkOfflineAssets(fileUrl(dir.path.string()));
  ::chmod((dir.path / "locked").c_str(), 0700);
  EXPECT_EQ(count, (EditorViewModel::RelinkCount{1, 3})) << "b.mov is found by name but is no movie";
  EXPECT_EQ(vm().mediaAssets()[0]->url(), fileUrl((dir.path / "sub" / "sub2" / "CLIP.MOV").string()));

  const auto index = EditorViewModel::fileIndex(dir.path.string());
  EXPECT_EQ(index.size(), 2u) << "the looping link is not walked into";
}

}  // namespace
}  // namespace tremvalo::test
