/*
 * Stacks a caption, a pad and a slider in one centred column and joins them to a single set of
 * callbacks. Values go down through setValues(), and user input comes back up through the four
 * lambdas set in the constructor.
 */
#include "views/controls/adjust/ColorWheelControl.h"

#include <QVBoxLayout>

#include "views/controls/InspectorKit.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {

ColorWheelControl::ColorWheelControl(const QString& title, double masterLower, double masterUpper,
                                     double masterDefault, QWidget* parent)
    : QWidget(parent) {
  // The layout belongs to this widget, so the children added to it become its own and are deleted
  // with it, though they are created without a parent.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  // The caption as written (not upper-cased), in the section-title style.
  title_ = inspectorLabel(title, 9, AppTheme::FontWeight::semibold, AppTheme::Text::muted());
  QFont font = title_->font();
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
  title_->setFont(font);
  column->addWidget(title_, 0, Qt::AlignHCenter);
  pad_ = new ColorWheelPad;
  column->addWidget(pad_, 0, Qt::AlignHCenter);
  master_ = new AdjustSlider;
  // The slider would otherwise stretch; this keeps it as wide as the pad above.
  master_->setFixedWidth(ColorWheelPad::kSize);
  master_->setRange(masterLower, masterUpper);
  master_->setDefaultValue(masterDefault);
  const auto& luma = AppTheme::Slider::lumaGradient();
  master_->setGradient(std::vector<QColor>{luma[0], luma[1]});
  column->addWidget(master_, 0, Qt::AlignHCenter);

  // The outer callback is looked up at each event, so it can be assigned or replaced after
  // construction.
  pad_->onChanged = [this](double x, double y) {
    if (onColorChanged) onColorChanged(x, y);
  };
  pad_->onCommit = [this](double x, double y) {
    if (onColorCommit) onColorCommit(x, y);
  };
  master_->onChanged = [this](double v) {
    if (onMasterChanged) onMasterChanged(v);
  };
  master_->onCommit = [this](double v) {
    if (onMasterCommit) onMasterCommit(v);
  };
}

void ColorWheelControl::setValues(double x, double y, double master) {
  pad_->setPoint(x, y);
  master_->setValue(master);
}

}  // namespace tremvalo
