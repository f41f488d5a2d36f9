#pragma once
// The process-wide catalogue of generation models: one list per kind in
// the order models are preferred, and an index by model id. Start-up
// creates it empty and nothing in the program fills it, so every lookup
// finds nothing and model names fall back to their ids; fill() exists for
// a source of entries (and for tests). Each list and the index notify on
// their own, only when they change. Main thread.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QObject>

#include "engine/generation/ModelConfigs.h"

namespace tremvalo {

// The typed value of one model; every case carries its catalogue entry.
struct ModelKind {
  std::variant<VideoModelConfig, ImageModelConfig, AudioModelConfig, UpscaleModelConfig> config;

  const CatalogEntry& entry() const;
  CatalogEntry::Kind kind() const { return static_cast<CatalogEntry::Kind>(config.index()); }
  bool operator==(const ModelKind&) const = default;
};

class ModelCatalog : public QObject {
  Q_OBJECT
 public:
  static ModelCatalog& shared();

  const std::vector<VideoModelConfig>& video() const { return video_; }
  const std::vector<ImageModelConfig>& image() const { return image_; }
  const std::vector<AudioModelConfig>& audio() const { return audio_; }
  const std::vector<UpscaleModelConfig>& upscale() const { return upscale_; }
  const std::map<std::string, ModelKind>& byId() const { return byId_; }
  bool isLoaded() const { return isLoaded_; }
  const std::optional<std::string>& lastError() const { return lastError_; }

  // Replaces the catalogue with these entries: each goes to the list of its
  // kind, in the given order, with its own capability record; a later
  // entry with an id already taken is left out. Marks the catalogue loaded.
  void fill(const std::vector<CatalogEntry>& entries);
  // Back to the state of start-up: empty, not loaded, no error.
  void clear();
  void setLastError(std::optional<std::string> error);

 signals:
  void videoChanged();
  void imageChanged();
  void audioChanged();
  void upscaleChanged();
  void byIdChanged();
  void isLoadedChanged();
  void lastErrorChanged();

 private:
  ModelCatalog() = default;
  void assign(std::vector<VideoModelConfig> video, std::vector<ImageModelConfig> image,
              std::vector<AudioModelConfig> audio, std::vector<UpscaleModelConfig> upscale,
              std::map<std::string, ModelKind> byId, bool loaded);

  std::vector<VideoModelConfig> video_;
  std::vector<ImageModelConfig> image_;
  std::vector<AudioModelConfig> audio_;
  std::vector<UpscaleModelConfig> upscale_;
  std::map<std::string, ModelKind> byId_;
  bool isLoaded_ = false;
  std::optional<std::string> lastError_;
};

namespace ModelRegistry {
// The model's display name, or the id itself for a model not catalogued.
std::string displayName(const std::string& modelId);
}  // namespace ModelRegistry

}  // namespace tremvalo
