/*
 * Puts the tour's current step on screen as a widget laid over the editor's content. Signals from
 * EditorTour drive it: follow() shows or hides the overlay, rebuilds the card when the index has
 * changed and measures the step's target. The measured rectangle goes back to the tour, whose
 * targetFrameChanged moves the card and repaints, so placing and painting read one shared frame.
 * The step buttons, clicks on the dim layer and keys call the tour's own methods, and their effect
 * returns through the same signals.
 */
#include "views/tour/TourOverlay.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/platform/base/BuildConfig.h"
#include "core/platform/base/BundledResources.h"
#include "services/app/AppServices.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/RoundedPanel.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace {

// calloutPosition() plans with this figure whatever the card's real height, which comes from its
// text in placeCard().
constexpr qreal kCardHalfHeight = 110;

QLabel* text(const QString& value, int size, const QColor& colour, QFont::Weight weight = QFont::Normal, bool wraps = false) {
  auto* label = new QLabel(value);
  label->setFont(AppTheme::systemFont(size, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->setWordWrap(wraps);
  // Shows the words letter for letter; left to itself, a QLabel takes text that looks like HTML as
  // rich text.
  label->setTextFormat(Qt::PlainText);
  return label;
}

CapsuleButton* capsule(const QString& label, bool prominent, bool small) {
  return new CapsuleButton(label, {prominent ? CapsuleButtonStyle::Variant::prominent : CapsuleButtonStyle::Variant::secondary,
                                   small ? CapsuleButtonStyle::Size::small : CapsuleButtonStyle::Size::regular});
}

const QImage& heroImage() {
  // Read and decoded once, on first use. A missing or unreadable file gives a null image, which
  // HeroImage answers with the gradient.
  static const QImage image = [] {
    const auto path = BundledResources::url("Images/tour-hero.jpg");
    return path ? QImage(QString::fromStdString(path->string())) : QImage();
  }();
  return image;
}

// The rounded card ground: the surface colour for steps, the raised one
// for the intro and the closing card.
RoundedPanel* cardGround(QColor fill, QWidget* parent) {
  return new RoundedPanel(fill, AppTheme::Border::primary(), 12, 0.5, parent);
}

class HeroImage : public QWidget {
 public:
  HeroImage() { setFixedHeight(300); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 10, 10);
    p.setClipPath(clip);
    const QImage& image = heroImage();
    if (image.isNull()) {
      p.fillRect(rect(), AppTheme::aiGradient().over(QRectF(rect())));
      return;
    }
    // Scales to cover the widget, and the centred offset lets the clip cut the excess evenly. A
    // 1600 by 900 image in a 544 by 300 widget becomes 544 by 306 and is drawn from y = -3.
    const QSize scaled = image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRect(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled), image);
  }
};

QWidget* linkRow(const QString& symbol, const QString& title, std::function<void()> action) {
  auto* row = new QPushButton;
  row->setFlat(true);
  row->setCursor(Qt::PointingHandCursor);
  row->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
  // The button has no text of its own, since the title is a child label, so assistive tools need
  // the name given here.
  row->setAccessibleName(title);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 8, 0, 8);
  layout->setSpacing(10);
  auto* icon = new QLabel;
  icon->setFixedWidth(18);
  icon->setPixmap(symbols::icon(symbol, AppTheme::Accent::primary(), 12).pixmap(12, 12));
  layout->addWidget(icon);
  layout->addWidget(text(title, 12, AppTheme::Text::primary()));
  layout->addStretch(1);
  auto* arrow = new QLabel;
  arrow->setPixmap(symbols::icon(QStringLiteral("arrow.up.right"), AppTheme::Text::muted(), 10).pixmap(10, 10));
  layout->addWidget(arrow);
  // A QPushButton takes its size hint from its own text and icon, not from a layout placed inside
  // it, so the height is set by hand.
  row->setMinimumHeight(34);
  QObject::connect(row, &QPushButton::clicked, row, std::move(action));
  return row;
}

}  // namespace

