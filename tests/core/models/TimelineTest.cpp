/*
 * Checks timelines, their tracks and the saved view state: what JSON is accepted, what is quietly
 * repaired, and the queries that run over clips. Decoding has two levels of strictness: missing or
 * mistyped structural fields fail the whole timeline, while cosmetic fields fall back to defaults
 * and unreadable clips are dropped and counted. The query tests build clips in memory and look at
 * length, audio, nested timelines and runs of adjacent clips. Several cases sit at the 64-bit
 * limit, where adding start and duration would overflow.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/models/Timeline.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/json/JsonWriter.h"

using namespace tremvalo;

namespace {

// Reports malformed test input as a failure of its own. Otherwise a typo in a row that is meant to
// be rejected would pass unnoticed.
Json parse(const std::string& text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : Json();
}

Clip clip(std::string id, int64_t start, int64_t duration) {
  Clip c;
  c.id = std::move(id);
  c.mediaRef = "M";
  c.startFrame = start;
  c.durationFrames = duration;
  return c;
}

// For a sequence clip the media reference holds the id of another timeline, which is the link
// reachableTimelines follows. The clip id is random because no test looks at it.
Clip sequenceClip(std::string target) {
  Clip c = clip(uuid::make(), 0, 10);
  c.mediaRef = std::move(target);
  c.mediaType = c.sourceClipType = ClipType::sequence;
  return c;
}

// Puts one sequence clip per target on a single track, in the order given. Repeated targets stay
// repeated, so the walk has duplicates to deal with.
Timeline timelineNesting(std::string id, std::vector<std::string> targets) {
  Timeline t;
  t.id = std::move(id);
  Track track;
  for (auto& target : targets) track.clips.push_back(sequenceClip(std::move(target)));
  t.tracks.push_back(std::move(track));
  return t;
}

std::vector<std::string> ids(const std::vector<const Timeline*>& ts) {
  std::vector<std::string> out;
  for (const Timeline* t : ts) out.push_back(t->id);
  return out;
}

}  // namespace

TEST(Timeline, MinimalDecodeAndEncoding) {
  auto t = decodeTimeline(parse(R"({"fps":30,"width":1920,"height":1080,"tracks":[]})"));
  ASSERT_TRUE(t);
  EXPECT_TRUE(uuid::isValid(t->id));
  EXPECT_EQ(t->name, "Timeline 1");
  EXPECT_FALSE(t->settingsConfigured);
  EXPECT_FALSE(t->folderId);
  // The generated id differs on every run, so it is replaced before the text comparison.
  t->id = "T";
  EXPECT_EQ(*json::write(toJson(*t)),
            R"({"id":"T","name":"Timeline 1","fps":30,"width":1920,"height":1080,)"
            R"("settingsConfigured":false,"tracks":[]})");

  Timeline full{.id = "T2", .name = "Main", .fps = 25, .width = 1080, .height = 1920,
                .settingsConfigured = true, .folderId = "F"};
  full.tracks.push_back(Track{.id = "K", .type = ClipType::audio, .muted = true,
                              .role = TrackRole::overlay, .displayHeight = 64.5});
  // The folder id is written only when set, unlike the settings flag, which is always present.
  // Fields left out of the initialisers show their defaults here, such as syncLocked being true.
  EXPECT_EQ(*json::write(toJson(full)),
            R"({"id":"T2","name":"Main","fps":25,"width":1080,"height":1920,)"
            R"("settingsConfigured":true,"folderId":"F","tracks":[{"id":"K","type":"audio",)"
            R"("muted":true,"hidden":false,"syncLocked":true,"role":"overlay","clips":[],)"
            R"("displayHeight":64.5}]})");
  auto back = decodeTimeline(toJson(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
}

TEST(Timeline, RequiredFieldsFail) {
  const std::string ok = R"("width":1920,"height":1080,"tracks":[])";
  // The frame rate must be a whole number: 29.97 is refused, not rounded. Track types must match
  // exactly, so "Video" fails as surely as "gif", and one bad track fails the whole timeline.
  const std::string rows[] = {
      "{" + ok + "}",
      R"({"fps":"30",)" + ok + "}",
      R"({"fps":29.97,)" + ok + "}",
      R"({"fps":null,)" + ok + "}",
      R"({"fps":30,"height":1080,"tracks":[]})",
      R"({"fps":30,"width":1920,"tracks":[]})",
      R"({"fps":30,"width":1920,"height":1080})",
      R"({"fps":30,"width":1920,"height":1080,"tracks":{}})",
      R"({"fps":30,"width":1920,"height":1080,"tracks":[{"id":"K"}]})",
      R"({"fps":30,"width":1920,"height":1080,"tracks":[{"type":"gif"}]})",
      R"({"fps":30,"width":1920,"height":1080,"tracks":[{"type":"Video"}]})",
  };
  for (const auto& r : rows) EXPECT_FALSE(decodeTimeline(parse(r))) << r;

  auto failed = decodeTimeline(parse(
      R"({"fps":30,"width":1920,"height":1080,"tracks":[{"type":"video"},{"type":7}]})"));
  ASSERT_FALSE(failed);
  // The path counts from zero and names the second track, so the first one was read without
  // trouble.
  EXPECT_EQ(failed.error().path, "tracks[1].type");

  // Writing 30.0 is fine because its value is whole. A name or folder id of the wrong type does
  // not fail: the name takes its default and the folder stays unset.
  auto whole = decodeTimeline(parse(R"({"fps":30.0,)" + ok + R"(,"name":5,"folderId":1})"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->fps, 30);
  EXPECT_EQ(whole->name, "Timeline 1");
  EXPECT_FALSE(whole->folderId);
}

TEST(Track, LenientFields) {
  struct Row { const char* fields; double height; bool syncLocked; TrackRole role; };
  // Heights are clamped to the range 32 to 200, so 10 becomes 32 and 500 becomes 200, while an
  // unreadable height becomes the default 50. A role with the wrong case or a null value reads as
  // content, and an unreadable sync lock reads as locked.
  const Row rows[] = {
      {R"("displayHeight":10)", 32, true, TrackRole::content},
      {R"("displayHeight":500)", 200, true, TrackRole::content},
      {R"("displayHeight":"tall")", 50, true, TrackRole::content},
      {R"("displayHeight":120.5,"syncLocked":false)", 120.5, false, TrackRole::content},
      {R"("role":"overlay")", 50, true, TrackRole::overlay},
      {R"("role":"Overlay","syncLocked":"no")", 50, true, TrackRole::content},
      {R"("role":null,"syncLocked":null)", 50, true, TrackRole::content},
  };
  for (const auto& r : rows) {
    auto t = decodeTrack(parse(std::string(R"({"type":"text",)") + r.fields + "}"));
    ASSERT_TRUE(t) << r.fields;
    EXPECT_EQ(t->type, ClipType::text);
    EXPECT_EQ(t->displayHeight, r.height) << r.fields;
    EXPECT_EQ(t->syncLocked, r.syncLocked) << r.fields;
    EXPECT_EQ(t->role, r.role) << r.fields;
    EXPECT_FALSE(t->muted);
    EXPECT_FALSE(t->hidden);
    EXPECT_TRUE(uuid::isValid(t->id));
  }
}

TEST(Track, UnreadableClipsAreDroppedAndCounted) {
  const char* goodClip = R"({"id":"A","mediaRef":"M","startFrame":0,"durationFrames":30})";
  // Lacks the required media reference, which makes the clip unreadable.
  const char* badClip = R"({"id":"B","startFrame":30,"durationFrames":30})";
  struct Row { std::string clips; std::vector<std::string> kept; size_t dropped; };
  // A clips value that is absent, null or not a list gives no clips and counts no drops. In the
  // last row the clip without media and the number 7 are both dropped, and the good clip between
  // them is kept.
  const Row rows[] = {
      {"", {}, 0},
      {R"(,"clips":null)", {}, 0},
      {R"(,"clips":{"id":"A"})", {}, 0},
      {R"(,"clips":[)" + std::string(goodClip) + "]", {"A"}, 0},
      {R"(,"clips":[)" + std::string(badClip) + "," + goodClip + ",7]", {"A"}, 2},
  };
  for (const auto& r : rows) {
    const std::string track = R"({"type":"video","muted":true)" + r.clips + "}";
    size_t dropped = 0;
    auto t = decodeTrackCountingDrops(parse(track), &dropped);
    ASSERT_TRUE(t) << track;
    EXPECT_TRUE(t->muted);
    std::vector<std::string> kept;
    for (const auto& c : t->clips) kept.push_back(c.id);
    EXPECT_EQ(kept, r.kept) << track;
    EXPECT_EQ(dropped, r.dropped) << track;

    // The drops add up over a timeline's tracks; the timeline still loads.
    size_t total = 0;
    auto tl = decodeTimelineCountingDrops(
        parse(R"({"fps":30,"width":1,"height":1,"tracks":[)" + track + "," + track + "]}"),
        &total);
    ASSERT_TRUE(tl);
    // The same track appears twice, so the last row gives 2 + 2 = 4. A decoder that reset the
    // count per track would report 2.
    EXPECT_EQ(total, 2 * r.dropped);
  }
}

TEST(Timeline, LengthAndAudio) {
  Timeline t;
  EXPECT_EQ(t.totalFrames(), 0);
  EXPECT_FALSE(t.hasAudioClips());

  Track video;
  video.clips = {clip("a", 0, 30), clip("b", 100, 20)};
  video.clips[0].mediaType = ClipType::audio;  // audio clip on a video lane
  // Hidden and muted tracks still count towards the length: clip c ends at 110 + 40 = 150, past
  // the visible end of 120.
  Track hidden{.muted = true, .hidden = true};
  hidden.clips = {clip("c", 110, 40)};
  t.tracks = {video, hidden, Track{.type = ClipType::audio}};
  EXPECT_EQ(t.totalFrames(), 150);
  // Whether there is audio depends on the type of the track, not of the clip. The audio track
  // exists but is still empty, and the audio clip lies on a video track, so the answer is no.
  EXPECT_FALSE(t.hasAudioClips());
  t.tracks[2].clips.push_back(clip("d", 0, 1));
  EXPECT_TRUE(t.hasAudioClips());

  // A damaged file's end beyond 64 bits saturates instead of wrapping.
  t.tracks[1].clips[0].startFrame = INT64_MAX - 5;
  EXPECT_EQ(t.totalFrames(), INT64_MAX);
}

TEST(Timeline, ReachableTimelines) {
  std::map<std::string, Timeline> project;
  // A and B refer to each other, so a walk without a record of visited ids would not end. A names
  // B twice, and C points to a timeline that does not exist.
  for (auto t : {timelineNesting("A", {"B", "C", "B"}), timelineNesting("B", {"A", "D"}),
                 timelineNesting("C", {"gone"}), timelineNesting("D", {"E"}),
                 timelineNesting("E", {})})
    project[t.id] = t;
  int lookups = 0;
  Timeline::Resolve resolve = [&](const std::string& id) -> const Timeline* {
    ++lookups;
    auto it = project.find(id);
    return it == project.end() ? nullptr : &it->second;
  };
  const Timeline& a = project["A"];

  using V = std::vector<std::string>;
  // The walk goes level by level: A gives B and C, then B gives D, then D gives E. The starting
  // timeline is left out even though B leads back to it, and the missing one is skipped.
  EXPECT_EQ(ids(a.reachableTimelines(resolve)), (V{"B", "C", "D", "E"}));
  EXPECT_EQ(lookups, 5);  // B, C, D, gone, E: each new id once
  // The limit counts levels of nesting. 0 returns nothing, 1 the direct targets, and 2 adds D,
  // which is reached through B.
  EXPECT_EQ(ids(a.reachableTimelines(resolve, 0)), V{});
  EXPECT_EQ(ids(a.reachableTimelines(resolve, 1)), (V{"B", "C"}));
  EXPECT_EQ(ids(a.reachableTimelines(resolve, 2)), (V{"B", "C", "D"}));
  // A rejected timeline is neither returned nor walked into.
  auto notB = [](const Timeline& t) { return t.id != "B"; };
  // D and E disappear as well, since the only way to them leads through the rejected B.
  EXPECT_EQ(ids(a.reachableTimelines(resolve, INT64_MAX, notB)), (V{"C"}));
  EXPECT_EQ(ids(project["B"].reachableTimelines(resolve)), (V{"A", "D", "C", "E"}));

  // Only sequence sources are followed.
  Timeline plain = timelineNesting("P", {"A"});
  // The source type alone decides. The clip's media type is still sequence, yet the reference to A
  // is not followed.
  plain.tracks[0].clips[0].sourceClipType = ClipType::video;
  EXPECT_EQ(ids(plain.reachableTimelines(resolve)), V{});
}

TEST(Track, ContiguousClipIds) {
  using S = std::set<std::string>;
  struct Row {
    std::vector<Clip> clips;
    std::optional<std::string> exclude;
    S expected;
  };
  // The run begins with a clip starting exactly at the given frame, 30, and goes on while the next
  // clip starts where the last one ended. In the first row b covers 30 to 60 and c starts at 70,
  // so only b is taken. Clips are considered by start, not list order, and earlier ones are passed
  // over. Excluding b in the third row leaves a gap at 30, so c is not reached.
  const Row rows[] = {
      {{clip("a", 0, 30), clip("b", 30, 30), clip("c", 70, 30)}, std::nullopt, {"b"}},
      {{clip("c", 60, 30), clip("b", 30, 30)}, std::nullopt, {"b", "c"}},
      {{clip("b", 30, 30), clip("c", 60, 30)}, "b", {}},
      {{clip("a", 10, 30), clip("b", 30, 30), clip("c", 60, 30)}, "a", {"b", "c"}},
      {{clip("a", 0, 30), clip("z", 40, 10)}, std::nullopt, {}},
      // Equal starts keep list order: the first is taken, the second breaks the run.
      {{clip("b", 30, 30), clip("b2", 30, 5), clip("c", 60, 5)}, std::nullopt, {"b"}},
  };
  for (const auto& r : rows) {
    Track t;
    t.clips = r.clips;
    EXPECT_EQ(t.contiguousClipIds(30, r.exclude), r.expected);
  }
  // Nothing can follow a run whose end is past 64 bits.
  Track huge;
  // The end of a would be 30 plus the 64-bit maximum. If that end were merely capped at the
  // maximum it would equal the start of b, and b would wrongly join the run.
  huge.clips = {clip("a", 30, INT64_MAX), clip("b", INT64_MAX, 1)};
  EXPECT_EQ(huge.contiguousClipIds(30), S{"a"});
}

TEST(TimelineViewState, StrictJson) {
  TimelineViewState v{120, 2.5, 340};
  EXPECT_EQ(*json::write(toJson(v)), R"({"playheadFrame":120,"zoomScale":2.5,"scrollOffsetX":340})");
  auto back = decodeTimelineViewState(toJson(v));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, v);
  // Unlike a track's cosmetic fields, view state has no defaults: each of the three values is
  // required, and the playhead must be a whole frame.
  const char* bad[] = {
      R"({"playheadFrame":120,"scrollOffsetX":340})",
      R"({"playheadFrame":120.5,"zoomScale":1,"scrollOffsetX":340})",
      R"({"playheadFrame":120,"zoomScale":"1","scrollOffsetX":340})",
      R"({"playheadFrame":120,"zoomScale":1,"scrollOffsetX":null})",
  };
  for (const char* b : bad) EXPECT_FALSE(decodeTimelineViewState(parse(b))) << b;
}
