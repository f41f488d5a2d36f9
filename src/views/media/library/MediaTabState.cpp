/*
 * Holds the view state of the media library and derives from it what is shown: session assets,
 * folders and timelines pass through search, filter and sort, become keyed cells, and are then
 * laid out as rectangles. Setters store a value and emit changed() only when it differs, while
 * layout() computes a fresh result from the current state on each call. Selections live in the
 * session; the open folder, filters and marquee live here. marqueeChanged() turns cell keys back
 * into selected ids, and resolveTextDrop() reads the text that dragPayload() writes, so each pair
 * has to agree on its prefixes.
 */
#include "views/media/library/MediaTabState.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/models/MediaAsset.h"
#include "core/models/Timeline.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/MediaFolderIndex.h"

namespace tremvalo {

namespace {

// The two dashed prefixes build cell keys for folders and timelines; an asset's key is its bare
// id. The three "://" prefixes mark lines of drag text instead. marqueeChanged() and
// resolveTextDrop() strip them by length, so writer and reader must share these constants.
constexpr std::string_view kFolderPrefix = "folder-";
constexpr std::string_view kTimelinePrefix = "timeline-";
constexpr std::string_view kAssetLine = "tremvalo-asset://";
constexpr std::string_view kFolderLine = "tremvalo-folder://";
constexpr std::string_view kTimelineLine = "tremvalo-timeline://";

// Separator_Space covers Unicode blanks such as the no-break space as well as the plain space.
// Line breaks are control characters and do not count.
bool isSpaceOrTab(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Inverse of toString(ViewMode): the three spellings must match there and here, or a mode would
// not survive a round trip. The match is exact and case-sensitive, and any other text gives
// nullopt, leaving the fallback to the caller.
std::optional<MediaTabState::ViewMode> viewModeFromString(std::string_view raw) {
  if (raw == "folder") return MediaTabState::ViewMode::folder;
  if (raw == "flat") return MediaTabState::ViewMode::flat;
  if (raw == "grouped") return MediaTabState::ViewMode::grouped;
  return std::nullopt;
}

std::string_view toString(MediaTabState::ViewMode mode) {
  switch (mode) {
    case MediaTabState::ViewMode::folder: return "folder";
    case MediaTabState::ViewMode::flat: return "flat";
    case MediaTabState::ViewMode::grouped: return "grouped";
  }
  // Reached only by a value outside the enum, since the switch returns for each enumerator.
  return "folder";
}

QString menuLabel(MediaTabState::ViewMode mode) {
  switch (mode) {
    case MediaTabState::ViewMode::folder: return QStringLiteral("Folders");
    case MediaTabState::ViewMode::flat: return QStringLiteral("Flat");
    case MediaTabState::ViewMode::grouped: return QStringLiteral("Grouped");
  }
  return {};
}

QString menuLabel(MediaTabState::SortMode mode) {
  switch (mode) {
    case MediaTabState::SortMode::name: return QStringLiteral("Name");
    case MediaTabState::SortMode::dateAdded: return QStringLiteral("Date Added");
    case MediaTabState::SortMode::duration: return QStringLiteral("Duration");
    case MediaTabState::SortMode::type: return QStringLiteral("Type");
  }
  return {};
}

QString menuLabel(MediaTabState::ThumbnailPreset preset) {
  switch (preset) {
    case MediaTabState::ThumbnailPreset::small: return QStringLiteral("Small");
    case MediaTabState::ThumbnailPreset::medium: return QStringLiteral("Medium");
    case MediaTabState::ThumbnailPreset::large: return QStringLiteral("Large");
    case MediaTabState::ThumbnailPreset::xlarge: return QStringLiteral("Extra Large");
  }
  return {};
}

double presetSize(MediaTabState::ThumbnailPreset preset) {
  switch (preset) {
    case MediaTabState::ThumbnailPreset::small: return 80;
    case MediaTabState::ThumbnailPreset::medium: return 110;
    case MediaTabState::ThumbnailPreset::large: return 150;
    case MediaTabState::ThumbnailPreset::xlarge: return 200;
  }
  return 80;
}

MediaTabState::MediaTabState(EditorViewModel& session, QObject* parent) : QObject(parent), session_(&session) {
  collator_.setCaseSensitivity(Qt::CaseInsensitive);
  // With numeric mode off, digits are compared one by one, so "Clip 10" sorts before "Clip 2".
  // Name sorting and the order of grouped sections both use this collator.
  collator_.setNumericMode(false);
}

template <class T>
void MediaTabState::assign(T& field, T value) {
  // Stops here for an equal value, so listeners are not woken for nothing. A method that calls
  // several setters can still emit changed() several times, with the state half updated in
  // between.
  if (field == value) return;
  field = std::move(value);
  emit changed();
}

void MediaTabState::setSortMode(SortMode v) { assign(sortMode_, v); }
void MediaTabState::setFilterTypes(std::set<ClipType> v) { assign(filterTypes_, std::move(v)); }
void MediaTabState::setFilterAI(bool v) { assign(filterAI_, v); }
// Written out instead of using assign() because a specific signal goes out as well. The field is
// already updated when searchQueryChanged() fires, and changed() follows it; setCurrentFolderId()
// works the same way.
void MediaTabState::setSearchQuery(QString v) {
  if (searchQuery_ == v) return;
  searchQuery_ = std::move(v);
  emit searchQueryChanged();
  emit changed();
}
void MediaTabState::setThumbnailSize(double v) { assign(thumbnailSize_, v); }
void MediaTabState::setViewMode(ViewMode v) { assign(viewMode_, v); }
void MediaTabState::setCurrentFolderId(std::optional<std::string> v) {
  if (currentFolderId_ == v) return;
  currentFolderId_ = std::move(v);
  emit currentFolderIdChanged();
  emit changed();
}
void MediaTabState::setFolderReturnViewMode(std::optional<ViewMode> v) { assign(folderReturnViewMode_, v); }
void MediaTabState::setRenamingFolderId(std::optional<std::string> v) { assign(renamingFolderId_, std::move(v)); }
void MediaTabState::setRenamingTimelineId(std::optional<std::string> v) {
  assign(renamingTimelineId_, std::move(v));
}
void MediaTabState::setDropTargetFolderId(std::optional<std::string> v) {
  assign(dropTargetFolderId_, std::move(v));
}
void MediaTabState::setDropTargetGroupedKey(std::optional<std::string> v) {
  assign(dropTargetGroupedKey_, std::move(v));
}
void MediaTabState::setCollapsedGroupedKeys(std::set<std::string> v) { assign(collapsedGroupedKeys_, std::move(v)); }

void MediaTabState::chooseViewMode(ViewMode v) {
  setViewMode(v);
  // A mode picked directly cancels the pending return mode. Otherwise the next trip to the root
  // would switch the view away from what was just picked.
  setFolderReturnViewMode(std::nullopt);
}

// ---- Sorting and filtering ----

QString MediaTabState::trimSpacesAndTabs(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && isSpaceOrTab(text[start])) ++start;
  while (end > start && isSpaceOrTab(text[end - 1])) --end;
  return text.mid(start, end - start);
}

// The query that counts for matching: one made of blanks only becomes empty and so means no search
// at all, while searchQuery_ keeps the text as typed.
QString MediaTabState::effectiveSearch() const { return trimSpacesAndTabs(searchQuery_); }

bool MediaTabState::nameMatchesSearch(const std::string& name) const {
  const QString query = effectiveSearch();
  return query.isEmpty() || qs(name).contains(query, Qt::CaseInsensitive);
}

// Applies the same tests as the loop in sortAndFilter(). Change both together: revealAsset()
// relies on this answer to know whether the asset would be hidden. An empty filterTypes_ lets each
// type through.
bool MediaTabState::passesFilters(const MediaAsset& asset) const {
  if (!filterTypes_.empty() && !filterTypes_.count(asset.type())) return false;
  if (filterAI_ && !asset.isGenerated()) return false;
  return nameMatchesSearch(asset.name());
}

void MediaTabState::toggleFilter(ClipType type) {
  // Works on a copy, because the setter compares the new set with the field and would see no
  // change if the field were edited in place.
  std::set<ClipType> next = filterTypes_;
  // erase() returns 0 when the type was absent, and only then is it inserted.
  if (!next.erase(type)) next.insert(type);
  setFilterTypes(std::move(next));
}

void MediaTabState::clearFilters() {
  // Leaves the search query alone; a caller that needs the whole library visible has to reset that
  // too, as revealAsset() does.
  setFilterTypes({});
  setFilterAI(false);
}

// Filters first, then orders what is left. The sorts are stable, so assets that compare equal keep
// their order from the input. Null references are dropped here, which lets the comparators and
// assetCells() dereference without a check.
std::vector<MediaAssetRef> MediaTabState::sortAndFilter(const std::vector<MediaAssetRef>& assets) const {
  const QString query = effectiveSearch();
  std::vector<MediaAssetRef> kept;
  kept.reserve(assets.size());
  for (const MediaAssetRef& a : assets) {
    if (!a) continue;
    if (!filterTypes_.empty() && !filterTypes_.count(a->type())) continue;
    if (filterAI_ && !a->isGenerated()) continue;
    if (!query.isEmpty() && !qs(a->name()).contains(query, Qt::CaseInsensitive)) continue;
    kept.push_back(a);
  }
  switch (sortMode_) {
    // Nothing to sort: this mode relies on the order in which the assets were passed in.
    case SortMode::dateAdded: break;
    case SortMode::name: {
      // Sort keys once per asset rather than collating on every comparison.
      std::vector<std::pair<QCollatorSortKey, MediaAssetRef>> keyed;
      keyed.reserve(kept.size());
      // Moves each reference out of kept, leaving empty slots that the loop after the sort fills
      // again in the new order. The vector keeps its size, so the indexes still match.
      for (MediaAssetRef& a : kept) keyed.emplace_back(collator_.sortKey(qs(a->name()).toCaseFolded()), std::move(a));
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const auto& l, const auto& r) { return l.first.compare(r.first) < 0; });
      for (size_t i = 0; i < keyed.size(); ++i) kept[i] = std::move(keyed[i].second);
      break;
    }
    case SortMode::duration:
      // The comparison is reversed, so the longest assets come first.
      std::stable_sort(kept.begin(), kept.end(),
                       [](const MediaAssetRef& l, const MediaAssetRef& r) { return l->duration() > r->duration(); });
      break;
    case SortMode::type:
      std::stable_sort(kept.begin(), kept.end(), [](const MediaAssetRef& l, const MediaAssetRef& r) {
        return toString(l->type()) < toString(r->type());
      });
      break;
  }
  return kept;
}

