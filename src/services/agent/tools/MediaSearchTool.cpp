/*
 * Runs one library search in two halves and joins them into a single JSON text result. searchMedia
 * checks the arguments, narrows the search to one asset when asked, awaits the visual half and
 * then runs the spoken half directly. The visual half suspends several times (model preparation,
 * index count, search), and the project can close at each point, so the editor is held through a
 * QPointer and tested again after a suspension before it is used. Bad arguments and a closed
 * project end in a ToolError.
 */
#include "services/agent/tools/MediaSearchTool.h"

#include <QString>

#include "core/models/MediaAsset.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/json/JsonWriter.h"
#include "core/utilities/JsonNumberRounding.h"
#include "engine/editor/ToolError.h"
#include "engine/transcription/TranscriptSearch.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolMedia.h"
#include "services/search/VisualSearchCoordinator.h"
#include "services/search/indexing/EmbeddingStore.h"
#include "services/search/indexing/VisualIndexer.h"
#include "services/search/models/VisualModelLoader.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::MediaSearchTool {

namespace {

using State = VisualModelLoader::State;

// Linear lookup that returns a borrowed pointer, or null when no listed asset has the id. Callers
// turn null into an empty name instead of dropping the hit.
const MediaAsset* assetNamed(const EditorViewModel& editor, const std::string& id) {
  for (const auto& a : editor.mediaAssets())
    if (a && a->id() == id) return a.get();
  return nullptr;
}

std::string pathOf(const MediaAsset& a) { return filename::localPath(a.url()); }

// No set at all admits every asset, while a present but empty set would admit none.
bool admitted(const std::optional<std::set<std::string>>& restrict, const std::string& id) {
  return !restrict || restrict->count(id) > 0;
}

struct VisualGroup {
  Json moments = Json::array();
  // Filled when the moments may be incomplete; searchMedia leaves the "index" key out otherwise.
  std::optional<Json> index;
};

// Takes its parameters by value because a coroutine outlives the expression that started it. If
// the editor disappears on the way, it returns what it has so far and leaves the error to
// searchMedia.
QCoro::Task<VisualGroup> visualResults(QPointer<EditorViewModel> editor, std::string query, int64_t limit,
                                       std::optional<std::set<std::string>> restrict) {
  VisualGroup group;
  VisualModelLoader& loader = VisualModelLoader::shared();
  // Only the undetermined state is waited for. A download or a failure is reported through the
  // status word, so the search does not hang on it.
  if (loader.enabled() && loader.state() == State::unknown) co_await loader.prepare();
  if (!editor) co_return group;
  const std::string status = visualStatus(*editor);
  // Paths are copied out as plain strings here, so the detached count below touches neither the
  // editor nor its assets.
  std::vector<std::string> indexable;
  for (const auto& a : editor->mediaAssets())
    if (a && (a->type() == ClipType::video || a->type() == ClipType::image) && admitted(restrict, a->id()))
      indexable.push_back(pathOf(*a));
  const auto embedder = loader.embedder();
  std::optional<int64_t> indexed;
  if (embedder) {
    auto counting = async::runDetached([indexable, spec = embedder->spec()] {
      int64_t n = 0;
      for (const auto& path : indexable) {
        const auto key = EmbeddingStore::key(path);
        if (!key) {
          ++n;  // a file that cannot be read is never going to be indexed
          continue;
        }
        // An entry counts only if its model, model version and sampler version all match the
        // current ones; vectors left by another model or sampler leave the file counted as not yet
        // indexed.
        const auto h = EmbeddingStore::header(*key);
        if (h && h->model == spec.model && h->modelVersion == spec.version && h->samplerVersion == VisualIndexer::kSamplerVersion) ++n;
      }
      return n;
    });
    indexed = co_await counting;
  }
  const int64_t total = static_cast<int64_t>(indexable.size());
  // The state is left out only when the status is "ready" and the count, if one was made, covers
  // every indexable asset. With 10 indexable files and 7 current entries, a "ready" status is
  // still reported with indexedAssets 7 and indexableAssets 10.
  if (!(status == "ready" && (!embedder || (indexed && *indexed >= total)))) {
    Json state{{"status", status}, {"indexableAssets", total}};
    if (indexed) state["indexedAssets"] = *indexed;
    group.index = std::move(state);
  }
  if (!editor) co_return group;
  std::vector<SearchHit> hits;
  // Without a coordinator for this editor the moments stay empty, but the index state gathered
  // above is still returned.
  if (auto* coordinator = VisualSearchCoordinator::of(*editor)) hits = co_await coordinator->search(query, limit, restrict);
  if (!editor) co_return group;
  for (const auto& hit : hits) {
    const MediaAsset* a = assetNamed(*editor, hit.assetID);
    Json row{{"mediaRef", hit.assetID}, {"name", a ? a->name() : std::string()}, {"score", static_cast<double>(hit.score)}};
    // A still has no shot range, so it carries a type instead of times. A hit whose asset has left
    // the library takes the other branch and keeps its times.
    if (a && a->type() == ClipType::image) {
      row["type"] = "image";
    } else {
      row["startSeconds"] = hit.shotStart;
      row["endSeconds"] = hit.shotEnd;
    }
    group.moments.push_back(std::move(row));
  }
  co_return group;
}

// Candidates are video and audio assets; images have no speech. It runs to completion without
// suspending, so the editor reference stays good throughout.
Json spokenResults(const EditorViewModel& editor, const std::string& query, int64_t limit,
                   const std::optional<std::set<std::string>>& restrict) {
  std::vector<std::pair<std::string, std::string>> candidates;
  for (const auto& a : editor.mediaAssets())
    if (a && (a->type() == ClipType::video || a->type() == ClipType::audio) && admitted(restrict, a->id()))
      candidates.emplace_back(a->id(), pathOf(*a));
  Json out = Json::array();
  // Narrowing the limit to int loses nothing, because searchMedia has already clamped it to 1–50.
  for (const auto& hit : TranscriptSearch::search(query, candidates, static_cast<int>(limit))) {
    const MediaAsset* a = assetNamed(editor, hit.assetID);
    out.push_back(Json{{"mediaRef", hit.assetID},
                       {"name", a ? a->name() : std::string()},
                       {"startSeconds", hit.start},
                       {"endSeconds", hit.end},
                       {"text", hit.text}});
  }
  return out;
}

}  // namespace

