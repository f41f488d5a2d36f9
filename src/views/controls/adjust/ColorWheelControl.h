#pragma once
// One colour wheel of the Adjust tab: its caption, the pad and the master
// slider under it (luma gradient). It passes its values and callbacks
// straight through and keeps none itself. Main thread.
#include <functional>

#include <QLabel>
#include <QString>
#include <QWidget>

#include "views/controls/adjust/AdjustSlider.h"
#include "views/controls/adjust/ColorWheelPad.h"

namespace tremvalo {

class ColorWheelControl : public QWidget {
  Q_OBJECT
 public:
  ColorWheelControl(const QString& title, double masterLower, double masterUpper, double masterDefault,
                    QWidget* parent = nullptr);

  void setValues(double x, double y, double master);

  std::function<void(double x, double y)> onColorChanged;
  std::function<void(double x, double y)> onColorCommit;
  std::function<void(double)> onMasterChanged;
  std::function<void(double)> onMasterCommit;

  ColorWheelPad* pad() const { return pad_; }
  AdjustSlider* masterSlider() const { return master_; }
  QLabel* titleLabel() const { return title_; }

 private:
  QLabel* title_;
  ColorWheelPad* pad_;
  AdjustSlider* master_;
};

}  // namespace tremvalo
