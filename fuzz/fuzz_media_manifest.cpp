// media.json from arbitrary bytes: decoding must never crash, and whatever
// decodes must encode and decode back to the same library.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "models/MediaManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto manifest = tremvalo::decodeMediaManifest(bytes);
  if (!manifest) {
    (void)manifest.error().description();
    return 0;
  }
  auto encoded = tremvalo::encodeMediaManifest(*manifest);
  if (!encoded) std::abort();  // decoded numbers are always finite
  auto again = tremvalo::decodeMediaManifest(*encoded);
  if (!again || !(*again == *manifest)) std::abort();
  return 0;
}
