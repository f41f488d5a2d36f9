// Parts of the edit saved as new library items: a clip's source span at its
// speed through the exporter, a range of the timeline through the range
// renderer and the system's compositor. Files are checked with ffprobe.
#include <regex>

#include "session/editor/library/LibraryFixture.h"
#include "support/HeldOpens.h"
#include "support/LoopTurns.h"
#include "support/TestFiles.h"
#include "core/platform/async/MediaReads.h"
#include "core/platform/base/CNumbers.h"

namespace tremvalo::test {
namespace {

namespace fs = std::filesystem;
using tremvalo::testing::ffprobe;

// A 5 s 320x180 30 fps movie with sound, and one without.
struct SaveMedia {
  TempDir dir;
  std::string withSound, silent;
  SaveMedia() {
    withSound = tremvalo::testing::makeMedia(
        dir, "walk.mp4",
        {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=5", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=5", "-c:v",
         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    silent = tremvalo::testing::makeMedia(
        dir, "silent.mp4",
        {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
         "yuv420p"});
  }
};

SaveMedia& saveMedia() {
  static SaveMedia* media = new SaveMedia();
  return *media;
}

double durationOf(const Json& probe) { return tremvalo::cStod(probe["format"]["duration"].get<std::string>()); }

std::set<std::string> codecsOf(const Json& probe) {
  std::set<std::string> codecs;
  for (const Json& s : probe["streams"]) codecs.insert(s["codec_name"].get<std::string>());
  return codecs;
}

class SaveAsMediaTest : public LibraryTest {
 protected:
  SaveAsMediaTest() {
    fs::create_directories(package.path / "Saves.tremvalo");
    vm_.setProjectURL(fileUrl((package.path / "Saves.tremvalo").string()));
  }

  // The file's library item, and a clip of it on a track of its kind.
  MediaAssetRef place(const std::string& path, ClipType type, const std::string& clipId, int64_t start,
                      int64_t duration, double speed = 1) {
    MediaAssetRef source = vm().addMediaAsset(fileUrl(path));
    EXPECT_TRUE(source);
    EXPECT_TRUE(waitFor([&] { return source->duration() > 0; }));
    vm_.mutateActiveTimeline([&](Timeline& t) {
      t.fps = 30;
      t.width = 320;
      t.height = 180;
      Clip clip;
      clip.id = clipId;
      clip.mediaRef = source->id();
      clip.mediaType = clip.sourceClipType = type;
      clip.startFrame = start;
      clip.durationFrames = duration;
      clip.speed = speed;
      Track track;
      track.id = "T-" + clipId;
      track.type = type == ClipType::audio ? ClipType::audio : ClipType::video;
      track.clips = {clip};
      t.tracks.push_back(track);
    });
    return source;
  }

  // The new library item, once its source has answered its first look.
  MediaAssetRef added(size_t before) {
    EXPECT_TRUE(waitFor([&] { return vm().mediaAssets().size() > before; }));
    EXPECT_EQ(vm().mediaAssets().size(), before + 1);
    return vm().mediaAssets().size() == before + 1 ? vm().mediaAssets().back() : nullptr;
  }

  // The newest library item, once its write has ended one way or another.
  MediaAssetRef saved(size_t before) {
    if (!added(before)) return nullptr;
    MediaAssetRef item = vm().mediaAssets().back();
    EXPECT_TRUE(waitFor(
        [&] { return item->generationStatus().isFailed() || (item->generationStatus().kind() ==
                                                                 GenerationStatus::Kind::none &&
                                                             item->duration() > 0); },
        60000));
    return item;
  }

  TempDir package;
};

TEST_F(SaveAsMediaTest, ClipsAreWrittenAtTheirSpeedIntoThePackage) {
  MediaAssetRef source = place(saveMedia().withSound, ClipType::video, "fast", 0, 60, 2.0);
  const size_t before = vm().mediaAssets().size();
  ::testing::internal::CaptureStderr();
  vm().saveClipAsMedia("fast");
  MediaAssetRef item = added(before);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->name(), "walk (clip)");
  EXPECT_EQ(item->generationStatus().kind(), GenerationStatus::Kind::generating);
  EXPECT_TRUE(item->hasAudio());
  EXPECT_EQ(steps(), 0) << "saving records no undo step";
  item = saved(before);
  ASSERT_TRUE(item);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(item->generationStatus().isFailed()) << item->generationStatus().message();

  const fs::path file = item->url().toLocalFile().toStdString();
  EXPECT_EQ(file.parent_path(), package.path / "Saves.tremvalo" / "media");
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("clip-[0-9A-F]{8}\\.mp4")));
  const Json probe = ffprobe(file.string());
  EXPECT_NEAR(durationOf(probe), 2.0, 0.05) << "4 s of source at twice the speed";
  EXPECT_EQ(codecsOf(probe), (std::set<std::string>{"h264", "aac"}));
  EXPECT_NEAR(item->duration(), 2.0, 0.05) << "completed like an imported file";
  EXPECT_NE(err.find("saveClipAsMedia ok clip=fast out=" + file.filename().string()), std::string::npos) << err;
}

TEST_F(SaveAsMediaTest, SoundClipsBecomeM4AAndOtherKindsNothing) {
  place(libraryMedia().tone, ClipType::audio, "tone", 0, 15);
  place(saveMedia().silent, ClipType::video, "mute", 0, 30);
  place(libraryMedia().still, ClipType::image, "still", 0, 30);
  size_t before = vm().mediaAssets().size();

  vm().saveClipAsMedia("still");
  vm().saveClipAsMedia("no such clip");
  EXPECT_EQ(vm().mediaAssets().size(), before) << "images and unknown clips make nothing";

  vm().saveClipAsMedia("tone");
  MediaAssetRef sound = saved(before);
  ASSERT_TRUE(sound);
  EXPECT_FALSE(sound->generationStatus().isFailed()) << sound->generationStatus().message();
  EXPECT_EQ(fs::path(sound->url().toLocalFile().toStdString()).extension(), ".m4a");
  EXPECT_EQ(codecsOf(ffprobe(sound->url().toLocalFile().toStdString())), std::set<std::string>{"aac"});
  EXPECT_NEAR(sound->duration(), 0.5, 0.05);

  before = vm().mediaAssets().size();
  vm().saveClipAsMedia("mute");
  MediaAssetRef picture = saved(before);
  ASSERT_TRUE(picture);
  EXPECT_FALSE(picture->generationStatus().isFailed()) << "a source without sound is no error";
  EXPECT_EQ(codecsOf(ffprobe(picture->url().toLocalFile().toStdString())), std::set<std::string>{"h264"});
}

TEST_F(SaveAsMediaTest, AFailedWriteStaysInTheLibraryWithItsReason) {
  // A sound clip whose file holds no sound.
  place(saveMedia().silent, ClipType::audio, "wrong", 0, 30);
  const size_t before = vm().mediaAssets().size();
  ::testing::internal::CaptureStderr();
  vm().saveClipAsMedia("wrong");
  MediaAssetRef item = saved(before);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(item);
  ASSERT_TRUE(item->generationStatus().isFailed());
  EXPECT_EQ(item->generationStatus().message(), "no audio track in source");
  EXPECT_NE(err.find("saveClipAsMedia failed clip=wrong: no audio track in source"), std::string::npos) << err;
}

// A package whose media folder is a link elsewhere: neither kind of save
// writes through it.
TEST_F(SaveAsMediaTest, NothingIsSavedThroughALinkedMediaFolder) {
  const fs::path linked = package.path / "Linked.tremvalo", outside = package.path / "outside";
  fs::create_directories(linked);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, linked / "media");
  vm_.setProjectURL(fileUrl(linked.string()));
  place(saveMedia().withSound, ClipType::video, "walk", 0, 60);
  const auto before = testsupport::treeOf(outside);
  const std::string refusal = "the media folder is a link or not a folder: " + (linked / "media").string();

