#include "views/controls/InspectorPositionFields.h"

#include <QHBoxLayout>

#include "session/editor/EditorViewModel.h"
#include "views/controls/ClipValues.h"
#include "views/controls/ScrubbableNumberField.h"

namespace tremvalo {

namespace {

ScrubbableNumberField::Config axis(const QString& label) {
  ScrubbableNumberField::Config c;
  c.lower = -10;
  c.upper = 10;
  c.format = QStringLiteral("%.0f");
  c.dragSensitivity = 1;
  c.fieldWidth = 36;
  c.trailingLabel = label;
  return c;
}

}  // namespace

InspectorPositionFields::InspectorPositionFields(EditorViewModel& editor, QWidget* parent)
    : QWidget(parent), editor_(editor), x_(new ScrubbableNumberField(axis("X"))), y_(new ScrubbableNumberField(axis("Y"))) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addWidget(x_);
  row->addWidget(y_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  x_->onChanged = [this](double v) { editor_.applyPositions(ids_, v, std::nullopt); };
  x_->onCommit = [this](double v) { editor_.commitPositions(ids_, v, std::nullopt); };
  y_->onChanged = [this](double v) { editor_.applyPositions(ids_, std::nullopt, v); };
  y_->onCommit = [this](double v) { editor_.commitPositions(ids_, std::nullopt, v); };
}

void InspectorPositionFields::setClips(const std::vector<Clip>& clips) {
  ids_.clear();
  std::vector<double> xs, ys;
  const int64_t playhead = editor_.playheadState().timelineFrame();
  for (const Clip& c : clips) {
    ids_.push_back(c.id);
    const AnimPair corner = clipvalues::cornerAt(c, playhead);
    xs.push_back(corner.a);
    ys.push_back(corner.b);
  }
  const Timeline& canvas = editor_.activeTimeline();
  x_->setDisplayMultiplier(double(canvas.width));
  y_->setDisplayMultiplier(double(canvas.height));
  x_->setValue(clipvalues::common(xs));
  y_->setValue(clipvalues::common(ys));
}

}  // namespace tremvalo
