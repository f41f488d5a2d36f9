#pragma once
#include <QAbstractButton>
#include <QWidget>

namespace tremvalo::agent::panel {

// A plain button showing one kit symbol: no bezel, never takes focus.
class SymbolButton : public QAbstractButton {
  Q_OBJECT
 public:
  SymbolButton(QString symbol, int size, QFont::Weight weight, QColor color, QSize frame, QWidget* parent = nullptr);
  const QString& symbol() const { return symbol_; }
  void setSymbol(const QString& symbol);
  void setColor(const QColor& color);
  void setRotation(double degrees);
  QSize sizeHint() const override { return frame_; }

 protected:
  void paintEvent(QPaintEvent*) override;

  QString symbol_;
  int size_;
  QFont::Weight weight_;
  QColor color_;
  QSize frame_;
  double rotation_ = 0;
};

}  // namespace tremvalo::agent::panel
