// Which media items the active timeline uses, kept across edits (the
// library marks their tiles): it must follow every kind of edit as a fresh
// count of the clips would, and say when the set changed.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "views/media/MediaPanelFixture.h"
#include "views/media/library/UsedMediaSet.h"

namespace tremvalo::mediatest {
namespace {

// Media type and source type are set alike, as for a clip that was placed without changing its
// kind.
Clip clipOf(std::string id, std::string media, ClipType type, int64_t start, int64_t length) {
  Clip c;
  c.id = std::move(id);
  c.mediaRef = std::move(media);
  c.mediaType = c.sourceClipType = type;
  c.startFrame = start;
  c.durationFrames = length;
  return c;
}

Track trackOf(std::string id, ClipType type, std::vector<Clip> clips) {
  Track t;
  t.id = std::move(id);
  t.type = type;
  t.clips = std::move(clips);
  return t;
}

// The reference answer: walks all clips anew and keeps nothing between calls. Clips without a
// media id don't count as a use.
std::set<std::string> counted(const Timeline& t) {
  std::set<std::string> used;
  for (const Track& track : t.tracks)
    for (const Clip& c : track.clips)
      if (!c.mediaRef.empty()) used.insert(c.mediaRef);
  return used;
}

// Builds a timeline where the number of uses matters: "a" has two clips, so deleting one must
// leave it in the set, while "b" has a single clip and drops out with it.
class UsedMediaTest : public MediaPanelTest {
 protected:
  // Timeline T: a on two video lanes, b once on the sound lane, c once.
  void SetUp() override {
    MediaPanelTest::SetUp();
    load({asset("a", ClipType::video, "A"), asset("b", ClipType::audio, "B"), asset("c", ClipType::video, "C")});
    // Replaces the tracks of the first timeline, which is T, after load() has made the media items
    // known.
    session().mutateTimelines([](std::vector<Timeline>& all) {
      all[0].tracks = {trackOf("V1", ClipType::video,
                               {clipOf("a1", "a", ClipType::video, 0, 60), clipOf("c1", "c", ClipType::video, 60, 60)}),
                       trackOf("V2", ClipType::video, {clipOf("a2", "a", ClipType::video, 200, 60)}),
                       trackOf("A1", ClipType::audio, {clipOf("b1", "b", ClipType::audio, 0, 60)})};
    });
    // Clears the history, so the step that undoes to the start ends at these tracks and not at the
    // state before them.
    undo().removeAllActions();
  }
};

TEST_F(UsedMediaTest, TheKeptSetFollowsEveryEditAsAFreshCountDoes) {
  UsedMediaSet used;
  // A new set is empty, so the first follow() reports a change.
  EXPECT_TRUE(used.follow(session().activeTimeline()));
  EXPECT_EQ(used.used(), (std::set<std::string>{"a", "b", "c"}));
  struct Step {
    const char* name;
    std::function<void()> run;
  };
  // The steps build on one another, so their order matters. Some must report a change and others
  // not: splitting or moving "c" alters clips but not the set of media in use.
  const std::vector<Step> steps = {
      {"split a clip", [&] {
         // c1 covers frames 60 to 120, so the playhead at 90 cuts it into two clips of the same
         // media.
         session().setSelectedClipIds({"c1"});
         session().seekToFrame(90, PreviewSeekMode::exact);
         session().splitAtPlayhead();
       }},
      {"delete one of two uses of a", [&] { session().removeClips({"a2"}, false); }},
      {"delete the only use of b", [&] { session().removeClips({"b1"}, false); }},
      {"undo brings b back", [&] { undo().undo(); }},
      {"move c across lanes", [&] { session().moveClips({{"c1", 1, 400}}); }},
      {"delete every piece of c", [&] {
         // The ids are gathered from the timeline because the split gave the second piece an id
         // the test doesn't know.
         std::set<std::string> pieces;
         for (const Track& t : session().activeTimeline().tracks)
           for (const Clip& c : t.clips)
             if (c.mediaRef == "c") pieces.insert(c.id);
         session().removeClips(pieces, false);
       }},
      {"undo of it", [&] { undo().undo(); }},
      {"the other timeline", [&] { session().setActiveTimelineId("U"); }},
      {"back again", [&] { session().setActiveTimelineId("T"); }},
      {"undo to the start", [&] {
         while (undo().canUndo()) undo().undo();
       }},
  };
  for (const Step& step : steps) {
    const std::set<std::string> before = used.used();
    step.run();
    // Lets work that the edit posted to the event loop run before the timeline is counted.
    QCoreApplication::processEvents();
    const std::set<std::string> fresh = counted(session().activeTimeline());
    // follow() has to come before used() is read, since it brings the kept set up to date. Its
    // result must be true exactly when the set differs from the one before the step.
    EXPECT_EQ(used.follow(session().activeTimeline()), fresh != before) << step.name;
    EXPECT_EQ(used.used(), fresh) << step.name;
  }
  EXPECT_EQ(used.used(), (std::set<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace tremvalo::mediatest
