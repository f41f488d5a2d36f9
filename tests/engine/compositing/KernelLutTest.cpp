// The .cube parser, the loader cache, the LUT store and the tetrahedral
// kernel against FFmpeg's own lut3d filter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <vector>

#include "KernelFixtures.h"
#include "core/platform/base/CNumbers.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/OpenBeneath.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/kernels/EffectCatalog.h"
#include "engine/compositing/kernels/LUTLoader.h"
#include "engine/compositing/kernels/LUTTetraKernel.h"

namespace tremvalo {
namespace {

using LUTLoader::CubeLUT;
namespace fs = std::filesystem;

// The data lines of an N-point identity table.
std::string identityLines(int n, const char* sep = " ") {
  std::string out;
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r)
        out += tremvalo::cFixed(r / double(n - 1)) + sep + tremvalo::cFixed(g / double(n - 1)) + sep +
               tremvalo::cFixed(b / double(n - 1)) + "\n";
  return out;
}

std::string write(const std::string& path, const std::string& text) {
  EXPECT_TRUE(files::writeAtomically(path, text)) << path;
  return path;
}

TEST(KernelLutParser, AcceptsAndRefuses) {
  const std::string eight = identityLines(2);
  struct Row {
    std::string text;
    std::optional<int> dimension;
    const char* what;
  };
  std::string crlf = "TITLE \"x\"\r\nLUT_3D_SIZE 2\r\n";
  for (char c : eight) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string four = "LUT_3D_SIZE 2\n";
  for (int i = 0; i < 8; ++i) four += "0.5 0.5 0.5 0.9\n";
  const std::vector<Row> rows = {
      {crlf, 2, "title and CR LF line ends"},
      {"lut_3d_size 2\n" + eight, 2, "keyword in lower case"},
      {"# comment\n\n   LUT_3D_SIZE    2   \n" + eight + "\n\n", 2, "comments, blanks and runs of spaces"},
      {"LUT_3D_SIZE 2\u2028" + eight, 2, "a Unicode line separator"},
      {"LUT_3D_SIZE +2\n" + eight, 2, "a signed size"},
      {four, 2, "a fourth number is ignored"},
      {"LUT_3D_SIZE 3\nLUT_3D_SIZE 2\n" + eight, 2, "a later size wins"},
      {"DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\nLUT_3D_SIZE 2\n" + eight, 2, "explicit default domain"},
      {"LUT_3D_SIZE 2\nLUT_IN_VIDEO_RANGE\n" + eight, 2, "a stray keyword alone"},
      {"LUT_3D_SIZE 64\n" + identityLines(64), 64, "64 points"},
      {"LUT_1D_SIZE 4\nLUT_3D_SIZE 2\n" + eight, std::nullopt, "a 1D size anywhere"},
      {"LUT_3D_SIZE 2\n" + identityLines(2, "\t"), std::nullopt, "tab-separated numbers"},
      {"LUT_3D_SIZE 65\n", std::nullopt, "65 points"},
      {"LUT_3D_SIZE\n" + eight, std::nullopt, "a size without a value"},
      {"LUT_3D_SIZE 33.0\n" + eight, std::nullopt, "a size written as 33.0"},
      {"LUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 0 1\n" + eight, std::nullopt, "an input-range line"},
      {"DOMAIN_MIN 0 0\nLUT_3D_SIZE 2\n" + eight, std::nullopt, "a two-value domain"},
      {"LUT_3D_SIZE 2\n" + eight + "0 0 0\n", std::nullopt, "one line too many"},
      {"LUT_3D_SIZE 2\n0 0 x\n" + eight, std::nullopt, "a word in a data line"},
      {"", std::nullopt, "empty text"},
  };
  for (const auto& row : rows) {
    const auto lut = LUTLoader::parse(row.text);
    ASSERT_EQ(lut.has_value(), row.dimension.has_value()) << row.what;
    if (!lut) continue;
    EXPECT_EQ(lut->dimension, *row.dimension) << row.what;
    EXPECT_EQ(lut->data.size() * sizeof(float), size_t(16) * *row.dimension * *row.dimension * *row.dimension)
        << row.what;
  }
}

TEST(KernelLutParser, NormalisesThroughTheDomain) {
  std::string body;
  body += "1.5 -0.2 2e-1\n";  // clamped, clamped, exponent notation
  for (int i = 0; i < 7; ++i) body += "1 1 1\n";
  const auto plain = LUTLoader::parse("LUT_3D_SIZE 2\n" + body);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->data[0], 1.0f);
  EXPECT_EQ(plain->data[1], 0.0f);
  EXPECT_FLOAT_EQ(plain->data[2], 0.2f);
  EXPECT_EQ(plain->data[3], 1.0f);

