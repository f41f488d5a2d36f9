#pragma once
// Files shipped with the application (Fonts/, Skills/, SpeechModels/ …).
// An installed program finds them in share/tremvalo-studio beside its bin
// folder and nowhere else; a program run from its build tree (its file lies
// inside the build folder it was compiled in) falls back to the
// repository's resources folder. TREMVALO_RESOURCES_DIR, when set, replaces
// both (tests point it at a folder of their own).
//
// Reads only; callable from any thread; the roots are worked out anew on
// every call.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tremvalo::BundledResources {

inline constexpr const char* kOverrideVariable = "TREMVALO_RESOURCES_DIR";

// The resource folders that exist, in lookup order.
std::vector<std::filesystem::path> roots();

// The first root plus `relative` where a file or folder exists, else none.
std::optional<std::filesystem::path> url(std::string_view relative);

// The build folder the program was compiled in and the repository's
// resources folder it reads when run from there.
struct BuildTree {
  std::filesystem::path binaryDir;
  std::filesystem::path resources;
};

// What roots() is made of: the override when it is set and not empty (and
// then nothing else); otherwise <prefix>/share/tremvalo-studio for an
// executable <prefix>/bin/name, then the build tree's resources when the
// executable lies inside its binaryDir (compared as text: an installed or
// moved copy never touches the build machine's paths). Only folders that
// exist are kept.
std::vector<std::filesystem::path> rootsFor(const char* overrideDir, const std::filesystem::path& executable,
                                            const BuildTree& buildTree = {});

// <prefix>/share/tremvalo-studio for an installed program: the override
// not set, the executable <prefix>/bin/name not inside the build folder,
// and the folder there. None otherwise. Its files are the system's, read
// in place (never copied into a user's folders).
std::optional<std::filesystem::path> installedRootFor(const char* overrideDir, const std::filesystem::path& executable,
                                                      const BuildTree& buildTree = {});
std::optional<std::filesystem::path> installedRoot();

// True when the running program lies inside the build folder it was
// compiled in (compared as text, nothing looked up on disk: an installed or
// moved copy never touches the build machine's paths).
bool runsFromBuildTree();

// The lookup of url() over given roots.
std::optional<std::filesystem::path> find(const std::vector<std::filesystem::path>& roots, std::string_view relative);

}  // namespace tremvalo::BundledResources