// Returns positions in session_->timelines(), not ids, so a result is good only until that list
// changes. Without a search the input comes back as it is, including any index out of range.
std::vector<size_t> MediaTabState::searchFilteredTimelines(const std::vector<size_t>& indexes) const {
  if (effectiveSearch().isEmpty()) return indexes;
  const auto& timelines = session_->timelines();
  std::vector<size_t> kept;
  for (size_t i : indexes)
    if (i < timelines.size() && nameMatchesSearch(timelines[i].name)) kept.push_back(i);
  return kept;
}

std::vector<size_t> MediaTabState::filteredTimelines(const std::optional<std::string>& folderId) const {
  std::vector<size_t> inFolder;
  const auto& timelines = session_->timelines();
  // An empty folderId matches only timelines that have no folder, which is how the root level is
  // listed.
  for (size_t i = 0; i < timelines.size(); ++i)
    if (timelines[i].folderId == folderId) inFolder.push_back(i);
  return searchFilteredTimelines(inFolder);
}

// Walks the library rather than the id set, so the result follows library order and skips selected
// ids that no longer have an asset.
std::vector<MediaAssetRef> MediaTabState::selectedMediaAssetsInOrder() const {
  const auto& selected = session_->selectedMediaAssetIds();
  std::vector<MediaAssetRef> out;
  for (const MediaAssetRef& a : session_->mediaAssets())
    if (a && selected.count(a->id())) out.push_back(a);
  return out;
}

