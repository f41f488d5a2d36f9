// "organize_media": folders made, items filed, renamed and deleted in one
// undo step "Organize Media". Every reference is resolved and every
// destination checked against the library as it was before the call;
// only then does anything change.
#include <set>
#include <variant>

#include <QString>

#include "core/models/MediaAsset.h"
#include "core/platform/json/JsonWriter.h"
#include "services/agent/tools/MediaLibraryTools.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolUndo.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::MediaOrganizeTool {

namespace {

std::string folderList(const EditorViewModel& editor) {
  const auto paths = LibraryFolders::allPaths(editor);
  if (paths.empty()) return "(none yet)";
  std::string list;
  for (const auto& p : paths) list += (list.empty() ? "" : ", ") + p;
  return list;
}

// Segments split at "/", trimmed and lower-cased, empty ones dropped.
std::vector<std::string> lowerSegments(const std::string& path) {
  // Unlike LibraryFolders::segments this never throws: blank pieces are dropped, since it serves
  // only to compare paths.
  std::vector<std::string> out;
  for (const QString& piece : QString::fromStdString(path).split('/', Qt::SkipEmptyParts)) {
    QString s = piece;
    while (!s.isEmpty() && (s.front() == ' ' || s.front() == '\t')) s.remove(0, 1);
    while (!s.isEmpty() && (s.back() == ' ' || s.back() == '\t')) s.chop(1);
    if (!s.isEmpty()) out.push_back(s.toLower().toStdString());
  }
  return out;
}

// One parsed entry of "moves". Its items are already resolved to ids, while the destination stays
// a path because its folder may not exist until the changes are applied.
struct Move {
  std::vector<LibraryItem> items;
  // Unset when the entry names no destination; the items are then moved with no target folder.
  std::optional<std::string> into;
};
struct Rename {
  LibraryItem item;
  std::string name;
};

// An absent key gives none, but a present one must hold at least one object, so an empty "moves"
// array is an error and not a silent no-op.
std::optional<Json> entries(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (!it->is_array() || it->empty()) throw ToolError{std::string("'") + key + "' must be a non-empty array"};
  for (size_t i = 0; i < it->size(); ++i)
    if (!(*it)[i].is_object()) throw ToolError{std::string(key) + "[" + std::to_string(i) + "] must be an object"};
  return *it;
}

std::vector<Move> parseMoves(const Json& args, const EditorViewModel& editor) {
  std::vector<Move> out;
  const auto list = entries(args, "moves");
  if (!list) return out;
  for (size_t i = 0; i < list->size(); ++i) {
    const Json& entry = (*list)[i];
    const std::string path = "moves[" + std::to_string(i) + "]";
    validateUnknownKeys(entry, {"items", "into"}, path);
    const std::vector<std::string> refs = argStringArray(entry, "items");
    // Covers a missing "items" as well as an empty one.
    if (refs.empty()) throw ToolError{path + ": items is required"};
    Move move;
    for (const std::string& ref : refs) move.items.push_back(libraryItem(ref, editor, path));
    move.into = argString(entry, "into");
    if (move.into) {
      std::vector<std::string> destination;
      // The destination is split strictly, so a malformed path throws here, before anything
      // changes.
      for (const std::string& s : LibraryFolders::segments(*move.into)) destination.push_back(QString::fromStdString(s).toLower().toStdString());
      for (const LibraryItem& item : move.items) {
        if (item.kind != LibraryItem::Kind::folder) continue;
        const auto current = LibraryFolders::pathOf(item.id, editor);
        // The folder's stored path is preferred over the reference as written; the latter is used
        // only when no stored path is found.
        const std::vector<std::string> own = lowerSegments(current && !current->empty() ? *current : item.path);
        // A folder may not go to a destination that begins with its own path. Moving "B-roll" into
        // "b-roll/Sunset" compares {b-roll} with the start of {b-roll, sunset} and throws, while
        // "B-roll 2" passes because whole segments are compared. The size test comes first so that
        // std::equal does not read past the end of a shorter destination.
        if (own.size() <= destination.size() && std::equal(own.begin(), own.end(), destination.begin()))
          throw ToolError{"Can't move folder '" + item.path + "' into itself or its own subfolder."};
      }
    }
    out.push_back(std::move(move));
  }
  return out;
}

std::vector<Rename> parseRenames(const Json& args, const EditorViewModel& editor) {
  std::vector<Rename> out;
  const auto list = entries(args, "renames");
  if (!list) return out;
  for (size_t i = 0; i < list->size(); ++i) {
    const Json& entry = (*list)[i];
    const std::string path = "renames[" + std::to_string(i) + "]";
    validateUnknownKeys(entry, {"item", "name"}, path);
    const std::string ref = requireString(entry, "item");
    const std::string name = requireString(entry, "name");
    out.push_back({libraryItem(ref, editor, path), name});
  }
  return out;
}

// Counts clips over all timelines; organizeMedia takes the difference of two such counts to learn
// how many clips a deletion took along.
int64_t clipCount(const EditorViewModel& editor) {
  int64_t n = 0;
  for (const Timeline& t : editor.timelines())
    for (const Track& track : t.tracks) n += static_cast<int64_t>(track.clips.size());
  return n;
}

}  // namespace

