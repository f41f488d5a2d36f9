/*
 * Converts a batch job to and from JSON text and keeps the fixed spellings of its enumerations. On
 * the way out, encodeBatchFile builds a Json tree through nested toJson calls, from the job down
 * to steps and segments, and then writes it. On the way in, decodeBatchFile parses the text and
 * hands it to decodeBatchJob, which calls the matching decoders for the nested values. Both
 * directions share the same enum tables, so the texts cannot drift apart, but the key names are
 * spelled twice and have to be changed in pairs.
 */
#include "services/batch/BatchJob.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/platform/base/Uuid.h"
#include "core/platform/json/JsonWriter.h"

namespace tremvalo {
namespace {

// Linear search for an exact, case-sensitive match: "byName" finds its match rule, while "byname"
// yields nullopt. The decoders rely on that empty result to tell an unknown text from a real
// value.
template <class E, size_t N>
std::optional<E> fromRaw(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view s) {
  for (const auto& [value, raw] : table)
    if (raw == s) return value;
  return std::nullopt;
}
// The returned view points at a string literal in the table, so it stays valid after the call. A
// value without a row gives an empty view, so a new enumerator needs its row in the table as well.
template <class E, size_t N>
std::string_view toRaw(const std::array<std::pair<E, std::string_view>, N>& table, E v) {
  for (const auto& [value, raw] : table)
    if (value == v) return raw;
  return {};
}

// These texts are stored in batch.json. Changing one makes files that already hold the old text
// undecodable, and the same goes for the tables below.
constexpr std::array<std::pair<BatchJobState, std::string_view>, 5> kJobStates{{
    {BatchJobState::idle, "idle"},
    {BatchJobState::running, "running"},
    {BatchJobState::paused, "paused"},
    {BatchJobState::finished, "finished"},
    {BatchJobState::cancelled, "cancelled"},
}};
constexpr std::array<std::pair<BatchItemStatus, std::string_view>, 5> kItemStatuses{{
    {BatchItemStatus::queued, "queued"},
    {BatchItemStatus::running, "running"},
    {BatchItemStatus::done, "done"},
    {BatchItemStatus::failed, "failed"},
    {BatchItemStatus::skipped, "skipped"},
}};
constexpr std::array<std::pair<BatchStepKind, std::string_view>, 6> kStepKinds{{
    {BatchStepKind::attachAudio, "attach_audio"},
    {BatchStepKind::loudness, "loudness"},
    {BatchStepKind::transcribe, "transcribe"},
    {BatchStepKind::cleanPauses, "clean_pauses"},
    {BatchStepKind::semanticClean, "semantic_clean"},
    {BatchStepKind::overlays, "overlays"},
}};
constexpr std::array<std::pair<AudioMatchRule, std::string_view>, 3> kMatchRules{{
    {AudioMatchRule::byName, "byName"},
    {AudioMatchRule::single, "single"},
    {AudioMatchRule::byOrder, "byOrder"},
}};
constexpr std::array<std::pair<AudioAttachMode, std::string_view>, 3> kAttachModes{{
    {AudioAttachMode::replace, "replace"},
    {AudioAttachMode::mix, "mix"},
    {AudioAttachMode::voiceover, "voiceover"},
}};

// Leaves the key out instead of writing null. Enumerations do not go through here, since they must
// first be turned into text with toString.
template <class T>
void putOptional(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

}  // namespace

std::string_view toString(BatchJobState v) { return toRaw(kJobStates, v); }
std::string_view toString(BatchItemStatus v) { return toRaw(kItemStatuses, v); }
std::string_view toString(BatchStepKind v) { return toRaw(kStepKinds, v); }
std::string_view toString(AudioMatchRule v) { return toRaw(kMatchRules, v); }
std::string_view toString(AudioAttachMode v) { return toRaw(kAttachModes, v); }
std::optional<BatchJobState> batchJobStateFromString(std::string_view s) { return fromRaw(kJobStates, s); }
std::optional<BatchItemStatus> batchItemStatusFromString(std::string_view s) { return fromRaw(kItemStatuses, s); }
std::optional<BatchStepKind> batchStepKindFromString(std::string_view s) { return fromRaw(kStepKinds, s); }
std::optional<AudioMatchRule> audioMatchRuleFromString(std::string_view s) { return fromRaw(kMatchRules, s); }
std::optional<AudioAttachMode> audioAttachModeFromString(std::string_view s) { return fromRaw(kAttachModes, s); }

// The fields not set here keep their defaults, so the status is queued, which is what the run loop
// looks for. The id is how the controller finds the item again after a suspension.
BatchItem BatchItem::make(std::string videoAssetId, std::string videoName) {
  BatchItem item;
  item.id = uuid::make();
  item.videoAssetId = std::move(videoAssetId);
  item.videoName = std::move(videoName);
  return item;
}

// Counted afresh on each call, so it cannot disagree with the items. Skipped items appear in
// neither this count nor failedCount, so the two need not add up to the number of items, even in a
// job that has ended.
int64_t BatchJob::doneCount() const {
  return std::count_if(items.begin(), items.end(), [](const BatchItem& i) { return i.status == BatchItemStatus::done; });
}
int64_t BatchJob::failedCount() const {
  return std::count_if(items.begin(), items.end(),
                       [](const BatchItem& i) { return i.status == BatchItemStatus::failed; });
}

// The kind is written for every step and the other keys only when they are set. Nothing here
// checks that the set fields suit the kind.
Json toJson(const BatchStep& v) {
  Json j = Json::object();
  j["kind"] = toString(v.kind);
  if (v.match) j["match"] = toString(*v.match);
  if (v.mode) j["mode"] = toString(*v.mode);
  putOptional(j, "volume", v.volume);
  putOptional(j, "audioAssetId", v.audioAssetId);
  putOptional(j, "lufs", v.lufs);
  putOptional(j, "minGapSeconds", v.minGapSeconds);
  putOptional(j, "overlayTemplate", v.overlayTemplate);
  return j;
}

Json toJson(const BatchRecipe& v) {
  Json steps = Json::array();
  // Array order is kept, so the steps come back from the file in the order of the recipe.
  for (const BatchStep& s : v.steps) steps.push_back(toJson(s));
  return Json{{"steps", std::move(steps)}, {"summary", v.summary}};
}

Json toJson(const BatchSegment& v) { return Json{{"assetId", v.assetId}, {"start", v.start}, {"end", v.end}}; }

Json toJson(const BatchItem& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["videoAssetId"] = v.videoAssetId;
  j["videoName"] = v.videoName;
  putOptional(j, "audioAssetId", v.audioAssetId);
  // An item without segments has no such key, while one with an empty list is written as []. That
  // keeps the two states apart in the file, though estimate treats them alike.
  if (v.segments) {
    Json segments = Json::array();
    for (const BatchSegment& s : *v.segments) segments.push_back(toJson(s));
    j["segments"] = std::move(segments);
  }
  putOptional(j, "timelineId", v.timelineId);
  // From here on the values are written even when they are empty or zero, because decodeBatchItem
  // requires these keys.
  j["status"] = toString(v.status);
  j["stage"] = v.stage;
  j["error"] = v.error;
  j["spentMinutes"] = v.spentMinutes;
  return j;
}

Json toJson(const BatchJob& v) {
  Json items = Json::array();
  // The order of the items matters: the run loop takes the first queued one, so this is also the
  // order in which a restored job continues.
  for (const BatchItem& i : v.items) items.push_back(toJson(i));
  return Json{{"recipe", toJson(v.recipe)},
              {"items", std::move(items)},
              {"state", toString(v.state)},
              {"pauseReason", v.pauseReason},
              {"createdAt", v.createdAt}};
}

// Reads the fields one after another and leaves the verdict to finish. The optional fields take
// the reader's result directly, so an absent one stays unset. A field added to the format later
// has to be optional here, or files written without it are refused.
json::Decoded<BatchStep> decodeBatchStep(const Json& j) {
  using json::Field;
  json::ObjectReader r(j);
  BatchStep s;
  // The test only guards the dereference. When the key is missing or its text unknown, the default
  // kind stays in s, but the step as a whole fails to decode, so that default does not pass for a
  // real value.
  if (auto v = r.readEnum("kind", &batchStepKindFromString, Field::required)) s.kind = *v;
  s.match = r.readEnum("match", &audioMatchRuleFromString, Field::optional);
  s.mode = r.readEnum("mode", &audioAttachModeFromString, Field::optional);
  s.volume = r.read<double>("volume", Field::optional);
  s.audioAssetId = r.read<std::string>("audioAssetId", Field::optional);
  s.lufs = r.read<double>("lufs", Field::optional);
  s.minGapSeconds = r.read<double>("minGapSeconds", Field::optional);
  s.overlayTemplate = r.read<std::string>("overlayTemplate", Field::optional);
  return r.finish(std::move(s));
}

json::Decoded<BatchRecipe> decodeBatchRecipe(const Json& j) {
  using json::Field;
  json::ObjectReader r(j);
  BatchRecipe v;
  // The list reader applies decodeBatchStep to the elements, so one bad step fails the recipe and,
  // through it, the job.
  if (auto steps = r.list("steps", decodeBatchStep, Field::required)) v.steps = std::move(*steps);
  if (auto summary = r.read<std::string>("summary", Field::required)) v.summary = std::move(*summary);
  return r.finish(std::move(v));
}

// Only presence and type are required of the two times, not their order. A segment whose end lies
// before its start decodes, and estimate counts it as zero seconds.
json::Decoded<BatchSegment> decodeBatchSegment(const Json& j) {
  using json::Field;
  json::ObjectReader r(j);
  BatchSegment v;
  if (auto s = r.read<std::string>("assetId", Field::required)) v.assetId = std::move(*s);
  if (auto s = r.read<double>("start", Field::required)) v.start = *s;
  if (auto s = r.read<double>("end", Field::required)) v.end = *s;
  return r.finish(std::move(v));
}

// Mirrors toJson for an item: the three values written through optionals are optional here and the
// rest are required. An item saved with an empty stage or error still decodes, because those keys
// are present with empty text.
json::Decoded<BatchItem> decodeBatchItem(const Json& j) {
  using json::Field;
  json::ObjectReader r(j);
  BatchItem v;
  if (auto s = r.read<std::string>("id", Field::required)) v.id = std::move(*s);
  if (auto s = r.read<std::string>("videoAssetId", Field::required)) v.videoAssetId = std::move(*s);
  if (auto s = r.read<std::string>("videoName", Field::required)) v.videoName = std::move(*s);
  v.audioAssetId = r.read<std::string>("audioAssetId", Field::optional);
  v.segments = r.list("segments", decodeBatchSegment, Field::optional);
  v.timelineId = r.read<std::string>("timelineId", Field::optional);
  if (auto s = r.readEnum("status", &batchItemStatusFromString, Field::required)) v.status = *s;
  if (auto s = r.read<std::string>("stage", Field::required)) v.stage = std::move(*s);
  if (auto s = r.read<std::string>("error", Field::required)) v.error = std::move(*s);
  if (auto s = r.read<double>("spentMinutes", Field::required)) v.spentMinutes = *s;
  return r.finish(std::move(v));
}

// Restores the state exactly as it was saved, including running. Turning a running job into a
// paused one is left to the controller's loadPersisted, so other callers see the stored state.
json::Decoded<BatchJob> decodeBatchJob(const Json& j) {
  using json::Field;
  json::ObjectReader r(j);
  BatchJob v;
  // The recipe is a nested object and the items are an array, hence record for one and list for
  // the other. Both pass on a failure from inside, so a job is decoded whole or not at all.
  if (auto s = r.record("recipe", decodeBatchRecipe, Field::required)) v.recipe = std::move(*s);
  if (auto s = r.list("items", decodeBatchItem, Field::required)) v.items = std::move(*s);
  if (auto s = r.readEnum("state", &batchJobStateFromString, Field::required)) v.state = *s;
  if (auto s = r.read<std::string>("pauseReason", Field::required)) v.pauseReason = std::move(*s);
  if (auto s = r.read<double>("createdAt", Field::required)) v.createdAt = *s;
  return r.finish(std::move(v));
}

// Returns none instead of partial text when writing fails, which lets persist leave an earlier
// file in place.
std::optional<std::string> encodeBatchFile(const BatchJob& job) {
  auto bytes = json::write(toJson(job));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Text that is not JSON and JSON of the wrong shape end in the same empty result, so the caller
// cannot tell the two apart.
std::optional<BatchJob> decodeBatchFile(std::string_view bytes) { return json::decodeText(bytes, decodeBatchJob); }

}  // namespace tremvalo
