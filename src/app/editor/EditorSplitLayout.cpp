/*
 * Arranges the editor's five panels as cards in nested splitters and keeps that tree in step with
 * the session. Session signals lead to update(), which compares the wanted preset, panel flags and
 * maximized panel with what is shown and queues the changes for a later turn of the event loop.
 * buildLayout() makes new splitters around the same cards and leaves a positioning step that waits
 * for a real width. Collapsing, expanding and maximizing all end in applyCollapsed(), which trades
 * size between neighbours. Sizes the user drags are stored under the split's name and win over the
 * first-use sizes.
 */
#include "app/editor/EditorSplitLayout.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/platform/defaults/UserDefaults.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {

namespace {

using Panel = EditorViewModel::FocusedPanel;

// Shared by the focus ring's fade and the panels' collapse, so both take the same time.
constexpr int kCollapseMs = 200;
constexpr double kFocusedRingOpacity = 0.6;

// The enum's value is the panel's place in cards_.
int indexOf(Panel p) { return static_cast<int>(p); }

QString nameOf(Panel p) { return QString::fromUtf8(std::string(toString(p)).c_str()); }

int roundPoint(double v) { return static_cast<int>(std::lround(v)); }

// The ring over a card: 1.5 points of the accent inside the card's edge.
class FocusRing : public QWidget {
 public:
  // Holds a reference to the card's own opacity value: the card's fade changes it there and then
  // only has to ask the ring to repaint.
  FocusRing(QWidget* parent, const double& opacity) : QWidget(parent), opacity_(opacity) {
    // The ring covers the whole card, so clicks must pass through it to the content.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (opacity_ <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    p.setPen(QPen(AppTheme::Accent::primary(), 1.5));
    p.setBrush(Qt::NoBrush);
    // The inset of 0.75 is half the 1.5 pen, so the stroke's outer side lies on the card's edge.
    // The radius shrinks by the same amount to stay concentric with the card's corners.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), PanelCard::kRadius - 0.75,
                      PanelCard::kRadius - 0.75);
  }

 private:
  const double& opacity_;
};

// The divider: the gutter's own colour across its whole width.
class GutterHandle : public QSplitterHandle {
 public:
  GutterHandle(Qt::Orientation o, QSplitter* parent) : QSplitterHandle(o, parent) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), AppTheme::Background::base()); }
};

}  // namespace

// Used twice: as the media card's minimum, and as the lower bound of its first-use width in the
// default preset.
constexpr int kMediaMinimumWidth = 318;

// ---- Autosave names ----

QString SplitAutosave::preset(LayoutPreset preset) {
  return QStringLiteral("editor.%1.preset").arg(QString::fromUtf8(std::string(toString(preset)).c_str()));
}

// save(), restoreSaved() and hasSavedFrames() all build their key here, so they agree on where a
// split's sizes live. A changed prefix would orphan the sizes already stored.
QString SplitAutosave::framesKey(const QString& name) { return QStringLiteral("NSSplitView Subview Frames ") + name; }

// Tells only that a value exists, not that it can be applied: restoreSaved() may still refuse it.
// An unnamed split has none.
bool SplitAutosave::hasSavedFrames(const std::optional<QString>& name) {
  return name && UserDefaults::standard().objectForKey(framesKey(*name)).has_value();
}

// ---- Cards ----

PanelCard::PanelCard(EditorViewModel& session, Panel panel, QWidget* content)
    : session_(&session), panel_(panel), content_(content) {
  setObjectName(nameOf(panel) + QStringLiteral("Panel"));
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  auto* fill = new QVBoxLayout(this);
  // The card's edge is the widget's edge; content stays clear of the corners.
  fill->setContentsMargins(2, 2, 2, 2);
  fill->addWidget(content);
  // Made after the content, so it is stacked above it; it is not in the layout, and resizeEvent()
  // sizes it.
  ring_ = new FocusRing(this, ringOpacity_);
  fade_.setDuration(kCollapseMs);
  fade_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    ringOpacity_ = v.toDouble();
    ring_->update();
  });
  connect(&session, &EditorViewModel::focusedPanelChanged, this, &PanelCard::followFocus);
  // The first state is set directly, without a fade.
  ringOpacity_ = session.focusedPanel() == panel ? kFocusedRingOpacity : 0;
}