  size_t count = vm().mediaAssets().size();
  vm().saveClipAsMedia("walk");
  MediaAssetRef clip = saved(count);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->generationStatus(), GenerationStatus::failed(refusal));

  count = vm().mediaAssets().size();
  vm().setSelectedTimelineRange(TimelineRangeSelection{0, 30});
  vm().saveTimelineRangeAsMedia();
  MediaAssetRef range = saved(count);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->generationStatus(), GenerationStatus::failed(refusal));
  EXPECT_EQ(testsupport::treeOf(outside), before);
}

TEST_F(SaveAsMediaTest, ARangeIsRenderedInEitherOrderAndUnsavedProjectsUseTheStagingFolder) {
  vm_.setProjectURL(std::nullopt);
  place(saveMedia().withSound, ClipType::video, "walk", 0, 150);
  place(saveMedia().withSound, ClipType::audio, "walk sound", 0, 150);
  const size_t before = vm().mediaAssets().size();
  vm().setSelectedTimelineRange(TimelineRangeSelection{40, 40});
  vm().saveTimelineRangeAsMedia();
  vm().setSelectedTimelineRange(std::nullopt);
  vm().saveTimelineRangeAsMedia();
  EXPECT_EQ(vm().mediaAssets().size(), before) << "no range, or an empty one, makes nothing";

  ::testing::internal::CaptureStderr();
  vm().setSelectedTimelineRange(TimelineRangeSelection{120, 60});
  vm().saveTimelineRangeAsMedia();
  // Edits after the start do not reach the file.
  vm_.mutateActiveTimeline([](Timeline& t) { t.tracks.clear(); });
  ASSERT_TRUE(added(before));
  EXPECT_EQ(vm().mediaAssets().back()->name(), "Timeline range");
  EXPECT_EQ(vm().mediaAssets().back()->generationStatus().kind(), GenerationStatus::Kind::rendering);
  MediaAssetRef item = saved(before);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(item);
  ASSERT_FALSE(item->generationStatus().isFailed()) << item->generationStatus().message();
  const fs::path file = item->url().toLocalFile().toStdString();
  EXPECT_EQ(file.parent_path(), fs::path(EditorViewModel::stagingMediaFolder()));
  const Json probe = ffprobe(file.string());
  EXPECT_NEAR(durationOf(probe), 2.0, 0.05) << "frames 60 up to 120";
  EXPECT_TRUE(codecsOf(probe).count("aac")) << "with the mix";
  EXPECT_NE(err.find("saveTimelineRangeAsMedia ok frames=60..<120 out=" + file.filename().string()),
            std::string::npos)
      << err;
}

