#pragma once
// A main() for test programs that need an application object and must never
// see the user's folders, preferences, keychain or session bus: HOME and the
// XDG folders (TMPDIR too when asked) point into one temporary folder for
// the whole run, which child processes inherit, and the folder is removed
// afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QtGlobal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tremvalo::testsupport {

struct Isolation {
  const char* prefix = "tremvalo-test-env";
  bool isolateTmpdir = false;
  bool dropSessionBus = false;  // no DBUS_SESSION_BUS_ADDRESS
  bool dropDataDirs = false;    // no XDG_DATA_DIRS
};

template <class Application>
int runIsolated(int argc, char** argv, const Isolation& isolation,
                const std::function<void()>& withApplication = {}) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string root = (std::filesystem::temp_directory_path() / (std::string(isolation.prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(root.data())) return 2;
  std::vector<const char*> names = {"HOME",           "XDG_DATA_HOME",  "XDG_CACHE_HOME",
                                    "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
  if (isolation.isolateTmpdir) names.push_back("TMPDIR");
  for (const char* name : names) {
    const std::string folder = root + "/" + name;
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    ::setenv(name, folder.c_str(), 1);
  }
  if (isolation.dropSessionBus) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (isolation.dropDataDirs) ::unsetenv("XDG_DATA_DIRS");
  int result;
  {
    Application app(argc, argv);
    if (withApplication) withApplication();
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return result;
}

}  // namespace tremvalo::testsupport
