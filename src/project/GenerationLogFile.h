#pragma once
// generation-log.json: the project's log of AI generations, one compact
// JSON object {"version", "entries": [{"id", "model", "costCredits",
// "createdAt"}]}. Reading is all or nothing: a missing required key or a
// value of the wrong type anywhere leaves no log at all.
#include <string>
#include <string_view>

#include "editor/viewmodel/SessionTypes.h"
#include "platform/base/Expected.h"
#include "platform/json/Json.h"
#include "platform/json/JsonReader.h"
#include "platform/json/JsonWriter.h"

namespace tremvalo {

Json toJson(const GenerationLogEntry& e);
Json toJson(const GenerationLog& log);
// An entry without an id gets a fresh one; without "costCredits" the
// older "cost" (in currency units) counts, rounded up to whole credits.
json::Decoded<GenerationLogEntry> decodeGenerationLogEntry(const Json& v);
json::Decoded<GenerationLog> decodeGenerationLog(std::string_view bytes);
Expected<std::string, json::WriteError> encodeGenerationLog(const GenerationLog& log);

}  // namespace tremvalo
