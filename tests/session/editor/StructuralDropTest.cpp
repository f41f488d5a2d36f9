// Media drops: where picture and sound land across the zone boundary, the
// tracks a drop creates, and the drop as one undo step.
#include "session/editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

using Target = EditorViewModel::TrackDropTarget;

Target on(int64_t i) { return Target::existingTrack(i); }
// The index of a new track is the position it is inserted at, so it may equal the number of
// tracks, which means below the last one.
Target fresh(int64_t i) { return Target::newTrackAt(i); }

class StructuralDropTest : public StructuralTest {
 protected:
  // Visual tracks 0-1, audio tracks 2-3.
  void fourTracks() {
    setTracks({trackOf("V2", ClipType::video), trackOf("V1", ClipType::video), trackOf("A1", ClipType::audio),
               trackOf("A2", ClipType::audio)});
  }

  // The drop as the timeline performs it: one group named "Add Clips".
  void drop(const Target& cursor, const std::vector<MediaAssetRef>& assets, int64_t frame) {
    // The group opens before any track is created, so that one undo takes back the new tracks
    // together with the clips.
    undo().beginUndoGrouping();
    const EditorViewModel::DropPlan plan = vm().resolveDropPlan(cursor, assets, frame, {});
    // Resolving only computes targets; this call creates the tracks and returns real indices.
    // Tracks must therefore be counted afterwards, or a freshly created one would fail the range
    // checks below.
    const EditorViewModel::DropTracks tracks = vm().materialize(plan);
    const auto count = static_cast<int64_t>(active().tracks.size());
    // The audio index goes along here because a video with sound places a linked clip there.
    // Sounds without picture use the audio track as their main target below and pass no second
    // one.
    if (!plan.visualAssets().empty() && tracks.visual && *tracks.visual < count)
      vm().addClips(plan.visualAssets(), *tracks.visual, frame, tracks.audio, {});
    if (!plan.audioOnlyAssets().empty() && tracks.audio && *tracks.audio < count)
      vm().addClips(plan.audioOnlyAssets(), *tracks.audio, frame, std::nullopt, {});
    undo().endUndoGrouping();
    undo().setActionName("Add Clips");
  }
};

TEST_F(StructuralDropTest, PictureAndSoundAreMirroredIntoTheirZones) {
  fourTracks();
  struct Row {
    const char* what;
    Target cursor;
    Target visual, audio;
  };
  // The boundary lies at index 2 and the zones mirror each other around it. For existing tracks
  // the two indices add up to 3 (1 and 2, 0 and 3), for inserted ones to 4 (1 and 3, 0 and 4, 2
  // and 2). All indices count the tracks as they are before the drop; the shift caused by a new
  // visual track is applied later.
  const std::vector<Row> rows = {
      {"video track 1", on(1), on(1), on(2)},
      {"video track 0", on(0), on(0), on(3)},
      {"audio track 2", on(2), on(1), on(2)},
      {"audio track 3", on(3), on(0), on(3)},
      {"outside the list", on(9), fresh(0), fresh(4)},
      {"between visual tracks", fresh(1), fresh(1), fresh(3)},
      {"on the boundary", fresh(2), fresh(2), fresh(2)},
      {"between audio tracks", fresh(3), fresh(1), fresh(3)},
      {"below everything", fresh(4), fresh(0), fresh(4)},
  };
  MediaAssetRef video = asset("vid", ClipType::video, 1, true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto plan = vm().resolveDropPlan(row.cursor, {video}, 0, {});
    EXPECT_EQ(plan.visualTarget, row.visual);
    EXPECT_EQ(plan.audioTarget, row.audio);
  }
}

TEST_F(StructuralDropTest, WithoutAnAudioZoneSoundGoesToANewTrackAtTheBottom) {
  setTracks({trackOf("V2", ClipType::video), trackOf("V1", ClipType::video)});
  MediaAssetRef sound = asset("snd", ClipType::audio, 1);
  // With two tracks, insertion index 2 is the bottom. The drop has no picture, so the plan names
  // no visual target at all.
  EXPECT_EQ(vm().resolveDropPlan(on(1), {sound}, 0, {}).audioTarget, fresh(2));
  EXPECT_FALSE(vm().resolveDropPlan(on(1), {sound}, 0, {}).visualTarget);
  // Audio tracks only: picture goes to a new track on top.
  setTracks({trackOf("A1", ClipType::audio)});
  EXPECT_EQ(vm().resolveDropPlan(on(0), {asset("img", ClipType::image, 1)}, 0, {}).visualTarget, fresh(0));
}

