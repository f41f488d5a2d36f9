/*
 * Writes small pictures in several formats to temporary folders and checks what ImageEncoder makes
 * of them: bytes passed on unchanged, a JPEG scaled to fit, or nothing. The two-coloured pictures
 * let a test tell from a few pixels whether a result was turned, while noise gives JPEG sizes that
 * differ by quality. Helpers that write files use fatal assertions, which leave only the helper,
 * so a test that cannot go on without its files has to check for a fatal failure itself. The later
 * tests cover metadata, the fitting of a JPEG to a byte budget, and the cache of outputs, both
 * through the encoder and directly.
 */
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <cstdlib>
#include <functional>

#include "core/platform/base/OpenBeneath.h"
#include "core/platform/media/ImageEncoder.h"
#include "engine/project/StorageTestSupport.h"

using namespace tremvalo;
using namespace storage_test;
namespace IE = tremvalo::ImageEncoder;

namespace {

// Red on the left half, blue on the right.
QImage halves(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::red);
  // The half rounds down, so an odd width gives blue the extra column: at 1569 wide, red takes
  // columns 0 to 783 and blue the 785 from 784 on.
  for (int y = 0; y < h; ++y)
    for (int x = w / 2; x < w; ++x) image.setPixel(x, y, qRgb(0, 0, 255));
  return image;
}

// The fixed seed gives the same picture on every run. Noise compresses badly, so a step in JPEG
// quality shows clearly in the size. RGB32 ignores the top byte of each random value.
QImage noise(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  QRandomGenerator random(42);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, random.generate());
  return image;
}

// If the encoder gives nothing, value() throws, so the test fails here instead of going on with
// empty bytes.
std::string jpeg(const QImage& image) { return IE::encodeJPEG(image, 0.9).value(); }

// Adds an EXIF block whose orientation tag says "rotate 90° clockwise to
// view" (6).
std::string withOrientation6(std::string jpegBytes) {
  const std::string app1 = QByteArray::fromHex("FFE10022457869660000"
                                               "4D4D002A00000008"
                                               "0001"
                                               "011200030000000100060000"
                                               "00000000")
                               .toStdString();
  // Offset 2 is just past the two-byte start-of-image marker, so the block becomes the first
  // segment of the file.
  return jpegBytes.insert(2, app1);
}

// The format is passed explicitly, so it need not match the file's extension; tests use this to
// write a BMP to a .png path.
void writeQt(const std::string& path, const QImage& image, const char* format) {
  QImageWriter writer(QString::fromStdString(path), format);
  ASSERT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
}

void writeHeic(const std::string& path, int w, int h) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  ASSERT_EQ(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code, heif_error_Ok);
  heif_image* image = nullptr;
  heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, w, h, 8);
  int stride = 0;
  uint8_t* pixels = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows may be padded, so a row starts at a multiple of the stride libheif reports, not of w
      // * 3. With a stride of 400, pixel (2, 1) is at byte 400 + 6 = 406.
      uint8_t* p = pixels + y * stride + x * 3;
      p[0] = 200, p[1] = 40, p[2] = 40;
    }
  // The null arguments ask for default encoding options and for no handle to the encoded image;
  // the context keeps the image for the write below.
  ASSERT_EQ(heif_context_encode_image(context, image, encoder, nullptr, nullptr).code, heif_error_Ok);
  ASSERT_EQ(heif_context_write_to_file(context, path.c_str()).code, heif_error_Ok);
  heif_encoder_release(encoder);
  heif_image_release(image);
  heif_context_free(context);
}

void writeGif(const std::string& path, int w, int h) {
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" +
                              std::to_string(h) + ":rate=5 -frames:v 3 -f gif '" + path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Confirms that the file really has several frames; with a single one, the animated rows would
  // be testing a still picture.
  ASSERT_GT(QImageReader(QString::fromStdString(path)).imageCount(), 1);
}

// Brings a JPEG to an exact file size without changing its picture. The total must not be below
// the size of the bytes, as resize would then cut the picture itself.
std::string padded(std::string bytes, size_t total) {
  bytes.resize(total, '\0');  // after the end-of-image marker
  return bytes;
}

// The format is recognised from the bytes. Undecodable bytes give a null image of size 0 × 0,
// which fails the callers' size check.
QImage decoded(const std::string& bytes) {
  return QImage::fromData(QByteArray::fromStdString(bytes));
}

