// The movies the build makes for itself: stills, black canvases,
// premultiplied alpha copies and Lottie renderings, read back with
// ffprobe; their cache names; a still longer than its movie.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QBuffer>
#include <QImage>

#include "core/platform/base/OpenBeneath.h"
#include "core/platform/media/FrameReader.h"
#include "engine/compositing/AlphaVideoNormalizer.h"
#include "engine/compositing/BuildFixtures.h"
#include "engine/compositing/LottieMovie.h"
#include "engine/compositing/MovieWriter.h"
#include "engine/compositing/StillImageMovie.h"
#include "support/PeakMemory.h"
#include "core/platform/base/CNumbers.h"

namespace tremvalo {
namespace {

using testing::BuildTest;
using testing::ffprobe;
using ::testing::HasSubstr;
using testing::makeClip;
using testing::makeMedia;
using testing::makeTimeline;
using testing::makeTrack;
using V = ClipType;
namespace fs = std::filesystem;

// Runs ffprobe over the first video stream and returns its packets' presentation times in seconds,
// one per packet. ffprobe lists packets in stored order, which can differ from display order once
// a codec reorders frames, so the list is sorted and tests can index it as a timeline. No packets
// gives an empty list.
std::vector<double> packetTimes(const std::string& path) {
  const auto r = testing::runTool({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                   "-show_entries", "packet=pts_time", "-of", "csv=p=0", path});
  std::vector<double> times;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) times.push_back(tremvalo::cStod(line));
  std::sort(times.begin(), times.end());
  return times;
}

// Returns a reference into `probe`, so the caller has to keep the parsed Json alive in a local for
// as long as it uses the stream. It takes the stream at index 0, which is right for these movies
// because their video comes first.
const Json& videoStream(const Json& probe) { return probe["streams"][0]; }

// The rule behind the table: scale both sides down together until the longer is at most 4096,
// round each down to an even number, and go no lower than 2. For 6000 × 4000 the scale is
// 4096/6000, so the height is 2730.67 and becomes 2730; for 5000 × 3000 it is 2457.6, which drops
// past the odd 2457 to 2456. A NaN side becomes 2 and leaves the other side's scaling alone.
TEST(StillImageMovie, EncoderSizes) {
  const std::vector<std::pair<SizeF, SizeF>> cases = {{{1920, 1080}, {1920, 1080}},
                                                      {{1081, 721}, {1080, 720}},
                                                      {{8000, 6000}, {4096, 3072}},
                                                      {{6000, 4000}, {4096, 2730}},
                                                      {{0, 0}, {2, 2}},
                                                      {{10000, 1}, {4096, 2}},
                                                      {{NAN, 5000}, {2, 4096}},
                                                      {{5000, 3000}, {4096, 2456}}};
  for (auto [in, out] : cases) {
    // The NaN appears only on the input side of the table. An expected size holding one could not
    // match, since NaN compares unequal even to itself.
    EXPECT_EQ(ImageVideoGenerator::clampedForEncoder(in), out) << in.width << "x" << in.height;
    // Stills and animations share one table: a change to the clamping of one generator has to be
    // made in the other as well.
    EXPECT_EQ(LottieVideoGenerator::clampedForEncoder(in), out);
  }
}

TEST_F(BuildTest, OpaqueStillBecomesATwoFrameH264Movie) {
  auto movie = ImageVideoGenerator::stillVideo(png_, "m1", {64, 36});
  ASSERT_TRUE(movie) << movie.error().localizedDescription();
  // The name is built from the media id, a tag of the source's size and modification time, the
  // pixel size and a suffix, which is _o here and _a for the still with alpha in the next test. A
  // change in one of these parts leads to a different cache file.
  EXPECT_EQ(fs::path(*movie).filename(), "m1_" + DiskCache::sizeMtimeTag(png_) + "_64x36_o.mov");
  EXPECT_EQ(fs::path(*movie).parent_path(), fs::path(ImageVideoGenerator::cache().directory));
  const Json probe = ffprobe(*movie);
  const Json& v = videoStream(probe);
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["width"], 64);
  EXPECT_EQ(v["height"], 36);
  EXPECT_EQ(v["pix_fmt"], "yuv420p");
  EXPECT_EQ(v["color_primaries"], "bt709");
  EXPECT_EQ(v["color_transfer"], "iec61966-2-1");
  EXPECT_EQ(v["color_space"], "bt709");
  // The whole half hour is two packets: the picture at 0 and again at 1799, the second lasting one
  // more second to reach 1800. The times are whole numbers, so comparing doubles exactly is sound
  // here.
  EXPECT_EQ(packetTimes(*movie), (std::vector<double>{0, 1799}));
  EXPECT_NEAR(tremvalo::cStod(probe["format"]["duration"].get<std::string>()), 1800, 1);

  // The same request again is served from the cache without writing.
  const auto written = fs::last_write_time(*movie);
  // Without the pause, a movie written again at once could carry the same modification time on a
  // file system with coarse timestamps, and the comparison below would miss the rewrite.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(*ImageVideoGenerator::stillVideo(png_, "m1", {64, 36}), *movie);
  EXPECT_EQ(fs::last_write_time(*movie), written);
  for (const auto& e : fs::directory_iterator(ImageVideoGenerator::cache().directory))
    EXPECT_THAT(e.path().filename().string(), ::testing::Not(HasSubstr(".writing-")));
}

// Follows the alpha branch from detection to codec: the picture is half transparent, so H.264 in
// yuv420p could not carry it and the movie has to be ProRes 4444. The second half rewrites the
// same path and checks that the cache name follows the file and not just the media id.
TEST_F(BuildTest, StillWithAlphaIsProRes4444AndRenamedWhenTheImageChanges) {
  const std::string png =
      makeMedia(cacheDir_, "alpha.png",
                {"-f", "lavfi", "-i", "color=c=red@0.5:s=40x20,format=rgba", "-frames:v", "1"});
  EXPECT_TRUE(ImageVideoGenerator::imageHasAlpha(png));
  EXPECT_EQ(ImageVideoGenerator::imageNativeSize(png), (SizeF{40, 20}));
  auto first = ImageVideoGenerator::stillVideo(png, "m2", {40, 20});
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->ends_with("_40x20_a.mov"));
  const Json probe = ffprobe(*first);
  const Json& v = videoStream(probe);
  EXPECT_EQ(v["codec_name"], "prores");
  EXPECT_EQ(v["profile"], "4444");
  EXPECT_EQ(v["codec_tag_string"], "ap4h");
  // Only the start of the pixel format is checked, which leaves open the bit depth that ffprobe
  // reports for the alpha planes.
  EXPECT_THAT(v["pix_fmt"].get<std::string>(), HasSubstr("yuva444p"));

  // A rewritten image file under the same media id gets its own movie.
  makeMedia(cacheDir_, "alpha.png",
            {"-f", "lavfi", "-i", "color=c=blue@0.5:s=40x20,format=rgba", "-frames:v", "1",
             "-update", "1"});
  // Both pictures have the same dimensions and may be written within one clock tick, perhaps even
  // with equal file sizes. Moving the time ten seconds ahead makes certain that the size and time
  // tag differs, and with it the movie's name.
  fs::last_write_time(png, fs::last_write_time(png) + std::chrono::seconds(10));
  auto second = ImageVideoGenerator::stillVideo(png, "m2", {40, 20});
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
}

