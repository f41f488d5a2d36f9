#pragma once
// Catalogue entries the tests install in-process (the program's catalogue
// stays empty): one builder per kind, capabilities adjusted by the caller.
#include <functional>
#include <string>
#include <vector>

#include "engine/generation/ModelCatalog.h"

namespace tremvalo::testing {

inline CatalogEntry catalogEntry(std::string id, std::string name, CatalogEntry::UICapabilities caps) {
  CatalogEntry e;
  e.id = std::move(id);
  e.displayName = std::move(name);
  e.kind = static_cast<CatalogEntry::Kind>(caps.index());
  e.responseShape = static_cast<CatalogEntry::ResponseShape>(caps.index());
  e.uiCapabilities = std::move(caps);
  return e;
}

inline CatalogEntry videoEntry(std::string id, std::string name, std::function<void(VideoCaps&)> adjust = {}) {
  VideoCaps caps;
  caps.durations = {5, 10};
  caps.aspectRatios = {"16:9", "9:16"};
  if (adjust) adjust(caps);
  return catalogEntry(std::move(id), std::move(name), caps);
}

inline CatalogEntry imageEntry(std::string id, std::string name, std::function<void(ImageCaps&)> adjust = {}) {
  ImageCaps caps;
  caps.aspectRatios = {"1:1"};
  caps.maxImages = 4;
  caps.supportsImageReference = true;
  if (adjust) adjust(caps);
  return catalogEntry(std::move(id), std::move(name), caps);
}

inline CatalogEntry audioEntry(std::string id, std::string name, std::string category,
                               std::function<void(AudioCaps&)> adjust = {}) {
  AudioCaps caps;
  caps.category = std::move(category);
  if (adjust) adjust(caps);
  return catalogEntry(std::move(id), std::move(name), caps);
}

inline CatalogEntry upscaleEntry(std::string id, std::string name, std::vector<std::string> types = {"video", "image"}) {
  UpscaleCaps caps;
  caps.speed = "Fast";
  caps.supportedTypes = std::move(types);
  return catalogEntry(std::move(id), std::move(name), caps);
}

// Installs the entries for the life of the object, then empties the
// catalogue again.
struct InstalledCatalog {
  explicit InstalledCatalog(const std::vector<CatalogEntry>& entries) { ModelCatalog::shared().fill(entries); }
  ~InstalledCatalog() { ModelCatalog::shared().clear(); }
  InstalledCatalog(const InstalledCatalog&) = delete;
  InstalledCatalog& operator=(const InstalledCatalog&) = delete;
};

}  // namespace tremvalo::testing
