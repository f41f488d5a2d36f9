/*
 * Holds the process's model lists and id index, and tells listeners which of them changed. fill()
 * builds complete new containers off to the side, and clear() passes empty ones; both hand them to
 * assign(), which compares, stores and signals field by field. ModelRegistry reads the index of
 * the same shared instance.
 */
#include "engine/generation/ModelCatalog.h"

namespace tremvalo {

const CatalogEntry& ModelKind::entry() const {
  // The explicit reference return type matters: a deduced one would copy the entry, and entry()
  // would return a reference to a dead temporary.
  return std::visit([](const auto& c) -> const CatalogEntry& { return c.entry; }, config);
}

ModelCatalog& ModelCatalog::shared() {
  // Never deleted, so no destructor runs at exit while other objects may still refer to it.
  static ModelCatalog* catalog = new ModelCatalog;  // lives as long as the process
  return *catalog;
}

void ModelCatalog::fill(const std::vector<CatalogEntry>& entries) {
  std::vector<VideoModelConfig> video;
  std::vector<ImageModelConfig> image;
  std::vector<AudioModelConfig> audio;
  std::vector<UpscaleModelConfig> upscale;
  std::map<std::string, ModelKind> byId;
  for (const CatalogEntry& e : entries) {
    // The first entry with an id wins, in its list as well as in the index, so the two hold the
    // same models.
    if (byId.contains(e.id)) continue;
    ModelKind kind;
    if (const auto* c = std::get_if<VideoCaps>(&e.uiCapabilities)) {
      video.push_back({e, *c});
      kind.config = video.back();
    } else if (const auto* c = std::get_if<ImageCaps>(&e.uiCapabilities)) {
      image.push_back({e, *c});
      // The index keeps its own copy, so growth of the list's vector can't invalidate it.
      kind.config = image.back();
    } else if (const auto* c = std::get_if<AudioCaps>(&e.uiCapabilities)) {
      audio.push_back({e, *c});
      kind.config = audio.back();
    } else if (const auto* c = std::get_if<UpscaleCaps>(&e.uiCapabilities)) {
      upscale.push_back({e, *c});
      kind.config = upscale.back();
    }
    byId.emplace(e.id, std::move(kind));
  }
  assign(std::move(video), std::move(image), std::move(audio), std::move(upscale), std::move(byId), true);
}

void ModelCatalog::clear() {
  assign({}, {}, {}, {}, {}, false);
  setLastError(std::nullopt);
}

void ModelCatalog::setLastError(std::optional<std::string> error) {
  if (lastError_ == error) return;
  lastError_ = std::move(error);
  emit lastErrorChanged();
}

void ModelCatalog::assign(std::vector<VideoModelConfig> video, std::vector<ImageModelConfig> image,
                          std::vector<AudioModelConfig> audio, std::vector<UpscaleModelConfig> upscale,
                          std::map<std::string, ModelKind> byId, bool loaded) {
  // A field is stored before its signal goes out, but the fields after it are still the old ones
  // then: a listener to videoChanged that reads byId() sees the previous index. isLoaded comes
  // last, when all the lists and the index are in place.
  auto set = [this](auto& field, auto value, void (ModelCatalog::*changed)()) {
    if (field == value) return;
    field = std::move(value);
    emit(this->*changed)();
  };
  set(video_, std::move(video), &ModelCatalog::videoChanged);
  set(image_, std::move(image), &ModelCatalog::imageChanged);
  set(audio_, std::move(audio), &ModelCatalog::audioChanged);
  set(upscale_, std::move(upscale), &ModelCatalog::upscaleChanged);
  set(byId_, std::move(byId), &ModelCatalog::byIdChanged);
  set(isLoaded_, loaded, &ModelCatalog::isLoadedChanged);
}

std::string ModelRegistry::displayName(const std::string& modelId) {
  const auto& index = ModelCatalog::shared().byId();
  auto it = index.find(modelId);
  return it == index.end() ? modelId : it->second.entry().displayName;
}

}  // namespace tremvalo