// A JPEG as a camera tags it: an EXIF block holding only the Orientation
// tag, put in after the start marker.
std::string withExifOrientation(const testing::TempDir& dir, const std::string& name, const QImage& picture,
                                int orientation) {
  // The picture is encoded in memory first, so that the orientation block can be spliced into the
  // finished JPEG bytes. Qt's own writer puts the pixels down as they are; only the tag says that
  // they are to be turned.
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "JPEG", 95);
  const char o = static_cast<char>(orientation);
  // The lengths are given explicitly because the literals contain zero bytes, at which a
  // QByteArray made from a plain C string would stop. The parts add up to 8 + 2 + 9 + 1 + 6 = 26
  // bytes, and `o` has to stay between the last two, where the tag's value sits.
  const QByteArray tiff = QByteArray("MM\0*\0\0\0\x08", 8) + QByteArray("\0\x01", 2) +
                          QByteArray("\x01\x12\0\x03\0\0\0\x01\0", 9) + o + QByteArray(6, '\0');
  const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
  // A JPEG segment's length counts its own two bytes but not the marker before it. With 26 bytes
  // of TIFF data and the 6-byte prefix the body is 32, so the length is 34, written high byte
  // first as 0 and 34. A wrong value would make a decoder look for the next segment in the wrong
  // place.
  const int length = body.size() + 2;
  const QByteArray app1 = QByteArray("\xff\xe1", 2) + char(length >> 8) + char(length & 0xff) + body;
  const std::string path = dir.file(name);
  // The first two bytes are the start marker, which has to stay in front. Converting to
  // std::string keeps the embedded zeros, and the temporary stream closes at the end of this
  // statement, so the file is complete before its path is returned.
  std::ofstream(path, std::ios::binary) << (jpeg.left(2) + app1 + jpeg.mid(2)).toStdString();
  return path;
}

// Photos are shown as their orientation says, also where the library
// records the size as stored (the preview's build asks with that size).
TEST_F(BuildTest, OrientedPhotoBecomesAMovieOfItsUprightPicture) {
  // Red on the left half, blue on the right, so that each turn puts the colours in a place no
  // other turn does. The halves are large and flat, and the pixels read later lie well away from
  // the edge between them, where JPEG and 4:2:0 chroma would mix the colours.
  QImage halves(64, 32, QImage::Format_RGB32);
  halves.fill(QColor(40, 60, 200));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) halves.setPixelColor(x, y, QColor(200, 40, 40));
  // The stored picture is 64 × 32 in both rows. Orientation 6 swaps the sides to 32 × 64 and
  // brings the red left half to the top, so red is read at y 12 and blue at y 52. Orientation 3
  // keeps the size and moves red to the right, so red is read at x 52 and blue at x 12.
  const struct Row {
    const char* name;
    int orientation;
    SizeF shown;
    QPoint red, blue;
  } rows[] = {
      {"quarter turn clockwise", 6, {32, 64}, {16, 12}, {16, 52}},  // the left half on top
      {"half turn", 3, {64, 32}, {52, 16}, {12, 16}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string photo =
        withExifOrientation(cacheDir_, "photo" + std::to_string(row.orientation) + ".jpg", halves, row.orientation);
    EXPECT_EQ(ImageVideoGenerator::imageNativeSize(photo), row.shown);
    // `uprightSize` takes the size as stored and turns it by the photo's tag: 64 × 32 becomes 32 ×
    // 64 for orientation 6 and stays as it is for orientation 3. It has to agree with
    // `imageNativeSize`, which reads the size from the file.
    EXPECT_EQ(ImageVideoGenerator::uprightSize(photo, {64, 32}), row.shown);

    auto movie = ImageVideoGenerator::stillVideo(photo, "p" + std::to_string(row.orientation), row.shown);
    ASSERT_TRUE(movie) << movie.error().localizedDescription();
    auto reader = FrameReader::open(*movie);
    ASSERT_TRUE(reader);
    auto frame = (*reader)->frameAt(MediaTime(0, 1));
    ASSERT_TRUE(frame);
    ASSERT_EQ((SizeF{double(frame->width), double(frame->height)}), row.shown);
    // Channel 0 is red and channel 2 blue. The painted values are 200 in the matching half and 40
    // in the other, so 150 tells them apart with room for the loss of two lossy encodings.
    EXPECT_GT(frame->pixel<uint8_t>(row.red.x(), row.red.y())[0], 150);
    EXPECT_GT(frame->pixel<uint8_t>(row.blue.x(), row.blue.y())[2], 150);

    // The same photo now goes through a whole build whose size resolver reports the stored 64 ×
    // 32. For the quarter turn the lane can show 32 × 64 only if the builder asks the photo
    // itself. The URL lambda holds `photo` by reference, which lasts until the end of this pass.
    auto args = arguments();
    args.resolveURL = [&](const std::string&) -> std::optional<std::string> { return photo; };
    args.resolveSourceSize = [](const std::string&) -> std::optional<SizeF> { return SizeF{64, 32}; };
    // The media id starts with "b" where the direct call above used "p". Cache names begin with
    // the id, so the build has to make its own movie and cannot pick up the one just written.
    const CompositionResult r =
        build(makeTimeline({makeTrack(V::video, {makeClip("i", "b" + std::to_string(row.orientation), V::image, 0, 30)})}),
              args);
    const auto lanes = mappingsOf(r, true);
    ASSERT_EQ(lanes.size(), 1u);
    EXPECT_EQ(lanes[0]->naturalSize, row.shown);
  }
}

// Covers three kinds of failure: a file that does not decode, a file that is gone, and a media id
// that could lead out of the cache directory. Stderr is captured around the calls because the log
// line is part of what is promised.
TEST_F(BuildTest, CorruptImageFailsAndIsLogged) {
  const std::string bad = cacheDir_.file("bad.png");
  std::ofstream(bad) << "not an image";
  ::testing::internal::CaptureStderr();
  // The requested 0 × 0 is clamped to the smallest encoder size before the failure is logged,
  // which is why the message below reads size=2x2.
  auto movie = ImageVideoGenerator::stillVideo(bad, "m3", {0, 0});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(movie);
  EXPECT_EQ(movie.error().localizedDescription(), "could not load image");
  EXPECT_THAT(
      log, HasSubstr("stillVideo failed file=bad.png size=2x2 alpha=false: could not load image"));

  // In a build: unprocessable while the file is there, offline once it is gone.
  ::testing::internal::CaptureStderr();
  const Timeline t =
      makeTimeline({makeTrack(V::video, {makeClip("i", "path:" + bad, V::image, 0, 30)})});
  // One timeline is built twice with only the file's removal between, so the change from
  // unprocessable to offline can come from nothing else. It also shows that the first failure is
  // not remembered in place of looking at the file again.
  EXPECT_EQ(build(t).unprocessableMediaRefs, (std::set<std::string>{"path:" + bad}));
  fs::remove(bad);
  EXPECT_EQ(build(t).offlineMediaRefs, (std::set<std::string>{"path:" + bad}));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("stillVideo failed mediaRef=path:"));

  // A media id that is not a plain file name never becomes a cache path.
  EXPECT_FALSE(ImageVideoGenerator::stillVideo(png_, "../escape", {64, 36}));
}

