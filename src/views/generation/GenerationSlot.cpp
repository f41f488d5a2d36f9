#include "views/generation/GenerationSlot.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>

#include "engine/generation/ModelCatalog.h"
#include "session/editor/EditorViewModel.h"
#include "views/generation/GenerationRules.h"
#include "views/generation/GenerationView.h"
#include "views/generation/SimpleGeneratePanel.h"
#include "views/ui/PresenceAnimation.h"

namespace tremvalo {

GenerationSlot::GenerationSlot(EditorViewModel& session, QWidget* heightSource, QWidget* parent)
    : QWidget(parent),
      session_(&session),
      heightSource_(heightSource),
      presence_(new PresenceAnimation(this, std::chrono::milliseconds(200), PresenceAnimation::easeInOut())) {
  setObjectName(QStringLiteral("GenerationSlot"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  if (heightSource) heightSource->installEventFilter(this);
  connect(presence_, &PresenceAnimation::valueChanged, this, [this] { arrange(); });
  connect(presence_, &PresenceAnimation::settled, this, [this](bool present) {
    if (!present) {
      discardLeaving();
      setVisible(false);
    }
    arrange();
  });
  connect(&session, &EditorViewModel::showGenerationPanelChanged, this, &GenerationSlot::follow);
  auto& catalog = ModelCatalog::shared();
  for (auto signal : {&ModelCatalog::videoChanged, &ModelCatalog::imageChanged, &ModelCatalog::audioChanged})
    connect(&catalog, signal, this, &GenerationSlot::follow);
  setVisible(false);
  follow();
}

double GenerationSlot::maxPanelHeight() const {
  return std::max((heightSource_ ? heightSource_->height() : 0) - 120.0, 0.0);
}

qreal GenerationSlot::presence() const { return presence_->value(); }

bool GenerationSlot::isAnimating() const { return presence_->isRunning(); }

bool GenerationSlot::event(QEvent* event) {
  // The panel's size hint changed (it has no layout here to take that).
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    arrange();
    return true;
  }
  return QWidget::event(event);
}

bool GenerationSlot::eventFilter(QObject* watched, QEvent* event) {
  if (watched == heightSource_ && event->type() == QEvent::Resize) {
    const double limit = maxPanelHeight();
    if (auto* view = qobject_cast<GenerationView*>(panel_.data()))
      view->setMaxPanelHeight(limit);
    else if (panel_)
      panel_->setMaximumHeight(static_cast<int>(limit));
  } else if (watched == panel_ && event->type() == QEvent::LayoutRequest) {
    // The panel's height follows its content.
    updateGeometry();
    arrange();
  }
  return QWidget::eventFilter(watched, event);
}

int GenerationSlot::panelHeight() const {
  QWidget* shown = panel_ ? panel_.data() : leaving_.data();
  if (!shown) return 0;
  const int natural = shown->hasHeightForWidth() ? shown->heightForWidth(width()) : shown->sizeHint().height();
  // The limit wins over the content's minimum: a short media panel may
  // leave less room than the panel needs.
  return std::min(std::max(natural, shown->minimumSizeHint().height()), shown->maximumHeight());
}

QSize GenerationSlot::sizeHint() const {
  QWidget* shown = panel_ ? panel_.data() : leaving_.data();
  const int w = shown ? shown->sizeHint().width() : 0;
  return {w, static_cast<int>(std::lround(presence_->value() * panelHeight()))};
}

QSize GenerationSlot::minimumSizeHint() const { return {0, sizeHint().height()}; }

void GenerationSlot::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

// The panel keeps its full height and hangs from the slot's top, so while
// the slot is short the panel's lower part lies below its bottom edge.
void GenerationSlot::arrange() {
  QWidget* shown = panel_ ? panel_.data() : leaving_.data();
  const qreal v = presence_->value();
  updateGeometry();
  if (!shown) return;
  shown->setGeometry(0, 0, width(), panelHeight());
  if (v >= 1) {
    shown->setGraphicsEffect(nullptr);
    return;
  }
  auto* fade = qobject_cast<QGraphicsOpacityEffect*>(shown->graphicsEffect());
  if (!fade) {
    fade = new QGraphicsOpacityEffect(shown);
    shown->setGraphicsEffect(fade);
  }
  fade->setOpacity(v);
}

void GenerationSlot::discardLeaving() {
  if (!leaving_) return;
  leaving_->hide();
  leaving_->deleteLater();
  leaving_ = nullptr;
}

void GenerationSlot::follow() {
  const bool shown = session_->showGenerationPanel();
  const bool catalogPanel = GenerationRules::catalogReady();
  if (panel_ && shown && catalogPanel != showsCatalogPanel_) {
    // The other kind of panel takes the place at once. Its view state
    // goes with it; later, since a click inside may have brought us here.
    panel_->hide();
    panel_->deleteLater();
    panel_ = nullptr;
  } else if (panel_ && !shown) {
    // The closed panel slides out and takes no more input.
    discardLeaving();
    leaving_ = panel_;
    panel_ = nullptr;
    leaving_->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (QWidget* focus = QApplication::focusWidget(); focus && leaving_->isAncestorOf(focus)) focus->clearFocus();
    // A hand-over arriving now belongs to the next panel.
    QObject::disconnect(session_, nullptr, leaving_, nullptr);
  }
  if (shown && !panel_) {
    // Reopened while the last one was leaving: a fresh panel comes in.
    discardLeaving();
    showsCatalogPanel_ = catalogPanel;
    if (catalogPanel)
      panel_ = new GenerationView(*session_, maxPanelHeight(), this);
    else
      panel_ = new SimpleGeneratePanel(*session_, maxPanelHeight(), this);
    panel_->installEventFilter(this);
    setVisible(true);
    panel_->show();
  }
  presence_->setPresent(shown);
  arrange();
}

}  // namespace tremvalo
