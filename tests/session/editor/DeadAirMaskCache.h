#pragma once
// A session visual cache whose dead-air masks the test sets by media id,
// as the speech-mask store would give them.
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "session/ports/MediaVisualCache.h"

namespace tremvalo::test {

struct MaskCache : MediaVisualCache {
  std::map<std::string, std::vector<bool>> masks;
  std::vector<float> samples_{0.5f};
  const std::vector<float>* samples(const std::string&) const override { return &samples_; }
  const std::vector<bool>* deadAirMask(const std::string& ref, const std::vector<float>*) override {
    auto it = masks.find(ref);
    return it == masks.end() ? nullptr : &it->second;
  }
};

// n windows, true in [from, to) for each run.
inline std::vector<bool> mask(size_t n, std::initializer_list<std::pair<size_t, size_t>> runs) {
  std::vector<bool> m(n, false);
  for (auto [from, to] : runs)
    for (size_t i = from; i < to && i < n; ++i) m[i] = true;
  return m;
}

}  // namespace tremvalo::test
