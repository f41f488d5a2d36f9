#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "IoFixtures.h"
#include "core/platform/media/FrameGrabber.h"
#include "core/platform/media/FrameReader.h"

using namespace tremvalo;
using namespace tremvalo::testing;

namespace {

std::unique_ptr<FrameReader> openReader(const std::string& path, FrameReaderOptions options = {}) {
  auto r = FrameReader::open(path, options);
  if (!r) ADD_FAILURE() << r.error().message;
  return r ? std::move(*r) : nullptr;
}

int frameNumber(const VideoFrame& f) { return frameNumberOfGrey(f.pixel<uint8_t>(f.width / 2, f.height / 2)[0]); }

// The frame number shown at t, or -1 after a failure.
int numberAt(FrameReader& reader, const MediaTime& t, SeekMode mode = SeekMode::exact) {
  auto f = reader.frameAt(t, mode);
  if (!f) {
    ADD_FAILURE() << f.error().message;
    return -1;
  }
  return frameNumber(*f);
}

// Reads the track to its end with next(), handing on each frame with its
// index; the number of frames read.
int readToEnd(FrameReader& reader, const std::function<void(const VideoFrame&, int)>& each) {
  int count = 0;
  while (true) {
    auto f = reader.next();
    if (!f) {
      ADD_FAILURE() << f.error().message;
      return count;
    }
    if (!*f) return count;
    each(**f, count++);
  }
}

}  // namespace

// The frame nearest to t, a tie going to the later one. Frames are asked
// for out of order so the reader decodes on, steps back past a midpoint,
// seeks back, seeks far ahead and holds at both ends; a fresh reader must
// agree.
TEST(IoFrameReader, ExactSeekReturnsTheFrameNearestToT) {
  TempDir dir;
  const std::string path = makeNumberedFrames(dir, "numbered.mp4", 60);
  struct Row {
    MediaTime t;
    int frame;
  };
  const Row rows[] = {
      {MediaTime(0, 1), 0},       {MediaTime(1, 60), 1},      {MediaTime(1, 61), 0},
      {MediaTime(1, 31), 1},      {MediaTime(1, 30), 1},      {MediaTime(299, 600), 15},
      {MediaTime(29, 30), 29},    {MediaTime(59, 60), 30},    {MediaTime(30, 30), 30},
      {MediaTime(45, 30), 45},    {MediaTime(10, 30), 10},    {MediaTime(19999, 10000), 59},
      {MediaTime(5, 1), 59},      {MediaTime(-1, 1), 0},      {MediaTime(1001, 1200), 25},
      {MediaTime(26, 30), 26},    {MediaTime(59, 30), 59},    {MediaTime(9, 30), 9},
      {MediaTime(1001, 30000), 1}, {MediaTime(15015, 30000), 15}, {MediaTime(16016, 30000), 16},
  };
  auto shared = openReader(path);
  ASSERT_TRUE(shared);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.t.description());
    auto f = shared->frameAt(r.t);
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(frameNumber(*f), r.frame);
    EXPECT_EQ(f->time, MediaTime(r.frame, 30));
    EXPECT_EQ(f->duration, MediaTime(1, 30));
    auto fresh = openReader(path);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(numberAt(*fresh, r.t), r.frame);
  }
}

// Before t: the last frame that starts before it, the first for a t at or
// before the track's start; a frame starting exactly at t is not yet shown.
TEST(IoFrameReader, BeforeIsTheLastFrameStartingBeforeT) {
  TempDir dir;
  const std::string path = makeNumberedFrames(dir, "numbered.mp4", 60);
  auto reader = openReader(path);
  ASSERT_TRUE(reader);
  struct Row {
    MediaTime t;
    int frame;
  };
  for (const Row& r : {Row{MediaTime(0, 1), 0}, Row{MediaTime(1, 30), 0}, Row{MediaTime(1001, 30000), 1},
                       Row{MediaTime(3, 60), 1}, Row{MediaTime(45, 30), 44}, Row{MediaTime(44, 30), 43},
                       Row{MediaTime(10, 1), 59}, Row{MediaTime(21, 60), 10}}) {
    SCOPED_TRACE(r.t.description());
    EXPECT_EQ(numberAt(*reader, r.t, SeekMode::before), r.frame);
    auto fresh = openReader(path);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(numberAt(*fresh, r.t, SeekMode::before), r.frame);
  }
}

