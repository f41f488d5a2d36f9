#pragma once
// The inputs a generated item was made from, as a row of small labelled
// thumbnails (its source, frames and references that are still in the
// library). Labels follow the kind and capabilities of the model that made
// it; with the model unknown the first group reads "Reference" and video
// references "Video Ref". A click selects the input and reveals it in the
// media panel. Main thread.
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "engine/editor/SessionTypes.h"

namespace tremvalo {

class EditorViewModel;

class GenerationReferencesStrip : public QWidget {
  Q_OBJECT
 public:
  struct Slot {
    std::string label;
    MediaAssetRef asset;
  };
  static std::vector<Slot> referenceSlots(const GenerationInput& input, const std::vector<MediaAssetRef>& library);
  static std::vector<std::string> primaryLabels(const GenerationInput& input);
  static std::string videoReferenceBaseLabel(const GenerationInput& input);

  GenerationReferencesStrip(EditorViewModel& editor, GenerationInput input, QWidget* parent = nullptr);
  const std::vector<Slot>& shownSlots() const { return slots_; }
  // Selects the slot's item as a click does.
  void open(size_t index);

 private:
  EditorViewModel& editor_;
  std::vector<Slot> slots_;
};

}  // namespace tremvalo
