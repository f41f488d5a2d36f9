#pragma once
// The look and frame keeping shared by the settings, help and feedback
// windows: a dark top-level window that is made once and kept, whose
// content is replaced wholesale on every showing (so nothing transient of
// the previous content survives), and whose frame is remembered in the
// user defaults under an autosave name when it has one.
//
// Main thread.
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace tremvalo {

class PanelWindow : public QWidget {
  Q_OBJECT

 public:
  // An empty autosave name keeps no frame.
  PanelWindow(const QString& title, const QString& autosaveName, QSize contentSize, QSize minimumSize);

  // Takes `root` as the whole content; the previous root is deleted.
  void setRoot(QWidget* root);
  QWidget* root() const { return root_; }
  // Shows the window, makes it active and raises it.
  void present();
  void centreOnScreen();
  const QString& autosaveName() const { return autosaveName_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void saveFrame();

  QString autosaveName_;
  QVBoxLayout* layout_;
  QPointer<QWidget> root_;
  bool restored_ = false;
};

}  // namespace tremvalo
