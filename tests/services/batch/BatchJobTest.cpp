// The batch job's file form: bytes, strict reading, equality.
#include <gtest/gtest.h>

#include <string>

#include "core/platform/json/JsonReader.h"
#include "services/batch/BatchJob.h"

namespace tremvalo {
namespace {

BatchJob sampleJob() {
  BatchJob job;
  BatchStep attach;
  attach.kind = BatchStepKind::attachAudio;
  attach.match = AudioMatchRule::byName;
  attach.mode = AudioAttachMode::mix;
  attach.volume = 0.6;
  BatchStep clean;
  clean.kind = BatchStepKind::cleanPauses;
  clean.minGapSeconds = 1.2;
  job.recipe = {{attach, clean}, "музика/голос"};
  BatchItem plain;
  plain.id = "A";
  plain.videoAssetId = "V1";
  plain.videoName = "Lesson 01";
  BatchItem composed = plain;
  composed.id = "B";
  composed.audioAssetId = "AU";
  composed.segments = std::vector<BatchSegment>{{"V1", 0, 4}, {"V2", 10, 12.5}};
  composed.timelineId = "T";
  composed.status = BatchItemStatus::failed;
  composed.stage = "чистка пауз";
  composed.error = "Таймлайн зник";
  job.items = {plain, composed};
  job.state = BatchJobState::paused;
  job.pauseReason = "Зупинено користувачем";
  job.createdAt = 788888888.123456789;
  return job;
}

TEST(BatchJobFile, RoundTripsEqualWithCompactBytes) {
  const BatchJob job = sampleJob();
  const auto bytes = encodeBatchFile(job);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->find('\n'), std::string::npos);
  EXPECT_EQ(bytes->find("\": "), std::string::npos);
  EXPECT_NE(bytes->find(R"("summary":"музика\/голос")"), std::string::npos) << *bytes;
  EXPECT_NE(bytes->find(R"("createdAt":788888888.1234568)"), std::string::npos) << *bytes;
  // The plain item carries no pair, segments or timeline keys.
  const std::string first = bytes->substr(bytes->find(R"({"id":"A")"), bytes->find(R"({"id":"B")") - bytes->find(R"({"id":"A")"));
  EXPECT_EQ(first.find("audioAssetId"), std::string::npos) << first;
  EXPECT_EQ(first.find("segments"), std::string::npos);
  EXPECT_EQ(first.find("timelineId"), std::string::npos);
  const auto back = decodeBatchFile(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, job);
  EXPECT_EQ(back->createdAt, job.createdAt);

  BatchJob empty;
  empty.createdAt = 1.5;
  const auto emptyBytes = encodeBatchFile(empty);
  ASSERT_TRUE(emptyBytes);
  EXPECT_NE(emptyBytes->find(R"("items":[])"), std::string::npos);
  EXPECT_EQ(decodeBatchFile(*emptyBytes), empty);

  BatchJob reordered = job;
  std::swap(reordered.items[0], reordered.items[1]);
  EXPECT_NE(reordered, job);
  EXPECT_EQ(job.doneCount(), 0);
  EXPECT_EQ(job.failedCount(), 1);
}

TEST(BatchJobFile, StrictReading) {
  const std::string good = *encodeBatchFile(sampleJob());
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool restores;
  };
  const Case cases[] = {
      {"unknown step kind", replaced(R"("kind":"clean_pauses")", R"("kind":"denoise")"), false},
      {"item without stage", replaced(R"("stage":"",)", ""), false},
      {"ISO date", replaced(R"("createdAt":788888888.1234568)", R"("createdAt":"2026-01-01T00:00:00Z")"), false},
      {"optional of the wrong type", replaced(R"("timelineId":"T")", R"("timelineId":5)"), false},
      {"null optional", replaced(R"("audioAssetId":"AU")", R"("audioAssetId":null)"), true},
      {"extra key", replaced(R"("id":"A")", R"("id":"A","colour":"red")"), true},
      {"whole-number createdAt", replaced(R"("createdAt":788888888.1234568)", R"("createdAt":7)"), true},
      {"not JSON", good.substr(0, good.size() - 1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeBatchFile(c.bytes).has_value(), c.restores) << c.what;
  const auto nulled = decodeBatchFile(cases[4].bytes);
  ASSERT_TRUE(nulled);
  EXPECT_EQ(nulled->items[1].audioAssetId, std::nullopt);
  // An extra key is not kept: the next write leaves it out.
  EXPECT_EQ(encodeBatchFile(*decodeBatchFile(cases[5].bytes)), good);
}

TEST(BatchJobFile, Counts) {
  BatchJob job;
  for (BatchItemStatus s : {BatchItemStatus::done, BatchItemStatus::done, BatchItemStatus::failed,
                            BatchItemStatus::skipped, BatchItemStatus::queued}) {
    BatchItem i;
    i.status = s;
    job.items.push_back(i);
  }
  EXPECT_EQ(job.doneCount(), 2);
  EXPECT_EQ(job.failedCount(), 1);
}

}  // namespace
}  // namespace tremvalo
