/*
 * Builds the rail and swaps the tab view beside it. Rail clicks and the session's two counters all
 * end in setPanelTab(), which pictures the leaving view, has showTab() delete it and build the
 * next one, and passes the picture to crossFade(). From then on a single animation drives
 * showFade(), which raises the new view's opacity while the picture's falls, until endFade()
 * clears both. The outgoing picture, the edge line and the hover label lie outside the layout, so
 * they are placed by hand and raised again whenever a new view could cover them.
 */
#include "views/media/MediaPanelView.h"

#include <algorithm>

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "engine/account/AccountService.h"
#include "services/batch/ExportQueue.h"
#include "session/editor/EditorViewModel.h"
#include "views/media/PanelGround.h"
#include "views/media/QueueTab.h"
#include "views/media/audio/SpeechTab.h"
#include "views/media/captions/CaptionTab.h"
#include "views/media/library/MediaTab.h"
#include "views/media/reels/ReelsTab.h"
#include "views/media/templates/TemplatesTab.h"
#include "views/ui/AppTheme.h"
#include "views/ui/HoverHighlight.h"
#include "views/ui/PresenceAnimation.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace {

using PanelTab = MediaPanelView::PanelTab;

// The enum value serves as the slot in buttons_ and as the row on the rail, so the enum and
// kAllTabs must keep the same order, counted from 0.
int indexOf(PanelTab tab) { return int(tab); }

// Shared by the rail's selection and the content's fade, so that both take equally long.
constexpr std::chrono::milliseconds kSwitch{200};
// A 26-pixel button with the 6-pixel layout margin on either side.
constexpr int kRailWidth = 38;

// Blends each channel linearly, alpha included: t = 0 gives from, t = 1 gives to, and a channel
// going from 0.2 to 0.6 stands at 0.3 when t is 0.25.
QColor mixed(const QColor& from, const QColor& to, qreal t) {
  auto at = [t](float a, float b) { return a + (b - a) * float(t); };
  return QColor::fromRgbF(at(from.redF(), to.redF()), at(from.greenF(), to.greenF()),
                          at(from.blueF(), to.blueF()), at(from.alphaF(), to.alphaF()));
}

class RailButton : public QAbstractButton {
 public:
  RailButton(PanelTab tab, MediaPanelView& panel) : tab_(tab), panel_(&panel) {
    setFixedSize(26, 26);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(MediaPanelView::name(tab));
    setAttribute(Qt::WA_Hover);
    highlight_ = new HoverHighlight(this, 6, false, HoverHighlight::Painting::byOwner);
    selection_ = new PresenceAnimation(this, kSwitch, PresenceAnimation::easeInOut());
    connect(selection_, &PresenceAnimation::valueChanged, this, [this] { update(); });
  }
  // The symbol's colour and weight and the indicator follow the selection
  // over a switch; the wash keeps the highlight's own fade.
  void setSelected(bool on) {
    highlight_->setActive(on);
    selection_->setPresent(on);
  }
  qreal selection() const { return selection_->value(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    highlight_->paint(p, rect());
    const qreal s = selection();
    symbols::paint(p, MediaPanelView::symbol(tab_), rect(),
                   mixed(AppTheme::Text::tertiary(), AppTheme::Text::primary(), s), 13,
                   s >= 0.5 ? AppTheme::FontWeight::semibold : AppTheme::FontWeight::medium);
    if (s > 0) {
      p.setOpacity(s);
      p.setPen(Qt::NoPen);
      p.setBrush(AppTheme::Border::primary());
      // A bar 2 pixels wide on the button's left edge, centred in height: with 26 pixels it runs
      // from 13 - 9 = 4 to 22.
      p.drawRoundedRect(QRectF(0, height() / 2.0 - 9, 2, 18), 1, 1);
    }
  }
  void enterEvent(QEnterEvent* e) override {
    QAbstractButton::enterEvent(e);
    panel_->hoverEntered(tab_);
  }
  void leaveEvent(QEvent* e) override {
    QAbstractButton::leaveEvent(e);
    panel_->hoverLeft(tab_);
  }
  // Clicks count only within the highlight's own shape, so the area that reacts matches the wash
  // that is drawn.
  bool hitButton(const QPoint& pos) const override { return highlight_->shape(rect()).contains(pos); }

 private:
  PanelTab tab_;
  MediaPanelView* panel_;
  HoverHighlight* highlight_;
  PresenceAnimation* selection_;
};

// The hairline down the panel's right edge, over the tab's content.
class EdgeLine : public QWidget {
 public:
  EdgeLine() { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRectF(width() - 0.5, 0, 0.5, height()), AppTheme::Border::primary());
  }
};