TEST_F(BuildTest, BlackMovieIsOpaqueBlackH264) {
  auto movie = ImageVideoGenerator::blackVideo({320, 180});
  ASSERT_TRUE(movie);
  // A black canvas has no source file, so its name holds only the size: there is nothing whose
  // change could make the cached movie stale.
  EXPECT_EQ(fs::path(*movie).filename(), "_black_320x180.mov");
  const Json probe = ffprobe(*movie);
  const Json& v = videoStream(probe);
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["width"], 320);
  auto reader = FrameReader::open(*movie);
  ASSERT_TRUE(reader);
  // Reads far into the movie and not at its start, so that the black is shown to hold there too.
  auto frame = (*reader)->frameAt(MediaTime(900, 1));
  ASSERT_TRUE(frame);
  const uint8_t* p = frame->pixel<uint8_t>(160, 90);
  // The three channels together may be off by 6, about 2 each, which leaves room for the rounding
  // of the YUV conversion. The alpha below is exact: H.264 in yuv420p stores none, so the reader
  // has to fill in 255.
  EXPECT_LE(p[0] + p[1] + p[2], 6);
  EXPECT_EQ(p[3], 255);
}

// Clips of one still share its movie's description, marked premultiplied,
// rather than each holding a copy (a slideshow repeats its photos).
TEST_F(BuildTest, ClipsOfOneStillShareItsMarkedDescription) {
  std::vector<Clip> clips;
  // Three clips back to back, at frames 0, 30 and 60, all with the media id "png".
  for (int i = 0; i < 3; ++i) clips.push_back(makeClip("s" + std::to_string(i), "png", V::image, i * 30, 30));
  const CompositionResult r = build(makeTimeline({makeTrack(V::video, clips)}));
  const auto lanes = mappingsOf(r, true);
  ASSERT_EQ(lanes.size(), 1u);
  // Plain pointers are enough here, as `r` keeps the composition, and with it the assets, alive to
  // the end of the test.
  std::vector<const Asset*> assets;
  for (const CompositionTrackSegment& s : r.composition->track(lanes[0]->compositionTrack)->segments())
    if (!s.isEmpty()) assets.push_back(s.asset.get());
  // At least three and not exactly three, so a lane that is cut into more segments still passes.
  ASSERT_GE(assets.size(), 3u);
  for (const Asset* a : assets) {
    // Compares addresses, not contents: three equal copies of the description would fail here, and
    // that is the point of the test.
    EXPECT_EQ(a, assets[0]);
    EXPECT_TRUE(a->premultipliedAlpha);
  }
}

// A still on a clip longer than its 30-minute movie keeps its picture to
// the clip's end instead of going black.
TEST_F(BuildTest, LongStillClipHoldsItsLastFrame) {
  // 2000 seconds at 30 fps are 60,000 frames, 200 seconds more than the 1800-second movie can
  // supply.
  const int64_t frames = 2000 * 30;
  const CompositionResult r =
      build(makeTimeline({makeTrack(V::video, {makeClip("s", "png", V::image, 0, frames)})}));
  const auto lanes = mappingsOf(r, true);
  ASSERT_EQ(lanes.size(), 1u);
  const CompositionTrack* track = r.composition->track(lanes[0]->compositionTrack);
  EXPECT_EQ(track->endTime(), MediaTime(frames, 30));
  // 1950 seconds lies 150 seconds past the movie's end. The segment there has to be a filled one
  // whose source time falls at 1799 or later, in the span of the movie's last packet.
  const CompositionTrackSegment* late = track->segmentAt(MediaTime(1950 * 30, 30));
  ASSERT_TRUE(late);
  EXPECT_FALSE(late->isEmpty());
  EXPECT_GE(late->sourceTime(MediaTime(1950 * 30, 30)).seconds(), 1799);
}

// A ProRes 4444 source with alpha gets a premultiplied copy once per file
// version; sources without alpha, rotated ones and 1 × 1 ones get none.
TEST_F(BuildTest, AlphaVideoGetsAPremultipliedCopy) {
  // (R, G, B, A) = (50, 100, 200, 128) straight; premultiplied about (25, 50, 100).
  const std::string alpha =
      makeMedia(cacheDir_, "alpha.mov",
                {"-f", "lavfi", "-i", "color=c=0x3264C8@0.502:s=64x32:r=30:d=0.5,format=rgba",
                 "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"});
  // The result has two layers: the outer one says whether the work succeeded, the inner one
  // whether a copy was needed at all. Both have to be checked before `**copy` may be read.
  auto copy = AlphaVideoNormalizer::premultipliedVideo(alpha, "a1");
  ASSERT_TRUE(copy);
  ASSERT_TRUE(*copy);
  EXPECT_EQ(fs::path(**copy).filename(), "a1_" + DiskCache::sizeMtimeTag(alpha) + "_premul.mov");
  const Json probe = ffprobe(**copy);
  EXPECT_EQ(probe["streams"].size(), 1u);
  EXPECT_EQ(videoStream(probe)["codec_name"], "prores");
  // One picture out for each picture in. A dropped or doubled frame would shift the copy against
  // the source it stands in for.
  EXPECT_EQ(packetTimes(**copy).size(), packetTimes(alpha).size());
  auto reader = FrameReader::open(**copy);
  ASSERT_TRUE(reader);
  auto frame = (*reader)->frameAt(MediaTime(0, 30));
  ASSERT_TRUE(frame);
  const uint8_t* p = frame->pixel<uint8_t>(10, 10);
  // 50 × 128/255 is 25.1, 100 gives 50.2 and 200 gives 100.4. The reader hands back the stored
  // values without dividing by alpha, so a copy left straight would show 50, 100 and 200 here. The
  // tolerance covers the YUV conversion and the compression.
  EXPECT_NEAR(p[0], 25, 3);
  EXPECT_NEAR(p[1], 50, 3);
  EXPECT_NEAR(p[2], 100, 3);
  EXPECT_NEAR(p[3], 128, 2);
  EXPECT_EQ(**AlphaVideoNormalizer::premultipliedVideo(alpha, "a1"), **copy);

  const std::string tiny =
      makeMedia(cacheDir_, "tiny.mov",
                {"-f", "lavfi", "-i", "color=c=red@0.5:s=1x1:r=30:d=0.2,format=rgba", "-c:v",
                 "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"});
  const std::string turned =
      makeMedia(cacheDir_, "turned.mov",
                {"-f", "lavfi", "-i", "color=c=red@0.5:s=64x32:r=30:d=0.2,format=rgba", "-c:v",
                 "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"});
  testing::rotateFirstTrack90(turned, 32);
  // Needing no copy is a success with an empty value, not an error, so the outer result is
  // asserted first and the inner one has to be empty. A caller can then go on with the source
  // itself.
  for (const std::string& source : {movie_, tone_, tiny, turned}) {
    auto none = AlphaVideoNormalizer::premultipliedVideo(source, "x");
    ASSERT_TRUE(none) << source;
    EXPECT_FALSE(*none) << source;
  }
}

// Readers take a ProRes picture's own tags over the movie's, so the writer
// tags every picture; below HD an untagged one would read as BT.601.
TEST_F(BuildTest, WrittenPicturesCarryTheMoviesColourTags) {
  for (auto codec : {MovieWriterSettings::Codec::prores4444, MovieWriterSettings::Codec::h264}) {
    const std::string path = cacheDir_.file("tagged.mov");
    // Both passes use one path. Removing the file first means that what is read back comes from
    // this pass's codec and not from the pass before.
    fs::remove(path);
    MovieWriterSettings settings;
    settings.codec = codec;
    settings.width = 64;
    settings.height = 32;
    settings.color = ColorTags{ColorPrimaries::bt709, TransferCharacteristic::bt709, MatrixCoefficients::bt709,
                               ColorRange::limited};
    auto writer = MovieWriter::create(path, settings);
    ASSERT_TRUE(writer);
    // One mid-grey picture, 64 × 4 = 256 bytes a row and 32 rows. The content does not matter;
    // only the tags are read back.
    std::vector<uint8_t> bgra(64 * 32 * 4, 128);
    ASSERT_TRUE((*writer)->append(bgra.data(), 64 * 4, MediaTime(0, 600)));
    // The end is given apart from the frames: a single picture at 0 and a finish at 20/600 make a
    // movie of one frame at 30 fps.
    ASSERT_TRUE((*writer)->finish(MediaTime(20, 600)));
    auto reader = FrameReader::open(path);
    ASSERT_TRUE(reader);
    auto frame = (*reader)->frameAt(MediaTime(0, 600));
    ASSERT_TRUE(frame);
    // Both codecs run through the same lines, so the codec's number is printed to tell which one
    // failed.
    EXPECT_EQ(frame->color.matrix, MatrixCoefficients::bt709) << static_cast<int>(codec);
    EXPECT_EQ(frame->color.primaries, ColorPrimaries::bt709) << static_cast<int>(codec);
  }
}

