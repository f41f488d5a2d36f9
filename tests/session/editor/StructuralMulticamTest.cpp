// Multicam groups in the session: queries and trim bounds, creation and
// ungrouping with their group records, and angle switches through the
// engine, each one undo step.
#include "session/editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

using Member = MulticamSource::Member;
using Kind = MulticamSource::MemberKind;
using Spec = EditorViewModel::MulticamMemberSpec;

// Builds a group member whose id and label both derive from the media ref, so a test can name it
// by that ref. The offset is in seconds, not frames: the creation tests write 100 frames at 30 fps
// as 100 / 30.0. The default confidence of 1 makes a member count as synced, and
// SwitchRefusalsNameWhatIsWrong passes 0 to get one that is refused as not synced.
Member member(const std::string& ref, Kind kind, double offset, double confidence = 1) {
  Member m;
  m.id = "m-" + ref;
  m.mediaRef = ref;
  m.kind = kind;
  m.angleLabel = ref;
  m.sync = {offset, confidence, false};
  return m;
}

// Each clip made here carries the group id "G", the same id that group() gives its record. A test
// that needs an ungrouped clip uses clipOf directly.
Clip grouped(const std::string& id, const std::string& ref, ClipType type, int64_t start, int64_t length,
             int64_t trimStart = 0) {
  Clip c = clipOf(id, type, start, length);
  c.mediaRef = ref;
  c.trimStartFrame = trimStart;
  c.multicamGroupId = "G";
  return c;
}

class StructuralMulticamTest : public StructuralTest {
 protected:
  // Replaces the whole group list with the one group "G" and makes the first member its master.
  // The list must not be empty, because front() is read from it. That read goes through g.members,
  // since the parameter has already been moved from.
  void group(std::vector<Member> members) {
    MulticamSource g;
    g.id = "G";
    g.name = "Stage";
    g.members = std::move(members);
    g.masterMemberId = g.members.front().id;
    vm().setMulticamGroups({g});
  }
  // Puts all group records into one string, one JSON line each, so that a change in any serialized
  // field, in the number of groups or in their order shows up in a plain comparison.
  std::string groupsJson() const {
    std::string out;
    for (const MulticamSource& g : vm().multicamGroups()) out += toJson(g).dump() + "\n";
    return out;
  }
  // Edit, undo, redo: the timelines and the group records come back.
  void roundTripWithGroups(const std::function<void()>& edit, const std::string& name) {
    const std::string before = groupsJson();
    std::string after;
    // The records are captured inside the callback, straight after the edit and before roundTrip
    // goes on to its own checks. Comparing them again afterwards shows that the records are back
    // in their edited state when roundTrip returns.
    roundTrip([&] {
      edit();
      after = groupsJson();
    }, name);
    // Without this check an edit that never touched the records would pass all the comparisons
    // below.
    EXPECT_NE(after, before);
    EXPECT_EQ(groupsJson(), after);
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(groupsJson(), before);
    ASSERT_TRUE(undo().redo());
    EXPECT_EQ(groupsJson(), after);
  }
  // Builds the sync maps handed to createMulticamGroup, keyed by media ref, with offsets in
  // seconds and full confidence. A ref left out of the list has no map at all, which is how the
  // second refusal row gets a camera without sync.
  std::map<std::string, MulticamSource::SyncMap> maps(
      const std::vector<std::pair<std::string, double>>& offsets) const {
    std::map<std::string, MulticamSource::SyncMap> out;
    for (const auto& [ref, offset] : offsets) out[ref] = {offset, 1, false};
    return out;
  }
  // Reads track 0 as (media ref, first frame, end frame). The end is exclusive and is not a
  // length, so neighbouring clips share a number: {"A", 0, 300} is followed by {"B", 300, 500}.
  std::vector<std::tuple<std::string, int64_t, int64_t>> program() const {
    std::vector<std::tuple<std::string, int64_t, int64_t>> out;
    for (const Clip& c : track(0).clips) out.emplace_back(c.mediaRef, c.startFrame, c.startFrame + c.durationFrames);
    return out;
  }
};

// ---- Queries ----

