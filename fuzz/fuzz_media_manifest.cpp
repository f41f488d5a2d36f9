// media.json from arbitrary bytes: decoding must never crash, whatever
// decodes must encode and decode back to the same library, and the bytes
// read the same from a Json tree as from the document files are opened
// with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/models/FileCoding.h"
#include "core/models/MediaManifest.h"

namespace {

void expectSameAsTree(std::string_view bytes) {
  using namespace tremvalo;
  auto document = json::Document::parse(bytes);
  auto tree = json::parse(bytes);
  if (bool(document) != bool(tree)) std::abort();
  if (!document) {
    if (document.error().description() != tree.error().description()) std::abort();
    return;
  }
  auto a = decoding::decodeMediaManifestRoot(document->root());
  auto b = decoding::decodeMediaManifestRoot(json::View(*tree));
  if (bool(a) != bool(b)) std::abort();
  if (a ? !(*a == *b) : a.error().description() != b.error().description()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  expectSameAsTree(bytes);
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
