#pragma once
// The colour control of the inspector panels: a small swatch that, when
// clicked, opens the one shared colour dialog on its colour. Colours the
// user then picks go to the field that opened the dialog last, and only to
// it; the field never writes a colour itself, its owner applies and
// records what it is handed. The dialog stays open beside the window
// (non-modal). Main thread.
#include <functional>

#include <QAbstractButton>
#include <QColor>
#include <QColorDialog>
#include <QObject>
#include <QPointer>

namespace tremvalo {

// The one shared colour dialog and the field that owns it.
class ColorPanelBridge : public QObject {
  Q_OBJECT
 public:
  static ColorPanelBridge& shared();

  // Hands the dialog to a field: its callback replaces the previous
  // field's, the opacity slider follows supportsOpacity, and the dialog
  // shows `initial` (black when it is not a valid colour) without that
  // reaching the callback.
  void activate(const QColor& initial, bool supportsOpacity, std::function<void(const QColor&)> onChange);
  QColorDialog* dialog() const { return dialog_; }
  // How many of the dialog's own announcements were dropped.
  int droppedEchoes() const { return droppedEchoes_; }

 private:
  ColorPanelBridge();
  void colorChanged(const QColor& color);

  std::function<void(const QColor&)> onChange_;
  bool suppressing_ = false;  // while activate() sets the dialog up
  int droppedEchoes_ = 0;
  QPointer<QColorDialog> dialog_;
};

class ColorField : public QAbstractButton {
  Q_OBJECT
 public:
  ColorField(QColor displayColor, std::function<void(const QColor&)> onUserChange, bool supportsOpacity,
             QWidget* parent = nullptr);
  // Only redraws the swatch; an open dialog keeps its colour.
  void setDisplayColor(const QColor& color);
  const QColor& displayColor() const { return displayColor_; }
  QSize sizeHint() const override { return QSize(24, 14); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor displayColor_;
  std::function<void(const QColor&)> onUserChange_;
  bool supportsOpacity_;
};

}  // namespace tremvalo