TEST(AlphaVideoNormalizer, PremultipliesByTheFourthByte) {
  uint8_t px[8] = {200, 100, 50, 128, 10, 20, 30, 255};
  // Two pixels in one row of 8 bytes. With alpha 128 the first goes 200 × 128/255 = 100.4 to 100,
  // 100 to 50 and 50 to 25; alpha 255 leaves the second as it was. The fourth byte itself is not
  // scaled, and since the other three are treated alike, their colour order makes no difference.
  AlphaVideoNormalizer::premultiplyInPlace(px, 2, 1, 8);
  // Copied into ints so that a failure prints numbers and not characters.
  EXPECT_EQ(std::vector<int>(px, px + 8), (std::vector<int>{100, 50, 25, 128, 10, 20, 30, 255}));
}

// A 64 × 64 animation of 60 frames at 30 fps: a square moving right.
std::string writeLottie(const testing::TempDir& dir, const std::string& name, double op = 60,
                        double fr = 30) {
  // `op` is the end frame and `fr` the rate, so the defaults last two seconds. The 16 × 16 square
  // is placed by its centre and moves from x 16 to x 48 over frames 0 to 60, covering x 8 to 24 at
  // first. Tests that check pixels depend on this geometry.
  const Json animation = {
      {"v", "5.7.4"},
      {"fr", fr},
      {"ip", 0},
      {"op", op},
      {"w", 64},
      {"h", 64},
      {"layers", Json::array({{{"ty", 4},
                               {"ip", 0},
                               {"op", 1000},
                               {"st", 0},
                               {"ind", 1},
                               {"ks",
                                {{"o", {{"a", 0}, {"k", 100}}},
                                 {"p",
                                  {{"a", 1},
                                   {"k", Json::array({{{"t", 0},
                                                       {"s", {16, 32}},
                                                       {"e", {48, 32}},
                                                       {"i", {{"x", {1}}, {"y", {1}}}},
                                                       {"o", {{"x", {0}}, {"y", {0}}}}},
                                                      {{"t", 60}, {"s", {48, 32}}}})}}},
                                 {"a", {{"a", 0}, {"k", {0, 0}}}},
                                 {"s", {{"a", 0}, {"k", {100, 100}}}},
                                 {"r", {{"a", 0}, {"k", 0}}}}},
                               {"shapes", Json::array({{{"ty", "rc"},
                                                        {"p", {{"a", 0}, {"k", {0, 0}}}},
                                                        {"s", {{"a", 0}, {"k", {16, 16}}}},
                                                        {"r", {{"a", 0}, {"k", 0}}}},
                                                       {{"ty", "fl"},
                                                        {"c", {{"a", 0}, {"k", {1, 0, 0, 1}}}},
                                                        {"o", {{"a", 0}, {"k", 100}}}}})}}})}};
  const std::string path = dir.file(name);
  std::ofstream(path) << animation.dump();
  return path;
}

TEST_F(BuildTest, LottieAnimationBecomesAProResMovieHoldingItsLastFrame) {
  const std::string path = writeLottie(cacheDir_, "anim.json");
  EXPECT_TRUE(LottieVideoGenerator::isLottie(path));
  auto movie = LottieVideoGenerator::lottieVideo(path, "L1", {64, 64});
  ASSERT_TRUE(movie) << movie.error().localizedDescription();
  EXPECT_EQ(fs::path(*movie).filename(), "L1_" + DiskCache::sizeMtimeTag(path) + "_64x64.mov");
  EXPECT_EQ(fs::path(*movie).parent_path().filename(), "LottieVideos");
  const Json probe = ffprobe(*movie);
  const Json& v = videoStream(probe);
  EXPECT_EQ(v["codec_name"], "prores");
  EXPECT_EQ(v["profile"], "4444");
  EXPECT_EQ(v["codec_tag_string"], "ap4h");
  EXPECT_THAT(v["pix_fmt"].get<std::string>(), HasSubstr("yuva444p"));
  const std::vector<double> times = packetTimes(*movie);
  // Frames 0 to 59 at 30 fps, then one more packet at 1800 seconds, the length of the still
  // movies. That last packet stretches the movie, so a clip longer than the two seconds of
  // animation goes on showing the end picture.
  ASSERT_EQ(times.size(), 61u);
  // ffprobe prints a limited number of decimals, so a thirtieth of a second cannot be compared
  // exactly; the whole 1800 below can.
  EXPECT_NEAR(times[1], 1.0 / 30, 1e-3);
  EXPECT_NEAR(times[59], 59.0 / 30, 1e-3);
  EXPECT_EQ(times[60], 1800);

  // The square moved: the first frame is red at the left, clear at the right.
  auto reader = FrameReader::open(*movie);
  ASSERT_TRUE(reader);
  auto first = (*reader)->frameAt(MediaTime(0, 30));
  ASSERT_TRUE(first);
  // Channel 3 is alpha. At frame 0 the square covers x 8 to 24, so (16, 32) is inside it, while
  // (48, 32), where the motion ends, is still empty and has to come through as transparent, not
  // black.
  EXPECT_GT(first->pixel<uint8_t>(16, 32)[3], 200);
  EXPECT_LT(first->pixel<uint8_t>(48, 32)[3], 20);

  auto meta = LottieVideoGenerator::inspect(path, 32);
  ASSERT_TRUE(meta);
  // In order: the size, the rate, the frame count and the duration, 60 frames / 30 fps = 2
  // seconds.
  EXPECT_EQ(meta->meta, (LottieVideoGenerator::Metadata{{64, 64}, 30, 60, 2}));
  ASSERT_TRUE(meta->thumbnail);
  EXPECT_EQ(meta->thumbnail->size(), QSize(32, 32));
  auto samples = LottieVideoGenerator::sampleFrames(path, 6, 64);
  ASSERT_TRUE(samples);
  std::vector<int64_t> indices;
  for (const auto& f : samples->frames) indices.push_back(f.frameIndex);
  // Six samples spread evenly over frames 0 to 59, both ends included: the step is 59/5 = 11.8,
  // giving 0, 11.8, 23.6, 35.4, 47.2 and 59, each rounded to the nearest frame.
  EXPECT_EQ(indices, (std::vector<int64_t>{0, 12, 24, 35, 47, 59}));
}

