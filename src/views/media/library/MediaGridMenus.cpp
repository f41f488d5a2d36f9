// The media grid's context menus and relinking.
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

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---- Menus ----

void MediaGridView::contextMenuEvent(QContextMenuEvent* e) {
  const auto key = keyAt(e->pos());
  const Hit hit = hitAt(e->pos());
  QMenu* menu = nullptr;
  if (key) {
    menu = contextMenuFor(*key);
  } else if (hit.item && hit.item->kind == Item::Kind::sectionHeader) {
    const auto& s = layout_.sections[size_t(hit.item->section)];
    if (s.folderId) {
      const std::string id = *s.folderId;
      menu = new QMenu(this);
      QPointer<MediaTabState> state(state_);
      menu->addAction(QStringLiteral("Відкрити"), this, [state, id] {
        if (state) state->openFolder(id);
      });
      menu->addSeparator();
      EditorViewModel* session = session_;
      menu->addAction(QStringLiteral("Видалити"), this, [session, id] { session->deleteFolders({id}); });
    }
  }
  if (!menu) return;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(e->globalPos());
}

QMenu* MediaGridView::contextMenuFor(const std::string& key) {
  const Cell* found = cellForKey(key);
  if (!found) return nullptr;
  const Cell cell = *found;
  auto* menu = new QMenu(this);
  EditorViewModel* session = session_;
  MediaTabState* state = state_;
  if (cell.kind == Cell::Kind::folder) {
    const std::string id = cell.folder.id;
    menu->addAction(QStringLiteral("Відкрити"), this, [state, id] { state->openFolder(id); });
    menu->addAction(QStringLiteral("Перейменувати"), this, [this, key] { startRename(key); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Видалити"), this, [session, id] { session->deleteFolders({id}); });
    return menu;
  }
  if (cell.kind == Cell::Kind::timeline) {
    const std::string id = session_->timelines()[cell.timelineIndex].id;
    menu->addAction(QStringLiteral("Відкрити"), this, [session, id] { session->activateTimeline(id); });
    menu->addAction(QStringLiteral("Перейменувати"), this, [this, key] { startRename(key); });
    menu->addAction(QStringLiteral("Дублювати"), this, [session, id] { session->duplicateTimeline(id, true); });
    menu->addSeparator();
    QAction* del = menu->addAction(QStringLiteral("Видалити"), this, [session, id] { session->deleteTimeline(id); });
    del->setEnabled(session_->timelines().size() > 1);
    return menu;
  }
  const MediaAssetRef asset = cell.asset;
  if (isSwapDimmed(*asset)) {
    delete menu;
    return nullptr;
  }
  const std::vector<std::string> targets = state_->contextTargetIds(*asset);
  const std::set<std::string> targetSet(targets.begin(), targets.end());
  const bool single = targets.size() == 1 && targets.front() == asset->id();

  // Move to Folder.
  QMenu* move = menu->addMenu(QStringLiteral("Move to Folder"));
  move->addAction(QStringLiteral("Нова папка"), this, [session, state, targetSet] {
    const std::string id = session->createFolder("New Folder", state->currentFolderId());
    session->moveAssetsToFolder(targetSet, id);
    state->setRenamingFolderId(id);
  });
  bool anyInFolder = false;
  for (const std::string& id : targets)
    if (auto it = session_->mediaAssetsById().find(id); it != session_->mediaAssetsById().end() && it->second &&
                                                         it->second->folderId())
      anyInFolder = true;
  if (state_->currentFolderId() || anyInFolder)
    move->addAction(QStringLiteral("Медіатека"), this,
                    [session, targetSet] { session->moveAssetsToFolder(targetSet, std::nullopt); });
  move->addSeparator();
  for (const MediaFolder& f : session_->mediaManifest().folders) {
    const std::string id = f.id;
    move->addAction(qs(f.name), this, [session, targetSet, id] { session->moveAssetsToFolder(targetSet, id); });
  }
  menu->addSeparator();
  if (single && session_->outsideMediaRefs().contains(asset->id())) {
    const std::string id = asset->id();
    menu->addAction(kUseOutsideMedia, this, [session, id] { session->acceptOutsideMedia(id); });
  }
  if (single && isOffline(*asset)) {
    menu->addAction(QStringLiteral("Повторно зв'язати…"), this, [this, asset] { relink(asset); });
    menu->addSeparator();
  }
  if (single) {
    menu->addAction(QStringLiteral("Перейменувати"), this, [this, key] { startRename(key); });
    if (AIEditMenu::addSection(*menu, asset, *session_)) menu->addSeparator();
  }
  auto assetsOf = [session](const std::vector<std::string>& ids) {
    std::vector<MediaAssetRef> out;
    const std::set<std::string> wanted(ids.begin(), ids.end());
    for (const MediaAssetRef& a : session->mediaAssets())
      if (a && wanted.count(a->id())) out.push_back(a);
    return out;
  };
  menu->addAction(QStringLiteral("Показати у файловому менеджері"), this, [assetsOf, targets] {
    for (const MediaAssetRef& a : assetsOf(targets)) FileManager::reveal(a->url().toLocalFile());
  });
  menu->addAction(QStringLiteral("Копіювати шлях"), this, [assetsOf, targets] {
    QStringList paths;
    for (const MediaAssetRef& a : assetsOf(targets)) paths.push_back(a->url().toLocalFile());
    if (!paths.isEmpty()) QGuiApplication::clipboard()->setText(paths.join(u'\n'));
  });
  menu->addSeparator();
  menu->addAction(QStringLiteral("Видалити"), this, [session, targetSet] {
    session->setSelectedMediaAssetIds(targetSet);
    session->deleteMediaAssets(targetSet);
  });
  return menu;
}

void MediaGridView::relink(const MediaAssetRef& asset) {
  auto* dialog = new QFileDialog(window(), QStringLiteral("Choose the source file for \"%1\"").arg(qs(asset->name())));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<EditorViewModel> session(session_);
  const std::string id = asset->id();
  connect(dialog, &QFileDialog::fileSelected, dialog, [session, id](const QString& file) {
    if (session && !file.isEmpty()) session->relinkAsset(id, QUrl::fromLocalFile(file));
  });
  dialog->open();
}

}  // namespace tremvalo
