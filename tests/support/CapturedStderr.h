#pragma once
// Everything written to standard error (file descriptor 2, so C, C++ and Qt
// writers alike) while a callable runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryFile>
#include <string>

namespace tremvalo::testsupport {

template <class F>
std::string capturedStderr(F fn) {
  QTemporaryFile file;
  EXPECT_TRUE(file.open());
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file.handle(), STDERR_FILENO);
  fn();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  file.seek(0);
  return file.readAll().toStdString();
}

}  // namespace tremvalo::testsupport
