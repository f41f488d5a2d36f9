#pragma once
// What the inspector shows with nothing selected: the project's name,
// location and length, and three menus that set the canvas resolution,
// frame rate and aspect ratio, each choice one step "Change Project
// Settings" through the session. Main thread.
#include "core/models/Clip.h"
#include "core/models/MediaAsset.h"
#include "engine/editor/SessionTypes.h"
#include "session/editor/EditorViewModel.h"
#include "views/inspector/InspectorPane.h"

namespace tremvalo {

class InspectorView;

class MenuMetadataRow;
class PlainMetadataRow;

class ProjectSettingsPane : public InspectorPane {
  Q_OBJECT
 public:
  explicit ProjectSettingsPane(EditorViewModel& editor, QWidget* parent = nullptr);
  void refresh() override;

  PlainMetadataRow* nameRow() const { return name_; }
  PlainMetadataRow* pathRow() const { return path_; }
  PlainMetadataRow* durationRow() const { return duration_; }
  MenuMetadataRow* resolutionRow() const { return resolution_; }
  MenuMetadataRow* frameRateRow() const { return frameRate_; }
  MenuMetadataRow* aspectRow() const { return aspect_; }

 private:
  EditorViewModel& editor_;
  PlainMetadataRow* name_ = nullptr;
  PlainMetadataRow* path_ = nullptr;
  PlainMetadataRow* duration_;
  MenuMetadataRow* resolution_;
  MenuMetadataRow* frameRate_;
  MenuMetadataRow* aspect_;
};

}  // namespace tremvalo
