#pragma once
// The media tab's grid: one scroll area that lays the folder, timeline and
// asset tiles of the current view mode out by the tab's geometry, paints
// only the rows in view, and turns pointer input into the tab's tile
// clicks, renames, context menus, drags, drops and rubber band. It
// publishes the item order and column count to the session for the arrow
// keys and scrolls to the session's scroll target. Main thread.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QUrl>

#include "views/media/library/MediaTabState.h"
#include "views/media/library/UsedMediaSet.h"
#include "views/ui/InlineRenameField.h"

class QMenu;
class QMimeData;
class QVariantAnimation;

namespace tremvalo {

class AfterPaintCall;
class EditorViewModel;
class GeneratingOverlay;
class InlineRenameField;
class MediaAsset;

class MediaGridView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // searchResults: the file matches of the search instead of a view mode.
  MediaGridView(MediaTabState& state, bool searchResults = false, QWidget* parent = nullptr);
  ~MediaGridView() override;

  // A file drag over empty grid space lights the whole panel; its drop
  // goes to the panel's import.
  std::function<void(bool)> onPanelTargetChanged;
  std::function<void(std::vector<QUrl>)> onPanelDrop;

  const MediaTabState::GridLayout& gridLayout() const { return layout_; }
  // The tile rectangle of an item key in viewport coordinates; empty when
  // it is not laid out.
  QRectF tileRectInViewport(const std::string& key) const;
  void relayoutNow();
  // The item under a viewport point, if any.
  std::optional<std::string> keyAt(QPointF viewportPoint) const;
  // The context menu a tile would show (caller owns it); null off tiles.
  QMenu* contextMenuFor(const std::string& key);
  // The drag payload and count of a tile, as a drag from it would carry.
  std::string payloadFor(const std::string& key, int64_t* count = nullptr) const;
  // The drag image of an asset tile: 80 × 60 plus the count badge.
  QPixmap assetDragImage(const MediaAsset& asset, int64_t count) const;
  // What a drop at a viewport point does: into the folder tile or grouped
  // section there, else files to the panel's import. False when nothing
  // was taken.
  bool dropMime(const QMimeData& data, QPointF viewportPoint);
  const std::optional<std::string>& renamingAssetId() const { return renamingAssetId_; }
  InlineRenameField* renameField() const { return renameField_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragMoveEvent(QDragMoveEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;
  bool viewportEvent(QEvent*) override;

 private:
  struct Hit {
    const MediaTabState::LaidOutItem* item = nullptr;
    const MediaTabState::MediaCell* cell = nullptr;
    QPointF content;  // the point in content coordinates
  };
  QPointF toContent(QPointF viewportPoint) const;
  Hit hitAt(QPointF viewportPoint) const;
  const MediaTabState::MediaCell* cellForKey(const std::string& key) const;
  void scheduleRelayout();
  void publish();
  void syncChildren();
  void followRenaming();
  void scrollToTarget();
  void watchAsset(const MediaAssetRef& asset);
  const std::set<std::string>& usedMedia() const;
  // Brings the used media up to date; whether the set changed.
  bool followUsedMedia() const;
  void followTimelineEdit();
  // A change of the project's timelines lays the grid out again only when a
  // timeline tile moves, comes or goes (its id, name or folder), and paints
  // it again only when what a tile shows changed (length, rate, poster): an
  // edit inside a timeline usually changes neither.
  void followTimelines();

  void paintAsset(QPainter& p, const MediaTabState::MediaCell& cell, const QRectF& r) const;
  void paintFolder(QPainter& p, const MediaTabState::MediaCell& cell, const QRectF& r) const;
  void paintTimeline(QPainter& p, const MediaTabState::MediaCell& cell, const QRectF& r) const;
  void paintSectionHeader(QPainter& p, const MediaTabState::GroupedSection& s, const QRectF& r) const;
  void paintNameRow(QPainter& p, const QRectF& row, const QString& name, const QColor& color, bool activeDot) const;
  QPixmap scaledThumbnail(const std::string& cacheKey, const QImage& image, QSizeF box, bool fill) const;
  // The first picture clip's media with a thumbnail: the timeline tile's poster.
  const MediaAsset* posterAsset(const Timeline& timeline) const;
  std::optional<QImage> timelinePoster(const Timeline& timeline) const;
  int64_t timelineLength(const Timeline& timeline) const;
  std::optional<QImage> generatingReferenceImage(const MediaAsset& asset) const;

  void clickTile(const MediaTabState::MediaCell& cell, QPointF content);
  void clickSectionHeader(const MediaTabState::GroupedSection& s, QPointF content, const QRectF& header);
  bool isSwapDimmed(const MediaAsset& asset) const;
  bool isOffline(const MediaAsset& asset) const;
  // The hover action that mentions the asset in the agent's composer: shown
  // on the hovered tile unless it is generating or a media swap is pending.
  bool showsChatAction(const MediaTabState::MediaCell& cell) const;
  void startDrag(const MediaTabState::MediaCell& cell);
  void startRename(const std::string& key);
  void relink(const MediaAssetRef& asset);
  std::optional<std::string> dropFolderAt(QPointF viewportPoint, std::optional<std::string>* sectionKey) const;
  void setPanelTargeted(bool on);
  // Lights the folder tile, section or panel under a drag; whether a drop
  // there would be taken.
  bool followDrag(const QMimeData& data, QPointF viewportPoint);

  MediaTabState* state_;
  EditorViewModel* session_;
  bool searchResults_;
  MediaTabState::GridLayout layout_;
  bool relayoutPending_ = false;

  // Pointer state.
  std::optional<QPointF> pressContent_;
  std::optional<std::string> pressKey_;
  bool pressOnHeader_ = false;
  bool dragging_ = false;
  bool marqueeing_ = false;
  std::optional<std::string> hoveredKey_;
  QVariantAnimation* hoverFade_ = nullptr;  // the hover action's opacity
  std::map<std::string, QElapsedTimer> lastClick_;  // folder and timeline tiles
  std::optional<std::string> renamingAssetId_;
  QPointer<InlineRenameField> renameField_;
  std::string renameFieldKey_;
  bool panelTargeted_ = false;

  // Drawing caches.
  mutable std::unordered_map<std::string, std::pair<qint64, QPixmap>> thumbnails_;
  mutable UsedMediaSet usedMedia_;
  // Per timeline id: the tracks its length was read from, and the length.
  mutable std::unordered_map<std::string, std::pair<std::vector<std::shared_ptr<const Track>>, int64_t>> timelineLengths_;
  mutable int64_t usedMediaRevision_ = -1;
  struct TimelineTile {
    std::string id, name;
    std::optional<std::string> folderId;
    int64_t fps = 0, length = 0;
    std::string posterRef;
    bool sameSpot(const TimelineTile& o) const { return id == o.id && name == o.name && folderId == o.folderId; }
    bool operator==(const TimelineTile&) const = default;
  };
  std::vector<TimelineTile> timelineTiles_;
  AfterPaintCall* timelineCall_ = nullptr;
  AfterPaintCall* relayoutCall_ = nullptr;
  mutable std::unordered_map<std::string, QImage> referenceImages_;
  mutable std::unordered_set<std::string> referenceReads_;
  std::unordered_set<const MediaAsset*> watched_;
  std::map<std::string, QPointer<GeneratingOverlay>> overlays_;
  QVariantAnimation* scrollAnimation_ = nullptr;
};

// "mm:ss" of the length in whole seconds (wholeSeconds); minutes keep
// counting past 59.
QString formatAssetDuration(double seconds);

}  // namespace tremvalo
