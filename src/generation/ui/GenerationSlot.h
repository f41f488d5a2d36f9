#pragma once
// The generation slot under the media tab's library: while the session's
// showGenerationPanel is on it holds the catalogue-driven GenerationView
// when the model catalogue can serve it, else the compact generator. It
// may take the media panel's height less 120 (at least 0). Leaving the
// slot discards the panel and its view state. Main thread.
#include <QPointer>
#include <QWidget>

namespace tremvalo {

class EditorViewModel;

class GenerationSlot : public QWidget {
  Q_OBJECT
 public:
  // `heightSource` is the media panel whose height bounds the slot.
  GenerationSlot(EditorViewModel& session, QWidget* heightSource, QWidget* parent = nullptr);

  // The panel shown now, none while the slot is empty.
  QWidget* panel() const { return panel_; }
  double maxPanelHeight() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();

  EditorViewModel* session_;
  QPointer<QWidget> heightSource_;
  QPointer<QWidget> panel_;
  bool showsCatalogPanel_ = false;
};

}  // namespace tremvalo