void PanelCard::followFocus() {
  if (!session_) return;
  const double target = session_->focusedPanel() == panel_ ? kFocusedRingOpacity : 0;
  // A running fade is stopped first and the new one starts from the opacity reached. Focus lost at
  // 0.24 on the way to 0.6 thus fades from 0.24 to 0, without a jump.
  if (fade_.state() == QAbstractAnimation::Running) fade_.stop();
  if (target == ringOpacity_) return;
  fade_.setStartValue(ringOpacity_);
  fade_.setEndValue(target);
  fade_.start();
}

void PanelCard::resizeEvent(QResizeEvent* e) {
  ring_->setGeometry(rect());
  ring_->raise();
  QWidget::resizeEvent(e);
}

void PanelCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The gutter's colour goes down first, so the four corners outside the rounded card blend into
  // the gutters.
  p.fillRect(rect(), AppTheme::Background::base());
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  p.fillPath(card, AppTheme::Background::surface());
}

// ---- Splitters ----

PaddedSplitter::PaddedSplitter(Qt::Orientation o, std::optional<QString> name, QWidget* parent)
    : QSplitter(o, parent), autosaveName_(std::move(name)) {
  setHandleWidth(kGutter);
  setChildrenCollapsible(false);
  setOpaqueResize(true);
  if (autosaveName_) setObjectName(*autosaveName_);
  // splitterMoved comes from a dragged handle, not from setSizes(). Collapse animations and
  // first-use positioning therefore do not overwrite the stored sizes.
  connect(this, &QSplitter::splitterMoved, this, [this] { save(); });
}

QSplitterHandle* PaddedSplitter::createHandle() { return new GutterHandle(orientation(), this); }

// Reads a list such as "420,700,260". The whole list is checked before anything is applied: a part
// that is not a number, a negative one or a count other than the split's children leaves the split
// as it was and returns false. The children must therefore be added before this is called.
// QSplitter fits the sizes to its present length, so they need not add up to it.
bool PaddedSplitter::restoreSaved() {
  if (!autosaveName_) return false;
  const auto saved = UserDefaults::standard().stringForKey(SplitAutosave::framesKey(*autosaveName_));
  if (!saved) return false;
  const QStringList parts = saved->split(',');
  QList<int> sizes;
  for (const QString& part : parts) {
    bool ok = false;
    const int v = part.toInt(&ok);
    if (!ok || v < 0) return false;
    sizes << v;
  }
  if (sizes.size() != count()) return false;
  setSizes(sizes);
  return true;
}

void PaddedSplitter::save() {
  if (!autosaveName_) return;
  QStringList parts;
  for (int v : sizes()) parts << QString::number(v);
  UserDefaults::standard().setString(SplitAutosave::framesKey(*autosaveName_), parts.join(','));
}

// ---- The tree ----

EditorSplitViewController::EditorSplitViewController(EditorViewModel& session, Panels panels, QWidget* parent)
    : QWidget(parent), session_(&session) {
  setObjectName(QStringLiteral("EditorSplitView"));
  QPalette ground = palette();
  ground.setColor(QPalette::Window, AppTheme::Background::base());
  setPalette(ground);
  setAutoFillBackground(true);
  const std::pair<Panel, QWidget*> all[] = {{Panel::media, panels.media},
                                            {Panel::preview, panels.preview},
                                            {Panel::inspector, panels.inspector},
                                            {Panel::timeline, panels.timeline},
                                            {Panel::agent, panels.agent}};
  // The cards live as long as this view; buildLayout() only moves them between splitters.
  for (const auto& [panel, widget] : all) cards_[indexOf(panel)] = new PanelCard(session, panel, widget);
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(3, 3, 3, 3);
  root_ = new PaddedSplitter(Qt::Horizontal, QStringLiteral("editor.root"));
  fill->addWidget(root_);
  buildLayout(session.layoutPreset());

  // The five signals share one slot, which reads the session's current state afresh and so need
  // not know what changed.
  for (auto signal : {&EditorViewModel::layoutPresetChanged, &EditorViewModel::agentPanelVisibleChanged,
                      &EditorViewModel::mediaPanelVisibleChanged, &EditorViewModel::inspectorPanelVisibleChanged,
                      &EditorViewModel::maximizedPanelChanged})
    connect(&session, signal, this, &EditorSplitViewController::update);
}

