/*
 * Checks the whole project file: decoding from bytes, the errors it reports, the values resolved
 * after opening, and encoding back. Decoding first reads the bytes as a project and falls back to
 * a single bare timeline, and if both fail the project error is the one reported. Small builders
 * supply valid JSON or filled structs, and each test changes just the part it is about. Expected
 * output is compared as exact text, so key order and number formatting are part of what is fixed
 * here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/models/ProjectFile.h"
#include "core/platform/json/JsonWriter.h"

using namespace tremvalo;
using Kind = json::DecodeError::Kind;

namespace {

// A timeline as small as a file may hold it.
const std::string kTimeline = R"({"id":"T1","fps":30,"width":1920,"height":1080,"tracks":[]})";
// The master id comes before the members here, unlike in encoded output, so decoding this also
// shows that key order does not matter.
const std::string kGroup =
    R"({"id":"G1","name":"Interview","masterMemberId":"M1","members":[{"id":"M1","mediaRef":"A1",)"
    R"("kind":"both","angleLabel":"Cam A","sync":{"offsetSeconds":0,"confidence":1,"locked":false}}]})";

// Wraps the minimal timeline in a valid root object and appends the given key-value text. The
// caller passes the text without braces or a leading comma, so a bad row is bad only through what
// it adds.
std::string root(const std::string& extra = "") {
  return R"({"timelines":[)" + kTimeline + "]" + (extra.empty() ? "" : "," + extra) + "}";
}

// Without a group id the timeline has no tracks at all. With one it gets a single clip that
// carries the id, which is the reference savedMulticamGroups searches for. Track and clip ids
// derive from the timeline id, so two timelines in one project do not clash.
Timeline timeline(std::string id, std::optional<std::string> multicamGroup = std::nullopt) {
  Timeline t;
  t.id = std::move(id);
  t.name = "Main";
  if (multicamGroup) {
    Track track;
    track.id = "TR-" + t.id;
    Clip clip;
    clip.id = "C-" + t.id;
    clip.mediaRef = "A1";
    clip.durationFrames = 90;
    clip.multicamGroupId = multicamGroup;
    track.clips.push_back(clip);
    t.tracks.push_back(track);
  }
  return t;
}

// Builds a group with one member that is also its master. The id appears in the name too, so
// groups mixed up in a comparison can be told apart.
MulticamSource group(std::string id) {
  MulticamSource g;
  g.id = std::move(id);
  g.name = "Group " + g.id;
  g.members.push_back({"M1", "A1", MulticamSource::MemberKind::angle, "Cam A", {0, 1, false}});
  g.masterMemberId = "M1";
  return g;
}

// Every field set, the nested records included.
ProjectFile fullProject() {
  // The active timeline is the second one on purpose: a decoder that fell back to the first would
  // fail the round trip. The centroid holds floats such as 0.1f and 1e-7f whose shortest text
  // differs from that of the same value widened to double. A new field should be set here too, or
  // the round trip will not cover it.
  ProjectFile f;
  f.timelines = {timeline("T1", "G1"), timeline("T2")};
  f.activeTimelineId = "T2";
  f.openTimelineIds = std::vector<std::string>{"T1", "T2"};
  f.viewStates = std::map<std::string, TimelineViewState>{{"T1", {120, 2.5, 40}}, {"T2", {0, 1, 0}}};
  f.speakers = std::vector<SpeakerRegistryEntry>{{7, "Олена", {0.2, 0.4, 1}, {0.1f, -3.25f, 1e-7f}}};
  f.multicamGroups = std::vector<MulticamSource>{group("G1")};
  f.documents = std::vector<ProjectDocument>{{"D1", "Notes", "# a/b", "document", 700000000.5}};
  f.outputLoudnessEnabled = true;
  f.outputLoudnessLUFS = -16.5;
  return f;
}

}  // namespace

TEST(ProjectFile, RootStrictness) {
  struct Row {
    const char* name;
    std::string bytes;
    bool ok;
    Kind kind = Kind::dataCorrupted;
    std::string path = "";
  };
  // Each failing row names the error kind and the path to the offending value, with list positions
  // in brackets and map keys after a dot, as in viewStates.T1.zoomScale. An absent required key is
  // keyNotFound, a null one is valueNotFound, and a null inside a list is typeMismatch. Errors
  // about the file as a whole have an empty path. Rows that should decode ignore kind and path.
  const Row rows[] = {
      {"only timelines", root(), true},
      {"unknown keys ignored", root(R"("version":3,"future":{"x":[1]})"), true},
      {"nulls read as absent",
       root(R"("activeTimelineId":null,"openTimelineIds":null,"viewStates":null,"speakers":null,)"
            R"("multicamGroups":null,"documents":null,"outputLoudnessEnabled":null,"outputLoudnessLUFS":null)"),
       true},
      {"not JSON", "{\"timelines\":[", false, Kind::dataCorrupted},
      {"trailing garbage", root() + "x", false, Kind::dataCorrupted},
      {"empty input", "", false, Kind::dataCorrupted},
      {"root is a list", "[" + kTimeline + "]", false, Kind::typeMismatch},
      {"no timelines key", R"({"activeTimelineId":"T1"})", false, Kind::keyNotFound, "timelines"},
      {"null timelines", R"({"timelines":null})", false, Kind::valueNotFound, "timelines"},
      {"timelines not a list", R"({"timelines":{}})", false, Kind::typeMismatch, "timelines"},
      {"empty timelines", R"({"timelines":[]})", false, Kind::dataCorrupted},
      {"timeline without fps", R"({"timelines":[{"width":1,"height":1,"tracks":[]}]})", false,
       Kind::keyNotFound, "timelines[0].fps"},
      {"active id a number", root(R"("activeTimelineId":5)"), false, Kind::typeMismatch,
       "activeTimelineId"},
      {"open ids with a null", root(R"("openTimelineIds":["T1",null])"), false, Kind::typeMismatch,
       "openTimelineIds[1]"},
      {"view states a list", root(R"("viewStates":[])"), false, Kind::typeMismatch, "viewStates"},
      {"view state without zoom", root(R"("viewStates":{"T1":{"playheadFrame":3,"scrollOffsetX":0}})"),
       false, Kind::keyNotFound, "viewStates.T1.zoomScale"},
      {"loudness target a string", root(R"("outputLoudnessLUFS":"loud")"), false, Kind::typeMismatch,
       "outputLoudnessLUFS"},
      {"loudness switch a number", root(R"("outputLoudnessEnabled":1)"), false, Kind::typeMismatch,
       "outputLoudnessEnabled"},
      {"speaker without centroid", root(R"("speakers":[{"id":1,"name":"A","color":[1,0,0]}])"), false,
       Kind::keyNotFound, "speakers[0].centroid"},
      {"speaker centroid with a string",
       root(R"("speakers":[{"id":1,"name":"A","color":[],"centroid":[0.5,"x"]}])"), false,
       Kind::typeMismatch, "speakers[0].centroid[1]"},
      {"speaker id fractional", root(R"("speakers":[{"id":1.5,"name":"A","color":[],"centroid":[]}])"),
       false, Kind::typeMismatch, "speakers[0].id"},
      {"group without master",
       root(R"("multicamGroups":[{"id":"G","name":"n","members":[]}])"), false, Kind::keyNotFound,
       "multicamGroups[0].masterMemberId"},
      {"member without sync",
       root(R"("multicamGroups":[{"id":"G","name":"n","masterMemberId":"M","members":[)"
            R"({"id":"M","mediaRef":"A","kind":"angle","angleLabel":"a"}]}])"),
       false, Kind::keyNotFound, "multicamGroups[0].members[0].sync"},
      {"document date a string",
       root(R"("documents":[{"id":"D","name":"n","content":"c","createdAt":"yesterday"}])"), false,
       Kind::typeMismatch, "documents[0].createdAt"},
      {"document without content", root(R"("documents":[{"id":"D","name":"n"}])"), false,
       Kind::keyNotFound, "documents[0].content"},
      {"valid group", root(R"("multicamGroups":[)" + kGroup + "]"), true},
  };
  for (const auto& r : rows) {
    auto f = decodeProjectFile(r.bytes);
    // The error text is added only when there is an error, because a row that unexpectedly decodes
    // has none to describe. The assertion ends the test at the first wrong outcome, since the
    // lines below read either the value or the error and need to know which one exists.
    ASSERT_EQ(f.hasValue(), r.ok) << r.name << (f ? "" : ": " + f.error().description());
    if (r.ok) {
      EXPECT_EQ(f->timelines.size(), 1u) << r.name;
      continue;
    }
    EXPECT_EQ(f.error().kind, r.kind) << r.name << ": " << f.error().description();
    EXPECT_EQ(f.error().path, r.path) << r.name;
  }
}

// An empty list is valid JSON of the right type, so neither a missing key nor a type mismatch
// fits. The detail text is what tells this case from other corrupted data.
TEST(ProjectFile, EmptyTimelineListIsReportedAsSuch) {
  auto f = decodeProjectFile(R"({"timelines":[],"documents":[]})");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().detail, "project has no timelines");
  EXPECT_EQ(f.error().path, "");
}

TEST(ProjectFile, BareTimelineOpensAsProject) {
  // A file holding one timeline: that timeline, active and open, nothing else.
  for (const std::string& bytes :
       {kTimeline, std::string(R"({"timelines":[],"id":"T1","fps":30,"width":1920,"height":1080,"tracks":[]})")}) {
    // The second input has an empty timelines list next to the fields of a timeline. Read as a
    // project it fails for having no timelines, and the fallback then succeeds on the remaining
    // keys.
    auto f = decodeProjectFile(bytes);
    ASSERT_TRUE(f) << bytes << ": " << f.error().description();
    ASSERT_EQ(f->timelines.size(), 1u);
    EXPECT_EQ(f->timelines[0].id, "T1");
    EXPECT_EQ(f->activeTimelineId, "T1");
    EXPECT_EQ(f->openTimelineIds, std::vector<std::string>{"T1"});
    EXPECT_FALSE(f->viewStates || f->speakers || f->multicamGroups || f->documents ||
                 f->outputLoudnessEnabled || f->outputLoudnessLUFS);
    // Settings a bare timeline cannot carry stay unset, and the resolved getters supply the
    // defaults: switch off, target -14.
    EXPECT_FALSE(f->resolvedOutputLoudnessEnabled());
    EXPECT_EQ(f->resolvedOutputLoudnessLUFS(), -14);
  }
}

TEST(ProjectFile, FailedFallbackReportsTheRootError) {
  // Neither a project (bad view state) nor a timeline: the view-state error wins.
  auto f = decodeProjectFile(root(R"("viewStates":{"T1":{"playheadFrame":0,"scrollOffsetX":0}})"));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().path, "viewStates.T1.zoomScale");
  // An empty list stays "no timelines" even though the timeline attempt
  // fails on its own missing fps.
  f = decodeProjectFile(R"({"timelines":[],"width":1,"height":1,"tracks":[]})");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().detail, "project has no timelines");
}

TEST(ProjectFile, ResolvedValuesWhenOpened) {
  struct Row {
    const char* name;
    std::optional<std::string> active;
    std::optional<std::vector<std::string>> open;
    std::string expectedActive;
    std::vector<std::string> expectedOpen;
  };
  using V = std::vector<std::string>;
  // The active id is kept if it names an existing timeline, otherwise the first timeline is used.
  // Open tabs lose ids that no longer exist, keep their order, and gain the active one at the end
  // if it is not among them. For the row with GONE and T2: GONE is unknown, so T1 becomes active
  // and the tabs become T2, T1.
  const Row rows[] = {
      {"nothing stored", std::nullopt, std::nullopt, "T1", V{"T1"}},
      {"active kept", "T3", V{"T1", "T3"}, "T3", V{"T1", "T3"}},
      {"active appended", "T2", V{"T3"}, "T2", V{"T3", "T2"}},
      {"unknown active", "GONE", V{"T2"}, "T1", V{"T2", "T1"}},
      {"deleted tabs dropped, order kept", "T1", V{"T3", "X", "T1", "Y", "T2"}, "T1",
       V{"T3", "T1", "T2"}},
      {"empty tab list", "T2", V{}, "T2", V{"T2"}},
  };
  for (const auto& r : rows) {
    ProjectFile f;
    f.timelines = {timeline("T1"), timeline("T2"), timeline("T3")};
    f.activeTimelineId = r.active;
    f.openTimelineIds = r.open;
    EXPECT_EQ(f.resolvedActiveTimelineId(), r.expectedActive) << r.name;
    EXPECT_EQ(f.resolvedOpenTimelineIds(), r.expectedOpen) << r.name;
  }

  // The two loudness values resolve independently: a null target falls back to -14 while the
  // stored switch stays on.
  auto nullTarget = decodeProjectFile(root(R"("outputLoudnessLUFS":null,"outputLoudnessEnabled":true)"));
  ASSERT_TRUE(nullTarget);
  EXPECT_EQ(nullTarget->outputLoudnessLUFS, std::nullopt);
  EXPECT_EQ(nullTarget->resolvedOutputLoudnessLUFS(), -14);
  EXPECT_TRUE(nullTarget->resolvedOutputLoudnessEnabled());
}

TEST(ProjectFile, EncodesCompactInDeclarationOrder) {
  ProjectFile f;
  f.timelines = {timeline("T1")};
  // Takes the timeline text from the encoder itself, so this test depends on the project level
  // only and not on the fields of a timeline.
  const std::string tl = *json::write(toJson(f.timelines[0]));

  // Unset optional fields are left out altogether, not written as null.
  EXPECT_EQ(*encodeProjectFile(f), R"({"timelines":[)" + tl + "]}");

  f = fullProject();
  // Only T1 remains, yet T2 is still expected as active and open. Encoding writes the stored ids
  // as they are, and resolving them is left to the getters.
  f.timelines = {timeline("T1")};
  // Centroid values are written with the shortest digits that identify a float, so 0.1f gives 0.1
  // and not 0.10000000149011612. Changing the order of the keys breaks this comparison even though
  // the decoder would accept the result.
  const std::string expected =
      R"({"timelines":[)" + tl +
      R"(],"activeTimelineId":"T2","openTimelineIds":["T1","T2"],)"
      R"("viewStates":{"T1":{"playheadFrame":120,"zoomScale":2.5,"scrollOffsetX":40},)"
      R"("T2":{"playheadFrame":0,"zoomScale":1,"scrollOffsetX":0}},)"
      R"("speakers":[{"id":7,"name":"Олена","color":[0.2,0.4,1],"centroid":[0.1,-3.25,1e-07]}],)"
      R"("multicamGroups":[{"id":"G1","name":"Group G1","members":[{"id":"M1","mediaRef":"A1",)"
      R"("kind":"angle","angleLabel":"Cam A","sync":{"offsetSeconds":0,"confidence":1,"locked":false}}],)"
      R"("masterMemberId":"M1"}],)"
      R"("documents":[{"id":"D1","name":"Notes","content":"# a\/b","kind":"document","createdAt":700000000.5}],)"
      R"("outputLoudnessEnabled":true,"outputLoudnessLUFS":-16.5})";
  EXPECT_EQ(*encodeProjectFile(f), expected);
}

TEST(ProjectFile, EncodingRefusesNonFiniteNumbers) {
  // JSON has no notation for NaN or infinity, so encoding fails as a whole and does not write null
  // in their place. The value is planted at the root, inside a map and inside a nested list, each
  // time in a fresh project so that one bad number alone causes the failure.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    ProjectFile f = fullProject();
    f.outputLoudnessLUFS = bad;
    EXPECT_FALSE(encodeProjectFile(f));
    f = fullProject();
    (*f.viewStates)["T1"].zoomScale = bad;
    EXPECT_FALSE(encodeProjectFile(f));
    f = fullProject();
    (*f.multicamGroups)[0].members[0].sync.offsetSeconds = bad;
    EXPECT_FALSE(encodeProjectFile(f));
  }
}

TEST(ProjectFile, RoundTrips) {
  const ProjectFile f = fullProject();
  auto bytes = encodeProjectFile(f);
  ASSERT_TRUE(bytes);
  auto back = decodeProjectFile(*bytes);
  ASSERT_TRUE(back) << back.error().description();
  EXPECT_EQ(*back, f);
  // Encoding the decoded project must give the same bytes, so opening and saving an unchanged file
  // does not alter it.
  EXPECT_EQ(*encodeProjectFile(*back), *bytes);

  // Keys in any order read the same.
  Json reordered = Json::object();
  Json original = Json::parse(*bytes);
  // Only the root keys are reversed, and nested objects keep their order. This puts the loudness
  // settings ahead of the timelines.
  for (auto it = original.rbegin(); it != original.rend(); ++it) reordered[it.key()] = it.value();
  auto again = decodeProjectFile(reordered.dump());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, f);
}

TEST(ProjectFile, UnknownKeysAreDroppedOnSave) {
  auto f = decodeProjectFile(root(R"("fromTheFuture":{"a":1})"));
  ASSERT_TRUE(f);
  // Keys the model does not know are accepted on reading but have no field to live in, so saving
  // loses them.
  EXPECT_EQ(encodeProjectFile(*f)->find("fromTheFuture"), std::string::npos);
}

TEST(ProjectFile, SavedMulticamGroupsAreTheReferencedOnes) {
  const std::vector<MulticamSource> groups = {group("G1"), group("G2"), group("G3")};
  struct Row {
    const char* name;
    std::vector<Timeline> timelines;
    std::optional<std::vector<std::string>> saved;
  };
  using V = std::vector<std::string>;
  // The result is a filter over the stored groups, not a list built from the clips. T1 refers to
  // G3 and T2 to G1, yet G1 comes first because it is stored first, and a group used by two clips
  // is saved once. Ids with no stored group add nothing.
  const Row rows[] = {
      {"no clip refers", {timeline("T1")}, std::nullopt},
      {"unknown group id", {timeline("T1", "GX")}, std::nullopt},
      {"stored order kept", {timeline("T1", "G3"), timeline("T2", "G1")}, V{"G1", "G3"}},
      {"referred twice", {timeline("T1", "G2"), timeline("T2", "G2")}, V{"G2"}},
  };
  for (const auto& r : rows) {
    auto saved = savedMulticamGroups(groups, r.timelines);
    // An optional is needed here to tell no value from an empty list. When nothing is referenced
    // the result must be no value, which makes the encoder omit the key.
    std::optional<V> ids;
    if (saved) {
      ids.emplace();
      for (const auto& g : *saved) ids->push_back(g.id);
    }
    EXPECT_EQ(ids, r.saved) << r.name;
  }
  // A reference alone does not create a group: with none stored there is nothing to save.
  EXPECT_EQ(savedMulticamGroups({}, {timeline("T1", "G1")}), std::nullopt);
}

TEST(SpeakerRegistryEntry, CodingIsStrictAndFloatsKeepTheirDigits) {
  auto e = decodeSpeakerRegistryEntry(
      Json::parse(R"({"id":-3,"name":"B","color":[1,0.5,0,1],"centroid":[0.1,2,-1e-3]})"));
  ASSERT_TRUE(e);
  // Negative ids and a colour of four components are accepted. Comparing against float literals
  // works because decoding narrows the centroid to float, while the colour stays in double.
  EXPECT_EQ(*e, (SpeakerRegistryEntry{-3, "B", {1, 0.5, 0, 1}, {0.1f, 2.0f, -1e-3f}}));
  EXPECT_EQ(*json::write(toJson(*e)),
            R"({"id":-3,"name":"B","color":[1,0.5,0,1],"centroid":[0.1,2,-0.001]})");

  // 1e39 is a valid double but lies beyond the float maximum of about 3.4e38, so it is refused and
  // does not become infinity. A quoted number is not converted to an id, and a null component is
  // not read as zero.
  for (const char* bad : {R"({"name":"B","color":[],"centroid":[]})",
                          R"({"id":1,"color":[],"centroid":[]})",
                          R"({"id":1,"name":"B","centroid":[]})",
                          R"({"id":1,"name":"B","color":[],"centroid":[1e39]})",
                          R"({"id":1,"name":"B","color":[null],"centroid":[]})",
                          R"({"id":"1","name":"B","color":[],"centroid":[]})"})
    EXPECT_FALSE(decodeSpeakerRegistryEntry(Json::parse(bad))) << bad;
}
