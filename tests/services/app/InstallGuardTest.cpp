/*
 * Checks the text of the desktop entry, when its file is rewritten, and where the program finds
 * its resource folder. The file case installs into a temporary folder three times and compares
 * modification time and content. The resource case points one environment variable at a present
 * folder, then a missing one, then unsets it, and puts back a saved value at the end.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/platform/base/BundledResources.h"
#include "services/app/AppResources.h"
#include "services/app/InstallGuard.h"

namespace tremvalo {
namespace {

TEST(InstallGuard, TheEntryStartsThisBuildAndHandlesTremvaloLinks) {
  const QString entry = InstallGuard::desktopEntry("/home/me/src/my \"tv\" $x 100%/build/apps/tremvalo-studio");
  // Inside the quoted path, quotes and the dollar sign get a backslash and the percent sign is
  // doubled, since a single one starts a field code. %u stays outside the quotes so that the
  // launcher replaces it with the link.
  EXPECT_TRUE(entry.contains("Exec=\"/home/me/src/my \\\"tv\\\" \\$x 100%%/build/apps/tremvalo-studio\" %u\n"));
  EXPECT_TRUE(entry.contains("MimeType=x-scheme-handler/tremvalo;\n"));
  EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
}

TEST(InstallGuard, WritesTheEntryOnlyWhenItChanges) {
  QTemporaryDir root;
  const QString applications = root.filePath("share/applications");
  ASSERT_TRUE(InstallGuard::installDesktopEntry(applications, "/opt/a/tremvalo-studio"));
  const QString file = applications + "/app.tremvalo.Studio.desktop";
  const QDateTime written = QFileInfo(file).lastModified();
  ASSERT_TRUE(InstallGuard::installDesktopEntry(applications, "/opt/a/tremvalo-studio"));
  EXPECT_EQ(QFileInfo(file).lastModified(), written);
  ASSERT_TRUE(InstallGuard::installDesktopEntry(applications, "/opt/b/tremvalo-studio"));
  QFile read(file);
  ASSERT_TRUE(read.open(QIODevice::ReadOnly));
  EXPECT_TRUE(read.readAll().contains("/opt/b/tremvalo-studio"));
}

// This test program lies in the build folder it was compiled in; an
// installed copy is told apart by that path alone, never by files found
// above its own folder.
TEST(AppResources, ComeFromTheOverrideOrTheBuildTreeOfThisProgram) {
  EXPECT_TRUE(BundledResources::runsFromBuildTree());
  QTemporaryDir root;
  const QByteArray saved = qgetenv(BundledResources::kOverrideVariable);
  qputenv(BundledResources::kOverrideVariable, QFile::encodeName(root.path()));
  EXPECT_EQ(AppResources::directory(), root.path());
  qputenv(BundledResources::kOverrideVariable, QFile::encodeName(root.filePath("missing")));
  // An override that names a missing folder gives an empty result; it does not fall back to the
  // build tree.
  EXPECT_EQ(AppResources::directory(), QString());
  qunsetenv(BundledResources::kOverrideVariable);
  EXPECT_EQ(AppResources::directory(), QDir::cleanPath(QStringLiteral(TREMVALO_TEST_DATA_DIR "/../../resources")));
  if (!saved.isNull()) qputenv(BundledResources::kOverrideVariable, saved);
}

}  // namespace
}  // namespace tremvalo
