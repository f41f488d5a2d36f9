// The generation panel's rules on its view state, with catalogues of the
// test's own and a real session (undo manager attached): model state and
// the panel's reactions, the settings summary and chooser shapes, the
// reference pools, mentions, the request (readiness, price, checks,
// submission and what its results do), seeding and the prompt sizing.
#include <gtest/gtest.h>

#include <QTest>

#include "engine/generation/ModelPreferences.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/SessionFixture.h"
#include "support/CapturedStderr.h"
#include "support/CatalogEntries.h"
#include "views/generation/GenerationRules.h"

namespace tremvalo {
namespace {

namespace R = GenerationRules;
using generation::FramesRefsMode;
using generation::GenerationType;
using tremvalo::testing::audioEntry;
using tremvalo::testing::imageEntry;
using tremvalo::testing::InstalledCatalog;
using tremvalo::testing::videoEntry;

// Records what the panel sends; the test finishes requests by hand.
struct RecordingService : GenerationService {
  // One accepted request with its two handlers. Nothing here calls the handlers, so a result
  // arrives only when a test invokes one, as often as it likes.
  struct Sent {
    GenerationRequest request;
    ResultHandler onComplete;
    FailureHandler onFailure;
    std::string placeholderId;
  };
  std::vector<Sent> sent;
  std::string generate(GenerationRequest request, EditorViewModel& editor, ResultHandler onComplete,
                       FailureHandler onFailure) override {
    // The count is read before the new entry is added, so ids start at GEN-0 and the number equals
    // the entry's index in the list of sent requests.
    const std::string id = "GEN-" + std::to_string(sent.size());
    auto placeholder = std::make_shared<MediaAsset>(id, QUrl::fromLocalFile("/tmp/" + QString::fromStdString(id)),
                                                    request.assetType, id, request.placeholderDuration);
    placeholder->setFolderId(request.folderId);
    // The placeholder is in the library before the id is returned, so a caller can look the id up
    // at once.
    editor.importMediaAsset(placeholder, false);
    // The request is moved from only here, after its type, duration and folder have been read for
    // the placeholder. An earlier move would leave those reads with emptied fields.
    sent.push_back({std::move(request), std::move(onComplete), std::move(onFailure), id});
    return id;
  }
};

// Builds an asset without importing it, which is enough where the panel is handed the object
// itself. The display name differs from the id ("I1" becomes "I1.name"), so messages show which of
// the two they use.
MediaAssetRef item(const std::string& id, ClipType type, double seconds = 4,
                   std::optional<std::string> folder = std::nullopt) {
  auto a = std::make_shared<MediaAsset>(id, QUrl::fromLocalFile("/media/" + QString::fromStdString(id)), type,
                                        id + ".name", seconds);
  a->setFolderId(std::move(folder));
  return a;
}

// One model of each kind, so the catalogue counts as ready. Tests that need other capabilities or
// prices change a copy.
const std::vector<CatalogEntry> kBase = {videoEntry("v", "Vid"), imageEntry("i", "Img"), audioEntry("a", "Aud", "tts")};

class GenerationPanelRulesTest : public testing::SessionTest {
 protected:
  // Replaces the fixture's editor with one whose generation service is the recording one. The
  // services go in through the constructor, so a new editor has to be built, and the undo manager
  // is attached after that.
  void SetUp() override {
    vm.reset();
    SessionServices services;
    auto recording = std::make_unique<RecordingService>();
    // The plain pointer has to be taken before ownership moves into the services. It is valid only
    // as long as the editor's services keep the object alive.
    service = recording.get();
    services.generationService = std::move(recording);
    services.defaults = &defaults;
    vm = std::make_unique<EditorViewModel>(std::move(services));
    attachUndo();
    s.editor = vm.get();
    // The preferences are shared by the whole process, so models switched off by an earlier test
    // would otherwise still be off here.
    ModelPreferences::shared().setDisabledIds({});
  }
  // The catalogue is shared too. Clearing it means that a test which installs nothing, such as the
  // sizing one, does not run on the previous test's models.
  void TearDown() override { ModelCatalog::shared().clear(); }

  void install(std::vector<CatalogEntry> entries) { ModelCatalog::shared().fill(entries); }
  // Same as item(), but imported into the editor. Use it where the panel has to find an asset by
  // id, as seeding does, or where a result is to replace a clip.
  MediaAssetRef libraryItem(const std::string& id, ClipType type, double seconds = 4,
                            std::optional<std::string> folder = std::nullopt) {
    auto a = item(id, type, seconds, std::move(folder));
    vm->importMediaAsset(a, false);
    return a;
  }

