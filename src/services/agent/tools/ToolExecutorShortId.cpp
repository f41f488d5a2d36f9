// Short ids: full ids in result text become their shortest unique prefix
// (at least 8 characters) among the session's ids, and such prefixes in the
// next call's arguments become full ids again before a handler sees them.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorofuture.h>

#include "core/models/MediaAsset.h"
#include "core/platform/async/Async.h"
#include "services/agent/tools/IdUniverse.h"
#include "services/agent/tools/ToolExecutor.h"

namespace tremvalo {

namespace {

// Serves both directions: shortIdMapOf never cuts an id below this length, and expandOne takes
// nothing shorter for a prefix. Raising it for expansion alone would leave emitted short ids that
// no longer expand.
constexpr size_t kMinShortLength = 8;

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether an id of 8-4-4-4-12 hexadecimal digits starts at `at`.
bool idAt(const std::string& text, size_t at) {
  static constexpr size_t kHyphens[] = {8, 13, 18, 23};
  // The subtraction is unsigned, so `at` must not lie beyond the end of the text.
  if (text.size() - at < 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    const char c = text[at + i];
    const bool hyphen = std::find(std::begin(kHyphens), std::end(kHyphens), i) != std::end(kHyphens);
    if (hyphen ? c != '-' : !isHex(c)) return false;
  }
  return true;
}

// Copies the text in one pass, looking up each full id it meets. An id missing from the map is
// copied whole, and the scan then jumps past all 36 characters, so no part of an id is examined
// twice. The lookup is case-sensitive although idAt accepts both cases.
std::string rewritten(const std::string& text, const std::unordered_map<std::string, std::string>& map) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (isHex(text[i]) && idAt(text, i)) {
      const std::string id = text.substr(i, 36);
      auto it = map.find(id);
      out += it == map.end() ? id : it->second;
      i += 36;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Shortest unique prefixes of ids given in ascending order: the longest
// prefix an id shares with any other is the one it shares with a neighbour.
std::unordered_map<std::string, std::string> shortIdMapOf(const std::vector<const std::string*>& sorted) {
  std::unordered_map<std::string, std::string> map;
  map.reserve(sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    size_t shared = 0;
    if (i > 0) shared = ToolExecutor::commonPrefixLength(*sorted[i], *sorted[i - 1]);
    if (i + 1 < sorted.size())
      shared = std::max(shared, ToolExecutor::commonPrefixLength(*sorted[i], *sorted[i + 1]));
    // One character beyond the longest shared prefix makes the id unique. Sharing 10 characters
    // with a neighbour gives a length of 11; sharing 3 gives 4, raised to 8. The cap at the id's
    // own size covers ids shorter than 8 and an id that is itself the prefix of its neighbour;
    // those stay whole.
    const size_t length = std::min(std::max(shared + 1, kMinShortLength), sorted[i]->size());
    map.emplace(*sorted[i], sorted[i]->substr(0, length));
  }
  return map;
}

ToolResult shortenedWith(const ToolResult& result, const std::unordered_map<std::string, std::string>& map) {
  // With no ids known there is nothing to replace. Otherwise a copy is edited, and blocks of other
  // kinds than text pass through untouched.
  if (map.empty()) return result;
  ToolResult out = result;
  for (ToolResult::Block& b : out.content)
    if (b.kind == ToolResult::Block::Kind::text) b.text = rewritten(b.text, map);
  return out;
}

// The ids of both sets, ascending, each once.
std::vector<const std::string*> unionOf(const std::set<std::string>& a, const std::set<std::string>& b) {
  // The pointers refer into both sets, which must outlive the returned vector. The ascending order
  // is what shortIdMapOf relies on when it compares neighbours only.
  std::vector<const std::string*> out;
  out.reserve(a.size() + b.size());
  auto ia = a.begin();
  auto ib = b.begin();
  while (ia != a.end() || ib != b.end()) {
    if (ib == b.end() || (ia != a.end() && *ia < *ib)) {
      out.push_back(&*ia++);
    } else {
      // For equal ids the one from `a` is skipped and the one from `b` is kept. Merging {1, 3}
      // with {3, 4} gives 1, 3, 4.
      if (ia != a.end() && !(*ib < *ia)) ++ia;  // in both
      out.push_back(&*ib++);
    }
  }
  return out;
}

// The universe last built on this thread, and what it was built from.
struct KeptUniverse {
  // A QPointer turns null when the view model is destroyed, so a later one at the same address is
  // not mistaken for it.
  QPointer<const EditorViewModel> editor;
  int64_t revision = 0;
  std::string activeTimelineId;
  std::vector<std::optional<std::string>> assetIds;  // none for an empty slot
  std::vector<MulticamSource> multicamGroups;
  shortIds::IdUniverse ids;

  // Must compare whatever currentIdUniverse reads. A new source of ids added there needs a check
  // here as well, or an outdated set would be handed out.
  bool standsFor(const EditorViewModel& session) const {
    // The set is null until the first build, so a fresh entry matches no session.
    if (!ids || editor.data() != &session || revision != session.timelineRenderRevision() ||
        activeTimelineId != session.activeTimelineId())
      return false;
    const std::vector<MediaAssetRef>& assets = session.mediaAssets();
    if (assets.size() != assetIds.size()) return false;
    for (size_t i = 0; i < assets.size(); ++i)
      if (assets[i] ? assetIds[i] != assets[i]->id() : assetIds[i].has_value()) return false;
    return multicamGroups == session.multicamGroups();
  }
};

}  // namespace

// Rebuilds the set only when standsFor finds a difference. A rebuild replaces the shared pointer
// and leaves the old set unchanged, so a caller may hold an earlier universe across later edits.
// Getting the same pointer twice means that nothing was rebuilt in between.
shortIds::IdUniverse shortIds::idUniverse(const EditorViewModel& editor) {
  // One entry per thread, so no lock is needed; alternating between two editors on a thread
  // rebuilds each time.
  thread_local KeptUniverse kept;
  if (kept.standsFor(editor)) return kept.ids;
  kept.editor = &editor;
  kept.revision = editor.timelineRenderRevision();
  kept.activeTimelineId = editor.activeTimelineId();
  kept.assetIds.clear();
  for (const MediaAssetRef& a : editor.mediaAssets())
    kept.assetIds.push_back(a ? std::optional<std::string>(a->id()) : std::nullopt);
  kept.multicamGroups = editor.multicamGroups();
  kept.ids = std::make_shared<const std::set<std::string>>(ToolExecutor::currentIdUniverse(editor));
  return kept.ids;
}

// Shortens against the session's present ids together with those in `before`, so an id that has
// since left the session is still shortened in the text. The editor is read only ahead of the
// first suspension; the detached work gets the result and the shared sets, never the editor.
QCoro::Task<ToolResult> shortIds::shorteningIds(ToolResult result, const EditorViewModel& editor,
                                                IdUniverse before) {
  const bool hasText = std::any_of(result.content.begin(), result.content.end(),
                                   [](const ToolResult::Block& b) { return b.kind == ToolResult::Block::Kind::text; });
  if (!hasText) co_return result;
  IdUniverse now = idUniverse(editor);
  // The same pointer means an unchanged universe, and an empty set adds nothing; both make the
  // merge needless.
  if (before && (before == now || before->empty())) before.reset();
  if (now->empty() && !before) co_return result;
  // `result`, `now` and `before` are moved into the closure and must not be used below. The
  // closure keeps both sets alive while the merged pointers refer into them.
  auto rewriting = async::runDetached([result = std::move(result), now = std::move(now), before = std::move(before)] {
    return before ? shortenedWith(result, shortIdMapOf(unionOf(*now, *before)))
                  : ToolExecutor::shorteningIds(result, *now);
  });
  ToolResult out = co_await rewriting;
  co_return out;
}

// Argument names whose string value is expanded. An id argument missing from this list and from
// arrayIdKeys reaches its handler with the prefix as the agent wrote it.
const std::set<std::string>& ToolExecutor::scalarIdKeys() {
  static const std::set<std::string> keys = {
      "clipId",    "sourceClipId", "referenceClipId", "targetClipId", "mediaRef", "startFrameMediaRef",
      "endFrameMediaRef", "sourceVideoMediaRef", "videoSourceMediaRef", "captionGroupId", "timelineId",
      "item",      "from",         "reference",       "groupId",      "memberId", "asset"};
  return keys;
}

// Argument names whose list elements are expanded, strings only.
const std::set<std::string>& ToolExecutor::arrayIdKeys() {
  static const std::set<std::string> keys = {
      "clipIds", "targetClipIds", "items", "ids", "deletes", "referenceMediaRefs", "referenceImageMediaRefs",
      "referenceVideoMediaRefs", "referenceAudioMediaRefs", "videos", "timelines", "exclude"};
  return keys;
}

// Takes the ids of all timelines, but clips and their groups only from the active one. Group ids
// shared by several clips collapse in the set.
std::set<std::string> ToolExecutor::currentIdUniverse(const EditorViewModel& editor) {
  std::set<std::string> ids;
  for (const Timeline& t : editor.timelines()) ids.insert(t.id);
  for (const Track& track : editor.activeTimeline().tracks)
    for (const Clip& c : track.clips) {
      ids.insert(c.id);
      if (c.captionGroupId) ids.insert(*c.captionGroupId);
      if (c.linkGroupId) ids.insert(*c.linkGroupId);
    }
  for (const MediaAssetRef& a : editor.mediaAssets())
    if (a) ids.insert(a->id());
  for (const MulticamSource& g : editor.multicamGroups()) {
    ids.insert(g.id);
    for (const auto& m : g.members) ids.insert(m.id);
  }
  return ids;
}

// An exact id wins even if it is also the prefix of a longer one. A value that is too short or
// matches nothing is returned unchanged, leaving the handler to deal with it; two or more matches
// throw, so no call acts on a guessed id.
std::string ToolExecutor::expandOne(const std::string& value, const std::set<std::string>& universe) {
  if (universe.count(value) || value.size() < kMinShortLength) return value;
  std::vector<const std::string*> matches;
  // In sorted order the ids beginning with `value` stand together, starting at lower_bound, so the
  // loop can stop at the first one that differs.
  for (auto it = universe.lower_bound(value); it != universe.end() && it->compare(0, value.size(), value) == 0; ++it)
    matches.push_back(&*it);
  if (matches.empty()) return value;
  if (matches.size() == 1) return *matches.front();
  throw ToolError{"Ambiguous id '" + value + "' matches " + std::to_string(matches.size()) +
                  " items; re-read with get_timeline or get_media for current ids."};
}

// Walks nested objects and arrays and rebuilds them. A listed key counts only if its value has the
// expected type, a string or an array; otherwise the walk descends into the value like any other.
Json ToolExecutor::expand(const Json& value, const std::set<std::string>& universe) {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string& key = it.key();
      const Json& v = it.value();
      if (scalarIdKeys().count(key) && v.is_string()) {
        out[key] = expandOne(v.get<std::string>(), universe);
      } else if (arrayIdKeys().count(key) && v.is_array()) {
        Json list = Json::array();
        for (const Json& e : v) list.push_back(e.is_string() ? Json(expandOne(e.get<std::string>(), universe)) : e);
        out[key] = std::move(list);
      } else {
        out[key] = expand(v, universe);
      }
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& e : value) out.push_back(expand(e, universe));
    return out;
  }
  return value;
}