TEST_F(StructuralMulticamTest, TrimBoundsStopAtOutOfSyncGroupClips) {
  // With an offset of 0, a clip is in step with the group when start minus trim start gives the
  // same value as its neighbour. The left clip gives 0 - 0 = 0 and the right one 100 - 120 = -20,
  // so the two disagree.
  group({member("A", Kind::angle, 0)});
  Clip left = grouped("l", "A", ClipType::video, 0, 100, 0);
  left.trimEndFrame = 40;
  // A ripple cut removed 20 frames: the clip after it is out of sync.
  Clip right = grouped("r", "A", ClipType::video, 100, 50, 120);
  right.trimEndFrame = 30;
  setTracks({trackOf("V", ClipType::video, {left, right})});
  // The left clip has 40 trimmed frames at its end but may not extend at all, because the clip
  // that touches it there is out of sync. The right clip is blocked the same way at its start,
  // while its free end keeps the 30 frames of its own trim.
  EXPECT_EQ(vm().multicamTrimBounds(clip("l")), (EditorViewModel::TrimBounds{0, 0}));
  EXPECT_EQ(vm().multicamTrimBounds(clip("r")), (EditorViewModel::TrimBounds{0, 30}));
  // In sync with each other, each is held only by its own trims.
  right.trimStartFrame = 100;
  // Now 100 - 100 = 0 matches the left clip, so the shared edge no longer blocks and the left
  // clip's 40 frames become available.
  setTracks({trackOf("V", ClipType::video, {left, right})});
  EXPECT_EQ(vm().multicamTrimBounds(clip("l")), (EditorViewModel::TrimBounds{0, 40}));
  EXPECT_EQ(vm().multicamTrimBounds(clipOf("x", ClipType::video, 0, 10)), std::nullopt);
}

// Stands in for the media cache. Every ref has samples, so whether a mask exists depends just on
// the masks map, and a ref missing from it yields null, which the "nomask" case relies on. The
// pointers handed out point into this object and must not be kept across a change of the map.
class DeadAirCache : public MediaVisualCache {
 public:
  const std::vector<float>* samples(const std::string&) const override { return &samples_; }
  const std::vector<bool>* deadAirMask(const std::string& ref, const std::vector<float>*) override {
    auto it = masks.find(ref);
    return it == masks.end() ? nullptr : &it->second;
  }
  std::map<std::string, std::vector<bool>> masks;

 private:
  std::vector<float> samples_{0.5f};
};

TEST(MulticamDeadAir, MicsAreShiftedIntoGroupTimeAndCombined) {
  auto cache = std::make_unique<DeadAirCache>();
  // The cache moves into the services and then into the view model, so this raw pointer is the
  // test's way to change masks later. It stays valid as long as vm lives.
  DeadAirCache* masks = cache.get();
  QTemporaryDir dir;
  // Declared before vm because vm is given a pointer to it through the services. Locals are
  // destroyed in reverse order, so the defaults outlive the view model.
  UserDefaults defaults(dir.filePath("preferences.json"));
  SessionServices services;
  services.defaults = &defaults;
  services.mediaVisualCache = std::move(cache);
  EditorViewModel vm(std::move(services));
  auto setGroup = [&](std::vector<Member> mics) {
    MulticamSource g;
    g.id = "G";
    g.members = std::move(mics);
    vm.setMulticamGroups({g});
  };
  Clip audio = grouped("a", "late", ClipType::audio, 0, 10);
  const std::vector<bool> speechAt1(20, true);
  std::vector<bool> mask = speechAt1;
  // True stands for dead air. Entry 1 is thus the single spot with sound, and its position in the
  // result shows how far the mask was shifted.
  mask[1] = false;
  masks->masks = {{"late", mask}, {"early", mask}};

  setGroup({member("late", Kind::mic, 0.5)});
  auto late = vm.multicamDeadAirMask(audio);
  ASSERT_TRUE(late);
  // Half a second of offset is 16 mask entries, so 20 entries become 36. The 16 entries before the
  // mic starts are filled with true, as silence, and the sound at entry 1 moves to 1 + 16 = 17.
  ASSERT_EQ(late->size(), 36u);
  EXPECT_EQ(std::count(late->begin(), late->begin() + 16, true), 16);
  EXPECT_FALSE((*late)[17]);

  // The clip still refers to "late" while the group now holds just "early", so the mask is taken
  // from the group's mics and not from the clip's own media.
  setGroup({member("early", Kind::mic, -0.1)});
  auto early = vm.multicamDeadAirMask(audio);
  ASSERT_TRUE(early);
  // A negative offset cuts entries from the front instead of padding: 20 - 3 = 17. The sound at
  // entry 1 was among those dropped, which is why the rest is all true.
  EXPECT_EQ(early->size(), 17u) << "the first 3 entries dropped";
  EXPECT_TRUE(std::all_of(early->begin(), early->end(), [](bool b) { return b; }));

  // Two mics: silent only where both are.
  std::vector<bool> other(30, true);
  other[20] = false;
  masks->masks["other"] = other;
  // A member of kind both counts as a mic here too. The masks have 20 and 30 entries, and the
  // result takes the longer length. Entry 1 is false because of "late", and entry 20, past the end
  // of "late", is false because of "other".
  setGroup({member("late", Kind::mic, 0), member("other", Kind::both, 0)});
  auto both = vm.multicamDeadAirMask(audio);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 30u);
  EXPECT_FALSE((*both)[1]);
  EXPECT_FALSE((*both)[20]);

  // The group has a mic, but the cache has no mask for it, so there is no answer at all instead of
  // an all-silent or all-loud mask.
  setGroup({member("nomask", Kind::mic, 0)});
  EXPECT_FALSE(vm.multicamDeadAirMask(audio));
  EXPECT_FALSE(vm.multicamDeadAirMask(clipOf("v", ClipType::video, 0, 10)));
}