class Rail : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), AppTheme::Background::raised());
    p.fillRect(QRectF(width() - 0.5, 0, 0.5, height()), AppTheme::Border::primary());
  }
};

// A tab whose work is not here yet: its empty state, or its name.
class LaterTab : public QWidget {
 public:
  LaterTab(const QString& title, const QString& explanation) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    auto* t = new QLabel(title);
    t->setFont(AppTheme::systemFont(11, AppTheme::FontWeight::semibold));
    column->addWidget(t);
    if (!explanation.isEmpty()) {
      auto* e = new QLabel(explanation);
      e->setWordWrap(true);
      e->setFont(AppTheme::systemFont(10));
      QPalette pal = e->palette();
      pal.setColor(QPalette::WindowText, AppTheme::Text::secondary());
      e->setPalette(pal);
      column->addWidget(e);
    }
    column->addStretch(1);
    fillWithSurface(*this);
  }
};

}  // namespace

// The previous tab's last picture, fading out over the new tab. It takes
// no input: clicks reach the new tab beneath.
class MediaPanelView::OutgoingTab : public QWidget {
 public:
  // Starts hidden, because isSwitching() reads this widget's visibility. Whoever changes the
  // picture or the opacity must also call for a repaint, as showFade() does.
  explicit OutgoingTab(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MediaPanelOutgoingTab"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }
  QPixmap picture;
  qreal opacity = 1;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setOpacity(opacity);
    p.drawPixmap(0, 0, picture);
  }
};

QString MediaPanelView::name(PanelTab tab) {
  switch (tab) {
    case PanelTab::media: return QStringLiteral("Медіа");
    case PanelTab::captions: return QStringLiteral("Субтитри");
    case PanelTab::audio: return QStringLiteral("Аудіо");
    case PanelTab::queue: return QStringLiteral("Черга");
    case PanelTab::reels: return QStringLiteral("Рілси");
    case PanelTab::templates: return QStringLiteral("Темплейти");
  }
  return {};
}

QString MediaPanelView::symbol(PanelTab tab) {
  switch (tab) {
    case PanelTab::media: return QStringLiteral("folder");
    case PanelTab::captions: return QStringLiteral("captions.bubble");
    case PanelTab::audio: return QStringLiteral("waveform");
    case PanelTab::queue: return QStringLiteral("list.bullet.rectangle");
    case PanelTab::reels: return QStringLiteral("rectangle.portrait.badge.plus");
    case PanelTab::templates: return QStringLiteral("rectangle.3.group");
  }
  return {};
}

MediaPanelView::MediaPanelView(EditorViewModel& session, QWidget* parent) : QWidget(parent), session_(&session) {
  setObjectName(QStringLiteral("Media"));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  rail_ = new Rail;
  rail_->setFixedWidth(kRailWidth);
  auto* buttons = new QVBoxLayout(rail_);
  buttons->setContentsMargins(6, 6, 6, 6);
  buttons->setSpacing(4);
  for (PanelTab tab : kAllTabs) {
    auto* b = new RailButton(tab, *this);
    buttons_[size_t(indexOf(tab))] = b;
    connect(b, &QAbstractButton::clicked, this, [this, tab] { setPanelTab(tab); });
    buttons->addWidget(b, 0, Qt::AlignHCenter);
  }
  buttons->addStretch(1);
  row_->addWidget(rail_);
  // These two must exist before showTab() runs below, since it raises the edge line; the buttons
  // must too, since it sets the selection on each of them.
  outgoing_ = new OutgoingTab(this);
  edge_ = new EdgeLine;
  edge_->setParent(this);
  // Only changes of the counters count, not the values they hold now.
  connect(&session, &EditorViewModel::mediaPanelShowMediaTabTickChanged, this, [this] { setPanelTab(PanelTab::media); });
  connect(&session, &EditorViewModel::mediaPanelShowQueueTabTickChanged, this, [this] { setPanelTab(PanelTab::queue); });
  showTab();
}