PanelCard* EditorSplitViewController::card(Panel panel) const { return cards_[indexOf(panel)]; }

// isVisibleTo() leaves out whether the window itself is on screen, but a hidden split on the way
// up to the root counts as hiding the card. A card squeezed to nothing is not shown either.
bool EditorSplitViewController::isShown(Panel panel) const {
  const PanelCard* c = card(panel);
  return c && c->isVisibleTo(root_) && c->width() > 0 && c->height() > 0;
}

PaddedSplitter* EditorSplitViewController::split(const QString& name) const {
  // findChild() searches descendants only, so the root is compared by itself. An unknown name
  // gives null.
  if (root_->objectName() == name) return root_;
  return root_->findChild<PaddedSplitter*>(name);
}

void EditorSplitViewController::update() {
  if (!session_) return;
  applyLayoutIfNeeded(session_->layoutPreset());
  // While a panel is maximized the flags are not applied, since that would uncover panels beside
  // it; restore() reads them when the maximizing ends. currentMaximized_ still has its old value
  // here, because applyMaximize() comes last.
  if (!currentMaximized_) {
    const std::pair<Panel, bool> flags[] = {{Panel::agent, session_->agentPanelVisible()},
                                            {Panel::media, session_->mediaPanelVisible()},
                                            {Panel::inspector, session_->inspectorPanelVisible()}};
    for (const auto& [panel, visible] : flags) {
      QPointer<QWidget> item = card(panel);
      // Equal values mean a mismatch: hidden but wanted, or shown but unwanted. The change waits
      // for the event loop, and applyCollapsed() returns early if the card has reached the wanted
      // state by then.
      if (item && item->isHidden() == visible)
        QTimer::singleShot(0, this, [this, item, visible = visible] {
          if (item) applyCollapsed(item, !visible);
        });
    }
  }
  applyMaximize(session_->maximizedPanel());
}

PaddedSplitter* EditorSplitViewController::makeSplit(Qt::Orientation o, std::optional<QString> name) {
  return new PaddedSplitter(o, std::move(name));
}

