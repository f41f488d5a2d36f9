/*
 * Checks matte sizes, aspect names, hex colours and the PNG that Matte::png produces. Fixed
 * aspects take their size from the shorter timeline side, and sides are forced to even numbers of
 * at least 2, which the image tests meet again. PNG results are decoded with QImage, so pixels are
 * compared and not compressed bytes. Unusable colours and excessive sizes come back as errors.
 */
#include <gtest/gtest.h>

#include <limits>

#include <QByteArray>
#include <QColor>
#include <QImage>

#include "core/models/Matte.h"

using namespace tremvalo;

namespace {

using A = MatteAspect;

// The length is passed along because PNG data contains zero bytes, at which a plain character
// pointer would end.
QImage decodePng(const std::string& bytes) {
  return QImage::fromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), "PNG");
}

}  // namespace

TEST(Matte, PixelSizesForCommonTimelines) {
  struct Row {
    int64_t w, h;
    MattePixelSize sizes[7];  // in the order of kAllMatteAspects
  };
  // For 1281x721 the side 721 is scaled first and made even afterwards: 721 * 16 / 9 = 1281.8
  // rounds to 1282, while 721 * 4 / 3 = 961.3 rounds to 961 and drops to 960. A short side below 2
  // counts as 2, so 1x1 gives 2 * 16 / 9 = 3.6, thus 4x2. Turning 1920x1080 upright changes only
  // the project size.
  const Row rows[] = {
      {1920, 1080, {{1920, 1080}, {1920, 1080}, {1080, 1920}, {1080, 1080}, {1440, 1080}, {1080, 1680}, {2592, 1080}}},
      {1080, 1920, {{1080, 1920}, {1920, 1080}, {1080, 1920}, {1080, 1080}, {1440, 1080}, {1080, 1680}, {2592, 1080}}},
      {3840, 2160, {{3840, 2160}, {3840, 2160}, {2160, 3840}, {2160, 2160}, {2880, 2160}, {2160, 3360}, {5184, 2160}}},
      {1281, 721, {{1280, 720}, {1282, 720}, {720, 1282}, {720, 720}, {960, 720}, {720, 1122}, {1730, 720}}},
      {1, 1, {{2, 2}, {4, 2}, {2, 4}, {2, 2}, {2, 2}, {2, 2}, {4, 2}}},
      {0, 2, {{2, 2}, {4, 2}, {2, 4}, {2, 2}, {2, 2}, {2, 2}, {4, 2}}},
      {-7, 500, {{2, 500}, {4, 2}, {2, 4}, {2, 2}, {2, 2}, {2, 2}, {4, 2}}},
  };
  for (const auto& r : rows)
    for (size_t i = 0; i < kAllMatteAspects.size(); ++i) {
      const auto got = pixelSize(kAllMatteAspects[i], r.w, r.h);
      EXPECT_EQ(got, r.sizes[i]) << r.w << "x" << r.h << " " << toString(kAllMatteAspects[i])
                                 << ": " << got.width << "x" << got.height;
    }
}

TEST(Matte, FitStaysDefinedForAnyArguments) {
  EXPECT_EQ(Matte::fit(1000, 0, 0), (MattePixelSize{2, 1000}));  // 0/0: no long side
  // A zero height would make the width infinite. It saturates at the largest even int64_t instead,
  // which is one below the odd maximum.
  EXPECT_EQ(Matte::fit(1000, 5, 0).width, std::numeric_limits<int64_t>::max() - 1);
  EXPECT_EQ(Matte::fit(std::numeric_limits<int64_t>::max(), 16, 9).height,
            std::numeric_limits<int64_t>::max() - 1);
}

TEST(Matte, AspectTexts) {
  // Shares its index with kAllMatteAspects, and the loop runs to the length of that list, so a new
  // aspect needs its text at the same position here.
  const char* texts[] = {"Project", "16:9", "9:16", "1:1", "4:3", "9:14", "2.4:1"};
  for (size_t i = 0; i < kAllMatteAspects.size(); ++i) {
    EXPECT_EQ(toString(kAllMatteAspects[i]), texts[i]);
    EXPECT_EQ(matteAspectFromString(texts[i]), kAllMatteAspects[i]);
  }
  EXPECT_EQ(matteAspectFromString("project"), std::nullopt);  // exact only

  struct Row {
    std::optional<std::string_view> text;
    std::optional<MatteAspect> aspect;
  };
  // parseMatteAspect is the forgiving reader: it strips outer whitespace and ignores case, but
  // refuses inner spaces and other spellings. Absent and blank text both mean no aspect.
  const Row rows[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},          {" \t\n", std::nullopt},
      {"  PROJECT \n", A::project}, {"pRoJeCt", A::project},      {"16:9\n", A::sixteenNine},
      {" 2.4:1", A::twoPointFourOne}, {"16x9", std::nullopt},     {"16 : 9", std::nullopt},
      {"2.4:1.0", std::nullopt},    {"projects", std::nullopt},
  };
  for (const auto& r : rows)
    EXPECT_EQ(parseMatteAspect(r.text), r.aspect) << (r.text ? std::string(*r.text) : "<none>");
}

