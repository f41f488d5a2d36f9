#pragma once
// The small pill-shaped text buttons of the interface. CapsuleButtonStyle
// is the look (variant and size); CapsuleButton draws a caller's label
// (a text, optionally after a symbol) in it, with a hover wash and a
// pressed dimming.
#include <QAbstractButton>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <optional>

#include "views/ui/AppTheme.h"

class QTimer;

namespace tremvalo {

class HoverHighlight;

struct CapsuleButtonStyle {
  enum class Variant { secondary, prominent };
  enum class Size { small, regular };

  Variant variant = Variant::secondary;
  Size size = Size::regular;
  // Replaces the accent fill of a prominent button; secondary ignores it.
  std::optional<QBrush> fill;

  const AppTheme::Metrics::CapsuleMetrics& metrics() const;
  QFont font() const;
  QColor labelColor() const;
  QBrush background() const;

  bool operator==(const CapsuleButtonStyle&) const = default;
};

class CapsuleButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CapsuleButton(const QString& text, CapsuleButtonStyle style = {},
                         QWidget* parent = nullptr);

  const CapsuleButtonStyle& capsuleStyle() const { return style_; }
  void setCapsuleStyle(CapsuleButtonStyle style);
  // A kit symbol drawn before the text in the label colour; empty for none.
  const QString& symbol() const { return symbol_; }
  void setSymbol(const QString& name);

  // A small spinning indicator before the text (in place of the symbol),
  // turning while the button is shown.
  bool isBusy() const { return busy_; }
  void setBusy(bool busy);

  // The hover wash over the capsule.
  const HoverHighlight& hover() const { return *hover_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  qreal labelWidth() const;

  CapsuleButtonStyle style_;
  QString symbol_;
  HoverHighlight* hover_;
  bool busy_ = false;
  int spinnerPhase_ = 0;  // twelfths of a turn
  QTimer* spinner_ = nullptr;
};

}  // namespace tremvalo
