/*
 * Draws the generation panel and turns input into changes of one record, state_. An event handler
 * changes that record, directly or through a function of GenerationRules, and then calls refresh()
 * or refreshTyping() to copy the record back into the widgets. refresh() is the heavy path: it
 * rebuilds the reference tiles and ends in refreshTyping(), which updates the prompt's
 * surroundings, cost and submit button and then runs refreshMentions() and refreshSizing(). The
 * prompt's text is outside both paths, so code that lets a rule change it calls setPromptText()
 * first. The model catalogue gates it all: until it is ready the stack shows a plain message and
 * the drawing functions return early.
 */
#include "views/generation/GenerationView.h"

#include <algorithm>
#include <cmath>

#include <QButtonGroup>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/platform/base/Log.h"
#include "engine/account/AccountService.h"
#include "engine/generation/ModelCatalog.h"
#include "engine/generation/ModelPreferences.h"
#include "services/app/AppServices.h"
#include "services/app/AppState.h"
#include "session/editor/EditorViewModel.h"
#include "views/account/AccountViews.h"
#include "views/generation/ProjectActivity.h"
#include "views/ui/AppTheme.h"
#include "views/ui/HoverHighlight.h"
#include "views/ui/PresenceAnimation.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace R = GenerationRules;
using generation::FramesRefsMode;
using generation::GenerationType;

namespace {

// Cards and drop tiles share this size, so a slot keeps its place in the layout when it is filled
// or cleared. tileGrid() also derives its column count from the width.
constexpr QSize kTile{80, 56};

QFont fontOf(int px, QFont::Weight weight = QFont::Normal) {
  QFont f;
  f.setPixelSize(px);
  f.setWeight(weight);
  return f;
}

// HexArgb writes the colour as #AARRGGBB, the order Qt style sheets read. The default name()
// format would drop the alpha and turn translucent theme colours opaque.
QString css(const QColor& c) { return c.name(QColor::HexArgb); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// The label comes back without a parent. The caller has to put it in a layout or call setParent(),
// as the prompt's placeholder does, or it stays a window of its own that nobody frees.
QLabel* label(const QString& text, int px, const QColor& color, QFont::Weight weight = QFont::Normal) {
  auto* l = new QLabel(text);
  l->setFont(fontOf(px, weight));
  l->setStyleSheet("color: " + css(color) + "; background: transparent;");
  return l;
}

QToolButton* symbolButton(const QString& symbol, int size, const QColor& color, QFont::Weight weight = QFont::Normal) {
  auto* b = new QToolButton;
  b->setAutoRaise(true);
  b->setIcon(symbols::icon(symbol, color, size, weight));
  b->setIconSize(QSize(size, size));
  b->setStyleSheet("QToolButton { border: none; background: transparent; }");
  return b;
}

// A borderless pull-down whose label is the caller's text and a chevron.
QToolButton* pullDown() {
  // The menu starts empty; the caller fills it when aboutToShow fires, so its entries match the
  // state at that moment. The style sheet removes Qt's own menu arrow because the callers supply
  // their own icon or chevron.
  auto* b = new QToolButton;
  b->setPopupMode(QToolButton::InstantPopup);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  b->setFont(fontOf(10, QFont::Medium));
  b->setStyleSheet("QToolButton { border: none; background: transparent; padding: 2px 4px; color: " +
                   css(AppTheme::Text::secondary()) + "; } QToolButton::menu-indicator { image: none; width: 0; }");
  new HoverHighlight(b, 6, false);
  // setMenu() does not take ownership, so the menu gets the button as its parent and is deleted
  // along with it.
  b->setMenu(new QMenu(b));
  return b;
}

// Empties a layout but keeps the layout itself, so rebuildReferences() can fill the same one
// again. takeAt(0) hands over the item and returns null once nothing is left, which ends the loop.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Out of the tree at once (a drop may still be running in it).
      w->hide();
      // Detaching at once also keeps the old tile out of findChildren(), so dropTargets() reports
      // the current tiles even before the deferred deletion has run.
      w->setParent(nullptr);
      // The rebuild is often started by the very widget being removed, through its remove button
      // or its drop handler. Its code is still on the call stack, so the deletion has to wait for
      // the event loop.
      w->deleteLater();
    }
    if (QLayout* l = item->layout()) {
      clearLayout(l);
      delete l;
    }
    delete item;
  }
}

// The switch names each kind and has no default, so a compiler can warn when a kind is added.
// Audio breaks out to the last return, which also gives the function a value on every path.
QColor trackColor(GenerationType t) {
  switch (t) {
    case GenerationType::image: return AppTheme::TrackColor::image();
    case GenerationType::video: return AppTheme::TrackColor::video();
    case GenerationType::audio: break;
  }
  return AppTheme::TrackColor::audio();
}

QString typeSymbol(GenerationType t) {
  switch (t) {
    case GenerationType::image: return QStringLiteral("photo");
    case GenerationType::video: return QStringLiteral("video");
    case GenerationType::audio: break;
  }
  return QStringLiteral("waveform");
}

// A reference card or a filled slot: the picture (or the kind's symbol),
// the tag badge and a remove button.
class RefCardWidget : public QWidget {
 public:
  // An empty tag means no badge. With kindSymbolWhenBare false, an asset without a thumbnail shows
  // just the grey fill, which is what frameSlot() asks for; refCard() passes true and gets the
  // symbol of the asset's kind.
  RefCardWidget(MediaAssetRef asset, QString tag, bool kindSymbolWhenBare, std::function<void()> onRemove)
      : asset_(std::move(asset)), tag_(std::move(tag)), symbolWhenBare_(kindSymbolWhenBare) {
    setFixedSize(kTile);
    auto* remove = symbolButton(symbols::xmark, 8, Qt::white, QFont::Bold);
    remove->setParent(this);
    remove->setFixedSize(16, 16);
    remove->setStyleSheet("QToolButton { border: none; border-radius: 8px; background: rgba(0,0,0,140); }");
    remove->move(kTile.width() - 18, 2);
    remove->setToolTip(QStringLiteral("Remove"));
    // onRemove is called without a null check, so the creator must pass a real function. The
    // callbacks given in this panel end in refresh(), which takes this card out of the tree while
    // the click is still being handled.
    connect(remove, &QToolButton::clicked, this, [onRemove] { onRemove(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half pixel inset puts the centre of the 1 px border on pixel centres, so the line stays
    // sharp and inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    // The clip rounds the picture's corners. It is undone by restore() before the border is drawn,
    // since the same path as a clip would cut off the outer half of the border line.
    p.save();
    p.setClipPath(shape);
    if (asset_ && asset_->thumbnail()) {
      const QImage& img = *asset_->thumbnail();
      // Scales until the picture covers the tile and lets the overhang be clipped. A 200 x 112
      // picture in the 80 x 56 tile becomes 100 x 56 and is drawn at x = (80 - 100) / 2 = -10,
      // losing 10 px on the left and on the right.
      const QImage fill = img.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      p.drawImage(QPoint((width() - fill.width()) / 2, (height() - fill.height()) / 2), fill);
    } else {
      p.fillRect(rect(), QColor(255, 255, 255, 26));
      if (symbolWhenBare_ && asset_)
        symbols::paint(p, symbols::ofMediaKind(asset_->type()), rect(), AppTheme::Text::tertiary(), 14);
    }
    p.restore();
    p.setPen(QPen(AppTheme::Border::primary(), 1));
    p.drawPath(shape);
    if (!tag_.isEmpty()) {
      QFont f = fontOf(9, QFont::Medium);
      f.setStyleHint(QFont::Monospace);
      p.setFont(f);
      const QFontMetrics fm(f);
      // The badge sits 4 px from the left and bottom edges and grows with its text. With a font
      // height of 11 it starts at y = 56 - 4 - 11 - 4 = 37 and is 15 high, so it ends at 52. The
      // corner radius of half the height makes it a pill.
      const QRectF badge(4, height() - 4 - fm.height() - 4, fm.horizontalAdvance(tag_) + 8, fm.height() + 4);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 140));
      p.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
      p.setPen(Qt::white);
      p.drawText(badge, Qt::AlignCenter, tag_);
    }
  }

 private:
  MediaAssetRef asset_;
  QString tag_;
  bool symbolWhenBare_;
};

// The dashed drop tile with its symbol; a drag over it lights it up.
class DropTile : public AssetDropTarget {
 public:
  // Keeps a pointer to the highlight flag, not a copy. The flag must outlive the painting of the
  // tile, and whoever changes it has to call update(), because the tile is not told of the change.
  // dropTile() does both parts in onTargetChanged.
  DropTile(QString icon, const bool* targeted) : icon_(std::move(icon)), targeted_(targeted) { setFixedSize(kTile); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A null flag is allowed and reads as not targeted.
    const bool on = targeted_ && *targeted_;
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = on ? AppTheme::Accent::primary() : QColor(Qt::white);
    fill.setAlphaF(on ? 0.08 : 0.04);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, 6, 6);
    QColor stroke = on ? AppTheme::Accent::primary() : AppTheme::Border::primary();
    if (on) stroke.setAlphaF(0.55);
    QPen pen(stroke, 1);
    pen.setDashPattern({4, 3});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 6, 6);
    symbols::paint(p, icon_, rect(), on ? AppTheme::Accent::primary() : AppTheme::Text::muted(), 12);
  }

 private:
  QString icon_;
  const bool* targeted_;
};