// A picture a package names is read beneath the package, by whichever
// reader asks (its size, its alpha, the movie made of it): a link in it
// to the user's own photo, or through a linked folder, reads as nothing;
// the package's own picture and the photo named directly read as before.
TEST_F(BuildTest, APackagesLinkToAPictureOutsideReadsAsNothing) {
  const testing::TempDir dir;
  const fs::path pkg = dir.path / "Shared.tremvalo", user = dir.path / "user";
  fs::create_directories(pkg / "media");
  fs::create_directories(user);
  fs::copy_file(png_, user / "photo.png");
  fs::copy_file(png_, pkg / "media" / "own.png");
  fs::create_symlink(user / "photo.png", pkg / "media" / "photo.png");
  fs::create_directory_symlink(user, pkg / "linked");
  // From here on, paths beneath the package are held to its real contents. The links are made
  // first and the reads come after, so each read below is subject to the rule.
  files::confineToFolder(pkg.string());
  // Both paths lie inside the package as text and both lead to the same outside photo, one through
  // a linked file and one through a linked folder. A check of the last path component alone would
  // miss the second.
  for (const fs::path& out : {pkg / "media" / "photo.png", pkg / "linked" / "photo.png"}) {
    EXPECT_EQ(ImageVideoGenerator::imageNativeSize(out.string()), std::nullopt) << out;
    EXPECT_FALSE(ImageVideoGenerator::stillVideo(out.string(), "out", {64, 36})) << out;
  }
  // The user's photo is the very file the links point to. That it reads when named directly shows
  // that the route through the package is refused, not the file.
  for (const fs::path& readable : {pkg / "media" / "own.png", user / "photo.png"}) {
    EXPECT_EQ(ImageVideoGenerator::imageNativeSize(readable.string()), (SizeF{64, 36})) << readable;
    EXPECT_TRUE(ImageVideoGenerator::stillVideo(readable.string(), "in", {64, 36})) << readable;
  }
  // An animation of the user's, linked into the package, is no animation.
  const std::string animation = writeLottie(dir, "user/anim.json");
  fs::copy_file(animation, pkg / "media" / "own.json");
  fs::create_symlink(animation, pkg / "media" / "anim.json");
  // The quick check and the full reader are both tried, since each opens the file on its own
  // account. The copy in the package, own.json, shows that the refusal comes from the link and not
  // from the animation.
  EXPECT_FALSE(LottieVideoGenerator::isLottie((pkg / "media" / "anim.json").string()));
  EXPECT_FALSE(LottieVideoGenerator::inspect((pkg / "media" / "anim.json").string(), 32));
  EXPECT_TRUE(LottieVideoGenerator::isLottie((pkg / "media" / "own.json").string()));
  EXPECT_TRUE(LottieVideoGenerator::inspect((pkg / "media" / "own.json").string(), 32));
}

// An animation from a shared package names pictures of the user's as its
// image assets, past its folder or through a link: it draws none of them,
// and still draws a picture of its own folder.
TEST_F(BuildTest, ALottieDrawsNoPictureFromOutsideItsFolder) {
  const fs::path pictures = cacheDir_.path / "user" / "Pictures", media = cacheDir_.path / "Shared.tremvalo" / "media";
  fs::create_directories(pictures);
  fs::create_directories(media);
  // Returns nothing because ASSERT_TRUE needs a void function; a failure leaves only this lambda,
  // and the test itself goes on.
  const auto solid = [](const fs::path& p, Qt::GlobalColor c) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(c);
    ASSERT_TRUE(image.save(QString::fromStdString(p.string()), "PNG"));
  };
  solid(pictures / "private.png", Qt::red);
  solid(media / "own.png", Qt::blue);
  fs::create_symlink(pictures / "private.png", media / "link.png");
  // Returns the middle pixel of the animation's thumbnail, or 0 if there is none. As 0 also has
  // alpha 0, it would look like a picture rightly left out, so the EXPECT_TRUE inside is what
  // keeps an animation that failed to load from passing the checks below.
  const auto centre = [&](const std::string& name, const std::string& u, const std::string& p) -> QRgb {
    // The 32 × 32 picture is anchored at its centre (16, 16), placed at (32, 32) and scaled to 200
    // %, so it fills the 64 × 64 canvas. If it is drawn at all, the middle pixel shows it.
    const Json animation = {
        {"v", "5.7.0"}, {"fr", 30}, {"ip", 0}, {"op", 30}, {"w", 64}, {"h", 64},
        {"assets", Json::array({{{"id", "img"}, {"w", 32}, {"h", 32}, {"u", u}, {"p", p}, {"e", 0}}})},
        {"layers", Json::array({{{"ty", 2}, {"refId", "img"}, {"ind", 1}, {"ip", 0}, {"op", 30}, {"st", 0}, {"sr", 1},
                                 {"ks", {{"o", {{"a", 0}, {"k", 100}}}, {"r", {{"a", 0}, {"k", 0}}},
                                         {"p", {{"a", 0}, {"k", {32, 32, 0}}}}, {"a", {{"a", 0}, {"k", {16, 16, 0}}}},
                                         {"s", {{"a", 0}, {"k", {200, 200, 100}}}}}}}})}};
    std::ofstream(media / name) << animation.dump();
    auto seen = LottieVideoGenerator::inspect((media / name).string(), 64);
    EXPECT_TRUE(seen && seen->thumbnail) << name;
    return seen && seen->thumbnail ? seen->thumbnail->pixel(32, 32) : 0;
  };
  // The folder and the file name are joined onto the animation's own folder. From
  // Shared.tremvalo/media two steps up lead to the common parent, and from there to the private
  // picture. The next two calls try an absolute path and a link inside the folder.
  EXPECT_EQ(qAlpha(centre("up.json", "/../../user/Pictures/", "private.png")), 0);
  EXPECT_EQ(qAlpha(centre("absolute.json", pictures.string() + "/", "private.png")), 0);
  EXPECT_EQ(qAlpha(centre("linked.json", "/", "link.png")), 0);
  // The counterpart: the same animation with a picture of its own folder comes out blue, so the
  // empty results above cannot be put down to a layer that never draws.
  const QRgb own = centre("own.json", "/", "own.png");
  EXPECT_GT(qBlue(own), 200);
  EXPECT_LT(qRed(own), 50);
}

// One layer of shapes, the animation around it.
std::string lottieOfShapes(const std::string& shapes, const Json& assets = Json::array(),
                           const std::string& layers = "") {
  // Used only when `layers` is empty; otherwise `layers` takes its place and `shapes` is left out
  // of the result. Both are pasted in as text without being parsed, so they have to be
  // comma-separated JSON objects, and very deep nesting passes through as it is.
  const std::string layer =
      R"({"ty":4,"ind":1,"ip":0,"op":30,"st":0,"ks":{"o":{"a":0,"k":100},"p":{"a":0,"k":[0,0]},)"
      R"("a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]},"r":{"a":0,"k":0}},"shapes":[)" + shapes + "]}";
  return R"({"v":"5.7.0","fr":30,"ip":0,"op":30,"w":64,"h":64,"assets":)" + assets.dump() + R"(,"layers":[)" +
         (layers.empty() ? layer : layers) + "]}";
}

// A red square at the top left.
const std::string kSquare = R"({"ty":"rc","p":{"a":0,"k":[2,2]},"s":{"a":0,"k":[4,4]},"r":{"a":0,"k":0}},)"
                            R"({"ty":"fl","c":{"a":0,"k":[1,0,0,1]},"o":{"a":0,"k":100}})";

// A repeater of what comes before it, `copies` its "c".
std::string repeater(const std::string& copies) {
  // `copies` is raw JSON, so a test can give the count as a property, a keyframed property, a bare
  // number or an array. The copies are not offset from one another: they fall on the same spot,
  // and the square stays under the pixel that is read.
  return R"({"ty":"rp","c":)" + copies + R"(,"o":{"a":0,"k":0},"m":1,"tr":{"ty":"tr","p":{"a":0,"k":[0,0]},)"
         R"("a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]},"r":{"a":0,"k":0},"so":{"a":0,"k":100},"eo":{"a":0,"k":100}}})";
}

