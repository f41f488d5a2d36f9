#pragma once
// The visual search index as the session sees it. The default indexes nothing.
#include <functional>
#include <vector>

#include "engine/editor/SessionTypes.h"

namespace tremvalo {

class SearchIndexCoordinator {
 public:
  virtual ~SearchIndexCoordinator() = default;
  virtual void setAssetsProvider(std::function<std::vector<MediaAssetRef>()> provider) {}
  // Queues one item for visual indexing; returns at once.
  virtual void schedule(const MediaAssetRef& asset) {}
};

}  // namespace tremvalo
