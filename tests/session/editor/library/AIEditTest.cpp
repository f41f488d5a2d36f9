// AI edits offered for timeline clips and the seeds they leave for the
// generation panel, against a catalogue the test installs.
#include "engine/generation/ModelCatalog.h"
#include "session/editor/library/LibraryFixture.h"
#include "support/CatalogEntries.h"

namespace tremvalo::test {
namespace {

// Sets up one clip for each case the AI edits distinguish: a whole video, a trimmed one, one that
// was itself generated, a title, a clip whose media is missing, and a sound. Assets are imported
// first, then the clips that refer to them.
class AIEditTest : public LibraryTest {
 protected:
  AIEditTest() {
    using namespace tremvalo::testing;
    // Marks an audio model as one that takes a video as its input; the music and the sound-effect
    // entry both need it to be offered for a video clip.
    auto takesVideo = [](AudioCaps& c) { c.inputs = std::vector<std::string>{"video"}; };
    ModelCatalog::shared().fill({
        videoEntry("gen-v", "Video", [](VideoCaps& c) { c.supportsFirstFrame = true; c.maxReferenceImages = 2; }),
        videoEntry("edit-v", "Video edit", [](VideoCaps& c) { c.requiresSourceVideo = true; }),
        imageEntry("nano-banana-pro", "Image edit"),
        audioEntry("sonilo-v1.1-video-to-music", "Music", "music", takesVideo),
        audioEntry("mirelo-sfx-v1.5-video-to-audio", "Sound effects", "sfx", takesVideo),
        upscaleEntry("up", "Upscale"),
    });
    film_ = std::make_shared<MediaAsset>("film", fileUrl("/f.mov"), ClipType::video, "Film", 12.5);
    film_->setSourceHeight(1080);
    song_ = std::make_shared<MediaAsset>("song", fileUrl("/s.wav"), ClipType::audio, "Song", 3.0);
    // The stored request is what makes the "up" clip eligible for a rerun. It names the upscale
    // model and the source it was made from, and the rerun test later takes that source away.
    GenerationInput upscaled;
    upscaled.model = "up";
    upscaled.duration = 4;
    upscaled.imageURLs = std::vector<std::string>{"https://cdn.example/film.mp4"};
    upscaledFilm_ = std::make_shared<MediaAsset>("upscaled", fileUrl("/u.mov"), ClipType::video, "Up", 4.0,
                                                 std::nullopt, upscaled);
    for (const auto& a : {film_, song_, upscaledFilm_}) vm_.importMediaAsset(a, false);
    vm_.mutateActiveTimeline([](Timeline& t) {
      t.fps = 30;
      Track v, a;
      v.id = "V";
      a.id = "A";
      a.type = ClipType::audio;
      auto clip = [](const char* id, const char* ref, ClipType type, int64_t start, int64_t trimStart) {
        Clip c;
        c.id = id;
        c.mediaRef = ref;
        c.mediaType = c.sourceClipType = type;
        c.startFrame = start;
        // Text gets 30 frames, a clip with a trim 60, and the rest 375, which is the film's 12.5 s
        // at 30 fps. So "whole" uses its entire source, while "trimmed" uses 2 s of it.
        c.durationFrames = type == ClipType::text ? 30 : (trimStart > 0 ? 60 : 375);
        c.trimStartFrame = trimStart;
        return c;
      };
      // The order matters, as tests reach clips by index: 1 is "trimmed" and 4 is "up". "title"
      // has no media reference, and "lost" has one that matches no imported asset.
      v.clips = {clip("whole", "film", ClipType::video, 0, 0), clip("trimmed", "film", ClipType::video, 400, 30),
                 clip("title", "", ClipType::text, 500, 0), clip("lost", "gone", ClipType::video, 600, 0),
                 clip("up", "upscaled", ClipType::video, 700, 0)};
      a.clips = {clip("sound", "song", ClipType::audio, 0, 0)};
      t.tracks = {v, a};
    });
  }
  // The catalogue is shared by the whole process, so it is emptied here to keep these models from
  // showing up in other tests.
  ~AIEditTest() override { ModelCatalog::shared().clear(); }
  MediaAssetRef film_, song_, upscaledFilm_;
};

// "whole" and "trimmed" share the same film but differ in length: 12.5 s is not offered the edit,
// 2 s is. "up" is offered a rerun in place of another upscale. Lists are compared in order, so the
// order of the offers is checked too.
TEST_F(AIEditTest, ActionsFollowTheClipsMediaAndEffectiveLength) {
  using A = EditAction;
  struct Row {
    const char* clip;
    std::vector<EditAction> actions;
  };
  const std::vector<Row> rows = {
      {"whole", {A::upscale, A::generateMusic, A::generateSFX}},
      {"trimmed", {A::upscale, A::edit, A::generateMusic, A::generateSFX}},
      {"up", {A::edit, A::generateMusic, A::generateSFX, A::rerun}},
      {"title", {}},
      {"lost", {}},
      {"sound", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(vm().aiEditActions(row.clip), row.actions) << row.clip;
  // The status belongs to the asset and not to the clip, so it is set after the table, whose film
  // rows expect actions.
  film_->setGenerationStatus(GenerationStatus::generating());
  EXPECT_TRUE(vm().aiEditActions("whole").empty()) << "nothing while its own generation runs";
}

TEST_F(AIEditTest, SeedsCarryTheTrimmedSourceAndThePlacement) {
  // Clips without any AI action must be ignored without a trace, so the panel has to be still
  // closed after all three.
  for (const char* id : {"title", "lost", "sound"}) vm().beginAIEdit(id);
  EXPECT_FALSE(vm().showGenerationPanel());
  vm().beginAIEdit("trimmed");
  ASSERT_TRUE(vm().showGenerationPanel());
  EXPECT_EQ(vm().pendingEditReplacementClipId(), "trimmed");
  ASSERT_TRUE(vm().pendingEditTrimmedSource());
  // The 60 frames used start 30 frames into the source; both numbers come from the clip, not from
  // the length of the film.
  EXPECT_EQ(vm().pendingEditTrimmedSource()->sourceFramesConsumed, 60);
  EXPECT_EQ(vm().pendingEditTrimmedSource()->trimStartFrame, 30);
  EXPECT_EQ(vm().pendingPanelSeed()->stored.model, "edit-v");

  // Starting another edit has to replace what the previous one left: the clip to be replaced and
  // the trimmed source of "trimmed" are gone, since music is added beside a clip and replaces
  // nothing.
  vm().beginAIVideoAudio("whole", VideoToAudioEditKind::music);
  EXPECT_FALSE(vm().pendingEditReplacementClipId());
  EXPECT_FALSE(vm().pendingEditTrimmedSource()) << "an untrimmed clip sends the whole asset";
  EXPECT_EQ(vm().pendingEditAudioPlacement(), (PendingAudioPlacement{0, 12.5, "Add Music"}));
  // Shortened so that the span differs from the earlier one: 45 frames at 30 fps is 1.5 s, placed
  // at the clip's start frame, 400.
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips[1].durationFrames = 45; });
  vm().beginAIVideoAudio("trimmed", VideoToAudioEditKind::sfx);
  EXPECT_EQ(vm().pendingEditAudioPlacement(), (PendingAudioPlacement{400, 1.5, "Add Sound Effects"}));
  EXPECT_EQ(vm().pendingPanelSeed()->stored.model, "mirelo-sfx-v1.5-video-to-audio");
  // Refused for an audio clip, so the placement seeded just before stays as it was.
  vm().beginAIVideoAudio("sound", VideoToAudioEditKind::music);
  EXPECT_EQ(vm().pendingEditAudioPlacement()->spanSeconds, 1.5) << "sound is made for videos only";
}

TEST_F(AIEditTest, AnUpscaleRerunReplacesTheClipOnceAndRefusalsClearTheMark) {
  generation_->results = {std::make_shared<MediaAsset>("r1", fileUrl("/r1.mov"), ClipType::video, "R1", 4.0),
                          std::make_shared<MediaAsset>("r2", fileUrl("/r2.mov"), ClipType::video, "R2", 4.0)};
  vm().beginAIRerun("up");
  EXPECT_EQ(generation_->reruns, 1);
  EXPECT_EQ(vm().clipFor("up")->mediaRef, "r1") << "the first result only";
  EXPECT_TRUE(vm().pendingReplacements().empty());
  EXPECT_FALSE(vm().showGenerationPanel());

  generation_->fail = true;
  vm().beginAIRerun("up");
  EXPECT_TRUE(vm().pendingReplacements().empty()) << "a failed job clears the mark";

  // The first rerun left the clip on r1. It is pointed back at the upscaled asset, so that the
  // next rerun reads the request changed below.
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips[4].mediaRef = "upscaled"; });
  GenerationInput sourceless = *upscaledFilm_->generationInput();
  // Without a source there is nothing to upscale, although the model is still in the catalogue.
  sourceless.imageURLs.reset();
  upscaledFilm_->setGenerationInput(sourceless);
  // Sampled here because earlier reruns have already raised the counter.
  const int reruns = generation_->reruns;
  vm().beginAIRerun("up");
  EXPECT_EQ(generation_->reruns, reruns) << "refused before any job";
  EXPECT_TRUE(vm().pendingReplacements().empty()) << "and the mark is cleared";
  EXPECT_FALSE(vm().showGenerationPanel());

