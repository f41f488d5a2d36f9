#include "engine/generation/GenerationLogFile.h"

#include <algorithm>
#include <cmath>

#include "core/platform/base/Checked.h"
#include "core/platform/base/Uuid.h"

namespace tremvalo {

Json toJson(const GenerationLogEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["model"] = e.model;
  if (e.costCredits) j["costCredits"] = *e.costCredits;
  if (e.createdAt) j["createdAt"] = *e.createdAt;
  return j;
}

Json toJson(const GenerationLog& log) {
  Json entries = Json::array();
  for (const GenerationLogEntry& e : log.entries) entries.push_back(toJson(e));
  Json j = Json::object();
  j["version"] = log.version;
  j["entries"] = std::move(entries);
  return j;
}

json::Decoded<GenerationLogEntry> decodeGenerationLogEntry(const Json& v) {
  json::ObjectReader r(v);
  GenerationLogEntry e;
  e.id = r.read<std::string>("id", json::Field::optional).value_or(uuid::make());
  e.model = r.read<std::string>("model", json::Field::required).value_or("");
  e.costCredits = r.read<int64_t>("costCredits", json::Field::optional);
  e.createdAt = r.read<double>("createdAt", json::Field::optional);
  if (!e.costCredits && !r.failed()) {
    if (auto cost = r.read<double>("cost", json::Field::optional)) {
      e.costCredits = checked::toInt<int64_t>(std::ceil(*cost * 100));
      if (!e.costCredits)
        return unexpected(json::DecodeError{json::DecodeError::Kind::dataCorrupted, "cost",
                                            "Cost does not fit a whole number of credits"});
    }
  }
  return r.finish(std::move(e));
}

json::Decoded<GenerationLog> decodeGenerationLog(std::string_view bytes) {
  auto parsed = json::parse(bytes);
  if (!parsed) return unexpected(std::move(parsed).error());
  json::ObjectReader r(*parsed);
  GenerationLog log;
  log.version = r.read<int64_t>("version", json::Field::required).value_or(1);
  log.entries = r.list("entries", decodeGenerationLogEntry, json::Field::required)
                    .value_or(std::vector<GenerationLogEntry>{});
  return r.finish(std::move(log));
}

Expected<std::string, json::WriteError> encodeGenerationLog(const GenerationLog& log) {
  return json::write(toJson(log));
}

GenerationLogEntry makeGenerationLogEntry(const GenerationInput& input, std::optional<int64_t> costCredits) {
  return {uuid::make(), input.model, costCredits, input.createdAt};
}

int64_t totalCost(const GenerationLog& log) {
  int64_t total = 0;
  for (const GenerationLogEntry& e : log.entries) total = checked::addSat(total, e.costCredits.value_or(0));
  return total;
}

std::vector<GenerationLogEntry> presentationOrder(std::vector<GenerationLogEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const GenerationLogEntry& a, const GenerationLogEntry& b) {
    if (a.createdAt && b.createdAt) return *a.createdAt > *b.createdAt;
    if (a.createdAt || b.createdAt) return a.createdAt.has_value();
    return a.id < b.id;
  });
  return entries;
}

std::string sfSymbolName(const GenerationLogEntry& entry, const std::map<std::string, ModelKind>& byId) {
  auto it = byId.find(entry.model);
  if (it == byId.end()) return "sparkles";
  switch (it->second.kind()) {
    case CatalogEntry::Kind::video:
      return "video.fill";
    case CatalogEntry::Kind::image:
      return "photo.fill";
    case CatalogEntry::Kind::audio:
      return "music.note";
    case CatalogEntry::Kind::upscale:
      return "arrow.up.right.square.fill";
  }
  return "sparkles";
}

}  // namespace tremvalo
