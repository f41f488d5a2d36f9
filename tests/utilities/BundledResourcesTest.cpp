#include <gtest/gtest.h>

#include "platform/media/IoFixtures.h"
#include "platform/base/BundledResources.h"
#include "utilities/ResourceTestSupport.h"

using namespace tremvalo;
using namespace tremvalo::testing;
namespace fs = std::filesystem;

namespace {

// An installed layout (prefix/bin, prefix/share/tremvalo-studio), a build
// tree's resources folder and an override folder.
struct Layout {
  TempDir dir;
  fs::path executable = dir.path / "prefix/bin/tremvalo-studio";
  fs::path installed = dir.path / "prefix/share/tremvalo-studio";
  fs::path buildTree = dir.path / "src/resources";
  fs::path override_ = dir.path / "override";
  Layout() {
    writeFile(installed / "both.txt", "installed");
    writeFile(installed / "Skills/intro/SKILL.md", "x");
    writeFile(buildTree / "both.txt", "build");
    writeFile(buildTree / "onlyBuild.txt", "build");
    writeFile(override_ / "Fonts/a.ttf", "x");
  }
};

}  // namespace

TEST(BundledResources, RootsInLookupOrder) {
  Layout l;
  using Roots = std::vector<fs::path>;
  EXPECT_EQ(BundledResources::rootsFor(nullptr, l.executable, l.buildTree), (Roots{l.installed, l.buildTree}));
  EXPECT_EQ(BundledResources::rootsFor("", l.executable, l.buildTree), (Roots{l.installed, l.buildTree}));
  // The override stands alone, so a test sees only its own folder.
  EXPECT_EQ(BundledResources::rootsFor(l.override_.c_str(), l.executable, l.buildTree), Roots{l.override_});
  EXPECT_EQ(BundledResources::rootsFor((l.dir.path / "none").c_str(), l.executable, l.buildTree), Roots{});
  // Run from a build tree: nothing is installed beside the executable.
  EXPECT_EQ(BundledResources::rootsFor(nullptr, l.dir.path / "build/apps/tremvalo-studio", l.buildTree),
            Roots{l.buildTree});
}

TEST(BundledResources, FirstRootHoldingTheNameWins) {
  Layout l;
  const auto roots = BundledResources::rootsFor(nullptr, l.executable, l.buildTree);
  EXPECT_EQ(BundledResources::find(roots, "both.txt"), l.installed / "both.txt");
  EXPECT_EQ(BundledResources::find(roots, "onlyBuild.txt"), l.buildTree / "onlyBuild.txt");
  EXPECT_EQ(BundledResources::find(roots, "Skills/intro"), l.installed / "Skills/intro");  // folders too
  EXPECT_EQ(BundledResources::find(roots, "missing.txt"), std::nullopt);
  // A path is appended to a root, never taken on its own.
  writeFile(l.dir.path / "outside.txt", "x");
  EXPECT_EQ(BundledResources::find(roots, (l.dir.path / "outside.txt").string()), std::nullopt);
}

TEST(BundledResources, EnvironmentOverrideAndBuildTreeFallback) {
  Layout l;
  {
    ScopedEnv env(BundledResources::kOverrideVariable, l.override_.string());
    EXPECT_EQ(BundledResources::roots(), std::vector<fs::path>{l.override_});
    EXPECT_EQ(BundledResources::url("Fonts/a.ttf"), l.override_ / "Fonts/a.ttf");
  }
  ScopedEnv cleared(BundledResources::kOverrideVariable, "");
  // The test binary is not installed: the repository's resources folder.
  const auto roots = BundledResources::roots();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_TRUE(fs::equivalent(roots[0], fs::path(TREMVALO_TEST_DATA_DIR).parent_path().parent_path() / "resources"));
}
