#pragma once
// What the media tab remembers while it is on screen, and the list work
// its grids do on every layout: filters and sort, the cells of the three
// view modes, folder navigation, the grid geometry, the rubber band and the
// drag payloads. Plain code over the session; the widgets of the tab only
// draw it and forward input. Main thread, like the session.
//
// Item keys: "folder-" + a folder id, "timeline-" + a timeline id, or a bare
// asset id. They key tile rectangles, the published item order and scroll
// targets.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <QCollator>
#include <QObject>
#include <QRectF>
#include <QString>

#include "core/models/ClipType.h"
#include "core/models/MediaFolder.h"
#include "engine/editor/SessionTypes.h"

namespace tremvalo {

class EditorViewModel;
struct Timeline;

class MediaTabState : public QObject {
  Q_OBJECT

 public:
  enum class ViewMode { folder, flat, grouped };
  enum class SortMode { name, dateAdded, duration, type };
  enum class ThumbnailPreset { small, medium, large, xlarge };

  struct MarqueeSelection {
    std::optional<QRectF> rect;
    bool isActive = false;
    std::set<std::string> baseAssets;
    std::set<std::string> baseFolders;
    std::set<std::string> baseTimelines;
    bool operator==(const MarqueeSelection&) const = default;
  };

  struct BreadcrumbItem {
    std::optional<std::string> folderId;
    std::string name;
    std::string id() const { return folderId.value_or("__root__"); }
    bool operator==(const BreadcrumbItem&) const = default;
  };

  struct GridDimensions {
    int64_t cols = 1;
    double tileWidth = 0;
    double spacing = 20;
  };

  // One tile. A timeline cell names its timeline by index into the
  // session's list, valid until the timelines next change.
  struct MediaCell {
    enum class Kind { folder, timeline, asset };
    Kind kind = Kind::asset;
    std::string key;
    MediaFolder folder;
    size_t timelineIndex = 0;
    MediaAssetRef asset;
  };

  // One section of the grouped view: "" keys the library root.
  struct GroupedSection {
    std::string key;
    std::optional<std::string> folderId;
    std::string title;  // the root's "Медіатека", else the folder path
    std::vector<MediaCell> cells;  // timelines, then assets
  };

  // Where every tile, section header and empty note of a grid lies, in the
  // grid content's coordinates (the rubber band's too).
  struct LaidOutItem {
    enum class Kind { tile, sectionHeader, sectionEmpty };
    Kind kind = Kind::tile;
    int64_t cell = -1;     // index into cells, tiles only
    int64_t section = -1;  // grouped view only
    QRectF rect;
  };
  struct GridLayout {
    GridDimensions dims;
    std::vector<MediaCell> cells;
    std::vector<std::string> orderedIds;  // visible tiles only, display order
    std::vector<GroupedSection> sections;
    std::vector<LaidOutItem> items;
    std::unordered_map<std::string, QRectF> frames;  // item key -> tile rect
    double contentHeight = 0;
  };

  static constexpr double kSpacing = 20;
  static constexpr double kInset = 10;
  static constexpr double kTopPadding = 6;
  static constexpr double kNameRowHeight = 18;
  static constexpr double kSectionHeaderHeight = 22;

  explicit MediaTabState(EditorViewModel& session, QObject* parent = nullptr);

  EditorViewModel& session() const { return *session_; }

  // ---- The tab's fields (each write announces changed()) ----
  SortMode sortMode() const { return sortMode_; }
  void setSortMode(SortMode v);
  const std::set<ClipType>& filterTypes() const { return filterTypes_; }
  void setFilterTypes(std::set<ClipType> v);
  bool filterAI() const { return filterAI_; }
  void setFilterAI(bool v);
  const QString& searchQuery() const { return searchQuery_; }
  void setSearchQuery(QString v);
  double thumbnailSize() const { return thumbnailSize_; }
  void setThumbnailSize(double v);
  ViewMode viewMode() const { return viewMode_; }
  void setViewMode(ViewMode v);
  const std::optional<std::string>& currentFolderId() const { return currentFolderId_; }
  void setCurrentFolderId(std::optional<std::string> v);
  const std::optional<ViewMode>& folderReturnViewMode() const { return folderReturnViewMode_; }
  void setFolderReturnViewMode(std::optional<ViewMode> v);
  const std::optional<std::string>& renamingFolderId() const { return renamingFolderId_; }
  void setRenamingFolderId(std::optional<std::string> v);
  const std::optional<std::string>& renamingTimelineId() const { return renamingTimelineId_; }
  void setRenamingTimelineId(std::optional<std::string> v);
  const std::optional<std::string>& dropTargetFolderId() const { return dropTargetFolderId_; }
  void setDropTargetFolderId(std::optional<std::string> v);
  const std::optional<std::string>& dropTargetGroupedKey() const { return dropTargetGroupedKey_; }
  void setDropTargetGroupedKey(std::optional<std::string> v);
  const std::set<std::string>& collapsedGroupedKeys() const { return collapsedGroupedKeys_; }
  void setCollapsedGroupedKeys(std::set<std::string> v);
  const MarqueeSelection& marqueeSelection() const { return marquee_; }