  RecordingService* service = nullptr;
  GenerationViewState s;
};

// ---- Model state and reactions ----

TEST_F(GenerationPanelRulesTest, CatalogueNeedsEveryKindAndEnabledListsKeepCataloguePositions) {
  install({videoEntry("v", "V"), imageEntry("i", "I")});
  EXPECT_FALSE(R::catalogReady()) << "no audio model";
  install({videoEntry("v0", "V0"), videoEntry("v1", "V1"), videoEntry("v2", "V2"), videoEntry("v3", "V3"),
           imageEntry("i", "I"), audioEntry("a", "A", "tts")});
  EXPECT_TRUE(R::catalogReady());
  // The enabled list shrinks to v1 and v3, yet each keeps its catalogue position, 1 and 3. The
  // selected index in the view state counts in the full catalogue, so positions within the short
  // list would select the wrong model.
  ModelPreferences::shared().setDisabledIds({"v0", "v2"});
  std::vector<int64_t> indexes;
  for (const auto& m : R::enabledVideoModels()) indexes.push_back(m.index);
  EXPECT_EQ(indexes, (std::vector<int64_t>{1, 3}));

  s.selectedType = GenerationType::video;
  s.selectedVideoModelIndex = 2;
  EXPECT_EQ(R::currentModelId(s), "v2") << "a switched-off model stays current until normalised";
  // Normalising goes to the first model still enabled, v1 at position 1, and not to v3, the next
  // one after the switched-off v2.
  R::normalizeModelSelection(s);
  EXPECT_EQ(s.selectedVideoModelIndex, 1);
  ModelPreferences::shared().setDisabledIds({"v0", "v1", "v2", "v3"});
  // With no enabled video model left there is nothing to move to, so the index returns to 0.
  R::onDisabledIdsChanged(s);
  EXPECT_EQ(s.selectedVideoModelIndex, 0);
  s.selectedVideoModelIndex = 9;
  EXPECT_EQ(R::currentModelId(s), "v0") << "an index beyond the list falls back to the first model";
}

TEST_F(GenerationPanelRulesTest, PlaceholderCarriesTheMinimumLengthAndSecondsRound) {
  install({videoEntry("edit", "Edit", [](VideoCaps& c) { c.requiresSourceVideo = true; }), imageEntry("i", "I"),
           audioEntry("speech", "S", "narration", [](AudioCaps& c) { c.minPromptLength = 10; })});
  s.selectedType = GenerationType::audio;
  EXPECT_EQ(R::promptPlaceholder(s), "Text to speak (min 10 chars)");
  // Spaces, tabs and the non-breaking space count as blank, while line breaks do not: a prompt of
  // two newlines is not empty.
  EXPECT_TRUE(R::isPromptEmpty(" \t\u00a0"));
  EXPECT_FALSE(R::isPromptEmpty("\n\n"));

  s.selectedType = GenerationType::video;
  // The length of 4.5 seconds is what the last two rows below fall back to; it rounds to 5.
  s.sourceVideo = libraryItem("SRC", ClipType::video, 4.5);
  // The seconds come from the fourth and fifth values of the range, frames divided by frame rate:
  // 90 / 30 = 3, and 45 / 30 = 1.5, which rounds to 2. 10 / 30 would round to 0 and is lifted to
  // 1. A range counts only if its address is that of the source video.
  struct Row {
    const char* what;
    std::optional<TrimmedSource> trimmed;
    int64_t seconds;
  };
  const QUrl src = s.sourceVideo->url();
  const std::vector<Row> rows = {
      {"90 frames at 30", TrimmedSource{src, 30, 0, 90, 30}, 3},
      {"10 frames at 30 is at least 1", TrimmedSource{src, 1, 0, 10, 30}, 1},
      {"45 frames at 30 rounds away from zero", TrimmedSource{src, 0, 5, 45, 30}, 2},
      {"fps 0 counts as 1", TrimmedSource{src, 1, 0, 3, 0}, 3},
      {"another file's range", TrimmedSource{QUrl::fromLocalFile("/other"), 1, 0, 90, 30}, 5},
      {"no range", std::nullopt, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    vm->setPendingEditTrimmedSource(row.trimmed);
    EXPECT_EQ(R::effectiveVideoSeconds(s), row.seconds);
  }
  // Neither value has a whole-number equivalent, and converting them directly is undefined in C++,
  // so both have to be caught and give 0.
  EXPECT_EQ(R::roundedSeconds(std::nan("")), 0);
  EXPECT_EQ(R::roundedSeconds(INFINITY), 0);

  s.audioVideoSource = s.sourceVideo;
  // The span for audio stays fractional: 45 / 30 is 1.5 here, where the video rule above turns the
  // same range into 2.
  vm->setPendingEditTrimmedSource(TrimmedSource{src, 30, 0, 45, 30});
  EXPECT_DOUBLE_EQ(R::effectiveAudioVideoSpanSeconds(s), 1.5);
}

TEST_F(GenerationPanelRulesTest, ReactionsFollowTheKindAndModelAndStayQuietWhilePopulating) {
  install({videoEntry("t2v", "T2V", [](VideoCaps& c) { c.maxReferenceImages = 2; }),
           videoEntry("edit", "Edit", [](VideoCaps& c) { c.requiresSourceVideo = true; }),
           videoEntry("edit2", "Edit2", [](VideoCaps& c) { c.requiresSourceVideo = true; }), imageEntry("i", "I"),
           audioEntry("a", "A", "tts", [](AudioCaps& c) { c.defaultVoice = "Ann"; })});
  s.selectedType = GenerationType::video;
  s.selectedVideoModelIndex = 1;
  s.sourceVideo = item("SRC", ClipType::video);
  s.refImages = {item("I1", ClipType::image)};
  s.framesRefsMode = FramesRefsMode::reference;
  // Both models need a source video, so it is carried over. The image reference is dropped and the
  // frames mode goes back to its first and last frame setting.
  R::selectVideoModel(s, 2);
  EXPECT_TRUE(s.sourceVideo) << "the new model edits a source video too";
  EXPECT_TRUE(s.refImages.empty());
  EXPECT_EQ(s.framesRefsMode, FramesRefsMode::firstLast);
  R::selectVideoModel(s, 0);
  EXPECT_FALSE(s.sourceVideo);

  // While this flag is set, the state is being filled from a stored request. A reaction to the
  // kind change would wipe the frames just restored or put the default voice over a restored one.
  s.isPopulatingPanel = true;
  s.firstFrame = item("F", ClipType::image);
  R::selectType(s, GenerationType::audio);
  EXPECT_TRUE(s.firstFrame) << "populating: nothing but the kind changes";
  EXPECT_EQ(s.selectedVoice, "");
  s.isPopulatingPanel = false;
  // The state is already on audio, so it returns to video first. The next selection is then a real
  // change of kind, with the flag off.
  R::selectType(s, GenerationType::video);
  s.firstFrame = item("F", ClipType::image);
  // A default range is enough, because only its presence is checked afterwards.
  vm->setPendingEditTrimmedSource(TrimmedSource{});
  R::selectType(s, GenerationType::audio);
  EXPECT_FALSE(s.firstFrame);
  EXPECT_EQ(s.selectedVoice, "Ann");
  EXPECT_EQ(s.selectedAspectRatio, "16:9");
  EXPECT_FALSE(vm->pendingEditTrimmedSource());

  vm->setShowGenerationPanel(true);
  // Every pending edit value is set, so that closing has something to clear in each case. One left
  // behind would attach the next generation to a clip or folder the user has moved on from.
  vm->setPendingEditReplacementClipId("C");
  vm->setPendingEditAudioPlacement(PendingAudioPlacement{});
  vm->setPendingPanelSeed(PendingPanelSeed{item("X", ClipType::video), {}});
  s.editFolderId = "F";
  R::closePanel(s);
  EXPECT_FALSE(vm->pendingEditReplacementClipId() || vm->pendingEditTrimmedSource() ||
               vm->pendingEditAudioPlacement() || vm->pendingPanelSeed() || s.editFolderId);
  EXPECT_FALSE(vm->showGenerationPanel());
}

// ---- Pickers and settings ----

TEST_F(GenerationPanelRulesTest, SummaryTooltipAndChooserShapes) {
  install({videoEntry("v", "V",
                      [](VideoCaps& c) {
                        c.resolutions = std::vector<std::string>{"720p"};
                        c.aspectRatios = {"16:9"};
                      }),
           imageEntry("i", "I",
                      [](ImageCaps& c) {
                        c.resolutions = std::vector<std::string>{"1920x1080"};
                        c.qualities = std::vector<std::string>{"low", "high"};
                        c.aspectRatios = {"landscape_16_9"};
                      }),
           audioEntry("m1", "M1", "music", [](AudioCaps& c) { c.supportsInstrumental = true; }),
           audioEntry("m2", "M2", "music",
                      [](AudioCaps& c) {
                        c.supportsInstrumental = true;
                        c.durations = std::vector<int64_t>{10, 30};
                      })});
  // Both music models share one category, so the grouping has a single entry.
  EXPECT_EQ(R::enabledAudioModelsByCategory().size(), 1u);
  EXPECT_EQ(R::enabledAudioModelsByCategory().begin()->first, AudioModelConfig::Category::music);

  // The kind has not been set yet. The expected text with quality and image count shows that a
  // fresh view state is on images.
  s.selectedResolution = "1920x1080";
  s.selectedQuality = "high";
  s.selectedAspectRatio = "landscape_16_9";
  s.selectedNumImages = 2;
  EXPECT_EQ(R::settingsSummary(s), "Landscape 1080p · high · Landscape 16:9 · ×2");
  s.selectedType = GenerationType::video;
  s.selectedResolution = "720p";
  s.selectedDuration = 5;
  s.selectedAspectRatio = "16:9";
  EXPECT_EQ(R::settingsSummary(s), "720p · 5s · 16:9");
  s.selectedType = GenerationType::audio;
  // The first music model could be instrumental, but the option is off and there is no duration to
  // show. With no parts to join, the summary falls back to a plain label.
  EXPECT_EQ(R::settingsSummary(s), "Settings");
  s.selectedAudioModelIndex = 1;
  s.selectedAudioDuration = 30;
  s.instrumental = true;
  EXPECT_EQ(R::settingsSummary(s), "30s · Instrumental");

  s.selectedType = GenerationType::video;
  // The rate is the share of the price left without audio, so the saving is one minus the rate:
  // 0.8 gives 20%, and 0.625 gives 37.5%, shown as 38%.
  for (auto [factor, text] : std::vector<std::pair<double, std::string>>{
           {0.8, "Turn off to save 20% on generation cost."}, {0.625, "Turn off to save 38% on generation cost."}}) {
    auto entries = std::vector<CatalogEntry>{videoEntry("v", "V"), imageEntry("i", "I"), audioEntry("a", "A", "tts")};
    entries[0].audioDiscountRate = CatalogEntry::PriceTable{{"", factor}};
    install(entries);
    EXPECT_EQ(R::generateAudioTooltip(s), text);
  }
  auto entries = kBase;
  // The only rate is for 4k while the selected resolution is still 720p, so no percentage can be
  // quoted and the text names none.
  entries[0].audioDiscountRate = CatalogEntry::PriceTable{{"4k", 0.5}};
  install(entries);
  EXPECT_EQ(R::generateAudioTooltip(s), "Turn off to skip audio generation.");

  using Shape = R::ChooserShape;
  // Up to five options fit a segmented control. Six make a grid of three columns and seven one of
  // five.
  EXPECT_EQ(R::chooserShape(5, std::nullopt, 192), (Shape{Shape::Kind::segmented, 0}));
  EXPECT_EQ(R::chooserShape(6, std::nullopt, 192), (Shape{Shape::Kind::chipGrid, 3}));
  EXPECT_EQ(R::chooserShape(7, std::nullopt, 192), (Shape{Shape::Kind::chipGrid, 5}));
  // With a width of 78 given, even a single option gets a grid. Three such widths take 234 of the
  // 242 available, hence three columns.
  EXPECT_EQ(R::chooserShape(1, 78.0, 242), (Shape{Shape::Kind::chipGrid, 3}));
}

// ---- References ----

TEST_F(GenerationPanelRulesTest, TagsCountersAndRefusalsOfTheReferenceGrid) {
  // The three models differ in how they limit references: R2V per kind only, Capped per kind and
  // with a total of 4 but no videos, All with each kind and a total of 7.
  auto entries = std::vector<CatalogEntry>{
      videoEntry("r2v", "R2V",
                 [](VideoCaps& c) {
                   c.maxReferenceImages = 4;
                   c.maxReferenceVideos = 2;
                   c.referenceTagNoun = "Image";
                 }),
      videoEntry("capped", "Capped",
                 [](VideoCaps& c) {
                   c.maxReferenceImages = 3;
                   c.maxReferenceAudios = 1;
                   c.maxTotalReferences = 4;
                 }),
      videoEntry("all", "All",
                 [](VideoCaps& c) {
                   c.maxReferenceImages = 4;
                   c.maxReferenceVideos = 2;
                   c.maxReferenceAudios = 2;
                   c.maxTotalReferences = 7;
                 }),
      imageEntry("i", "I"), audioEntry("a", "A", "tts")};
  install(entries);
  s.selectedType = GenerationType::video;
  auto v1 = item("V1", ClipType::video), v2 = item("V2", ClipType::video), i1 = item("I1", ClipType::image);
  // Tags are numbered within each kind, so the image added third is still @Image1.
  for (const auto& a : {v1, v2, i1}) R::addRefAsset(s, a);
  std::vector<std::string> tags;
  for (const auto& c : R::allRefCardItems(s)) tags.push_back(c.tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"@Video1", "@Video2", "@Image1"}));
  // R2V has no total of its own, and the counter sets all three references against 4, its image
  // limit, not against the 4 + 2 that the two kinds allow together.
  EXPECT_EQ(R::refCounterLabel(s), "3/4");
  R::removeRef(s, ClipType::video, "V1");
  EXPECT_EQ(R::allRefCardItems(s).front().tag, "@Video1") << "positions renumber";

