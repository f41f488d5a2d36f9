// The media grid's drags out and drops in.
#include "views/media/library/MediaGridView.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrent>
#include <filesystem>

#include "core/models/MediaAsset.h"
#include "core/models/Timeline.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/media/ImageFormat.h"
#include "core/platform/notify/FileManager.h"
#include "core/utilities/Timecode.h"
#include "session/editor/EditorViewModel.h"
#include "views/generation/AIEditMenu.h"
#include "views/media/library/MediaTabDrops.h"
#include "views/ui/AfterPaintCall.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CanvasColors.h"
#include "views/ui/GeneratingOverlay.h"
#include "views/ui/InlineRenameField.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace {

using Cell = MediaTabState::MediaCell;
using Item = MediaTabState::LaidOutItem;

constexpr double kRadius = 6;

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---- Drags out ----

std::string MediaGridView::payloadFor(const std::string& key, int64_t* count) const {
  const Cell* cell = cellForKey(key);
  if (!cell) return {};
  if (count) *count = 1;
  if (cell->kind == Cell::Kind::folder) return "tremvalo-folder://" + cell->folder.id;
  if (cell->kind == Cell::Kind::timeline) return "tremvalo-timeline://" + session_->timelines()[cell->timelineIndex].id;
  if (count) *count = state_->dragCount(*cell->asset);
  return state_->dragPayload(*cell->asset);
}

QPixmap MediaGridView::assetDragImage(const MediaAsset& asset, int64_t count) const {
  const qreal dpr = devicePixelRatioF();
  QPixmap pm(QSize(80 + 12, 60 + 12) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF thumb(4, 8, 80, 60);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 60));
  p.drawRoundedRect(thumb.translated(0, 2), kRadius, kRadius);
  QPainterPath clip;
  clip.addRoundedRect(thumb, kRadius, kRadius);
  p.save();
  p.setClipPath(clip);
  p.fillRect(thumb, QColor(255, 255, 255, 26));
  if (asset.thumbnail() && !asset.thumbnail()->isNull()) {
    const QImage img = asset.thumbnail()->scaled(thumb.size().toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawImage(QPointF(thumb.center().x() - img.width() / 2.0, thumb.center().y() - img.height() / 2.0), img);
  } else {
    symbols::paint(p, symbols::ofMediaKind(asset.type()), QRectF(thumb.center().x() - 12, thumb.center().y() - 12, 24, 24),
                   AppTheme::Text::tertiary(), 20);
  }
  p.restore();
  p.setPen(QPen(AppTheme::Accent::primary(), 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(thumb.adjusted(0.75, 0.75, -0.75, -0.75), kRadius, kRadius);
  if (count >= 2) {
    const QFont font = AppTheme::systemFont(11, AppTheme::FontWeight::bold);
    const QString text = QString::number(count);
    const QFontMetricsF fm(font);
    const QRectF badge(thumb.right() + 4 - fm.horizontalAdvance(text) - 12, thumb.top() - 4 - 4, fm.horizontalAdvance(text) + 12,
                       fm.height() + 4);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::Accent::primary());
    p.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, text);
  }
  return pm;
}

void MediaGridView::startDrag(const Cell& cell) {
  int64_t count = 1;
  const std::string payload = payloadFor(cell.key, &count);
  if (payload.empty()) return;
  auto* mime = new QMimeData;
  mime->setText(qs(payload));
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  if (cell.asset) {
    drag->setPixmap(assetDragImage(*cell.asset, count));
  } else {
    // The folder or timeline name beside its symbol, on a small card.
    const QString name = cell.kind == Cell::Kind::folder ? qs(cell.folder.name)
                                                          : qs(session_->timelines()[cell.timelineIndex].name);
    const QFont font = AppTheme::systemFont(11, AppTheme::FontWeight::medium);
    const double w = 8 + 14 + 4 + QFontMetricsF(font).horizontalAdvance(name) + 8;
    const qreal dpr = devicePixelRatioF();
    QPixmap pm(QSize(int(w) + 2, 28) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40, 230));
    p.drawRoundedRect(QRectF(0, 0, w, 26), kRadius, kRadius);
    symbols::paint(p, cell.kind == Cell::Kind::folder ? QStringLiteral("folder.fill") : QStringLiteral("film.stack"),
                   QRectF(8, 6, 14, 14), AppTheme::Accent::primary(), 12);
    p.setFont(font);
    p.setPen(AppTheme::Text::primary());
    p.drawText(QRectF(26, 0, w - 26, 26), Qt::AlignVCenter | Qt::AlignLeft, name);
    p.end();
    drag->setPixmap(pm);
  }
  drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

