/*
 * Checks how a project document is read from and written to JSON: id, name and content are
 * required, while kind and creation date have defaults. Decoding fills the gaps, so the encoder
 * can write all five keys and a second read gives the same document.
 */
#include <gtest/gtest.h>

#include "core/models/ProjectDocument.h"
#include "core/platform/base/ReferenceDate.h"
#include "core/platform/json/JsonWriter.h"

using namespace tremvalo;

TEST(ProjectDocument, DefaultsForAbsentKindAndDate) {
  // The default date is the moment of decoding, so no fixed value can be expected. Clock readings
  // on both sides bracket it.
  const double before = refdate::now();
  auto d = decodeProjectDocument(Json::parse(R"({"id":"D","name":"Notes","content":"text"})"));
  const double after = refdate::now();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, "document");
  EXPECT_GE(d->createdAt, before);
  EXPECT_LE(d->createdAt, after);

  // null reads as absent, as for every optional key
  d = decodeProjectDocument(
      Json::parse(R"({"id":"D","name":"n","content":"","kind":null,"createdAt":null})"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, "document");
}

TEST(ProjectDocument, StrictFields) {
  // The first four rows lack a required value, and null counts as lacking. Optional keys may be
  // absent but not mistyped: a date must be a number, and neither a date string nor a boolean is
  // converted.
  const char* rows[] = {
      R"({"name":"n","content":"c"})",
      R"({"id":"D","content":"c"})",
      R"({"id":"D","name":"n"})",
      R"({"id":"D","name":"n","content":null})",
      R"({"id":"D","name":"n","content":"c","kind":7})",
      R"({"id":"D","name":"n","content":"c","createdAt":"2024-01-01"})",
      R"({"id":"D","name":"n","content":"c","createdAt":true})",
      R"(["D","n","c"])",
  };
  for (const char* r : rows) EXPECT_FALSE(decodeProjectDocument(Json::parse(r))) << r;
}

TEST(ProjectDocument, EncodesAllFiveKeysAndRoundTrips) {
  const ProjectDocument d{"D1", "Title: a/b", "# Heading\n\"quoted\"", "youtube-metadata", -0.25};
  const std::string bytes = *json::write(toJson(d));
  // The writer escapes the slash, so a/b becomes a\/b in the bytes. The negative date shows that
  // values below zero survive as well.
  EXPECT_EQ(bytes,
            R"({"id":"D1","name":"Title: a\/b","content":"# Heading\n\"quoted\"",)"
            R"("kind":"youtube-metadata","createdAt":-0.25})");
  auto back = decodeProjectDocument(Json::parse(bytes));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, d);

  // A date read as "now" is written on the next save and kept from then on.
  auto fresh = decodeProjectDocument(Json::parse(R"({"id":"D","name":"n","content":"c"})"));
  auto reread = decodeProjectDocument(toJson(*fresh));
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->createdAt, fresh->createdAt);
}