  // The image is still in its pool after the video was removed, so adding it again is refused.
  R::addRefAsset(s, i1);
  EXPECT_EQ(s.dropError, "I1.name is already a reference");
  // Text can never be a reference, so the message lists the accepted kinds. Audio is a reference
  // kind that R2V allows none of, so the refusal below comes from the limit of 0.
  R::addRefAsset(s, item("T", ClipType::text));
  EXPECT_EQ(s.dropError, "R2V only accepts video and image references.");
  R::addRefAsset(s, item("A1", ClipType::audio));
  EXPECT_EQ(s.dropError, "R2V accepts at most 0 audio references");

  R::resetRefPools(s);
  // The fifth image goes over the limit of 4: it is left out with a message and the first four
  // stay.
  for (int n = 0; n < 5; ++n) R::addRefAsset(s, item("P" + std::to_string(n), ClipType::image));
  EXPECT_EQ(s.refImages.size(), 4u);
  EXPECT_EQ(s.dropError, "R2V accepts at most 4 image references");
  EXPECT_TRUE(R::isRefCapReached(s) == false) << "videos still have room";

  s.selectedVideoModelIndex = 2;
  s.refImages = {i1, item("I2", ClipType::image)};
  s.refVideos = {v1};
  // The per-kind figures cover the kinds the model accepts, present or not: audio shows as 0 here,
  // while Capped, which takes no videos, leaves the video figure out.
  EXPECT_EQ(R::refCounterLabel(s), "3/7 · 1 vid · 0 aud · 2 img");
  s.selectedVideoModelIndex = 1;
  s.refVideos.clear();
  EXPECT_EQ(R::refCounterLabel(s), "2/4 · 0 aud · 2 img");
  // Assigning the pools directly bypasses the limits that addRefAsset applies, so two audios get
  // in where one is allowed. With the two images that makes 4, the total for Capped.
  s.refAudios = {item("A1", ClipType::audio), item("A2", ClipType::audio)};
  EXPECT_TRUE(R::isRefCapReached(s));
}

TEST_F(GenerationPanelRulesTest, DropMessageIsReplacedAndClearsThreeSecondsAfterTheLatest) {
  install(kBase);
  int changes = 0;
  s.changed = [&] { ++changes; };
  R::flashDropError(s, "first");
  QTest::qWait(500);
  R::flashDropError(s, "second");
  EXPECT_EQ(s.dropError, "second");
  // The first wait has at most 2.5 s left; a restarted one more, unless the
  // check itself is held up longer than 0.4 s on a loaded machine.
  EXPECT_GT(s.dropErrorTask.remainingTime(), 2600) << "the wait restarts with the newer message";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !s.dropError; }, 4000));
  // The callback runs once, when the message disappears. Showing a message does not call it, and
  // the replaced first wait must not fire as well.
  EXPECT_EQ(changes, 1);

  s.selectedType = GenerationType::image;
  // A mixed drop is not refused as a whole: both images are taken, and the video only causes the
  // message.
  R::dropOnImageStrip(s, {item("I1", ClipType::image), item("V", ClipType::video), item("I2", ClipType::image)});
  EXPECT_EQ(s.imageReferences.size(), 2u);
  EXPECT_EQ(s.dropError, "Drop image here.");
  // Cleared so that the message checked below has to come from the slot and not from the strip.
  s.dropError.reset();
  std::vector<std::string> slotted;
  R::dropOnSlot(s, ClipType::image, {item("I1", ClipType::image), item("V", ClipType::video), item("I2", ClipType::image)},
                [&](const MediaAssetRef& a) { slotted.push_back(a->id()); });
  EXPECT_EQ(slotted, (std::vector<std::string>{"I1", "I2"}));
  EXPECT_EQ(s.dropError, "Drop image here.");
}

