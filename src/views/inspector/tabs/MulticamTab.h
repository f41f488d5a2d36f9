#pragma once
// The read-only list of a multicam group's members: what each carries
// (picture, sound or both), its angle label, the master's star, and how
// well it is synced to the master. Shows nothing once the group is gone.
// Main thread.
#include <string>

#include "core/models/Clip.h"
#include "core/models/MediaAsset.h"
#include "core/models/MulticamSource.h"
#include "engine/editor/SessionTypes.h"
#include "session/editor/EditorViewModel.h"
#include "views/inspector/InspectorPane.h"

namespace tremvalo {

class InspectorView;

class MulticamTab : public InspectorPane {
  Q_OBJECT
 public:
  MulticamTab(EditorViewModel& editor, std::string groupId, QWidget* parent = nullptr);
  void refresh() override;

  // "+1.23s · 87%" and its tooltip, for a usable sync.
  static QString syncText(const MulticamSource::SyncMap& sync);
  static QString syncTooltip(const MulticamSource::SyncMap& sync);

 private:
  void build();
  EditorViewModel& editor_;
  std::string groupId_;
  std::optional<MulticamSource> shown_;
  QWidget* content_ = nullptr;
};

}  // namespace tremvalo