std::string group(const std::string& items) {
  // The group's own transform follows the items after a comma, so `items` must not be empty. It
  // moves and scales nothing, and nesting groups leaves the drawing where it was.
  return R"({"ty":"gr","it":[)" + items +
         R"(,{"ty":"tr","p":{"a":0,"k":[0,0]},"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]},"r":{"a":0,"k":0},"o":{"a":0,"k":100}}]})";
}

// The square and a repeater of it, in groups nested `depth` deep.
std::string repeatedSquare(const std::string& copies, int depth = 0) {
  // The order matters: a repeater copies the shapes listed before it, so the square has to come
  // first.
  std::string shapes = kSquare + "," + repeater(copies);
  for (int i = 0; i < depth; ++i) shapes = group(shapes);
  return shapes;
}

// Compositions nested `depth` deep, each of `width` precomp layers of the
// next, the innermost the red square: width + width² + … layers once
// expanded. `cycle` makes the innermost refer back to the first.
std::string precompFanOut(int width, int depth, bool cycle = false) {
  const auto precomps = [width](const std::string& ref) {
    std::string layers;
    for (int i = 0; i < width; ++i)
      layers += std::string(i ? "," : "") + R"({"ty":0,"refId":")" + ref + R"(","ind":)" + std::to_string(i + 1) +
                R"(,"ip":0,"op":30,"st":0,"w":64,"h":64,"ks":{"o":{"a":0,"k":100},"r":{"a":0,"k":0},)"
                R"("p":{"a":0,"k":[0,0,0]},"a":{"a":0,"k":[0,0,0]},"s":{"a":0,"k":[100,100,100]}}})";
    return layers;
  };
  const Json square = Json::parse(lottieOfShapes(kSquare))["layers"];
  Json assets = Json::array();
  for (int level = 1; level <= depth; ++level) {
    // Each level refers to the next and the last one holds the square, or "c1" again for a cycle.
    // With depth 3 and `cycle` the chain is c1, c2, c3, c1. The file stays small because a
    // composition is written once however often it is used: width 10 and depth 5 take 51 layers in
    // the file, yet expand to 10⁵ at the deepest level.
    const std::string inner = level < depth ? "c" + std::to_string(level + 1) : (cycle ? "c1" : "");
    assets.push_back({{"id", "c" + std::to_string(level)},
                      {"layers", inner.empty() ? square : Json::parse("[" + precomps(inner) + "]")}});
  }
  return lottieOfShapes("", assets, precomps("c1"));
}

// A shared package's animation asks the renderer, which has no limits of
// its own, for a huge picture, ten million copies or 200,000 nested groups:
// each is refused before the renderer sees it, with the bound it passed,
// and the process stays well under a gigabyte. Within the bounds, each
// still draws.
TEST_F(BuildTest, ALottiePastABoundIsRefusedBeforeItIsDrawn) {
  const fs::path media = cacheDir_.path / "Shared.tremvalo" / "media";
  fs::create_directories(media);
  // 16000 × 16000 grey pixels, 256 MB as decoded, a few hundred KB as stored.
  std::ofstream(cacheDir_.file("huge.py")) << "import struct, sys, zlib\n"
                                              "def chunk(t, d):\n"
                                              "    c = t + d\n"
                                              "    return struct.pack('>I', len(d)) + c + struct.pack('>I', zlib.crc32(c))\n"
                                              "z = zlib.compressobj(9)\n"
                                              "row = bytes(16001)\n"
                                              "data = b''.join(z.compress(row) for _ in range(16000)) + z.flush()\n"
                                              "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', "
                                              "struct.pack('>IIBBBBB', 16000, 16000, 8, 0, 0, 0, 0)) + chunk(b'IDAT', data) "
                                              "+ chunk(b'IEND', b''))\n";
  const fs::path hugePng = media / "huge.png";
  ASSERT_EQ(std::system(("python3 '" + cacheDir_.file("huge.py") + "' '" + hugePng.string() + "'").c_str()), 0);
  // Guards the premise: the file has to be small while its pixels are not, so that a limit on file
  // size could not be what refuses it.
  ASSERT_LT(fs::file_size(hugePng), uintmax_t(1) << 20) << "a small file";
  std::ifstream in(hugePng, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as the declaration
  // of a function.
  const std::string pngBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string hugeDataUri =
      "data:image/png;base64," + QByteArray::fromStdString(pngBytes).toBase64().toStdString();

  // `w` and `h` are what the animation claims, whatever the picture really measures. "e" marks a
  // picture embedded in the JSON and is set when `p` starts with "data:".
  const auto picture = [](const std::string& u, const std::string& p, int w, int h) {
    return Json::array({{{"id", "img"}, {"w", w}, {"h", h}, {"u", u}, {"p", p}, {"e", p.rfind("data:", 0) == 0}}});
  };
  const std::string pictureLayer =
      R"({"ty":2,"refId":"img","ind":1,"ip":0,"op":30,"st":0,"ks":{"o":{"a":0,"k":100},"r":{"a":0,"k":0},)"
      R"("p":{"a":0,"k":[0,0,0]},"a":{"a":0,"k":[0,0,0]},"s":{"a":0,"k":[100,100,100]}}})";
  std::string nested;
  // Opens 200,000 groups around one square and closes them again. Unlike `group` it adds no
  // transforms, which keeps the text short; code that went one call deeper for each group could
  // run out of stack on it.
  for (int i = 0; i < 200000; ++i) nested += R"({"ty":"gr","it":[)";
  nested += kSquare;
  for (int i = 0; i < 200000; ++i) nested += "]}";
  // The count starts at 2 and reaches ten million only at frame 30, so a look at the first value
  // alone would let it through.
  const std::string keyframedCopies =
      R"({"a":1,"k":[{"t":0,"s":[2],"e":[10000000],"i":{"x":[1],"y":[1]},"o":{"x":[0],"y":[0]}},{"t":30}]})";

  // `bound` is a piece of the expected message, so each animation has to be refused for its own
  // reason and not by some other limit that it happens to meet first.
  struct Bomb {
    const char* name;
    std::string json;
    const char* bound;
  };
  // The first two declare a modest 64 × 64 over a picture of 16000 × 16000, while the third
  // declares 100000 × 100000 and has no picture at all, so both the claimed and the real size have
  // to be bounded. The nested repeaters ask for 200 each, which multiply to 40,000, and they write
  // the count as a bare number and as an array.
  const std::vector<Bomb> bombs = {
      {"picture.json", lottieOfShapes("", picture("/", "huge.png", 64, 64), pictureLayer), "pixels"},
      {"data.json", lottieOfShapes("", picture("", hugeDataUri, 64, 64), pictureLayer), "pixels"},
      {"declared.json", lottieOfShapes("", picture("", "", 100000, 100000), pictureLayer), "pixels"},
      {"repeater.json", lottieOfShapes(repeatedSquare(R"({"a":0,"k":10000000})")), "copies"},
      {"keyframed.json", lottieOfShapes(repeatedSquare(keyframedCopies)), "copies"},
      {"nested-repeaters.json", lottieOfShapes(group(repeatedSquare("200")) + "," + repeater(R"({"a":0,"k":[200]})")),
       "copies"},
      {"groups.json", lottieOfShapes(nested), "nested deeper than 512"},
      // 10⁵ and 10⁸ layers from a few kilobytes, and a precomp in itself.
      {"fan-out.json", precompFanOut(10, 5), "expand to more than 10000 layers"},
      {"fan-out-8.json", precompFanOut(10, 8), "expand to more than 10000 layers"},
      {"cycle.json", precompFanOut(2, 3, true), "contains itself"},
  };
  for (const Bomb& bomb : bombs) {
    const fs::path file = media / bomb.name;
    std::ofstream(file) << bomb.json;
    // Declared outside the measured call and filled inside it, so that the result outlives the
    // lambda while the memory taken to produce it is still counted.
    std::optional<Expected<LottieVideoGenerator::Inspection, LottieVideoError>> seen;
    const int64_t growth = testsupport::peakGrowth([&] { seen.emplace(LottieVideoGenerator::inspect(file.string(), 64)); });
    ASSERT_FALSE(*seen) << bomb.name;
    EXPECT_EQ(seen->error().code, LottieVideoError::Code::beyondBound) << bomb.name;
    EXPECT_THAT(seen->error().localizedDescription(), HasSubstr(bomb.bound)) << bomb.name;
    // The limit of 128 MB is half of what the huge picture takes once decoded, so refusing it only
    // after decoding would show up here.
    EXPECT_LT(growth, int64_t(128) << 20) << bomb.name;
    // Rendering is a second way in and has to refuse as well; the small 16 × 16 target does not
    // excuse a large source.
    const auto movie = LottieVideoGenerator::lottieVideo(file.string(), "B", {16, 16});
    ASSERT_FALSE(movie) << bomb.name;
    EXPECT_EQ(movie.error().code, LottieVideoError::Code::beyondBound) << bomb.name;
  }

  // Within the bounds: 100 copies, groups nested to just under the depth
  // bound, a picture given as a data: address.
  const auto centreOf = [&](const std::string& name, const std::string& json) -> QRgb {
    std::ofstream(media / name) << json;
    const auto seen = LottieVideoGenerator::inspect((media / name).string(), 64);
    EXPECT_TRUE(seen && seen->thumbnail) << name << (seen ? "" : seen.error().localizedDescription());
    // The thumbnail may be 64 wide, the same as the canvas, so its pixels are canvas pixels. The
    // square is 4 × 4 around (2, 2), which makes this its middle; the embedded 16 × 16 picture
    // starts at the corner and covers the point too.
    return seen && seen->thumbnail ? seen->thumbnail->pixel(2, 2) : 0;
  };
  EXPECT_GT(qRed(centreOf("hundred.json", lottieOfShapes(repeatedSquare(R"({"a":0,"k":100})")))), 200);
  // Each group adds an object and an array to the JSON, so 240 groups make 480 levels, still under
  // 512 with the few levels around them.
  EXPECT_GT(qRed(centreOf("deep.json", lottieOfShapes(repeatedSquare(R"({"a":0,"k":2})", 240)))), 200);
  // Three layers at each of three levels: 3 + 9 + 27 = 39 precomp layers once expanded, with 27
  // squares on top of one another.
  EXPECT_GT(qRed(centreOf("precomps.json", precompFanOut(3, 3))), 200);
  QImage blue(16, 16, QImage::Format_ARGB32);
  blue.fill(Qt::blue);
  QByteArray png;
  QBuffer buffer(&png);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && blue.save(&buffer, "PNG"));
  EXPECT_GT(qBlue(centreOf("embedded.json",
                           lottieOfShapes("", picture("", "data:image/png;base64," + png.toBase64().toStdString(), 16, 16),
                                          pictureLayer))),
            200);
}