// ---- Folder navigation ----

std::vector<MediaFolder> MediaTabState::subfoldersInCurrentFolder() const {
  std::vector<MediaFolder> folders = session_->subfolders(currentFolderId_);
  const QString query = effectiveSearch();
  if (query.isEmpty()) return folders;
  std::erase_if(folders, [&](const MediaFolder& f) { return !qs(f.name).contains(query, Qt::CaseInsensitive); });
  return folders;
}

// Adds up the same three lists that folderCells() shows, so the count follows search and filters.
// Two subfolders, one timeline and four assets give 7.
int64_t MediaTabState::currentFolderItemCount() const {
  return int64_t(subfoldersInCurrentFolder().size() + filteredTimelines(currentFolderId_).size() +
                 sortAndFilter(session_->assetsIn(currentFolderId_)).size());
}

QString MediaTabState::itemCountText() const { return itemCountText(currentFolderItemCount()); }

QString MediaTabState::itemCountText(int64_t n) {
  return n == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(n);
}

std::vector<MediaTabState::BreadcrumbItem> MediaTabState::breadcrumbItems() const {
  // The first crumb has no id; passing that empty value to navigateToFolder() leads to the root.
  std::vector<BreadcrumbItem> items{{std::nullopt, "Library"}};
  for (const MediaFolder& f : MediaFolderIndex(session_->mediaManifest().folders).path(currentFolderId_))
    items.push_back({f.id, f.name});
  return items;
}