TEST_F(StructuralMulticamTest, ProgramRowsJoinRunsAndCutToTheWindow) {
  group({member("A", Kind::angle, 0), member("B", Kind::angle, 0)});
  // The lone group clip on the upper track O must not show up in the rows, which describe the
  // program track P. P holds two touching clips of A, a gap at 150-160, and a clip whose media is
  // no member of the group.
  setTracks({trackOf("O", ClipType::video, {grouped("over", "B", ClipType::video, 0, 10)}),
             trackOf("P", ClipType::video,
                     {grouped("a1", "A", ClipType::video, 0, 50), grouped("a2", "A", ClipType::video, 50, 50),
                      grouped("b", "B", ClipType::video, 100, 50), grouped("a3", "A", ClipType::video, 160, 40),
                      grouped("x", "unknown", ClipType::video, 200, 10)})});
  using Row = EditorViewModel::MulticamProgramRow;
  // The touching clips a1 and a2 join into one row, 0-100. The gap gets no row, and A after it
  // starts a new one. The clip with unknown media still gets a row, with an empty label.
  EXPECT_EQ(vm().multicamProgramRows("G", std::nullopt),
            (std::vector<Row>{{"A", 0, 100}, {"B", 100, 150}, {"A", 160, 200}, {"", 200, 210}}));
  // Rows are clipped to the window and those outside it are dropped: B 100-150 becomes 120-150 and
  // A 160-200 becomes 160-170.
  EXPECT_EQ(vm().multicamProgramRows("G", FrameRange{120, 170}), (std::vector<Row>{{"B", 120, 150}, {"A", 160, 170}}));
  EXPECT_TRUE(vm().multicamProgramRows("nothing", std::nullopt).empty());
}

// ---- Creation and ungrouping ----

