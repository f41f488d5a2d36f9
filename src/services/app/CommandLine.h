#pragma once
// What the command line answers before any window system is opened.
//
// `--help` and `--version` print and end the program at once, with or
// without a display. Without a display (and no platform plugin that needs
// none) the program says so in one line and ends, instead of letting the
// window system's plugin abort the process. Everything else — package
// paths, tremvalo:// addresses, the test options — goes on to start-up.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>

namespace tremvalo::command_line {

struct EarlyAnswer {
  int exitCode = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// Reads an environment variable; empty when unset.
using Environment = std::function<std::string(const char* name)>;

// The answer for `arguments` (argv[1...]) when the program must end before
// start-up; none when start-up goes on.
std::optional<EarlyAnswer> answerBeforeDisplay(const std::vector<std::string>& arguments, const Environment& env);

// The address a start-up argument names, from its own bytes (argv, not a
// decoded string), so that a name that is not UTF-8 opens too: what is at
// the path, taken from `workingFolder` when relative; else a URL with a
// scheme (file:///caf%E9.tremvalo, tremvalo://…) as written; else the path.
// None for an empty argument or one that reads as no URL.
std::optional<QUrl> urlOfArgument(const std::string& argument, const std::string& workingFolder);

// The process's own environment.
std::string processEnvironment(const char* name);

}  // namespace tremvalo::command_line
