/*
 * Checks the multicam group model: which members count as angles or mics, how members are looked
 * up, how sync offsets become frame counts, and how strictly the JSON form is read. Most tests
 * build a group in memory through the member helper and compare ids, so a failure prints readable
 * names. The coding test starts from literal JSON, encodes it back byte for byte, then damages a
 * good group one key at a time. Tests share only immutable helpers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/models/MulticamSource.h"
#include "core/platform/json/JsonWriter.h"

using namespace tremvalo;
using Kind = MulticamSource::MemberKind;

namespace {

// The parameter order differs from the field order of Member: the media reference comes last here
// because most rows leave it empty, but it is the second field of the aggregate. The sync offset
// is fixed at 0, since only confidence and lock matter to the callers.
MulticamSource::Member member(std::string id, Kind kind, double confidence, bool locked,
                              std::string label = "", std::string mediaRef = "") {
  return {std::move(id), std::move(mediaRef), kind, std::move(label), {0, confidence, locked}};
}

std::vector<std::string> ids(const std::vector<MulticamSource::Member>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(m.id);
  return out;
}

// Keys stand in the order the encoder writes them, because this text is also the expected output
// of a re-encode.
const char* kMember =
    R"({"id":"M1","mediaRef":"A1","kind":"both","angleLabel":"Cam A",)"
    R"("sync":{"offsetSeconds":-1.5,"confidence":0.4,"locked":true}})";

}  // namespace

TEST(MulticamSource, AnglesAndMicsNeedUsableSync) {
  MulticamSource g;
  g.members = {
      member("both-synced", Kind::both, 0.4, false),
      member("both-unsynced", Kind::both, 0, false),
      member("angle-locked", Kind::angle, 0, true),
      member("mic", Kind::mic, 1, false),
      member("mic-negative", Kind::mic, -0.5, false),
      member("angle", Kind::angle, 0.01, false),
  };
  using V = std::vector<std::string>;
  // Sync is usable when it is locked or its confidence is above zero. So angle-locked passes with
  // confidence 0, 0.01 is enough for angle, and both-unsynced drops out. A member of kind both
  // shows up in both lists, and list order follows member order.
  EXPECT_EQ(ids(g.angles()), (V{"both-synced", "angle-locked", "angle"}));
  EXPECT_EQ(ids(g.mics()), (V{"both-synced", "mic"}));
  EXPECT_EQ(g.members.size(), 6u);  // unsynced members stay in the group
}

TEST(MulticamSource, Lookups) {
  MulticamSource g;
  g.members = {
      member("M1", Kind::angle, 1, false, "cam B", "media-a"),
      member("M2", Kind::angle, 1, false, "Камера", "MEDIA-A"),
      member("M3", Kind::mic, 1, false, "Caf\u00e9", "media-b"),
      member("M4", Kind::angle, 1, false, "cam b", "media-a"),
  };
  g.masterMemberId = "M2";
  ASSERT_NE(g.master(), nullptr);
  EXPECT_EQ(g.master()->id, "M2");

  // "" for no member.
  auto idOf = [](const MulticamSource::Member* m) { return m ? m->id : std::string(); };
  struct Row {
    std::string query;
    std::string byLabel;
    std::string byMediaRef;
  };
  // Labels match regardless of case and of how an accent is composed, while media references must
  // match exactly. On duplicates the first member wins: "CAM b" fits M1 and M4 and yields M1. A
  // partial label such as "cam" finds nothing.
  const Row rows[] = {
      {"CAM b", "M1", ""},
      {"media-a", "", "M1"},
      {"MEDIA-A", "", "M2"},
      {"Media-a", "", ""},
      {"кАМЕРА", "M2", ""},
      {"CAFE\u0301", "M3", ""},  // decomposed accent, other case
      {"cam", "", ""},
      {"", "", ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(idOf(g.memberLabeled(r.query)), r.byLabel) << r.query;
    EXPECT_EQ(idOf(g.member(r.query)), r.byMediaRef) << r.query;
  }

  // A master id that names no member gives null, not some other member, so callers have to check
  // the result.
  g.masterMemberId = "nobody";
  EXPECT_EQ(g.master(), nullptr);
}

TEST(MulticamSource, OffsetFrames) {
  struct Row {
    double seconds;
    int64_t fps;
    std::optional<int64_t> frames;
  };
  // The product of seconds and rate is rounded to the nearest frame, halves away from zero: 0.02 x
  // 25 = 0.5 gives 1, -0.02 x 25 gives -1, and 0.019 x 25 = 0.475 gives 0. Results that no 64-bit
  // integer can hold, and NaN, yield no value.
  const Row rows[] = {
      {2.0, 25, 50},   {-0.02, 25, -1}, {0.02, 25, 1},  {0.019, 25, 0}, {-1.5, 30, -45},
      {0, 60, 0},      {1e300, 30, std::nullopt},        {std::nan(""), 30, std::nullopt},
      {std::numeric_limits<double>::infinity(), 30, std::nullopt},
  };
  for (const auto& r : rows)
    EXPECT_EQ((MulticamSource::SyncMap{r.seconds, 1, false}.offsetFrames(r.fps)), r.frames)
        << r.seconds << " s at " << r.fps;
}

TEST(MulticamSource, KindStrings) {
  for (Kind k : {Kind::angle, Kind::mic, Kind::both})
    EXPECT_EQ(multicamMemberKindFromString(toString(k)), k);
  // Parsing accepts the exact spelling only, so a capital letter or a plural is already unknown.
  for (const char* s : {"Angle", "camera", "", "mics"})
    EXPECT_EQ(multicamMemberKindFromString(s), std::nullopt) << s;
}

TEST(MulticamSource, CodingRoundTripsAndIsStrict) {
  auto m = decodeMulticamMember(Json::parse(kMember));
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (MulticamSource::Member{"M1", "A1", Kind::both, "Cam A", {-1.5, 0.4, true}}));
  EXPECT_EQ(*json::write(toJson(*m)), kMember);

  MulticamSource g{"G1", "Interview", {*m}, "M9"};  // master naming no member still decodes
  auto back = decodeMulticamSource(toJson(g));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, g);

  // Each key of each level missing, or of the wrong type, fails.
  const Json good = toJson(g);
  const std::vector<std::vector<std::string>> keyPaths = {
      {"id"}, {"name"}, {"members"}, {"masterMemberId"},
      {"members", "id"}, {"members", "mediaRef"}, {"members", "kind"}, {"members", "angleLabel"},
      {"members", "sync"}, {"members", "sync", "offsetSeconds"}, {"members", "sync", "confidence"},
      {"members", "sync", "locked"},
  };
  for (const auto& path : keyPaths) {
    for (bool remove : {true, false}) {
      // Starting from a fresh copy keeps each case to a single defect.
      Json bad = good;
      Json* node = &bad;
      // Stops at the parent of the last key, stepping into the first element of a list on the way.
      // For members, sync, locked it walks root, members, members[0], sync, and then damages
      // locked. A path of one key leaves node at the root.
      for (size_t i = 0; i + 1 < path.size(); ++i) {
        node = &(*node)[path[i]];
        if (node->is_array()) node = &(*node)[0];
      }
      // An object is the wrong type for every key but sync, which fails instead because its own
      // required keys are missing.
      if (remove) node->erase(path.back());
      else (*node)[path.back()] = Json::object({{"wrong", "type"}});
      EXPECT_FALSE(decodeMulticamSource(bad)) << path.back() << (remove ? " missing" : " mistyped");
    }
  }
  Json unknownKind = good;
  unknownKind["members"][0]["kind"] = "drone";
  EXPECT_FALSE(decodeMulticamSource(unknownKind));
}