TEST(IoFrameReader, TolerantSeekLandsOnTheKeyFrameThenDecodesOnWithinItsGroup) {
  TempDir dir;
  const std::string path = makeNumberedFrames(dir, "numbered.mp4", 60);
  auto reader = openReader(path);
  ASSERT_TRUE(reader);
  auto far = reader->frameAt(MediaTime(45, 30), SeekMode::tolerant);
  ASSERT_TRUE(far) << far.error().message;
  EXPECT_EQ(frameNumber(*far), 40);  // key frames every 10 frames
  EXPECT_TRUE(far->keyFrame);
  EXPECT_EQ(far->time, MediaTime(40, 30));
  EXPECT_EQ(numberAt(*reader, MediaTime(47, 30), SeekMode::tolerant), 47);  // same group: decoded on
  EXPECT_EQ(numberAt(*reader, MediaTime(13, 30), SeekMode::tolerant), 10);  // behind: back to a key frame
  EXPECT_EQ(numberAt(*reader, MediaTime(13, 30), SeekMode::exact), 13);
}

TEST(IoFrameReader, NextReadsEveryFrameInOrderAndContinuesAfterASeek) {
  TempDir dir;
  const std::string path = makeNumberedFrames(dir, "numbered.mp4", 40);
  auto reader = openReader(path);
  ASSERT_TRUE(reader);
  const int count = readToEnd(*reader, [](const VideoFrame& f, int n) {
    EXPECT_EQ(frameNumber(f), n);
    EXPECT_EQ(f.time, MediaTime(n, 30));
  });
  EXPECT_EQ(count, 40);
  EXPECT_EQ(numberAt(*reader, MediaTime(20, 30)), 20);
  auto after = reader->next();
  ASSERT_TRUE(after && *after);
  EXPECT_EQ(frameNumber(**after), 21);
}

// Stills and tracks that end early answer with their last picture.
TEST(IoFrameReader, StillsHoldTheirOnlyFrame) {
  TempDir dir;
  for (const char* name : {"still.png", "still.jpg"}) {
    SCOPED_TRACE(name);
    const std::string path =
        makeMedia(dir, name, {"-f", "lavfi", "-i", "color=c=0x808080:s=64x36", "-frames:v", "1"});
    auto reader = openReader(path);
    ASSERT_TRUE(reader);
    auto first = reader->frameAt(MediaTime(0, 1));
    ASSERT_TRUE(first) << first.error().message;
    auto later = reader->frameAt(MediaTime(10, 1));
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_EQ(later->time, first->time);
    ASSERT_EQ(later->width, 64);
    EXPECT_EQ(std::memcmp(later->data(), first->data(), later->stride * later->height), 0);
    EXPECT_NEAR(later->pixel<uint8_t>(10, 10)[0], 128, 2);
    auto back = reader->frameAt(MediaTime(1, 2), SeekMode::tolerant);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->time, first->time);
    auto next = reader->next();
    ASSERT_TRUE(next);
    EXPECT_FALSE(*next);
  }
}