TEST_F(StructuralMulticamTest, CamerasTakeTurnsInTheOrderGiven) {
  asset("A", ClipType::video, 10);        // group frames 0..<300 at 30 fps
  asset("B", ClipType::video, 400 / 30.0);  // 100..<500 with an offset of 100 frames
  struct Row {
    const char* what;
    std::vector<std::string> order;
    std::vector<std::tuple<std::string, int64_t, int64_t>> program;
  };
  // The camera listed first keeps its whole range and the next one fills what is left. A covers
  // 0-300 and B 100-500, so A first leaves B 300-500, while B first leaves A 0-100.
  const std::vector<Row> rows = {
      {"A first", {"A", "B"}, {{"A", 0, 300}, {"B", 300, 500}}},
      {"B first", {"B", "A"}, {{"A", 0, 100}, {"B", 100, 500}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Both the timeline and the group list are emptied, so each row starts alike and the automatic
    // name is "Multicam 1" again in the second one.
    setTracks({});
    vm().setMulticamGroups({});
    std::vector<Spec> specs;
    for (const std::string& ref : row.order) specs.push_back({ref, Kind::angle, std::nullopt, std::nullopt});
    // Starts out as an error, so the success check below can pass only if the callback really
    // assigned a result.
    Expected<EditorViewModel::MulticamCreation, ToolError> made = unexpected(ToolError{});
    roundTripWithGroups(
        [&] { made = vm().createMulticamGroup(specs, maps({{"A", 0}, {"B", 100 / 30.0}}), "A", std::nullopt, 0); },
        "Create Multicam");
    ASSERT_TRUE(made);
    EXPECT_EQ(program(), row.program);
    EXPECT_TRUE(track(0).syncLocked);
    EXPECT_EQ(vm().multicamGroups().size(), 1u);
    EXPECT_EQ(vm().multicamGroups()[0].name, "Multicam 1");
  }
}

TEST_F(StructuralMulticamTest, AnEarlyMicIsCutAtFrameZeroAndLabelsAreMadeUnique) {
  asset("cam", ClipType::video, 10);
  asset("mic", ClipType::audio, 12);
  std::vector<Spec> specs = {{"cam", Kind::angle, "Cam A", std::nullopt},
                             {"mic", Kind::mic, "Cam A", std::nullopt},
                             {"cam", Kind::angle, "##", std::nullopt},
                             {"mic", Kind::mic, "Wide Shot (4K)", std::nullopt}};
  // The mic's offset of -2 seconds puts its first 60 frames, at 30 fps, before the group's zero
  // point, which is placed at timeline frame 0.
  auto made = vm().createMulticamGroup(specs, maps({{"cam", 0}, {"mic", -2}}), "cam", "Show", 0);
  ASSERT_TRUE(made);
  const MulticamSource& g = vm().multicamGroups().at(0);
  std::vector<std::string> labels;
  for (const Member& m : g.members) labels.push_back(m.angleLabel);
  // Labels are lowercased, with spaces turned into hyphens and other signs dropped. A repeated
  // label gets a number, and "##", which leaves nothing, falls back to "angle".
  EXPECT_EQ(labels, (std::vector<std::string>{"cam-a", "cam-a-2", "angle", "wide-shot-4k"}));
  EXPECT_EQ(g.name, "Show");
  const Clip micClip = clip(made->clipIds.back());
  EXPECT_EQ(micClip.startFrame, 0);
  // The 60 frames that would lie before frame 0 are trimmed away instead of pushing the mic later,
  // which would break its sync with the camera.
  EXPECT_EQ(micClip.trimStartFrame, 60);
  EXPECT_EQ(micClip.mediaType, ClipType::audio);
}

TEST_F(StructuralMulticamTest, CreationRefusalsChangeNothingUnlessTracksWereMade) {
  asset("A", ClipType::video, 10);
  setTracks({trackOf("V", ClipType::video, {clipOf("v", ClipType::video, 0, 30)})});
  struct Row {
    std::vector<Spec> specs;
    std::map<std::string, MulticamSource::SyncMap> maps;
    std::string master;
    std::optional<int64_t> start;
    std::string message;
  };
  // The first row names a master that is not among the members. The second has a valid master but
  // no sync map, so no camera can be placed. Both are refused before the timeline is touched.
  const std::vector<Row> rows = {
      {{{"A", Kind::angle, std::nullopt, std::nullopt}}, maps({{"A", 0}}), "B", 0,
       "Master member not found among members."},
      {{{"A", Kind::angle, std::nullopt, std::nullopt}}, {}, "A", 0, "No synced camera has picture \u2014 nothing to place."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    Expected<EditorViewModel::MulticamCreation, ToolError> made = unexpected(ToolError{});
    expectNoStep([&] { made = vm().createMulticamGroup(row.specs, row.maps, row.master, std::nullopt, row.start); });
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, row.message);
    EXPECT_TRUE(vm().multicamGroups().empty());
  }
  // Nothing placed (the whole group before frame 0): the program track is
  // made under the step, without a record.
  Expected<EditorViewModel::MulticamCreation, ToolError> made = unexpected(ToolError{});
  roundTrip([&] { made = vm().createMulticamGroup({{"A", Kind::angle, std::nullopt, std::nullopt}}, maps({{"A", 0}}),
                                                  "A", std::nullopt, -1000); },
            "Create Multicam");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "Could not place the multicam on the timeline.");
  // The failed call leaves a new empty video track at index 0 and the old track moves to index 1.
  // A caller must not take an error to mean that the timeline is as it was, or that track indexes
  // still hold.
  ASSERT_EQ(active().tracks.size(), 2u);
  EXPECT_EQ(track(0).type, ClipType::video);
  EXPECT_TRUE(track(0).clips.empty());
  EXPECT_EQ(track(1).clips.at(0).id, "v");
  EXPECT_TRUE(vm().multicamGroups().empty());
}

TEST_F(StructuralMulticamTest, UngroupingStripsTheStampsAndTheRecordOnceUnreferenced) {
  group({member("A", Kind::angle, 0)});
  setTracks({trackOf("V", ClipType::video, {grouped("c", "A", ClipType::video, 0, 30)})});
  roundTripWithGroups([&] { vm().ungroupMulticam("G"); }, "Ungroup Multicam");
  EXPECT_FALSE(clip("c").multicamGroupId);
  EXPECT_TRUE(vm().multicamGroups().empty());

  // With clips of the group on the other timeline, the record stays.
  undo().undo();
  // Stamps a clip on the second timeline by hand, so the group is still in use there when the
  // active timeline is ungrouped.
  vm().mutateTimelines([](std::vector<Timeline>& all) { all[1].tracks[0].clips[0].multicamGroupId = "G"; });
  command([&] { vm().ungroupMulticam("G"); });
  EXPECT_FALSE(clip("c").multicamGroupId);
  EXPECT_EQ(vm().multicamGroups().size(), 1u);
  // An unknown group id is ignored without leaving an undo step.
  expectNoStep([&] { vm().ungroupMulticam("no-such-group"); });
}

// ---- Angle switches ----

TEST_F(StructuralMulticamTest, ASwitchIsOneStepWithTheEnginesReport) {
  asset("A", ClipType::video, 100);
  asset("B", ClipType::video, 100);
  group({member("A", Kind::angle, 0), member("B", Kind::angle, 0)});
  // The first clip shows A at 0-100, the second B at 100-300. Both run in step with the group,
  // since start equals trim start, so B's content before and after frame 100 is continuous once
  // the first part switches.
  Clip f1 = grouped("f1", "A", ClipType::video, 0, 100, 0);
  Clip f2 = grouped("f2", "B", ClipType::video, 100, 200, 100);
  f1.transform = f2.transform = EditorViewModel::fitTransform(1920, 1080, 1920, 1080);
  setTracks({trackOf("P", ClipType::video, {f1, f2})});
  Expected<MulticamEngine::Outcome, ToolError> out = unexpected(ToolError{});
  roundTrip([&] { out = vm().switchMulticamAngles("G", {{{50, 250}, {"b"}, VideoLayout::full}}); }, "Switch Angle");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->switched, 1);
  EXPECT_EQ(out->cutsMerged, 1);
  // The request covers 50-250, but 100-250 already shows B, so just 50-100 is applied. The new B
  // piece then meets the old one at frame 100 without a jump in content, and that cut is merged,
  // leaving B as one clip from 50 to 300.
  EXPECT_EQ(out->appliedRanges, (std::vector<FrameRange>{{50, 100}}));
  EXPECT_EQ(program(), (std::vector<std::tuple<std::string, int64_t, int64_t>>{{"A", 0, 50}, {"B", 50, 300}}));
}