// The source of a clip on a mount that stopped answering: its open is held
// in the kernel. Saving the clip, or a range over it, says so in a toast
// at the bound, the loop turning meanwhile, and adds nothing: no library
// item, no undo step, no file.
TEST_F(SaveAsMediaTest, NothingIsSavedFromAFileThatNeverAnswers) {
  const fs::path held = package.path / "stalled.mp4";
  fs::copy_file(saveMedia().withSound, held);
  place(held.string(), ClipType::video, "walk", 0, 60);
  vm().setSelectedTimelineRange(TimelineRangeSelection{0, 30});
  settle();
  if (const std::string why = testsupport::held_opens::install("stalled.mp4"); !why.empty()) GTEST_SKIP() << why;

  const size_t count = vm().mediaAssets().size();
  // The project's package; the held file stands outside it.
  const auto files = testsupport::treeOf(package.path / "Saves.tremvalo");
  const int stepsBefore = steps();
  std::vector<std::string> toasts;
  // Each taken down once read (the panel takes one down after a while), so
  // that the same words show again.
  QObject::connect(&vm(), &EditorViewModel::mediaPanelToastChanged, [&] {
    if (!vm().mediaPanelToast()) return;
    toasts.push_back(vm().mediaPanelToast()->message);
    vm().setMediaPanelToast(std::nullopt);
  });
  testsupport::LoopTurns turns;
  vm().saveClipAsMedia("walk");
  vm().saveTimelineRangeAsMedia();
  EXPECT_EQ(vm().mediaAssets().size(), count) << "nothing is added before the file answers";
  ASSERT_TRUE(waitFor([&] { return toasts.size() == 2; }, 40000)) << toasts.size();
  const std::string words = "Файл «stalled.mp4» не відповідає: його диск або мережеве сховище, можливо, зупинилося. "
                            "Нічого не збережено; спробуйте знову, коли сховище відповідатиме.";
  EXPECT_EQ(toasts, std::vector<std::string>(2, words));
  EXPECT_GT(turns.count(), 50) << "the loop turned while the reads were held";
  EXPECT_EQ(vm().mediaAssets().size(), count);
  EXPECT_EQ(steps(), stepsBefore);
  EXPECT_EQ(testsupport::treeOf(package.path / "Saves.tremvalo"), files) << "nothing written";
  testsupport::held_opens::release();
  EXPECT_TRUE(async::media_reads::settle(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace tremvalo::test
