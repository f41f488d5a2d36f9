// HEIC decoding through libheif: sizes before and after the file's
// rotation and mirroring, the decoded picture upright with its alpha, and
// files that must be refused without blocking or crashing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/platform/media/HeifImage.h"
#include "core/utilities/HeifFixtures.h"

namespace tremvalo {
namespace {

const QColor kRed(200, 40, 40);
const QColor kBlue(40, 60, 200);

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Within a few levels of lossy coding, alpha included.
::testing::AssertionResult near(QColor actual, QColor expected) {
  const int tolerance = 6;
  if (std::abs(actual.red() - expected.red()) <= tolerance &&
      std::abs(actual.green() - expected.green()) <= tolerance &&
      std::abs(actual.blue() - expected.blue()) <= tolerance &&
      std::abs(actual.alpha() - expected.alpha()) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << actual.name(QColor::HexArgb).toStdString()
                                       << ", want " << expected.name(QColor::HexArgb).toStdString();
}

class HeifImageTest : public ::testing::Test {
 protected:
  std::string file(const char* name) const { return dir_.filePath(name).toStdString(); }
  QTemporaryDir dir_;
};

TEST_F(HeifImageTest, DecodesUprightWithAlphaKept) {
  const QColor halfRed(200, 40, 40, 128);
  const struct Row {
    const char* name;
    heif_orientation orientation;
    QColor left, right;  // of the 64 × 32 picture as written
    QSize shown;
    std::vector<std::pair<QPoint, QColor>> samples;  // in the decoded picture
  } rows[] = {
      {"as stored", heif_orientation_normal, kRed, kBlue, {64, 32},
       {{{12, 16}, kRed}, {{52, 16}, kBlue}}},
      // The left half becomes the top one.
      {"turned a quarter clockwise", heif_orientation_rotate_90_cw, kRed, kBlue, {32, 64},
       {{{16, 12}, kRed}, {{16, 52}, kBlue}}},
      {"mirrored", heif_orientation_flip_horizontally, kRed, kBlue, {64, 32},
       {{{12, 16}, kBlue}, {{52, 16}, kRed}}},
      // Straight colour under the alpha, as written.
      {"half transparent", heif_orientation_normal, halfRed, kBlue, {64, 32},
       {{{12, 16}, halfRed}, {{52, 16}, kBlue}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = file("photo.heic");
    const auto written = testing::writeHeic(
        path, testing::halvesPicture(64, 32, row.left, row.right), row.orientation);
    if (!written.skip.empty()) GTEST_SKIP() << written.skip;
    ASSERT_EQ(written.error, "");
    const bool alpha = row.left.alpha() < 255;

    const auto fromFile = HeifImage::open(path);
    ASSERT_TRUE(fromFile);
    // libheif 1.15 writes a turned picture's turned size as its stored one.
    if (row.shown == QSize(64, 32)) EXPECT_EQ(fromFile->storedSize(), QSize(64, 32));
    EXPECT_EQ(fromFile->displaySize(), row.shown);
    EXPECT_EQ(fromFile->hasAlpha(), alpha);
    const QImage picture = fromFile->decode();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), row.shown);
    EXPECT_EQ(picture.hasAlphaChannel(), alpha);
    for (const auto& [at, colour] : row.samples)
      EXPECT_TRUE(near(picture.pixelColor(at), colour)) << at.x() << "," << at.y();

    // Bytes already read decode to the same picture.
    const auto fromBytes = HeifImage::fromData(readBytes(path));
    ASSERT_TRUE(fromBytes);
    EXPECT_EQ(fromBytes->decode(), picture);
  }
}

// Each either is not opened or does not decode; none blocks or crashes.
TEST_F(HeifImageTest, RefusesWhatItCannotRead) {
  const std::string heic = file("good.heic");
  const auto written = testing::writeHeic(heic, testing::halvesPicture(64, 32, kRed, kBlue));
  if (!written.skip.empty()) GTEST_SKIP() << written.skip;
  ASSERT_EQ(written.error, "");
  const std::string bytes = readBytes(heic);

  const std::string fifo = file("pipe.heic");  // opening it would block
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = file("text.heic");
  writeBytes(text, "just words, no picture\n");
  const std::string png = file("picture.heic");
  ASSERT_TRUE(testing::halvesPicture(8, 8, kRed, kBlue).save(QString::fromStdString(png), "png"));
  const std::string headerOnly = file("header.heic");
  writeBytes(headerOnly, bytes.substr(0, 40));
  const std::string cutShort = file("cut.heic");
  writeBytes(cutShort, bytes.substr(0, bytes.size() * 2 / 3));

  for (const std::string& path :
       {file("missing.heic"), dir_.path().toStdString(), fifo, text, png, headerOnly, cutShort}) {
    SCOPED_TRACE(path);
    const auto image = HeifImage::open(path);
    EXPECT_TRUE(!image || image->decode().isNull());
    if (path == fifo || !QFileInfo(QString::fromStdString(path)).isFile()) continue;
    const auto fromBytes = HeifImage::fromData(readBytes(path));
    EXPECT_TRUE(!fromBytes || fromBytes->decode().isNull());
  }

  // A picture above Qt's allocation limit is not decoded.
  const std::string large = file("large.heic");
  ASSERT_EQ(testing::writeHeic(large, testing::halvesPicture(1024, 512, kRed, kBlue)).error, "");
  const auto small = HeifImage::open(heic);
  const auto big = HeifImage::open(large);
  ASSERT_TRUE(small && big);
  struct LimitGuard {
    int saved = QImageReader::allocationLimit();
    ~LimitGuard() { QImageReader::setAllocationLimit(saved); }
  } guard;
  QImageReader::setAllocationLimit(1);  // MiB: the large picture needs 2
  EXPECT_TRUE(big->decode().isNull());
  EXPECT_FALSE(small->decode().isNull());
}

}  // namespace
}  // namespace tremvalo