// ---- Mentions ----

TEST_F(GenerationPanelRulesTest, MentionsNarrowInsertAndRouteKeys) {
  auto entries = kBase;
  std::get<VideoCaps>(entries[0].uiCapabilities).maxReferenceImages = 2;
  std::get<VideoCaps>(entries[0].uiCapabilities).referenceTagNoun = "Image";
  install(entries);
  s.selectedType = GenerationType::video;
  R::updateRefMentionQuery(s, "@");
  EXPECT_FALSE(s.refMentionQuery) << "no references, no list";
  // With the list closed the key is not consumed, so Return keeps its normal effect in the editor.
  EXPECT_FALSE(R::handleMentionKey(s, R::MentionKey::returnKey));

  s.refVideos = {item("V1", ClipType::video), item("V2", ClipType::video)};
  s.refAudios = {item("A1", ClipType::audio)};
  s.refImages = {item("I1", ClipType::image), item("I2", ClipType::image)};
  auto labels = [](const std::vector<generation::RefTag>& tags) {
    std::vector<std::string> out;
    for (const auto& t : tags) out.push_back(t.label);
    return out;
  };
  // Tags come as videos, audios, then images, and the highlighted index counts in this order.
  EXPECT_EQ(labels(R::availableRefTags(s)), (std::vector<std::string>{"Video1", "Video2", "Audio1", "Image1", "Image2"}));
  struct Query {
    std::string text;
    std::optional<std::string> query;
    std::vector<std::string> matches;
  };
  // The text after the @ matches anywhere in a label and in either case, so "deo" finds the videos
  // and "2" the second of each kind. The @ must open the text or follow white space, which rules
  // out "mail@Vid", and a space after the query closes the list.
  const std::vector<Query> queries = {
      {"a @IMAGE", "IMAGE", {"Image1", "Image2"}},
      {"@2", "2", {"Video2", "Image2"}},
      {"x\n@deo", "deo", {"Video1", "Video2"}},
      {"mail@Vid", std::nullopt, {}},
      {"@Vid ", std::nullopt, {}},
  };
  for (const Query& q : queries) {
    SCOPED_TRACE(q.text);
    R::updateRefMentionQuery(s, q.text);
    EXPECT_EQ(s.refMentionQuery, q.query);
    if (q.query) EXPECT_EQ(labels(R::matchedRefTags(s)), q.matches);
  }

  R::updateRefMentionQuery(s, "@");
  // At the first entry the key changes nothing but is still consumed, so the text cursor does not
  // move while the list is open.
  EXPECT_TRUE(R::handleMentionKey(s, R::MentionKey::up));
  EXPECT_EQ(s.highlightedMentionIndex, 0);
  // Seven steps over five tags stop at the last one, index 4, and do not wrap round.
  for (int n = 0; n < 7; ++n) R::handleMentionKey(s, R::MentionKey::down);
  EXPECT_EQ(s.highlightedMentionIndex, 4);
  EXPECT_FALSE(R::handleMentionKey(s, R::MentionKey::other));
  R::updateRefMentionQuery(s, "@zz");
  EXPECT_FALSE(R::handleMentionKey(s, R::MentionKey::returnKey)) << "an empty list lets Return reach the editor";
  EXPECT_TRUE(R::handleMentionKey(s, R::MentionKey::escape));
  EXPECT_FALSE(s.refMentionQuery);

  // The tag replaces the text from the last @ onwards, so the one inside "x@y" is left alone. A
  // prompt without any @ gets the tag appended.
  for (auto [prompt, label, result] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"mix @au", "Audio1", "mix @Audio1 "}, {"x@y @Vi", "Video1", "x@y @Video1 "}, {"plain", "Image1", "plain@Image1 "}}) {
    s.prompt = prompt;
    R::pickRefTag(s, {label, ""});
    EXPECT_EQ(s.prompt, result);
    R::updateRefMentionQuery(s, s.prompt);
    EXPECT_FALSE(s.refMentionQuery) << "the space after the tag keeps the list closed";
  }
}