// A chip of a chooser grid.
class Chip : public QAbstractButton {
 public:
  // The selection is fixed when the chip is built and a click does not change it. openSettings()
  // closes the popover and builds a new one after a choice, and that is how the highlight moves to
  // another chip.
  Chip(const QString& text, bool selected) : selected_(selected) {
    setText(text);
    setMinimumHeight(38);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return {40, 38}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, selected_ ? 26 : 10));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    p.setFont(fontOf(10, QFont::Medium));
    p.setPen(selected_ ? AppTheme::Text::primary() : AppTheme::Text::tertiary());
    p.drawText(rect().adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, text());
  }

 private:
  bool selected_;
};

// A kind tab: the kind's symbol over a faint wash while selected. A change
// of selection eases the wash and the symbol's colour and weight over
// 0.15 s.
class TypeTab : public QToolButton {
 public:
  explicit TypeTab(GenerationType type) : type_(type) {
    setFixedSize(44, 22);
    setAutoRaise(true);
    fade_.setDuration(150);
    fade_.setEasingCurve(PresenceAnimation::easeInOut());
    // level_ is the one value paintEvent() reads. The animation writes it on each step and asks
    // for a repaint, while selected_ already holds the final choice.
    connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      level_ = v.toReal();
      update();
    });
  }
  bool isSelectedTab() const { return selected_; }
  qreal selectionLevel() const { return level_; }
  void setSelectedTab(bool selected) {
    // refresh() calls this for each tab on every pass. Without this test, a refresh during a fade
    // would start the 150 ms over again.
    if (selected == selected_) return;
    selected_ = selected;
    fade_.stop();
    const qreal target = selected ? 1 : 0;
    // A hidden tab has nobody to show the fade to, so it jumps to the end value. A panel that
    // opens on another kind than the first therefore starts with the right tab fully lit.
    if (!isVisible()) {
      level_ = target;
      update();
      return;
    }
    // The fade starts from the level reached so far, so a quick change of mind does not jump. If
    // the tab is deselected at level 0.4, it runs from 0.4 to 0, again over the full 150 ms.
    fade_.setStartValue(level_);
    fade_.setEndValue(target);
    fade_.start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (level_ > 0) {
      p.setPen(Qt::NoPen);
      // The wash is painted before any setOpacity() call, so it takes its strength from its alpha:
      // at level 0.5 that is 0.04.
      p.setBrush(QColor::fromRgbF(1, 1, 1, float(0.08 * level_)));
      p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    // The unselected look fades out under the selected one.
    const QRectF box(rect());
    // The two looks are cross-faded by painter opacity. At level 0.25 the grey symbol is drawn at
    // 0.75 and the coloured, heavier one over it at 0.25. At 0 or 1 just one of them is painted.
    if (level_ < 1) {
      p.setOpacity(1 - level_);
      symbols::paint(p, typeSymbol(type_), box, AppTheme::Text::tertiary(), 12, QFont::Medium);
    }
    if (level_ > 0) {
      p.setOpacity(level_);
      symbols::paint(p, typeSymbol(type_), box, trackColor(type_), 12, QFont::DemiBold);
    }
  }

 private:
  GenerationType type_;
  bool selected_ = false;
  qreal level_ = 0;
  QVariantAnimation fade_;
};

// The resize handle: a grab bar; dragging it up makes the prompt taller.
class ResizeHandle : public QWidget {
 public:
  std::function<void(double)> onDrag;
  std::function<void()> onEnd;
  ResizeHandle() {
    setMinimumHeight(10);
    setCursor(Qt::SizeVerCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 26));
    p.drawRoundedRect(QRectF((width() - 24) / 2.0, (height() - 2) / 2.0, 24, 2), 1, 1);
  }
  // The position is global because the handle itself moves as the prompt grows; a local position
  // would shift with it and feed back into the drag.
  void mousePressEvent(QMouseEvent* e) override { origin_ = e->globalPosition().y(); }
  void mouseMoveEvent(QMouseEvent* e) override {
    // Reports the whole distance since the press, not the step since the last move. Pressed at y =
    // 500 and now at 470 gives -30, so a negative value means upward. Whoever handles it must
    // apply it to the height at the start of the drag, not add it up.
    if (origin_ && onDrag) onDrag(e->globalPosition().y() - *origin_);
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    // onEnd also runs after a press and release with no movement in between, so its handler has to
    // cope with a drag that never reported a distance.
    origin_.reset();
    if (onEnd) onEnd();
  }

 private:
  std::optional<double> origin_;
};

}  // namespace

// ---- Drop target ----

AssetDropTarget::AssetDropTarget(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

void AssetDropTarget::dragEnterEvent(QDragEnterEvent* e) {
  // Returning without accept() refuses the drag, so a payload without text neither lights the tile
  // nor can be dropped on it.
  if (!e->mimeData()->hasText()) return;
  e->setDropAction(Qt::CopyAction);
  e->accept();
  if (onTargetChanged) onTargetChanged(true);
}

void AssetDropTarget::dragLeaveEvent(QDragLeaveEvent*) {
  if (onTargetChanged) onTargetChanged(false);
}

// The result of performDrop() decides what the drag source is told: a copy took place, or the drop
// was refused.
void AssetDropTarget::dropEvent(QDropEvent* e) {
  if (performDrop(e->mimeData())) {
    e->setDropAction(Qt::CopyAction);
    e->accept();
  } else {
    e->ignore();
  }
}

bool AssetDropTarget::performDrop(const QMimeData* data) {
  // A drop is not followed by a leave event, so the highlight is cleared here. It comes before
  // onDrop because that may rebuild the tiles, and the new tile must find the flag already off.
  if (onTargetChanged) onTargetChanged(false);
  if (!data || !data->hasText()) {
    Log::generation().notice("drop perform: no string payload");
    return false;
  }
  const QString text = data->text();
  // Counting in UTF-32 gives code points, so cutting the tail cannot split a surrogate pair. A
  // payload of 100 characters is logged from index 40 on; one of 60 or fewer is logged whole.
  const std::u32string chars = text.toStdU32String();
  const std::u32string tail = chars.size() > 60 ? chars.substr(chars.size() - 60) : chars;
  Log::generation().notice("drop perform payloadLen=" + std::to_string(chars.size()) +
                           " tail=" + QString::fromStdU32String(tail).toStdString());
  if (onDrop) onDrop(text);
  // True means the payload had text, not that it led to an asset. dropTile() may find no asset in
  // the text and change nothing, and the drop still counts as accepted.
  return true;
}

// ---- Mention list ----

MentionList::MentionList(QWidget* parent) : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint) {
  // The list is a window of its own that must not take the keyboard. Focus stays in the prompt,
  // whose event filter passes the arrow, Return and Escape keys on to the mention rules.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  // Without mouse tracking, move events would arrive just while a button is held, and the
  // highlight would not follow the pointer.
  setMouseTracking(true);
}

void MentionList::setRows(std::vector<generation::RefTag> rows, int64_t highlighted) {
  // refreshMentions() runs after every keystroke that leaves the list open. Equal rows and an
  // equal highlight need neither a resize nor a repaint.
  if (rows == rows_ && highlighted == highlighted_) return;
  rows_ = std::move(rows);
  highlighted_ = highlighted;
  resize(sizeHint());
  update();
}

// Rows are 22 px high with 4 px of padding above and below: 3 rows give 8 + 66 = 74. An empty list
// still gets the height of one row, 30, to hold the message that nothing was found.
QSize MentionList::sizeHint() const { return {188, 8 + std::max<int>(1, static_cast<int>(rows_.size())) * 22}; }

