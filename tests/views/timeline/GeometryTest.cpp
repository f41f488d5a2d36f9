// Layout numbers, lane indexes, gesture release decisions, labels and ruler
// ticks.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "session/editor/LinkGroupOffsets.h"
#include "views/controls/LaneIndex.h"
#include "views/controls/RulerTicks.h"
#include "views/timeline/DragState.h"
#include "views/timeline/TimelineGeometry.h"
#include "views/timeline/TimelineLabels.h"
#include "views/timeline/TimelineTestSupport.h"

namespace tremvalo {
namespace {

using namespace timelinetest;
using Target = TrackDropTarget;

// Checks layout, labels and gesture decisions on plain values, with no widget or session: each
// test builds a small timeline, lane or drag value and compares the result with numbers worked out
// beforehand. Two geometry tests share this three-lane layout, where one frame is 2 pixels wide
// and the lanes lie 50 pixels apart from y 84. The lane tests wrap tracks in indexes, look spans
// up through them, and require the sync offsets read over a span to agree with those of the whole
// timeline. The tests share no state, so their order is free.
TimelineGeometry threeLanes(double ppf = 2) {
  return TimelineGeometry(ppf, timelineOf({track(ClipType::video), track(ClipType::video), track(ClipType::audio)}),
                          QRectF(0, 0, 1000, 400));
}

TEST(Geometry, DropTargetsAroundThreeLanes) {
  const TimelineGeometry g = threeLanes();
  EXPECT_EQ(g.cumulativeY, (std::vector<double>{84, 134, 184}));
  struct Row {
    double y;
    Target expected;
  };
  // Near the line between two lanes a drop makes a new track: around 134, both 125 and 144 give a
  // new track at 1, while 123 and 145 hit the lanes themselves. The foot of the last lane has no
  // such band above it, so 233.9 still belongs to lane 2 and 234, its exact bottom, appends. 80
  // and 0 lie above the first lane and insert at 0.
  const Row rows[] = {{125, Target::newTrackAt(1)},  {123, Target::existingTrack(0)}, {234, Target::newTrackAt(3)},
                      {80, Target::newTrackAt(0)},   {144, Target::newTrackAt(1)},   {145, Target::existingTrack(1)},
                      {233.9, Target::existingTrack(2)}, {0, Target::newTrackAt(0)}};
  for (const Row& r : rows) EXPECT_EQ(g.dropTargetAt(r.y), r.expected) << "y " << r.y;
  // trackAt clamps: 10 is above the first lane and 500 below the last, yet each gives the nearest
  // lane's index.
  EXPECT_EQ(g.trackAt(10), 0);
  EXPECT_EQ(g.trackAt(500), 2);
  // The line is the top of the lane that would be pushed down, or for an append the foot of the
  // last lane, 184 + 50 = 234. A drop into an existing track has no line.
  EXPECT_EQ(g.insertionLineY(Target::newTrackAt(3)), 234);
  EXPECT_EQ(g.insertionLineY(Target::newTrackAt(1)), 134);
  EXPECT_EQ(g.insertionLineY(Target::existingTrack(1)), std::nullopt);
  // A ghost 50 high normally stands on the insertion line, 134 − 50 = 84. An appended one hangs
  // below it instead, at 234, since the space there is free.
  EXPECT_EQ(g.ghostY(Target::newTrackAt(1), 50), 84);
  EXPECT_EQ(g.ghostY(Target::newTrackAt(3), 50), 234);
  EXPECT_NE(Target::existingTrack(2), Target::newTrackAt(2));
}

TEST(Geometry, EmptyAndSingleLaneTimelines) {
  const TimelineGeometry none(2, timelineOf({}), QRectF());
  // Index 0 comes back although there is no lane 0, so a caller must check that the track exists
  // before using the index.
  EXPECT_EQ(none.trackAt(300), 0);
  for (double y : {0.0, 84.0, 500.0}) EXPECT_EQ(none.dropTargetAt(y), Target::newTrackAt(0));
  EXPECT_EQ(none.insertionLineY(Target::newTrackAt(0)), 84);
  // With no lanes the append rule applies: the ghost starts at the line, 84, and not 80 pixels
  // above it at 4.
  EXPECT_EQ(none.ghostY(Target::newTrackAt(0), 80), 84);

  const TimelineGeometry one(2, timelineOf({track(ClipType::video)}), QRectF());
  EXPECT_EQ(one.dropTargetAt(133), Target::existingTrack(0));
  EXPECT_EQ(one.dropTargetAt(134), Target::newTrackAt(1));
}

TEST(Geometry, ClipRectanglesAndFadeKnees) {
  const TimelineGeometry g = threeLanes();
  const Clip c = clip("c", 60, 30);
  // x is 60 × 2 and the width 30 × 2. The clip leaves 2 pixels of its lane free above and below,
  // so the top is 134 + 2 and the height 50 − 4.
  EXPECT_EQ(g.clipRect(c, 1), QRectF(120, 136, 60, 46));
  // There is no lane 7: x and size are kept, and the top falls back to 26, above the first lane.
  EXPECT_EQ(g.clipRect(c, 7), QRectF(120, 26, 60, 46));

  struct Row {
    int64_t duration, fadeIn, fadeOut;
    QRectF rect;
    FadeEdge edge;
    double centreX;
  };
  // The scale comes from the rectangle handed in: 200 pixels for 100 frames is 2 per frame, so a
  // 20-frame fade puts the knee's centre at 40. The margin is 13 pixels in a wide clip, hence 200
  // − 13 = 187 for the overlong fade in.
  const Row rows[] = {
      {100, 20, 0, QRectF(0, 0, 200, 46), FadeEdge::left, 40},
      {100, 500, 0, QRectF(0, 0, 200, 46), FadeEdge::left, 187},    // longer than the clip: at its end, less margin
      {100, 0, 500, QRectF(0, 0, 200, 46), FadeEdge::right, 13},    // at its start, plus margin
      {100, 0, 0, QRectF(0, 0, 20, 46), FadeEdge::left, 10},        // 20 wide: margin 10, both at the middle
      {100, 0, 0, QRectF(0, 0, 20, 46), FadeEdge::right, 10},
  };
  for (const Row& r : rows) {
    Clip k = clip("k", 0, r.duration);
    k.fadeInFrames = r.fadeIn;
    k.fadeOutFrames = r.fadeOut;
    const QRectF knee = TimelineGeometry::fadeKneeRect(k, r.edge, r.rect);
    EXPECT_DOUBLE_EQ(knee.center().x(), r.centreX) << r.fadeIn << "/" << r.fadeOut << " w " << r.rect.width();
    EXPECT_DOUBLE_EQ(knee.top(), 13);
    EXPECT_EQ(knee.size(), QSizeF(14, 14));
  }
}

TEST(DragStateRelease, EachGestureCommitsOnlyWhatChanged) {
  // Each variant below differs in one field from the value it is copied from, so a failing row
  // points at that field. The click has moved 0 frames and its target is lane 1, the lane its lead
  // already lies on, which is why it commits nothing.
  DragState::MoveClipDrag click;
  click.lead = {"c", "t0", 1, 40};
  click.dropTarget = Target::existingTrack(1);
  DragState::MoveClipDrag moved = click;
  moved.deltaFrames = 5;
  DragState::MoveClipDrag toNew = click;
  // No frame has changed, but a new track at 1 is a different target from existing track 1, so
  // this counts as a move.
  toNew.dropTarget = Target::newTrackAt(1);
  DragState::MoveClipDrag copy = moved;
  copy.isDuplicate = true;
  DragState::TrimDrag still{"c", 0};
  DragState::TrimDrag trimmed = still;
  trimmed.deltaFrames = -3;
  DragState::TrimDrag ripple = trimmed;
  ripple.isRipple = true;
  // A fade or volume drag that ends at its starting value asks for a revert, where a trim that did
  // not move asks for nothing. Going from 10 to 12 frames, or from −6 to −5.5, commits.
  DragState::FadeKneeDrag fadeBack{"c", 0, FadeEdge::left, 10, 5, 10};
  DragState::FadeKneeDrag fade = fadeBack;
  fade.currentFrames = 12;
  DragState::AudioVolumeKfDrag kfBack{"c", 0, 30, -6, 30, 30, -6};
  DragState::AudioVolumeKfDrag kfValue = kfBack;
  kfValue.currentDb = -5.5;

  using R = DragState::Release;
  const std::pair<DragState::Value, R> rows[] = {
      {click, R::nothing},
      {moved, R::move},
      {toNew, R::move},
      {copy, R::duplicate},
      {DragState::TrimLeft{still}, R::nothing},
      {DragState::TrimRight{trimmed}, R::trim},
      {DragState::TrimLeft{ripple}, R::rippleTrim},
      {fadeBack, R::revertFade},
      {fade, R::commitFade},
      {kfBack, R::revertKeyframe},
      {kfValue, R::commitKeyframe},
      {DragState::MarqueeDrag{}, R::endMarquee},
      {DragState::TimelineRangeDrag{}, R::settleRange},
      {DragState::Idle{}, R::nothing},
      {DragState::ScrubPlayhead{}, R::finishScrub},
  };
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(DragState{rows[i].first}.release(), rows[i].second) << i;

  // all() puts the lead first and the companions after it, so the companion is at index 1.
  DragState::MoveClipDrag group = click;
  group.companions = {{"d", "t1", 2, 50}};
  EXPECT_EQ(group.all().size(), 2u);
  EXPECT_EQ(group.all()[1].clipId, "d");
}

TEST(Labels, DurationsNamesAndBadges) {
  // At 30 a second, 107999 frames are 3599 seconds and 29 frames, one frame short of an hour; the
  // hours field appears at 108000. A negative duration is formatted by its size with the sign in
  // front, 45 frames being 1 second and 15 frames. A rate of 0 gives zeros.
  EXPECT_EQ(formatClipDuration(107999, 30), "59:59:29");
  EXPECT_EQ(formatClipDuration(108000, 30), "01:00:00:00");
  EXPECT_EQ(formatClipDuration(-45, 30), "-00:01:15");
  EXPECT_EQ(formatClipDuration(12, 0), "00:00:00");
  EXPECT_EQ(offsetBadgeText(12), "+12");
  EXPECT_EQ(offsetBadgeText(-3), "-3");
  // The first line with something left after trimming wins, and the line separator U+2028 and
  // no-break spaces are trimmed as well. Text of white space alone comes back unchanged, not as an
  // empty string.
  const std::pair<std::string, std::string> names[] = {
      {"\n  \n  Interview take 2 \nsecond", "Interview take 2"},
      {"\r\n\t", "\r\n\t"},
      {"plain", "plain"},
      {"\u2028\u00a0x\u00a0", "x"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(firstNonEmptyLine(in), out) << in;
}

TEST(Ruler, MajorAndMinorTicks) {
  // At 2 pixels a frame the major ticks stand 60 frames, or 120 pixels, apart. Ten divisions put a
  // minor tick every 6 frames; the one halfway, at 30, is taller, and 60 has none because a major
  // tick stands there.
  const RulerTicks t = RulerTicks::layout(1000, 30, 2, 0);
  EXPECT_EQ(t.interval, 60);
  EXPECT_EQ(t.divisions, 10);
  ASSERT_GE(t.majors.size(), 2u);
  EXPECT_EQ(t.majors[1].frame, 60);
  EXPECT_DOUBLE_EQ(t.majors[1].x, 120);
  EXPECT_EQ(t.majors[1].label, "00:00:02:00");
  // The pointer leads into t.minors, which stays unchanged for the rest of the test; null means
  // there is no minor tick at that frame.
  auto minorAt = [&t](int64_t frame) -> const RulerTicks::Minor* {
    for (const auto& m : t.minors)
      if (m.frame == frame) return &m;
    return nullptr;
  };
  ASSERT_TRUE(minorAt(6) && minorAt(30));
  EXPECT_EQ(minorAt(6)->height, 4);
  EXPECT_EQ(minorAt(30)->height, 6);
  EXPECT_EQ(minorAt(60), nullptr);

  // Zoomed far out, the interval is a whole hour, 108000 frames, only 54 pixels wide at this
  // scale. Zoomed far in, it goes down to a single frame.
  EXPECT_EQ(RulerTicks::tickInterval(0.0005, 30), 3600 * 30);
  EXPECT_EQ(RulerTicks::tickInterval(100, 1), 1);
  EXPECT_EQ(RulerTicks::layout(500, 1, 100, 0).divisions, 0);  // a 1-frame interval has no minors
  // An interval of 0 is the answer to a scale that is zero, negative or infinite.
  for (double ppf : {0.0, -1.0, std::numeric_limits<double>::infinity()})
    EXPECT_EQ(RulerTicks::layout(500, 30, ppf, 0).interval, 0);

  // Scrolled to frame 10000: nothing left of the strip, first label at or after it.
  const RulerTicks far = RulerTicks::layout(400, 30, 2, 20000);
  // 10000 is not a multiple of 60; the next one is 167 × 60 = 10020, which lies 40 pixels into the
  // strip.
  ASSERT_FALSE(far.majors.empty());
  EXPECT_GE(far.majors.front().x, 0);
  EXPECT_EQ(far.majors.front().frame, 10020);
}

// Lane indexes find the clips over a span of frames, a long clip reaching
// past its later neighbours included; an unsorted lane is walked whole.
TEST(LaneIndexes, ClipsOverASpanAndWhatTwoVersionsDoNotShare) {
  const auto indexOf = [](std::vector<Clip> clips) {
    return LaneIndex(std::make_shared<const Track>(track(ClipType::video, std::move(clips))));
  };
  // a 0…10, long 10…100, b 20…30, c 40…50
  const LaneIndex lane = indexOf({clip("a", 0, 10), clip("long", 10, 90), clip("b", 20, 10), clip("c", 40, 10)});
  struct Row {
    int64_t from, to;
    size_t first, last;
  };
  // Both the span and the range of clip indexes returned are half-open: 9 to 10 does not touch the
  // clip starting at 10, and 100 to 200 misses the one ending at 100. The range is contiguous, so
  // it can hold clips outside the span: 35 to 38 gives 1 to 3 because `long` covers it, and b,
  // over at 30, comes along. Callers must still test each clip.
  for (const Row& r : {Row{0, 5, 0, 1}, Row{10, 11, 1, 2}, Row{9, 10, 0, 1}, Row{35, 38, 1, 3}, Row{60, 70, 1, 4},
                       Row{100, 200, 4, 4}, Row{-5, 0, 0, 0}})
    EXPECT_EQ(lane.over(r.from, r.to), std::make_pair(r.first, r.last)) << r.from << "…" << r.to;
  // The end is the latest end in the lane, that of `long`, not that of the last clip, which ends
  // at 50.
  EXPECT_EQ(lane.end(), 100);
  EXPECT_EQ(indexOf({}).end(), std::nullopt);
  EXPECT_EQ(indexOf({clip("late", 50, 10), clip("early", 0, 10)}).over(0, 5), std::make_pair(size_t{0}, size_t{2}));

  // An edit clones what it writes: the rest stays the same objects.
  Track before = track(ClipType::video, {clip("a", 0, 10), clip("b", 20, 10), clip("c", 40, 10), clip("d", 60, 10)});
  // `expected` holds the number of clips shared at the head, then where the differing stretch ends
  // in the old lane and in the new one; what follows is shared again. Splitting b gives 1, 2, 3:
  // old index 1 became new indexes 1 and 2, with c and d as the common tail.
  struct Edit {
    const char* name;
    std::function<void(CowList<Clip>&)> change;
    LaneDifference expected;
  };
  const Edit edits[] = {
      {"none", [](CowList<Clip>&) {}, {4, 4, 4}},
      {"trim b", [](CowList<Clip>& c) { c[1].durationFrames = 5; }, {1, 2, 2}},
      {"split b", [](CowList<Clip>& c) {
         c[1].durationFrames = 5;
         c.insert(c.begin() + 2, clip("b2", 25, 5));
       }, {1, 2, 3}},
      {"remove a", [](CowList<Clip>& c) { c.erase(c.begin()); }, {0, 1, 0}},
      {"move b past c", [](CowList<Clip>& c) {
         // b is copied before it is erased; c then slides down to index 1, so begin() + 2 lands
         // behind it. c is untouched yet falls inside the differing stretch, since only a common
         // head and tail are matched.
         Clip b = c[1];
         b.startFrame = 50;
         c.erase(c.begin() + 1);
         c.insert(c.begin() + 2, b);
       }, {1, 3, 3}},
  };
  for (const Edit& e : edits) {
    Track after = before;
    e.change(after.clips);
    const LaneDifference d = laneDifference(before.clips, after.clips);
    EXPECT_EQ(std::tie(d.prefix, d.beforeEnd, d.nowEnd),
              std::tie(e.expected.prefix, e.expected.beforeEnd, e.expected.nowEnd)) << e.name;
  }
  // The frames run from the start of the first clip, b at 20, to the end of the last, c at 50. An
  // empty range of clips has no frames.
  EXPECT_EQ(framesOf(before.clips, 1, 3), std::make_pair(int64_t{20}, int64_t{50}));
  EXPECT_EQ(framesOf(before.clips, 2, 2), std::nullopt);
}

// Sync offsets over a span, each group's members found through the lanes'
// indexes, agree with the whole timeline's: members far outside the span
// and on other lanes count, multicam runs too, and after an edit that gives
// one lane a new version the other lanes' indexes serve again.
TEST(LaneIndexes, SyncOffsetsOverASpanCountEveryMemberOfTheirGroups) {
  // A clip's source origin is its start less its trim, and its offset is how far that lies after
  // the earliest origin in its group. For g2 that is 100 − 0 for v2 against 5000 − 4950 = 50 for
  // `far`.
  const auto grouped = [](std::string id, int64_t start, int64_t duration, int64_t trim, const char* link,
                          const char* multicam = nullptr, std::string ref = "m1") {
    Clip c = clip(std::move(id), start, duration, ClipType::video, std::move(ref));
    c.trimStartFrame = trim;
    if (link) c.linkGroupId = std::string(link);
    if (multicam) c.multicamGroupId = std::string(multicam);
    return c;
  };
  // g1: a1's source starts 3 frames after v1's. g2: v2 at 100 reads its
  // source from 100, `far` at 5000 from 50, so v2 is 50 late. MC: m2's
  // source, synced a second (30 frames) later, is 20 frames out.
  std::vector<Track> tracks = {
      track(ClipType::video, {grouped("v1", 0, 10, 0, "g1"), grouped("v2", 100, 10, 0, "g2"),
                              grouped("v3", 200, 10, 0, "g3")}),
      track(ClipType::audio, {grouped("a1", 3, 10, 0, "g1"), grouped("a3", 200, 10, 0, "g3"),
                              grouped("far", 5000, 10, 4950, "g2")}),
      track(ClipType::video, {grouped("m1", 0, 100, 0, nullptr, "MC", "media-m1"),
                              grouped("m2", 50, 100, 0, "g1", "MC", "media-m2")}),
  };
  MulticamSource mc;
  mc.id = "MC";
  for (const char* ref : {"media-m1", "media-m2"}) {
    MulticamSource::Member m;
    m.mediaRef = ref;
    mc.members.push_back(m);
  }
  // m2 carries the link g1 as well, but its expected offset follows the multicam sync: 50 − 30 =
  // 20 against m1's 0. Measured by the link it would be 50 after v1.
  mc.members[1].sync.offsetSeconds = 1;
  const std::vector<MulticamSource> sources{mc};

  std::vector<std::shared_ptr<const LaneIndex>> lanes;
  for (const Track& t : tracks) lanes.push_back(std::make_shared<const LaneIndex>(std::make_shared<const Track>(t)));
  // The lanes are captured by reference and read again on each call, so once a lane is replaced
  // the comparison uses its new version.
  const auto whole = [&] {
    std::vector<const Clip*> all;
    for (const auto& lane : lanes)
      for (const Clip& c : lane->clips()) all.push_back(&c);
    return linkGroupOffsetsAmong(all, nullptr, nullptr, sources, 30);
  };
  const auto check = [&](const char* when) {
    const std::map<std::string, int64_t> everything = whole();
    // The spans differ in what they touch: 100 to 110 meets m2 but not m1, which ends at 100 and
    // must be found outside the span; 300 to 400 meets no clip, and 0 to 6000 meets all of them.
    for (auto [from, to] : {std::pair<int64_t, int64_t>{0, 1}, {5, 6}, {100, 110}, {55, 60}, {200, 201},
                            {4999, 5001}, {300, 400}, {0, 6000}}) {
      const std::map<std::string, int64_t> part = linkGroupOffsetsOver(lanes, from, to, sources, 30);
      // Whole groups are read, so whatever is there is right everywhere…
      for (const auto& [id, offset] : part) {
        const auto it = everything.find(id);
        EXPECT_TRUE(it != everything.end() && it->second == offset) << when << ": " << id << " over " << from;
      }
      // …and every clip over the span is there when it is out of sync.
      for (const auto& lane : lanes)
        for (const Clip& c : lane->clips())
          if (c.startFrame < to && c.startFrame + c.durationFrames > from && everything.count(c.id))
            EXPECT_TRUE(part.count(c.id)) << when << ": " << c.id << " over " << from;
    }
    return everything;
  };
  // Clips with no offset are absent from the map: v1, `far` and m1 are the earliest of their
  // groups, and v3 and a3 start together.
  EXPECT_EQ(check("as made"), (std::map<std::string, int64_t>{{"a1", 3}, {"v2", 50}, {"m2", 20}}));
  EXPECT_EQ(linkGroupOffsetsOver(lanes, 4999, 5001, sources, 30), (std::map<std::string, int64_t>{{"v2", 50}}))
      << "only g2, read from its member far away";

  // `far` now reads its source from 150: v2 is the earlier, `far` 50 late.
  Track edited = *lanes[1]->track();
  edited.clips[2].trimStartFrame = 4850;
  // Only lane 1 gets a new index. v2 must lose its offset although the index of its own lane is
  // the old one.
  lanes[1] = std::make_shared<const LaneIndex>(std::make_shared<const Track>(edited));
  EXPECT_EQ(check("after the edit"), (std::map<std::string, int64_t>{{"a1", 3}, {"far", 50}, {"m2", 20}}));
}

}  // namespace
}  // namespace tremvalo