// Luma 500…503 of a 10-bit source stays four distinct, exact levels in the
// 16-bit and float outputs, and reference white (940) is full scale.
TEST(IoFrameReader, TenBitSourcesStayExactInWideFormats) {
  TempDir dir;
  const std::string path = makeMedia(
      dir, "ten.mkv", {"-f", "lavfi", "-i", "color=c=black:s=64x36:r=30", "-frames:v", "5", "-vf",
                       "format=yuv420p10le,geq=lum='if(lt(N,4),500+N,940)':cb=512:cr=512", "-c:v", "ffv1", "-color_range", "tv",
                       "-colorspace", "bt709"});
  auto wide = openReader(path, {.format = PixelFormat::rgba16});
  auto flt = openReader(path, {.format = PixelFormat::rgbaFloat});
  auto small = openReader(path, {.format = PixelFormat::rgba16, .outputWidth = 32, .outputHeight = 18});
  ASSERT_TRUE(wide && flt && small);
  int previous = -1;
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    auto w = wide->next();
    auto f = flt->next();
    auto s = small->next();
    ASSERT_TRUE(w && *w && f && *f && s && *s);
    const uint16_t* px = (*w)->pixel<uint16_t>(20, 20);
    const double expected = (500.0 + n - 64) / 876.0 * 65535.0;  // limited 10-bit luma to full 16-bit
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], expected, 24) << "channel " << c;
    EXPECT_EQ(px[3], 65535);
    EXPECT_GT(px[0], previous + 40) << "a 10-bit step must survive";
    previous = px[0];
    EXPECT_NEAR((*f)->pixel<float>(20, 20)[0], px[0] / 65535.0, 1.0 / 65535);
    EXPECT_EQ((*f)->format, PixelFormat::rgbaFloat);
    EXPECT_EQ((*s)->width, 32);
    EXPECT_EQ((*s)->height, 18);
    EXPECT_NEAR((*s)->pixel<uint16_t>(10, 10)[0], expected, 24);
  }
  auto white = wide->next();
  auto whiteFloat = flt->next();
  ASSERT_TRUE(white && *white && whiteFloat && *whiteFloat);
  EXPECT_EQ((*white)->pixel<uint16_t>(5, 5)[1], 65535);
  EXPECT_EQ((*whiteFloat)->pixel<float>(5, 5)[1], 1.0f);
}

// One flat YCbCr colour, tagged with each matrix and range, decodes to the
// RGB the standard equations give for that matrix.
TEST(IoFrameReader, ColourMatricesAndRangesAreHonoured) {
  TempDir dir;
  struct Row {
    const char* space;  // ffmpeg's name; "" for untagged
    const char* range;
    double kr, kb;
  };
  const Row rows[] = {
      {"smpte170m", "tv", 0.299, 0.114}, {"bt709", "tv", 0.2126, 0.0722}, {"bt2020nc", "tv", 0.2627, 0.0593},
      {"bt709", "pc", 0.2126, 0.0722},   {"", "", 0.299, 0.114},  // small and untagged: BT.601
  };
  const int Y = 120, Cb = 90, Cr = 170;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.space) + " " + r.range);
    // Large enough for the scaler to run in slices on several threads.
    std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=black:s=320x256", "-frames:v", "1", "-vf",
                                     "format=yuv444p,geq=lum=120:cb=90:cr=170", "-c:v", "ffv1"};
    if (*r.space) args.insert(args.end(), {"-colorspace", r.space, "-color_range", r.range});
    const std::string path = makeMedia(dir, std::string("c") + r.space + r.range + ".mkv", args);
    const bool full = std::string(r.range) == "pc";
    const double y = full ? Y / 255.0 : (Y - 16) / 219.0;
    const double cb = (Cb - 128) / (full ? 255.0 : 224.0), cr = (Cr - 128) / (full ? 255.0 : 224.0);
    const double R = y + 2 * (1 - r.kr) * cr, B = y + 2 * (1 - r.kb) * cb;
    const double G = (y - r.kr * R - r.kb * B) / (1 - r.kr - r.kb);
    for (PixelFormat format : {PixelFormat::rgba8, PixelFormat::rgba16}) {
      auto reader = openReader(path, {.format = format});
      ASSERT_TRUE(reader);
      auto f = reader->frameAt(MediaTime(0, 1));
      ASSERT_TRUE(f) << f.error().message;
      const double scale = format == PixelFormat::rgba8 ? 255.0 : 65535.0;
      double got[3];
      for (int c = 0; c < 3; ++c)
        got[c] = format == PixelFormat::rgba8 ? f->pixel<uint8_t>(8, 8)[c] / scale : f->pixel<uint16_t>(8, 8)[c] / scale;
      EXPECT_NEAR(got[0], R, 2.5 / 255);
      EXPECT_NEAR(got[1], G, 2.5 / 255);
      EXPECT_NEAR(got[2], B, 2.5 / 255);
      if (*r.space) {
        EXPECT_EQ(toString(f->color.matrix), r.space);
      }
    }
  }
}

