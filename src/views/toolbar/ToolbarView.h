#pragma once
// The row of editing controls above the timeline: undo and redo, the
// pointer and razor tools, cutting at the playhead, adding a title and the
// timeline zoom.
//
// It keeps no state of its own: what it shows (the current tool, the zoom
// and whether the zoom can go further) follows the session's change
// signals, and every control calls the session, except Undo and Redo,
// which go to the window's Edit commands so that a focused text field gets
// them first, as the menu's do. It handles no keys; the tooltips only name
// the editor's shortcuts. Main thread.
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "core/models/TextStyle.h"
#include "session/editor/EditorViewModel.h"

class QSlider;

namespace tremvalo {

class HoverHighlight;

// A 24 x 24 borderless button whose label is a kit symbol or a glyph of
// text, over a rounded hover wash.
class ToolbarButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kSize = 24;
  static constexpr qreal kCornerRadius = 6;

  struct Label {
    QString symbol;  // a kit symbol name; empty for a text glyph
    int symbolSize = 13;
    QString glyph;
    QFont font;  // of the glyph
  };

  ToolbarButton(Label label, QColor color, const QString& help, QWidget* parent = nullptr);

  const Label& label() const { return label_; }
  // Drawn while the button is enabled, and also while disabled unless a
  // disabled colour is set.
  void setLabelColor(const QColor& color);
  void setDisabledLabelColor(const QColor& color);
  // The colour the label is drawn in now.
  QColor labelColor() const;
  HoverHighlight& highlight() const { return *highlight_; }

  QSize sizeHint() const override { return {kSize, kSize}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent* event) override;

 private:
  Label label_;
  QColor color_;
  std::optional<QColor> disabledColor_;
  HoverHighlight* highlight_;
};

class ToolbarView : public QWidget {
  Q_OBJECT

 public:
  enum class Control { undo, redo, pointer, razor, split, trimStart, trimEnd, addText, zoomOut, zoomIn };
  static constexpr std::array<Control, 10> kAllControls = {
      Control::undo,      Control::redo,    Control::pointer, Control::razor,   Control::split,
      Control::trimStart, Control::trimEnd, Control::addText, Control::zoomOut, Control::zoomIn};

  // The window commands Undo and Redo send, to whatever answers them first.
  enum class StandardAction { undo, redo };
  using SendAction = std::function<void(StandardAction)>;

  static constexpr double kMaxZoomScale = 40;
  static constexpr double kZoomStep = 1.25;
  // Positions of the zoom slider between its two ends.
  static constexpr int kSliderSteps = 10000;

  ToolbarView(EditorViewModel& editor, SendAction sendAction, QWidget* parent = nullptr);

  ToolbarButton* button(Control control) const { return buttons_[static_cast<size_t>(control)]; }
  // Over the natural logarithm of the zoom, from that of the smallest zoom
  // to that of 40, in kSliderSteps steps.
  QSlider* zoomSlider() const { return slider_; }

  // What the Add Text control adds: white bold Helvetica at 96, centred,
  // with a soft shadow.
  static TextStyle titleStyle();

 private:
  ToolbarButton* toolbarButton(const QString& symbol, const QString& help, std::function<void()> action);
  ToolbarButton* toolModeButton(const QString& symbol, ToolMode mode, const QString& help);
  ToolbarButton* bracketButton(const QString& glyph, const QString& help, std::function<void()> action);
  ToolbarButton* textGlyphButton(const QString& glyph, const QString& help, std::function<void()> action);
  ToolbarButton* zoomButton(const QString& symbol, const QString& help, std::function<void()> action);
  ToolbarButton* finish(ToolbarButton* button, std::function<void()> action);
  QSlider* makeZoomSlider();

  // The requested zoom kept within [minZoomScale, 40].
  void setZoomScale(double requested);
  void sliderMoved(int position);
  void send(StandardAction action) const;
  // Brings every control in line with the session.
  void refresh();

  QPointer<EditorViewModel> editor_;
  SendAction sendAction_;
  std::array<ToolbarButton*, kAllControls.size()> buttons_{};
  QSlider* slider_ = nullptr;
};

}  // namespace tremvalo
