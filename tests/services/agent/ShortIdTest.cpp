// Short ids both ways: the shortest unique prefix in result text, prefixes
// in arguments expanded back, ambiguity refused before the tool runs.
#include <gtest/gtest.h>

#include "ExecutorFixture.h"

namespace tremvalo::test {
namespace {

// kA and kB part at their 13th character, so 13 is the shortest prefix that tells them apart,
// while kC needs no more than the minimum of 8. The tests below rest on these two lengths.
const std::string kA = "AAAAAAAA-0000-4000-8000-000000000001";
const std::string kB = "AAAAAAAA-0001-4000-8000-000000000002";  // shares 12 characters with kA
const std::string kC = "CCCCCCCC-0000-4000-8000-000000000003";

TEST(ShortIds, ShortestUniquePrefixes) {
  // A single id would be unique after one character, but a short id is never cut below 8 here.
  EXPECT_EQ(ToolExecutor::shortIdMap({kC}).at(kC), "CCCCCCCC");
  const auto map = ToolExecutor::shortIdMap({kA, kB, kC});
  EXPECT_EQ(map.at(kA), kA.substr(0, 13));
  EXPECT_EQ(map.at(kB), kB.substr(0, 13));
  EXPECT_EQ(map.at(kC), "CCCCCCCC");
  EXPECT_EQ(ToolExecutor::shortIdMap({"ABCDEFGH", "ABCDEFGHIJ"}).at("ABCDEFGH"), "ABCDEFGH") << "a prefix of another keeps its length";
  EXPECT_EQ(ToolExecutor::commonPrefixLength("abc", "abd"), 2u);
}

TEST(ShortIds, ExpansionOfArguments) {
  const std::set<std::string> universe = {kA, kB, kC};
  EXPECT_EQ(ToolExecutor::expandOne("CCCCCCC", universe), "CCCCCCC") << "7 characters pass through";
  EXPECT_EQ(ToolExecutor::expandOne("CCCCCCCC", universe), kC);
  // Matching is case-sensitive, and text that matches no id comes back as it was instead of
  // raising an error.
  EXPECT_EQ(ToolExecutor::expandOne("cccccccc", universe), "cccccccc");
  EXPECT_EQ(ToolExecutor::expandOne(kA, universe), kA);
  // Caught by hand because the message matters, not just the type; without ADD_FAILURE a call that
  // throws nothing would pass unnoticed.
  try {
    ToolExecutor::expandOne("AAAAAAAA", universe);
    ADD_FAILURE();
  } catch (const ToolError& e) {
    EXPECT_EQ(e.message,
              "Ambiguous id 'AAAAAAAA' matches 2 items; re-read with get_timeline or get_media for current ids.");
  }
  // One object covers the cases of the walk: an id key, a key that is none, an array of ids with a
  // dictionary and a number in it, an array of dictionaries under a plain key, and an id key
  // holding a number.
  const Json args = Json::parse(R"({"clipId":"CCCCCCCC","content":"CCCCCCCC","clipIds":["CCCCCCCC",{"clipId":"CCCCCCCC"},3],
                                    "entries":[{"mediaRef":"CCCCCCCC","clipId":"AAAAAAAA-0001"}],"timelineId":5})");
  const Json out = ToolExecutor::expand(args, universe);
  EXPECT_EQ(out["clipId"], kC);
  EXPECT_EQ(out["content"], "CCCCCCCC") << "not an id key";
  EXPECT_EQ(out["clipIds"][0], kC);
  EXPECT_EQ(out["clipIds"][1]["clipId"], "CCCCCCCC") << "a dictionary under an array id key is not searched";
  EXPECT_EQ(out["clipIds"][2], 3);
  EXPECT_EQ(out["entries"][0]["mediaRef"], kC);
  // Thirteen characters are enough to single out kB, although the first eight also fit kA.
  EXPECT_EQ(out["entries"][0]["clipId"], kB);
  EXPECT_EQ(out["timelineId"], 5);
}

TEST(ShortIds, ShorteningResultText) {
  const std::set<std::string> universe = {kA, kB, kC};
  const std::string other = "DDDDDDDD-0000-4000-8000-000000000004";
  // kC and kA follow each other with no separator and an x in front, so ids must be found inside
  // running text and not only as whole words. The id outside the universe and the lower-case one
  // have to stay at full length.
  ToolResult r{{ToolResult::Block::makeText("x" + kC + kA + " " + other + " " + "cccccccc-0000-4000-8000-000000000003"),
                ToolResult::Block::makeImage(kC, "image/png")},
               true};
  const ToolResult out = ToolExecutor::shorteningIds(r, universe);
  EXPECT_EQ(out.content[0].text,
            "xCCCCCCCC" + kA.substr(0, 13) + " " + other + " cccccccc-0000-4000-8000-000000000003");
  // The image's data is the text of kC itself, which shows that only text blocks are rewritten.
  EXPECT_EQ(out.content[1], r.content[1]);
  EXPECT_TRUE(out.isError);
}

// The three ids become clips of a real session here, so the calls go through the executor and not
// through the static helpers. The track id has the same shape as a clip id but must never be
// shortened.
class ShortIdSessionTest : public ExecutorTest {
 protected:
  ShortIdSessionTest() {
    setTracks({trackOf("TRACKID0-0000-4000-8000-000000000000", ClipType::video,
                       {clipOf(kA, ClipType::video, 0, 10), clipOf(kB, ClipType::video, 10, 10),
                        clipOf(kC, ClipType::video, 20, 10)}),
               trackOf("A1", ClipType::audio)});
    endTurn();
  }
};

TEST_F(ShortIdSessionTest, AnAmbiguousPrefixStopsTheCall) {
  ToolResult r;
  // The result is handed out through the captured reference, since capturedStderr returns the log
  // text.
  testsupport::capturedStderr([&] { r = call("remove_clips", Json{{"clipIds", {"AAAAAAAA"}}}); });
  EXPECT_EQ(r, ToolResult::error("Ambiguous id 'AAAAAAAA' matches 2 items; re-read with get_timeline or get_media "
                                 "for current ids."));
  EXPECT_EQ(track(0).clips.size(), 3u) << "the tool did not run";
}

TEST_F(ShortIdSessionTest, RemovedClipsAreStillShortenedAndTrackIdsAreNot) {
  ToolHandlerTable t = table();
  t[static_cast<size_t>(ToolName::getTimeline)] = [](ToolCall c) -> QCoro::Task<ToolResult> {
    co_return ToolResult::text(c.editor->activeTimeline().tracks[0].id + " " + c.args.value("clipId", ""));
  };
  rebuildExecutor(std::move(t));
  ToolResult r;
  // By the time the result text is shortened kC is gone from the timeline. It still comes out as 8
  // characters, so the ids known before the call have to count as well as those after it.
  testsupport::capturedStderr([&] { r = call("remove_clips", Json{{"clipIds", {"CCCCCCCC"}}}); });
  EXPECT_EQ(r.firstText(), R"({"removedClipIds":["CCCCCCCC"]})");
  EXPECT_FALSE(has(kC));
  // kA and kB are both still present, so the id in the reply needs 13 characters, while the track
  // id comes back whole.
  testsupport::capturedStderr([&] { r = call("get_timeline", Json{{"clipId", "AAAAAAAA-0001"}}); });
  EXPECT_EQ(r.firstText(), "TRACKID0-0000-4000-8000-000000000000 " + kB.substr(0, 13));
}

// Each edit between two calls brings in an id that shares 12 characters
// with kC, and is then taken back: the next call must see both changes.
TEST_F(ShortIdSessionTest, EditsBetweenCallsReachTheNextCallsExpansionAndShortening) {
  ToolHandlerTable t = table();
  // The reply holds the argument as the handler received it and then the full kC, so one call
  // shows both expansion and shortening.
  t[static_cast<size_t>(ToolName::getTimeline)] = [](ToolCall c) -> QCoro::Task<ToolResult> {
    co_return ToolResult::text(c.args.value("clipId", "") + " " + kC);
  };
  rebuildExecutor(std::move(t));
  const std::string sibling = "CCCCCCCC-0001-4000-8000-000000000009";
  const std::string first = vm().activeTimelineId();
  // The sibling sits in a second timeline from the start. The first check of each row still
  // expects 8 characters for kC, so clips of a timeline that is not active must not count.
  vm().mutateTimelines([&](std::vector<Timeline>& all) {
    Timeline other = all.front();
    other.id = "OTHER";
    other.tracks[1].clips.push_back(clipOf(sibling, ClipType::audio, 0, 10));
    all.push_back(other);
  });
  // A copy taken before any row runs; the media row puts exactly this list back.
  const std::vector<MediaAssetRef> assets = vm().mediaAssets();
  struct Row {
    const char* what;
    std::function<void()> bringIn, takeBack;
  };
  // Each row brings the sibling in by a different route into the set of known ids: clips, media,
  // multicam groups and the choice of active timeline. A route that fails to refresh the set shows
  // up under its own trace name.
  const std::vector<Row> rows = {
      {"a clip",
       [&] { vm().mutateActiveTimeline([&](Timeline& t) { t.tracks[1].clips.push_back(clipOf(sibling, ClipType::audio, 0, 10)); }); },
       [&] { vm().mutateActiveTimeline([](Timeline& t) { t.tracks[1].clips.clear(); }); }},
      {"a media item", [&] { asset(sibling, ClipType::video, 10); }, [&] { vm().setMediaAssets(assets); }},
      {"a multicam group",
       [&] {
         MulticamSource group;
         group.id = sibling;
         vm().setMulticamGroups({group});
       },
       [&] { vm().setMulticamGroups({}); }},
      {"another active timeline", [&] { vm().setActiveTimelineId("OTHER"); }, [&] { vm().setActiveTimelineId(first); }},
  };
  const auto calling = [&](const std::string& clipId) {
    ToolResult r;
    testsupport::capturedStderr([&] { r = call("get_timeline", Json{{"clipId", clipId}}); });
    return r;
  };
  // Four calls per row: the 8-character prefix works, turns ambiguous once the sibling is there,
  // the full id still works but is now shown with 13 characters, and after the take-back 8 are
  // enough again. Each row must leave the session as it found it, because the next one starts with
  // the same check.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(calling("CCCCCCCC").firstText(), kC.substr(0, 8) + " " + kC.substr(0, 8));
    row.bringIn();
    EXPECT_EQ(calling("CCCCCCCC"), ToolResult::error("Ambiguous id 'CCCCCCCC' matches 2 items; re-read with "
                                                      "get_timeline or get_media for current ids."));
    EXPECT_EQ(calling(kC).firstText(), kC.substr(0, 13) + " " + kC.substr(0, 13));
    row.takeBack();
    EXPECT_EQ(calling("CCCCCCCC").firstText(), kC.substr(0, 8) + " " + kC.substr(0, 8));
  }
}

}  // namespace
}  // namespace tremvalo::test