// A .lottie archive weighs little and may unpack to gigabytes: only its
// manifest and the animation it names are ever held.
TEST_F(BuildTest, ADotLottieArchiveHoldsOnlyTheAnimationItPlays) {
  const std::string animation = writeLottie(cacheDir_, "a.json");
  const std::string archive = cacheDir_.file("packed.lottie");
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('manifest.json', '{\"animations\": [{\"id\": \"a\"}]}')\n"
      "    z.write(sys.argv[2], 'animations/a.json')\n"
      "    for k in range(10):\n"
      "        with z.open('animations/pad-%d.json' % k, 'w') as f:\n"
      "            for _ in range(100): f.write(bytes(1 << 20))\n";
  std::ofstream(cacheDir_.file("pack.py")) << script;
  ASSERT_EQ(std::system(("python3 '" + cacheDir_.file("pack.py") + "' '" + archive + "' '" + animation + "'").c_str()), 0);
  // The ten padding entries are 100 MB of zeros each and deflate to almost nothing. The check
  // makes sure that the archive really is small on disk while it unpacks to about 1000 MB.
  ASSERT_LT(fs::file_size(archive), uintmax_t(8) << 20) << "a small file";

  std::optional<Expected<LottieVideoGenerator::Inspection, LottieVideoError>> inspected;
  const int64_t growth = testsupport::peakGrowth([&] { inspected.emplace(LottieVideoGenerator::inspect(archive, 32)); });
  ASSERT_TRUE(*inspected);
  EXPECT_EQ((*inspected)->meta, (LottieVideoGenerator::Metadata{{64, 64}, 30, 60, 2}));
  // Three times one padding entry, or 300 MB, is well above what the reader needs and well below
  // the 1000 MB that unpacking all the entries would take.
  EXPECT_LT(growth, 3 * (int64_t(100) << 20)) << "one padding entry's worth at most";
}

// A small .lottie may hold thousands of entries that look like animations
// and cannot be read (here flagged as encrypted): the archive's directory
// is read once, such entries are passed over there, and the one animation
// that reads is found at once.
TEST_F(BuildTest, ADotLottieWithThousandsOfUnreadableEntriesLoadsAtOnce) {
  const std::string animation = writeLottie(cacheDir_, "a.json");
  const std::string archive = cacheDir_.file("crowded.lottie");
  // The entries are written plain and then marked by changing bytes. A zip keeps an entry's flags
  // twice, in the header before its data and in the directory at the end, so the script sets the
  // bit in both; it steps through the directory by each record's 46 fixed bytes plus its three
  // variable lengths. There is no manifest, and the readable animation comes last, after the
  // 20,000 marked ones.
  const std::string script =
      "import struct, sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for k in range(20000): z.writestr('animations/locked-%05d.json' % k, '{}')\n"
      "    z.write(sys.argv[2], 'animations/open.json')\n"
      "data = bytearray(open(sys.argv[1], 'rb').read())\n"
      "with zipfile.ZipFile(sys.argv[1]) as z:\n"
      "    for info in z.infolist():\n"
      "        if 'locked' in info.filename: data[info.header_offset + 6] |= 1\n"
      "end = data.rfind(b'PK\\x05\\x06')\n"
      "at = struct.unpack_from('<I', data, end + 16)[0]\n"
      "while data[at:at + 4] == b'PK\\x01\\x02':\n"
      "    n, m, k = struct.unpack_from('<HHH', data, at + 28)\n"
      "    if b'locked' in data[at + 46:at + 46 + n]: data[at + 8] |= 1\n"
      "    at += 46 + n + m + k\n"
      "open(sys.argv[1], 'wb').write(data)\n";
  std::ofstream(cacheDir_.file("crowd.py")) << script;
  ASSERT_EQ(std::system(("python3 '" + cacheDir_.file("crowd.py") + "' '" + archive + "' '" + animation + "'").c_str()), 0);
  ASSERT_LT(fs::file_size(archive), uintmax_t(4) << 20) << "a small file";

  // Processor time and not wall time, so that other work on the machine does not count. The figure
  // is recorded with the test's results and printed.
  const std::clock_t cpu = std::clock();
  const auto inspected = LottieVideoGenerator::inspect(archive, 32);
  const double seconds = double(std::clock() - cpu) / CLOCKS_PER_SEC;
  RecordProperty("cpuSeconds", tremvalo::cFixed(seconds));
  std::printf("20000-entry .lottie inspected in %.3f s CPU\n", seconds);
  ASSERT_TRUE(inspected) << inspected.error().message;
  EXPECT_EQ(inspected->meta, (LottieVideoGenerator::Metadata{{64, 64}, 30, 60, 2}));

  // More entries than a zip holds without its 64-bit extension: refused
  // before its directory is read.
  const std::string huge = cacheDir_.file("huge.lottie");
  // 70,001 entries are more than the 65,535 that a plain zip directory can count, so Python writes
  // the 64-bit records. The first entry is a sound animation, which shows that the refusal is due
  // to the archive's size and not to its contents.
  std::ofstream(cacheDir_.file("huge.py")) << "import sys, zipfile\n"
                                              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                              "    z.write(sys.argv[2], 'animations/a.json')\n"
                                              "    for k in range(70000): z.writestr('e%d' % k, '')\n";
  ASSERT_EQ(std::system(("python3 '" + cacheDir_.file("huge.py") + "' '" + huge + "' '" + animation + "'").c_str()), 0);
  const auto refused = LottieVideoGenerator::inspect(huge, 32);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, LottieVideoError::Code::invalidAnimation);
}