// ---- Request ----

TEST_F(GenerationPanelRulesTest, ImageCountEstimateAndCostTexts) {
  auto entries = std::vector<CatalogEntry>{videoEntry("v", "V", [](VideoCaps& c) { c.resolutions = std::vector<std::string>{"720p", "1080p"}; }),
                                           imageEntry("i", "I", [](ImageCaps& c) { c.maxImages = 8; }),
                                           audioEntry("score", "Score", "sfx", [](AudioCaps& c) { c.inputs = std::vector<std::string>{"video"}; })};
  // 1080p has no price of its own and is charged at 1.5 a second: 5 seconds make 7.5, estimated as
  // 8 credits. Without audio the 0.5 rate gives 3.75, estimated as 4.
  entries[0].creditsPerSecond = CatalogEntry::PriceTable{{"720p", 2}, {"", 1.5}};
  entries[0].audioDiscountRate = CatalogEntry::PriceTable{{"", 0.5}};
  install(entries);
  s.selectedNumImages = 6;
  // The model allows eight images, but the panel stops at four, and the request record has to
  // carry the same number.
  EXPECT_EQ(R::imageCount(s), 4);
  EXPECT_EQ(R::requestRecord(s, 0).numImages, 4);

  s.selectedType = GenerationType::video;
  s.selectedResolution = "1080p";
  s.selectedDuration = 5;
  EXPECT_EQ(R::estimatedCost(s), 8);
  s.generateAudio = false;
  EXPECT_EQ(R::estimatedCost(s), 4);
  s.generateAudio = true;
  s.prompt = "a cat";

  struct Row {
    std::optional<int64_t> budget;
    int64_t spent;
    std::optional<int64_t> estimate;
    bool red;
    std::string help;
  };
  // What remains is budget minus spent, never below 0: 10 - 12 shows as 0. An estimate equal to
  // the remainder, 6 of 10 - 4, is still affordable. Without a budget or an estimate nothing can
  // be short.
  const std::vector<Row> rows = {
      {10, 12, 3, true, "3 credits needed. Only 0 remaining."},
      {10, 4, 6, false, "6 credits. 0 credits remaining after this generation."},
      {std::nullopt, 0, 6, false, "6 credits estimated. Actual billing may differ."},
      {10, 4, std::nullopt, false, "Estimated cost. Actual billing may differ slightly."},
  };
  for (const Row& row : rows) {
    R::AccountFacts account{true, row.budget, row.spent};
    EXPECT_EQ(R::costIsShort(row.estimate, account), row.red);
    EXPECT_EQ(R::costHelpText(row.estimate, account), row.help);
  }
  // The estimate is 8 again. With 10 - 5 = 5 left it cannot be submitted, with 10 - 2 = 8 it just
  // can.
  EXPECT_FALSE(R::canSubmit(s, {true, 10, 5}));
  EXPECT_TRUE(R::canSubmit(s, {true, 10, 2}));

  s.selectedType = GenerationType::audio;
  EXPECT_EQ(R::estimatedCost(s), std::nullopt);
  EXPECT_FALSE(R::canSubmit(s, {}));
  // The model takes only a video as input and none is set. Submitting then explains what is
  // missing and sends nothing.
  EXPECT_EQ(R::submitGeneration(s), std::nullopt);
  EXPECT_EQ(s.dropError, "Drop a video to score.");
  EXPECT_TRUE(service->sent.empty());
}

