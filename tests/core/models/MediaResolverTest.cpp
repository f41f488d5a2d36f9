/*
 * Checks how the source of a manifest entry becomes a file location, using real files in a
 * temporary folder. MediaResolver gets the manifest and the package location from two callbacks,
 * while expectedURLMap and missingAssetIds are static and take them as arguments; the main table
 * sends each case through both and expects matching answers. expectedURL tells where a file
 * belongs even when it is gone, and resolveURL also requires it to exist. The last test goes one
 * step further and opens a path the resolver has handed out.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/models/MediaResolver.h"
#include "core/platform/base/OpenBeneath.h"

using namespace tremvalo;

namespace {

// The id is the only handle the lookups use. Name and duration are fixed, as no test here depends
// on them.
MediaManifestEntry entry(std::string id, MediaSource source) {
  MediaManifestEntry e;
  e.id = std::move(id);
  e.name = "n";
  e.source = std::move(source);
  e.duration = 1;
  return e;
}

// Opening for writing creates the file, left empty. The parent folders are made first because
// QFile does not create them.
void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// A temporary folder holding a package Trip.tremvalo with media inside it
// and a file and a folder beside it.
class MediaResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    touch(path("Trip.tremvalo/media/a.mp4"));
    touch(path("Trip.tremvalo/media/sub/b.mp4"));
    touch(path("outside.mp4"));
    QDir().mkpath(path("folder"));
    // /proc/self/root leads to the root directory, so this link ends at the real outside.mp4. A
    // refusal must then come from the route taken and not from a missing file.
    ASSERT_TRUE(QFile::link("/proc/self/root" + path("outside.mp4"), path("through-proc.mp4")));
  }
  QString path(const QString& rel) const { return tmp_.path() + "/" + rel; }
  std::string str(const QString& rel) const { return path(rel).toStdString(); }
  QUrl url(const QString& rel) const { return QUrl::fromLocalFile(path(rel)); }
  QUrl package() const { return url("Trip.tremvalo"); }

  // googletest builds a new fixture for each test and QTemporaryDir deletes its folder when
  // destroyed, so tests may remove or replace files freely.
  QTemporaryDir tmp_;
};

}  // namespace

TEST_F(MediaResolverTest, ResolvesInsideThePackageOrOutsideByAbsolutePath) {
  // A row with an expected path but present false is a file whose place is known though nothing is
  // there. Without an expected path the source has no place at all, and present must be false too.
  struct Row {
    const char* name;
    MediaSource source;
    std::optional<QString> expected;  // relative to the temporary folder
    bool present;
  };
  const Row rows[] = {
      {"absolute outside path", MediaSource::external(str("outside.mp4")), "outside.mp4", true},
      {"absolute path of a folder", MediaSource::external(str("folder")), "folder", true},
      {"absolute path, file gone", MediaSource::external(str("gone.mp4")), "gone.mp4", false},
      {"relative inside", MediaSource::project("media/a.mp4"), "Trip.tremvalo/media/a.mp4", true},
      {"relative in a subfolder", MediaSource::project("media/sub/b.mp4"), "Trip.tremvalo/media/sub/b.mp4", true},
      {"relative, file deleted", MediaSource::project("media/c.mp4"), "Trip.tremvalo/media/c.mp4", false},
      // These name a real file outside the package, yet stay offline.
      {"relative climbing out", MediaSource::project("../outside.mp4"), std::nullopt, false},
      {"relative climbing out midway", MediaSource::project("media/../../outside.mp4"), std::nullopt, false},
      {"relative that is absolute", MediaSource::project(str("outside.mp4")), std::nullopt, false},
      {"empty relative", MediaSource::project(""), std::nullopt, false},
      // The same outside file named through /proc, as written or by a link.
      {"through /proc/self/root", MediaSource::external("/proc/self/root" + str("outside.mp4")), std::nullopt, false},
      {"through /proc/self/cwd", MediaSource::external("/proc/self/cwd/" + str("outside.mp4")), std::nullopt, false},
      {"link into /proc", MediaSource::external(str("through-proc.mp4")), std::nullopt, false},
  };
  std::vector<MediaManifestEntry> entries;
  for (const auto& r : rows) entries.push_back(entry(r.name, r.source));
  MediaManifest manifest;
  manifest.entries = entries;
  // Both callbacks capture by reference, so the manifest has to outlive the resolver.
  MediaResolver resolver([&] { return manifest; }, [&] { return std::optional<QUrl>(package()); });

  const auto map = MediaResolver::expectedURLMap(entries, package());
  const auto missing = MediaResolver::missingAssetIds(entries, str("Trip.tremvalo"));
  // Take gone.mp4: expectedURL and the map both give its location, resolveURL gives nothing, and
  // its id is reported missing. For ../outside.mp4 the location and the map entry are absent as
  // well, and it still counts as missing.
  for (const auto& r : rows) {
    std::optional<QUrl> expected;
    if (r.expected) expected = url(*r.expected);
    EXPECT_EQ(resolver.expectedURL(r.name), expected) << r.name;
    EXPECT_EQ(resolver.resolveURL(r.name), r.present ? expected : std::nullopt) << r.name;
    EXPECT_EQ(map.count(r.name), r.expected ? 1u : 0u) << r.name;
    // The count is tested again because at() throws for an absent key, which would end the test
    // before the remaining rows.
    if (r.expected && map.count(r.name)) EXPECT_EQ(map.at(r.name), *expected) << r.name;
    EXPECT_EQ(missing.count(r.name), r.present ? 0u : 1u) << r.name;
  }
  EXPECT_EQ(resolver.entry("unknown"), std::nullopt);
  EXPECT_EQ(resolver.expectedURL("unknown"), std::nullopt);
}

// A relative path has nothing to start from without a package, so its entry gets no location and
// is reported missing, while an absolute path works as before.
TEST_F(MediaResolverTest, WithoutAPackageOnlyAbsolutePathsResolve) {
  const std::vector<MediaManifestEntry> entries = {
      entry("rel", MediaSource::project("media/a.mp4")),
      entry("abs", MediaSource::external(str("outside.mp4")))};
  MediaManifest manifest;
  manifest.entries = entries;
  MediaResolver resolver([&] { return manifest; }, [] { return std::optional<QUrl>(); });
  EXPECT_EQ(resolver.expectedURL("rel"), std::nullopt);
  EXPECT_EQ(resolver.resolveURL("abs"), url("outside.mp4"));
  const auto map = MediaResolver::expectedURLMap(entries, std::nullopt);
  EXPECT_EQ(map.count("rel"), 0u);
  EXPECT_EQ(map.count("abs"), 1u);
  EXPECT_EQ(MediaResolver::missingAssetIds(entries, std::nullopt), std::set<std::string>{"rel"});
  // A default-built path string must behave like no package at all, and not make the relative path
  // start from some other folder.
  EXPECT_EQ(MediaResolver::missingAssetIds(entries, std::string()), std::set<std::string>{"rel"});
}

// The resolver must not keep an answer or a manifest from an earlier call. The test changes the
// location and the entries behind the same resolver and expects the next query to see it.
TEST_F(MediaResolverTest, AsksItsProvidersOnEveryQuery) {
  MediaManifest manifest;
  manifest.entries = {entry("A", MediaSource::project("media/a.mp4")),
                      entry("A", MediaSource::project("media/sub/b.mp4"))};
  std::optional<QUrl> location;
  MediaResolver resolver([&] { return manifest; }, [&] { return location; });
  EXPECT_EQ(resolver.resolveURL("A"), std::nullopt);
  location = package();
  // A repeated id answers with its first entry, in the map too.
  EXPECT_EQ(resolver.resolveURL("A"), url("Trip.tremvalo/media/a.mp4"));
  EXPECT_EQ(MediaResolver::expectedURLMap(manifest.entries, location).at("A"),
            url("Trip.tremvalo/media/a.mp4"));
  // With the first "A" gone, the second one takes over the id.
  manifest.entries.erase(manifest.entries.begin());
  EXPECT_EQ(resolver.resolveURL("A"), url("Trip.tremvalo/media/sub/b.mp4"));

  MediaResolver orphan({}, {});  // its session is gone
  EXPECT_EQ(orphan.entry("A"), std::nullopt);
}

// A link in the package that leads out of it has no place; and a path
// handed out inside the package is opened beneath it by whatever reads it
// later, so a link put in the file's place afterwards reaches nothing.
TEST_F(MediaResolverTest, APathHandedOutIsReadOnlyBeneathThePackage) {
  ASSERT_TRUE(QFile::link(path("outside.mp4"), path("Trip.tremvalo/media/out.mp4")));
  // A relative link target is read from the folder holding the link, so two steps up from
  // Trip.tremvalo/media is the temporary folder. Both links have harmless-looking relative paths
  // in the manifest; only following them shows that they leave the package.
  ASSERT_TRUE(QFile::link("../../outside.mp4", path("Trip.tremvalo/media/up.mp4")));
  MediaManifest manifest;
  manifest.entries = {entry("A", MediaSource::project("media/a.mp4")),
                      entry("out", MediaSource::project("media/out.mp4")),
                      entry("up", MediaSource::project("media/up.mp4"))};
  MediaResolver resolver([&] { return manifest; }, [&] { return std::optional<QUrl>(package()); });
  for (const char* id : {"out", "up"}) {
    EXPECT_EQ(resolver.expectedURL(id), std::nullopt) << id;
    EXPECT_EQ(resolver.filePath(id), std::nullopt) << id;
  }
  EXPECT_EQ(MediaResolver::missingAssetIds(manifest.entries, str("Trip.tremvalo")),
            (std::set<std::string>{"out", "up"}));

  const auto handed = resolver.filePath("A");
  ASSERT_EQ(handed, str("Trip.tremvalo/media/a.mp4"));
  // Opening works before the swap, so the later refusal can only come from the link.
  EXPECT_TRUE(files::openNamed(*handed));
  // The file has to go first, since QFile::link does not replace an existing one.
  ASSERT_TRUE(QFile::remove(path("Trip.tremvalo/media/a.mp4")));
  ASSERT_TRUE(QFile::link(path("outside.mp4"), path("Trip.tremvalo/media/a.mp4")));
  EXPECT_FALSE(files::openNamed(*handed)) << "the reader followed the link out of the package";
  // The link's target opens under its own path, so the refusal above is due to the way through the
  // package and not to the file.
  EXPECT_TRUE(files::openNamed(str("outside.mp4"))) << "the file itself, named as the user would";
}
