// Paths and URLs between the file system's bytes and Qt: every URL the
// program meets, its own or another program's, reads back to the bytes
// that name the file, and URLs written for other programs carry them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/platform/base/QtFileName.h"

using namespace tremvalo;

TEST(QtFileName, EveryLocalURLReadsBackToTheFilesBytes) {
  const std::string odd = "/media/caf\xe9-\xff\xfe.mov";
  const std::string literalEscape = "/media/x\xEE\xBE\xA9.mov";  // U+EFA9 in a valid name
  struct Row {
    const char* why;
    QUrl url;
    std::string path;
  } rows[] = {
      {"the program's own URL of a name that is not UTF-8", filename::fileUrl(odd), odd},
      {"another program's URL: escapes hold the bytes", QUrl::fromEncoded("file:///media/caf%E9-%FF%FE.mov"), odd},
      {"escaped UTF-8", QUrl::fromEncoded("file:///media/%D0%B2%D1%96%D0%B4%D0%B5%D0%BE%20clip.mp4"),
       "/media/відео clip.mp4"},
      {"a valid name holding an escape character", filename::fileUrl(literalEscape), literalEscape},
      {"a percent sign in the name", filename::fileUrl("/media/100%.wav"), "/media/100%.wav"},
      {"a host stays in front, as toLocalFile writes it", QUrl("file://localhost/tmp/a"), "//localhost/tmp/a"},
      {"not a local file", QUrl("https://example.org/a.mov"), ""},
  };
  for (const Row& r : rows) EXPECT_EQ(filename::localPath(r.url), r.path) << r.why;
}

TEST(QtFileName, URLsWrittenForOtherProgramsCarryTheOriginalBytes) {
  struct Row {
    std::string path, url;
  } rows[] = {
      {"/media/caf\xe9-\xff\xfe.mov", "file:///media/caf%E9-%FF%FE.mov"},
      {"/a b/c&d'(1)#?%.mov", "file:///a%20b/c&d'(1)%23%3F%25.mov"},
      {"/відео.mp4", "file:///%D0%B2%D1%96%D0%B4%D0%B5%D0%BE.mp4"},
      {"/x\xEE\xBE\xA9", "file:///x%EE%BE%A9"},
  };
  for (const Row& r : rows) {
    const std::string url = filename::encodedFileUrl(r.path);
    EXPECT_EQ(url, r.url);
    // Read back, the private-use characters of the program's text form in a
    // valid name stand for bytes: the one name that does not come back.
    if (r.path.find('\xEE') == std::string::npos)
      EXPECT_EQ(filename::localPath(QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode)), r.path) << url;
  }
  // A UTF-8 name is written as Qt writes its URL.
  EXPECT_EQ(filename::encodedFileUrl("/a b/відео&(1).mp4"),
            QUrl::fromLocalFile("/a b/відео&(1).mp4").toString(QUrl::FullyEncoded).toStdString());
}

TEST(QtFileName, QtReadersReachANameThatIsNotUtf8ThroughItsBytes) {
  char folder[] = "/tmp/qtfilename-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/caf\xe9-\xff\xfe.txt";
  std::ofstream(path) << "bytes";
  const auto file = filename::openedForReading(path);
  ASSERT_TRUE(file->isOpen());
  EXPECT_EQ(file->readAll(), QByteArray("bytes"));
  // What a name alone reaches: not this file.
  EXPECT_FALSE(QFile(filename::qtText(path)).open(QIODevice::ReadOnly));
  EXPECT_FALSE(filename::openedForReading(path + ".missing")->isOpen());
  std::filesystem::remove_all(folder);
}
