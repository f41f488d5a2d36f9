// Attaching library items, timeline clips and the selected range to the
// prompt, and what a sent message keeps of them; the hint built from the
// session and the images that go along inline.
#include <QImage>

#include "core/models/MediaAsset.h"
#include "services/agent/conversation/ConversationFixture.h"

namespace tremvalo::agent::test {
namespace {

// Clips last 30 frames, one second at the fixture's 30 fps, so a clip at frame 0 ends at frame 30,
// as the expected hint says.
Clip clipAt(const std::string& id, const std::string& media, int64_t start) {
  Clip c;
  c.id = id;
  c.mediaRef = media;
  c.mediaType = c.sourceClipType = ClipType::video;
  c.startFrame = start;
  c.durationFrames = 30;
  return c;
}

class MentionsTest : public ConversationTest {
 protected:
  MentionsTest() {
    Timeline t;
    t.id = "T";
    // The timecodes in the expected names rest on this rate: frame 150 is 00:00:05:00.
    t.fps = 30;
    Track v1;
    v1.id = "V1";
    v1.type = ClipType::video;
    // Listed out of order and then sorted by start, so the track holds CLIP-A (frame 0) before
    // CLIP-B (frame 150) whatever order a test asks for.
    v1.clips = {clipAt("CLIP-B-0001", "M2", 150), clipAt("CLIP-A-0002", "M1", 0)};
    std::sort(v1.clips.begin(), v1.clips.end(), [](auto& a, auto& b) { return a.startFrame < b.startFrame; });
    t.tracks = {v1};
    vm->setTimelines({t});
    vm->setActiveTimelineId("T");
    beach1 = addAsset("A1A1A1A1-0000-4000-8000-000000000001", "Beach.mov", ClipType::video);
    // Has the same name as the first asset but another id, whose first six characters become the
    // suffix that tells the two mentions apart.
    beach2 = addAsset("B2B2B2B2-0000-4000-8000-000000000002", "Beach.mov", ClipType::video);
    holiday = addAsset("M2", "Summer holiday trip - day one.mov", ClipType::video);
    addAsset("M1", "Interview A.mov", ClipType::video);
  }
  // Takes the library's list, appends one asset and sets the whole list again, so assets added
  // earlier stay. Without a url the asset points under /media; a test that needs real bytes passes
  // its own.
  MediaAssetRef addAsset(const std::string& id, const std::string& name, ClipType type, QUrl url = {}) {
    auto a = std::make_shared<MediaAsset>(id, url.isEmpty() ? QUrl::fromLocalFile("/media/" + QString::fromStdString(name)) : url,
                                          type, name, 1.0);
    auto all = vm->mediaAssets();
    all.push_back(a);
    vm->setMediaAssets(all);
    return a;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const AgentMention& m : agent->mentions()) out.push_back(m.displayName);
    return out;
  }
  MediaAssetRef beach1, beach2, holiday;
};

TEST_F(MentionsTest, AssetsGetUniqueNamesAndOneTokenEach) {
  vm->setAgentPanelVisible(false);
  agent->setDraft("Look at");
  agent->attachMention(beach1);
  EXPECT_TRUE(vm->agentPanelVisible());
  agent->attachMention(beach2);
  agent->attachMention(beach1);  // already attached
  // The draft did not end in whitespace, so a space goes in before the first token. Each new token
  // brings one trailing space, and the repeated attach adds neither a token nor a mention.
  EXPECT_EQ(agent->draft(), "Look at @Beach.mov @Beach.mov#B2B2B2 ");
  EXPECT_EQ(names(), (std::vector<std::string>{"Beach.mov", "Beach.mov#B2B2B2"}));

  // Deleted tokens forget their mentions at the next attach.
  agent->setDraft("only\n");
  // Kept to show that the next attach drops the old mention and makes a new one: same asset, same
  // name, different id. The draft ends in a newline this time, so no space is put before the
  // token.
  const std::string firstId = agent->mentions()[0].id;
  agent->attachMention(beach1);
  EXPECT_EQ(agent->draft(), "only\n@Beach.mov ");
  ASSERT_EQ(agent->mentions().size(), 1u);
  EXPECT_NE(agent->mentions()[0].id, firstId);

  // A name made of spaces reduces to an empty display name, which leaves a bare @ as the token.
  auto blank = addAsset("C3", "   ", ClipType::image);
  agent->setDraft("");
  agent->setMentions({});
  agent->attachMention(blank);
  EXPECT_EQ(agent->draft(), "@ ");
}

TEST_F(MentionsTest, ClipsInTimelineOrderAndRanges) {
  // Asked for as B, unknown, A, B: the unknown id and the repeat are skipped, and the result
  // follows the timeline, A before B.
  agent->attachMentions({"CLIP-B-0001", "nope", "CLIP-A-0002", "CLIP-B-0001"});
  // A clip's name joins its asset's name, the track and the start timecode. The longer asset name
  // loses its tail before the track is added, while the shorter one stays whole.
  EXPECT_EQ(names(), (std::vector<std::string>{"Interview-A.mov-V1-00:00:00:00", "Summer-holiday-trip-day-V1-00:00:05:00"}));
  EXPECT_EQ(agent->mentions()[1].clipId, "CLIP-B-0001");
  EXPECT_EQ(agent->mentions()[1].mediaRef, "M2");
  agent->attachMentions({"CLIP-A-0002"});
  EXPECT_EQ(agent->mentions().size(), 2u);

  agent->setDraft("");
  agent->setMentions({});
  // The ends are given back to front. The name orders them: at 30 fps frame 30 is one second and
  // frame 90 is three.
  vm->setSelectedTimelineRange(TimelineRangeSelection{90, 30});
  agent->attachSelectedTimelineRangeMention();
  agent->attachSelectedTimelineRangeMention();  // the same range again: nothing
  EXPECT_EQ(names(), std::vector<std::string>{"Range-00:00:01:00-00:00:03:00"});
  // Another range with the same timecodes (60 fps) gets the frames appended.
  vm->mutateActiveTimeline([](Timeline& t) { t.fps = 60; });
  // At 60 fps frames 60 and 180 are again one and three seconds, so the timecodes alone would
  // repeat the earlier name.
  vm->setSelectedTimelineRange(TimelineRangeSelection{60, 180});
  agent->attachSelectedTimelineRangeMention();
  EXPECT_EQ(names().back(), "Range-00:00:01:00-00:00:03:00#60-180");
  // A range with equal ends is empty and attaches nothing, so the count stays at two.
  vm->setSelectedTimelineRange(TimelineRangeSelection{40, 40});
  agent->attachSelectedTimelineRangeMention();
  EXPECT_EQ(agent->mentions().size(), 2u);
}

TEST_F(MentionsTest, ASentMessageKeepsItsReferencedMentionsAndTheirHint) {
  stub.on("POST", kStream, answer("ok"));
  agent->attachMentions({"CLIP-A-0002"});
  agent->attachMention(beach1);
  const std::string draft = agent->draft();  // "@Interview-… @Beach.mov "
  // Two mentions are attached, but the text sent holds just the clip's token, so the message keeps
  // that one and drops the asset.
  sendAndWait("cut @Interview-A.mov-V1-00:00:00:00 here");
  const AgentMessage& sent = agent->messages().front();
  ASSERT_EQ(sent.mentions.size(), 1u);
  // Compared as exact text, so key order counts too. The clip's details come from the timeline,
  // and its label is the asset's full name, not the shortened one in the token.
  EXPECT_EQ(*sent.contextHint,
            R"(Referenced assets and timeline context in this message: [{"clip":{"clipId":"CLIP-A-0002","durationFrames":30,)"
            R"("endFrame":30,"label":"Interview A.mov","mediaRef":"M1","mediaType":"video","sourceClipType":"video","speed":1,)"
            R"("startFrame":0,"trackIndex":0,"trackType":"video","trimEndFrame":0,"trimStartFrame":0},"clipId":"CLIP-A-0002",)"
            R"("kind":"timelineClip","mediaRef":"M1","mention":"@Interview-A.mov-V1-00:00:00:00","type":"video"}]. Entries )"
            R"(with "clipId" refer to timeline clips; use clipId for timeline edits and pass it to inspect_media when )"
            R"(inspecting visible source media.)");
  EXPECT_EQ(agent->draft(), draft);  // sending leaves the prompt to the panel
  // The hint travels as a text block of its own ahead of the typed text, so the user's words reach
  // the model unchanged.
  const Json wire = bodyOf(streamRequests().back())["messages"][0]["content"];
  EXPECT_EQ(wire[0]["text"], *sent.contextHint);
  EXPECT_EQ(wire[1]["text"], "cut @Interview-A.mov-V1-00:00:00:00 here");
}

TEST_F(MentionsTest, MentionedImagesGoAlongInline) {
  // A real PNG on disk, because the inline path has to read and decode the file.
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::red);
  const QString path = dir.filePath("still.png");
  ASSERT_TRUE(picture.save(path));
  auto still = addAsset("IMG1", "still.png", ClipType::image, QUrl::fromLocalFile(path));
  // This asset is in the library but its file does not exist, which gives a different reason from
  // an asset the library does not know.
  auto broken = addAsset("IMG2", "broken.png", ClipType::image, QUrl::fromLocalFile(dir.filePath("missing.png")));
  agent->attachMention(still);
  agent->attachMention(broken);
  agent->attachMention(beach1);  // video: hint only
  // Built by hand because attachMention takes an asset, and IMG9 is in no library list.
  AgentMention gone{"0A1B2C3D-0000-4000-8000-00000000000F", "gone", "IMG9", ClipType::image, std::nullopt, std::nullopt};
  auto mentions = agent->mentions();
  mentions.push_back(gone);
  AgentMessage m = AgentMessage::make(AgentMessage::Role::user, {AgentContentBlock::makeText("see")});
  m.mentions = mentions;
  // Puts the message in place without sending it; apiMessages then builds the wire form from the
  // stored messages, reading the images on the way.
  agent->setMessages({m});
  const auto wire = QCoro::waitFor(agent->apiMessages());
  ASSERT_EQ(wire.size(), 1u);
  const auto& content = wire[0].content;
  ASSERT_EQ(content.size(), 3u);  // hint, one image, the text
  const std::string hint = content[0]["text"];
  // The full stop right after IMG1 matters: it shows that no other reference is claimed to be
  // inline, neither the failed images nor the video.
  EXPECT_NE(hint.find("These mentioned images are attached inline as image blocks \u2014 do not call inspect_media for them: IMG1."),
            std::string::npos);
  EXPECT_NE(hint.find("IMG2 (could not read or decode image file), IMG9 (asset not in media library)."), std::string::npos);
  EXPECT_EQ(content[1]["type"], "image");
  EXPECT_EQ(content[1]["source"]["media_type"], "image/png");
  EXPECT_EQ(content[2]["text"], "see");
}

}  // namespace
}  // namespace tremvalo::agent::test