// Returns null when the session has no real tour. Otherwise the overlay is a child of `content`,
// which deletes it; the caller need not.
TourOverlay* TourOverlay::attach(QWidget& content, EditorViewModel& session, PanelLookup panels) {
  EditorTour* tour = EditorTour::of(session);
  return tour ? new TourOverlay(content, *tour, std::move(panels)) : nullptr;
}

TourOverlay::TourOverlay(QWidget& content, EditorTour& tour, PanelLookup panels)
    : QWidget(&content), content_(&content), tour_(&tour), panels_(std::move(panels)) {
  setObjectName(QStringLiteral("TourOverlay"));
  // Keeps a mouse event that the overlay ignores from travelling on to the content beneath.
  setAttribute(Qt::WA_NoMousePropagation);
  content.installEventFilter(this);
  connect(&tour, &EditorTour::stepIndexChanged, this, &TourOverlay::follow);
  connect(&tour, &EditorTour::stepsChanged, this, &TourOverlay::follow);
  connect(&tour, &EditorTour::anchorRevisionChanged, this, &TourOverlay::updateTourFrame);
  connect(&tour, &EditorTour::targetFrameChanged, this, [this] {
    placeCard();
    update();
  });
  hide();
  // Picks up a tour that was already running when the overlay was made, whose signals have gone
  // by.
  follow();
}

TourOverlay::~TourOverlay() {
  if (keysInstalled_) qApp->removeEventFilter(this);
}

QString TourOverlay::docsURL() {
  return QString::fromUtf8(buildconfig::docsURL.data(), qsizetype(buildconfig::docsURL.size()));
}

// Tries the right of the target, then the left, then above, and last below; with no target the
// card is centred. In a 1200 by 800 overlay with the default sizes, a target from x = 100 to 400
// leaves 800 on its right, more than the 368 needed, so the centre is at x = 400 + 24 + 160 = 584.
QPointF TourOverlay::calloutPosition(const std::optional<QRectF>& target, QSizeF size, qreal c, qreal m) {
  const qreal W = size.width(), H = size.height();
  if (!target) return {W / 2, H / 2};
  const QRectF& t = *target;
  const qreal need = c + 2 * m;
  // Keeps the centre at least 134 from the top and bottom with the default margin. In an overlay
  // less than 268 high both limits cannot hold, and the bottom one wins.
  auto clampY = [&](qreal v) { return std::min(H - kCardHalfHeight - m, std::max(m + kCardHalfHeight, v)); };
  if (need < W - t.right()) return {t.right() + m + c / 2, clampY(t.center().y())};
  if (need < t.left()) return {t.left() - m - c / 2, clampY(t.center().y())};
  const qreal x = std::min(W - c / 2 - m, std::max(c / 2 + m, t.center().x()));
  // Above needs room for a nominal card and two margins: 48 + 220 = 268 with the default margin.
  if (t.top() > 2 * m + 2 * kCardHalfHeight) return {x, clampY(t.top() - m - kCardHalfHeight)};
  return {x, clampY(t.bottom() + m + kCardHalfHeight)};
}

std::optional<QRectF> TourOverlay::flippedFrame(const QWidget* view, const QWidget* root) {
  // isVisibleTo() asks whether the view would show if its window did, so a panel hidden by one of
  // its parents gives no frame even when it was not hidden itself.
  if (!view || !root || view->window() != root->window() || !view->isVisibleTo(root->window())) return std::nullopt;
  if (view->width() <= 1 || view->height() <= 1) return std::nullopt;
  // mapTo() is only valid towards a parent of the view, so a widget elsewhere in the same window
  // is turned away first.
  if (view != root && !root->isAncestorOf(view)) return std::nullopt;
  return QRectF(QPointF(view->mapTo(root, QPoint(0, 0))), QSizeF(view->size()));
}

