#pragma once
// Fixture helpers for tests that make media with command-line tools
// (espeak-ng, sox, ffmpeg), and results a test hands to a waiting task.
#include <stdlib.h>

#include <QPromise>
#include <QtTest/QTest>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace tremvalo::testing {

// Runs a shell command quietly; true when it succeeded.
inline bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A command's standard output.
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

// Tasks that wait until the test gives each of them its result.
template <class T>
struct ManualResults {
  int calls = 0;
  std::vector<std::shared_ptr<QPromise<T>>> pending;

  QCoro::Task<T> next() {
    ++calls;
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    pending.push_back(promise);
    auto future = promise->future();
    co_return co_await future;
  }
  // Finishes the i-th task and lets its continuations run.
  void finish(size_t i, T value) {
    pending[i]->addResult(std::move(value));
    pending[i]->finish();
    QTest::qWait(20);
  }
};

}  // namespace tremvalo::testing