// The model's state is judged before the index's: "indexing" and "ready" can only appear once the
// model itself is ready. An undetermined state reads as "preparing".
std::string visualStatus(const EditorViewModel& editor) {
  const VisualModelLoader& loader = VisualModelLoader::shared();
  if (!loader.enabled()) return "disabled";
  switch (loader.state()) {
    case State::downloading: return "downloadingModel";
    case State::failed: return "failed";
    case State::unknown: return "preparing";
    case State::notInstalled: return "modelNotInstalled";
    case State::preparing: return "preparing";
    case State::ready: break;
  }
  const auto* index = VisualSearchCoordinator::of(editor);
  // With 3 of 8 files done this gives "indexing"; with 8 of 8, or with no coordinator, it gives
  // "ready".
  return index && index->batchCompleted() < index->batchTotal() ? "indexing" : "ready";
}

QCoro::Task<ToolResult> searchMedia(QPointer<EditorViewModel> editor, Json args) {
  if (!editor) throw ToolError{"search_media: no project is open"};
  validateUnknownKeys(args, kAllowedKeys, "search_media");
  // Trimmed before the emptiness test, so a query of spaces alone is refused too.
  const std::string query = QString::fromStdString(requireString(args, "query")).trimmed().toStdString();
  if (query.empty()) throw ToolError{"search_media: query is empty"};
  std::string scope = "both";
  // A scope that is missing, empty or not a string falls back to "both"; any other unknown word is
  // refused below.
  if (auto s = args.find("scope"); s != args.end() && s->is_string() && !s->get<std::string>().empty()) scope = s->get<std::string>();
  if (scope != "visual" && scope != "spoken" && scope != "both")
    throw ToolError{"search_media: scope must be visual, spoken, or both (got '" + scope + "')"};
  // A missing limit means 10, 0 becomes 1 and 500 becomes 50. The limit goes to each half
  // separately, so "both" can ask for up to twice as many rows.
  const int64_t limit = std::clamp<int64_t>(argInt(args, "limit").value_or(10), 1, 50);
  std::optional<std::set<std::string>> restrict;
  if (auto ref = argString(args, "mediaRef")) {
    const MediaAssetRef asset = tools::asset(*ref, *editor, "Media asset");
    restrict = std::set<std::string>{asset->id()};
  }
  Json result{{"timelineFps", editor->timeline().fps}};
  if (scope != "spoken") {
    VisualGroup visual = co_await visualResults(editor, query, limit, restrict);
    // visualResults returns quietly when the project closes, so this test must come before the
    // editor is dereferenced for the spoken half.
    if (!editor) throw ToolError{"search_media: the project was closed"};
    result["moments"] = std::move(visual.moments);
    if (visual.index) result["index"] = std::move(*visual.index);
  }
  if (scope != "visual") result["spoken"] = spokenResults(*editor, query, limit, restrict);
  // Rounding to three decimals shortens the text (12.34567 becomes 12.346), and sorted keys give
  // equal results the same text.
  auto text = json::write(roundJSONFloatingPointNumbers(result, 3), {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
  if (!text) throw ToolError{"search_media: failed to encode results"};
  co_return ToolResult::text(*text);
}

}  // namespace tremvalo::MediaSearchTool
