#pragma once
// A panel of the editor window whose own work has not landed yet: a dark
// raised surface with the panel's name.
#include <QString>
#include <QWidget>

namespace tremvalo {

class PlaceholderPanel : public QWidget {
  Q_OBJECT
 public:
  explicit PlaceholderPanel(QString name, QWidget* parent = nullptr);
  const QString& name() const { return name_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString name_;
};

}  // namespace tremvalo
