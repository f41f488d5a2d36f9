// The capture button: the frame under the playhead, from the item the
// preview plays (here made by the real composition build and drawn by the
// system's compositor), becomes a named PNG image in the library.
#include <QImage>

#include "core/platform/media/Asset.h"
#include "core/platform/media/Composition.h"
#include "core/platform/media/Player.h"
#include "engine/compositing/CompositionBuilder.h"
#include "session/editor/library/LibraryFixture.h"

namespace tremvalo::test {
namespace {

// A preview engine that plays whatever item the test gives it.
class ItemEngine : public VideoEngine {
 public:
  // Null until a test sets it, which is the state of a preview with nothing to play.
  std::shared_ptr<const PlayerItem> item;
  std::shared_ptr<const PlayerItem> currentItem() const override { return item; }
};

// The video composition may be null: the player item then has a plain composition with no
// compositing instructions, as the media tab test uses it.
std::shared_ptr<const PlayerItem> playerItem(std::shared_ptr<const Composition> composition,
                                             std::shared_ptr<const VideoComposition> videoComposition) {
  auto item = std::make_shared<PlayerItem>();
  item->composition = std::move(composition);
  item->videoComposition = std::move(videoComposition);
  return item;
}

// Two encoded clips that differ in size, frame rate and content, so a picture taken from the wrong
// one would show. The solid blue makes a blended colour easy to predict. The directory lives as
// long as this object, and so do the files.
struct CaptureMedia {
  TempDir dir;
  std::string blue;   // 160x90 30 fps, 5 s
  std::string beach;  // 200x100 25 fps, 3 s, frame numbers drawn in
  CaptureMedia() {
    blue = tremvalo::testing::makeMedia(dir, "blue.mp4",
                                        {"-f", "lavfi", "-i", "color=c=0x0000FF:s=160x90:r=30:d=5", "-c:v", "libx264",
                                         "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    beach = tremvalo::testing::makeMedia(dir, "Beach.mp4",
                                         {"-f", "lavfi", "-i", "testsrc2=s=200x100:r=25:d=3", "-c:v", "libx264",
                                          "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  }
};

// Built on first use and shared by the tests, so the encoding is done once per run. The object is
// not deleted, so no destructor runs for it at exit.
CaptureMedia& captureMedia() {
  static CaptureMedia* media = new CaptureMedia();
  return *media;
}

class CaptureTest : public LibraryTest {
 protected:
  // The engine member is declared last but has its initialiser, so it already exists when this
  // body runs.
  CaptureTest() { vm_.setVideoEngine(engine); }

  MediaAssetRef imported(const std::string& path) {
    MediaAssetRef a = vm().addMediaAsset(fileUrl(path));
    EXPECT_TRUE(a);
    // The duration is filled in after the import returns, so this waits on the event loop until it
    // is known before a test goes on.
    EXPECT_TRUE(waitFor([&] { return a->duration() > 0; }));
    return a;
  }

  // The newest asset once a capture added one, or none after a while.
  MediaAssetRef captured(size_t before) {
    // The capture finishes later, on the event loop, and this runs the loop for up to 15 s. The
    // count must have been taken before the capture was started. Null on timeout makes the
    // caller's assertion fail.
    if (!QTest::qWaitFor([&] { return vm().mediaAssets().size() > before; }, 15000)) return nullptr;
    settle();
    return vm().mediaAssets().back();
  }

  // Reads the file back from disk, so the tests check what was written and not a picture held in
  // memory.
  static QImage pictureOf(const MediaAssetRef& a) { return QImage(a->url().toLocalFile()); }

  // Kept by the fixture as well, so that a test can change the item after the view model has been
  // given the engine.
  std::shared_ptr<ItemEngine> engine = std::make_shared<ItemEngine>();
};

// Covers both ways to have no item: an engine that has none, and no engine at all. Each must log
// one line and add no asset.
TEST_F(CaptureTest, WithoutAPreviewItemOnlyALineIsLogged) {
  ::testing::internal::CaptureStderr();
  vm().captureCurrentFrameToMedia();
  vm_.setVideoEngine(nullptr);
  vm().captureCurrentFrameToMedia();
  settle();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(vm().mediaAssets().empty());
  size_t lines = 0;
  // Steps one character past each hit before searching again, so the same line is not counted
  // twice; the loop ends when nothing more is found.
  for (size_t at = 0; (at = err.find("captureCurrentFrameToMedia: no preview item", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 2u) << err;
}

TEST_F(CaptureTest, TheTimelineTabGivesTheComposedPictureAtTheCanvasSize) {
  MediaAssetRef blue = imported(captureMedia().blue);
  vm_.mutateActiveTimeline([&](Timeline& t) {
    // The canvas is twice the 160x90 source in each direction, and 150 frames at 30 fps cover its
    // full 5 s.
    t.fps = 30;
    t.width = 320;
    t.height = 180;
    Clip clip;
    clip.id = "blue";
    clip.mediaRef = blue->id();
    clip.mediaType = clip.sourceClipType = ClipType::video;
    clip.durationFrames = 150;
    clip.opacity = 0.5;
    Track track;
    track.clips = {clip};
    t.tracks = {track};
  });
  CompositionBuilder::BuildArguments args;
  // Resolves the one asset on the timeline; any other reference gives no path.
  args.resolveURL = [&](const std::string& ref) -> std::optional<std::string> {
    if (ref != blue->id()) return std::nullopt;
    return blue->url().toLocalFile().toStdString();
  };
  // Has to agree with the timeline's width and height set above, since the captured picture is
  // checked against that size.
  args.renderSize = {320, 180};
  auto built = CompositionBuilder::build(vm().activeTimeline(), args);
  ASSERT_TRUE(built) << built.error().message;
  engine->item = playerItem(built->composition, built->videoComposition);

  // Frame 120 is 4 s in, within the 5 s clip, and the number returns in the name of the captured
  // image.
  vm().setCurrentFrame(120);
  const size_t before = vm().mediaAssets().size();
  const int stepsBefore = steps();
  vm().captureCurrentFrameToMedia();
  MediaAssetRef frame = captured(before);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->name(), "Frame 120");
  EXPECT_EQ(frame->type(), ClipType::image);
  EXPECT_EQ(vm().mediaManifest().entries.back().name, "Frame 120");
  EXPECT_FALSE(frame->folderId());
  EXPECT_EQ(steps(), stepsBefore) << "no folder open: nothing to undo";
  const QImage picture = pictureOf(frame);
  ASSERT_FALSE(picture.isNull());
  EXPECT_LE(picture.width(), 320);
  EXPECT_LE(picture.height(), 180);
  const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
  // Full blue at half opacity over black is 255 * 0.5, about 128. The margin of 12 leaves room for
  // lossy encoding and colour conversion.
  EXPECT_NEAR(centre.blue(), 128, 12) << "half opacity over black: the compositor's picture, not the source's";
  EXPECT_LT(centre.red(), 12);
}

TEST_F(CaptureTest, AMediaTabGivesTheSourceFrameAtItsOwnSizeInTheOpenFolder) {
  MediaAssetRef beach = imported(captureMedia().beach);
  MediaAssetRef still = imported(libraryMedia().still);
  auto composition = std::make_shared<Composition>();
  auto source = Asset::probe(beach->url().toLocalFile().toStdString());
  ASSERT_TRUE(source);
  auto shared = std::make_shared<const Asset>(std::move(*source));
  // Looked up after the move, so that the pointer refers to the shared asset and not to the
  // moved-from one.
  const AssetTrack* video = shared->firstTrack(TrackKind::video);
  ASSERT_TRUE(video);
  CompositionTrack* track = composition->addTrack(TrackKind::video);
  // 75 ticks at 25 per second are the whole 3 s of the file, placed at the start of the track.
  ASSERT_TRUE(track->insertTimeRange({MediaTime(0, 25), MediaTime(75, 25)}, shared, video->streamIndex,
                                     MediaTime(0, 25)));
  composition->setNaturalSize(video->naturalSize);
  engine->item = playerItem(composition, nullptr);

  // Another kind of item: nothing happens and nothing is logged.
  vm().openPreviewTab(*still, 0);
  ::testing::internal::CaptureStderr();
  size_t before = vm().mediaAssets().size();
  vm().captureCurrentFrameToMedia();
  // A capture that should not happen gives nothing to wait for, so the event loop gets a fixed
  // time in which a wrong one could arrive.
  QTest::qWait(200);
  EXPECT_EQ(vm().mediaAssets().size(), before);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("captureCurrentFrameToMedia"), std::string::npos);

  // Created and opened before the capture, as the folder open in the media panel is where the new
  // image has to end up.
  const std::string folder = vm().createFolder("Stills", std::nullopt);
  vm().setMediaPanelCurrentFolderId(folder);
  vm().openPreviewTab(*beach, 45);
  vm().setSourcePlayheadFrame(45);
  // Set to something other than the source playhead: "Beach 45" can then only come from the
  // source's frame, not from the timeline's.
  vm().setCurrentFrame(7);
  settle();
  before = vm().mediaAssets().size();
  vm().captureCurrentFrameToMedia();
  MediaAssetRef frame = captured(before);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->name(), "Beach 45");
  EXPECT_EQ(frame->folderId(), folder);
  const QImage picture = pictureOf(frame);
  EXPECT_EQ(picture.size(), QSize(200, 100)) << "the source's own size";

  // With a folder open the capture leaves one undoable step, the move into that folder. Adding the
  // image is not part of it, so undo takes the image out of the folder and keeps it in the
  // library.
  EXPECT_EQ(undoName(), "Move to Folder");
  undo().undo();
  EXPECT_FALSE(frame->folderId()) << "back at the library root";
  EXPECT_NE(std::find(vm().mediaAssets().begin(), vm().mediaAssets().end(), frame), vm().mediaAssets().end())
      << "undo moves it, never removes it";
}

}  // namespace
}  // namespace tremvalo::test
