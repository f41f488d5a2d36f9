/*
 * Runs shell commands that make and measure test files, keeps those files in a folder that lives
 * as long as its owner, and turns a coroutine task into a plain value. A test usually creates a
 * TempDir, fills it through sh and waits for the code under test with finished. That wait keeps
 * the event loop running, so work posted to the calling thread can go on.
 */
#pragma once
// Fixtures made at test time with espeak-ng, sox and ffmpeg, and a wait
// for main-thread tasks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtTest/QTest>
#include <filesystem>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace tremvalo::testing {

inline bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::string output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  return out;
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "tremvalo-fixture-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

template <class T>
T finished(QCoro::Task<T> task, int timeoutMs = 120000) {
  std::optional<T> result;
  auto done = task.then([&result](T value) { result.emplace(std::move(value)); });
  // The continuation writes into `result` on this stack frame. Returning after a timeout would
  // leave it a dangling reference, so the process aborts.
  if (!QTest::qWaitFor([&] { return result.has_value(); }, timeoutMs)) std::abort();
  return std::move(*result);
}

}  // namespace tremvalo::testing