TEST_F(GenerationPanelRulesTest, SubmissionFilesResultsAndClearsThePanel) {
  install({videoEntry("r2v", "R2V",
                      [](VideoCaps& c) {
                        c.supportsFirstFrame = true;
                        c.maxReferenceVideos = 1;
                        c.maxReferenceAudios = 1;
                      }),
           imageEntry("i", "I"), audioEntry("music", "Music", "music"), audioEntry("talk", "Talk", "tts")});
  s.selectedType = GenerationType::video;
  s.prompt = "a cat";
  // Two of the three references are in folder A and only the audio is in B, so the result shows
  // that position decides, not the majority or the first.
  s.firstFrame = libraryItem("F", ClipType::image, 0, "A");
  s.refVideos = {libraryItem("RV", ClipType::video, 2, "A")};
  s.refAudios = {libraryItem("RA", ClipType::audio, 2, "B")};
  ASSERT_TRUE(R::submitGeneration(s));
  ASSERT_EQ(service->sent.size(), 1u);
  EXPECT_EQ(service->sent[0].request.folderId, "B") << "the folder of the last reference";
  EXPECT_EQ(service->sent[0].request.fileExtension, "mp4");
  EXPECT_TRUE(s.prompt.empty());
  EXPECT_FALSE(s.firstFrame);
  EXPECT_TRUE(s.refAudios.empty());

  s.selectedType = GenerationType::audio;
  // The length of a result is not known in advance, so the placeholder gets one by category: 60
  // seconds for music, 10 for speech.
  for (auto [index, seconds] : std::vector<std::pair<int64_t, double>>{{0, 60}, {1, 10}}) {
    s.selectedAudioModelIndex = index;
    // Set again in each round, because a successful submission empties the prompt.
    s.prompt = "something to say";
    ASSERT_TRUE(R::submitGeneration(s));
    EXPECT_DOUBLE_EQ(service->sent.back().request.placeholderDuration, seconds);
  }
}

