/*
 * Builds small projects in memory from fixture media, asks them for a thumbnail and checks the
 * result by the colour at its centre. A test adds media to the fixture's manifest, lays clips over
 * the returned ids and makes a project from both. captureThumbnail answers at once with what is
 * cached and may start a search in the background, so the tests turn the event loop until
 * thumbnailInFlight is false and then read cachedThumbnail. Two tests go further: into a saved
 * package, and past a file whose open does not return.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QThreadPool>
#include <QTimer>

#include "DocumentTestSupport.h"
#include "MediaFixtures.h"
#include "core/platform/async/MediaReads.h"
#include "session/document/VideoProject.h"
#include "support/HeldOpens.h"
#include "support/LoopTurns.h"

namespace tremvalo {
namespace {

using namespace document_test;

enum class Tint { red, green, blue, yellow };

// Judges a picture by its centre pixel. JPEG and video coding shift colours, hence ranges in place
// of exact values: a channel between the marks, such as red at 130, is neither high nor low and
// fails the tint. Green counts as high from 101, so a mid green of (0, 128, 0) passes.
bool looks(const QImage& image, Tint tint) {
  const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
  const bool hi[3] = {c.red() > 180, c.green() > 100, c.blue() > 180};
  const bool lo[3] = {c.red() < 80, c.green() < 80, c.blue() < 80};
  switch (tint) {
    case Tint::red:
      return hi[0] && lo[1] && lo[2];
    case Tint::green:
      return lo[0] && hi[1] && lo[2];
    case Tint::blue:
      return lo[0] && lo[1] && hi[2];
    case Tint::yellow:
      return hi[0] && hi[1] && lo[2];
  }
  return false;
}

class ThumbnailTest : public ::testing::Test {
 public:  // the table's rows build their tracks through the fixture
  void SetUp() override { ASSERT_TRUE(media.ready) << "ffmpeg could not make the fixtures"; }

  MediaFixtures& media = MediaFixtures::shared();
  TempDir dir;
  MediaManifest manifest;

  // Ids come from the number of entries, M0, M1 and so on, so they stay distinct as long as
  // entries are appended and none is taken out. The file itself is not touched, which lets a test
  // name one that does not exist.
  std::string add(const fs::path& file, ClipType type) {
    const std::string id = "M" + std::to_string(manifest.entries.size());
    manifest.entries.push_back(entryOf(id, type, MediaSource::external(file.string())));
    return id;
  }

  std::unique_ptr<VideoProject> projectWithTracks(std::vector<Track> tracks) {
    VideoProjectEnvironment env;
    env.metadataSource = std::make_shared<SilentMetadataSource>();
    auto project = std::make_unique<VideoProject>(env);
    project->setAutosaveDelay(std::chrono::hours(1));
    project->editorViewModel().applyProjectFile(projectWith(std::move(tracks)));
    project->editorViewModel().setMediaManifest(manifest);
    return project;
  }

  // The first capture answers none; the JPEG, when one is made, arrives later.
  static std::optional<QImage> thumbnailOf(VideoProject& project) {
    EXPECT_EQ(project.captureThumbnail(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return !project.thumbnailInFlight(); }));
    if (!project.cachedThumbnail()) return std::nullopt;
    QImage image = QImage::fromData(QByteArray::fromStdString(*project.cachedThumbnail()), "JPEG");
    EXPECT_FALSE(image.isNull());
    return image;
  }
};

TEST_F(ThumbnailTest, FirstUsablePictureOfTheVideoTracksWins) {
  struct Row {
    const char* name;
    // Tracks are built by a call rather than stored, since add needs the fixture and must run when
    // the row's turn comes. The manifest grows across the rows: the first takes M0, the last M3 to
    // M5.
    std::function<std::vector<Track>(ThumbnailTest&)> tracks;
    Tint tint;
  };
  const std::vector<Row> rows = {
      {"text then image",
       [](ThumbnailTest& t) {
         return std::vector<Track>{
             trackOf(ClipType::video, {clipOf("nothing", ClipType::text, 0, 30),
                                       clipOf(t.add(t.media.still, ClipType::image), ClipType::image, 30, 30)})};
       },
       Tint::yellow},
      {"trim start 90 at 30 fps is 3 s",
       [](ThumbnailTest& t) {
         return std::vector<Track>{trackOf(
             ClipType::video, {clipOf(t.add(t.media.redThenBlue, ClipType::video), ClipType::video, 0, 30, 90)})};
       },
       Tint::blue},
      {"trim start 30 is still red",
       [](ThumbnailTest& t) {
         // Frame 30 at 30 fps is 1 s in, still in the red part. With the row above it brackets the
         // change between 1 s and 3 s; a trim that was ignored would show red there too and fail
         // that row.
         return std::vector<Track>{trackOf(
             ClipType::video, {clipOf(t.add(t.media.redThenBlue, ClipType::video), ClipType::video, 0, 30, 30)})};
       },
       Tint::red},
      {"missing first video",
       [](ThumbnailTest& t) {
         return std::vector<Track>{
             trackOf(ClipType::audio, {clipOf(t.add(t.media.audioOnly, ClipType::audio), ClipType::audio, 0, 30)}),
             trackOf(ClipType::video, {clipOf(t.add(t.dir / "gone.mp4", ClipType::video), ClipType::video, 0, 30),
                                       clipOf(t.add(t.media.rotated, ClipType::video), ClipType::video, 30, 30)})};
       },
       Tint::green},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto project = projectWithTracks(row.tracks(*this));
    auto image = thumbnailOf(*project);
    ASSERT_TRUE(image);
    EXPECT_TRUE(looks(*image, row.tint))
        << image->pixelColor(image->width() / 2, image->height() / 2).name().toStdString();
  }
}

TEST_F(ThumbnailTest, PortraitVideoComesOutUprightWithinTheBound) {
  auto project = projectWithTracks(
      {trackOf(ClipType::video, {clipOf(add(media.rotated, ClipType::video), ClipType::video, 0, 30)})});
  auto image = thumbnailOf(*project);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(360, 640));
  EXPECT_TRUE(looks(*image, Tint::green));
}

TEST_F(ThumbnailTest, NoPictureMeansNoThumbnailAndALaterAttempt) {
  const fs::path package = dir / "Sound.tremvalo";
  fs::create_directories(package);
  auto project = projectWithTracks(
      {trackOf(ClipType::audio, {clipOf(add(media.audioOnly, ClipType::audio), ClipType::audio, 0, 30)}),
       trackOf(ClipType::video, {clipOf(add(media.audioOnly, ClipType::audio), ClipType::audio, 0, 30)})});
  project->setFileURL(urlOf(package));
  EXPECT_FALSE(thumbnailOf(*project));
  EXPECT_FALSE(fs::exists(package / "thumbnail.jpg"));
  EXPECT_EQ(project->captureThumbnail(), std::nullopt);
  EXPECT_TRUE(project->thumbnailInFlight()) << "every later save starts a new attempt";
  EXPECT_TRUE(waitUntil([&] { return !project->thumbnailInFlight(); }));
}

TEST_F(ThumbnailTest, ReadyThumbnailGoesIntoThePackageAndStaysForTheOpening) {
  const fs::path package = dir / "Card.tremvalo";
  auto project = projectWithTracks(
      {trackOf(ClipType::video, {clipOf(add(media.still, ClipType::image), ClipType::image, 0, 30)})});
  project->setFileURL(urlOf(package));
  ASSERT_TRUE(project->write(urlOf(package), VideoProject::kFileType)) << "the first snapshot carries no JPEG";
  EXPECT_FALSE(fs::exists(package / "thumbnail.jpg"));
  EXPECT_TRUE(project->thumbnailInFlight());
  EXPECT_EQ(project->captureThumbnail(), std::nullopt) << "a second save starts no second generation";

  // The JPEG reaches the package after write has returned. The wait covers the modification date
  // as well, so the project has one before its cache is compared with the file.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(package / "thumbnail.jpg") && project->fileModificationDate(); }));
  const std::optional<std::string> jpeg = project->cachedThumbnail();
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(readFile(package / "thumbnail.jpg"), jpeg);

  project->editorViewModel().applyProjectFile(projectWith(
      {trackOf(ClipType::video, {clipOf(add(media.redThenBlue, ClipType::video), ClipType::video, 0, 30)})}));
  project->editorViewModel().setMediaManifest(manifest);
  EXPECT_EQ(project->captureThumbnail(), jpeg) << "kept for the life of the document";
}

// The first picture on the timeline is a file on a mount that stopped
// answering (its open held in the kernel): the window's thread keeps
// turning, the file is passed over at the bound, and the card shows the
// next picture. No shared worker is held meanwhile.
TEST_F(ThumbnailTest, AFileThatNeverAnswersIsPassedOverForTheNextPicture) {
  // The held copy is the red and blue movie, so a yellow result can come from the still alone. Its
  // name matters: held_opens::install is given the same file name.
  const fs::path held = dir / "stalled.mp4";
  fs::copy_file(media.redThenBlue, held);
  auto project = projectWithTracks({trackOf(
      ClipType::video, {clipOf(add(held, ClipType::video), ClipType::video, 0, 30),
                        clipOf(add(media.still, ClipType::image), ClipType::image, 30, 30)})});
  if (const std::string why = testsupport::held_opens::install("stalled.mp4"); !why.empty()) GTEST_SKIP() << why;

  testsupport::LoopTurns turns;
  testing::internal::CaptureStderr();
  {
    // The limits are nested: 15 s for the file, 30 s for the wait, 40 s for the watchdog. The
    // watchdog has the longest, so it stays quiet unless the wait itself is stuck.
    testsupport::held_opens::Watchdog watchdog(std::chrono::seconds(40));
    EXPECT_EQ(project->captureThumbnail(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return !project->thumbnailInFlight(); }, 30000));
    EXPECT_FALSE(watchdog.fired()) << "the search waited on the held file";
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_GT(turns.count(), 100) << "the loop turned while the file was held";
  ASSERT_TRUE(project->cachedThumbnail());
  const QImage image = QImage::fromData(QByteArray::fromStdString(*project->cachedThumbnail()), "JPEG");
  EXPECT_TRUE(looks(image, Tint::yellow)) << "the still after the held movie";
  EXPECT_NE(err.find("thumbnail: media file did not answer within 15 s path=" + held.string()), std::string::npos)
      << err;
  // Checked before the release, while the open is still held; afterwards an idle pool would prove
  // nothing. The release then lets the held read end, and settle waits for it so that it does not
  // run on into the next test.
  EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(100)) << "no shared worker is held";
  testsupport::held_opens::release();
  EXPECT_TRUE(async::media_reads::settle(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace tremvalo