// Asked for decoded planes, the reader hands out the decoder's own picture
// with its layout, samples exactly as stored (lossless FFV1 of flat
// planes), for every depth and subsampling the path covers; the frame keeps
// its picture after the reader is gone. Other layouts, and scaled output,
// are converted as before.
TEST(IoFrameReader, DecodedPlanesAreTheDecodersOwnPictureWithItsLayout) {
  TempDir dir;
  struct Row {
    const char* pixFmt;
    int depth, shiftX, shiftY;
    bool alpha;
    const char* range;   // "pc" or "tv"
    const char* matrix;  // tag; "" untagged
    MatrixCoefficients resolved;
  };
  const Row rows[] = {
      {"yuv420p", 8, 1, 1, false, "tv", "bt709", MatrixCoefficients::bt709},
      {"yuv422p10le", 10, 1, 0, false, "tv", "bt2020nc", MatrixCoefficients::bt2020nc},
      {"yuv444p12le", 12, 0, 0, false, "pc", "smpte170m", MatrixCoefficients::smpte170m},
      {"yuva420p", 8, 1, 1, true, "tv", "", MatrixCoefficients::smpte170m},  // small and untagged: BT.601
      {"yuva444p10le", 10, 0, 0, true, "tv", "bt709", MatrixCoefficients::bt709},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.pixFmt);
    const int top = (1 << r.depth) - 1;
    const int Y = 3 * top / 5, Cb = top / 4, Cr = 2 * top / 3, A = top / 3;
    const std::string planes = "lum=" + std::to_string(Y) + ":cb=" + std::to_string(Cb) + ":cr=" +
                               std::to_string(Cr) + (r.alpha ? ":a=" + std::to_string(A) : "");
    std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=black:s=66x38:r=30", "-frames:v", "2", "-vf",
                                     std::string("format=") + r.pixFmt + ",geq=" + planes, "-c:v", "ffv1",
                                     "-color_range", r.range};
    if (*r.matrix) args.insert(args.end(), {"-colorspace", r.matrix});
    const std::string path = makeMedia(dir, std::string(r.pixFmt) + ".mkv", args);
    VideoFrame frame;
    {
      auto reader = openReader(path, {.format = PixelFormat::rgba16, .decodedPlanes = true});
      ASSERT_TRUE(reader);
      auto f = reader->frameAt(MediaTime::zero());
      ASSERT_TRUE(f) << f.error().message;
      frame = *f;
    }
    ASSERT_TRUE(frame.isPlanar());
    EXPECT_FALSE(frame.pixels);
    EXPECT_EQ(frame.alpha, AlphaMode::straight);
    const YuvLayout& l = *frame.yuv;
    EXPECT_EQ(l.bitDepth, r.depth);
    EXPECT_EQ(l.chromaShiftX, r.shiftX);
    EXPECT_EQ(l.chromaShiftY, r.shiftY);
    EXPECT_EQ(l.hasAlpha, r.alpha);
    EXPECT_EQ(l.fullRange, std::string(r.range) == "pc");
    EXPECT_EQ(l.matrix, r.resolved);
    EXPECT_EQ(frame.width, 66);
    EXPECT_EQ(frame.height, 38);
    auto sample = [&](int plane, int x, int y) -> int {
      return r.depth > 8 ? frame.planeRow<uint16_t>(plane, y)[x] : frame.planeRow<uint8_t>(plane, y)[x];
    };
    // The last chroma sample of an odd-sized plane is there too.
    const int cx = (66 + (1 << r.shiftX) - 1) >> r.shiftX, cy = (38 + (1 << r.shiftY) - 1) >> r.shiftY;
    EXPECT_EQ(sample(0, 65, 37), Y);
    EXPECT_EQ(sample(1, cx - 1, cy - 1), Cb);
    EXPECT_EQ(sample(2, cx - 1, cy - 1), Cr);
    if (r.alpha) EXPECT_EQ(sample(3, 65, 37), A);
  }

  // RGB pictures and scaled output take the conversion.
  const std::string rgb = makeMedia(dir, "rgb.mkv", {"-f", "lavfi", "-i", "testsrc=s=64x36:d=0.2", "-pix_fmt",
                                                     "bgr0", "-c:v", "ffv1"});
  const std::string yuv = dir.file("yuv420p.mkv");
  for (const auto& [path, options] :
       {std::pair{rgb, FrameReaderOptions{.format = PixelFormat::rgba16, .decodedPlanes = true}},
        std::pair{yuv, FrameReaderOptions{.format = PixelFormat::rgba8, .decodedPlanes = true, .outputWidth = 32,
                                          .outputHeight = 18}}}) {
    auto reader = openReader(path, options);
    ASSERT_TRUE(reader);
    auto f = reader->frameAt(MediaTime::zero());
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_FALSE(f->isPlanar()) << path;
    EXPECT_EQ(f->format, options.format);
    EXPECT_TRUE(f->data());
  }
}