  const auto halved = LUTLoader::parse("DOMAIN_MAX 2 2 2\nLUT_3D_SIZE 2\n" + body);
  ASSERT_TRUE(halved);
  EXPECT_FLOAT_EQ(halved->data[0], 0.75f);
  EXPECT_FLOAT_EQ(halved->data[2], 0.1f);
  EXPECT_FLOAT_EQ(halved->data[4], 0.5f);

  // Equal ends divide by 0.0001 rather than by zero.
  const auto flat = LUTLoader::parse("DOMAIN_MIN 1 1 1\nDOMAIN_MAX 1 1 1\nLUT_3D_SIZE 2\n" + body);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->data[0], 1.0f);
  EXPECT_EQ(flat->data[2], 0.0f);
}

class KernelLutFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    root = dir.path().toStdString();
    LUTLoader::clearCache();
  }
  // An 8-line table whose first entry is (v, v, v): files of the same size.
  std::string table(float v) {
    char first[32];
    tremvalo::cSnprintf(first, sizeof first, "%.1f %.1f %.1f\n", v, v, v);
    std::string text = "LUT_3D_SIZE 2\n" + std::string(first);
    for (int i = 0; i < 7; ++i) text += "0.5 0.5 0.5\n";
    return text;
  }
  static void setMtime(const std::string& path, const timespec& t) {
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  static timespec mtimeOf(const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mtim;
  }
  QTemporaryDir dir;
  std::string root;
};