  // Whether a rerun starts a job or opens the panel depends on the catalogue knowing the model as
  // an upscaler. Emptying it sends the same clip down the other path.
  ModelCatalog::shared().clear();  // no longer an upscale model
  vm().beginAIRerun("up");
  EXPECT_TRUE(vm().showGenerationPanel()) << "a non-upscale rerun opens the panel with the stored request";
  EXPECT_EQ(vm().pendingPanelSeed()->stored.model, "up");
}

TEST_F(AIEditTest, AnUpscaleOfATrimmedClipStartsItsTrimsAgainAndReplacesOnce) {
  EXPECT_EQ(vm().aiEditUpscaleModels("whole").size(), 1u);
  EXPECT_TRUE(vm().aiEditUpscaleModels("lost").empty()) << "no media, no models";
  generation_->results = {std::make_shared<MediaAsset>("r1", fileUrl("/r1.mov"), ClipType::video, "R1", 2.0),
                          std::make_shared<MediaAsset>("r2", fileUrl("/r2.mov"), ClipType::video, "R2", 2.0)};
  for (const auto& a : generation_->results) vm_.importMediaAsset(a, false);
  // User and token are set before the first attempt, so its zero jobs are down to the unknown
  // model and not to a missing account.
  account_->user = account_->token = true;
  vm().beginAIUpscale("trimmed", "gone");
  EXPECT_EQ(generation_->reruns, 0) << "a model no longer in the catalogue does nothing";

  vm().beginAIUpscale("trimmed", "up");
  ASSERT_EQ(generation_->reruns, 1);
  EXPECT_EQ(vm().clipFor("trimmed")->mediaRef, "r1") << "the first result only";
  // The clip used 60 frames from frame 30, and the 2 s result holds just those. A trim of 30 kept
  // on the new media would skip its first second.
  EXPECT_EQ(vm().clipFor("trimmed")->trimStartFrame, 0) << "the result is the used part";
  EXPECT_TRUE(vm().pendingReplacements().empty());

  generation_->fail = true;
  vm().beginAIUpscale("whole", "up");
  EXPECT_TRUE(vm().pendingReplacements().empty()) << "a failed job clears the mark";
  EXPECT_EQ(vm().clipFor("whole")->mediaRef, "film") << "and keeps the media";
}

TEST_F(AIEditTest, AIEditsNeedAUserATokenAndAWorkingConfiguration) {
  struct Row {
    bool user, token, misconfigured, allowed;
  };
  // The third row has both a user and a token and is still refused, so a misconfiguration
  // outweighs them. Only the last row meets all three conditions.
  for (const Row& row : {Row{false, false, false, false}, Row{true, false, false, false},
                         Row{true, true, true, false}, Row{true, true, false, true}}) {
    account_->user = row.user;
    account_->token = row.token;
    account_->misconfigured = row.misconfigured;
    EXPECT_EQ(vm().aiEditAllowed(), row.allowed) << row.user << row.token << row.misconfigured;
  }
}

}  // namespace
}  // namespace tremvalo::test
