#pragma once
// The small book button that leads to the skills settings. It only draws
// and reports clicks: whoever places it connects clicked() to opening the
// settings window on its skills pane and registers it with the tour.
#include <QAbstractButton>

namespace tremvalo {

class ViewSkillsButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ViewSkillsButton(QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace tremvalo