QAbstractButton* MediaPanelView::railButton(PanelTab tab) const { return buttons_[size_t(indexOf(tab))]; }

qreal MediaPanelView::railSelection(PanelTab tab) const {
  // The cast holds because the constructor puts nothing but RailButtons into buttons_.
  return static_cast<RailButton*>(railButton(tab))->selection();
}

bool MediaPanelView::isSwitching() const { return outgoing_->isVisible(); }

qreal MediaPanelView::switchProgress() const { return fade_ ? fade_->value() : 1.0; }

void MediaPanelView::setPanelTab(PanelTab tab) {
  if (tab == panelTab_ && tabView_) return;
  // Taken before showTab(), which deletes the view. A panel that isn't visible yields a null
  // picture, and the switch then happens without a fade.
  QPixmap leaving = tabView_ && isVisible() ? contentPicture() : QPixmap();
  panelTab_ = tab;
  showTab();
  crossFade(std::move(leaving));
}

// A panel 300 pixels wide leaves 262 for the content; one narrower than the rail gives an empty
// width instead of a negative one.
QRect MediaPanelView::contentRect() const { return QRect(kRailWidth, 0, std::max(0, width() - kRailWidth), height()); }

QPixmap MediaPanelView::contentPicture() {
  // The view is pictured without its fade; a switch part-way is put
  // together the way the screen shows it, over the panel's ground.
  tabView_->setGraphicsEffect(nullptr);
  // With no switch running the grab is already the whole picture. Otherwise, at progress 0.25, the
  // view is painted at 25% and the older picture over it at 75%, so a quick second switch starts
  // from what was on screen without a jump.
  QPixmap view = tabView_->grab();
  if (!isSwitching()) return view;
  const qreal progress = switchProgress();
  QPixmap picture(view.size());
  // Sized in device pixels, so the ratio has to be set for the drawing below to work in the
  // widget's own units on a scaled display.
  picture.setDevicePixelRatio(view.devicePixelRatio());
  picture.fill(AppTheme::Background::surface());
  QPainter p(&picture);
  p.setOpacity(progress);
  p.drawPixmap(0, 0, view);
  p.setOpacity(1 - progress);
  p.drawPixmap(0, 0, outgoing_->picture);
  return picture;
}

void MediaPanelView::crossFade(QPixmap leaving) {
  // Must come before the new picture is stored, as it empties the old one and hides the widget.
  endFade();
  if (leaving.isNull()) return;
  outgoing_->picture = std::move(leaving);
  outgoing_->setGeometry(contentRect());
  outgoing_->show();
  outgoing_->raise();
  edge_->raise();
  if (hoverLabel_) hoverLabel_->raise();
  tabView_->setGraphicsEffect(new QGraphicsOpacityEffect);
  // The animation belongs to the view: a view replaced part-way takes its
  // fade with it.
  fade_ = new PresenceAnimation(tabView_, kSwitch, PresenceAnimation::easeInOut());
  connect(fade_, &PresenceAnimation::valueChanged, this, &MediaPanelView::showFade);
  connect(fade_, &PresenceAnimation::settled, this, &MediaPanelView::endFade);
  // Puts both opacities at their starting values before the animation moves, so the new tab
  // doesn't flash at full strength.
  showFade(0);
  fade_->setPresent(true);
}

void MediaPanelView::showFade(qreal progress) {
  if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(tabView_ ? tabView_->graphicsEffect() : nullptr))
    effect->setOpacity(progress);
  outgoing_->opacity = 1 - progress;
  outgoing_->update();
}