TEST_F(StructuralMulticamTest, SwitchRefusalsNameWhatIsWrong) {
  asset("A", ClipType::video, 100, true);
  // A is the one usable angle: B has confidence 0 and M is a mic. This is why the messages below
  // list "Angles: A."
  group({member("A", Kind::angle, 0), member("B", Kind::angle, 0, 0), member("M", Kind::mic, 0)});
  setTracks({trackOf("P", ClipType::video, {grouped("f", "A", ClipType::video, 0, 100)}),
             trackOf("S", ClipType::audio, {grouped("s", "M", ClipType::audio, 0, 100)})});
  using Request = EditorViewModel::AngleSwitchRequest;
  struct Row {
    std::string group;
    std::vector<Request> requests;
    std::string message;
  };
  // In the last row the first request is valid and the second is not. The whole batch must be
  // refused, without a step for the valid half. An empty angle list gets the same message as too
  // many angles.
  const std::vector<Row> rows = {
      {"X", {{{0, 10}, {"A"}, VideoLayout::full}}, "Not a multicam group: X"},
      {"G", {{{0, 10}, {}, VideoLayout::full}}, "Layout full takes at most 1 angle(s): main."},
      {"G", {{{0, 10}, {"A", "A", "A"}, VideoLayout::sideBySide}},
       "Layout side_by_side takes at most 2 angle(s): left, right."},
      {"G", {{{0, 10}, {"m"}, VideoLayout::full}}, "Unknown angle 'm'. Angles: A."},
      {"G", {{{0, 10}, {"b"}, VideoLayout::full}}, "Angle 'b' isn't synced \u2014 pin an offset or recreate the group."},
      {"G", {{{0, 50}, {"a"}, VideoLayout::full}, {{50, 60}, {"zz"}, VideoLayout::full}},
       "Unknown angle 'zz'. Angles: A."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    // Starts out as a success, the reverse of the creation tests, so the refusal checked below
    // must come from the call.
    Expected<MulticamEngine::Outcome, ToolError> out = MulticamEngine::Outcome{};
    expectNoStep([&] { out = vm().switchMulticamAngles(row.group, row.requests); });
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, row.message);
  }
  // A mic switched alone names its reason; a mic that bears no sound is unknown.
  command([&] { vm().switchMulticamSegment("s", "B"); });
  ASSERT_TRUE(vm().mediaPanelToast());
  // A is listed among the mics although its kind is angle, while B is left out. The list therefore
  // does not follow from the member kind alone.
  EXPECT_EQ(vm().mediaPanelToast()->message, "Unknown mic 'B'. Mics: A, M.");
  // The menus' switches through the engine show the refusal's own reason.
  for (const auto& [group, angle, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"X", "A", "Not a multicam group: X"},
           {"G", "zz", "Unknown angle 'zz'. Angles: A."},
           {"G", "b", "Angle 'b' isn't synced \u2014 pin an offset or recreate the group."}}) {
    SCOPED_TRACE(group + " " + angle);
    // Cleared for each row, so a toast left by the one before cannot satisfy the check.
    vm().setMediaPanelToast(std::nullopt);
    expectNoStep([&] { vm().switchOrToast(group, {{0, 10}, {angle}, VideoLayout::full}); });
    EXPECT_EQ(vm().mediaPanelToast(), MediaPanelToast::warning(message));
  }
}