Json ToolExecutor::expandingIdPrefixes(const Json& args, const EditorViewModel& editor) {
  return expand(args, *shortIds::idUniverse(editor));
}

// Returns the length of the shorter string when it is a prefix of the other.
size_t ToolExecutor::commonPrefixLength(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

std::unordered_map<std::string, std::string> ToolExecutor::shortIdMap(const std::set<std::string>& ids) {
  // A set iterates in ascending order.
  std::vector<const std::string*> sorted;
  sorted.reserve(ids.size());
  for (const std::string& id : ids) sorted.push_back(&id);
  return shortIdMapOf(sorted);
}

ToolResult ToolExecutor::shorteningIds(const ToolResult& result, const std::set<std::string>& universe) {
  return shortenedWith(result, shortIdMap(universe));
}

QCoro::Task<ToolResult> ToolExecutor::shorteningIds(ToolResult result, const EditorViewModel& editor,
                                                    std::set<std::string> alsoKnown) {
  // Stays null when the caller passes no extra ids, which makes the call below use the session's
  // ids alone.
  shortIds::IdUniverse before;
  if (!alsoKnown.empty()) before = std::make_shared<const std::set<std::string>>(std::move(alsoKnown));
  auto shortening = shortIds::shorteningIds(std::move(result), editor, std::move(before));
  ToolResult out = co_await shortening;
  co_return out;
}

}  // namespace tremvalo