// An animation declaring far more than the still movies' length is cut
// there and held; it reports its declared length all the same. A cancelled
// render stops before its first frame and leaves nothing behind.
TEST_F(BuildTest, LottieDeclaringAnEndlessLengthIsCutAtTheMovieLength) {
  // At one frame a second the cut falls after frame 1799, and the closing packet at 1800 makes
  // 1801 in all. Both lengths have to give the same movie; the second would take a billion frames
  // if it were rendered in full.
  for (const double op : {3'000'000.0, 1e9}) {
    SCOPED_TRACE(op);
    const std::string path = writeLottie(cacheDir_, "endless.json", op, 1);
    auto movie = LottieVideoGenerator::lottieVideo(path, "L" + std::to_string(int64_t(op)), {8, 8});
    ASSERT_TRUE(movie) << movie.error().localizedDescription();
    const std::vector<double> times = packetTimes(*movie);
    ASSERT_EQ(times.size(), 1801u);
    EXPECT_EQ(times[1799], 1799);
    EXPECT_EQ(times[1800], 1800);
    auto meta = LottieVideoGenerator::inspect(path, 8);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->meta.frameCount, int64_t(op));
    // The rate is 1, so the duration in seconds equals the number of frames.
    EXPECT_EQ(meta->meta.duration, op);
  }

  // Cancelled before the call, so the outcome does not depend on how fast the render runs.
  CancellationSource cancel;
  cancel.cancel();
  auto cancelled = LottieVideoGenerator::lottieVideo(writeLottie(cacheDir_, "anim.json"), "LC", {64, 64},
                                                     cancel.token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, LottieVideoError::Code::cancelled);
  // Cache names begin with the media id, so anything left by the cancelled render would start with
  // "LC". The directory exists by now, because the movies above were written to it.
  for (const auto& entry : fs::directory_iterator(LottieVideoGenerator::cache().directory))
    EXPECT_EQ(entry.path().filename().string().rfind("LC", 0), std::string::npos) << entry.path();
  // A build cancelled while its Lottie movie is made ends as cancelled.
  CompositionBuilder::BuildArguments args = arguments();
  args.resolveURL = [&](const std::string&) -> std::optional<std::string> { return cacheDir_.file("anim.json"); };
  args.cancellation = cancel.token();
  auto built = CompositionBuilder::build(
      makeTimeline({makeTrack(ClipType::video, {makeClip("l", "LB", ClipType::lottie, 0, 30)})}), args);
  // Cancelling is an error of the whole build. An animation that does not decode is treated
  // differently: the build succeeds and lists it as unprocessable, as the last check in the next
  // test shows.
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().isCancellation());
}

TEST_F(BuildTest, LottieEdgeCases) {
  // A rate below 1 spaces the frames a second apart; a short animation is one frame.
  auto slow =
      LottieVideoGenerator::lottieVideo(writeLottie(cacheDir_, "slow.json", 3, 0), "L2", {32, 32});
  ASSERT_TRUE(slow);
  // The rate given is 0, by which a frame's time could not be divided. The three frames fall at 0,
  // 1 and 2 seconds, and the usual closing packet follows at 1800.
  EXPECT_EQ(packetTimes(*slow), (std::vector<double>{0, 1, 2, 1800}));
  auto meta = LottieVideoGenerator::inspect(writeLottie(cacheDir_, "short.json", 0.4), 16);
  ASSERT_TRUE(meta);
  // An end at frame 0.4 would round to no frames at all, so the count has a floor of 1.
  EXPECT_EQ(meta->meta.frameCount, 1);

  const std::string notLottie = cacheDir_.file("plain.json");
  // Lacks the "op" key, which is enough to be turned down. The next file has all five keys but
  // starts with a byte order mark, and is turned down for that.
  std::ofstream(notLottie) << R"({"layers": [], "v": 1, "w": 1, "h": 1})";
  const std::string bom = cacheDir_.file("bom.json");
  std::ofstream(bom) << "\xEF\xBB\xBF"
                     << R"({"layers": [], "v": 1, "w": 1, "h": 1, "op": 1})";
  const std::string nested = cacheDir_.file("nested.json");
  // Two of the keys sit inside "a", and the spacing around the others varies. It is still
  // accepted, so `isLottie` is a quick look for the keys and no proof that the animation will
  // load.
  std::ofstream(nested) << R"(  {"a": {"layers": 1, "v": 1}, "w": 1, "h" : 1, "op":1})";
  const std::string zipNamedJson = cacheDir_.file("zip.json");
  std::ofstream(zipNamedJson) << "PK\x03\x04rest";
  const std::string zip = cacheDir_.file("pack.LOTTIE");
  std::ofstream(zip) << "PK\x03\x04rest";
  const std::string jsonNamedLottie = cacheDir_.file("json.lottie");
  std::ofstream(jsonNamedLottie) << R"({"layers": [], "v": 1, "w": 1, "h": 1, "op": 1})";
  const std::string fifo = cacheDir_.file("pipe.json");  // never opened: it would block
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The name and the content have to agree: zip bytes count only under .lottie, in upper or lower
  // case, and JSON only under .json. The accepted archive holds nothing but a zip signature and
  // the word "rest", so its contents are not looked into at this stage.
  const std::vector<std::pair<std::string, bool>> cases = {
      {fifo, false},{notLottie, false},
                                                           {bom, false},
                                                           {nested, true},
                                                           {zipNamedJson, false},
                                                           {zip, true},
                                                           {jsonNamedLottie, false},
                                                           {cacheDir_.file("missing.json"), false}};
  for (auto [path, expected] : cases)
    EXPECT_EQ(LottieVideoGenerator::isLottie(path), expected) << path;

  // An undecodable file in a build is unprocessable.
  const CompositionResult r = build(
      makeTimeline({makeTrack(V::video, {makeClip("l", "path:" + notLottie, V::lottie, 0, 30)})}));
  EXPECT_EQ(r.unprocessableMediaRefs, (std::set<std::string>{"path:" + notLottie}));
}

}  // namespace
}  // namespace tremvalo
