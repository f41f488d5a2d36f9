// Whether start-up goes on or the command line answers first.
#include "services/app/CommandLine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "core/platform/base/QtFileName.h"

namespace tremvalo::command_line {
namespace {

// Each row gives an environment, the arguments and whether start-up goes on. The platform named
// decides which display variable counts: "xcb" with only WAYLAND_DISPLAY set is refused, while
// "wayland;xcb" passes with DISPLAY alone, since one usable name in the list is enough. A
// "-platform" argument is checked in the same way, so "wayland" is refused when only DISPLAY is
// set.
TEST(CommandLine, ADisplayOrAPluginThatNeedsNoneLetsStartUpGoOn) {
  const std::string none = "no display: set DISPLAY or WAYLAND_DISPLAY\n";
  const struct {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    bool startsUp;
  } cases[] = {
      {{}, {}, false},
      {{{"DISPLAY", ":0"}}, {}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, {"a.tremvalo"}, true},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, {}, true},
      {{{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, {}, true},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}}, {}, false},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":1"}}, {}, true},
      {{{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "w"}}, {}, true},
      {{}, {"-platform", "offscreen"}, true},
      {{{"DISPLAY", ":0"}}, {"-platform", "wayland"}, false},
      // Options after "--" are package names, not options.
      {{{"DISPLAY", ":0"}}, {"--", "--help"}, true},
  };
  for (const auto& c : cases) {
    // An unset variable reads as an empty string, so the lookup gives unset and empty the same
    // answer. The values come from the row, which keeps the machine's real environment out of the
    // result.
    const auto env = [&](const char* name) {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    const auto answer = answerBeforeDisplay(c.args, env);
    std::string what;
    for (const auto& [k, v] : c.env) what += k + "=" + v + " ";
    for (const auto& a : c.args) what += a + " ";
    // No answer means that start-up goes on, hence the negation.
    EXPECT_EQ(!answer.has_value(), c.startsUp) << what;
    if (answer) {
      EXPECT_EQ(answer->exitCode, 1) << what;
      EXPECT_EQ(answer->err, none) << what;
      EXPECT_EQ(answer->out, "") << what;
    }
  }
}

TEST(CommandLine, HelpAndVersionAnswerWithOrWithoutADisplay) {
  // The two lookups are lambdas of different types and a braced list needs one element type, so
  // both are wrapped in std::function. The first knows no display at all, the second only DISPLAY.
  for (const auto& env : {std::function<std::string(const char*)>([](const char*) { return std::string(); }),
                          std::function<std::string(const char*)>([](const char* n) {
                            return std::string(n) == "DISPLAY" ? ":0" : "";
                          })}) {
    const auto help = answerBeforeDisplay({"x.tremvalo", "-h"}, env);
    ASSERT_TRUE(help);
    EXPECT_EQ(help->exitCode, 0);
    EXPECT_NE(help->out.find("--version"), std::string::npos);
    const auto version = answerBeforeDisplay({"--version"}, env);
    ASSERT_TRUE(version);
    // rfind from position 0 can match only at the start, so this checks a prefix and leaves the
    // text after it open.
    EXPECT_EQ(version->out.rfind("Tremvalo Studio ", 0), 0u);
    EXPECT_EQ(version->err, "");
  }
}

// Arguments are read from their bytes: a package whose name is not UTF-8
// opens from its path, relative or absolute, and from a file URL whose
// escapes hold those bytes.
TEST(CommandLine, ArgumentsNameTheirPackagesByTheirOwnBytes) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char made[] = "/tmp/commandline-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string folder = made;
  const std::string package = folder + "/Caf\xe9 \xff.tremvalo";
  std::filesystem::create_directories(package);
  // This folder has to exist before the rows run, because the row with the same name expects a
  // path only since something is there.
  std::filesystem::create_directories(folder + "/tremvalo:x");
  struct Row {
    std::string argument;
    std::optional<std::string> path;  // of the local file URL
    std::string url;                  // else the URL as written
  } rows[] = {
      {package, package, ""},
      {"Caf\xe9 \xff.tremvalo", package, ""},
      {"./sub/../Caf\xe9 \xff.tremvalo/project.json", package + "/project.json", ""},
      {"file://" + QByteArray::fromStdString(package).toPercentEncoding("/").toStdString(), package, ""},
      {"file://" + package, package, ""},  // raw bytes, as a shell passes them
      {"tremvalo://callback?gtoken=T", std::nullopt, "tremvalo://callback?gtoken=T"},
      {"tremvalo:x", folder + "/tremvalo:x", ""},  // something is there: a path, not a scheme
      {"", std::nullopt, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(filename::textOf(r.argument));
    // Relative arguments resolve against the folder passed in, so the test need not change its
    // working directory.
    const std::optional<QUrl> url = urlOfArgument(r.argument, folder);
    if (r.argument.empty()) {
      EXPECT_EQ(url, std::nullopt);
      continue;
    }
    ASSERT_TRUE(url);
    if (r.path) {
      EXPECT_TRUE(url->isLocalFile());
      EXPECT_EQ(filename::localPath(*url), *r.path);
    } else {
      EXPECT_EQ(url->toString().toStdString(), r.url);
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tremvalo::command_line
