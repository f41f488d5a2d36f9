#include <gtest/gtest.h>

#include "StorageTestSupport.h"
#include "engine/project/SampleProjectService.h"

using namespace tremvalo;
using namespace storage_test;

namespace {

std::string samplesFolder() { return SampleProjectService::cacheRoot().value(); }

}  // namespace

TEST(SampleProjectService, SamplesFolderIsInTheDataLocation) {
  EXPECT_EQ(samplesFolder(), std::string(std::getenv("XDG_DATA_HOME")) + "/TremvaloStudio/Samples");
}

TEST(SampleProjectService, FindsThePackageInTheSlugsFolder) {
  const std::string root = samplesFolder();
  fs::create_directories(root + "/a b c/Intro.tremvalo");
  writeFile(root + "/a b c/notes.txt", "read me");
  fs::create_directories(root + "/Sample/Default.tremvalo");
  fs::create_directories(root + "/capitals/Loud.TREMVALO");
  fs::create_directories(root + "/dotted/.tremvalo");
  // Beside the samples folder, where no slug may lead.
  fs::create_directories(root + "/../Outside.tremvalo");
  fs::create_directories(root + "/Escape.tremvalo");

  const struct {
    const char* slug;
    std::optional<std::string> found;
  } rows[] = {
      {"a/b:c", root + "/a b c/Intro.tremvalo"},
      {"\t a\\b:c  ", root + "/a b c/Intro.tremvalo"},
      {" / ", root + "/Sample/Default.tremvalo"},
      {"", root + "/Sample/Default.tremvalo"},
      {"capitals", std::nullopt},
      {"dotted", std::nullopt},  // a hidden name, not an extension
      {"missing", std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SampleProjectService::shared().cachedURL(row.slug), row.found) << "slug '" << row.slug << "'";
  }
  EXPECT_EQ(SampleProjectService::shared().cachedURL(std::string("../x\0", 5)), std::nullopt);
}

TEST(SampleProjectService, SafeName) {
  const struct {
    const char* slug;
    const char* name;
  } rows[] = {
      {"a/b:c", "a b c"}, {"a//b", "a  b"}, {" / ", "Sample"}, {"", "Sample"}, {"\tintro \t", "intro"}, {"..", ".."},
  };
  for (const auto& row : rows) EXPECT_EQ(SampleProjectService::safeName(row.slug), row.name) << row.slug;
}

TEST(SampleProjectService, SummaryAndErrors) {
  const struct {
    const char* text;
    std::optional<SampleProjectService::Summary> summary;
  } rows[] = {
      {R"({"slug":"intro","title":"Intro","posterUrl":"https://example.org/p.jpg"})",
       SampleProjectService::Summary{"intro", "Intro", "https://example.org/p.jpg"}},
      {R"({"slug":"intro","title":"Intro","posterUrl":null})", SampleProjectService::Summary{"intro", "Intro", {}}},
      {R"({"slug":"intro","title":"Intro"})", SampleProjectService::Summary{"intro", "Intro", {}}},
      {R"({"slug":"intro"})", std::nullopt},
      {R"({"slug":7,"title":"Intro"})", std::nullopt},
      {R"({"slug":"intro","title":"Intro","posterUrl":5})", std::nullopt},
  };
  for (const auto& row : rows) {
    auto decoded = decodeSampleSummary(json::parse(row.text).value());
    EXPECT_EQ(decoded ? std::optional(*decoded) : std::nullopt, row.summary) << row.text;
  }
  using E = SampleProjectService::SampleError;
  EXPECT_EQ(E::http(404).description(), "Server returned HTTP 404.");
  EXPECT_EQ(E::http(-1).description(), "Server returned HTTP -1.");
  EXPECT_EQ(E::notConfigured().description(), "Backend not configured.");
  EXPECT_EQ(E::malformed().description(), "The sample response was malformed.");
}