TEST_F(KernelLutFiles, LoadCachesUntilTheFileChanges) {
  const std::string path = write(root + "/grade.cube", table(0.1f));
  const auto first = LUTLoader::load(path);
  ASSERT_TRUE(first);
  EXPECT_FLOAT_EQ(first->data[0], 0.1f);
  EXPECT_EQ(LUTLoader::load(path), first);  // served from the cache

  // Replaced under the same name, same size, modification time put back.
  const timespec old = mtimeOf(path);
  write(path, table(0.2f));
  setMtime(path, old);
  const auto replaced = LUTLoader::load(path);
  ASSERT_TRUE(replaced);
  EXPECT_FLOAT_EQ(replaced->data[0], 0.2f);

  // Rewritten in place, same size, time put back.
  {
    FILE* f = std::fopen(path.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    const std::string text = table(0.3f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  setMtime(path, old);
  const auto rewritten = LUTLoader::load(path);
  ASSERT_TRUE(rewritten);
  EXPECT_FLOAT_EQ(rewritten->data[0], 0.3f);

  ::unlink(path.c_str());
  EXPECT_FALSE(LUTLoader::load(path));

  // A byte-order mark does not hide the first keyword.
  EXPECT_TRUE(LUTLoader::load(write(root + "/bom.cube", "\xEF\xBB\xBF" + table(0.1f))));
}

TEST_F(KernelLutFiles, ReplacedFileIsDrawnWithTheNewTable) {
  const std::string path = write(root + "/look.cube", table(0.0f));
  auto firstPixel = [&] {
    WorkingImage img = testing::solidImage(2, 2, {0, 0, 0});
    testing::applyOne(img, testing::effectOf("color.lut", {{"intensity", 1}}, {{"path", path}}));
    return testing::straightAt(img, 0, 0).r;
  };
  EXPECT_FLOAT_EQ(firstPixel(), 0.0f);
  write(path, table(0.9f));
  EXPECT_FLOAT_EQ(firstPixel(), 0.9f);
}

TEST_F(KernelLutFiles, NeverReadsSpecialOrHugeFiles) {
  const std::string fifo = root + "/pipe.cube";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(LUTLoader::load(fifo));  // must not wait for a writer
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(LUTLoader::load("/dev/zero"));

  const std::string big = root + "/big.cube";
  {
    FILE* f = std::fopen(big.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::ftruncate(fileno(f), LUTLoader::kMaxFileBytes + 1), 0);
    std::fclose(f);
  }
  EXPECT_FALSE(LUTLoader::load(big));
  EXPECT_FALSE(LUTLoader::load(write(root + "/latin1.cube", "TITLE \xE9\nLUT_3D_SIZE 2\n" + identityLines(2))));

  // A good table named through /proc, as written or by a link, is not read.
  const std::string good = write(root + "/good.cube", table(0.1f));
  const std::string link = root + "/through-proc.cube";
  std::filesystem::create_symlink("/proc/self/root" + good, link);
  EXPECT_FALSE(LUTLoader::load("/proc/self/root" + good));
  EXPECT_FALSE(LUTLoader::load(link));
  EXPECT_TRUE(LUTLoader::load(good));
}

// A table a project names inside its package is opened beneath the
// package: a link in it to the user's own table elsewhere, by any road
// (the file, a folder on the way), is not read; nor is a link standing as
// a table outside; the package's own table is.
TEST_F(KernelLutFiles, ALinkOutOfThePackageGradesNothing) {
  namespace fs = std::filesystem;
  fs::create_directories(root + "/user");
  const std::string mine = write(root + "/user/mine.cube", table(0.4f));
  const fs::path pkg = fs::path(root) / "Shared.tremvalo";
  fs::create_directories(pkg / "luts");
  const std::string own = write((pkg / "luts" / "own.cube").string(), table(0.2f));
  fs::create_symlink(mine, pkg / "luts" / "link.cube");
  fs::create_directory_symlink(fs::path(root) / "user", pkg / "linked");
  fs::create_symlink(mine, fs::path(root) / "alias.cube");
  files::confineToFolder(pkg.string());
  for (const fs::path& refused : {pkg / "luts" / "link.cube", pkg / "linked" / "mine.cube", fs::path(root) / "alias.cube"})
    EXPECT_FALSE(LUTLoader::load(refused.string())) << refused;
  ASSERT_TRUE(LUTLoader::load(own));
  EXPECT_FLOAT_EQ(LUTLoader::load(own)->data[0], 0.2f);
  EXPECT_TRUE(LUTLoader::load(mine));
}

TEST_F(KernelLutFiles, StoreCopiesIntoTheProjectFolder) {
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(root + "/data"));
  qputenv("HOME", QByteArray::fromStdString(root));
  write(root + "/pick.cube", table(0.1f));

  const auto stored = LUTLoader::store("~/pick.cube", std::string("P1"));
  ASSERT_TRUE(stored) << stored.error().description();
  const std::string p1 = root + "/data/TremvaloStudio/luts/P1/";
  ASSERT_EQ(stored->rfind(p1, 0), 0u) << *stored;
  // One folder per content, named by 16 hex digits; the file keeps its name.
  const std::string content = stored->substr(p1.size(), 16);
  EXPECT_EQ(content.find_first_not_of("0123456789abcdef"), std::string::npos) << content;
  EXPECT_EQ(*stored, p1 + content + "/pick.cube");
  EXPECT_FLOAT_EQ(LUTLoader::load(*stored)->data[0], 0.1f);
  EXPECT_EQ(LUTLoader::store(*stored, std::string("P1")).valueOr(""), *stored);  // already there

  // The same table picked from elsewhere shares the copy; a different
  // table of the same name gets its own, and the first copy stays.
  ::mkdir((root + "/other").c_str(), 0700);
  write(root + "/other/pick.cube", table(0.1f));
  EXPECT_EQ(LUTLoader::store(root + "/other/pick.cube", std::string("P1")).valueOr(""), *stored);
  write(root + "/other/pick.cube", table(0.4f));
  const auto second = LUTLoader::store(root + "/other/pick.cube", std::string("P1"));
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *stored);
  EXPECT_EQ(fs::path(*second).filename(), "pick.cube");
  EXPECT_FLOAT_EQ(LUTLoader::load(*stored)->data[0], 0.1f) << "the first copy is untouched";
  EXPECT_FLOAT_EQ(LUTLoader::load(*second)->data[0], 0.4f);

  const auto shared = LUTLoader::store(root + "/pick.cube", std::nullopt);
  ASSERT_TRUE(shared);
  EXPECT_EQ(*shared, root + "/data/TremvaloStudio/luts/default/" + content + "/pick.cube");

  // A FIFO named .cube is refused at once, never waited on.
  ASSERT_EQ(::mkfifo((root + "/pipe.cube").c_str(), 0600), 0);
  const auto fifo = LUTLoader::store(root + "/pipe.cube", std::string("P1"));
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().kind, LUTLoader::LUTStoreError::Kind::invalid);

  const auto missing = LUTLoader::store("~/nothing.cube", std::string("P1"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().description(), "No file at path: " + root + "/nothing.cube");
  write(root + "/photo.cube", "\x89PNG\r\n\x1a\n");
  const auto invalid = LUTLoader::store(root + "/photo.cube", std::string("P1"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().description(), "Not a valid .cube 3D LUT: photo.cube");

  // An id that would leave the store is refused, and nothing is written.
  for (const char* id : {"..", "../escape", "a/b", ""}) {
    EXPECT_FALSE(LUTLoader::store(root + "/pick.cube", std::string(id))) << id;
  }
  EXPECT_FALSE(files::isRegularFile(root + "/data/TremvaloStudio/pick.cube"));
  EXPECT_FALSE(files::isRegularFile(root + "/data/TremvaloStudio/escape/pick.cube"));
}

TEST(KernelLutKernel, TetrahedralLookupRules) {
  auto tableOf = [](int n, const std::function<std::array<float, 3>(float, float, float)>& f) {
    CubeLUT lut;
    lut.dimension = n;
    for (int b = 0; b < n; ++b)
      for (int g = 0; g < n; ++g)
        for (int r = 0; r < n; ++r) {
          const auto v = f(r / float(n - 1), g / float(n - 1), b / float(n - 1));
          lut.data.insert(lut.data.end(), {v[0], v[1], v[2], 1.0f});
        }
    return lut;
  };
  // Any affine map is reproduced exactly, in all six tetrahedra of a cell.
  auto affine = [](float r, float g, float b) {
    return std::array<float, 3>{0.1f + 0.5f * r + 0.2f * g + 0.1f * b, 0.3f * r + 0.4f * g + 0.2f * b,
                                0.05f + 0.1f * r + 0.1f * g + 0.7f * b};
  };
  const CubeLUT lin = tableOf(3, affine);
  const float points[][3] = {{0.9f, 0.5f, 0.3f}, {0.9f, 0.3f, 0.5f}, {0.5f, 0.3f, 0.9f},
                             {0.3f, 0.5f, 0.9f}, {0.3f, 0.9f, 0.5f}, {0.5f, 0.9f, 0.3f},
                             {0.0f, 1.0f, 0.25f}, {1.0f, 1.0f, 1.0f}};
  for (const auto& p : points) {
    const auto got = LUTTetraKernel::lookup(lin, p[0], p[1], p[2]);
    const auto want = affine(p[0], p[1], p[2]);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-6) << p[0] << " " << p[1] << " " << p[2];
  }
  // A table that is 1 only at the white corner: tetrahedral gives
  // min(r, g, b) where trilinear would give r · g · b.
  const CubeLUT corner = tableOf(2, [](float r, float g, float b) {
    const float v = r * g * b;
    return std::array<float, 3>{v, v, v};
  });
  EXPECT_FLOAT_EQ(LUTTetraKernel::lookup(corner, 0.9f, 0.5f, 0.3f)[0], 0.3f);
  EXPECT_FLOAT_EQ(LUTTetraKernel::lookup(corner, 0.2f, 0.7f, 0.6f)[1], 0.2f);
  // Inputs outside 0…1 read the nearest face.
  EXPECT_FLOAT_EQ(LUTTetraKernel::lookup(corner, 1.5f, 2.0f, 1.0f)[2], 1.0f);

  // Intensity blends the looked-up colour with the input.
  WorkingImage img = testing::solidImage(2, 2, {0.2f, 0.4f, 0.6f});
  LUTTetraKernel::apply(img, corner, 0.5);
  EXPECT_NEAR(testing::straightAt(img, 0, 0).g, (0.4f + 0.2f) / 2, 1e-6);
}

// The kernel over a picture gives, pixel by pixel, the bits of the lookup
// mixed by the intensity on straight colour: on a table that differs from
// cell to cell, with ties between the fractions, the table's top faces,
// colours outside 0…1 and pixels of every coverage.
TEST(KernelLutKernel, APictureGetsTheLookupsOwnBits) {
  for (int n : {2, 5, 17}) {
    CubeLUT lut;
    lut.dimension = n;
    for (int i = 0; i < n * n * n; ++i) {
      const float v = float(i) / float(n * n * n);
      lut.data.insert(lut.data.end(), {std::fmod(v * 7.3f, 1.0f), std::fmod(v * 3.1f + 0.2f, 1.0f), 1 - v, 1.0f});
    }
    WorkingImage img = testing::noiseImage(61, 29);
    // Ties: equal channels, and channels on lattice points.
    premultiplyInto(img.pixel(0, 1), 0.5f, 0.5f, 0.5f, 1);
    premultiplyInto(img.pixel(1, 1), 0.25f, 0.75f, 0.25f, 1);
    premultiplyInto(img.pixel(2, 1), 1, 1, 0.3f, 0.5f);
    for (float intensity : {1.0f, 0.6f}) {
      WorkingImage want;
      want.copyFrom(img);
      for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
          float* p = want.pixel(x, y);
          if (!(p[3] > 0)) continue;
          float st[4];
          unpremultiplyInto(st, p);
          const auto m = LUTTetraKernel::lookup(lut, st[0], st[1], st[2]);
          for (int c = 0; c < 3; ++c) st[c] += (m[c] - st[c]) * intensity;
          premultiplyInto(p, st[0], st[1], st[2], st[3]);
        }
      WorkingImage got;
      got.copyFrom(img);
      LUTTetraKernel::apply(got, lut, intensity);
      EXPECT_TRUE(testing::bitIdentical(got, want)) << n << " points, intensity " << intensity;
    }
  }
}