int MentionList::rowAt(const QPoint& p) const {
  // The inverse of the row positions in paintEvent(): y = 30 gives 26 / 22 = row 1. Division
  // rounds toward zero, so the 4 px above the first row count as row 0, while the padding below
  // the last row gives an index past the end and so -1.
  const int row = (p.y() - 4) / 22;
  return row >= 0 && row < static_cast<int>(rows_.size()) ? row : -1;
}

void MentionList::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 40, 46, 235));
  p.drawRoundedRect(QRectF(rect()), 10, 10);
  if (rows_.empty()) {
    p.setFont(fontOf(10));
    p.setPen(AppTheme::Text::muted());
    p.drawText(rect().adjusted(10, 10, -10, -10), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Нічого не знайдено"));
    return;
  }
  for (size_t i = 0; i < rows_.size(); ++i) {
    const QRectF row(4, 4 + 22.0 * static_cast<double>(i), width() - 8, 22);
    if (static_cast<int64_t>(i) == highlighted_) {
      QColor c = AppTheme::Accent::primary();
      c.setAlphaF(0.25);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawRoundedRect(row, 6, 6);
    }
    p.setFont(fontOf(10, QFont::Medium));
    p.setPen(AppTheme::Text::primary());
    const QString name = "@" + qs(rows_[i].label);
    p.drawText(row.adjusted(6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, name);
    // The kind is written right behind the name. The name begins 6 px into the row, so 12 +
    // advance leaves a gap of 6 px after it. The advance has to be measured in the name's font,
    // not the smaller one set next.
    const int advance = QFontMetrics(fontOf(10, QFont::Medium)).horizontalAdvance(name);
    p.setFont(fontOf(9));
    p.setPen(AppTheme::Text::tertiary());
    p.drawText(row.adjusted(12 + advance, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, qs(rows_[i].kindLabel));
  }
}

void MentionList::mouseMoveEvent(QMouseEvent* e) {
  if (const int row = rowAt(e->pos()); row >= 0 && onHover) onHover(row);
}

void MentionList::mousePressEvent(QMouseEvent* e) {
  if (const int row = rowAt(e->pos()); row >= 0 && onPick) onPick(row);
}

// ---- The panel ----

GenerationView::GenerationView(EditorViewModel& editor, double maxPanelHeight, QWidget* parent)
    : QWidget(parent), editor_(&editor) {
  setObjectName(QStringLiteral("GenerationView"));
  state_.editor = &editor;
  state_.account = &AccountService::shared();
  state_.maxPanelHeight = maxPanelHeight;
  state_.promptExtra = R::storedPromptExtra();
  // Rules can change the record outside a widget's event, for example when the drop message clears
  // itself after its delay. This callback is how such a change reaches the screen.
  state_.changed = [this] { refresh(); };

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 0, 6, 6);
  stack_ = new QStackedWidget;
  outer->addWidget(stack_);
  unavailable_ = label(QStringLiteral("Генерація медіа в цій версії недоступна."), 11, AppTheme::Text::secondary());
  unavailable_->setAlignment(Qt::AlignCenter);
  unavailable_->setFixedHeight(180);
  stack_->addWidget(unavailable_);
  body_ = buildBody();
  stack_->addWidget(body_);

  mentions_ = new MentionList(this);
  mentions_->hide();
  // The hover handler writes the same index that the arrow keys work on, so mouse and keyboard
  // share one highlight.
  mentions_->onHover = [this](int row) {
    state_.highlightedMentionIndex = row;
    refreshMentions();
  };
  mentions_->onPick = [this](int row) {
    // Works on a copy of the rows, since refreshTyping() below may replace the list's contents.
    // The bounds are checked again because the row number comes from outside this function.
    const auto rows = mentions_->rows();
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    R::pickRefTag(state_, rows[static_cast<size_t>(row)]);
    setPromptText(state_.prompt);
    refreshTyping();
  };

  // A hand-over that arrives before the panel has appeared, or before the catalogue is ready, is
  // left alone here. followCatalog() deals with it through R::onAppear() when both conditions
  // hold.
  connect(&editor, &EditorViewModel::pendingPanelSeedChanged, this, [this] {
    if (!appeared_ || !R::catalogReady()) return;
    R::consumePendingPanelSeed(state_);
    setPromptText(state_.prompt);
    refresh();
  });
  // Assets can change without any change of this record. The light refresh is enough to bring the
  // cost, the submit button and the mention list up to date, and it leaves the reference tiles in
  // place.
  connect(&editor, &EditorViewModel::mediaAssetsChanged, this, [this] { refreshTyping(); });
  connect(&ModelPreferences::shared(), &ModelPreferences::disabledIdsChanged, this, [this] {
    if (!R::catalogReady()) return;
    R::onDisabledIdsChanged(state_);
    refresh();
  });
  auto& catalog = ModelCatalog::shared();
  for (auto signal : {&ModelCatalog::videoChanged, &ModelCatalog::imageChanged, &ModelCatalog::audioChanged})
    connect(&catalog, signal, this, &GenerationView::followCatalog);
  auto& account = AccountService::shared();
  connect(&account, &AccountService::tokenChanged, this, [this] { refreshTyping(); });
  connect(&account, &AccountService::userChanged, this, [this] { refreshTyping(); });
  connect(&account, &AccountService::isSigningInChanged, this, [this] { refreshTyping(); });
  // Has to come after buildBody(), because it ends in refreshSizing(), which measures the body and
  // the prompt. The full refresh is left to the first show event.
  setMaxPanelHeight(maxPanelHeight);
  stack_->setCurrentWidget(R::catalogReady() ? body_ : static_cast<QWidget*>(unavailable_));
}

GenerationView::~GenerationView() {
  if (popover_) popover_->deleteLater();
}

// Called by the constructor and again when the slot's height source changes size. The widget's
// maximum is clamped at 0, since Qt does not take negative sizes, while the record keeps the value
// as given.
void GenerationView::setMaxPanelHeight(double height) {
  state_.maxPanelHeight = height;
  setMaximumHeight(static_cast<int>(std::max(height, 0.0)));
  refreshSizing();
}

bool GenerationView::showsUnavailableView() const { return stack_->currentWidget() == unavailable_; }

// The enum value is the index. That works because buildBody() adds the tabs in the order of
// kAllGenerationTypes, which matches the enum: image 0, video 1, audio 2. A kind added to one must
// go to the same place in the other.
QToolButton* GenerationView::typeTab(GenerationType t) const { return tabs_[static_cast<size_t>(t)]; }

qreal GenerationView::typeTabSelection(GenerationType t) const {
  return static_cast<const TypeTab*>(typeTab(t))->selectionLevel();
}

void GenerationView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Covers the case where the catalogue was ready before the panel was shown; then no catalogue
  // signal has to follow, and this is what triggers the first full drawing.
  followCatalog();
}

void GenerationView::followCatalog() {
  const bool ready = R::catalogReady();
  stack_->setCurrentWidget(ready ? body_ : static_cast<QWidget*>(unavailable_));
  if (!ready) return;
  // Needs both a ready catalogue and a visible panel, in whichever order they come. appeared_ is
  // set once, so hiding and showing the panel again does not repeat the start-up and the user's
  // input stays.
  if (!appeared_ && isVisible()) {
    // The ready panel has come on screen: it takes a waiting hand-over.
    appeared_ = true;
    // onAppear() may write a prompt into the record. refresh() does not copy the prompt into its
    // editor, so the text is set separately, and before refresh() so that the sizes and the
    // mention list are worked out with it.
    R::onAppear(state_);
    setPromptText(state_.prompt);
  }
  refresh();
}

