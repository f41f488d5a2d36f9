#pragma once
// The batch job value and its file form (batch.json in the project
// package): one recipe applied to many library videos or composed pieces,
// each item getting a timeline of its own.
//
// File form: compact JSON, keys as the field names below (in declaration
// order, which readers must not rely on), "/" written as "\/", absent
// optionals left out, enumerations as their raw text, createdAt as seconds
// since 2001-01-01 UTC. Decoding is strict: a missing required key, a
// wrong type or an unknown raw text fails the whole job; an optional may
// be absent or null; unknown keys are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/base/Expected.h"
#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"

namespace tremvalo {

enum class BatchJobState { idle, running, paused, finished, cancelled };
enum class BatchItemStatus { queued, running, done, failed, skipped };
enum class BatchStepKind { attachAudio, loudness, transcribe, cleanPauses, semanticClean, overlays };
enum class AudioMatchRule { byName, single, byOrder };
enum class AudioAttachMode { replace, mix, voiceover };

std::string_view toString(BatchJobState v);
std::string_view toString(BatchItemStatus v);
std::string_view toString(BatchStepKind v);
std::string_view toString(AudioMatchRule v);
std::string_view toString(AudioAttachMode v);
std::optional<BatchJobState> batchJobStateFromString(std::string_view s);
std::optional<BatchItemStatus> batchItemStatusFromString(std::string_view s);
std::optional<BatchStepKind> batchStepKindFromString(std::string_view s);
std::optional<AudioMatchRule> audioMatchRuleFromString(std::string_view s);
std::optional<AudioAttachMode> audioAttachModeFromString(std::string_view s);

// One step; only the fields its kind uses are set.
struct BatchStep {
  BatchStepKind kind = BatchStepKind::attachAudio;
  std::optional<AudioMatchRule> match;
  std::optional<AudioAttachMode> mode;
  std::optional<double> volume;
  std::optional<std::string> audioAssetId;
  std::optional<double> lufs;
  std::optional<double> minGapSeconds;
  std::optional<std::string> overlayTemplate;  // kept in the format; nothing sets or reads it
  bool operator==(const BatchStep&) const = default;
};

struct BatchRecipe {
  std::vector<BatchStep> steps;
  std::string summary;
  bool operator==(const BatchRecipe&) const = default;
};

// A piece of a composed item, in source seconds.
struct BatchSegment {
  std::string assetId;
  double start = 0;
  double end = 0;
  bool operator==(const BatchSegment&) const = default;
};

struct BatchItem {
  std::string id;
  std::string videoAssetId;  // a composed item: its first segment's asset
  std::string videoName;
  std::optional<std::string> audioAssetId;
  std::optional<std::vector<BatchSegment>> segments;  // composed items only
  std::optional<std::string> timelineId;
  BatchItemStatus status = BatchItemStatus::queued;
  std::string stage;
  std::string error;  // at most 200 characters
  double spentMinutes = 0;
  bool operator==(const BatchItem&) const = default;

  // A queued item with a fresh id.
  static BatchItem make(std::string videoAssetId, std::string videoName);
};

struct BatchJob {
  BatchRecipe recipe;
  std::vector<BatchItem> items;
  BatchJobState state = BatchJobState::idle;
  std::string pauseReason;
  double createdAt = 0;  // seconds since 2001-01-01 UTC
  bool operator==(const BatchJob&) const = default;

  int64_t doneCount() const;
  int64_t failedCount() const;
};

Json toJson(const BatchStep& v);
Json toJson(const BatchRecipe& v);
Json toJson(const BatchSegment& v);
Json toJson(const BatchItem& v);
Json toJson(const BatchJob& v);

json::Decoded<BatchStep> decodeBatchStep(const Json& j);
json::Decoded<BatchRecipe> decodeBatchRecipe(const Json& j);
json::Decoded<BatchSegment> decodeBatchSegment(const Json& j);
json::Decoded<BatchItem> decodeBatchItem(const Json& j);
json::Decoded<BatchJob> decodeBatchJob(const Json& j);

// The bytes of batch.json; none when a number cannot be encoded.
std::optional<std::string> encodeBatchFile(const BatchJob& job);
// The job in batch.json's bytes; none when they do not decode.
std::optional<BatchJob> decodeBatchFile(std::string_view bytes);

}  // namespace tremvalo