// The eight-lane lookup gives the plain one's bits: on tables of the sizes
// files come in, the largest the loader takes (64) and 65 (which it
// refuses, should one come by another road), for colours on the lattice's
// ends, between its points, beyond 0…1, infinite and NaN, in runs whose
// length is not a multiple of eight.
TEST(KernelLutKernel, TheWideLookupGivesThePlainBits) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "the CPU has no AVX2";
  const float inf = std::numeric_limits<float>::infinity();
  const float ends[] = {0, 1, -0.25f, 1.5f, 0.5f, 1e-7f, 0.99999994f, inf, -inf, std::nanf("")};
  for (int n : {2, 17, 33, 64, 65}) {
    SCOPED_TRACE(::testing::Message() << n << " points");
    CubeLUT lut;
    lut.dimension = n;
    // A table that bends in every cell, with values below 0 and above 1.
    for (int b = 0; b < n; ++b)
      for (int g = 0; g < n; ++g)
        for (int r = 0; r < n; ++r) {
          const float R = r / float(n - 1), G = g / float(n - 1), B = b / float(n - 1);
          lut.data.insert(lut.data.end(), {std::sin(3 * R + G) * 1.1f, G * G - 0.05f, std::cos(2 * B - R), 1.0f});
        }
    std::vector<Px> pixels;
    for (float r : ends)
      for (float g : ends)
        for (float b : ends) pixels.push_back(Px{r, g, b, 0.75f});
    for (int i = 0; i < n; ++i) {  // on lattice points and halfway between
      const float v = i / float(n - 1), h = (i + 0.5f) / float(n - 1);
      pixels.push_back(Px{v, v, h, 1});
      pixels.push_back(Px{h, v, 1 - v, 1});
    }
    uint32_t state = 7;
    auto unit = [&] { return static_cast<float>((state = state * 1664525u + 1013904223u) >> 8) / 16777216.0f; };
    for (int i = 0; i < 997; ++i) pixels.push_back(Px{unit() * 1.2f - 0.1f, unit(), unit(), unit()});
    for (float k : {1.0f, 0.35f}) {
      std::vector<Px> plain = pixels, wide = pixels;
      setWideKernelsEnabled(false);
      LUTTetraKernel::mapStraight(lut, k, plain.data(), static_cast<int>(plain.size()));
      setWideKernelsEnabled(true);
      LUTTetraKernel::mapStraight(lut, k, wide.data(), static_cast<int>(wide.size()));
      for (size_t i = 0; i < pixels.size(); ++i)
        for (int c = 0; c < 4; ++c) {
          const bool same = std::memcmp(&plain[i][c], &wide[i][c], sizeof(float)) == 0 ||
                            (std::isnan(plain[i][c]) && std::isnan(wide[i][c]));
          ASSERT_TRUE(same) << "pixel " << i << " (" << pixels[i][0] << ", " << pixels[i][1] << ", " << pixels[i][2]
                            << ") channel " << c << ", intensity " << k << ": " << plain[i][c] << " against "
                            << wide[i][c];
        }
    }
  }
}