// Compares without printing megabytes of bytes on failure.
testing::AssertionResult sameBytes(const std::string& a, const std::optional<std::string>& b) {
  // A missing second value counts as different and is reported with size 0.
  if (b && a == *b) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "bytes differ (" << a.size() << " vs " << (b ? b->size() : 0) << ")";
}

// The wide margins allow for the colour shifts of JPEG coding and of scaling.
bool reddish(QRgb c) { return qRed(c) > 180 && qBlue(c) < 80; }
bool bluish(QRgb c) { return qBlue(c) > 180 && qRed(c) < 80; }

}  // namespace

TEST(ImageEncoder, SendsWebFormatsWithinTheBoundsUnchangedAndReencodesTheRest) {
  const struct Row {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* mime;  // nullptr: no output
    bool unchanged;
    // The longer side comes down to 1568 and the other follows in proportion: 1000 · 1568 / 1569 =
    // 999.4 gives 999, and 100 · 1568 / 1600 gives 98. A file over only in bytes keeps its size in
    // pixels.
    QSize size;  // of a re-encoded output
  } rows[] = {
      {"PNG at the pixel bound", [](auto& p) { writeQt(p, halves(1568, 1000), "png"); }, "image/png", true, {}},
      {"PNG one pixel over", [](auto& p) { writeQt(p, halves(1569, 1000), "png"); }, "image/jpeg", false, {1568, 999}},
      {"JPEG at the size bound", [](auto& p) { writeFile(p, padded(jpeg(halves(800, 600)), 3500000)); },
       "image/jpeg", true, {}},
      {"JPEG one byte over", [](auto& p) { writeFile(p, padded(jpeg(halves(800, 600)), 3500001)); },
       "image/jpeg", false, {800, 600}},
      {"JPEG named .png", [](auto& p) { writeFile(p, jpeg(halves(64, 48))); }, "image/jpeg", true, {}},
      {"animated GIF within", [](auto& p) { writeGif(p, 64, 48); }, "image/gif", true, {}},
      {"animated GIF above", [](auto& p) { writeGif(p, 1600, 100); }, "image/jpeg", false, {1568, 98}},
      {"HEIC", [](auto& p) { writeHeic(p, 128, 96); }, "image/jpeg", false, {128, 96}},
      {"BMP", [](auto& p) { writeQt(p, halves(64, 48), "bmp"); }, "image/jpeg", false, {64, 48}},
      {"text", [](auto& p) { writeFile(p, "just words, no picture\n"); }, nullptr, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    // Every row uses the same .png name, whatever it writes, so the expected type can only come
    // from the file's content.
    const std::string path = dir / "input.png";
    row.make(path);
    // A fatal assertion inside make returns from the helper alone; without this check the row
    // would go on with a missing or partial file.
    if (testing::Test::HasFatalFailure()) return;
    const std::optional<IE::Output> out = IE::encode(path);
    if (!row.mime) {
      EXPECT_EQ(out, std::nullopt);
      continue;
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(out->mime, row.mime);
    if (row.unchanged) {
      EXPECT_TRUE(sameBytes(out->data, readFile(path)));
    } else {
      EXPECT_FALSE(sameBytes(out->data, readFile(path)));
      // The byte bound for files sent unchanged holds for re-encoded output too.
      EXPECT_LE(out->data.size(), size_t{3500000});
      EXPECT_EQ(decoded(out->data).size(), row.size);
    }
  }
}

// What is sent of a package's picture is read beneath the package: a link
// in it to the user's own photo, a PNG or a HEIC, sends nothing.
TEST(ImageEncoder, SendsNothingALinkOutOfThePackageLeadsTo) {
  TempDir dir;
  const std::string pkg = dir / "Shared.tremvalo";
  std::filesystem::create_directories(pkg + "/media");
  writeQt(dir / "photo.png", halves(64, 48), "png");
  writeHeic(dir / "photo.heic", 64, 48);
  if (testing::Test::HasFatalFailure()) return;
  std::filesystem::create_symlink(dir / "photo.png", pkg + "/media/photo.png");
  std::filesystem::create_symlink(dir / "photo.heic", pkg + "/media/photo.heic");
  std::filesystem::copy_file(dir / "photo.png", pkg + "/media/own.png");
  files::confineToFolder(pkg);
  for (const char* name : {"/media/photo.png", "/media/photo.heic"}) {
    EXPECT_EQ(IE::encode(pkg + name), std::nullopt) << name;
    // Metadata has to refuse the link as well, or the size of the outside photo would still be
    // given away.
    EXPECT_EQ(IE::metadata(pkg + name).width, std::nullopt) << name;
  }
  // An ordinary file in the same folder still encodes, so the refusals above come from the links
  // and not from the folder being confined.
  ASSERT_TRUE(IE::encode(pkg + "/media/own.png"));
  EXPECT_TRUE(sameBytes(IE::encode(pkg + "/media/own.png")->data, readFile(dir / "photo.png")));
  EXPECT_TRUE(IE::encode(dir / "photo.heic")) << "the photo named directly, as the user would";
}

TEST(ImageEncoder, SendsSmallWebPUnchanged) {
  // WebP comes from an optional Qt image plugin, so its absence skips the test rather than failing
  // it.
  if (!QImageWriter::supportedImageFormats().contains("webp")) GTEST_SKIP() << "no WebP support in Qt here";
  TempDir dir;
  const std::string path = dir / "picture.bin";
  writeQt(path, halves(300, 200), "webp");
  const auto out = IE::encode(path);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->mime, "image/webp");
  EXPECT_TRUE(sameBytes(out->data, readFile(path)));
}

TEST(ImageEncoder, OrientationIsKeptWhenSentAndAppliedWhenReencoded) {
  TempDir dir;
  // Sent as it is: the tag travels with the bytes.
  const std::string small = dir / "small.jpg";
  writeFile(small, withOrientation6(jpeg(halves(200, 100))));
  const auto sent = IE::encode(small);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sameBytes(sent->data, readFile(small)));

  // Re-encoded: upright pixels, the left (red) half now on top.
  const std::string large = dir / "large.jpg";
  writeFile(large, withOrientation6(jpeg(halves(2000, 1000))));
  const auto out = IE::encode(large);
  ASSERT_TRUE(out);
  QByteArray bytes = QByteArray::fromStdString(out->data);
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer);
  // Reads the pixels as stored. With the transform on, an orientation tag left in the output could
  // make unturned pixels look upright.
  reader.setAutoTransform(false);
  const QImage upright = reader.read();
  // Turned, 2000 × 1000 becomes 1000 × 2000, and 1568 / 2000 = 0.784 brings that to 784 × 1568.
  // The colours meet at row 784, far from both rows sampled below.
  ASSERT_EQ(upright.size(), QSize(784, 1568));
  EXPECT_TRUE(reddish(upright.pixel(392, 100)));
  EXPECT_TRUE(bluish(upright.pixel(392, 1468)));

  // Metadata gives the stored size; the thumbnail is upright.
  const IE::ImageMetadata meta = IE::metadata(small, 50);
  EXPECT_EQ(meta.width, 200);
  EXPECT_EQ(meta.height, 100);
  ASSERT_TRUE(meta.thumbnail);
  // The upright picture is 100 × 200, so a longest side of 50 gives 25 × 50.
  ASSERT_EQ(meta.thumbnail->size(), QSize(25, 50));
  EXPECT_TRUE(reddish(meta.thumbnail->pixel(12, 5)));
  EXPECT_TRUE(bluish(meta.thumbnail->pixel(12, 44)));
}

