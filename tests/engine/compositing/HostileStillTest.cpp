// An SVG in a shared package names a picture of the user's, by absolute
// path, relative path or file: address, and is listed as an image, also
// under a .png name. Every reader of stills, run in a process of its own
// under strace, draws nothing from it and never opens the picture; a real
// PNG still reads everywhere.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) { return tremvalo::testsupport::readFile(p).value_or(""); }

struct Traced {
  std::string out;
  std::string trace;
};

// The readers' lines and every file the child named to the system.
Traced readUnderStrace(const fs::path& dir, const fs::path& picture) {
  const fs::path trace = dir / "trace", out = dir / "out";
  const std::string command = "env -i PATH=/usr/bin:/bin HOME='" + (dir / "home").string() +
                              "' QT_QPA_PLATFORM=offscreen " + STRACE_PROGRAM +
                              " -f -qq -e trace=%file -o '" + trace.string() + "' " + STILL_READERS_CHILD + " '" +
                              picture.string() + "' > '" + out.string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << picture;
  return {slurp(out), slurp(trace)};
}

}  // namespace

TEST(HostileStill, AnSvgUnderAnyNameDrawsNothingAndOpensNoPictureOfTheUsers) {
  std::string tmpl = (fs::temp_directory_path() / "tremvalo-svg-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  const fs::path dir = tmpl, pictures = dir / "user" / "Pictures", media = dir / "Shared.tremvalo" / "media";
  fs::create_directories(pictures);
  fs::create_directories(media);
  fs::create_directories(dir / "home");
  const fs::path privatePicture = pictures / "private-picture.png";
  QImage red(32, 32, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(QString::fromStdString(privatePicture.string()), "PNG"));

  const std::string references[] = {
      privatePicture.string(),
      "../../user/Pictures/private-picture.png",
      "file://" + privatePicture.string(),
  };
  int n = 0;
  for (const std::string& ref : references)
    for (const char* ext : {".svg", ".png"}) {
      const fs::path svg = media / ("overlay-" + std::to_string(n++) + ext);
      std::ofstream(svg) << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                            "width=\"64\" height=\"64\"><image x=\"0\" y=\"0\" width=\"64\" height=\"64\" "
                            "xlink:href=\""
                         << ref << "\" href=\"" << ref << "\"/></svg>\n";
      const Traced read = readUnderStrace(dir, svg);
      const std::string kind = ext == std::string(".png") ? "kind image\n" : "kind none\n";
      EXPECT_EQ(read.out,
                "thumbnail none\nmetadata none\nencode none\nnative none\nprobe none\nalpha none\nstill none\n"
                "decode none\n" + kind)
          << ref << ext;
      EXPECT_NE(read.trace.find(svg.filename().string()), std::string::npos) << "the trace sees the child's files";
      EXPECT_EQ(read.trace.find("private-picture"), std::string::npos) << ref << ext << "\n" << read.trace;
    }

  // The user's own picture, named as what it is, reads on every road.
  const Traced own = readUnderStrace(dir, privatePicture);
  EXPECT_EQ(own.out,
            "thumbnail 32x32\nmetadata 32x32\nencode image/png\nnative 32x32\nprobe made\nalpha none\nstill made\n"
            "decode 32x32\nkind image\n");
  fs::remove_all(dir);
}