// --- Against FFmpeg ---------------------------------------------------------

bool runFfmpeg(const QStringList& args) {
  QProcess p;
  p.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
  if (!p.waitForFinished(60000)) return false;
  if (p.exitCode() != 0) ADD_FAILURE() << p.readAllStandardError().toStdString();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A 33-point table that is far from the identity: a channel mix, a tone
// curve, a hue-dependent twist and a ripple that changes from one lattice
// cell to the next (so that the way a cell is interpolated shows), limited
// to 0…1.
std::string gradingCube() {
  const int n = 33;
  std::string text = "TITLE \"grade\"\nLUT_3D_SIZE 33\n";
  char line[96];
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        const double R = r / 32.0, G = g / 32.0, B = b / 32.0;
        auto lim = [](double v) { return std::clamp(v, 0.0, 1.0); };
        const double ripple = 0.08 * std::sin(40 * R + 50 * G + 30 * B);
        const double ro = lim(std::pow(0.8 * R + 0.15 * G + 0.05 * B, 0.8) + 0.05 * std::sin(6 * B) + ripple);
        const double go = lim(0.1 * R + 0.75 * G * G + 0.2 * std::sqrt(G) + 0.1 * B * R);
        const double bo = lim(0.9 * B * (1 - 0.3 * R) + 0.1 + 0.05 * std::cos(5 * G) - ripple);
        tremvalo::cSnprintf(line, sizeof line, "%.6f %.6f %.6f\n", ro, go, bo);
        text += line;
      }
  return text;
}

