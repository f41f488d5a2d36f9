#include "core/platform/base/BundledResources.h"

#include "core/platform/base/FileOps.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

namespace tremvalo::BundledResources {
namespace {

namespace fs = std::filesystem;

bool isFolder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

fs::path executablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

// Appended as text: an absolute `relative` must not replace the root.
fs::path appended(const fs::path& root, std::string_view relative) {
  return fs::path(root.native() + "/" + std::string(relative));
}

}  // namespace

std::vector<fs::path> rootsFor(const char* overrideDir, const fs::path& executable, const BuildTree& buildTree) {
  std::vector<fs::path> out;
  if (overrideDir && *overrideDir) {
    if (isFolder(overrideDir)) out.emplace_back(overrideDir);
    return out;
  }
  if (!executable.empty()) {
    const fs::path installed = executable.parent_path().parent_path() / "share" / "tremvalo-studio";
    if (isFolder(installed)) out.push_back(installed);
  }
  // Checked before anything is looked up there: an installed copy must not
  // read a folder that whoever can write to the build machine's checkout
  // controls.
  if (!buildTree.resources.empty() && files::isWithin(executable, buildTree.binaryDir) && isFolder(buildTree.resources))
    out.push_back(buildTree.resources);
  return out;
}

std::vector<fs::path> roots() {
  return rootsFor(std::getenv(kOverrideVariable), executablePath(),
                  BuildTree{TREMVALO_BUILD_BINARY_DIR, TREMVALO_BUILD_RESOURCES_DIR});
}

std::optional<fs::path> installedRootFor(const char* overrideDir, const fs::path& executable, const BuildTree& buildTree) {
  if ((overrideDir && *overrideDir) || executable.empty() || files::isWithin(executable, buildTree.binaryDir))
    return std::nullopt;
  const fs::path installed = executable.parent_path().parent_path() / "share" / "tremvalo-studio";
  if (!isFolder(installed)) return std::nullopt;
  return installed;
}

std::optional<fs::path> installedRoot() {
  return installedRootFor(std::getenv(kOverrideVariable), executablePath(),
                          BuildTree{TREMVALO_BUILD_BINARY_DIR, TREMVALO_BUILD_RESOURCES_DIR});
}

bool runsFromBuildTree() {
  const fs::path exe = executablePath();
  return !exe.empty() && files::isWithin(exe, TREMVALO_BUILD_BINARY_DIR);
}

std::optional<fs::path> find(const std::vector<fs::path>& roots, std::string_view relative) {
  for (const fs::path& root : roots) {
    fs::path candidate = appended(root, relative);
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> url(std::string_view relative) { return find(roots(), relative); }

}  // namespace tremvalo::BundledResources
