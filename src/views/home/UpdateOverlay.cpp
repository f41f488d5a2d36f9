/*
 * Draws a translucent layer with a fixed-width card that lists one changelog entry, section by
 * section, in a scroll area. The constructor builds the whole widget tree from the entry;
 * afterwards resizeEvent() changes only the card's height and position. The overlay has no layout
 * of its own, so the card sits where that handler puts it. The proceed button and both key
 * shortcuts end in dismiss(), which just runs the callback: the overlay neither hides nor deletes
 * itself.
 */
#include "views/home/UpdateOverlay.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "views/home/OverlayCard.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/PaintHelpers.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace {

// The box is returned without a parent; the layout it is added to adopts it. A missing or empty
// heading adds no label, so the items start at the top.
QWidget* sectionView(const ChangelogSection& section) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  if (section.heading && !section.heading->empty())
    layout->addWidget(overlayLabel(QString::fromStdString(*section.heading), overlayLightFont(18), AppTheme::Text::primary()));
  for (const std::string& item : section.items) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    // Stretch 0 and top alignment keep the bullet at its own width, level with the top of an item
    // taller than one line.
    row->addWidget(overlayLabel(QStringLiteral("•"), QFont(), AppTheme::Text::tertiary()), 0, Qt::AlignTop);
    row->addWidget(overlayLabel(QString::fromStdString(item), AppTheme::systemFont(12), AppTheme::Text::secondary()), 1);
    layout->addLayout(row);
  }
  return box;
}

}  // namespace

// The version goes in as it stands: "2.1" gives "What's New in v2.1".
QString UpdateOverlay::title(const ChangelogEntry& entry) {
  return QStringLiteral("What's New in v") + QString::fromStdString(entry.version);
}

// The entry is read only while the tree is built and nothing keeps it, so a different entry needs
// a new overlay.
UpdateOverlay::UpdateOverlay(ChangelogEntry entry, std::optional<QUrl> changelogURL, std::function<void()> onDismiss,
                             QWidget* parent)
    : QWidget(parent), onDismiss_(std::move(onDismiss)) {
  card_ = new OverlayCard(this);
  card_->setFixedWidth(kCardWidth);
  shadow(card_, AppTheme::Shadow::lg());
  auto* layout = new QVBoxLayout(card_);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(14);
  layout->addWidget(overlayLabel(title(entry), overlayLightFont(28), AppTheme::Text::primary()));

  auto* list = new QWidget;
  auto* listLayout = new QVBoxLayout(list);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(14);
  for (const ChangelogSection& section : entry.sections) listLayout->addWidget(sectionView(section));
  sections_ = new QScrollArea;
  sections_->setWidget(list);
  // The list follows the width of the viewport, which matters because the horizontal bar is off.
  sections_->setWidgetResizable(true);
  sections_->setFrameShape(QFrame::NoFrame);
  sections_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sections_->setVisible(!entry.sections.empty());
  layout->addWidget(sections_, 1);

  auto* bottom = new QHBoxLayout;
  if (changelogURL) {
    auto* link = new QToolButton;
    link->setText(QStringLiteral("Повний список змін"));
    link->setIcon(symbols::icon(QStringLiteral("arrow.up.right"), AppTheme::Text::tertiary(), 12));
    link->setIconSize(QSize(12, 12));
    link->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    link->setLayoutDirection(Qt::RightToLeft);  // the arrow follows the text
    link->setAutoRaise(true);
    link->setFont(AppTheme::systemFont(12));
    QPalette palette = link->palette();
    palette.setColor(QPalette::ButtonText, AppTheme::Text::tertiary());
    link->setPalette(palette);
    link->setCursor(Qt::PointingHandCursor);
    // The URL is copied into the handler because the optional parameter is gone once the
    // constructor returns.
    connect(link, &QToolButton::clicked, this, [url = *changelogURL] { QDesktopServices::openUrl(url); });
    bottom->addWidget(link);
  }
  // The stretch keeps the proceed button at the far end even when there is no link before it.
  bottom->addStretch(1);
  auto* proceed = new CapsuleButton(QStringLiteral("Продовжити"),
                                    {CapsuleButtonStyle::Variant::prominent, CapsuleButtonStyle::Size::regular, {}});
  connect(proceed, &QAbstractButton::clicked, this, &UpdateOverlay::dismiss);
  bottom->addWidget(proceed);
  layout->addSpacing(14);
  layout->addLayout(bottom);

  // Qt reports the main Return key and the keypad's Enter as different keys, so each gets its own
  // shortcut.
  for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    // The shortcut fires only while the overlay or one of its children has the focus.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &UpdateOverlay::dismiss);
  }
  // Lets the overlay itself hold the focus, so the shortcuts can work without a focused child.
  setFocusPolicy(Qt::StrongFocus);
}

// An empty callback makes this a no-op. Each click or key press calls it again for as long as the
// overlay stays up.
void UpdateOverlay::dismiss() {
  if (onDismiss_) onDismiss_();
}

void UpdateOverlay::resizeEvent(QResizeEvent*) {
  // The card is as tall as its content, at most the window less 56.
  const int maxHeight = std::max(0, height() - kVerticalMargin);
  QWidget* list = sections_->widget();
  const int chrome = card_->layout()->sizeHint().height() - sections_->sizeHint().height();
  const int wanted = chrome + (sections_->isVisible() ? list->sizeHint().height() : 0);
  const int cardHeight = std::min(maxHeight, wanted);
  card_->setFixedHeight(cardHeight);
  // Centres the card: an overlay 1000 wide puts it at x = (1000 - 640) / 2 = 180. One narrower
  // than the card gives a negative x, so the card overhangs both sides equally.
  card_->move((width() - kCardWidth) / 2, (height() - cardHeight) / 2);
}

void UpdateOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Alpha 140 of 255 is about 55 percent black, so what lies behind stays visible.
  p.fillRect(rect(), QColor(0, 0, 0, 140));
}

}  // namespace tremvalo