void EditorSplitViewController::buildLayout(LayoutPreset preset) {
  // A step still waiting belongs to the splits about to be deleted.
  pendingPositioning_ = nullptr;
  // Cards leave the old tree before it goes, so they survive the rebuild.
  for (PanelCard* c : cards_) {
    // setParent() also hides the card, which is why visibility is set again for each one further
    // down. The limits are cleared because the next preset may bound the card along the other
    // axis.
    c->setParent(this);
    c->setMinimumSize(0, 0);
    c->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  while (root_->count() > 0) delete root_->widget(root_->count() - 1);
  currentPreset_ = preset;

  PanelCard* media = card(Panel::media);
  PanelCard* preview = card(Panel::preview);
  PanelCard* inspector = card(Panel::inspector);
  PanelCard* timeline = card(Panel::timeline);
  PanelCard* agent = card(Panel::agent);
  PaddedSplitter* content = nullptr;
  QPointer<PaddedSplitter> a, b, c;  // the splits the first-use step sizes

  switch (preset) {
    // Media, preview and inspector side by side, with the timeline below across the full width.
    case LayoutPreset::default_: {
      content = makeSplit(Qt::Vertical, SplitAutosave::preset(preset));
      auto* row = makeSplit(Qt::Horizontal, QStringLiteral("editor.default.h"));
      row->addWidget(media);
      row->addWidget(preview);
      row->addWidget(inspector);
      row->setMinimumHeight(320);
      content->addWidget(row);
      content->addWidget(timeline);
      a = content;
      b = row;
      break;
    }
    // Media at full height on the left; on the right, preview and inspector above the timeline.
    case LayoutPreset::media: {
      content = makeSplit(Qt::Horizontal, SplitAutosave::preset(preset));
      auto* right = makeSplit(Qt::Vertical, QStringLiteral("editor.media.right"));
      auto* row = makeSplit(Qt::Horizontal, QStringLiteral("editor.media.top"));
      row->addWidget(preview);
      row->addWidget(inspector);
      row->setMinimumHeight(320);
      right->addWidget(row);
      right->addWidget(timeline);
      content->addWidget(media);
      content->addWidget(right);
      a = content;
      b = right;
      c = row;
      break;
    }
    // Preview at full height on the right; on the left, media and inspector above the timeline.
    case LayoutPreset::vertical: {
      content = makeSplit(Qt::Horizontal, SplitAutosave::preset(preset));
      auto* left = makeSplit(Qt::Vertical, QStringLiteral("editor.vertical.left"));
      auto* row = makeSplit(Qt::Horizontal, QStringLiteral("editor.vertical.top"));
      row->addWidget(media);
      row->addWidget(inspector);
      left->addWidget(row);
      left->addWidget(timeline);
      content->addWidget(left);
      content->addWidget(preview);
      a = content;
      b = left;
      c = row;
      break;
    }
  }
  // Minimum thickness along the axis of the split each card sits in.
  auto thickness = [](QWidget* w, int points) {
    // Reads the card's parent, so it works only once the card has been placed in its split.
    auto* s = qobject_cast<QSplitter*>(w->parentWidget());
    if (s && s->orientation() == Qt::Horizontal)
      w->setMinimumWidth(points);
    else
      w->setMinimumHeight(points);
  };
  thickness(media, kMediaMinimumWidth);
  // The preview keeps room for its transport row's essentials.
  thickness(preview, std::max(400, preview->minimumSizeHint().width()));
  thickness(inspector, 150);
  // The timeline column is as short as its own parts allow (tabs, toolbar
  // and a canvas of two lanes), so the split never hides its second track.
  timeline->setMinimumHeight(std::max(100, timeline->minimumSizeHint().height()));
  agent->setMinimumWidth(240);
  agent->setMaximumWidth(640);
  // The agent goes in first: the stretch factors below address it as 0 and the content as 1.
  root_->addWidget(agent);
  content->setMinimumWidth(400);
  root_->addWidget(content);
  // The agent keeps its own width; the content takes the rest.
  root_->setStretchFactor(0, 0);
  root_->setStretchFactor(1, 1);
  preview->setVisible(true);
  timeline->setVisible(true);
  agent->setVisible(session_->agentPanelVisible());
  media->setVisible(session_->mediaPanelVisible());
  inspector->setVisible(session_->inspectorPanelVisible());
  // Both children are in place now, as restoreSaved() compares their number with the stored list.
  root_->restoreSaved();

  const int previewMinimum = preview->minimumWidth();
  applyAfterLayout([preset, a, b, c, previewMinimum] {
    if (!a || !b) return;
    // Takes divider positions from the left or top edge, in rising order, and turns them into
    // sizes. With a length of 1400, a handle of 6 and dividers at 500 and 1140, the sizes are 500,
    // 1140 - 506 = 634 and 1400 - 1146 = 254. Negative results become 0.
    auto place = [](PaddedSplitter* s, const std::vector<int>& dividers) {
      // Stored sizes win over the first-use positions, and are applied again now that the split
      // has its real length.
      if (!s || SplitAutosave::hasSavedFrames(s->autosaveName())) {
        if (s) s->restoreSaved();
        return;
      }
      const int length = s->orientation() == Qt::Horizontal ? s->width() : s->height();
      QList<int> sizes;
      int at = 0;
      for (int d : dividers) {
        sizes << std::max(0, d - at);
        at = d + s->handleWidth();
      }
      sizes << std::max(0, length - at);
      s->setSizes(sizes);
    };
    switch (preset) {
      case LayoutPreset::default_:
        // At a height of 1000 the divider above the timeline sits at 700. For the row, take a
        // preview minimum of 400 and a handle of 6: a width of 1000 puts the media divider at 1000
        // - 260 - 400 - 12 = 328, a width of 1400 gives 728, cut to 500, and a width of 900 gives
        // 228, raised to 318. The inspector's divider is 260 from the right edge.
        place(a, {roundPoint(a->height() * 0.7)});
        // The library gives up its first-use width, down to its minimum,
        // before the preview would be squeezed below its own.
        place(b, {std::clamp(b->width() - 260 - previewMinimum - 2 * b->handleWidth(), kMediaMinimumWidth, 500), b->width() - 260});
        break;
      case LayoutPreset::media:
        place(a, {roundPoint(a->width() * 0.3)});
        place(b, {roundPoint(b->height() * 0.55)});
        if (c) place(c, {c->width() - 260});
        break;
      case LayoutPreset::vertical:
        place(a, {roundPoint(a->width() * 0.5)});
        place(b, {roundPoint(b->height() * 0.55)});
        if (c) place(c, {500});
        break;
    }
  });
}

// Keeps the step until the view is visible and has a width, as the divider positions are computed
// from real sizes. Only one step is held: a newer one replaces it. If the view is already on
// screen it runs at once, otherwise from resizeEvent() or showEvent().
void EditorSplitViewController::applyAfterLayout(std::function<void()> step) {
  QPointer<EditorSplitViewController> self(this);
  pendingPositioning_ = [self, step = std::move(step)] {
    if (!self || !self->session_) return;
    step();
    // Moving dividers never uncovers a hidden panel.
    self->card(Panel::media)->setVisible(self->session_->mediaPanelVisible());
    self->card(Panel::inspector)->setVisible(self->session_->inspectorPanelVisible());
  };
  if (width() > 0 && isVisible()) {
    // Brings the splitters' geometry up to date before the step reads their widths and heights.
    layout()->activate();
    runPendingPositioning();
  }
}

void EditorSplitViewController::runPendingPositioning() {
  if (isPositioning_ || width() <= 0 || !pendingPositioning_) return;
  // The step is taken out before it runs, and isPositioning_ blocks nested calls, so a resize
  // caused by moving the dividers cannot run it a second time. With no width yet it stays in place
  // for a later event.
  auto step = std::move(pendingPositioning_);
  pendingPositioning_ = nullptr;
  isPositioning_ = true;
  step();
  isPositioning_ = false;
}

void EditorSplitViewController::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (isVisible()) {
    layout()->activate();
    runPendingPositioning();
  }
}

