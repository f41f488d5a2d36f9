#pragma once
// A token store held in memory: what the tests and benchmarks give an
// account or a provider instead of the desktop's secret service.
#include <optional>
#include <string>

#include "core/platform/secrets/TremvaloKeychain.h"

namespace tremvalo::testsupport {

struct MemoryStore : TokenStore {
  std::optional<std::string> stored;
  QCoro::Task<std::optional<std::string>> loadToken() override { co_return stored; }
  QCoro::Task<SaveResult> saveToken(std::string token) override {
    stored = token;
    co_return SaveResult{true, false, {}};
  }
  QCoro::Task<> clearToken() override {
    stored.reset();
    co_return;
  }
};

}  // namespace tremvalo::testsupport