  // The menu choice of a view mode: final, so no return mode is kept.
  void chooseViewMode(ViewMode v);

  // ---- Sorting and filtering ----
  // Spaces (Zs) and tabs off both ends; line breaks stay.
  static QString trimSpacesAndTabs(const QString& text);
  // The search text as tested; empty when the search is off.
  QString effectiveSearch() const;
  bool nameMatchesSearch(const std::string& name) const;
  bool passesFilters(const MediaAsset& asset) const;
  bool hasActiveFilters() const { return !filterTypes_.empty() || filterAI_; }
  void toggleFilter(ClipType type);
  void clearFilters();
  std::vector<MediaAssetRef> sortAndFilter(const std::vector<MediaAssetRef>& assets) const;
  std::vector<size_t> searchFilteredTimelines(const std::vector<size_t>& timelineIndexes) const;
  std::vector<size_t> filteredTimelines(const std::optional<std::string>& folderId) const;
  std::vector<MediaAssetRef> selectedMediaAssetsInOrder() const;

  // ---- Folder navigation ----
  std::vector<MediaFolder> subfoldersInCurrentFolder() const;
  int64_t currentFolderItemCount() const;
  // "1 item", else "<n> items".
  QString itemCountText() const;
  static QString itemCountText(int64_t n);
  std::vector<BreadcrumbItem> breadcrumbItems() const;
  void openFolder(const std::string& id);
  void navigateToFolder(std::optional<std::string> id);
  void navigateUp();
  // "New Folder" in the current folder, its name then being edited.
  std::string createNewFolder();
  void pruneStaleFolderState();
  void revealAsset(const std::string& id);

  // ---- Grid geometry and cells ----
  GridDimensions gridDimensions(double width) const;
  std::vector<MediaCell> folderCells() const;
  std::vector<MediaCell> flatCells() const;
  std::vector<GroupedSection> groupedSections() const;
  // The grid of the current view mode laid out for a content width, with
  // tiles of `tileHeight(tileWidth)`.
  // searchResults lays out the search's file matches instead.
  GridLayout layout(double width, bool searchResults = false) const;
  static double tileHeight(double tileWidth);
  static std::string key(const MediaCell& cell);

  // ---- Selection ----
  void clearSelections();
  // Folder and timeline tiles: Shift toggles in the own set only; a plain
  // click leaves exactly this item selected in the whole panel.
  void handleFolderTap(const std::string& folderId, bool shift);
  void handleTimelineTap(const std::string& timelineId, bool shift);
  // The rubber band: frames are the laid-out tiles by item key.
  void marqueeChanged(QPointF start, QPointF current, bool shiftDown,
                      const std::unordered_map<std::string, QRectF>& frames);
  void marqueeEnded();

  // ---- Drags and drops ----
  std::string dragPayload(const MediaAsset& asset) const;
  // 1 unless the asset is part of a selection of several.
  int64_t dragCount(const MediaAsset& asset) const;
  // Moves the assets, folders and timelines that payload lines name into
  // the folder (none = root): assets, then folders, then timelines.
  static void resolveTextDrop(const std::string& text, const std::optional<std::string>& folderId,
                              EditorViewModel& editor);
  // The asset ids a tile's menu acts on, library order.
  std::vector<std::string> contextTargetIds(const MediaAsset& asset) const;

  // ---- Agent prompts ----
  static const std::string& metadataPrompt();
  std::string organizePrompt() const;

 signals:
  void changed();
  void currentFolderIdChanged();
  void searchQueryChanged();

 private:
  template <class T>
  void assign(T& field, T value);
  std::vector<MediaCell> timelineCells(const std::vector<size_t>& indexes) const;
  std::vector<MediaCell> assetCells(const std::vector<MediaAssetRef>& assets) const;

  EditorViewModel* session_;
  SortMode sortMode_ = SortMode::dateAdded;
  std::set<ClipType> filterTypes_;
  bool filterAI_ = false;
  QString searchQuery_;
  double thumbnailSize_ = 80;
  ViewMode viewMode_ = ViewMode::folder;
  std::optional<std::string> currentFolderId_;
  std::optional<ViewMode> folderReturnViewMode_;
  std::optional<std::string> renamingFolderId_;
  std::optional<std::string> renamingTimelineId_;
  std::optional<std::string> dropTargetFolderId_;
  std::optional<std::string> dropTargetGroupedKey_;
  std::set<std::string> collapsedGroupedKeys_;
  MarqueeSelection marquee_;
  // One collator for every name comparison: case-insensitive, digits
  // compared as characters ("Clip 10" before "Clip 2").
  QCollator collator_;
};

// Raw values "folder", "flat", "grouped"; exactly these, else none.
std::optional<MediaTabState::ViewMode> viewModeFromString(std::string_view raw);
std::string_view toString(MediaTabState::ViewMode mode);
QString menuLabel(MediaTabState::ViewMode mode);
QString menuLabel(MediaTabState::SortMode mode);
QString menuLabel(MediaTabState::ThumbnailPreset preset);
double presetSize(MediaTabState::ThumbnailPreset preset);

}  // namespace tremvalo