void EditorSplitViewController::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  layout()->activate();
  runPendingPositioning();
}

void EditorSplitViewController::applyLayoutIfNeeded(LayoutPreset preset) {
  if (currentPreset_ == preset) return;
  QPointer<EditorSplitViewController> self(this);
  // The rebuild waits for the event loop, so the splitters are not deleted while the signal that
  // asked for it is still being handled. By then another timer may have built this preset, hence
  // the second check.
  QTimer::singleShot(0, this, [self, preset] {
    if (!self || self->currentPreset_ == preset || !self->session_) return;
    if (self->currentMaximized_) {
      // Cleared before the session is told: if its signal comes back through update(),
      // applyMaximize() then finds nothing to undo and does not animate the tree that is about to
      // go.
      self->currentMaximized_.reset();
      if (self->session_->maximizedPanel()) self->session_->setMaximizedPanel(std::nullopt);
    }
    self->buildLayout(preset);
  });
}

namespace {

// Gives the item at `index` the size `to`, the difference coming from the
// nearest shown neighbour (after it, else before it) that is not itself
// collapsing or expanding; several panels coming back at once thus take
// their room from the panel that had it.
void resizeAgainstNeighbour(QSplitter* split, int index, int to, const std::function<bool(QWidget*)>& busy) {
  QList<int> sizes = split->sizes();
  int neighbour = -1;
  // The first pass accepts only shown neighbours that are not busy; the second takes any shown
  // one, so the space still goes somewhere when all of them are moving.
  for (bool anyShown : {false, true}) {
    for (int j = index + 1; j < sizes.size() && neighbour < 0; ++j)
      if (split->widget(j)->isVisible() && (anyShown || !busy(split->widget(j)))) neighbour = j;
    for (int j = index - 1; j >= 0 && neighbour < 0; --j)
      if (split->widget(j)->isVisible() && (anyShown || !busy(split->widget(j)))) neighbour = j;
  }
  // With sizes 300, 600, 260 and item 0 going to 0, delta is -300 and the neighbour grows to 900,
  // leaving the total unchanged. Without a neighbour only the item's own size changes.
  const int delta = to - sizes[index];
  sizes[index] += delta;
  if (neighbour >= 0) sizes[neighbour] = std::max(0, sizes[neighbour] - delta);
  split->setSizes(sizes);
}

}  // namespace