LibraryItem libraryItem(const std::string& ref, const EditorViewModel& editor, const std::string& path) {
  // Ids are tried before paths, so a folder whose path equals an asset or timeline id cannot be
  // reached by that path.
  for (const MediaAssetRef& a : editor.mediaAssets())
    if (a && a->id() == ref) return {LibraryItem::Kind::asset, ref, ref};
  if (editor.timeline(ref)) return {LibraryItem::Kind::timeline, ref, ref};
  try {
    if (auto id = LibraryFolders::resolve(ref, editor)) return {LibraryItem::Kind::folder, *id, ref};
  } catch (const ToolError&) {
    // An invalid or ambiguous path names nothing.
  }
  throw ToolError{path + ": '" + ref + "' is not an asset id, timeline id, or folder path. Folders: " +
                  folderList(editor)};
}

ToolResult organizeMedia(EditorViewModel& editor, const Json& args) {
  validateUnknownKeys(args, {"createFolders", "moves", "renames", "deletes"}, "organize_media");
  const std::vector<std::string> creates = argStringArray(args, "createFolders");
  // Items are resolved against the library before createFolders runs, so an item cannot name a
  // folder that this same call creates. A destination can, as it is looked up again while
  // applying.
  const std::vector<Move> moves = parseMoves(args, editor);
  const std::vector<Rename> renames = parseRenames(args, editor);
  std::vector<LibraryItem> deletes;
  for (const std::string& ref : argStringArray(args, "deletes")) deletes.push_back(libraryItem(ref, editor, "deletes"));
  if (creates.empty() && moves.empty() && renames.empty() && deletes.empty())
    throw ToolError{"Nothing to do — pass at least one of createFolders, moves, renames, deletes."};
  // Sets, so a reference listed twice is deleted and counted once. The check against deleting
  // every timeline needs that: with two timelines, naming one of them twice must still be allowed.
  std::set<std::string> deadAssets, deadTimelines, deadFolders;
  for (const LibraryItem& item : deletes)
    (item.kind == LibraryItem::Kind::asset      ? deadAssets
     : item.kind == LibraryItem::Kind::timeline ? deadTimelines
                                                : deadFolders)
        .insert(item.id);
  if (!deadTimelines.empty() && deadTimelines.size() >= editor.timelines().size())
    throw ToolError{"Can't delete every timeline — the project needs at least one."};
  // The results are dropped on purpose; these calls matter for what they throw. An invalid or
  // ambiguous path stops the request here, outside the undo group, while a path that is merely
  // missing passes and is created later.
  for (const std::string& p : creates) (void)LibraryFolders::resolve(p, editor);
  for (const Move& m : moves)
    if (m.into) (void)LibraryFolders::resolve(*m.into, editor);

  // Taken before the first change, because the result is later built against this state.
  const ToolExecutor::TimelineSnapshot snapshot = ToolExecutor::timelineSnapshot(editor);
  const std::string activeBefore = editor.activeTimelineId();
  std::vector<std::string> created;
  int64_t moved = 0, clipsRemoved = 0;
  tools::withUndoGroup(editor, "Organize Media", [&] {
    // New folders come first so that the moves below find them. If "A/B" is created here and also
    // used as a destination, the second lookup finds it and it is reported once.
    for (const std::string& p : creates) {
      auto [id, made] = LibraryFolders::resolveOrCreate(p, editor);
      created.insert(created.end(), made.begin(), made.end());
    }
    for (const Move& m : moves) {
      std::optional<std::string> destination;
      if (m.into) {
        auto [id, made] = LibraryFolders::resolveOrCreate(*m.into, editor);
        created.insert(created.end(), made.begin(), made.end());
        destination = id;
      }
      // Items are grouped by kind because the editor has a separate move call for each.
      std::set<std::string> assets, timelines, folders;
      for (const LibraryItem& item : m.items)
        (item.kind == LibraryItem::Kind::asset      ? assets
         : item.kind == LibraryItem::Kind::timeline ? timelines
                                                    : folders)
            .insert(item.id);
      if (!assets.empty()) editor.moveAssetsToFolder(assets, destination);
      if (!timelines.empty()) editor.moveTimelinesToFolder(timelines, destination);
      if (!folders.empty()) editor.moveFoldersToFolder(folders, destination);
      moved += static_cast<int64_t>(m.items.size());
    }
    // Renames must follow the moves: destinations are looked up by name, so renaming "B-roll"
    // first would make a move into "B-roll" miss it and create a new folder. The renamed items
    // themselves are held by id and are not affected by the moves.
    for (const Rename& r : renames) {
      if (r.item.kind == LibraryItem::Kind::asset) editor.renameMediaAsset(r.item.id, r.name);
      else if (r.item.kind == LibraryItem::Kind::timeline) editor.renameTimeline(r.item.id, r.name);
      else editor.renameFolder(r.item.id, r.name);
    }
    const int64_t before = clipCount(editor);
    if (!deadAssets.empty()) editor.deleteMediaAssets(deadAssets);
    if (!deadFolders.empty()) editor.deleteFolders(deadFolders);
    // Counted before the timelines go, so that clips which vanish with their own deleted timeline
    // are not reported as removed.
    clipsRemoved = before - clipCount(editor);
    for (const std::string& id : deadTimelines) editor.deleteTimeline(id);
  });

  Json extra = Json::object();
  if (!created.empty()) extra["createdFolders"] = created;
  if (moved > 0) extra["moved"] = moved;
  // The count is always above zero here, since a present but empty "renames" has already been
  // rejected.
  if (args.contains("renames")) extra["renamed"] = renames.size();
  if (args.contains("deletes")) {
    Json counts = Json::object();
    if (!deadAssets.empty()) counts["assets"] = deadAssets.size();
    if (!deadFolders.empty()) counts["folders"] = deadFolders.size();
    if (!deadTimelines.empty()) counts["timelines"] = deadTimelines.size();
    extra["deleted"] = counts;
  }
  if (clipsRemoved > 0) extra["clipsRemoved"] = clipsRemoved;
  if (!deadTimelines.empty()) {
    int64_t dangling = 0;
    // A clip can refer to a timeline through mediaRef. Those still pointing at a deleted one are
    // counted in the remaining timelines and reported as a warning, not removed.
    for (const Timeline& t : editor.timelines())
      for (const Track& track : t.tracks)
        for (const Clip& c : track.clips) dangling += deadTimelines.count(c.mediaRef) ? 1 : 0;
    if (dangling > 0)
      extra["warnings"] = {std::to_string(dangling) +
                           " nest clip(s) still reference deleted timeline(s) and will render black."};
  }
  // The usual result, based on the snapshot, is returned only while the same timeline is active.
  // Otherwise the agent gets just the summary and a note to read the timeline again.
  if (editor.activeTimelineId() == activeBefore) return ToolExecutor::mutationResult(editor, snapshot, {}, extra);
  extra["notes"] = {"Active timeline changed — re-read get_timeline."};
  auto text = json::write(extra, {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
  return ToolResult::text(text ? *text : "{}");
}

}  // namespace tremvalo::MediaOrganizeTool