// Builds the widgets once, empty or with fixed labels; refresh() fills them in. The mode buttons
// and tabs are collected in vectors whose order later code relies on.
QWidget* GenerationView::buildBody() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 2, 0, 0);
  column->setSpacing(6);

  auto* handle = new ResizeHandle;
  // Dragging goes straight to refreshSizing() and skips the full refresh, which would rebuild the
  // reference tiles on every mouse move.
  handle->onDrag = [this](double dy) {
    R::dragHandle(state_, dy);
    refreshSizing();
  };
  handle->onEnd = [this] {
    R::endHandleDrag(state_);
    refreshSizing();
  };
  handle_ = handle;
  column->addWidget(handle);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(6, 0, 6, 0);
  header->setSpacing(6);
  auto* tabRow = new QWidget;
  tabRow->setObjectName(QStringLiteral("typeTabs"));
  // The rule is tied to the object name, so the background and border apply to the row and do not
  // spread to the tabs inside it.
  tabRow->setStyleSheet("#typeTabs { background: rgba(255,255,255,10); border: 1px solid " +
                        css(AppTheme::Border::primary()) + "; border-radius: 6px; }");
  auto* tabLayout = new QHBoxLayout(tabRow);
  tabLayout->setContentsMargins(2, 2, 2, 2);
  tabLayout->setSpacing(0);
  for (GenerationType t : generation::kAllGenerationTypes) {
    auto* tab = new TypeTab(t);
    tab->setToolTip(qs(generation::rawValue(t)));
    tab->setAccessibleName(qs(generation::rawValue(t)));
    new HoverHighlight(tab, 4, false);
    connect(tab, &QToolButton::clicked, this, [this, t] {
      R::selectType(state_, t);
      refresh();
    });
    tabLayout->addWidget(tab);
    tabs_.push_back(tab);
  }
  header->addWidget(tabRow);
  header->addStretch(1);
  header->addWidget(new CreditSummaryView(CreditSummaryView::Style::compact, AccountService::shared()));
  header->addWidget(new ProjectActivityButton(*editor_));
  close_ = symbolButton(symbols::xmark, 9, AppTheme::Text::tertiary(), QFont::DemiBold);
  close_->setFixedSize(22, 22);
  new HoverHighlight(close_, 6, false);
  connect(close_, &QToolButton::clicked, this, [this] { R::closePanel(state_); });
  header->addWidget(close_);
  column->addLayout(header);

  modeRow_ = new QWidget;
  auto* modes = new QHBoxLayout(modeRow_);
  modes->setContentsMargins(6, 0, 6, 0);
  modes->setSpacing(14);
  // modeButtons_ is filled in the order of kAllFramesRefsModes, and refresh() looks up the mode of
  // button i at index i of that array.
  for (FramesRefsMode m : generation::kAllFramesRefsModes) {
    auto* b = new QToolButton;
    b->setText(qs(generation::rawValue(m)));
    b->setAutoRaise(true);
    connect(b, &QToolButton::clicked, this, [this, m] {
      R::pressFramesRefsMode(state_, m);
      refresh();
    });
    modes->addWidget(b);
    modeButtons_.push_back(b);
  }
  modes->addStretch(1);
  column->addWidget(modeRow_);

  auto* main = new QVBoxLayout;
  main->setContentsMargins(6, 0, 6, 6);
  main->setSpacing(4);
  refs_ = new QWidget;
  // The empty layout is the fixed frame that rebuildReferences() empties and refills. It casts
  // this layout to QVBoxLayout, so the type here must stay the same.
  new QVBoxLayout(refs_);
  refs_->layout()->setContentsMargins(0, 0, 0, 0);
  main->addWidget(refs_);
  dropMessage_ = label({}, 10, QColor(255, 149, 0));
  dropMessage_->setWordWrap(true);
  dropMessage_->hide();
  // The fade drives the opacity of this effect. The label is hidden when the fade has settled at
  // gone, so the message keeps its room while it fades and gives it up afterwards.
  auto* dropOpacity = new QGraphicsOpacityEffect(dropMessage_);
  dropMessage_->setGraphicsEffect(dropOpacity);
  dropFade_ = new PresenceAnimation(dropMessage_, std::chrono::milliseconds(200), PresenceAnimation::easeInOut());
  connect(dropFade_, &PresenceAnimation::valueChanged, dropOpacity, &QGraphicsOpacityEffect::setOpacity);
  connect(dropFade_, &PresenceAnimation::settled, dropMessage_, [this](bool present) {
    if (!present) dropMessage_->hide();
  });
  main->addWidget(dropMessage_);
  main->addWidget(buildInputBox());
  column->addLayout(main);
  return body;
}

