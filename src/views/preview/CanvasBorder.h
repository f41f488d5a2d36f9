#pragma once
// The faint line around a zoomed-out canvas in the preview; lets the
// pointer through (internal to the preview).
#include <QPointer>
#include <QWidget>

class QPaintEvent;

namespace tremvalo {

class EditorViewModel;

class CanvasBorder : public QWidget {
 public:
  CanvasBorder(EditorViewModel& editor, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QPointer<EditorViewModel> editor_;
};

}  // namespace tremvalo
