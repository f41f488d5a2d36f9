#pragma once
// The two controls that offer an available update: the card at the foot
// of the Home sidebar and the badge in the editor window's title strip.
// Both follow the updater, take no space while no update is available,
// and start the user's update check when clicked.
#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>

namespace tremvalo {

class Updater;

class UpdateSidebarCard : public QAbstractButton {
  Q_OBJECT
 public:
  explicit UpdateSidebarCard(Updater& updater, QWidget* parent = nullptr);

  QString versionLine() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The title wraps in a narrow sidebar, so the card grows downwards.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  void follow();
  // The title's box at a card width (wrapped, left-aligned).
  QRectF titleRect(int width) const;

  QPointer<Updater> updater_;
  QVariantAnimation hover_;  // 0 = resting fill, 1 = hovered fill
};

class UpdateProjectBadge : public QAbstractButton {
  Q_OBJECT
 public:
  explicit UpdateProjectBadge(Updater& updater, QWidget* parent = nullptr);

  QString helpText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void follow();

  QPointer<Updater> updater_;
};

}  // namespace tremvalo