// An absent panel, control or lookup gives no frame, and the step then shows a centred card over
// an unbroken dim layer.
std::optional<QRectF> TourOverlay::tourFrame(const TourTarget& target) const {
  if (const auto* panel = std::get_if<TourPanel>(&target)) return flippedFrame(panels_ ? panels_(*panel) : nullptr, content_);
  const TourAnchorID id = std::get<TourAnchorID>(target);
  if (id == TourAnchorID::timelineRuler) {
    const auto timeline = flippedFrame(panels_ ? panels_(TourPanel::timeline) : nullptr, content_);
    if (!timeline) return std::nullopt;
    // The ruler is not looked up as an anchor: it is taken as the strip 38 to 62 pixels below the
    // top of the timeline panel, across its full width.
    return QRectF(timeline->left(), timeline->top() + 38, timeline->width(), 24);
  }
  return flippedFrame(tour_ ? tour_->anchorView(id) : nullptr, content_);
}

// Measures the current target afresh and stores it in the tour. Intro, closing and ended states
// store no frame, so the last spotlight's hole cannot linger.
void TourOverlay::updateTourFrame() {
  if (!tour_) return;
  const std::optional<TourStep> step = tour_->currentStep();
  std::optional<QRectF> frame;
  if (step && step->kind == TourStep::Kind::spotlight && step->target) frame = tourFrame(*step->target);
  tour_->setTargetFrame(frame);
}

QString TourOverlay::counterText() const { return counter_ ? counter_->text() : QString(); }

// Brings the overlay into line with the tour and may be called at any time. The order matters: the
// overlay gets its size first, then the card is built, then the target is measured and the card
// placed by it.
void TourOverlay::follow() {
  if (!tour_ || !content_) return;
  const bool showing = tour_->currentStep().has_value();
  if (showing) {
    // No layout manages the overlay, so its size is copied here and again in eventFilter() when
    // the content is resized.
    setGeometry(content_->rect());
    // The filter goes on the application because the focus may sit in any editor control, whose
    // key events would not pass through the overlay. The flag lets the destructor and the hiding
    // branch remove just what was installed.
    if (!keysInstalled_) {
      qApp->installEventFilter(this);
      keysInstalled_ = true;
    }
    raise();
    show();
    setFocus();
  } else {
    if (keysInstalled_) {
      qApp->removeEventFilter(this);
      keysInstalled_ = false;
    }
    hide();
  }
  // A call that leaves the index unchanged keeps the card already up. When the tour ends the index
  // becomes empty, which also differs, and rebuildCard() then leaves no card.
  if (shownIndex_ != tour_->stepIndex()) {
    shownIndex_ = tour_->stepIndex();
    rebuildCard();
  }
  updateTourFrame();
  // Called here as well as from targetFrameChanged, so that a new card is placed even when the
  // step has the same frame as the one before.
  placeCard();
  update();
}

