#pragma once
// The row of text tabs at the top of the inspector. It draws the titles it
// is given, underlines the selected one and reports clicks; its owner
// decides what a click means and what is selected. A title is also the
// tab's identity. "AI Edit" is drawn with the AI gradient. Main thread.
#include <functional>
#include <optional>

#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace tremvalo {

class TitleTabBar : public QWidget {
  Q_OBJECT
 public:
  TitleTabBar(QStringList titles, std::optional<QString> selected, bool raisedBackground,
              std::function<void(const QString&)> onSelect, QWidget* parent = nullptr);

  const QStringList& titles() const { return titles_; }
  const std::optional<QString>& selected() const { return selected_; }
  void setSelected(std::optional<QString> selected);
  // Where each tab lies, in the order of titles().
  QList<QRectF> tabRects() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  bool isSelected(const QString& title) const { return selected_ && *selected_ == title; }

  QStringList titles_;
  std::optional<QString> selected_;
  bool raised_;
  std::function<void(const QString&)> onSelect_;
};

}  // namespace tremvalo