TEST(ImageEncoder, Metadata) {
  TempDir dir;
  writeQt(dir / "small.png", halves(64, 48), "png");
  writeFile(dir.path / "notes.txt", "no picture here\n");
  writeHeic(dir / "photo.heic", 128, 96);
  fs::create_directories(dir.path / "folder.png");

  const IE::ImageMetadata plain = IE::metadata(dir / "small.png");
  EXPECT_EQ(plain.width, 64);
  EXPECT_EQ(plain.height, 48);
  // No thumbnail size was passed, so only the dimensions come back.
  EXPECT_FALSE(plain.thumbnail);

  const auto small = IE::metadata(dir / "small.png", 1000);  // never enlarged
  ASSERT_TRUE(small.thumbnail);
  EXPECT_EQ(small.thumbnail->size(), QSize(64, 48));

  // The size asked for limits the thumbnail alone; width and height stay those of the file.
  const auto heic = IE::metadata(dir / "photo.heic", 64);
  EXPECT_EQ(heic.width, 128);
  EXPECT_EQ(heic.height, 96);
  ASSERT_TRUE(heic.thumbnail);
  EXPECT_EQ(heic.thumbnail->size(), QSize(64, 48));

  // Text, a missing path and a folder with a picture's name all leave the fields empty, rather
  // than zero or a null image.
  for (const char* name : {"notes.txt", "missing.png", "folder.png"}) {
    const IE::ImageMetadata none = IE::metadata(dir / name, 100);
    EXPECT_FALSE(none.width) << name;
    EXPECT_FALSE(none.height) << name;
    EXPECT_FALSE(none.thumbnail) << name;
    EXPECT_FALSE(IE::thumbnail(dir / name, 100)) << name;
  }
}

