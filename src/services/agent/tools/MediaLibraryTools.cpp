/*
 * Turns slash-separated folder paths into folder ids and back, and builds the agent's media
 * inventory and document reader on the session's library. A path is split into segments, then
 * matched one level at a time from the top, each found folder becoming the parent for the next
 * segment. Plain lookup, lookup that throws and lookup that creates missing levels all share this
 * walk, so they agree on spelling, letter case and ambiguity. Nothing is cached between calls: the
 * folder list is read afresh from the editor, and of the folder functions only resolveOrCreate
 * changes it.
 */
#include "services/agent/tools/MediaLibraryTools.h"

#include <QCollator>
#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <map>

#include "core/models/ClipType.h"
#include "core/platform/json/JsonWriter.h"
#include "core/utilities/JsonNumberRounding.h"
#include "engine/editor/ToolError.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/MediaFolderIndex.h"
#include "core/platform/base/FileNameText.h"

namespace tremvalo {

namespace {

// Works on bytes, which is fine for UTF-8 because space and tab never occur inside a multi-byte
// character. A string of blanks only comes back empty, which segments relies on to detect a blank
// name.
std::string trimSpacesAndTabs(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Goes through QString so that letter case is ignored for Cyrillic and other non-Latin names too,
// not just ASCII.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// How many user-perceived characters the text has.
int64_t graphemeCount(const QString& q) {
  // A letter with a combining accent, or an emoji built from several code points, counts once, so
  // the result can be smaller than both the byte and the QString length.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, q);
  int64_t n = 0;
  while (finder.toNextBoundary() != -1) ++n;
  return n;
}

// The first `count` user-perceived characters, or all of them.
std::optional<std::string> cutToGraphemes(const std::string& text, int count) {
  // None means nothing was cut, which lets callers decide whether to add an ellipsis. With count
  // 3, "abcd" gives "abc", while "abc" and "ab" both give none.
  const QString q = QString::fromStdString(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, q);
  int seen = 0;
  for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
    if (++seen == count) {
      // One more boundary after the cut point proves that text follows; without this step a text
      // of exactly `count` characters would be reported as shortened.
      if (finder.toNextBoundary() == -1) return std::nullopt;  // exactly `count`
      return q.left(at).toStdString();
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> LibraryFolders::segments(const std::string& path) {
  std::vector<std::string> out;
  bool invalid = false;
  size_t start = 0;
  // The index runs one past the end so that the last segment is closed without a trailing slash.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    // Zero-length pieces are skipped, so "/B-roll//Sunset/" gives B-roll and Sunset. A piece
    // holding only blanks, as in "B-roll/ /Sunset", makes the whole path invalid.
    if (i > start) {
      const std::string piece = trimSpacesAndTabs(path.substr(start, i - start));
      if (piece.empty()) invalid = true;
      out.push_back(piece);
    }
    start = i + 1;
  }
  // Callers depend on at least one segment coming back: resolveOrCreate dereferences its parent
  // after the loop without a check.
  if (out.empty() || invalid)
    throw ToolError{"Invalid folder path '" + path + "'. Use segment names joined by '/', e.g. 'B-roll/Sunset'."};
  return out;
}

std::optional<std::string> LibraryFolders::child(const std::string& segment, const std::optional<std::string>& parent,
                                                 const EditorViewModel& editor, const std::string& path) {
  // An unset parent matches top-level folders, whose parentFolderId is unset as well.
  std::vector<const MediaFolder*> candidates;
  for (const auto& f : editor.mediaManifest().folders)
    if (f.parentFolderId == parent && equalsIgnoringCase(f.name, segment)) candidates.push_back(&f);
  if (candidates.empty()) return std::nullopt;
  if (candidates.size() == 1) return candidates.front()->id;
  // With "Sunset" and "sunset" side by side, the segment "sunset" picks the second. If several
  // share the exact spelling, the first in manifest order is taken.
  for (const MediaFolder* f : candidates)
    if (f->name == segment) return f->id;
  throw ToolError{"Folder path '" + path + "' is ambiguous at '" + segment + "' (" + std::to_string(candidates.size()) +
                  " matches). Rename one of the duplicates first."};
}

std::optional<std::string> LibraryFolders::resolve(const std::string& path, const EditorViewModel& editor) {
  std::optional<std::string> parent;
  for (const auto& segment : segments(path)) {
    // The full path is passed along only for the ambiguity message; the search itself uses just
    // the segment and the parent.
    parent = child(segment, parent, editor, path);
    if (!parent) return std::nullopt;
  }
  return parent;
}

std::string LibraryFolders::folderId(const std::string& path, const EditorViewModel& editor) {
  // A missing folder is an error here, unlike in resolve, and the message lists the existing paths
  // so that the agent can correct its request.
  if (auto id = resolve(path, editor)) return *id;
  const auto paths = allPaths(editor);
  std::string list;
  for (const auto& p : paths) list += (list.empty() ? "" : ", ") + p;
  throw ToolError{"Folder not found: '" + path + "'. Folders: " + (paths.empty() ? std::string("(none yet)") : list)};
}

std::vector<std::string> LibraryFolders::allPaths(const EditorViewModel& editor) {
  const auto& folders = editor.mediaManifest().folders;
  std::map<std::string, const MediaFolder*> byId;
  for (const auto& f : folders) byId.emplace(f.id, &f);
  std::vector<QString> paths;
  for (const auto& f : folders) {
    std::vector<std::string> chain;
    // Guards against folders whose parents form a loop: the climb stops at the first id seen twice
    // instead of running forever.
    std::set<std::string> visited;
    const MediaFolder* at = &f;
    while (at && visited.insert(at->id).second) {
      chain.push_back(at->name);
      if (!at->parentFolderId) break;
      auto it = byId.find(*at->parentFolderId);
      // A parent id that matches no folder ends the climb, so such a folder is listed as if it
      // stood at the top level.
      at = it == byId.end() ? nullptr : it->second;
    }
    std::string joined;
    // The chain was gathered from the folder up to its root, so it is joined in reverse.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) joined += (joined.empty() ? "" : "/") + *it;
    paths.push_back(QString::fromStdString(joined));
  }
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(paths.begin(), paths.end(), [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.toStdString());
  return out;
}

std::optional<std::string> LibraryFolders::pathOf(const std::optional<std::string>& folderId, const EditorViewModel& editor) {
  if (!folderId) return std::nullopt;
  const MediaFolderIndex index(editor.mediaManifest().folders);
  const auto chain = index.path(*folderId);
  if (chain.empty()) return std::nullopt;
  std::string joined;
  for (const auto& f : chain) joined += (joined.empty() ? "" : "/") + f.name;
  return joined;
}

std::pair<std::string, std::vector<std::string>> LibraryFolders::resolveOrCreate(const std::string& path,
                                                                                 EditorViewModel& editor) {
  std::vector<std::string> seen, created;
  std::optional<std::string> parent;
  for (const auto& segment : segments(path)) {
    seen.push_back(segment);
    if (auto found = child(segment, parent, editor, path)) {
      parent = found;
      continue;
    }
    // Levels are made from the top down because each new folder needs the id of the one before it.
    // For "A/B/C" with only A present, created becomes "A/B" and "A/B/C".
    parent = editor.createFolder(segment, parent);
    std::string joined;
    for (const auto& s : seen) joined += (joined.empty() ? "" : "/") + s;
    created.push_back(joined);
  }
  return {*parent, created};
}

ToolResult MediaInventoryTool::getMedia(EditorViewModel& editor, const Json& args) {
  validateUnknownKeys(args, kAllowedKeys, "get_media");
  const auto idList = argStringArray(args, "ids");
  const std::set<std::string> ids(idList.begin(), idList.end());
  const bool pending = args.contains("pending") && args["pending"].is_boolean() && args["pending"].get<bool>();
  std::optional<std::set<std::string>> folderSet;
  const auto folder = args.contains("folder") && args["folder"].is_string() && !args["folder"].get<std::string>().empty()
                          ? std::optional<std::string>(args["folder"].get<std::string>())
                          : std::nullopt;
  if (folder) {
    // An unknown folder throws rather than giving an empty list, which the agent could take for a
    // folder without media.
    const std::string id = LibraryFolders::folderId(*folder, editor);
    // Assets in subfolders count too: asking for "B-roll" also returns what lies in
    // "B-roll/Sunset".
    folderSet = MediaFolderIndex(editor.mediaManifest().folders).idsIncludingDescendants({id});
  }
  Json assets = Json::array();
  for (const auto& e : editor.mediaManifest().entries) {
    // The filters combine, so an asset must pass each one given. An empty ids list filters
    // nothing.
    if (!ids.empty() && !ids.count(e.id)) continue;
    const bool unfinished = e.generationStatus && *e.generationStatus != "none";
    if (pending && !unfinished) continue;
    // An asset outside any folder never matches a folder filter.
    if (folderSet && (!e.folderId || !folderSet->count(*e.folderId))) continue;
    Json row{{"id", e.id}, {"name", filename::shownText(e.name)}, {"type", std::string(toString(e.type))}};
    if (e.duration > 0) row["durationSeconds"] = e.duration;
    if (e.sourceWidth && e.sourceHeight) {
      row["width"] = *e.sourceWidth;
      row["height"] = *e.sourceHeight;
    }
    if (e.sourceFPS) row["fps"] = *e.sourceFPS;
    if (e.type == ClipType::video && e.hasAudio.value_or(false)) row["hasAudio"] = true;
    if (auto path = LibraryFolders::pathOf(e.folderId, editor); path && !path->empty()) row["folder"] = *path;
    if (unfinished) row["generationStatus"] = *e.generationStatus;
    if (editor.outsideMediaRefs().contains(e.id))
      row["missing"] = "outside the project package, not accepted by the user (only the user can accept it)";
    if (e.generationInput && !e.generationInput->prompt.empty()) {
      const auto cut = cutToGraphemes(e.generationInput->prompt, 100);
      row["prompt"] = cut ? *cut + "\u2026" : e.generationInput->prompt;
    }
    assets.push_back(std::move(row));
  }
  Json doc{{"assets", std::move(assets)}};
  // Folders and timelines are added only to the unfiltered inventory; a narrowed request gets
  // assets alone.
  if (ids.empty() && !pending && !folder) {
    const auto paths = LibraryFolders::allPaths(editor);
    if (!paths.empty()) doc["folders"] = paths;
    doc["timelines"] = ToolExecutor::timelineEntries(editor, true);
  }
  // Numbers are rounded to three decimals, so a duration of 12.34567 is written as 12.346. Sorted
  // keys keep the output order stable.
  auto text = json::write(roundJSONFloatingPointNumbers(doc, 3), {.pretty = false, .sortedKeys = true, .escapeSlashes = true});
  if (!text) throw ToolError{"Failed to encode media library"};
  return ToolResult::text(*text);
}

ToolResult DocumentReaderTool::readDocument(EditorViewModel& editor, const Json& args) {
  const auto& documents = editor.documents();
  const std::string query =
      QString::fromStdString(argString(args, "id").value_or(argString(args, "name").value_or(""))).trimmed().toStdString();
  if (query.empty()) {
    if (documents.empty())
      return ToolResult::text("Документів у бібліотеці немає. Користувач може перетягнути .md/.txt у медіатеку.");
    std::string lines;
    for (const auto& d : documents)
      lines += (lines.empty() ? "" : "\n") + std::string("• id ") + d.id + " — «" + d.name + "» [" + d.kind + "], " +
               std::to_string(graphemeCount(QString::fromStdString(d.content))) + " симв.";
    return ToolResult::text("Документи бібліотеки:\n" + lines + "\nВиклич read_document з id або name, щоб прочитати вміст.");
  }
  const QString q = QString::fromStdString(query);
  // Three passes from strictest to loosest: exact id, whole name, then part of a name. Merging
  // them into one loop would let a partial match early in the list beat an exact one further on.
  // Within a pass the first document wins.
  const ProjectDocument* found = nullptr;
  for (const auto& d : documents)
    if (!found && d.id == query) found = &d;
  for (const auto& d : documents)
    if (!found && QString::fromStdString(d.name).compare(q, Qt::CaseInsensitive) == 0) found = &d;
  for (const auto& d : documents)
    if (!found && QString::fromStdString(d.name).contains(q, Qt::CaseInsensitive)) found = &d;
  if (!found) {
    std::string names;
    for (const auto& d : documents) names += (names.empty() ? "" : ", ") + std::string("«") + d.name + "»";
    return ToolResult::error("Документ «" + query + "» не знайдено. Є: " + (names.empty() ? std::string("нічого") : names));
  }
  const int64_t n = graphemeCount(QString::fromStdString(found->content));
  if (n <= kMaxCharacters) return ToolResult::text("«" + found->name + "»:\n\n" + found->content);
  // The 60000 in the message is written out by hand and has to change together with
  // kMaxCharacters.
  return ToolResult::text("«" + found->name + "» (перші 60000 з " + std::to_string(n) + " симв.):\n\n" +
                          cutToGraphemes(found->content, kMaxCharacters).value_or(found->content));
}

}  // namespace tremvalo