TEST(IoFrameReader, RefusesWhatItCannotRead) {
  TempDir dir;
  const std::string sound = makeMedia(dir, "sound.wav", {"-f", "lavfi", "-i", "sine=duration=0.2"});
  auto noVideo = FrameReader::open(sound);
  ASSERT_FALSE(noVideo);
  EXPECT_EQ(noVideo.error().code, MediaError::Code::noSuchTrack);
  const std::string av = makeMedia(dir, "av.mkv", {"-f", "lavfi", "-i", "testsrc=s=64x36:d=0.2", "-f", "lavfi", "-i",
                                                   "sine=duration=0.2", "-c:v", "ffv1"});
  auto audioStream = FrameReader::open(av, {.streamIndex = 1});
  ASSERT_FALSE(audioStream);
  EXPECT_EQ(audioStream.error().code, MediaError::Code::noSuchTrack);
  auto reader = openReader(av);
  ASSERT_TRUE(reader);
  auto bad = reader->frameAt(MediaTime::invalid());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, MediaError::Code::invalidArgument);
  EXPECT_TRUE(reader->frameAt(MediaTime::positiveInfinity()).error().code == MediaError::Code::invalidArgument);
}

// Random exact seeks in long groups of pictures with reordered frames agree
// with reading the file front to back, in a container with an index and in
// one without (MPEG-TS, whose clock starts at 1.4 s and is read from 0).
TEST(IoFrameReader, RandomExactSeeksAgreeWithSequentialReading) {
  TempDir dir;
  for (const char* name : {"long.mp4", "long.ts"}) {
    SCOPED_TRACE(name);
    const std::string path =
        makeMedia(dir, name, {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=8", "-c:v", "libx264", "-g", "100",
                              "-bf", "3", "-pix_fmt", "yuv420p"});
    auto reader = openReader(path, {.format = PixelFormat::rgba8});
    ASSERT_TRUE(reader);
    struct Seen {
      MediaTime time;
      std::vector<uint8_t> pixels;
    };
    std::vector<Seen> frames;
    while (true) {
      auto f = reader->next();
      ASSERT_TRUE(f) << f.error().message;
      if (!*f) break;
      const uint8_t* p = (*f)->data();
      frames.push_back({(*f)->time, std::vector<uint8_t>(p, p + (*f)->stride * (*f)->height)});
    }
    ASSERT_EQ(frames.size(), 200u);
    EXPECT_EQ(frames.front().time, MediaTime::zero());
    // The reader's frame at t is the one sequential reading showed nearest to t.
    const auto agrees = [&](FrameReader& r, const MediaTime& t) {
      size_t want = 0;  // the nearest, the later of two as near
      while (want + 1 < frames.size() && !(t - frames[want].time < frames[want + 1].time - t)) ++want;
      auto f = r.frameAt(t);
      if (!f) return ::testing::AssertionFailure() << f.error().message;
      if (f->time != frames[want].time || std::memcmp(f->data(), frames[want].pixels.data(), frames[want].pixels.size()))
        return ::testing::AssertionFailure() << "another picture at " << t.description();
      return ::testing::AssertionSuccess();
    };
    uint32_t seed = 12345;
    for (int probe = 0; probe < 40; ++probe) {
      seed = seed * 1664525u + 1013904223u;
      ASSERT_TRUE(agrees(*reader, MediaTime(static_cast<int64_t>(seed % 8100), 1000)));  // 0 … 8.1 s
    }
    // Forward steps long enough that the pictures between are passed over
    // (the unreferenced ones never decoded), on a fresh reader.
    auto walker = openReader(path, {.format = PixelFormat::rgba8});
    ASSERT_TRUE(walker);
    for (int64_t ms = 130; ms < 8000; ms += 370) ASSERT_TRUE(agrees(*walker, MediaTime(ms, 1000)));
  }
}