TEST(Matte, PngIsOpaqueWithEvenSides) {
  struct Row {
    const char* hex;
    int64_t w, h;
    int expectedW, expectedH;
    QRgb pixel;
  };
  // The digits 0a, 14 and 1e are 10, 20 and 30. Sides of 101 and 51 drop to 100 and 50, while 1
  // and 0 are raised to 2.
  const Row rows[] = {
      {"#FF0000", 1920, 1080, 1920, 1080, qRgba(255, 0, 0, 255)},
      {"  0a141e80 ", 101, 51, 100, 50, qRgba(10, 20, 30, 255)},  // alpha ignored
      {"#fff", 1, 0, 2, 2, qRgba(255, 255, 255, 255)},
  };
  for (const auto& r : rows) {
    auto bytes = Matte::png(r.hex, r.w, r.h);
    ASSERT_TRUE(bytes) << r.hex;
    const QImage image = decodePng(*bytes);
    ASSERT_FALSE(image.isNull()) << r.hex;
    EXPECT_EQ(image.width(), r.expectedW) << r.hex;
    EXPECT_EQ(image.height(), r.expectedH) << r.hex;
    EXPECT_TRUE(image.hasAlphaChannel());
    // Opposite corners and the centre would show an image that is only partly filled.
    for (QPoint p : {QPoint(0, 0), QPoint(r.expectedW - 1, r.expectedH - 1), QPoint(r.expectedW / 2, r.expectedH / 2)})
      EXPECT_EQ(image.pixel(p), r.pixel) << r.hex << " at " << p.x() << "," << p.y();
  }
  // A 4K matte stays small: the rows compress to almost nothing.
  EXPECT_LT(Matte::png("#336699", 3840, 2160)->size(), 200'000u);
}

TEST(Matte, PngFailures) {
  for (const char* hex : {"", "#12345", "red", "#GG0000", "##FF0000"}) {
    auto bytes = Matte::png(hex, 100, 100);
    ASSERT_FALSE(bytes) << hex;
    EXPECT_EQ(bytes.error(), Matte::Error::renderFailed);
  }
  // The cast is needed because 1 << 40 does not fit an int. That width is beyond the int sides of
  // a QImage; in the next call each side fits, but 2^30 pixels at four bytes each would take 4
  // GiB.
  EXPECT_FALSE(Matte::png("#000000", int64_t{1} << 40, 4));
  EXPECT_FALSE(Matte::png("#000000", 1 << 15, 1 << 15));
  EXPECT_EQ(Matte::description(Matte::Error::renderFailed), "Couldn't render matte image.");
  EXPECT_EQ(Matte::description(Matte::Error::noProject), "Open a project before creating a matte.");
}

TEST(Matte, HexOfAColour) {
  struct Row {
    TextStyle::RGBA color;
    const char* hex;
  };
  // Channels are clamped to 0..1 and then cut off, not rounded: 0.5 * 255 = 127.5 gives 7F and
  // 0.999 * 255 = 254.7 gives FE. NaN becomes 00, and alpha is left out.
  const Row rows[] = {
      {{1, 0, 0, 1}, "#FF0000"},
      {{0.5, 0.5, 0.5, 0.2}, "#7F7F7F"},
      {{0, 1, 0.999, 0}, "#00FFFE"},
      {{-0.5, 1.5, std::nan(""), 1}, "#00FF00"},
  };
  for (const auto& r : rows) EXPECT_EQ(matteHex(r.color), r.hex);
  // What matteHex writes, png reads back.
  EXPECT_EQ(decodePng(*Matte::png(matteHex({0.2, 0.4, 0.6, 1}), 2, 2)).pixel(0, 0), qRgb(51, 102, 153));
}
