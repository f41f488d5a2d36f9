#pragma once
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <array>

namespace tremvalo::agent::panel {

// Three dots, one lit, stepping every 280 ms with 250 ms fades; each
// indicator has its own timer, started when it is shown.
class ThinkingDots : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTickMs = 280;
  static constexpr int kFadeMs = 250;
  explicit ThinkingDots(QWidget* parent = nullptr);
  int phase() const { return phase_; }
  double dotOpacity(int index) const { return opacity_[size_t(index)]; }
  bool isTicking() const { return timer_.isActive(); }
  QSize sizeHint() const override { return {25, 12}; }

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void tick();
  int phase_ = 0;
  std::array<double, 3> opacity_{1.0, 0.25, 0.25};
  std::array<double, 3> from_{};
  QTimer timer_;
  QVariantAnimation fade_;
};

}  // namespace tremvalo::agent::panel