QWidget* GenerationView::buildInputBox() {
  inputBox_ = new QWidget;
  inputBox_->setObjectName(QStringLiteral("inputBox"));
  auto* column = new QVBoxLayout(inputBox_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Makes a bare text editor; frame and document margin are removed so that the given margins are
  // the spacing one sees.
  auto editor = [](const QMargins& margins) {
    auto* e = new QPlainTextEdit;
    e->setFont(fontOf(11));
    e->setFrameShape(QFrame::NoFrame);
    e->document()->setDocumentMargin(0);
    // A style sheet lists padding as top, right, bottom, left, while QMargins takes left, top,
    // right, bottom. The prompt's QMargins(6, 6, 6, 4) therefore becomes "6px 6px 4px 6px", with
    // the 4 at the bottom.
    e->setStyleSheet(QString("QPlainTextEdit { background: transparent; color: %1; padding: %2px %3px %4px %5px; }")
                         .arg(css(AppTheme::Text::primary()))
                         .arg(margins.top())
                         .arg(margins.right())
                         .arg(margins.bottom())
                         .arg(margins.left()));
    return e;
  };
  prompt_ = editor(QMargins(6, 6, 6, 4));
  // The filter sees keys before the editor does, which lets eventFilter() take the arrow and
  // Return keys for an open mention list.
  prompt_->installEventFilter(this);
  promptPlaceholder_ = label({}, 11, AppTheme::Text::muted());
  promptPlaceholder_->setParent(prompt_);
  promptPlaceholder_->move(10, 10);
  // The placeholder lies over the editor as a child. Without this attribute, a click on its text
  // would not reach the editor and set the cursor.
  promptPlaceholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(prompt_, &QPlainTextEdit::textChanged, this, [this] {
    // Text set by setPromptText() came from the record, so it must not be written back or treated
    // as typing that opens the mention list.
    if (settingText_) return;
    state_.prompt = prompt_->toPlainText().toStdString();
    // The mention query is worked out from the new text before refreshTyping(), because that call
    // decides from it whether the list is shown. A full refresh is avoided here: it would rebuild
    // the reference tiles on every keystroke.
    R::updateRefMentionQuery(state_, state_.prompt);
    refreshTyping();
  });
  column->addWidget(prompt_);

  // Builds one extra text field under the prompt with a divider above it. `edit` is an output that
  // receives the new editor, and `field` names the member of the record that its text is stored
  // in. The returned block holds both, so hiding it removes the divider too.
  auto secondary = [&](const QString& placeholder, int min, int max, QPlainTextEdit*& edit, std::string GenerationViewState::*field) {
    auto* block = new QWidget;
    auto* l = new QVBoxLayout(block);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setStyleSheet("background: rgba(255,255,255,15);");
    l->addWidget(divider);
    edit = editor(QMargins(6, 4, 6, 4));
    edit->setPlaceholderText(placeholder);
    edit->setMinimumHeight(min);
    edit->setMaximumHeight(max);
    // The handler captures this copy of the pointer. `edit` is a reference parameter, which is
    // gone by the time the text changes.
    QPlainTextEdit* e = edit;
    connect(e, &QPlainTextEdit::textChanged, this, [this, e, field] {
      if (!settingText_) state_.*field = e->toPlainText().toStdString();
    });
    l->addWidget(edit);
    column->addWidget(block);
    return block;
  };
  lyricsBlock_ = secondary(QStringLiteral("Lyrics (optional). [Verse] and [Chorus] tags supported."), 60, 120, lyrics_,
                           &GenerationViewState::lyrics);
  styleBlock_ = secondary(QStringLiteral("Style instructions (optional). e.g., warm and slow, British accent."), 36, 72,
                          style_, &GenerationViewState::styleInstructions);

  auto* divider = new QWidget;
  divider->setFixedHeight(1);
  divider->setStyleSheet("background: rgba(255,255,255,15);");
  column->addWidget(divider);
  auto* toolbar = new QHBoxLayout;
  toolbar->setContentsMargins(10, 6, 10, 6);
  toolbar->setSpacing(6);
  modelPicker_ = pullDown();
  modelPicker_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  modelPicker_->setLayoutDirection(Qt::RightToLeft);  // the chevron follows the name
  modelPicker_->setIcon(symbols::icon(QStringLiteral("chevron.down"), AppTheme::Text::tertiary(), 8, QFont::DemiBold));
  modelPicker_->setIconSize(QSize(8, 8));
  // The menu is filled just before it opens, so it follows the selected kind and the enabled
  // models without being rebuilt on each refresh.
  connect(modelPicker_->menu(), &QMenu::aboutToShow, this, &GenerationView::fillModelMenu);
  toolbar->addWidget(modelPicker_);
  voicePicker_ = pullDown();
  voicePicker_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  voicePicker_->setIcon(symbols::icon(QStringLiteral("person.wave.2"), AppTheme::Text::tertiary(), 9));
  voicePicker_->setIconSize(QSize(9, 9));
  connect(voicePicker_->menu(), &QMenu::aboutToShow, this, &GenerationView::fillVoiceMenu);
  toolbar->addWidget(voicePicker_);
  settingsButton_ = new QToolButton;
  settingsButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  settingsButton_->setLayoutDirection(Qt::RightToLeft);  // the sound symbol follows the summary
  settingsButton_->setFont(fontOf(10));
  settingsButton_->setIconSize(QSize(9, 9));
  settingsButton_->setStyleSheet("QToolButton { border: none; background: transparent; padding: 2px 4px; color: " +
                                 css(AppTheme::Text::tertiary()) + "; }");
  new HoverHighlight(settingsButton_, 6, false);
  connect(settingsButton_, &QToolButton::clicked, this, &GenerationView::openSettings);
  toolbar->addWidget(settingsButton_);
  toolbar->addStretch(1);
  toolbar->addSpacing(4);
  cost_ = label({}, 10, AppTheme::Text::secondary(), QFont::Medium);
  toolbar->addWidget(cost_);
  submit_ = new QToolButton;
  submit_->setFixedSize(26, 26);
  submit_->setIconSize(QSize(11, 11));
  submit_->setStyleSheet("QToolButton { border: none; border-radius: 13px; background: " +
                         css(AppTheme::Accent::primary()) + "; }");
  // refreshTyping() casts this button's graphics effect to an opacity effect without a check, so
  // it must be set here and must not be replaced with another type.
  submit_->setGraphicsEffect(new QGraphicsOpacityEffect(submit_));
  connect(submit_, &QToolButton::clicked, this, &GenerationView::submit);
  toolbar->addWidget(submit_);
  column->addLayout(toolbar);
  return inputBox_;
}

// ---- Drawing the state ----

void GenerationView::refresh() {
  // The lines below ask the rules for the selected models, for the audio model even when another
  // kind is selected. With no usable catalogue there is nothing to draw from, so the message page
  // is shown instead.
  if (!R::catalogReady()) {
    stack_->setCurrentWidget(unavailable_);
    return;
  }
  const GenerationViewState& s = state_;
  for (GenerationType t : generation::kAllGenerationTypes) {
    static_cast<TypeTab*>(typeTab(t))->setSelectedTab(s.selectedType == t);
  }
  modeRow_->setVisible(R::showsFramesRefsPicker(s));
  // The weight and the underline mark the current mode. The unselected underline is transparent,
  // not absent, so that the text does not move when the selection changes.
  for (size_t i = 0; i < modeButtons_.size(); ++i) {
    const bool on = s.framesRefsMode == generation::kAllFramesRefsModes[i];
    modeButtons_[i]->setFont(fontOf(10, on ? QFont::DemiBold : QFont::Medium));
    modeButtons_[i]->setStyleSheet(
        QString("QToolButton { border: none; background: transparent; color: %1; border-bottom: 1.5px solid %2; }")
            .arg(css(on ? AppTheme::Text::primary() : AppTheme::Text::tertiary()),
                 on ? css(AppTheme::Accent::primary()) : QStringLiteral("transparent")));
  }
  rebuildReferences();
  // The message fades in and out; the last one stays drawn while it fades.
  if (s.dropError) {
    dropMessage_->setText(qs(*s.dropError));
    dropMessage_->show();
  }
  // When the message has been cleared, the label keeps its old text, so there is something to see
  // while it fades out.
  dropFade_->setPresent(s.dropError.has_value());

  const bool audio = s.selectedType == GenerationType::audio;
  const AudioCaps& audioCaps = R::audioModel(s).caps;
  lyricsBlock_->setVisible(audio && audioCaps.supportsLyrics);
  styleBlock_->setVisible(audio && audioCaps.supportsStyleInstructions);
  // Replacing the text fires textChanged, and the flag stops those handlers from storing it again.
  // The comparisons matter as well: setPlainText() resets the cursor and the undo history, so it
  // must not run while the text is already equal.
  settingText_ = true;
  if (lyrics_->toPlainText().toStdString() != s.lyrics) lyrics_->setPlainText(qs(s.lyrics));
  if (style_->toPlainText().toStdString() != s.styleInstructions) style_->setPlainText(qs(s.styleInstructions));
  settingText_ = false;

  modelPicker_->setText(qs(R::currentModelName(s)));
  voicePicker_->setVisible(audio && audioCaps.voices.has_value());
  // Shows the chosen voice, else the model's default voice, else the word "Voice". The middle step
  // means that an empty selectedVoice still displays which voice the model names as its default.
  voicePicker_->setText(qs(!s.selectedVoice.empty() ? s.selectedVoice : audioCaps.defaultVoice.value_or("Voice")) + QStringLiteral(" ▾"));
  settingsButton_->setVisible(R::hasAnySettings(s));
  settingsButton_->setText(qs(R::settingsSummary(s)));
  // A model without an audio switch gets an empty icon, which clears the speaker left by the model
  // selected before.
  settingsButton_->setIcon(R::supportsAudioToggle(s)
                               ? symbols::icon(s.generateAudio ? QStringLiteral("speaker.wave.2.fill")
                                                               : QStringLiteral("speaker.slash.fill"),
                                               AppTheme::Text::tertiary(), 9)
                               : QIcon());
  // Ends with the light half, so callers of refresh() need no second call for the cost, submit
  // button, mention list or sizes.
  refreshTyping();
}

void GenerationView::refreshTyping() {
  if (!R::catalogReady()) return;
  const GenerationViewState& s = state_;
  promptPlaceholder_->setText(qs(R::promptPlaceholder(s)));
  promptPlaceholder_->adjustSize();
  promptPlaceholder_->setVisible(s.prompt.empty());

  const R::AccountFacts account = R::accountFacts(s.account);
  const std::optional<int64_t> estimate = R::estimatedCost(s);
  // An estimate that cannot be given shows as a dash, which is different from a known cost of 0.
  // Known costs are written with the digit grouping of the user's locale.
  cost_->setText(estimate ? QLocale().toString(static_cast<qlonglong>(*estimate)) : QStringLiteral("—"));
  cost_->setToolTip(qs(R::costHelpText(estimate, account)));
  cost_->setStyleSheet("background: transparent; color: " +
                       css(R::costIsShort(estimate, account) ? QColor(Qt::red) : AppTheme::Text::secondary()) + ";");

  const bool allowed = account.signedIn;
  submit_->setIcon(symbols::icon(allowed ? QStringLiteral("arrow.up") : QStringLiteral("person.crop.circle"), Qt::white,
                                 11, QFont::Bold));
  // Four cases. Signed in, the rules decide. With a misconfigured account, or while signing in,
  // the button is off and the tooltip says why. Signed out, it stays on, because the click then
  // leads to the home view instead of submitting.
  bool enabled = true;
  QString tip;
  if (allowed) {
    enabled = R::canSubmit(s, account);
  } else if (account.misconfigured) {
    enabled = false;
    tip = QStringLiteral("AI is unavailable");
  } else if (account.signingIn) {
    enabled = false;
    tip = QStringLiteral("Opening Google");
  } else {
    tip = QStringLiteral("Sign in to generate");
  }
  submit_->setEnabled(enabled);
  submit_->setToolTip(tip);
  // The button's own style sheet sets a fixed background, so the disabled look has to come from
  // the opacity.
  static_cast<QGraphicsOpacityEffect*>(submit_->graphicsEffect())->setOpacity(enabled ? 1.0 : 0.55);
  refreshMentions();
  refreshSizing();
}

void GenerationView::refreshMentions() {
  // The list opens when a mention is being typed, at least one reference is attached and the
  // prompt is on screen. The test uses the available tags, not the matching ones: a query with no
  // match keeps the list open with its message.
  const bool open = state_.refMentionQuery && !R::availableRefTags(state_).empty() && prompt_->isVisible();
  if (!open) {
    if (mentions_->isVisible()) mentions_->hide();
    return;
  }
  mentions_->setRows(R::matchedRefTags(state_), state_.highlightedMentionIndex);
  // The list is a top-level window, so it needs screen coordinates. Its top left corner goes to
  // the bottom left corner of the prompt.
  const QPoint anchor = prompt_->mapToGlobal(QPoint(0, prompt_->height()));
  if (mentions_->pos() != anchor) mentions_->move(anchor);
  if (!mentions_->isVisible()) mentions_->show();
}

void GenerationView::refreshSizing() {
  // Sizing can be asked for before the input box exists, for example by an early resize; then
  // there is nothing to measure.
  if (!prompt_) return;
  state_.measuredPromptHeight = prompt_->height();
  state_.measuredPanelHeight = body_->sizeHint().height() - prompt_->sizeHint().height() + prompt_->height();
  const int h = static_cast<int>(std::lround(R::promptHeight(state_)));
  // This runs from resizeEvent(), and setting a height asks for a new layout, so it is skipped
  // when nothing changes. The minimum is compared too: a layout may have given the prompt height h
  // by chance, without that height being fixed yet.
  if (prompt_->height() != h || prompt_->minimumHeight() != h) prompt_->setFixedHeight(h);
}

void GenerationView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  refreshSizing();
}

