#pragma once
// The process-wide catalogue of generation models (main thread). Empty
// until the catalogue service loads it; lookups on an empty catalogue find
// nothing, and callers then fall back as if the model were unknown.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tremvalo {

enum class ModelKind { video, image, audio, upscale };

// The two video-to-audio edits, each served by its own catalogue model.
enum class VideoToAudioEditKind { music, sfx };

struct CatalogModel {
  std::string id;
  std::string displayName;
  ModelKind kind = ModelKind::video;
  // A video model that works on a source video (video edits).
  bool needsSourceVideo = false;
  // The image model that edits an image.
  bool editsImages = false;
  // The video-to-audio edit this model makes, if it is one.
  std::optional<VideoToAudioEditKind> videoToAudio;
  // Whole credits per request; none when the price is not known.
  std::optional<int64_t> creditsPerRequest;

  bool operator==(const CatalogModel&) const = default;
};

class ModelCatalog {
 public:
  static ModelCatalog& shared();
  static void setShared(std::unique_ptr<ModelCatalog> catalog);
  virtual ~ModelCatalog() = default;

  const std::vector<CatalogModel>& models() const { return models_; }
  void setModels(std::vector<CatalogModel> models) { models_ = std::move(models); }
  const CatalogModel* model(const std::string& id) const;
  std::map<std::string, ModelKind> byId() const;
  // The ids of every upscale model.
  std::set<std::string> upscaleIds() const;
  // The display name, or the id itself for a model not in the catalogue.
  std::string displayName(const std::string& id) const;

 private:
  std::vector<CatalogModel> models_;
};

}  // namespace tremvalo