// The frame nearest each asked time, read forward: the later one of two
// equally near, none beyond the tolerance, negative times read as 0, and
// across a gap longer than a group of pictures.
TEST(IoFrameReader, NearestFramesOfAscendingTimes) {
  TempDir dir;
  const std::string path = makeNumberedFrames(dir, "numbered.mp4", 60);  // 30 fps, 2 s
  auto reader = openReader(path, {.format = PixelFormat::rgba8});
  ASSERT_TRUE(reader);
  const std::vector<double> times = {-1, 0.01, 1.0 / 60, 0.02, 0.5, 0.52, 1.9, 1.99, 2.5};
  std::vector<std::pair<size_t, int>> seen;
  FrameGrabber::readNearest(*reader, times, 0.1, [&](size_t i, const VideoFrame& f) {
    seen.emplace_back(i, frameNumber(f));
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::pair<size_t, int>>{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 15}, {5, 16}, {6, 57}, {7, 59}}));
  // Returning false ends the walk.
  seen.clear();
  auto again = openReader(path, {.format = PixelFormat::rgba8});
  FrameGrabber::readNearest(*again, times, 0.1, [&](size_t i, const VideoFrame& f) {
    seen.emplace_back(i, frameNumber(f));
    return i < 4;
  });
  EXPECT_EQ(seen.size(), 5u);
}

// Grey series: the decoder's luma (8 or 10 bits) stretched to full range
// when unscaled, converted when scaled, upright either way; the same frames
// as the nearest-frame walk and the same grey as the RGB picture's.
TEST(IoFrameReader, GreySeriesReadsTheLumaUpright) {
  TempDir dir;
  const std::string path = makeNumberedFrames(dir, "numbered.mp4", 60);  // 64 × 36, 30 fps
  const std::string turned = makeMedia(dir, "turned.mp4", {"-i", path, "-c", "copy"});
  rotateFirstTrack90(turned, 36);
  // The same levels in 10 bits, lossless.
  const std::string deep = makeMedia(dir, "deep.mkv", {"-f", "lavfi", "-i", "color=c=black:s=64x36:r=30", "-frames:v", "60",
                                                       "-vf", "format=yuv420p10le,geq=lum=64+12*N:cb=512:cr=512",
                                                       "-c:v", "ffv1", "-color_range", "tv"});
  struct Row {
    const char* name;
    const std::string& file;
    int maxSide;
    QSize size;
    double slack;  // in grey levels; frames lie 3.5 apart
  } rows[] = {
      {"luma plane", path, 1920, {64, 36}, 1.5},
      {"scaled at decode", path, 32, {32, 18}, 2.5},  // the scaler's RGB rounds less closely
      {"quarter turn", turned, 1920, {36, 64}, 1.5},
      {"10-bit luma", deep, 1920, {64, 36}, 1.5},
  };
  const std::vector<double> times = {0.5, 1.0, 1.9};
  const std::vector<int> numbers = {15, 30, 57};  // the nearest frames
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<int> levels;
    ASSERT_TRUE(FrameGrabber::grabGreySeries(r.file, times, 0.1, r.maxSide, [&](size_t, QImage grey) {
      EXPECT_EQ(grey.format(), QImage::Format_Grayscale8);
      EXPECT_EQ(grey.size(), r.size);
      levels.push_back(grey.constScanLine(grey.height() / 2)[grey.width() / 2]);
      return true;
    }));
    ASSERT_EQ(levels.size(), numbers.size());
    // What RGB shows of luma 16 + 3N.
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_NEAR(levels[i], 3 * numbers[i] * 255.0 / 219.0, r.slack) << i;
  }
}

namespace {

// Mean difference, in grey levels, between neighbouring lines of a grey
// picture (channel 0 of each `step`-byte pixel). The stripes below do not
// change down a field, so only combing makes neighbours differ.
double lineToLine(const uint8_t* data, int64_t stride, int step, int width, int height) {
  double sum = 0;
  for (int y = 0; y + 1 < height; ++y)
    for (int x = 0; x < width; ++x) sum += std::abs(data[stride * y + step * x] - data[stride * (y + 1) + step * x]);
  return sum / (double(width) * (height - 1));
}

// 50 fields a second of vertical stripes moving 8 pixels a field, woven
// two to a frame, top field first: 20 frames at 25 fps, coded interlaced.
std::string makeInterlaced(const TempDir& dir, const std::string& name, std::vector<std::string> codec) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=black:s=320x240:r=50", "-frames:v", "20", "-vf",
                                   "format=yuv420p,geq=lum='128+96*sin((X+8*N)/5)':cb=128:cr=128,"
                                   "interlace=scan=tff:lowpass=off"};
  args.insert(args.end(), codec.begin(), codec.end());
  return makeMedia(dir, name, args);
}

}  // namespace