void GenerationView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The numbers are the outer layout's margins, 6 left, right and below and 0 above, plus half of
  // the 1.5 px outline. On the left the outline is centred at 6.75 and covers 6 to 7.5, so its
  // outer edge meets the margin. Change the margins and this together.
  const QRectF r = QRectF(rect()).adjusted(6.75, 0.75, -6.75, -6.75);
  const QLinearGradient g = AppTheme::aiGradientDark().over(r);
  // The theme's small shadow, painted: a graphics effect would render the
  // whole panel, prompt included, through an offscreen picture.
  const AppTheme::ShadowStyle& shadow = AppTheme::Shadow::sm();
  // The shadow is one larger rounded rectangle behind the panel. Its corner radius grows by the
  // same spread as its sides, which keeps both outlines parallel: a shadow radius of 4 gives a
  // spread of 2 and corners of 16 around the panel's 14.
  const qreal spread = shadow.radius / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(shadow.color);
  p.drawRoundedRect(r.translated(shadow.x, shadow.y).adjusted(-spread, -spread, spread, spread), 14 + spread,
                    14 + spread);
  p.setBrush(g);
  p.drawRoundedRect(r, 14, 14);
  if (!showsUnavailableView()) {
    p.setPen(QPen(QBrush(g), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 14, 14);
  }
}

// ---- References ----

AssetDropTarget* GenerationView::dropTile(bool GenerationViewState::*flag, const QString& icon,
                                          std::function<void(const std::vector<MediaAssetRef>&)> onAssets) {
  // The tile points into state_, which cannot be copied and stays at one address for the life of
  // the view. The member pointer lets one function serve the different slots, each with its own
  // flag.
  auto* tile = new DropTile(icon, &(state_.*flag));
  tile->onTargetChanged = [this, tile, flag](bool on) {
    state_.*flag = on;
    tile->update();
  };
  tile->onDrop = [this, onAssets = std::move(onAssets)](const QString& text) {
    // Turns the dragged text into library assets. If none is found, the function returns before
    // anything is changed or redrawn.
    const std::vector<MediaAssetRef> assets = editor_->assetsFromDragPayload(text.toStdString());
    if (assets.empty()) return;
    onAssets(assets);
    // Rebuilds the references, including the tile that is running this handler. That works because
    // clearLayout() defers the deletion until the drop has been dealt with.
    refresh();
  };
  return tile;
}

QWidget* GenerationView::refCard(const MediaAssetRef& asset, const std::string& tag, std::function<void()> onRemove) {
  // The caller's function changes the record, and the wrapper redraws afterwards, so callers pass
  // just the change itself.
  return new RefCardWidget(asset, qs(tag), true, [this, onRemove = std::move(onRemove)] {
    onRemove();
    refresh();
  });
}

QWidget* GenerationView::frameSlot(const QString& title, const MediaAssetRef& asset, bool GenerationViewState::*flag,
                                   ClipType accepts, const QString& icon, std::function<void(const MediaAssetRef&)> onDrop,
                                   std::function<void()> onClear) {
  // Shows a card if the slot holds an asset and a drop tile if it is empty. A filled slot thus
  // takes no drop; it has to be cleared with the card's remove button first.
  auto* slot = new QWidget;
  auto* column = new QVBoxLayout(slot);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(label(title, 10, AppTheme::Text::tertiary(), QFont::Medium));
  if (asset) {
    column->addWidget(new RefCardWidget(asset, {}, false, [this, onClear = std::move(onClear)] {
      onClear();
      refresh();
    }));
  } else {
    // The accepted kind goes along with the assets to R::dropOnSlot(), because a drag may carry
    // several assets or ones of another kind.
    column->addWidget(dropTile(flag, icon, [this, accepts, onDrop = std::move(onDrop)](const auto& assets) {
      R::dropOnSlot(state_, accepts, assets, onDrop);
    }));
  }
  return slot;
}

// A grid of 80-pt columns that fills the width the panel has.
static QGridLayout* tileGrid(QWidget* host, int width) {
  auto* grid = new QGridLayout(host);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(4);
  grid->setVerticalSpacing(4);
  grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // n columns need n * 80 + (n - 1) * 4 px, which gives n = (width + 4) / 84 rounded down. A width
  // of 400 gives 404 / 84 = 4, since a fifth column would need 416. At least one column keeps the
  // division in addToGrid() valid.
  grid->setProperty("columns", std::max(1, (width + 4) / (kTile.width() + 4)));
  return grid;
}

static void addToGrid(QGridLayout* grid, QWidget* w) {
  const int columns = grid->property("columns").toInt();
  // The number of tiles already present gives the next place, row by row: with 4 columns the sixth
  // tile has n = 5 and goes to row 1, column 1. A grid must therefore be filled through this
  // function alone.
  const int n = grid->count();
  grid->addWidget(w, n / columns, n % columns);
}

void GenerationView::rebuildReferences() {
  // The section is built anew on each refresh instead of being adjusted, so a tile cannot keep
  // showing an asset that the record has dropped.
  clearLayout(refs_->layout());
  auto* column = static_cast<QVBoxLayout*>(refs_->layout());
  GenerationViewState& s = state_;
  // Before the first layout the section has no useful width yet, so 240 is the least assumed,
  // which gives 244 / 84 = 2 columns.
  const int width = std::max(refs_->width(), 240);
  // A row is a widget with its own layout, not a bare nested layout. clearLayout() can then remove
  // the row and its contents by taking out one widget.
  auto row = [&] {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    l->setAlignment(Qt::AlignLeft);
    column->addWidget(w);
    return l;
  };
  switch (s.selectedType) {
    case GenerationType::video: {
      const VideoModelConfig& model = R::videoModel(s);
      // A model that needs a source video has a layout of its own: that slot and perhaps one for
      // an image. The break leaves out the frame strip and the reference grid.
      if (model.caps.requiresSourceVideo) {
        QHBoxLayout* l = row();
        l->addWidget(frameSlot(QStringLiteral("Source Video"), s.sourceVideo, &GenerationViewState::sourceVideoTargeted,
                               ClipType::video, QStringLiteral("video.badge.plus"),
                               [this](const MediaAssetRef& a) { state_.sourceVideo = a; }, [this] { state_.sourceVideo.reset(); }));
        // Any kind of reference allowance brings up this single image slot. It shows the first
        // entry of imageReferences, and a drop replaces the whole list with one asset.
        if (model.caps.maxReferenceImages > 0 || model.caps.maxReferenceVideos > 0 || model.caps.maxReferenceAudios > 0)
          l->addWidget(frameSlot(QStringLiteral("Reference Image"),
                                 s.imageReferences.empty() ? nullptr : s.imageReferences.front(),
                                 &GenerationViewState::motionReferenceTargeted, ClipType::image,
                                 QStringLiteral("photo.badge.plus"),
                                 [this](const MediaAssetRef& a) { state_.imageReferences = {a}; },
                                 [this] { state_.imageReferences.clear(); }));
        break;
      }
      // The frame strip and the reference grid are asked for separately, so a model may show one,
      // both or neither.
      if (R::showsFrameStrip(s)) {
        QHBoxLayout* l = row();
        l->addWidget(frameSlot(QStringLiteral("First Frame"), s.firstFrame, &GenerationViewState::firstFrameTargeted,
                               ClipType::image, QStringLiteral("photo.badge.plus"),
                               [this](const MediaAssetRef& a) { state_.firstFrame = a; }, [this] { state_.firstFrame.reset(); }));
        if (model.caps.supportsLastFrame)
          l->addWidget(frameSlot(QStringLiteral("Last Frame"), s.lastFrame, &GenerationViewState::lastFrameTargeted,
                                 ClipType::image, QStringLiteral("photo.badge.plus"),
                                 [this](const MediaAssetRef& a) { state_.lastFrame = a; }, [this] { state_.lastFrame.reset(); }));
      }
      if (R::showsRefSections(s)) {
        QHBoxLayout* head = row();
        head->addWidget(label(QStringLiteral("Референси"), 10, AppTheme::Text::tertiary(), QFont::Medium));
        head->addWidget(label(qs(R::refCounterLabel(s)), 10, AppTheme::Text::muted()));
        auto* host = new QWidget;
        QGridLayout* grid = tileGrid(host, width);
        // The remove handler keeps the asset's type and id, not its position, because positions
        // shift when another card is removed.
        for (const R::RefCardItem& item : R::allRefCardItems(s))
          addToGrid(grid, refCard(item.asset, item.tag, [this, type = item.type, id = item.asset->id()] {
                      R::removeRef(state_, type, id);
                    }));
        // Once the limit is reached there is no tile to drop on. Below it, a drop can still carry
        // several assets, and they go one at a time through R::addRefAsset().
        if (!R::isRefCapReached(s))
          addToGrid(grid, dropTile(&GenerationViewState::refsTargeted, QStringLiteral("plus"), [this](const auto& assets) {
                      for (const MediaAssetRef& a : assets) R::addRefAsset(state_, a);
                    }));
        column->addWidget(host);
      }
      break;
    }
    case GenerationType::image: {
      if (!R::imageModel(s).caps.supportsImageReference) break;
      column->addWidget(label(QStringLiteral("Референси"), 10, AppTheme::Text::tertiary(), QFont::Medium));
      auto* host = new QWidget;
      QGridLayout* grid = tileGrid(host, width);
      for (const MediaAssetRef& a : s.imageReferences)
        addToGrid(grid, refCard(a, {}, [this, id = a->id()] {
                    // Removes by id, so if the same asset were in the list twice, one click would
                    // take out both entries.
                    std::erase_if(state_.imageReferences, [&](const MediaAssetRef& r) { return r->id() == id; });
                  }));
      addToGrid(grid, dropTile(&GenerationViewState::imageRefTargeted, QStringLiteral("photo.badge.plus"),
                               [this](const auto& assets) { R::dropOnImageStrip(state_, assets); }));
      column->addWidget(host);
      break;
    }
    case GenerationType::audio: {
      if (!R::audioModel(s).acceptsVideo()) break;
      row()->addWidget(frameSlot(QStringLiteral("Source Video"), s.audioVideoSource, &GenerationViewState::audioVideoTargeted,
                                 ClipType::video, QStringLiteral("video.badge.plus"),
                                 [this](const MediaAssetRef& a) { state_.audioVideoSource = a; },
                                 [this] { state_.audioVideoSource.reset(); }));
      break;
    }
  }
  // An empty section is hidden, so the column around it does not leave spacing for it.
  refs_->setVisible(column->count() > 0);
}

