/*
 * Checks the text of the desktop entry, when it is written, how a build tree is recognised and
 * where resources are looked for, with real files in temporary directories.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/AppResources.h"
#include "app/InstallGuard.h"

namespace tremvalo {
namespace {

TEST(InstallGuard, TheEntryStartsThisBuildAndHandlesTremvaloLinks) {
  // The path holds each awkward character: inside the quoted Exec value, quotes and the dollar
  // sign take a backslash and the percent sign is doubled. The %u stays outside the quotes as a
  // field code.
  const QString entry = InstallGuard::desktopEntry("/home/me/src/my \"tv\" $x 100%/build/apps/tremvalo-studio");
  EXPECT_TRUE(entry.contains("Exec=\"/home/me/src/my \\\"tv\\\" \\$x 100%%/build/apps/tremvalo-studio\" %u\n"));
  EXPECT_TRUE(entry.contains("MimeType=x-scheme-handler/tremvalo;\n"));
  EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
}

TEST(InstallGuard, RecognisesABuildTreeAndWritesTheEntryOnlyWhenItChanges) {
  QTemporaryDir root;
  QDir().mkpath(root.filePath("build/apps"));
  EXPECT_FALSE(InstallGuard::runsFromBuildTree(root.filePath("build/apps")));
  // An empty cache file one level above the executable's directory is enough.
  QFile(root.filePath("build/CMakeCache.txt")).open(QIODevice::WriteOnly);
  EXPECT_TRUE(InstallGuard::runsFromBuildTree(root.filePath("build/apps")));

  const QString applications = root.filePath("share/applications");
  ASSERT_TRUE(InstallGuard::installDesktopEntry(applications, "/opt/a/tremvalo-studio"));
  const QString file = applications + "/app.tremvalo.Studio.desktop";
  const QDateTime written = QFileInfo(file).lastModified();
  ASSERT_TRUE(InstallGuard::installDesktopEntry(applications, "/opt/a/tremvalo-studio"));
  // The same path again must leave the file alone, which its unchanged time stands for.
  EXPECT_EQ(QFileInfo(file).lastModified(), written);
  ASSERT_TRUE(InstallGuard::installDesktopEntry(applications, "/opt/b/tremvalo-studio"));
  QFile read(file);
  ASSERT_TRUE(read.open(QIODevice::ReadOnly));
  EXPECT_TRUE(read.readAll().contains("/opt/b/tremvalo-studio"));
}

TEST(AppResources, AreFoundByOverrideThenBesideTheExecutableThenInTheSourceTree) {
  QTemporaryDir root;
  QDir().mkpath(root.filePath("prefix/bin"));
  QDir().mkpath(root.filePath("src/resources"));
  const QString bin = root.filePath("prefix/bin");
  const QString source = root.filePath("src/resources");
  EXPECT_EQ(AppResources::firstExisting({}, bin, source), QDir::cleanPath(source));
  QDir().mkpath(root.filePath("prefix/share/tremvalo-studio"));
  EXPECT_EQ(AppResources::firstExisting({}, bin, source), QDir::cleanPath(root.filePath("prefix/share/tremvalo-studio")));
  // The override wins although the directory beside the executable exists by now.
  EXPECT_EQ(AppResources::firstExisting(source, bin, {}), QDir::cleanPath(source));
  // An override that does not exist gives an empty result; it does not fall back to the other two.
  EXPECT_EQ(AppResources::firstExisting(root.filePath("missing"), bin, source), QString());
}

}  // namespace
}  // namespace tremvalo
