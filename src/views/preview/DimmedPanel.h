#pragma once
// A layer of the preview's canvas that dims what lies below and centres its
// column: the failed and offline panels (internal to the preview).
#include <QWidget>

class QPaintEvent;

namespace tremvalo {

class DimmedPanel : public QWidget {
 public:
  explicit DimmedPanel(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace tremvalo