std::vector<AssetDropTarget*> GenerationView::dropTargets() const {
  std::vector<AssetDropTarget*> out;
  // Finds the tiles at any depth under refs_, including those inside rows and grids. The pointers
  // hold until the next refresh, which replaces the tiles.
  for (AssetDropTarget* t : refs_->findChildren<AssetDropTarget*>()) out.push_back(t);
  return out;
}

// ---- Pickers and settings ----

void GenerationView::fillModelMenu() {
  QMenu* menu = modelPicker_->menu();
  menu->clear();
  auto add = [&](const CatalogEntry& entry, int64_t index) {
    // The action carries the index delivered with the model, not its position in the menu. The
    // menu lists enabled models in groups, so the two can differ.
    menu->addAction(qs(entry.displayName), this, [this, index] {
      switch (state_.selectedType) {
        case GenerationType::image: R::selectImageModel(state_, index); break;
        case GenerationType::video: R::selectVideoModel(state_, index); break;
        case GenerationType::audio: R::selectAudioModel(state_, index); break;
      }
      refresh();
    });
  };
  switch (state_.selectedType) {
    case GenerationType::image:
      for (const auto& m : R::enabledImageModels()) add(m.model->entry, m.index);
      break;
    case GenerationType::video:
      for (const auto& m : R::enabledVideoModels()) add(m.model->entry, m.index);
      break;
    case GenerationType::audio: {
      const auto groups = R::enabledAudioModelsByCategory();
      // This array sets the order of the sections and their headings. A category that has no
      // enabled model is skipped, so no heading stands alone.
      const std::pair<AudioModelConfig::Category, const char*> sections[] = {
          {AudioModelConfig::Category::tts, "Speech"},
          {AudioModelConfig::Category::music, "Music"},
          {AudioModelConfig::Category::sfx, "Sound Effects"}};
      for (const auto& [category, header] : sections) {
        const auto it = groups.find(category);
        if (it == groups.end() || it->second.empty()) continue;
        menu->addSection(QString::fromLatin1(header));
        for (const auto& m : it->second) add(m.model->entry, m.index);
      }
      break;
    }
  }
  menu->addSeparator();
  menu->addAction(symbols::icon(QStringLiteral("plus"), AppTheme::Text::secondary(), 12), QStringLiteral("Add models…"),
                  this, [] { AppWindows::shared().showSettings(SettingsTab::models); });
}

void GenerationView::fillVoiceMenu() {
  QMenu* menu = voicePicker_->menu();
  menu->clear();
  // A model without a voice list gives an empty menu; in that case refresh() hides the button too.
  for (const std::string& voice : R::audioModel(state_).caps.voices.value_or(std::vector<std::string>{}))
    menu->addAction(qs(voice), this, [this, voice] {
      state_.selectedVoice = voice;
      refresh();
    });
}

