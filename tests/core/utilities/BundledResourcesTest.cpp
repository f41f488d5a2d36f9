#include <gtest/gtest.h>

#include "core/platform/base/BundledResources.h"
#include "core/platform/media/IoFixtures.h"
#include "core/utilities/ResourceTestSupport.h"

using namespace tremvalo;
using namespace tremvalo::testing;
namespace fs = std::filesystem;
using Roots = std::vector<fs::path>;

namespace {

// An installed layout (prefix/bin, prefix/share/tremvalo-studio), a build
// folder with its own share/tremvalo-studio, the repository's resources
// folder and an override folder.
struct Layout {
  TempDir dir;
  fs::path executable = dir.path / "prefix/bin/tremvalo-studio";
  fs::path installed = dir.path / "prefix/share/tremvalo-studio";
  fs::path binaryDir = dir.path / "build";
  fs::path buildShare = binaryDir / "share/tremvalo-studio";
  fs::path sourceResources = dir.path / "src/resources";
  fs::path override_ = dir.path / "override";
  BundledResources::BuildTree buildTree{binaryDir, sourceResources};
  Layout() {
    writeFile(installed / "both.txt", "installed");
    writeFile(installed / "Skills/intro/SKILL.md", "x");
    writeFile(buildShare / "tremvalo-studio.mcpb", "x");
    writeFile(sourceResources / "both.txt", "build");
    writeFile(sourceResources / "onlyBuild.txt", "build");
    writeFile(sourceResources / "Fonts/planted.otf", "x");
    writeFile(override_ / "Fonts/a.ttf", "x");
  }
};

}  // namespace

TEST(BundledResources, RootsInLookupOrder) {
  Layout l;
  const fs::path d = l.dir.path, none = d / "none";
  struct Row {
    const char* override_;
    fs::path executable;
    BundledResources::BuildTree tree;
    Roots want;
  } rows[] = {
      // Installed: its own prefix only, whatever the build folder holds.
      {nullptr, l.executable, l.buildTree, {l.installed}},
      {"", l.executable, l.buildTree, {l.installed}},
      {nullptr, d / "build/../prefix/bin/tremvalo-studio", l.buildTree, {d / "build/../prefix/share/tremvalo-studio"}},
      // Run from the build folder: its share folder, then the repository's.
      {nullptr, d / "build/apps/tremvalo-studio", l.buildTree, {l.buildShare, l.sourceResources}},
      {nullptr, d / "build/tests/utilities/test", {d / "build/", l.sourceResources}, {l.sourceResources}},
      // A sibling whose name starts like the build folder is not inside it.
      {nullptr, d / "build-old/apps/tremvalo-studio", l.buildTree, {}},
      {nullptr, {}, l.buildTree, {}},
      {nullptr, d / "build/apps/tremvalo-studio", {}, {l.buildShare}},
      // The override stands alone, so a test sees only its own folder.
      {l.override_.c_str(), l.executable, l.buildTree, {l.override_}},
      {none.c_str(), d / "build/apps/tremvalo-studio", l.buildTree, {}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(BundledResources::rootsFor(r.override_, r.executable, r.tree), r.want)
        << r.executable << " in " << r.tree.binaryDir;
}

// Only an installed program has an installed root (whose files it reads in
// place): not one run from its build folder, not one under the override.
TEST(BundledResources, InstalledRootOnlyForAnInstalledProgram) {
  Layout l;
  const fs::path d = l.dir.path;
  struct Row {
    const char* override_;
    fs::path executable;
    std::optional<fs::path> want;
  } rows[] = {
      {nullptr, l.executable, l.installed},
      {"", l.executable, l.installed},
      {l.override_.c_str(), l.executable, std::nullopt},
      // The build folder has a share/tremvalo-studio of its own.
      {nullptr, d / "build/apps/tremvalo-studio", std::nullopt},
      {nullptr, d / "elsewhere/bin/tremvalo-studio", std::nullopt},
      {nullptr, {}, std::nullopt},
  };
  for (const Row& r : rows)
    EXPECT_EQ(BundledResources::installedRootFor(r.override_, r.executable, l.buildTree), r.want) << r.executable;
  // A package build compiles in no build folder: its own tree counts as installed.
  EXPECT_EQ(BundledResources::installedRootFor(nullptr, d / "build/apps/tremvalo-studio", {}), l.buildShare);
}

// The real program's wiring: copied out of the build folder it reads its
// new prefix only and never even looks at the repository's folder.
TEST(BundledResources, AnInstalledCopyNeverTouchesTheBuildMachinesFolders) {
  Layout l;
  ScopedEnv cleared(BundledResources::kOverrideVariable, "");
  const fs::path source = fs::weakly_canonical(fs::path(TREMVALO_TEST_DATA_DIR) / "../../resources");
  const auto inTree = runTool({RESOURCE_ROOTS_PROGRAM});
  ASSERT_EQ(inTree.status, 0);
  EXPECT_NE(inTree.out.find(source.string() + "\n"), std::string::npos) << inTree.out;

  const fs::path copy = l.dir.path / "prefix/bin/resource-roots";
  fs::create_directories(copy.parent_path());
  fs::copy_file(RESOURCE_ROOTS_PROGRAM, copy);
  const std::string trace = l.dir.file("trace");
  const auto installed = runTool({STRACE_PROGRAM, "-f", "-qq", "-e", "trace=file", "-o", trace, copy.string()});
  ASSERT_EQ(installed.status, 0);
  EXPECT_EQ(installed.out, l.installed.string() + "\n");
  const std::string calls = testsupport::readFile(trace).value_or("");
  EXPECT_NE(calls.find(l.installed.string()), std::string::npos) << "the trace saw nothing";
  EXPECT_EQ(calls.find(source.string()), std::string::npos) << calls;
}

TEST(BundledResources, FirstRootHoldingTheNameWins) {
  Layout l;
  const Roots roots{l.installed, l.sourceResources};
  EXPECT_EQ(BundledResources::find(roots, "both.txt"), l.installed / "both.txt");
  EXPECT_EQ(BundledResources::find(roots, "onlyBuild.txt"), l.sourceResources / "onlyBuild.txt");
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
