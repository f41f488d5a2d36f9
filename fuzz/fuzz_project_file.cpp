// Feeds arbitrary bytes to the project.json reader. Whatever opens must save,
// and what was saved must open again as the same project: a project that
// cannot be reopened after an autosave is a lost project.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "models/ProjectFile.h"

using namespace tremvalo;

// Text styles look fonts up through fontconfig, whose configuration is
// loaded once per process and never freed; that is not a leak per input.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  __builtin_trap();
}

// Saves and reopens, failing loudly when either step fails.
std::string save(const ProjectFile& project) {
  auto bytes = encodeProjectFile(project);
  // Decoded files hold only finite numbers, so saving cannot fail.
  if (!bytes) fail("decoded project failed to encode: " + bytes.error().message);
  return std::move(*bytes);
}

ProjectFile reopen(const std::string& bytes) {
  auto project = decodeProjectFile(bytes);
  if (!project) fail("saved project failed to decode: " + project.error().description());
  return std::move(*project);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto project = decodeProjectFile(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!project) {
    (void)project.error().description();
    return 0;
  }
  (void)project->resolvedOpenTimelineIds();
  (void)savedMulticamGroups(project->multicamGroups.value_or(std::vector<MulticamSource>{}),
                            project->timelines);

  const std::string first = save(*project);
  const ProjectFile reopened = reopen(first);
  if (!(reopened == *project)) fail("saved project reads back different");
  // The first save may still normalise ("-0" reads back as 0); from the
  // second on, saving is stable.
  const std::string second = save(reopened);
  if (save(reopen(second)) != second) fail("saved project does not save stably");
  return 0;
}
