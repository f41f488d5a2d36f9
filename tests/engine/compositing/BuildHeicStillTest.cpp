// HEIC photos as stills: decoded through libheif (upright, alpha kept)
// into the same cached movies as any other image, and damaged ones left
// out of a build as unprocessable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "core/platform/media/FrameReader.h"
#include "core/platform/media/HeifImage.h"
#include "core/utilities/HeifFixtures.h"
#include "engine/compositing/BuildFixtures.h"
#include "engine/compositing/StillImageMovie.h"

namespace tremvalo {
namespace {

using testing::BuildTest;
using testing::makeClip;
using testing::makeTimeline;
using testing::makeTrack;
using V = ClipType;

const QColor kRed(200, 40, 40);
// Premultiplied, the red channel of this colour is near 200 * 128 / 255 = 100, while the opaque
// red keeps 200, so a movie that lost its alpha would miss the tolerance by far.
const QColor kHalfRed(200, 40, 40, 128);
const QColor kBlue(40, 60, 200);

std::string readBytes(const std::string& path) {
  // Binary mode keeps the bytes as stored; a file that cannot be opened gives an empty string, not
  // an error.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The movie's first picture against the image as libheif decodes it, at the
// middle of each half, away from the seam that chroma subsampling blurs.
// Colour compares premultiplied, as the movie stores it.
void expectFrameMatchesImage(const std::string& movie, const std::string& heic,
                             const std::vector<QPoint>& points) {
  const QImage image =
      HeifImage::open(heic).value().decode().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  auto reader = FrameReader::open(movie);
  ASSERT_TRUE(reader);
  auto frame = (*reader)->frameAt(MediaTime(0, 1));
  ASSERT_TRUE(frame);
  // The sizes must agree before points are read, as the same x and y index both pictures. An
  // ASSERT here returns only from this helper: the calling test goes on, marked as failed.
  ASSERT_EQ(QSize(frame->width, frame->height), image.size());
  for (const QPoint& at : points) {
    const uint8_t* got = frame->pixel<uint8_t>(at.x(), at.y());
    const uint8_t* want = image.constScanLine(at.y()) + at.x() * 4;
    // Both pictures hold four bytes a pixel in the same channel order. The margin of 6 leaves room
    // for what the movie's codec loses.
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(got[c], want[c], 6) << "channel " << c << " at " << at.x() << "," << at.y();
  }
}

TEST_F(BuildTest, HeicStillBecomesAMovieOfItsUprightPicture) {
  const struct Row {
    const char* name;
    QColor left;
    heif_orientation orientation;
    SizeF shown;
    const char* suffix;
    const char* codec;
    std::vector<QPoint> points;
  } rows[] = {
      // Stored 64 × 32 and turned a quarter clockwise: the left half is on top.
      {"opaque, turned", kRed, heif_orientation_rotate_90_cw, {32, 64}, "_32x64_o.mov", "h264",
       {{16, 12}, {16, 52}}},
      {"half transparent", kHalfRed, heif_orientation_normal, {64, 32}, "_64x32_a.mov", "prores",
       {{12, 16}, {52, 16}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string heic = cacheDir_.file(std::string(row.name) + ".heic");
    const auto written =
        testing::writeHeic(heic, testing::halvesPicture(64, 32, row.left, kBlue), row.orientation);
    // A skip leaves the whole test, so the rows after this one do not run either.
    if (!written.skip.empty()) GTEST_SKIP() << written.skip;
    ASSERT_EQ(written.error, "");

    EXPECT_EQ(ImageVideoGenerator::imageNativeSize(heic), row.shown);
    EXPECT_EQ(ImageVideoGenerator::imageHasAlpha(heic), row.left.alpha() < 255);
    auto movie = ImageVideoGenerator::stillVideo(heic, "h1", row.shown);
    ASSERT_TRUE(movie) << movie.error().localizedDescription();
    EXPECT_TRUE(movie->ends_with(row.suffix)) << *movie;
    EXPECT_EQ(testing::ffprobe(*movie)["streams"][0]["codec_name"], row.codec);
    expectFrameMatchesImage(*movie, heic, row.points);

    // In a build the photo is a picture like any other.
    auto args = arguments();
    // The resolver gives the photo for any ref, so the clip's "h2" needs no file of its own. It
    // holds heic by reference, which lives until the end of the row.
    args.resolveURL = [&](const std::string&) -> std::optional<std::string> { return heic; };
    const CompositionResult r =
        build(makeTimeline({makeTrack(V::video, {makeClip("i", "h2", V::image, 0, 30)})}), args);
    EXPECT_TRUE(r.unprocessableMediaRefs.empty());
    EXPECT_TRUE(r.offlineMediaRefs.empty());
    EXPECT_EQ(mappingsOf(r, true).size(), 1u);
  }
}

TEST_F(BuildTest, DamagedHeicStillIsUnprocessable) {
  const std::string good = cacheDir_.file("good.heic");
  const auto written = testing::writeHeic(good, testing::halvesPicture(64, 32, kRed, kBlue));
  if (!written.skip.empty()) GTEST_SKIP() << written.skip;
  ASSERT_EQ(written.error, "");
  const std::string bytes = readBytes(good);
  std::string zeroed = bytes;
  const size_t coded = zeroed.find("mdat");
  ASSERT_NE(coded, std::string::npos);
  // The fill starts after the four letters of the box type, so what stands before the picture data
  // stays readable and the file keeps its length.
  std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(coded) + 4, zeroed.end(), '\0');

  // A file that ends after 40 bytes, one cut off at two thirds (900 bytes would become 600), and
  // one of full length whose picture data is zero.
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"header.heic", bytes.substr(0, 40)},
      {"cut.heic", bytes.substr(0, bytes.size() * 2 / 3)},
      {"zeroed.heic", zeroed},
  };
  for (const auto& [name, content] : damaged) {
    SCOPED_TRACE(name);
    const std::string path = cacheDir_.file(name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // stillVideo reads the file.
    std::ofstream(path, std::ios::binary) << content;
    ::testing::internal::CaptureStderr();
    // The direct call and the build run under one capture, which ends before the first ASSERT: a
    // return while it was open would leave stderr redirected.
    auto movie = ImageVideoGenerator::stillVideo(path, "d1", {64, 32});
    const CompositionResult r = build(
        makeTimeline({makeTrack(V::video, {makeClip("i", "path:" + path, V::image, 0, 30)})}));
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(movie);
    EXPECT_EQ(movie.error().localizedDescription(), "could not load image");
    // The set holds the ref as the clip names it, with its path: prefix, not the bare file path.
    EXPECT_EQ(r.unprocessableMediaRefs, (std::set<std::string>{"path:" + path}));
    EXPECT_THAT(log, ::testing::HasSubstr("stillVideo failed file=" + name));
  }
}

}  // namespace
}  // namespace tremvalo