void GenerationView::openSettings() {
  // A second call while the popover is open closes it, so the button works as a toggle. popover_
  // turns null by itself when the widget is deleted.
  if (popover_) {
    popover_->close();
    return;
  }
  state_.showSettingsPopover = true;
  auto* pop = new QWidget(this, Qt::Popup);
  pop->setAttribute(Qt::WA_DeleteOnClose);
  pop->setObjectName(QStringLiteral("settingsPopover"));
  pop->setStyleSheet("#settingsPopover { background: " + css(AppTheme::Background::raised()) + "; }");
  popover_ = pop;
  connect(pop, &QObject::destroyed, this, [this, pop] {
    // After a choice a new popover opens before the old one is deleted. When the old one reports
    // its end, popover_ already points to the new one, so the flag must stay on. It is cleared
    // just when no successor exists.
    if (popover_.isNull() || popover_.data() == pop) state_.showSettingsPopover = false;
  });
  const GenerationViewState& s = state_;
  const double width = R::settingsPopoverWidth(s);
  pop->setFixedWidth(static_cast<int>(width));
  auto* column = new QVBoxLayout(pop);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);

  // One chooser: segments up to five options, chips beyond or with a
  // minimum column width.
  auto chooser = [&](const QString& title, const std::vector<QString>& labels, int selected, std::optional<double> minWidth,
                     std::function<void(int)> choose) {
    auto* block = new QWidget;
    auto* l = new QVBoxLayout(block);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    l->addWidget(label(title, 10, AppTheme::Text::tertiary(), QFont::Medium));
    // The 28 is the left and right margin of 14 each, so a popover 280 wide leaves 252 for the
    // options.
    const R::ChooserShape shape = R::chooserShape(labels.size(), minWidth, width - 28);
    auto* controls = new QWidget;
    controls->setObjectName(shape.kind == R::ChooserShape::Kind::segmented ? "segmented" : "chips");
    auto* group = new QButtonGroup(controls);
    QLayout* layout = nullptr;
    if (shape.kind == R::ChooserShape::Kind::segmented) {
      auto* h = new QHBoxLayout(controls);
      h->setSpacing(0);
      layout = h;
    } else {
      auto* g = new QGridLayout(controls);
      g->setHorizontalSpacing(4);
      g->setVerticalSpacing(4);
      controls->setProperty("columns", shape.columns);
      layout = g;
    }
    layout->setContentsMargins(0, 0, 0, 0);
    for (size_t i = 0; i < labels.size(); ++i) {
      QAbstractButton* b = nullptr;
      if (shape.kind == R::ChooserShape::Kind::segmented) {
        auto* seg = new QPushButton(labels[i]);
        seg->setCheckable(true);
        seg->setChecked(static_cast<int>(i) == selected);
        seg->setFont(fontOf(10));
        static_cast<QHBoxLayout*>(layout)->addWidget(seg);
        b = seg;
      } else {
        b = new Chip(labels[i], static_cast<int>(i) == selected);
        // Chips fill the grid row by row: with 3 columns, option 4 goes to row 1, column 1.
        static_cast<QGridLayout*>(layout)->addWidget(b, static_cast<int>(i) / shape.columns, static_cast<int>(i) % shape.columns);
      }
      // The button's id is the option's index. The choose functions use it directly on their own
      // lists, so labels and values must have the same length and order.
      group->addButton(b, static_cast<int>(i));
    }
    connect(group, &QButtonGroup::idClicked, this, [this, choose](int id) {
      choose(id);
      refresh();
      // Drawn again around the new choice.
      if (QWidget* old = popover_.data()) {
        // popover_ is cleared before close(), or openSettings() would take the old popover for an
        // open one, close it and stop. The widget is deleted later by its close attribute, so the
        // clicked button survives this handler.
        popover_ = nullptr;
        old->close();
      }
      openSettings();
    });
    l->addWidget(controls);
    column->addWidget(block);
  };
  auto indexOf = [](const auto& list, const auto& v) {
    const auto it = std::find(list.begin(), list.end(), v);
    // A value that the current model does not offer gives -1. No index equals that, so the chooser
    // opens with nothing marked.
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
  };
  auto secondsLabels = [](const std::vector<int64_t>& list) {
    std::vector<QString> out;
    for (int64_t n : list) out.push_back(QString::number(n) + "s");
    return out;
  };
  const bool image = s.selectedType == GenerationType::image;
  const bool video = s.selectedType == GenerationType::video;
  if (video) {
    const auto durations = R::videoModel(s).caps.durations;
    // The handler holds its own copy of the list, so the index still fits the labels even if the
    // model or the catalogue changes while the popover is open.
    chooser(QStringLiteral("Duration"), secondsLabels(durations), indexOf(durations, s.selectedDuration), std::nullopt,
            [this, durations](int i) { state_.selectedDuration = durations[static_cast<size_t>(i)]; });
  }
  if (s.selectedType == GenerationType::audio && R::audioModel(s).caps.durations) {
    const auto durations = *R::audioModel(s).caps.durations;
    chooser(QStringLiteral("Duration"), secondsLabels(durations), indexOf(durations, s.selectedAudioDuration), std::nullopt,
            [this, durations](int i) { state_.selectedAudioDuration = durations[static_cast<size_t>(i)]; });
  }
  if (image || video) {
    const auto ratios = image ? R::imageModel(s).caps.aspectRatios : R::videoModel(s).caps.aspectRatios;
    if (!ratios.empty()) {
      std::vector<QString> labels;
      for (const auto& r : ratios) labels.push_back(qs(R::aspectRatioLabel(s, r)));
      // Images pass a minimum column width of 78, which selects chips even for a few ratios. Video
      // passes none and gets segments while the options are few.
      chooser(QStringLiteral("Aspect Ratio"), labels, indexOf(ratios, s.selectedAspectRatio),
              image ? std::optional<double>(78) : std::nullopt,
              [this, ratios](int i) { state_.selectedAspectRatio = ratios[static_cast<size_t>(i)]; });
    }
    const auto resolutions = image ? R::imageModel(s).caps.resolutions : R::videoModel(s).caps.resolutions;
    if (resolutions) {
      std::vector<QString> labels;
      for (const auto& r : *resolutions) labels.push_back(qs(R::resolutionLabel(s, r)));
      chooser(QStringLiteral("Resolution"), labels, indexOf(*resolutions, s.selectedResolution), std::nullopt,
              [this, list = *resolutions](int i) { state_.selectedResolution = list[static_cast<size_t>(i)]; });
    }
  }
  if (const auto qualities = R::currentQualities(s)) {
    std::vector<QString> labels;
    for (const auto& q : *qualities) labels.push_back(qs(R::capitalizedWords(q)));
    chooser(QStringLiteral("Quality"), labels, indexOf(*qualities, s.selectedQuality), std::nullopt,
            [this, list = *qualities](int i) { state_.selectedQuality = list[static_cast<size_t>(i)]; });
  }
  // A chooser with a single count would offer no choice, so it appears from 2 images on.
  if (image && R::imageModel(s).caps.maxImages >= 2) {
    const auto counts = R::countOptions(s);
    std::vector<QString> labels;
    for (int64_t n : counts) labels.push_back(QString::number(n));
    chooser(QStringLiteral("Count"), labels, indexOf(counts, s.selectedNumImages), std::nullopt,
            [this, counts](int i) { state_.selectedNumImages = counts[static_cast<size_t>(i)]; });
  }
  auto toggle = [&](const QString& title, bool on, const QString& tip, std::function<void(bool)> set) {
    auto* box = new QCheckBox(title);
    box->setFont(fontOf(10, QFont::Medium));
    box->setChecked(on);
    box->setToolTip(tip);
    box->setStyleSheet("color: " + css(AppTheme::Text::tertiary()));
    // Unlike a chooser, a toggle leaves the popover open: the checkbox already shows its new
    // state, and refresh() updates the panel behind it.
    connect(box, &QCheckBox::toggled, this, [this, set](bool v) {
      set(v);
      refresh();
    });
    column->addWidget(box);
  };
  if (s.selectedType == GenerationType::audio && R::audioModel(s).caps.supportsInstrumental)
    toggle(QStringLiteral("Instrumental"), s.instrumental, {}, [this](bool v) { state_.instrumental = v; });
  if (R::supportsAudioToggle(s))
    toggle(QStringLiteral("Generate audio"), s.generateAudio, qs(R::generateAudioTooltip(s)),
           [this](bool v) { state_.generateAudio = v; });
  // The height must be final before the move, since the popover is placed above the button. With
  // the button's top at y = 700 and a height of 300, it goes to 700 - 300 - 4 = 396, leaving a gap
  // of 4 px.
  pop->adjustSize();
  const QPoint anchor = settingsButton_->mapToGlobal(QPoint(0, 0));
  pop->move(anchor.x(), anchor.y() - pop->height() - 4);
  pop->show();
}

// ---- Keys, submission ----

bool GenerationView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == prompt_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    R::MentionKey k = R::MentionKey::other;
    switch (key->key()) {
      case Qt::Key_Up: k = R::MentionKey::up; break;
      case Qt::Key_Down: k = R::MentionKey::down; break;
      case Qt::Key_Return:
      case Qt::Key_Enter: k = R::MentionKey::returnKey; break;
      case Qt::Key_Escape: k = R::MentionKey::escape; break;
      default: break;
    }
    // Returning true keeps the key from the editor, so Return picks a tag without also adding a
    // line break. If the rules do not use the key, it goes on to the editor as usual.
    if (k != R::MentionKey::other && R::handleMentionKey(state_, k)) {
      setPromptText(state_.prompt);
      refreshTyping();
      return true;
    }
  } else if (watched == prompt_ && event->type() == QEvent::FocusIn) {
    // The focus branches change the record and the border and then fall through to the base class,
    // so the editor still receives the event and shows its cursor.
    state_.isPromptFocused = true;
    inputBox_->setStyleSheet("#inputBox { background: rgba(0,0,0,10); border-radius: 8px; border: 1px solid " +
                             css(AppTheme::Accent::primary()) + "; }");
  } else if (watched == prompt_ && event->type() == QEvent::FocusOut) {
    state_.isPromptFocused = false;
    inputBox_->setStyleSheet("#inputBox { background: rgba(0,0,0,10); border-radius: 8px; border: 1px solid rgba(255,255,255,20); }");
  }
  return QWidget::eventFilter(watched, event);
}

void GenerationView::setPromptText(const std::string& text) {
  // An equal text is left alone, which keeps the cursor and the undo history while the user is
  // typing.
  if (prompt_->toPlainText().toStdString() == text) return;
  settingText_ = true;
  prompt_->setPlainText(qs(text));
  // setPlainText() puts the cursor at the start; moving it to the end lets the user go on typing
  // after an inserted tag. The flag stays set until this is done.
  prompt_->moveCursor(QTextCursor::End);
  settingText_ = false;
}

void GenerationView::submit() {
  // The account is read again at the click, because it may have changed since the button was last
  // drawn.
  const R::AccountFacts account = R::accountFacts(state_.account);
  if (!account.signedIn) {
    // A signed-out user is sent to the home view. While sign-in is running or the account is
    // misconfigured, nothing happens, which matches the disabled button.
    if (!account.misconfigured && !account.signingIn) AppState::shared().showHome();
    return;
  }
  R::submitGeneration(state_);
  // Submitting may change the prompt in the record, so the editor is brought in line before the
  // full refresh, which does not copy that text.
  setPromptText(state_.prompt);
  refresh();
}

}  // namespace tremvalo