void MediaTabState::openFolder(const std::string& id) {
  if (!session_->folder(id)) return;
  // Must run before the mode is changed below, or the mode to return to would be lost. Opening a
  // subfolder while already in folder mode keeps the value stored earlier: from grouped, going two
  // folders deep and then to the root ends in grouped again.
  if (viewMode_ != ViewMode::folder) setFolderReturnViewMode(viewMode_);
  setCurrentFolderId(id);
  setViewMode(ViewMode::folder);
  session_->setSelectedFolderIds({});
}

void MediaTabState::navigateToFolder(std::optional<std::string> id) {
  const bool toRoot = !id.has_value();
  setCurrentFolderId(std::move(id));
  if (toRoot && folderReturnViewMode_) {
    // Copied before the setter empties the optional it is read from. Only a move to the root gets
    // here; going to another folder keeps the return mode waiting.
    const ViewMode back = *folderReturnViewMode_;
    setFolderReturnViewMode(std::nullopt);
    setViewMode(back);
  }
}

void MediaTabState::navigateUp() {
  if (!currentFolderId_) return;
  const auto folder = session_->folder(*currentFolderId_);
  if (!folder) return;
  // A top-level folder has no parent, so this passes nullopt and may also bring back the earlier
  // view mode.
  navigateToFolder(folder->parentFolderId);
}

std::string MediaTabState::createNewFolder() {
  std::string id = session_->createFolder("New Folder", currentFolderId_);
  // Puts the new folder straight into renaming, so the fixed name serves only as a starting point.
  setRenamingFolderId(id);
  return id;
}

void MediaTabState::pruneStaleFolderState() {
  // Goes through navigateToFolder() rather than the plain setter, so losing the open folder also
  // restores the view mode that was active before it was opened.
  if (currentFolderId_ && !session_->folder(*currentFolderId_)) navigateToFolder(std::nullopt);
  if (renamingFolderId_ && !session_->folder(*renamingFolderId_)) setRenamingFolderId(std::nullopt);
  if (dropTargetFolderId_ && !session_->folder(*dropTargetFolderId_)) setDropTargetFolderId(std::nullopt);
}

// Makes sure the asset would be displayed before asking for a scroll to it: filters and search are
// reset only if they hide it, then its folder is opened or its section expanded, depending on the
// view mode. An unknown id changes nothing.
void MediaTabState::revealAsset(const std::string& id) {
  const auto& assets = session_->mediaAssets();
  auto it = std::find_if(assets.begin(), assets.end(), [&](const MediaAssetRef& a) { return a && a->id() == id; });
  if (it == assets.end()) return;
  const MediaAsset& asset = **it;
  if (!passesFilters(asset)) {
    clearFilters();
    setSearchQuery({});
  }
  // Uses the plain setter because navigateToFolder() could leave folder mode when the asset sits
  // at the root.
  if (viewMode_ == ViewMode::folder && currentFolderId_ != asset.folderId()) setCurrentFolderId(asset.folderId());
  if (viewMode_ == ViewMode::grouped) {
    std::set<std::string> keys = collapsedGroupedKeys_;
    // The root section's key is the empty string, matching what groupedSections() assigns, so an
    // asset without a folder expands that section.
    keys.erase(asset.folderId().value_or(""));
    setCollapsedGroupedKeys(std::move(keys));
  }
  session_->setMediaPanelScrollTarget(asset.id());
}

// ---- Grid geometry and cells ----