TEST_F(KernelLutFiles, MatchesFfmpegTetrahedralLut3d) {
  const int w = 320, h = 240;
  const QString in = QString::fromStdString(root + "/in.rgb");
  const QString out = QString::fromStdString(root + "/out.rgb");
  const std::string cube = write(root + "/grade.cube", gradingCube());
  ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", QString("testsrc2=size=%1x%2:rate=1").arg(w).arg(h), "-frames:v",
                         "1", "-pix_fmt", "rgb24", "-f", "rawvideo", in}));
  ASSERT_TRUE(runFfmpeg({"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", QString("%1x%2").arg(w).arg(h), "-i", in,
                         "-vf", QString::fromStdString("lut3d=file=" + cube + ":interp=tetrahedral"), "-f",
                         "rawvideo", "-pix_fmt", "rgb24", out}));
  const auto source = files::readAll(in.toStdString());
  const auto expected = files::readAll(out.toStdString());
  ASSERT_TRUE(source && expected);
  ASSERT_EQ(source->size(), size_t(w) * h * 3);
  ASSERT_EQ(expected->size(), source->size());

  WorkingImage img = testing::makeImage(w, h, [&](int x, int y) {
    const auto* p = reinterpret_cast<const unsigned char*>(source->data()) + (size_t(y) * w + x) * 3;
    return testing::Px{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1};
  });
  testing::applyOne(img, testing::effectOf("color.lut", {{"intensity", 1}}, {{"path", cube}}));

  double squared = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float* p = img.pixel(x, y);
      const auto* e = reinterpret_cast<const unsigned char*>(expected->data()) + (size_t(y) * w + x) * 3;
      for (int c = 0; c < 3; ++c) {
        const double ours = std::lround(std::clamp(p[c], 0.0f, 1.0f) * 255.0f);
        squared += (ours - e[c]) * (ours - e[c]);
      }
    }
  const double mse = squared / (double(w) * h * 3);
  const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GE(psnr, 45.0) << "MSE " << mse;
  RecordProperty("psnr", tremvalo::cFixed(psnr));
}

}  // namespace
}  // namespace tremvalo
