#include "services/app/CommandLine.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "core/platform/base/BuildConfig.h"
#include "core/platform/base/QtFileName.h"

namespace tremvalo::command_line {
namespace {

constexpr const char* kProgram = "tremvalo-studio";

std::string helpText() {
  return std::string("Usage: ") + kProgram +
         " [OPTION]... [PACKAGE]...\n"
         "Edit videos with an AI agent.\n"
         "\n"
         "Opens each PACKAGE (a folder ending in .tremvalo, or the project.json inside\n"
         "one) in an editor window; with none, shows the Home window. A tremvalo://\n"
         "address is handed to the sign-in it belongs to. When the program is already\n"
         "running, the packages open in the running program.\n"
         "\n"
         "  -h, --help     display this help and exit\n"
         "  -v, --version  output version information and exit\n"
         "\n"
         "Environment:\n"
         "  DISPLAY, WAYLAND_DISPLAY  the display the windows open on\n"
         "  QT_QPA_PLATFORM           the window system plugin (offscreen needs no display)\n";
}

std::string versionText() {
  return std::string("Tremvalo Studio ") + std::string(buildconfig::shortVersion) + "\n";
}

// Splits a platform list ("wayland;xcb") into its names, arguments dropped
// ("vnc:size=800x600" → "vnc").
std::vector<std::string> platformNames(const std::string& list) {
  std::vector<std::string> names;
  std::string current;
  for (char c : list + ';') {
    if (c == ';') {
      if (const auto colon = current.find(':'); colon != std::string::npos) current.resize(colon);
      if (!current.empty()) names.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return names;
}

bool hasDisplay(const std::vector<std::string>& arguments, const Environment& env) {
  const bool x11 = !env("DISPLAY").empty();
  const bool wayland = !env("WAYLAND_DISPLAY").empty();
  std::string platform = env("QT_QPA_PLATFORM");
  for (size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "-platform" || arguments[i] == "--platform") platform = arguments[i + 1];
  const std::vector<std::string> names = platformNames(platform);
  if (names.empty()) return x11 || wayland;
  for (const std::string& name : names) {
    if (name == "xcb") {
      if (x11) return true;
    } else if (name.rfind("wayland", 0) == 0) {
      if (wayland) return true;
    } else {
      return true;  // offscreen, minimal, vnc, eglfs, linuxfb: no display server needed
    }
  }
  return false;
}

}  // namespace

std::optional<EarlyAnswer> answerBeforeDisplay(const std::vector<std::string>& arguments, const Environment& env) {
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") return EarlyAnswer{0, helpText(), {}};
    if (argument == "--version" || argument == "-v") return EarlyAnswer{0, versionText(), {}};
  }
  if (!hasDisplay(arguments, env)) return EarlyAnswer{1, {}, "no display: set DISPLAY or WAYLAND_DISPLAY\n"};
  return std::nullopt;
}

std::string processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::optional<QUrl> urlOfArgument(const std::string& argument, const std::string& workingFolder) {
  if (argument.empty()) return std::nullopt;
  namespace fs = std::filesystem;
  fs::path path(argument);
  if (path.is_relative()) path = fs::path(workingFolder) / path;
  path = path.lexically_normal();
  std::error_code ec;
  const bool something = fs::exists(fs::symlink_status(path, ec));
  const size_t colon = argument.find(':');
  const bool hasScheme = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(argument[0])) &&
                         argument.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") ==
                             colon;
  if (something || !hasScheme) return filename::fileUrl(path.string());
  // Raw bytes a shell passes as they are become escapes, which hold bytes.
  QByteArray encoded;
  for (const char ch : argument) {
    const auto b = static_cast<unsigned char>(ch);
    if (b <= 0x20 || b >= 0x7F) encoded += '%' + QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
    else encoded += ch;
  }
  QUrl url = QUrl::fromEncoded(encoded);
  if (!url.isValid()) return std::nullopt;
  return url;
}

}  // namespace tremvalo::command_line