MediaTabState::GridDimensions MediaTabState::gridDimensions(double width) const {
  const double diff = width - 2 * kInset;
  const double avail = diff >= 0 ? diff : 0;  // NaN also lands here
  // n tiles need n - 1 gaps, so n * size + (n - 1) * gap must fit; adding one gap to the width
  // makes this a plain division. If size were 110 and the gap 10, 500 available would give
  // floor(510 / 120) = 4 columns.
  const double raw = std::floor((avail + kSpacing) / (thumbnailSize_ + kSpacing));
  // Checked and capped before the cast, since converting an infinite, NaN or huge double to an
  // integer is undefined. There is at least one column, which later divisions and remainders
  // depend on.
  const int64_t cols = std::isfinite(raw) && raw >= 1 ? int64_t(std::min(raw, 1e6)) : 1;
  // Spreads the leftover width over the tiles: in the same example (500 - 30) / 4 = 117.5. A tile
  // never gets narrower than thumbnailSize_, so in a narrow panel the single column may be wider
  // than the space available.
  const double tile = std::max(thumbnailSize_, (avail - double(cols - 1) * kSpacing) / double(cols));
  return {cols, tile, kSpacing};
}

// A 16:9 picture plus the name row and two gaps of 4: a tile 160 wide is 90 + 8 + kNameRowHeight
// high.
double MediaTabState::tileHeight(double tileWidth) { return tileWidth * 9.0 / 16.0 + 4 + kNameRowHeight + 4; }

std::string MediaTabState::key(const MediaCell& cell) { return cell.key; }

// The indexes must be valid for the current timelines list, as they are used without a bounds
// check. folderCells(), flatCells() and groupedSections() build them from that list just before
// the call.
std::vector<MediaTabState::MediaCell> MediaTabState::timelineCells(const std::vector<size_t>& indexes) const {
  std::vector<MediaCell> cells;
  const auto& timelines = session_->timelines();
  for (size_t i : indexes) {
    MediaCell c;
    c.kind = MediaCell::Kind::timeline;
    c.key = std::string(kTimelinePrefix) + timelines[i].id;
    c.timelineIndex = i;
    cells.push_back(std::move(c));
  }
  return cells;
}

std::vector<MediaTabState::MediaCell> MediaTabState::assetCells(const std::vector<MediaAssetRef>& assets) const {
  std::vector<MediaCell> cells;
  cells.reserve(assets.size());
  for (const MediaAssetRef& a : assets) {
    MediaCell c;
    c.kind = MediaCell::Kind::asset;
    c.key = a->id();
    c.asset = a;
    cells.push_back(std::move(c));
  }
  return cells;
}

std::vector<MediaTabState::MediaCell> MediaTabState::folderCells() const {
  std::vector<MediaCell> cells;
  for (MediaFolder& f : subfoldersInCurrentFolder()) {
    MediaCell c;
    c.kind = MediaCell::Kind::folder;
    // The key has to be built before the next line moves the folder, and its id with it, into the
    // cell.
    c.key = std::string(kFolderPrefix) + f.id;
    c.folder = std::move(f);
    cells.push_back(std::move(c));
  }
  auto timelines = timelineCells(filteredTimelines(currentFolderId_));
  auto assets = assetCells(sortAndFilter(session_->assetsIn(currentFolderId_)));
  std::move(timelines.begin(), timelines.end(), std::back_inserter(cells));
  std::move(assets.begin(), assets.end(), std::back_inserter(cells));
  return cells;
}

