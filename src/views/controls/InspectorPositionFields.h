#pragma once
// The X and Y fields that move clips on the canvas: the top-left corner of
// their boxes at the playhead, in whole pixels of the active timeline's
// canvas, while the model keeps unrounded fractions. A drag moves the
// clips live; its end, or a typed value, is one step "Change Position".
// Main thread.
#include <string>
#include <vector>

#include <QWidget>

#include "core/models/Clip.h"

namespace tremvalo {

class EditorViewModel;
class ScrubbableNumberField;

class InspectorPositionFields : public QWidget {
  Q_OBJECT
 public:
  explicit InspectorPositionFields(EditorViewModel& editor, QWidget* parent = nullptr);

  // The clips shown and moved, in the order given.
  void setClips(const std::vector<Clip>& clips);
  ScrubbableNumberField* xField() const { return x_; }
  ScrubbableNumberField* yField() const { return y_; }

 private:
  EditorViewModel& editor_;
  std::vector<std::string> ids_;
  ScrubbableNumberField* x_;
  ScrubbableNumberField* y_;
};

}  // namespace tremvalo