TEST(ImageEncoder, QualityLadderFitsTheBudget) {
  const QImage picture = noise(400, 400);
  std::vector<std::string> ladder;
  for (double q : IE::kJpegQualities) ladder.push_back(IE::encodeJPEG(picture, q).value());
  // The rows below need strictly falling sizes: if two qualities gave equal sizes, a budget one
  // byte short of the first would rule out the second too.
  for (size_t i = 1; i < ladder.size(); ++i) ASSERT_LT(ladder[i].size(), ladder[i - 1].size());

  // The budget is inclusive. If the first quality gave 900 bytes, a budget of 900 would take it
  // and 899 would fall to the next. Index 3 stands for the last quality, so these rows depend on
  // kJpegQualities having four entries.
  const struct {
    const char* name;
    int64_t budget;
    std::optional<std::string> expected;
  } rows[] = {
      {"first quality fits", static_cast<int64_t>(ladder[0].size()), ladder[0]},
      {"one byte short of the first", static_cast<int64_t>(ladder[0].size()) - 1, ladder[1]},
      {"only the last fits", static_cast<int64_t>(ladder[3].size()), ladder[3]},
      {"nothing fits", static_cast<int64_t>(ladder[3].size()) - 1, std::nullopt},
  };
  for (const auto& row : rows) {
    const std::optional<std::string> out = IE::encodeJPEGWithin(picture, row.budget);
    if (row.expected) EXPECT_TRUE(out && sameBytes(*out, row.expected)) << row.name;
    else EXPECT_FALSE(out) << row.name;
  }
  // A null image gives no value, not an empty string.
  EXPECT_EQ(IE::encodeJPEG(QImage(), 0.8), std::nullopt);
}

TEST(ImageEncoder, CachesByPathSizeAndModificationDate) {
  TempDir dir;
  const std::string path = dir / "cached.png";
  writeQt(path, halves(64, 48), "png");
  setTimes(path, std::nullopt, 1000.25);
  const auto first = IE::encode(path);
  ASSERT_TRUE(first);

  // Same size and date, other bytes: the stored output comes back, so the
  // file was not read again.
  std::string changed = readFile(path).value();
  // Flipping bits in place keeps the length. The byte lies in the PNG's closing chunk, after the
  // pixel data.
  changed[changed.size() - 5] ^= 0x55;
  writeFile(path, changed);
  // Writing the file moved its modification date, so it is put back; otherwise the lookup would
  // miss and the file would be read again.
  setTimes(path, std::nullopt, 1000.25);
  const auto again = IE::encode(path);
  ASSERT_TRUE(again);
  EXPECT_TRUE(sameBytes(again->data, first->data));

  // Touched: encoded afresh.
  setTimes(path, std::nullopt, 1001.25);
  const auto touched = IE::encode(path);
  ASSERT_TRUE(touched);
  // A small PNG is sent as it is, so a fresh read shows up as exactly the altered bytes.
  EXPECT_TRUE(sameBytes(touched->data, changed));
}

TEST(ImageEncoder, CacheEmptiesItselfWhenFull) {
  IE::OutputCache cache;
  // Each number gives a stamp with its own path, size and date, so no two entries share a key.
  auto stamp = [](int i) { return IE::OutputCache::FileStamp{"/f" + std::to_string(i), i, i}; };
  for (int i = 0; i < 32; ++i) cache.store(stamp(i), {std::to_string(i), "image/png"});
  EXPECT_EQ(cache.count(), 32u);
  EXPECT_TRUE(cache.lookup(stamp(0)));
  EXPECT_FALSE(cache.lookup({"/f0", 0, 1}));  // touched

  // The 33rd entry finds the cache full: the 32 before it are dropped together and it is then
  // stored, leaving a count of 1.
  cache.store(stamp(32), {"32", "image/png"});
  EXPECT_EQ(cache.count(), 1u);
  EXPECT_FALSE(cache.lookup(stamp(0)));
  EXPECT_EQ(cache.lookup(stamp(32)), (IE::Output{"32", "image/png"}));
}