std::vector<MediaTabState::MediaCell> MediaTabState::flatCells() const {
  // Lists every timeline whatever its folder, since the flat view ignores folders; search still
  // applies, but type and AI filters act on assets only.
  std::vector<size_t> all(session_->timelines().size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  auto cells = timelineCells(searchFilteredTimelines(all));
  auto assets = assetCells(sortAndFilter(session_->mediaAssets()));
  std::move(assets.begin(), assets.end(), std::back_inserter(cells));
  return cells;
}

std::vector<MediaTabState::GroupedSection> MediaTabState::groupedSections() const {
  // Groups the assets in one pass, so each section looks up its own list instead of scanning the
  // whole library. The empty key holds assets without a folder.
  std::map<std::optional<std::string>, std::vector<MediaAssetRef>> byFolder;
  for (const MediaAssetRef& a : session_->mediaAssets())
    if (a) byFolder[a->folderId()].push_back(a);
  auto cellsIn = [&](const std::optional<std::string>& folderId) {
    auto cells = timelineCells(filteredTimelines(folderId));
    auto it = byFolder.find(folderId);
    if (it != byFolder.end()) {
      auto assets = assetCells(sortAndFilter(it->second));
      std::move(assets.begin(), assets.end(), std::back_inserter(cells));
    }
    return cells;
  };
  std::vector<GroupedSection> sections;
  GroupedSection root{"", std::nullopt, "Медіатека", cellsIn(std::nullopt)};
  const auto& folders = session_->mediaManifest().folders;
  const MediaFolderIndex index(folders);
  std::vector<std::pair<QCollatorSortKey, GroupedSection>> keyed;
  for (const MediaFolder& f : folders) {
    // The path stops at a repeated id or an unknown parent.
    std::vector<std::string> names;
    std::set<std::string> visited;
    std::optional<std::string> id = f.id;
    // insert() reports false for an id already seen, which ends the walk if parent links form a
    // loop. Names are collected from the folder upwards and joined in reverse, so B inside A gives
    // "A / B".
    while (id && visited.insert(*id).second) {
      const MediaFolder* found = index.folder(*id);
      if (!found) break;
      names.push_back(found->name);
      id = found->parentFolderId;
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += (path.empty() ? "" : " / ") + *it;
    keyed.emplace_back(collator_.sortKey(qs(path).toCaseFolded()), GroupedSection{f.id, f.id, path, cellsIn(f.id)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& l, const auto& r) { return l.first.compare(r.first) < 0; });
  // The root section comes first and is left out when it has no cells, while folder sections stay
  // even when empty and get a placeholder in layout().
  if (!root.cells.empty()) sections.push_back(std::move(root));
  for (auto& [_, s] : keyed) sections.push_back(std::move(s));
  return sections;
}

MediaTabState::GridLayout MediaTabState::layout(double width, bool searchResults) const {
  GridLayout g;
  g.dims = gridDimensions(width);
  const double tw = g.dims.tileWidth;
  const double th = tileHeight(tw);
  // Expects the cells to be in g.cells already, at first to first + count - 1. It records each
  // tile's rectangle and key and returns the height used. Tile 4 in 3 columns lands in column 1 of
  // row 1, counting from zero.
  auto placeTiles = [&](int64_t first, int64_t count, int64_t cols, double x0, double y, int64_t section) {
    for (int64_t i = 0; i < count; ++i) {
      const QRectF r(x0 + double(i % cols) * (tw + kSpacing), y + double(i / cols) * (th + kSpacing), tw, th);
      g.items.push_back({LaidOutItem::Kind::tile, first + i, section, r});
      g.frames[g.cells[size_t(first + i)].key] = r;
      g.orderedIds.push_back(g.cells[size_t(first + i)].key);
    }
    // Rounds up, so 7 tiles in 3 columns take (7 + 2) / 3 = 3 rows with two gaps between them.
    // Zero tiles give no rows and a height of 0.
    const int64_t rows = (count + cols - 1) / cols;
    return rows > 0 ? double(rows) * th + double(rows - 1) * kSpacing : 0.0;
  };
  // Search results are always one plain grid of assets, even in grouped mode. Section index -1
  // marks tiles that belong to no section.
  if (searchResults || viewMode_ != ViewMode::grouped) {
    g.cells = searchResults                   ? assetCells(sortAndFilter(session_->mediaAssets()))
              : viewMode_ == ViewMode::folder ? folderCells()
                                              : flatCells();
    const double top = kInset + kTopPadding;
    const double h = placeTiles(0, int64_t(g.cells.size()), g.dims.cols, kInset, top, -1);
    g.contentHeight = top + h + kInset;
    return g;
  }
  g.sections = groupedSections();
  // Sections inset their grids 4 on each side, so they may fit one column fewer.
  const int64_t sectionCols = std::max<int64_t>(
      1, int64_t(std::floor((std::max(width - 2 * kInset - 8, 0.0) + kSpacing) / (tw + kSpacing))));
  // y is the running top edge: each section adds its header, its body if expanded, and the space
  // after it, and the final value gives the content height.
  double y = kInset;
  for (size_t s = 0; s < g.sections.size(); ++s) {
    GroupedSection& section = g.sections[s];
    const double x0 = kInset + 4;
    y += 4;
    g.items.push_back({LaidOutItem::Kind::sectionHeader, -1, int64_t(s),
                       QRectF(kInset, y - 4, std::max(width - 2 * kInset, 0.0), kSectionHeaderHeight + 4)});
    y += kSectionHeaderHeight;
    // A collapsed section keeps its header but adds no cells or frames, so its tiles are missing
    // from orderedIds as well.
    if (!collapsedGroupedKeys_.count(section.key)) {
      y += 6 + 0.5 + 6;
      if (section.cells.empty()) {
        g.items.push_back({LaidOutItem::Kind::sectionEmpty, -1, int64_t(s), QRectF(x0, y, 120, 24)});
        y += 24;
      } else {
        // Tile items index the shared g.cells rather than section.cells, so the start has to be
        // noted before this section's cells are appended.
        const int64_t first = int64_t(g.cells.size());
        for (const MediaCell& c : section.cells) g.cells.push_back(c);
        y += placeTiles(first, int64_t(section.cells.size()), sectionCols, x0, y, int64_t(s));
      }
    }
    y += 4 + 10;
  }
  g.contentHeight = y + kInset;
  return g;
}

// ---- Selection ----

void MediaTabState::clearSelections() {
  if (!session_->selectedMediaAssetIds().empty()) session_->setSelectedMediaAssetIds({});
  if (!session_->selectedFolderIds().empty()) session_->setSelectedFolderIds({});
  if (!session_->selectedTimelineIds().empty()) session_->setSelectedTimelineIds({});
}

void MediaTabState::handleFolderTap(const std::string& folderId, bool shift) {
  // Shift toggles this one folder and leaves assets and timelines selected. A plain tap makes the
  // folder the only selection of the three kinds, and handleTimelineTap() follows the same rule.
  if (shift) {
    auto ids = session_->selectedFolderIds();
    if (!ids.erase(folderId)) ids.insert(folderId);
    session_->setSelectedFolderIds(std::move(ids));
    return;
  }
  session_->setSelectedFolderIds({folderId});
  session_->setSelectedMediaAssetIds({});
  session_->setSelectedTimelineIds({});
}

void MediaTabState::handleTimelineTap(const std::string& timelineId, bool shift) {
  if (shift) {
    auto ids = session_->selectedTimelineIds();
    if (!ids.erase(timelineId)) ids.insert(timelineId);
    session_->setSelectedTimelineIds(std::move(ids));
    return;
  }
  session_->setSelectedTimelineIds({timelineId});
  session_->setSelectedMediaAssetIds({});
  session_->setSelectedFolderIds({});
}

void MediaTabState::marqueeChanged(QPointF start, QPointF current, bool shiftDown,
                                   const std::unordered_map<std::string, QRectF>& frames) {
  if (!marquee_.isActive) {
    for (const auto& [_, r] : frames)
      if (r.contains(start)) return;  // a press on a tile is the tile's own
    marquee_.isActive = true;
    // Shift counts only at the moment the marquee starts. Without it the base sets stay empty, so
    // the band replaces the old selection instead of adding to it.
    if (shiftDown) {
      marquee_.baseAssets = session_->selectedMediaAssetIds();
      marquee_.baseFolders = session_->selectedFolderIds();
      marquee_.baseTimelines = session_->selectedTimelineIds();
    }
  }
  // Uses the smaller coordinate and the absolute distance, so dragging in any direction gives a
  // proper rectangle: from (100, 80) to (40, 120) it starts at (40, 80) and measures 60 by 40.
  const QRectF band(QPointF(std::min(start.x(), current.x()), std::min(start.y(), current.y())),
                    QSizeF(std::abs(current.x() - start.x()), std::abs(current.y() - start.y())));
  marquee_.rect = band;
  // Each move starts again from the base sets rather than the last result, so a tile the band has
  // left is deselected unless it was selected beforehand.
  std::set<std::string> assets = marquee_.baseAssets;
  std::set<std::string> folders = marquee_.baseFolders;
  std::set<std::string> timelines = marquee_.baseTimelines;
  for (const auto& [k, r] : frames) {
    // Any overlap counts; a band of zero width still touches what it crosses.
    if (r.right() < band.left() || r.left() > band.right() || r.bottom() < band.top() || r.top() > band.bottom())
      continue;
    if (k.starts_with(kFolderPrefix))
      folders.insert(k.substr(kFolderPrefix.size()));
    else if (k.starts_with(kTimelinePrefix))
      timelines.insert(k.substr(kTimelinePrefix.size()));
    else
      assets.insert(k);
  }
  if (assets != session_->selectedMediaAssetIds()) session_->setSelectedMediaAssetIds(std::move(assets));
  if (folders != session_->selectedFolderIds()) session_->setSelectedFolderIds(std::move(folders));
  if (timelines != session_->selectedTimelineIds()) session_->setSelectedTimelineIds(std::move(timelines));
  // Emitted even when no selection changed, because the band's rectangle was set anew.
  emit changed();
}

void MediaTabState::marqueeEnded() {
  // Equal to a default value means no marquee ever started, for instance after a press on a tile,
  // and then nobody needs telling.
  if (marquee_ == MarqueeSelection{}) return;
  marquee_ = {};
  emit changed();
}

// ---- Drags and drops ----

std::string MediaTabState::dragPayload(const MediaAsset& asset) const {
  // An asset outside the selection is dragged alone; one inside it takes the whole selection
  // along, one line per asset in library order. contextTargetIds() picks its targets by the same
  // rule.
  if (!session_->selectedMediaAssetIds().count(asset.id())) return std::string(kAssetLine) + asset.id();
  std::string out;
  for (const MediaAssetRef& a : selectedMediaAssetsInOrder()) {
    if (!out.empty()) out += '\n';
    out += std::string(kAssetLine) + a->id();
  }
  return out;
}

int64_t MediaTabState::dragCount(const MediaAsset& asset) const {
  const auto& selected = session_->selectedMediaAssetIds();
  return selected.count(asset.id()) ? int64_t(selected.size()) : 1;
}

void MediaTabState::resolveTextDrop(const std::string& text, const std::optional<std::string>& folderId,
                                    EditorViewModel& editor) {
  // Ids are gathered in sets first, so repeated lines count once and each kind is moved by a
  // single call. Lines with none of the three prefixes are ignored.
  std::set<std::string> assets, folders, timelines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + pos, end - pos);
    // Steps past the line break. On the last line this exceeds the text size and ends the loop, so
    // empty text makes one pass and moves nothing.
    pos = end + 1;
    if (line.empty()) continue;
    if (line.starts_with(kFolderLine)) {
      folders.emplace(line.substr(kFolderLine.size()));
    } else if (line.starts_with(kTimelineLine)) {
      std::string id(line.substr(kTimelineLine.size()));
      if (editor.timeline(id)) timelines.insert(std::move(id));
    } else if (line.starts_with(kAssetLine)) {
      std::string_view rest = line.substr(kAssetLine.size());
      // Cuts off a "#" and what follows, so "a1#x" becomes "a1"; with no "#" the whole rest is
      // kept.
      rest = rest.substr(0, rest.find('#'));
      if (editor.mediaAssetsById().count(std::string(rest))) assets.emplace(rest);
    }
  }
  if (!assets.empty()) editor.moveAssetsToFolder(assets, folderId);
  if (!folders.empty()) editor.moveFoldersToFolder(folders, folderId);
  if (!timelines.empty()) editor.moveTimelinesToFolder(timelines, folderId);
}

std::vector<std::string> MediaTabState::contextTargetIds(const MediaAsset& asset) const {
  if (!session_->selectedMediaAssetIds().count(asset.id())) return {asset.id()};
  std::vector<std::string> ids;
  for (const MediaAssetRef& a : selectedMediaAssetsInOrder()) ids.push_back(a->id());
  return ids;
}

// ---- Agent prompts ----

const std::string& MediaTabState::metadataPrompt() {
  // Built once on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::string prompt =
      "Згенеруй повні метадані для YouTube інструментом generate_youtube_metadata (заголовки, опис, теги, "
      "розділи з таймкодами) і 2 обкладинки. Збережи метадані документом у бібліотеку і покажи текст у відповіді.";
  return prompt;
}

std::string MediaTabState::organizePrompt() const {
  std::string prompt =
      "Organize my media library. Review the assets, group related ones into clearly named folders, and give "
      "generically-named assets short descriptive names \u2014 inspect an asset when its name is unclear. Don't "
      "delete anything or change the timeline.";
  // The added sentence only says that a folder is open; the prompt carries neither its name nor
  // its id.
  if (currentFolderId_) prompt += " Work within the current folder.";
  return prompt;
}

}  // namespace tremvalo