// Interlaced sources (1080i MPEG-2, AVCHD) come out deinterlaced, one
// frame per stored frame at its own time, the held-back last one included,
// after seeks too.
TEST(IoFrameReader, InterlacedSourcesAreDeinterlaced) {
  TempDir dir;
  struct Row {
    const char* name;
    std::vector<std::string> codec;
  } rows[] = {
      {"broadcast.ts", {"-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-q:v", "2", "-f", "mpegts"}},
      {"avchd.mts", {"-c:v", "libx264", "-flags", "+ilme+ildct", "-x264-params", "tff=1", "-qp", "10", "-f", "mpegts"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = makeInterlaced(dir, r.name, r.codec);
    // As stored, the fixture is combed.
    const ToolResult stored = runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-frames:v", "1", "-f",
                                       "rawvideo", "-pix_fmt", "gray", "-"});
    ASSERT_EQ(stored.out.size(), 320u * 240u);
    EXPECT_GT(lineToLine(reinterpret_cast<const uint8_t*>(stored.out.data()), 320, 1, 320, 240), 50);

    auto reader = openReader(path);
    ASSERT_TRUE(reader);
    const int count = readToEnd(*reader, [](const VideoFrame& f, int n) {
      EXPECT_EQ(f.time, MediaTime(n, 25));
      EXPECT_EQ(f.duration, MediaTime(1, 25));
      EXPECT_LT(lineToLine(f.data(), f.stride, 4, f.width, f.height), 5) << "frame " << n;
    });
    EXPECT_EQ(count, 20);
    for (int n : {17, 3, 19, 0}) {
      auto f = reader->frameAt(MediaTime(4 * n + 1, 100));  // a quarter of a frame in
      ASSERT_TRUE(f) << f.error().message;
      EXPECT_EQ(f->time, MediaTime(n, 25));
      EXPECT_LT(lineToLine(f->data(), f->stride, 4, f->width, f->height), 5) << "at frame " << n;
    }
  }
}

// Shown at the field rate (a 50 fps timeline), the same sources give a
// picture per field at the field's time: 40 pictures, each its own (the
// stripes have moved), none combed, after seeks too. The fixture's stripes
// step 8 pixels a field, so a picture shown twice has a twin.
TEST(IoFrameReader, InterlacedSourcesShownAtTheFieldRateGiveEveryField) {
  TempDir dir;
  const std::string path = makeInterlaced(
      dir, "broadcast.ts", {"-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-q:v", "2", "-f", "mpegts"});
  FrameReaderOptions options;
  options.format = PixelFormat::rgba8;
  options.shownEvery = MediaTime(1, 50);
  auto reader = openReader(path, options);
  ASSERT_TRUE(reader);
  std::vector<std::vector<uint8_t>> rows;  // the middle row of each picture
  const int count = readToEnd(*reader, [&](const VideoFrame& f, int n) {
    EXPECT_EQ(f.time, MediaTime(n, 50));
    EXPECT_LT(lineToLine(f.data(), f.stride, 4, f.width, f.height), 5) << "picture " << n;
    const uint8_t* row = f.data() + f.stride * (f.height / 2);
    rows.emplace_back(row, row + 4 * f.width);
  });
  EXPECT_EQ(count, 40);
  for (size_t i = 1; i < rows.size(); ++i) {
    double diff = 0;
    for (size_t x = 0; x < rows[i].size(); x += 4) diff += std::abs(int(rows[i][x]) - int(rows[i - 1][x]));
    EXPECT_GT(diff / (rows[i].size() / 4), 10) << "picture " << i << " repeats the one before";
  }
  for (int n : {35, 7, 38, 0, 1}) {
    auto f = reader->frameAt(MediaTime(4 * n + 1, 200));  // a quarter of a field in
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(f->time, MediaTime(n, 50));
  }
}
