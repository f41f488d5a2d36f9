// Frame-range merging, the shifts that close removed spans and the pushes
// that open room, on their own and composed over a whole timeline the way
// ripple edits use them on an anchor track and its sync-locked neighbours.
#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "EngineTestSupport.h"
#include "engine/editor/OverwriteEngine.h"
#include "engine/editor/RippleEngine.h"

namespace tremvalo {
namespace {

using namespace enginetest;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Clips named by start only; their lengths do not matter to the shifts.
std::vector<Clip> startingAt(const std::vector<std::pair<std::string, int64_t>>& starts) {
  std::vector<Clip> clips;
  for (const auto& [id, start] : starts) clips.push_back(clipAt(id, start, 5));
  return clips;
}

TEST(EngineRipple, MergeRanges) {
  struct Row {
    std::vector<FrameRange> in;
    const char* out;
  };
  // Ranges are half-open, so 10..<20 and 20..<30 leave no frame between them, while 21..<30 leaves
  // frame 20 out. In the third row the end stays at 20 across 12..<15 and reaches 25 with 18..<25.
  const Row rows[] = {
      {{}, "[]"},
      {{{20, 30}, {10, 20}}, "[[10,30]]"},  // touching ranges join
      {{{10, 20}, {12, 15}, {18, 25}}, "[[10,25]]"},
      {{{10, 20}, {21, 30}}, "[[10,20],[21,30]]"},
      {{{10, 20}, {30, 30}}, "[[10,20],[30,30]]"},  // an empty range stays on its own
      {{{15, 15}, {10, 20}}, "[[10,20]]"},          // ...unless it starts inside another
      {{{10, 30}, {10, 12}}, "[[10,30]]"},          // equal starts keep their order
      {{{10, 12}, {10, 30}}, "[[10,30]]"},
      {{{kMin, kMax}, {0, 10}}, "[[-9223372036854775808,9223372036854775807]]"},
  };
  for (const Row& r : rows) EXPECT_EQ(text(rangesJson(RippleEngine::mergeRanges(r.in))), r.out);
}

TEST(EngineRipple, ShiftsForRemovedRanges) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> clips;
    std::vector<FrameRange> ranges;
    const char* shifts;
  };
  // Clip x at 35 lies inside 30..<40 and moves by the 10 frames of 10..<20 alone, while y at 45
  // loses 20. The overlapping ranges cover 10..<25, so 30 becomes 30 - 15 = 15. In the last row
  // the first range is already kMax frames long, the sum stays at kMax, and kMax - kMax = 0.
  const Row rows[] = {
      {"clips before or inside the range stay", {{"a", 5}, {"b", 10}, {"c", 20}, {"d", 35}}, {{10, 20}},
       R"([{"clipId":"c","newStartFrame":10},{"clipId":"d","newStartFrame":25}])"},
      {"only ranges wholly before a clip count", {{"x", 35}, {"y", 45}}, {{30, 40}, {10, 20}},
       R"([{"clipId":"x","newStartFrame":25},{"clipId":"y","newStartFrame":25}])"},
      {"overlapping ranges count once", {{"z", 30}}, {{10, 20}, {15, 25}},
       R"([{"clipId":"z","newStartFrame":15}])"},
      {"start order, ties in given order", {{"d", 35}, {"c", 20}, {"e", 20}, {"a", 0}}, {{10, 20}},
       R"([{"clipId":"c","newStartFrame":10},{"clipId":"e","newStartFrame":10},{"clipId":"d","newStartFrame":25}])"},
      {"no ranges", {{"a", 50}}, {}, "[]"},
      {"nothing after the range", {{"a", 0}, {"b", 12}}, {{10, 20}}, "[]"},
      // A reversed range covers no frame: it must not cancel a real one.
      {"reversed range moves nothing", {{"x", 45}, {"y", 60}}, {{10, 20}, {50, 40}},
       R"([{"clipId":"x","newStartFrame":35},{"clipId":"y","newStartFrame":50}])"},
      {"lengths beyond 64 bits saturate", {{"far", kMax}}, {{kMin, -1}, {0, 100}},
       R"([{"clipId":"far","newStartFrame":0}])"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(text(shiftsJson(RippleEngine::computeRippleShiftsForRanges(startingAt(r.clips), r.ranges))),
              r.shifts);
  }
}

TEST(EngineRipple, ShiftsClosingRemovedClips) {
  struct Row {
    const char* name;
    std::vector<Clip> clips;
    std::set<std::string> removed;
    const char* shifts;
  };
  // Spans of removed clips count by the frames they cover: x and y together cover 0..<150, so z
  // moves by 150 and not by 200. In the third row a closes the 10 frames of x, and b moves by 10 +
  // 5 to frame 5. The removed clips themselves get no shift.
  const Row rows[] = {
      {"overlapping removed clips count once",
       {clipAt("x", 0, 100), clipAt("y", 50, 100), clipAt("z", 150, 10)}, {"x", "y"},
       R"([{"clipId":"z","newStartFrame":0}])"},
      {"a clip in the middle", {clipAt("a", 0, 10), clipAt("x", 10, 20), clipAt("b", 30, 10)}, {"x"},
       R"([{"clipId":"b","newStartFrame":10}])"},
      {"two places closed", {clipAt("x", 0, 10), clipAt("a", 10, 5), clipAt("y", 15, 5), clipAt("b", 20, 5)},
       {"x", "y"}, R"([{"clipId":"a","newStartFrame":0},{"clipId":"b","newStartFrame":5}])"},
      {"unknown ids remove nothing", {clipAt("a", 10, 10)}, {"nope"}, "[]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(text(shiftsJson(RippleEngine::computeRippleShifts(r.clips, r.removed))), r.shifts);
  }
}

TEST(EngineRipple, PushOpensRoom) {
  struct Row {
    const char* name;
    std::vector<Clip> clips;
    int64_t insertFrame, amount;
    std::set<std::string> excluded;
    const char* shifts;
  };
  // The list is out of time order, which shows that the shifts come back in input order. Clip s
  // covers frame 100 but starts at 90, and a push looks at starts, so it stays. A caller that
  // wants the tail of such a clip to move must cut it first.
  const std::vector<Clip> track{clipAt("c", 200, 10), clipAt("a", 100, 20), clipAt("s", 90, 20),
                                clipAt("e", 120, 5)};
  // A push at 100 by 30 moves a to 130 and c to 230; e at 120 would go to 150 but is excluded.
  // With a zero amount c is still listed at its old start, so a shift in the list does not prove
  // that a clip moved.
  const Row rows[] = {
      {"at and after the frame, input order", track, 100, 30, {"e"},
       R"([{"clipId":"c","newStartFrame":230},{"clipId":"a","newStartFrame":130}])"},
      {"a zero amount still names the clips", track, 150, 0, {},
       R"([{"clipId":"c","newStartFrame":200}])"},
      {"a negative amount pulls left", track, 120, -10, {},
       R"([{"clipId":"c","newStartFrame":190},{"clipId":"e","newStartFrame":110}])"},
      {"saturates at the end of the range", {clipAt("far", kMax - 1, 1)}, 0, 10, {},
       R"([{"clipId":"far","newStartFrame":9223372036854775807}])"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(text(shiftsJson(RippleEngine::computeRipplePush(r.clips, r.insertFrame, r.amount, r.excluded))),
              r.shifts);
  }
}

// --- Composed over a timeline, as the session's ripple edits use them ---

template <class Clips>
void applyShifts(Clips& clips, const std::vector<ClipShift>& shifts) {
  // Shifts are matched by id, so two clips sharing an id would both move to the same frame. A clip
  // without a shift keeps its start.
  std::map<std::string, int64_t> starts;
  for (const ClipShift& s : shifts) starts[s.clipId] = s.newStartFrame;
  for (Clip& c : clips)
    if (auto it = starts.find(c.id); it != starts.end()) c.startFrame = it->second;
  // Moved clips can end up out of order in the list, so it is sorted again by start; the stable
  // sort leaves clips with equal starts in their old order. With an empty shift list this is all
  // the function does.
  std::stable_sort(clips.begin(), clips.end(),
                   [](const Clip& a, const Clip& b) { return a.startFrame < b.startFrame; });
}

// The anchor ripples whether or not it is sync-locked, even if it is listed as ignored.
bool ripples(const Timeline& t, size_t index, size_t anchor, const std::set<size_t>& ignored) {
  return index == anchor || (t.tracks[index].syncLocked && !ignored.count(index));
}

// Clear every non-empty range on every rippling track, then close them.
Timeline rippleDelete(Timeline t, size_t anchor, std::vector<FrameRange> ranges,
                      const std::set<size_t>& ignored = {}) {
  // mergeRanges keeps an empty range that stands alone, so the empty ones are taken out
  // beforehand.
  ranges.erase(std::remove_if(ranges.begin(), ranges.end(), [](const FrameRange& r) { return r.isEmpty(); }),
               ranges.end());
  const auto merged = RippleEngine::mergeRanges(ranges);
  for (size_t i = 0; i < t.tracks.size(); ++i) {
    if (!ripples(t, i, anchor, ignored)) continue;
    std::vector<Clip> clips = t.tracks[i].clips;
    // All ranges are cleared before anything moves. They are given in the timeline's original
    // frames; closing 10..<20 first would make a later range hit material 10 frames off.
    for (const FrameRange& r : merged)
      OverwriteEngine::apply(clips, OverwriteEngine::computeOverwrite(clips, r.start, r.end));
    // The shifts are computed from the cleared clips, so that the right piece of a split is
    // included: clearing 40..<60 in a clip over 0..<100 leaves a piece at 60, which moves to 40.
    applyShifts(clips, RippleEngine::computeRippleShiftsForRanges(clips, merged));
    t.tracks[i].clips = std::move(clips);
  }
  return t;
}

// Cut the clips straddling the frame on every rippling track, push what
// starts there right by the inserted length, and lay the clip down.
Timeline rippleInsert(Timeline t, size_t anchor, const Clip& inserted) {
  const int64_t at = inserted.startFrame;
  for (size_t i = 0; i < t.tracks.size(); ++i) {
    if (!ripples(t, i, anchor, {})) continue;
    auto& clips = t.tracks[i].clips;
    std::vector<Clip> cut;
    for (const Clip& c : clips) {
      // Strict on both sides: a clip starting at the frame is pushed whole, and one ending there
      // stays as it is.
      if (c.startFrame < at && at < c.startFrame + c.durationFrames) {
        cut.push_back(OverwriteEngine::headPiece(c, at - c.startFrame));
        cut.push_back(OverwriteEngine::tailPiece(c, at - c.startFrame));
        // applyShifts finds clips by id, so the tail needs an id of its own; sharing one would
        // move the head along with it.
        cut.back().id = uuid::make();
      } else {
        cut.push_back(c);
      }
    }
    clips = std::move(cut);
    // The tail now starts at the insert frame and is pushed with the later clips, from 120 to 150
    // when 30 frames are inserted.
    applyShifts(clips, RippleEngine::computeRipplePush(clips, at, inserted.durationFrames, {}));
  }
  // The clip goes on the anchor track alone, and after the push, since it starts at the insert
  // frame and would be moved too. The other rippling tracks just get the room.
  t.tracks[anchor].clips.push_back(inserted);
  applyShifts(t.tracks[anchor].clips, {});
  return t;
}

// Shorten a clip's end and pull what followed it on its track and the
// sync-locked tracks.
Timeline rippleTrimEnd(Timeline t, size_t anchor, const std::string& clipId, int64_t frames) {
  auto& own = t.tracks[anchor].clips;
  // clipId must name a clip on the anchor track, as the iterator is used directly from here on.
  const auto it = std::find_if(own.begin(), own.end(), [&](const Clip& c) { return c.id == clipId; });
  // The old end has to be read before the clip is shortened, because the pull is measured from
  // there. Trimming 20 frames off a at 0..<100 pulls b from 100 to 80 and d from 110 to 90, while
  // f at 50 starts before the old end and stays.
  const int64_t oldEnd = it->startFrame + it->durationFrames;
  *it = OverwriteEngine::headPiece(*it, it->durationFrames - frames);
  for (size_t i = 0; i < t.tracks.size(); ++i) {
    if (!ripples(t, i, anchor, {})) continue;
    auto& clips = t.tracks[i].clips;
    applyShifts(clips, RippleEngine::computeRipplePush(clips, oldEnd, -frames, {clipId}));
  }
  return t;
}

// V1 and V2 sync-locked, A1 not, A2 sync-locked (ignored where a row says).
Timeline project() {
  return timelineOf({
      trackOf("V1", {clipAt("a", 0, 100), clipAt("b", 100, 50)}),
      trackOf("V2", {clipAt("c", 0, 60), clipAt("d", 110, 40)}),
      trackOf("A1", {clipAt("e", 0, 200)}, false),
      trackOf("A2", {clipAt("f", 50, 40)}),
  });
}

TEST(EngineRipple, EditsAcrossSyncLockedAndUnlockedTracks) {
  struct Row {
    const char* name;
    Timeline edited;
    const char* expected;
  };
  // Deleting 40..<60 pulls b from 100 to 80 and d from 110 to 90, while f stays at 50 because its
  // track is ignored. With A1 as anchor the ranges 10..<20 and 20..<30 close 20 frames on all four
  // tracks, so f moves to 30 and e keeps 10 + 170 frames. Inserting at 120 cuts b and d and leaves
  // e whole on its unlocked track.
  const Row rows[] = {
      {"delete a range: locked tracks cut and close, unlocked and ignored stay",
       rippleDelete(project(), 0, {{40, 60}}, {3}),
       R"({"V1":[{"id":"a","startFrame":0,"durationFrames":40,"trimStartFrame":0,"trimEndFrame":60},)"
       R"({"id":"new1","startFrame":40,"durationFrames":40,"trimStartFrame":60,"trimEndFrame":0},)"
       R"({"id":"b","startFrame":80,"durationFrames":50,"trimStartFrame":0,"trimEndFrame":0}],)"
       R"("V2":[{"id":"c","startFrame":0,"durationFrames":40,"trimStartFrame":0,"trimEndFrame":20},)"
       R"({"id":"d","startFrame":90,"durationFrames":40,"trimStartFrame":0,"trimEndFrame":0}],)"
       R"("A1":[{"id":"e","startFrame":0,"durationFrames":200,"trimStartFrame":0,"trimEndFrame":0}],)"
       R"("A2":[{"id":"f","startFrame":50,"durationFrames":40,"trimStartFrame":0,"trimEndFrame":0}]})"},
      {"touching ranges act as one, empty ones drop out; an unlocked anchor ripples",
       rippleDelete(project(), 2, {{10, 20}, {20, 30}, {50, 50}}),
       R"({"V1":[{"id":"a","startFrame":0,"durationFrames":10,"trimStartFrame":0,"trimEndFrame":90},)"
       R"({"id":"new1","startFrame":10,"durationFrames":70,"trimStartFrame":30,"trimEndFrame":0},)"
       R"({"id":"b","startFrame":80,"durationFrames":50,"trimStartFrame":0,"trimEndFrame":0}],)"
       R"("V2":[{"id":"c","startFrame":0,"durationFrames":10,"trimStartFrame":0,"trimEndFrame":50},)"
       R"({"id":"new2","startFrame":10,"durationFrames":30,"trimStartFrame":30,"trimEndFrame":0},)"
       R"({"id":"d","startFrame":90,"durationFrames":40,"trimStartFrame":0,"trimEndFrame":0}],)"
       R"("A1":[{"id":"e","startFrame":0,"durationFrames":10,"trimStartFrame":0,"trimEndFrame":190},)"
       R"({"id":"new3","startFrame":10,"durationFrames":170,"trimStartFrame":30,"trimEndFrame":0}],)"
       R"("A2":[{"id":"f","startFrame":30,"durationFrames":40,"trimStartFrame":0,"trimEndFrame":0}]})"},
      {"insert: straddling clips are cut, later ones pushed, the unlocked track stays",
       rippleInsert(project(), 0, clipAt("n", 120, 30)),
       R"({"V1":[{"id":"a","startFrame":0,"durationFrames":100,"trimStartFrame":0,"trimEndFrame":0},)"
       R"({"id":"b","startFrame":100,"durationFrames":20,"trimStartFrame":0,"trimEndFrame":30},)"
       R"({"id":"n","startFrame":120,"durationFrames":30,"trimStartFrame":0,"trimEndFrame":0},)"
       R"({"id":"new1","startFrame":150,"durationFrames":30,"trimStartFrame":20,"trimEndFrame":0}],)"
       R"("V2":[{"id":"c","startFrame":0,"durationFrames":60,"trimStartFrame":0,"trimEndFrame":0},)"
       R"({"id":"d","startFrame":110,"durationFrames":10,"trimStartFrame":0,"trimEndFrame":30},)"
       R"({"id":"new2","startFrame":150,"durationFrames":30,"trimStartFrame":10,"trimEndFrame":0}],)"
       R"("A1":[{"id":"e","startFrame":0,"durationFrames":200,"trimStartFrame":0,"trimEndFrame":0}],)"
       R"("A2":[{"id":"f","startFrame":50,"durationFrames":40,"trimStartFrame":0,"trimEndFrame":0}]})"},
      {"trim an end: what followed on locked tracks moves up with it",
       rippleTrimEnd(project(), 0, "a", 20),
       R"({"V1":[{"id":"a","startFrame":0,"durationFrames":80,"trimStartFrame":0,"trimEndFrame":20},)"
       R"({"id":"b","startFrame":80,"durationFrames":50,"trimStartFrame":0,"trimEndFrame":0}],)"
       R"("V2":[{"id":"c","startFrame":0,"durationFrames":60,"trimStartFrame":0,"trimEndFrame":0},)"
       R"({"id":"d","startFrame":90,"durationFrames":40,"trimStartFrame":0,"trimEndFrame":0}],)"
       R"("A1":[{"id":"e","startFrame":0,"durationFrames":200,"trimStartFrame":0,"trimEndFrame":0}],)"
       R"("A2":[{"id":"f","startFrame":50,"durationFrames":40,"trimStartFrame":0,"trimEndFrame":0}]})"},
  };
  // The ids come from a fresh project, so pieces made by the cuts are the unknown ones. The
  // inserted clip n is not part of the project and has to be added, or it would be renamed as
  // well.
  std::set<std::string> known = idsOf(project());
  known.insert("n");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Numbering starts again with each row and runs through the tracks in order, so in the insert
    // row V1's new piece is new1 and V2's is new2.
    IdNames names(known);
    EXPECT_EQ(text(fragments(r.edited, names)), r.expected);
    expectConsistent(r.edited);
  }
}

}  // namespace
}  // namespace tremvalo