TEST_F(StructuralMulticamTest, ASegmentOrMicSwitchesAloneKeepingItsPlace) {
  asset("A", ClipType::video, 100);
  asset("B", ClipType::video, 100);
  asset("M1", ClipType::audio, 100);
  asset("M2", ClipType::audio, 100);
  // In frames at 30 fps, B starts 30 and M2 starts 60 after the group's zero point. The trims
  // expected below come from these two numbers.
  group({member("A", Kind::angle, 0), member("B", Kind::angle, 1), member("M1", Kind::mic, 0), member("M2", Kind::mic, 2)});
  Clip overlay = grouped("o", "A", ClipType::video, 30, 30, 30);
  // Half width marks the clip as an overlay with its own layout, which the switch has to leave
  // alone.
  overlay.transform.width = 0.5;
  setTracks({trackOf("O", ClipType::video, {overlay}),
             trackOf("P", ClipType::video, {grouped("p", "A", ClipType::video, 0, 100)}),
             trackOf("S", ClipType::audio, {grouped("s", "M1", ClipType::audio, 0, 100, 90)})});
  roundTrip([&] { vm().switchMulticamSegment("o", "B"); }, "Switch Angle");
  EXPECT_EQ(clip("o").mediaRef, "B");
  // The overlay showed A from source frame 30, which is group frame 30. B begins at that very
  // moment, so its trim start is 30 - 30 = 0.
  EXPECT_EQ(clip("o").trimStartFrame, 0) << "B started a second later";
  EXPECT_EQ(clip("o").transform.width, 0.5);
  // The clip on the track below covers the same frames and belongs to the same group, yet it keeps
  // its angle, because a segment switch touches the named clip alone.
  EXPECT_EQ(clip("p").mediaRef, "A");
  // Angle names are matched without regard to case, so "m2" finds M2. The undo step is named after
  // the mic, as the clip is audio.
  roundTrip([&] { vm().switchMulticamSegment("s", "m2"); }, "Switch Mic");
  EXPECT_EQ(clip("s").mediaRef, "M2");
  // The clip read M1 from frame 90, and M2 started 60 frames later, so the same moment is frame 30
  // of M2.
  EXPECT_EQ(clip("s").trimStartFrame, 30);
}

}  // namespace
}  // namespace tremvalo::test
