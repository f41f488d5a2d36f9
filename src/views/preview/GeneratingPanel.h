#pragma once
// The generating panel of the preview's canvas: the request's reference
// picture, blurred, behind the dimming (internal to the preview).
#include <QImage>

#include "views/preview/DimmedPanel.h"

namespace tremvalo {

class GeneratingPanel : public DimmedPanel {
 public:
  explicit GeneratingPanel(QWidget* parent = nullptr);
  const QImage& backdrop() const { return backdrop_; }
  void setBackdrop(QImage image);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QImage backdrop_;
};

}  // namespace tremvalo
