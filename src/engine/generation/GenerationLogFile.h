#pragma once
// generation-log.json: the project's log of AI generations, one compact
// JSON object {"version", "entries": [{"id", "model", "costCredits",
// "createdAt"}]}. Reading is all or nothing: a missing required key or a
// value of the wrong type anywhere leaves no log at all.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/GenerationLog.h"
#include "core/models/GenerationRecords.h"
#include "core/platform/base/Expected.h"
#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/json/JsonWriter.h"
#include "engine/generation/ModelCatalog.h"

namespace tremvalo {

Json toJson(const GenerationLogEntry& e);
Json toJson(const GenerationLog& log);
// An entry without an id gets a fresh one; without "costCredits" the
// older "cost" (in currency units) counts, rounded up to whole credits.
json::Decoded<GenerationLogEntry> decodeGenerationLogEntry(const Json& v);
json::Decoded<GenerationLog> decodeGenerationLog(std::string_view bytes);
Expected<std::string, json::WriteError> encodeGenerationLog(const GenerationLog& log);

// The entry of one generation request: a fresh id, the request's model
// and date (not the moment of logging) and the estimated cost.
GenerationLogEntry makeGenerationLogEntry(const GenerationInput& input, std::optional<int64_t> costCredits);
// The sum of the known costs (saturating; an unknown cost counts 0).
int64_t totalCost(const GenerationLog& log);
// Newest first; dated entries before undated ones, which go by id; equal
// dates keep their log order.
std::vector<GenerationLogEntry> presentationOrder(std::vector<GenerationLogEntry> entries);
// The symbol shown for the entry's kind of model; "sparkles" for a model
// the catalogue does not know.
std::string sfSymbolName(const GenerationLogEntry& entry, const std::map<std::string, ModelKind>& byId);

}  // namespace tremvalo
