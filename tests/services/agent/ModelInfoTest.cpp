// The capability records outside agents read for each generation model.
#include <gtest/gtest.h>

#include "core/platform/json/JsonWriter.h"
#include "engine/generation/ModelConfigs.h"
#include "services/agent/tools/ToolExecutor.h"

using namespace tremvalo;

namespace {

// Feeds hand-built capability sets to the executor's record builders and compares each whole
// record with literal JSON, so a field that appears, vanishes or changes its form is noticed. This
// helper gives the video models a fixed id and name, which leaves the capabilities as the one
// difference between rows. The records pass through sorted() first, so the order in which fields
// are added does not matter.
VideoModelConfig videoModel(VideoCaps caps) {
  VideoModelConfig model;
  model.entry.id = "clip-1";
  model.entry.displayName = "Clip One";
  model.caps = std::move(caps);
  return model;
}

std::string sorted(const Json& j) { return *json::write(j, json::WriteOptions{.sortedKeys = true}); }

}  // namespace

TEST(ModelInfo, VideoRecordsCarryReferenceLimitsOnlyWhenTheModelTakesReferences) {
  struct Row {
    const char* what;
    VideoCaps caps;
    const char* record;
  };
  // The variants below are copies of copies, so a change here or in videoRefs carries through to
  // those made from it.
  VideoCaps base{.durations = {5, 10}, .aspectRatios = {"16:9", "9:16"}, .supportsFirstFrame = true};
  VideoCaps videoRefs = base;
  videoRefs.maxReferenceVideos = 2;
  // The limit is cut down, not rounded: 15.9 is written as 15. Video references alone are enough
  // to make supportsReferences true.
  videoRefs.maxCombinedVideoRefSeconds = 15.9;
  videoRefs.maxTotalReferences = 3;
  videoRefs.referenceTagNoun = "clip";
  VideoCaps exclusiveWithoutRefs = base;
  // The flag, the total and the noun are all set, but no reference of any kind is allowed, so all
  // three stay out of the record.
  exclusiveWithoutRefs.framesAndReferencesExclusive = true;
  exclusiveWithoutRefs.maxTotalReferences = 4;
  exclusiveWithoutRefs.referenceTagNoun = "image";
  // A list that is set but empty is written as [], while an unset one leaves the field out.
  exclusiveWithoutRefs.resolutions = std::vector<std::string>{};
  VideoCaps notExclusive = videoRefs;
  notExclusive.maxReferenceImages = 1;
  notExclusive.maxCombinedVideoRefSeconds.reset();
  // Converting this to an integer would overflow, so the field is dropped instead of being written
  // with a wrong or capped number.
  notExclusive.maxCombinedAudioRefSeconds = 1e300;
  VideoCaps exclusive = videoRefs;
  // The flag appears in the record when it is true and the model takes references; a false flag is
  // left out, as in the row before.
  exclusive.framesAndReferencesExclusive = true;
  const Row rows[] = {
      {"no references", base,
       R"({"aspectRatios":["16:9","9:16"],"displayName":"Clip One","durations":[5,10],"id":"clip-1","supportsFirstFrame":true,"supportsLastFrame":false,"supportsReferences":false})"},
      {"only video references, a limit cut to whole seconds", videoRefs,
       R"({"aspectRatios":["16:9","9:16"],"displayName":"Clip One","durations":[5,10],"id":"clip-1","maxCombinedVideoRefSeconds":15,"maxReferenceVideos":2,"maxTotalReferences":3,"referenceTagNoun":"clip","supportsFirstFrame":true,"supportsLastFrame":false,"supportsReferences":true})"},
      {"reference settings of a model without references, an empty resolution list", exclusiveWithoutRefs,
       R"({"aspectRatios":["16:9","9:16"],"displayName":"Clip One","durations":[5,10],"id":"clip-1","resolutions":[],"supportsFirstFrame":true,"supportsLastFrame":false,"supportsReferences":false})"},
      {"a limit too large for a whole number, the flag unset", notExclusive,
       R"({"aspectRatios":["16:9","9:16"],"displayName":"Clip One","durations":[5,10],"id":"clip-1","maxReferenceImages":1,"maxReferenceVideos":2,"maxTotalReferences":3,"referenceTagNoun":"clip","supportsFirstFrame":true,"supportsLastFrame":false,"supportsReferences":true})"},
      {"exclusive frames and references", exclusive,
       R"({"aspectRatios":["16:9","9:16"],"displayName":"Clip One","durations":[5,10],"framesAndReferencesExclusive":true,"id":"clip-1","maxCombinedVideoRefSeconds":15,"maxReferenceVideos":2,"maxTotalReferences":3,"referenceTagNoun":"clip","supportsFirstFrame":true,"supportsLastFrame":false,"supportsReferences":true})"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(sorted(ToolExecutor::videoModelInfo(videoModel(row.caps), false)), row.record) << row.what;
  // The second argument decides whether the record names its type; the rows above pass false and
  // expect no such field.
  EXPECT_EQ(ToolExecutor::videoModelInfo(videoModel(base), true)["type"], "video");
}

TEST(ModelInfo, ImageRecordsListQualitiesAndResolutionsWhenTheModelHasThem) {
  ImageModelConfig model;
  model.entry.id = "pic/2";
  model.entry.displayName = "Pic";
  model.caps.aspectRatios = {"1:1"};
  // Lists that were never set are left out, but supportsImageReference is written even when false.
  // The writer escapes the slash in the id.
  EXPECT_EQ(sorted(ToolExecutor::imageModelInfo(model, false)),
            R"({"aspectRatios":["1:1"],"displayName":"Pic","id":"pic\/2","supportsImageReference":false})");
  // Filling in the same model shows that these three settings, and the type asked for below,
  // account for the whole difference between the records.
  model.caps.qualities = std::vector<std::string>{"high"};
  model.caps.resolutions = std::vector<std::string>{"1K", "2K"};
  model.caps.supportsImageReference = true;
  const Json typed = ToolExecutor::imageModelInfo(model, true);
  EXPECT_EQ(sorted(typed),
            R"({"aspectRatios":["1:1"],"displayName":"Pic","id":"pic\/2","qualities":["high"],"resolutions":["1K","2K"],"supportsImageReference":true,"type":"image"})");
}