void TourOverlay::rebuildCard() {
  delete card_;
  card_ = nullptr;
  // The counter label belongs to the card and goes with it, so the pointer is cleared before any
  // early return; counterText() is then empty until a spotlight card is built.
  counter_ = nullptr;
  const std::optional<TourStep> step = tour_ ? tour_->currentStep() : std::nullopt;
  if (!step) return;
  EditorTour* tour = tour_;
  if (step->kind == TourStep::Kind::spotlight) {
    card_ = cardGround(AppTheme::Background::surface(), this);
    card_->setFixedWidth(int(kCardWidth));
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(6);
    // The raw index serves as the step number because the intro takes index 0: the first spotlight
    // has index 1 and reads as step 1.
    counter_ = text(QStringLiteral("Step %1 of %2").arg(tour->stepIndex().value_or(0)).arg(tour->spotlightCount()), 10,
                    AppTheme::Text::tertiary(), AppTheme::FontWeight::medium);
    column->addWidget(counter_);
    column->addWidget(text(step->title, 13, AppTheme::Text::primary(), AppTheme::FontWeight::semibold));
    column->addWidget(text(step->instruction, 12, AppTheme::Text::secondary(), QFont::Normal, true));
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(6);
    auto* skip = capsule(QStringLiteral("Пропустити"), false, true);
    auto* back = capsule(QStringLiteral("Назад"), false, true);
    auto* next = capsule(QStringLiteral("Далі"), true, true);
    connect(skip, &QAbstractButton::clicked, tour, &EditorTour::end);
    connect(back, &QAbstractButton::clicked, tour, &EditorTour::goBack);
    connect(next, &QAbstractButton::clicked, tour, &EditorTour::advance);
    buttons->addWidget(skip);
    buttons->addStretch(1);
    buttons->addWidget(back);
    buttons->addWidget(next);
    column->addLayout(buttons);
  } else {
    card_ = cardGround(AppTheme::Background::raised(), this);
    card_->setFixedWidth(int(kBookendWidth));
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(14);
    const bool intro = step->kind == TourStep::Kind::intro;
    if (intro) column->addWidget(new HeroImage);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    QLabel* title = intro ? text(step->title, 28, AppTheme::Text::primary(), AppTheme::FontWeight::light)
                          : text(step->title, 22, AppTheme::Text::primary(), AppTheme::FontWeight::semibold);
    if (intro) {
      QFont font = title->font();
      font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
      title->setFont(font);
    }
    texts->addWidget(title);
    texts->addWidget(text(step->instruction, 12, AppTheme::Text::secondary(), QFont::Normal, true));
    column->addLayout(texts);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 14, 0, 0);
    if (intro) {
      auto* skip = capsule(QStringLiteral("Пропустити"), false, false);
      connect(skip, &QAbstractButton::clicked, tour, &EditorTour::end);
      buttons->addWidget(skip);
      buttons->addStretch(1);
      auto* next = capsule(QStringLiteral("Далі"), true, false);
      connect(next, &QAbstractButton::clicked, tour, &EditorTour::advance);
      buttons->addWidget(next);
    } else {
      auto* links = new QVBoxLayout;
      links->setSpacing(0);
      links->addWidget(linkRow(QStringLiteral("book.closed.fill"), QStringLiteral("Skills"),
                               [] { AppWindows::shared().showSettings(SettingsTab::skills); }));
      links->addWidget(linkRow(QStringLiteral("puzzlepiece.extension.fill"), QStringLiteral("MCP Setup"),
                               [] { AppWindows::shared().showHelp(HelpTab::mcp); }));
      links->addWidget(linkRow(QStringLiteral("keyboard"), QStringLiteral("Keyboard Shortcuts"),
                               [] { AppWindows::shared().showHelp(HelpTab::shortcuts); }));
      // A build with an empty documentation address still shows the row, but a click on it opens
      // nothing.
      links->addWidget(linkRow(QStringLiteral("book.fill"), QStringLiteral("Documentation"), [] {
        const QString url = docsURL();
        if (!url.isEmpty()) QDesktopServices::openUrl(QUrl(url));
      }));
      links->addWidget(linkRow(QStringLiteral("gearshape.fill"), QStringLiteral("Settings"),
                               [] { AppWindows::shared().showSettings(); }));
      column->addLayout(links);
      buttons->addStretch(1);
      auto* begin = capsule(QStringLiteral("Почати творити"), true, false);
      connect(begin, &QAbstractButton::clicked, tour, &EditorTour::end);
      buttons->addWidget(begin);
    }
    column->addLayout(buttons);
  }
  // A child made after its parent is already visible stays hidden until shown, and follow() shows
  // the overlay before it builds the card.
  card_->show();
}

void TourOverlay::placeCard() {
  if (!card_ || !tour_) return;
  // The size must be settled before the move, because the position is the wanted centre less half
  // the card's actual width and height.
  card_->adjustSize();
  const std::optional<TourStep> step = tour_->currentStep();
  QPointF centre(width() / 2.0, height() / 2.0);
  if (step && step->kind == TourStep::Kind::spotlight) centre = calloutPosition(tour_->targetFrame(), QSizeF(size()));
  card_->move(int(centre.x() - card_->width() / 2.0), int(centre.y() - card_->height() / 2.0));
}