// Both the item and the split must match, so a width remembered in one layout is not used in a
// split of another.
std::optional<int> EditorSplitViewController::sizeBeforeCollapse(QWidget* item, QSplitter* split) const {
  for (const CollapsedSize& c : collapsedSizes_)
    if (c.item == item && c.split == split) return c.size;
  return std::nullopt;
}

// Hides or shows one child of a splitter, giving its room to a neighbour or taking it back. The
// item may be a card or a whole nested split. A call that asks for the present state does nothing,
// which makes repeated queued calls harmless.
void EditorSplitViewController::applyCollapsed(QWidget* item, bool collapsed, bool animated) {
  auto* split = qobject_cast<QSplitter*>(item->parentWidget());
  if (!split || item->isHidden() == collapsed) return;
  const int index = split->indexOf(item);
  const bool horizontal = split->orientation() == Qt::Horizontal;
  // Kept for the end of the animation, which lowers the minimum to 1 while it runs.
  const QSize minimum = item->minimumSize();
  const int minimumAlong = horizontal ? minimum.width() : minimum.height();
  const int current = split->sizes().value(index);
  // A hidden item measures 0: it comes back at the size it had when it
  // collapsed in this split, and at least at its minimum.
  const int expanded = std::max(minimumAlong, sizeBeforeCollapse(item, split).value_or(current));
  // Must follow the lookup above, which reads the entry removed here. A panel collapsed at 420
  // comes back at 420; one with no entry measures 0 and comes back at its minimum. Entries whose
  // item or split is gone are dropped too.
  std::erase_if(collapsedSizes_, [item](const CollapsedSize& c) { return !c.item || !c.split || c.item == item; });
  if (collapsed && current > 0) collapsedSizes_.push_back({item, split, current});
  QPointer<EditorSplitViewController> self(this);
  // Counts every item still listed in animating_, including one whose own animation has ended
  // while others in its split run on. Otherwise a panel that has just arrived would give up its
  // new room to the next.
  auto busy = [self](QWidget* w) {
    return self && std::any_of(self->animating_.begin(), self->animating_.end(),
                               [w](const Animating& a) { return a.item == w; });
  };
  // Without animation, or off screen, the end state is set at once. After hiding, QSplitter itself
  // shares out the freed room.
  if (!animated || !isVisible()) {
    item->setVisible(!collapsed);
    if (!collapsed) resizeAgainstNeighbour(split, index, expanded, busy);
    return;
  }
  // At most one entry per item, so a reversed collapse replaces its earlier one.
  std::erase_if(animating_, [item](const Animating& a) { return !a.item || !a.split || a.item == item; });
  animating_.push_back({item, split});
  // A splitter keeps an item at its content's minimum unless the item
  // sets one of its own; 1 lets it pass through every size.
  item->setMinimumSize(1, 1);
  int from = current;
  int to = 0;
  if (!collapsed) {
    // Shown first, because a hidden child has no size in a splitter, then set to 0 so that it
    // grows from nothing instead of flashing at full size.
    item->show();
    resizeAgainstNeighbour(split, index, 0, busy);
    to = expanded;
    from = 0;
  }
  // A child of the item, so it goes away with the item if that is deleted midway.
  auto* anim = new QVariantAnimation(item);
  anim->setDuration(kCollapseMs);
  anim->setEasingCurve(QEasingCurve::InOutCubic);
  anim->setStartValue(from);
  anim->setEndValue(to);
  QPointer<QSplitter> guard(split);
  connect(anim, &QVariantAnimation::valueChanged, item, [guard, item, busy](const QVariant& v) {
    // A layout rebuild can delete the split or move the card elsewhere during the animation; the
    // remaining steps then do nothing. The index is looked up each time for the same reason.
    if (!guard || guard->indexOf(item) < 0) return;
    resizeAgainstNeighbour(guard, guard->indexOf(item), v.toInt(), busy);
  });
  connect(anim, &QVariantAnimation::finished, item, [self, item, minimum, collapsed] {
    // Hidden before its minimum returns; in the other order the splitter would have to give the
    // emptied item its minimum size again.
    if (collapsed) item->hide();
    item->setMinimumSize(minimum);
    if (!self) return;
    auto& all = self->animating_;
    QSplitter* split = nullptr;
    for (Animating& a : all)
      if (a.item == item) {
        a.running = false;
        split = a.split;
      }
    // Entries for a split are cleared together, once none of its animations is running. Until then
    // the finished ones stay busy and keep the size they reached.
    const bool splitDone =
        std::none_of(all.begin(), all.end(), [split](const Animating& a) { return a.split == split && a.running; });
    if (splitDone) std::erase_if(all, [split](const Animating& a) { return !a.item || !a.split || a.split == split; });
  });
  anim->start(QAbstractAnimation::DeleteWhenStopped);
}

