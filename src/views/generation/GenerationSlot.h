#pragma once
// The generation slot under the media tab's library: while the session's
// showGenerationPanel is on it holds the catalogue-driven GenerationView
// when the model catalogue can serve it, else the compact generator. It
// may take the media panel's height less 120 (at least 0). The panel
// enters by sliding up from the slot's bottom edge while fading in, and
// leaves the same way; leaving discards the panel and its view state.
// Main thread.
#include <QPointer>
#include <QWidget>

namespace tremvalo {

class EditorViewModel;
class PresenceAnimation;

class GenerationSlot : public QWidget {
  Q_OBJECT
 public:
  // `heightSource` is the media panel whose height bounds the slot.
  GenerationSlot(EditorViewModel& session, QWidget* heightSource, QWidget* parent = nullptr);

  // The panel shown now, none while the slot is empty or only the panel
  // that was closed is still on its way out.
  QWidget* panel() const { return panel_; }
  double maxPanelHeight() const;
  // 0 gone, 1 fully in.
  qreal presence() const;
  bool isAnimating() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void follow();
  // The panel's own height at the slot's width, within its limits.
  int panelHeight() const;
  void arrange();
  void discardLeaving();

  EditorViewModel* session_;
  QPointer<QWidget> heightSource_;
  QPointer<QWidget> panel_;
  QPointer<QWidget> leaving_;  // the closed panel while it slides out
  PresenceAnimation* presence_;
  bool showsCatalogPanel_ = false;
};

}  // namespace tremvalo