void TourOverlay::paintEvent(QPaintEvent*) {
  if (!tour_) return;
  const std::optional<TourStep> step = tour_->currentStep();
  if (!step) return;
  const bool spotlight = step->kind == TourStep::Kind::spotlight;
  const std::optional<QRectF>& hole = tour_->targetFrame();
  // The dim layer is made in its own image so that the hole can be cut out of it alone; erasing
  // directly on the widget would remove the editor's pixels too. It has device pixels with the
  // ratio set, so drawing stays in widget coordinates and sharp on scaled screens.
  QImage dim(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
  dim.setDevicePixelRatio(devicePixelRatioF());
  dim.fill(Qt::transparent);
  {
    QPainter layer(&dim);
    layer.setRenderHint(QPainter::Antialiasing);
    layer.fillRect(rect(), QColor(0, 0, 0, 140));
    if (spotlight && hole) {
      // DestinationOut removes what is already there in proportion to the alpha drawn, so opaque
      // black clears the hole fully and its smoothed edge fades.
      layer.setCompositionMode(QPainter::CompositionMode_DestinationOut);
      QPainterPath path;
      path.addRoundedRect(*hole, 6, 6);
      layer.fillPath(path, Qt::black);
    }
  }
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.drawImage(QPointF(0, 0), dim);
  if (spotlight && hole) {
    QColor glow = AppTheme::Accent::spotlight();
    // Five strokes from wide and faint to narrow and stronger build the glow: the first is 10 wide
    // at alpha 0.066, the last 2 wide at 0.33. They overlap, so the light gathers towards the
    // line.
    for (int i = 5; i >= 1; --i) {
      glow.setAlphaF(0.55 * 0.12 * (6 - i));
      p.setPen(QPen(glow, 2.0 * i));
      p.drawRoundedRect(hole->adjusted(1, 1, -1, -1), 6, 6);
    }
    // The ring is inset by 1 and drawn 2 wide, so its outer edge falls on the edge of the hole.
    p.setPen(QPen(QBrush(AppTheme::Accent::spotlightGradient().over(*hole)), 2));
    p.drawRoundedRect(hole->adjusted(1, 1, -1, -1), 6, 6);
  }
}

void TourOverlay::mousePressEvent(QMouseEvent*) {
  // The whole dim layer, hole included, takes the click; it ends a spotlight step.
  if (!tour_) return;
  const std::optional<TourStep> step = tour_->currentStep();
  if (step && step->kind == TourStep::Kind::spotlight) tour_->end();
}

// Returns whether the key was used up. Escape on the closing card is used up but does nothing, so
// it neither ends the tour nor reaches the editor; Return ends that card and moves on from the
// others.
bool TourOverlay::handleKey(int key) {
  if (!tour_) return false;
  const std::optional<TourStep> step = tour_->currentStep();
  if (!step) return false;
  if (key == Qt::Key_Escape) {
    if (step->kind != TourStep::Kind::outro) tour_->end();
    return true;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (step->kind == TourStep::Kind::outro)
      tour_->end();
    else
      tour_->advance();
    return true;
  }
  return false;
}

// Serves two filters: the one on the content, for resizes, and the one on the application, for
// keys while a step shows. A resize is passed on, as the content must still lay itself out.
bool TourOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && event->type() == QEvent::Resize) {
    if (isVisible()) {
      setGeometry(content_->rect());
      updateTourFrame();
      placeCard();
    }
    return false;
  }
  if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Key events also pass through window objects that are not widgets, and through dialogs in
  // windows of their own; both are left alone.
  if (!widget || !isVisible() || widget->window() != window()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const int code = key->key();
  if (code != Qt::Key_Escape && code != Qt::Key_Return && code != Qt::Key_Enter) return false;
  if (event->type() == QEvent::ShortcutOverride) {
    // Taken here so no editor shortcut sees the key; the press follows.
    event->accept();
    return true;
  }
  return handleKey(code);
}

}  // namespace tremvalo