TEST_F(GenerationPanelRulesTest, TrimmedEditResultArrivingTwiceReplacesTheClipOnce) {
  install({videoEntry("edit", "Edit",
                      [](VideoCaps& c) {
                        c.requiresSourceVideo = true;
                        // With no durations to choose from, the length follows the source.
                        c.durations.clear();
                      }),
           imageEntry("i", "I"), audioEntry("a", "A", "tts")});
  MediaAssetRef source = libraryItem("SRC", ClipType::video, 10);
  Clip c = testing::clip("C", 0, 60, "SRC");
  c.trimStartFrame = 30;
  testing::load(*vm, {testing::timelineNamed("T", "Main", {testing::track(ClipType::video, {c})})});
  GenerationInput stored;
  stored.model = "edit";
  // For a model that edits a video, the id stored in this list is that of the source video, which
  // seeding puts back in its place.
  stored.imageURLAssetIds = std::vector<std::string>{"SRC"};
  vm->setPendingEditReplacementClipId("C");
  // The range matches the clip: 30 frames trimmed off the start and 60 used, which is 2 of the
  // source's 10 seconds.
  vm->setPendingEditTrimmedSource(TrimmedSource{source->url(), 30, 0, 60, 30});
  vm->setPendingPanelSeed(PendingPanelSeed{source, stored});
  // The panel takes the pending seed as it appears, so the seed and the edit values have to be set
  // before this call.
  R::onAppear(s);
  ASSERT_EQ(s.sourceVideo, source);
  EXPECT_EQ(R::effectiveVideoSeconds(s), 2);
  ASSERT_TRUE(R::submitGeneration(s));
  // The submission marks the clip as waiting for a result and clears the pending edit values, so a
  // later submission cannot target the same clip by accident.
  EXPECT_TRUE(vm->pendingReplacements().count("C"));
  EXPECT_FALSE(vm->pendingEditReplacementClipId() || vm->pendingEditTrimmedSource());
  ASSERT_EQ(service->sent.size(), 1u);
  EXPECT_DOUBLE_EQ(service->sent[0].request.placeholderDuration, 2);

  auto first = libraryItem("OUT1", ClipType::video), second = libraryItem("OUT2", ClipType::video);
  service->sent[0].onComplete(first);
  // The first result has used up the clip's pending replacement, so the second one finds nothing
  // to replace and the clip keeps OUT1.
  service->sent[0].onComplete(second);
  const Clip after = vm->activeTimeline().tracks[0].clips[0];
  EXPECT_EQ(after.mediaRef, "OUT1");
  // The result contains only the trimmed range. Keeping the old trim of 30 frames would cut into
  // it a second time.
  EXPECT_EQ(after.trimStartFrame, 0);
  EXPECT_TRUE(vm->pendingReplacements().empty());
  testing::endTurn();
  // A single undo brings the source back, so the replacement has to be one undo step.
  ASSERT_TRUE(undo.undo());
  EXPECT_EQ(vm->activeTimeline().tracks[0].clips[0].mediaRef, "SRC");
}

