#include "views/agent/CopyMessageButton.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include "views/ui/AppTheme.h"
#include "views/ui/Symbols.h"

namespace tremvalo::agent::panel {

CopyMessageButton::CopyMessageButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setToolTip(QString::fromUtf8("Копіювати повідомлення"));
  connect(this, &QAbstractButton::clicked, this, &CopyMessageButton::copy);
}

QString CopyMessageButton::labelText() const { return copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy"); }
QString CopyMessageButton::labelSymbol() const {
  return copied_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
}

QSize CopyMessageButton::sizeHint() const {
  const QFontMetrics fm(AppTheme::systemFont(10));
  return {12 + 4 + fm.horizontalAdvance(QStringLiteral("Copied")), std::max(12, fm.height())};
}

void CopyMessageButton::copy() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text_);
  copied_ = true;
  update();
  // Each click ends its own confirmation; a later click does not extend it.
  QTimer::singleShot(kConfirmMs, Qt::PreciseTimer, this, [this] {
    copied_ = false;
    update();
  });
}

void CopyMessageButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c = AppTheme::Text::tertiary();
  symbols::paint(p, labelSymbol(), QRectF(0, (height() - 12) / 2.0, 12, 12), c, 10);
  p.setFont(AppTheme::systemFont(10));
  p.setPen(c);
  p.drawText(QRect(16, 0, width() - 16, height()), Qt::AlignLeft | Qt::AlignVCenter, labelText());
}

}  // namespace tremvalo::agent::panel