// Collects what has to go for the item to fill the view: its siblings, then those of each splitter
// above it. For the preview in the default preset these are media and inspector, then the
// timeline, then the agent.
std::vector<QWidget*> EditorSplitViewController::ancestorChainSiblings(QWidget* item) const {
  std::vector<QWidget*> out;
  for (QWidget* current = item; current;) {
    auto* split = qobject_cast<QSplitter*>(current->parentWidget());
    if (!split) break;
    for (int i = 0; i < split->count(); ++i)
      if (split->widget(i) != current) out.push_back(split->widget(i));
    current = split;
  }
  return out;
}

bool EditorSplitViewController::wantedVisible(QWidget* item) const {
  if (!session_) return true;
  if (item == card(Panel::agent)) return session_->agentPanelVisible();
  if (item == card(Panel::media)) return session_->mediaPanelVisible();
  if (item == card(Panel::inspector)) return session_->inspectorPanelVisible();
  // Preview, timeline and the nested splits have no flag of their own and are always wanted.
  return true;
}

void EditorSplitViewController::restore() {
  // Nested splits are checked as well as cards, since maximizing can hide a whole split: with the
  // agent maximized, the content beside it is one hidden item.
  std::function<void(QSplitter*)> walk = [&](QSplitter* split) {
    for (int i = 0; i < split->count(); ++i) {
      QPointer<QWidget> item = split->widget(i);
      const bool visible = wantedVisible(item);
      if (item->isHidden() == visible)
        QTimer::singleShot(0, this, [this, item, visible] {
          if (item) applyCollapsed(item, !visible);
        });
      if (auto* nested = qobject_cast<QSplitter*>(item.data())) walk(nested);
    }
  };
  walk(root_);
}

void EditorSplitViewController::applyMaximize(std::optional<Panel> panel) {
  if (!panel) {
    // Nothing was maximized, so update() can call this after any change without starting
    // restore().
    if (!currentMaximized_) return;
    currentMaximized_.reset();
    restore();
    return;
  }
  if (currentMaximized_ == panel) return;
  // Recorded before the siblings collapse, so an update() arriving meanwhile leaves the panel
  // flags alone.
  currentMaximized_ = panel;
  PanelCard* item = card(*panel);
  if (!item || !item->parentWidget()) return restore();
  for (QWidget* sibling : ancestorChainSiblings(item)) {
    QPointer<QWidget> guard = sibling;
    // Siblings already hidden are left as they are; restore() later goes by the session's flags,
    // not by what was hidden here.
    if (!sibling->isHidden())
      QTimer::singleShot(0, this, [this, guard] {
        if (guard) applyCollapsed(guard, true);
      });
  }
}

}  // namespace tremvalo
