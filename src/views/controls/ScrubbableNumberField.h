#pragma once
// The compact number control of every inspector panel: a right-aligned
// number that changes while the pointer is dragged across it and turns
// into a text field when clicked. It owns no project data: its user sets
// the value, applies onChanged live (no undo) and records one undo step in
// onCommit, so a whole drag or one typed entry is one step.
//
//   press ── moved > 3 px ──> scrubbing ── release ──> onCommit(live value)
//     └──── released within 3 px ──> editing ── Return / focus out ──> onCommit(typed)
//                                       └────── Escape ──> nothing
//
// An absent value (clips that differ) shows "—" and does not scrub; a
// click still opens an empty text field. Numbers are printed in the C
// locale. Main thread only.
#include <functional>
#include <optional>

#include <QLineEdit>
#include <QString>
#include <QWidget>

namespace tremvalo {

// The drag-sensitive area under the number: raw mouse events in window
// coordinates, the modifier keys, and the horizontal-resize cursor. It
// never takes keyboard focus.
class ScrubArea : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kDeadZone = 3;  // pixels; a press that moved no more is a click

  explicit ScrubArea(QWidget* parent = nullptr);

  bool canScrub = true;
  std::function<void()> onDragStart;
  std::function<void(double dx, Qt::KeyboardModifiers modifiers)> onDragChanged;
  std::function<void()> onDragEnd;
  std::function<void()> onClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  double dragStartWindowX_ = 0;
  bool pressed_ = false;
  bool isDragging_ = false;
};

class ScrubbableNumberField : public QWidget {
  Q_OBJECT
 public:
  struct Config {
    double lower = 0;
    double upper = 1;
    double displayMultiplier = 1;  // shown = model × this; 0 counts as 1 when dividing
    QString format = QStringLiteral("%.0f");
    QString valueSuffix;
    double dragSensitivity = 1;  // display units per pixel of drag
    int fieldWidth = 50;
    QString trailingLabel;
    std::function<std::optional<QString>(double)> displayTextOverride;
  };

  // Whole display units over [lower, upper] in model units, shown as the
  // model value × multiplier with `suffix` (a size in pt, a percentage).
  static Config wholeNumbers(double lower, double upper, double multiplier, QString suffix);

  explicit ScrubbableNumberField(Config config, QWidget* parent = nullptr);

  // The value in model units; none for a mixed selection. While a scrub
  // runs, outside changes do not move the shown number.
  void setValue(std::optional<double> value);
  const std::optional<double>& value() const { return value_; }

  std::function<void(double)> onChanged;
  std::function<void(double)> onCommit;

  QString displayText() const;
  // What the text field opens with: the number without its suffix.
  QString editingText() const;
  bool isEditing() const { return isEditing_; }
  bool isDragging() const { return isDragging_; }
  double liveValue() const { return liveValue_; }
  ScrubArea* scrubArea() const { return scrub_; }
  QLineEdit* editor() const { return editor_; }
  const Config& config() const { return config_; }
  // The canvas size of the position fields follows the active timeline.
  void setDisplayMultiplier(double multiplier);

  // A typed entry in model units, clamped into [lower, upper]; none for
  // anything but a plain decimal number (words, hexadecimal, a number too
  // large for a double) and for results that are not finite.
  static std::optional<double> parseTypedValue(const QString& text, const Config& config);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  double sourceValue() const;
  QString formatted(double modelValue) const;
  double divisor() const { return config_.displayMultiplier == 0 ? 1 : config_.displayMultiplier; }
  QRectF valueRect() const;
  void beginEditing();
  void finishEditing(bool commit);
  void dragStarted();
  void dragChanged(double dx, Qt::KeyboardModifiers modifiers);
  void dragEnded();
  void syncScrubArea();

  Config config_;
  std::optional<double> value_;
  bool isEditing_ = false;
  bool isDragging_ = false;
  double dragStartValue_ = 0;
  double liveValue_ = 0;
  ScrubArea* scrub_;
  QLineEdit* editor_;
};

}  // namespace tremvalo