// ---- Drops in ----

std::optional<std::string> MediaGridView::dropFolderAt(QPointF viewportPoint, std::optional<std::string>* sectionKey) const {
  const QPointF content = toContent(viewportPoint);
  if (sectionKey) sectionKey->reset();
  for (const Item& item : layout_.items) {
    if (item.kind == Item::Kind::tile && item.rect.contains(content)) {
      const Cell& c = layout_.cells[size_t(item.cell)];
      if (c.kind == Cell::Kind::folder) return c.folder.id;
      if (item.section < 0) return std::nullopt;
    }
  }
  if (layout_.sections.empty() || !sectionKey) return std::nullopt;
  // A grouped section takes drops anywhere between its header and the next.
  for (size_t s = 0; s < layout_.sections.size(); ++s) {
    QRectF whole;
    for (const Item& item : layout_.items)
      if (item.section == int64_t(s)) whole = whole.isNull() ? item.rect : whole.united(item.rect);
    if (whole.adjusted(-4, -4, 4, 8).contains(content)) {
      *sectionKey = layout_.sections[s].key;
      return layout_.sections[s].folderId;
    }
  }
  return std::nullopt;
}

void MediaGridView::setPanelTargeted(bool on) {
  if (panelTargeted_ == on) return;
  panelTargeted_ = on;
  if (onPanelTargetChanged) onPanelTargetChanged(on);
}

// The enter is taken for anything a target here could use, wherever it
// arrives: an ignored enter would stop the moves that reach the targets.
void MediaGridView::dragEnterEvent(QDragEnterEvent* e) {
  if (!MediaTabDrops::accepts(*e->mimeData())) return e->ignore();
  followDrag(*e->mimeData(), e->position());
  e->acceptProposedAction();
}

void MediaGridView::dragMoveEvent(QDragMoveEvent* e) {
  if (followDrag(*e->mimeData(), e->position()))
    e->acceptProposedAction();
  else
    e->ignore();
}

bool MediaGridView::followDrag(const QMimeData& data, QPointF viewportPoint) {
  std::optional<std::string> section;
  const auto folder = dropFolderAt(viewportPoint, &section);
  const bool onTarget = folder || section;
  state_->setDropTargetFolderId(section ? std::nullopt : folder);
  state_->setDropTargetGroupedKey(section);
  const bool files = !MediaTabDrops::localFileUrls(data).empty();
  setPanelTargeted(!onTarget && files);
  viewport()->update();
  return onTarget || files;
}

void MediaGridView::dragLeaveEvent(QDragLeaveEvent*) {
  state_->setDropTargetFolderId(std::nullopt);
  state_->setDropTargetGroupedKey(std::nullopt);
  setPanelTargeted(false);
  viewport()->update();
}

void MediaGridView::dropEvent(QDropEvent* e) {
  if (dropMime(*e->mimeData(), e->position()))
    e->acceptProposedAction();
  else
    e->ignore();
}

bool MediaGridView::dropMime(const QMimeData& data, QPointF viewportPoint) {
  std::optional<std::string> section;
  const auto folder = dropFolderAt(viewportPoint, &section);
  state_->setDropTargetFolderId(std::nullopt);
  state_->setDropTargetGroupedKey(std::nullopt);
  setPanelTargeted(false);
  if (folder || section) return MediaTabDrops::dropInto(*session_, data, folder);
  auto urls = MediaTabDrops::localFileUrls(data);
  if (urls.empty()) return false;
  if (onPanelDrop) onPanelDrop(std::move(urls));
  return true;
}

}  // namespace tremvalo