TEST_F(StructuralDropTest, PlacementsShareOneRunningFrame) {
  MediaAssetRef video = asset("vid", ClipType::video, 2, false), sound = asset("snd", ClipType::audio, 1),
                still = asset("img", ClipType::image, 0.01);
  // The segment from 1.0 to 3.5 gives the video 2.5 * 30 = 75 frames from 10 to 85. The sound
  // follows at 85 for 30 frames, although it goes to another track, and the still starts at 115.
  // Its 0.01 s is 0.3 of a frame and is raised to one.
  const auto plan = vm().resolveDropPlan(on(0), {video, sound, still}, 10, {{"vid", {1.0, 3.5}}});
  ASSERT_EQ(plan.placements.size(), 3u);
  EXPECT_EQ(plan.placements[0].durationFrames, 75);
  EXPECT_EQ(plan.placements[1].startFrame, 85);
  EXPECT_EQ(plan.placements[2].startFrame, 115);
  EXPECT_EQ(plan.placements[2].durationFrames, 1);
  // The durations are sums over the clips of a kind and leave out the gap where the other kind
  // plays: 75 + 1, not the 106 frames from 10 to 116.
  EXPECT_EQ(plan.visualDurationFrames(), 76);
  EXPECT_EQ(plan.audioOnlyDurationFrames(), 30);
  EXPECT_EQ(plan.visualAssets(), (std::vector<MediaAssetRef>{video, still}));
  EXPECT_EQ(plan.audioOnlyAssets(), (std::vector<MediaAssetRef>{sound}));
  EXPECT_FALSE(plan.placements[0].hasAudio) << "a video without sound";
  EXPECT_TRUE(vm().resolveDropPlan(on(0), {}, 0, {}).placements.empty());
}

TEST_F(StructuralDropTest, TheAudioIndexFollowsANewVisualTrack) {
  EditorViewModel::DropPlan plan;
  plan.visualTarget = fresh(1);
  plan.audioTarget = on(1);
  // A visual track inserted at 1 pushes existing track 1 down to 2, while track 0 lies above it
  // and keeps its index. Without an insertion the audio target passes through unchanged, as the
  // last case shows.
  EXPECT_EQ(vm().audioTargetAfterVisualInsertion(plan), on(2));
  plan.audioTarget = on(0);
  EXPECT_EQ(vm().audioTargetAfterVisualInsertion(plan), on(0));
  plan.visualTarget = on(1);
  plan.audioTarget = fresh(3);
  EXPECT_EQ(vm().audioTargetAfterVisualInsertion(plan), fresh(3));
}

TEST_F(StructuralDropTest, AVideoWithSoundOnAnEmptyTimelineIsOneStepWithItsTracks) {
  MediaAssetRef video = asset("vid", ClipType::video, 1, true);
  // The group keeps its name through undo and redo, its "Add Track"
  // records included.
  roundTrip([&] { drop(on(0), {video}, 0); }, "Add Clips");
  ASSERT_EQ(active().tracks.size(), 2u);
  EXPECT_EQ(track(0).type, ClipType::video);
  EXPECT_EQ(track(1).type, ClipType::audio);
  ASSERT_EQ(track(0).clips.size(), 1u);
  ASSERT_EQ(track(1).clips.size(), 1u);
  EXPECT_EQ(track(0).clips[0].linkGroupId, track(1).clips[0].linkGroupId);
  ASSERT_TRUE(undo().undo());
  EXPECT_TRUE(active().tracks.empty());
}

TEST_F(StructuralDropTest, AVideoWithoutSoundMakesNoAudioTrack) {
  roundTrip([&] { drop(on(0), {asset("mute", ClipType::video, 1, false)}, 0); }, "Add Clips");
  ASSERT_EQ(active().tracks.size(), 1u);
  EXPECT_EQ(track(0).type, ClipType::video);
}

TEST_F(StructuralDropTest, SoundDroppedOnAVideoTrackLandsOnTheMirroredAudioTrack) {
  fourTracks();
  // The ids are built from the track ids because the consistency check wants every id in the
  // timeline to be unique. Frame 1000 is far behind the one-second drop at 0, so these clips are
  // not overwritten.
  vm().mutateActiveTimeline([](Timeline& t) {
    for (Track& track : t.tracks)
      track.clips = {clipOf("keep-" + track.id, track.type, 1000, 10)};  // keeps the tracks from pruning
  });
  roundTrip([&] { drop(on(1), {asset("snd", ClipType::audio, 1)}, 0); }, "Add Clips");
  // The cursor is on visual track 1, whose mirror is audio track 2, so the new clip joins the kept
  // one there and track 3 stays at one.
  EXPECT_EQ(track(2).clips.size(), 2u);
  EXPECT_EQ(track(3).clips.size(), 1u);
}

}  // namespace
}  // namespace tremvalo::test