// ---- Seeding ----

TEST_F(GenerationPanelRulesTest, SeedsRestoreThePanelAndResetsKeepSettingsWithinTheModel) {
  install({videoEntry("ff", "FF",
                      [](VideoCaps& c) {
                        c.supportsFirstFrame = true;
                        c.supportsLastFrame = true;
                      }),
           imageEntry("img", "Img",
                      [](ImageCaps& c) {
                        c.qualities = std::vector<std::string>{"low", "medium", "high"};
                        c.aspectRatios = {"1:1", "4:3"};
                      }),
           audioEntry("a", "A", "tts")});
  MediaAssetRef seedAsset = libraryItem("SEED", ClipType::video, 4, "F1");
  GenerationInput unknown;
  // A seed whose model is not in the catalogue changes nothing in the panel but is still used up,
  // so it does not come back the next time.
  unknown.model = "gone";
  unknown.prompt = "x";
  vm->setPendingPanelSeed(PendingPanelSeed{seedAsset, unknown});
  R::consumePendingPanelSeed(s);
  EXPECT_EQ(s.prompt, "");
  EXPECT_FALSE(vm->pendingPanelSeed());

  MediaAssetRef b = libraryItem("B", ClipType::image);
  GenerationInput video;
  video.model = "ff";
  video.prompt = "waves";
  // The first id no longer resolves. The remaining asset moves up to become the first frame, and
  // the last frame stays empty.
  video.imageURLAssetIds = std::vector<std::string>{"DELETED", "B"};
  video.generateAudio = false;
  R::populatePanel(s, seedAsset, video);
  EXPECT_TRUE(s.isPopulatingPanel);
  EXPECT_EQ(s.selectedType, GenerationType::video);
  EXPECT_EQ(s.firstFrame, b);
  EXPECT_FALSE(s.lastFrame);
  EXPECT_FALSE(s.generateAudio);
  EXPECT_EQ(s.editFolderId, "F1");
  // The flag is still set when populatePanel returns and is cleared later from the event loop, so
  // the reactions to the restored values are over before normal handling resumes.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !s.isPopulatingPanel; }, 10000));
  EXPECT_FALSE(s.generateAudio) << "the restored choice survives the end of seeding";

  GenerationInput image;
  image.model = "img";
  // None of the three values fits the model: the quality becomes "high", the ratio the first one
  // offered, and the count of 0 is raised to 1.
  image.quality = "ultra";
  image.aspectRatio = "21:9";
  image.numImages = 0;
  R::populatePanel(s, seedAsset, image);
  EXPECT_EQ(s.selectedQuality, "high");
  EXPECT_EQ(s.selectedAspectRatio, "1:1");
  EXPECT_EQ(s.selectedNumImages, 1);
  // Lets the event loop clear the populating flag. With it still set, the change of kind would
  // leave the aspect ratio alone.
  QTest::qWait(1);
  R::selectType(s, GenerationType::audio);
  EXPECT_EQ(s.selectedAspectRatio, "16:9");
}

// ---- Sizing ----

TEST_F(GenerationPanelRulesTest, PromptSizingClampsAndStoresWhatTheDragShowed) {
  s.promptExtra = 500;
  s.maxPanelHeight = 400;
  EXPECT_EQ(R::promptHeight(s), 40) << "not measured yet";
  s.measuredPanelHeight = 240;
  s.measuredPromptHeight = 40;
  // The panel without its prompt takes 240 - 40 = 200. From 400, less a margin of 12, that part
  // and the prompt's base height of 40, 148 remain.
  EXPECT_EQ(R::maxPromptExtra(s), 400 - 12 - 200 - 40);
  EXPECT_EQ(R::promptHeight(s), 188) << "a stored extra too large is clamped";
  // A drag starts from the extra height on screen, 148, and not from the stored 500, so ending it
  // without movement stores 148.
  R::dragHandle(s, 0);
  R::endHandleDrag(s);
  EXPECT_EQ(s.promptExtra, 148);
  EXPECT_EQ(R::storedPromptExtra(), 148);
  R::dragHandle(s, 100);
  // Each offset counts from the start of the drag and a positive one shrinks the prompt: 148 - 120
  // = 28. Adding up both offsets would shrink it to nothing.
  R::dragHandle(s, 120);
  EXPECT_EQ(s.liveExtra, 28);
  R::endHandleDrag(s);
  EXPECT_EQ(R::storedPromptExtra(), 28);
  EXPECT_FALSE(s.liveExtra || s.dragStartExtra);
  // A negative limit leaves no room for extra height, so the extra becomes 0 and the prompt keeps
  // its base height.
  s.maxPanelHeight = -5;
  EXPECT_EQ(R::promptHeight(s), 40);
}

}  // namespace
}  // namespace tremvalo