void MediaPanelView::endFade() {
  // Deleted later because this also runs as the slot of the animation's own settled signal.
  // Clearing fade_ at once makes switchProgress() report 1 straight away.
  if (fade_) fade_->deleteLater();
  fade_ = nullptr;
  outgoing_->hide();
  outgoing_->picture = QPixmap();
  if (tabView_) tabView_->setGraphicsEffect(nullptr);
}

void MediaPanelView::showTab() {
  for (PanelTab tab : kAllTabs) static_cast<RailButton*>(railButton(tab))->setSelected(tab == panelTab_);
  if (tabView_) {
    row_->removeWidget(tabView_);
    // Deleted at once, before the next view is built, so two tab views never exist together.
    // tabView_ is a QPointer and turns null by itself.
    delete tabView_.data();
  }
  QWidget* view = nullptr;
  switch (panelTab_) {
    case PanelTab::media: view = new MediaTab(*session_); break;
    case PanelTab::reels: view = new ReelsTab(*session_); break;
    case PanelTab::templates: view = new TemplatesTab(*session_); break;
    case PanelTab::captions: view = new CaptionTab(*session_, AccountService::shared()); break;
    case PanelTab::audio: view = new AudioPanelTab(*session_); break;
    case PanelTab::queue: view = new QueueTab(*session_, ExportQueue::shared()); break;
    default: view = new LaterTab(name(panelTab_), {}); break;
  }
  view->setObjectName(view->objectName().isEmpty() ? QStringLiteral("PanelTab") : view->objectName());
  tabView_ = view;
  row_->addWidget(view, 1);
  // Laid out and shown now, so a switch can fade it in from its first frame.
  row_->activate();
  view->show();
  rail_->raise();
  edge_->raise();
  if (hoverLabel_) hoverLabel_->raise();
}

void MediaPanelView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  edge_->setGeometry(width() - 1, 0, 1, height());
  // The picture is drawn unscaled from the top left, so a resize during a fade moves the widget's
  // bounds but doesn't stretch the old tab.
  outgoing_->setGeometry(contentRect());
}

void MediaPanelView::hoverEntered(PanelTab tab) {
  hoveredTab_ = tab;
  if (hoverLabel_) hoverLabel_->deleteLater();
  auto* l = new QLabel(name(tab), this);
  l->setObjectName(QStringLiteral("MediaPanelHoverLabel"));
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  l->setFont(AppTheme::systemFont(10, AppTheme::FontWeight::medium));
  // The border colour is written with its alpha, which the plain name() would leave out. The
  // radius of 13 is half the fixed height of 26, giving round ends.
  l->setStyleSheet(QStringLiteral("QLabel{color:%1;background:%2;border:1px solid %3;border-radius:13px;"
                                  "padding:0 8px;}")
                       .arg(AppTheme::Text::primary().name(), AppTheme::Background::prominent().name(),
                            AppTheme::Border::primary().name(QColor::HexArgb)));
  l->setFixedHeight(26);
  l->adjustSize();
  // Four pixels right of the rail and level with the button: 6 is the rail's top margin and 30 a
  // button plus its spacing, so the queue tab at index 3 gets y = 96. Changes to the rail's layout
  // must be carried over here.
  l->move(42, 6 + 30 * indexOf(tab));
  l->show();
  l->raise();
  hoverLabel_ = l;
}

void MediaPanelView::hoverLeft(PanelTab tab) {
  // If the pointer has moved from captions to audio and the leave for captions arrives last,
  // hoveredTab_ is already audio and its label stays.
  if (hoveredTab_ != tab) return;
  hoveredTab_.reset();
  if (hoverLabel_) {
    // Hidden first, since deleteLater() alone would leave the label on screen until the event loop
    // gets to it.
    hoverLabel_->hide();
    hoverLabel_->deleteLater();
    hoverLabel_ = nullptr;
  }
}

void MediaPanelView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The ground that shows through while a new tab is still partly transparent; contentPicture()
  // fills with the same colour so its composed picture matches.
  p.fillRect(rect(), AppTheme::Background::surface());
}

}  // namespace tremvalo
