#pragma once
// A fresh folder under /tmp, removed with everything in it.
#include <stdlib.h>

#include <filesystem>

namespace tremvalo::testsupport {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/tremvalo-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

}  // namespace tremvalo::testsupport
