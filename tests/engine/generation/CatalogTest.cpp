// The catalogue records, the model checks and labels, credit estimates,
// job parameters as bytes, the AI-edit availability rules and the
// submitter's refusals, against catalogues installed in-process.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/models/MediaAsset.h"
#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/json/JsonWriter.h"
#include "engine/generation/CostEstimator.h"
#include "engine/generation/GenerationParams.h"
#include "engine/generation/ModelPreferences.h"
#include "session/editor/EditorViewModel.h"
#include "session/generation/EditAction.h"
#include "session/generation/EditSubmitter.h"
#include "support/CatalogEntries.h"

namespace tremvalo {
namespace {

using namespace tremvalo::testing;

// The parse result is dereferenced unchecked, so the text must be valid JSON; it is meant for the
// literals in these tests.
Json parsed(const std::string& text) { return *json::parse(text); }

// The base that the rows below change one part at a time. It carries no pricing key, so the first
// check can expect all four price fields to be unset.
const char* kImageEntry = R"({"id":"img","kind":"image","displayName":"Image","allowedEndpoints":["a"],
  "responseShape":"images","uiCapabilities":{"aspectRatios":["1:1"],"supportsImageReference":true,"maxImages":4}})";

TEST(CatalogEntryTest, ReadsAndRefusesEntriesKeyByKey) {
  auto image = decodeCatalogEntry(parsed(kImageEntry));
  // This must be an ASSERT: the lines after it dereference the result, which holds no entry when
  // reading fails.
  ASSERT_TRUE(image) << image.error().key;
  EXPECT_TRUE(std::holds_alternative<ImageCaps>(image->uiCapabilities));
  EXPECT_FALSE(image->creditsPerSecond || image->creditsPerImage || image->audioPricing || image->creditsPerSecondUpscale);

  struct Row {
    const char* change;  // merged over the image entry
    const char* key;     // where reading stops; empty: it reads
    const char* message = "";
  };
  // The second row puts a video's capabilities under an image's kind. The kind decides which keys
  // are looked for, so reading passes the empty "aspectRatios" and stops at
  // "supportsImageReference", which the video shape lacks. A null price reads as an absent one,
  // while "rate" does not stand in for the missing "price" of a flat tariff.
  const Row rows[] = {
      {R"({"kind":"Image"})", "kind"},
      {R"({"uiCapabilities":{"durations":[5],"aspectRatios":[],"supportsFirstFrame":true,"supportsLastFrame":true,
          "maxReferenceImages":1,"maxReferenceVideos":0,"maxReferenceAudios":0,"framesAndReferencesExclusive":false,
          "referenceTagNoun":"x","requiresSourceVideo":false,"requiresReferenceImage":false}})",
       "uiCapabilities.supportsImageReference"},
      {R"({"creditsPerSecond":null})", ""},
      {R"({"audioPricing":{"mode":"flat","price":3}})", ""},
      {R"({"audioPricing":{"mode":"flat","rate":3}})", "audioPricing.price"},
      {R"({"audioPricing":{"mode":"perMinute","rate":3}})", "audioPricing.mode", "Unknown audio pricing mode"},
      {R"({"displayName":7})", "displayName"},
      {R"({"responseShape":"image"})", "responseShape"},
  };
  for (const Row& row : rows) {
    Json entry = parsed(kImageEntry);
    const Json change = parsed(row.change);
    // Whole top-level values are replaced here, not merged. With merge_patch the second row would
    // keep the image's own "supportsImageReference" and no longer fail there, and the null in the
    // third row would delete the key instead of putting a null before the reader.
    for (const auto& [key, value] : change.items()) entry[key] = value;
    auto read = decodeCatalogEntry(entry);
    // Rows that read end here, because a successful result has no error to look into.
    if (std::string(row.key).empty()) {
      EXPECT_TRUE(read) << row.change;
      continue;
    }
    ASSERT_FALSE(read) << row.change;
    EXPECT_EQ(read.error().key, row.key) << row.change;
    // A row without a message has the default empty text, so its first character is the terminator
    // and the wording is not compared.
    if (*row.message) EXPECT_EQ(read.error().message, row.message);
  }
  Json flat = parsed(kImageEntry);
  flat.merge_patch(parsed(R"({"audioPricing":{"mode":"flat","price":3}})"));
  EXPECT_EQ(decodeCatalogEntry(flat)->audioPricing->amount, 3);

  // merge_patch suits this case since the image's leftover keys do no harm to it. The count "1" is
  // a string where a number belongs: it is refused rather than converted, and the error gives the
  // nested key with its dotted path.
  Json video = parsed(kImageEntry);
  video.merge_patch(parsed(R"({"kind":"video","uiCapabilities":{"durations":[5],"aspectRatios":[],
      "supportsFirstFrame":true,"supportsLastFrame":true,"maxReferenceImages":"1","maxReferenceVideos":0,
      "maxReferenceAudios":0,"framesAndReferencesExclusive":false,"referenceTagNoun":"x","requiresSourceVideo":false,
      "requiresReferenceImage":false}})"));
  EXPECT_EQ(decodeCatalogEntry(video).error().key, "uiCapabilities.maxReferenceImages");
}

// The checks before the install rely on no catalogue being in place, so one left behind by another
// test in the same process would break them. With nothing installed a lookup falls back to the id,
// and a cost is unknown rather than zero.
TEST(CatalogEntryTest, AnEmptyCatalogueNamesModelsByTheirIds) {
  EXPECT_EQ(ModelRegistry::displayName("kling-2"), "kling-2");
  EXPECT_EQ(ModelRegistry::displayName(""), "");
  GenerationInput input;
  input.model = "kling-2";
  EXPECT_EQ(CostEstimator::cost(input), std::nullopt);
  EXPECT_FALSE(ImageModelConfig::nanoBananaPro());
  EXPECT_TRUE(UpscaleModelConfig::allIds().empty());
  InstalledCatalog installed({videoEntry("v", "Veo")});
  EXPECT_EQ(ModelRegistry::displayName("v"), "Veo");
}

TEST(ModelChecksTest, RefusalsNameTheModelAndTheFirstFailingRule) {
  // The configurations are built by hand and their caps copied out of the entry, so single limits
  // can be changed between checks without installing a catalogue. The changes pile up: each check
  // also runs under what the earlier ones set, unless it is reset.
  AudioModelConfig audio{audioEntry("a", "Sonic", "music"), {}};
  audio.caps = std::get<AudioCaps>(audio.entry.uiCapabilities);
  struct SpanRow {
    double seconds;
    std::optional<std::string> message;
  };
  // The length is rounded to whole seconds before it is compared, halves going up: 0.4 becomes 0
  // and fails the minimum of 1, 0.5 becomes 1 and passes. At the other end 600.4 becomes 600 and
  // passes, 600.5 becomes 601 and fails. The message shows the rounded number.
  for (const SpanRow& row : {SpanRow{0.4, "Sonic needs at least 1s of video (selection is 0s)."}, SpanRow{0.5, {}},
                             SpanRow{600.4, {}}, SpanRow{600.5, "Sonic accepts at most 600s of video (selection is 601s)."}})
    EXPECT_EQ(audio.validate(row.seconds), row.message) << row.seconds;

  audio.caps.minPromptLength = 1;
  // Spaces around the prompt are not counted, so three of them give a length of 0, below the
  // minimum of 1.
  EXPECT_EQ(audio.validate(AudioGenerationParams{"   "}), "Sonic requires prompt ≥ 1 characters (got 0).");
  EXPECT_EQ(audio.validate(AudioGenerationParams{"\n"}), std::nullopt) << "a line break counts";
  // Seven voices are one more than the message spells out: it lists six and ends with an ellipsis.
  audio.caps.voices = std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"};
  AudioGenerationParams voiced{"hi"};
  voiced.voice = "z";
  EXPECT_EQ(audio.validate(voiced), "Sonic does not support voice 'z'. Valid: a, b, c, d, e, f, ….");
  // The voice "z" is still set, so the voice list has to go before validation can reach the
  // duration. A duration list that is present but empty refuses 30 and leaves nothing to name
  // after "Valid:".
  audio.caps.voices.reset();
  audio.caps.durations = std::vector<int64_t>{};
  voiced.durationSeconds = 30;
  EXPECT_EQ(audio.validate(voiced), "Sonic does not support duration '30s'. Valid: .");

  VideoModelConfig video{videoEntry("v", "Veo"), {}};
  video.caps = std::get<VideoCaps>(video.entry.uiCapabilities);
  EXPECT_EQ(video.validate(12, "16:9", std::nullopt), "Veo does not support duration '12s'. Valid: 5s, 10s.");
  // For video an empty duration list means no restriction, unlike the audio case above: 12 seconds
  // was refused a moment ago and now passes, so the resolution is the first rule to fail.
  video.caps.durations.clear();
  video.caps.resolutions = std::vector<std::string>{"720p", "1080p"};
  EXPECT_EQ(video.validate(12, "16:9", "8k"), "Veo does not support resolution '8k'. Valid: 720p, 1080p.");

  ImageModelConfig image{imageEntry("i", "Nano"), {}};
  image.caps = std::get<ImageCaps>(image.entry.uiCapabilities);
  // The last two arguments are the number of references and the number of images wanted. Nine
  // images would be refused as well, so this also pins that references are checked first.
  image.caps.supportsImageReference = false;
  EXPECT_EQ(image.validate("1:1", std::nullopt, std::nullopt, 1, 9), "Nano does not accept reference images.");
  // The model's own maximum is held between 1 and 4: 10 is cut to 4, so 5 images fail, and 0 is
  // raised to 1, which also turns the noun singular.
  image.caps.maxImages = 10;
  EXPECT_EQ(image.validate("1:1", std::nullopt, std::nullopt, 0, 5), "Nano supports 1…4 images per request (got 5).");
  image.caps.maxImages = 0;
  EXPECT_EQ(image.validate("1:1", std::nullopt, std::nullopt, 0, 0), "Nano supports 1…1 image per request (got 0).");
}

TEST(ModelChecksTest, ResolutionAndAspectLabels) {
  // The "x" may be of either case. A side pair without a known size name keeps just its
  // orientation, as 1536x1024 does, and text that is not exactly two numbers, such as "2K" or
  // "1920x1080x2", comes back unchanged.
  for (const auto& [id, label] : std::vector<std::pair<std::string, std::string>>{
           {"1920x1080", "Landscape 1080p"}, {"1080X1920", "Portrait 1080p"}, {"2048x2048", "Square"},
           {"1536x1024", "Landscape"}, {"3840x2160", "Landscape 4K"}, {"1280x720", "Landscape 1280p"},
           {"2K", "2K"}, {"1920x1080x2", "1920x1080x2"}})
    EXPECT_EQ(ImageModelConfig::resolutionDisplayLabel(id), label) << id;
  // Underscores part the words, and two numbers in a row are joined by a colon: "landscape_16_9"
  // gives "Landscape 16:9". An id of nothing but underscores has no words to show and is returned
  // as it is.
  for (const auto& [id, label] : std::vector<std::pair<std::string, std::string>>{
           {"16:9", "16:9"}, {"landscape_16_9", "Landscape 16:9"}, {"square_hd", "Square HD"},
           {"portrait_4_3", "Portrait 4:3"}, {"16_9", "16:9"}, {"auto", "Auto"}, {"___", "___"}})
    EXPECT_EQ(ImageModelConfig::aspectRatioDisplayLabel(id), label) << id;
}

TEST(ModelPreferencesTest, SwitchedOffModelsAreReadOnceAndNeverWrittenBack) {
  QTemporaryDir dir;
  const QString file = dir.filePath("preferences.json");
  {
    // The block ends this object's life before the file is opened again, so the checks below read
    // what was stored and not what this object holds in memory.
    UserDefaults stored(file);
    stored.setStringArray("disabledModelIds", {"veo", "kling"});
  }
  UserDefaults defaults(file);
  ModelPreferences preferences(defaults);
  EXPECT_EQ(preferences.disabledIds(), (std::set<std::string>{"kling", "veo"}));
  int changes = 0;
  // Connected after construction, so the first reading of the stored ids is not counted.
  QObject::connect(&preferences, &ModelPreferences::disabledIdsChanged, [&] { ++changes; });
  preferences.setDisabledIds({"veo"});
  preferences.setDisabledIds({"veo"});
  EXPECT_EQ(changes, 1) << "an unchanged set tells nobody";
  // A fresh object reads the file here. The list is compared in its stored order, and it still
  // holds "kling", which the set in memory has dropped.
  EXPECT_EQ(UserDefaults(file).stringArrayForKey("disabledModelIds"), (QStringList{"veo", "kling"}))
      << "the program never writes the key";

  UserDefaults other(dir.filePath("other.json"));
  other.setString("disabledModelIds", "veo");
  EXPECT_TRUE(ModelPreferences(other).disabledIds().empty()) << "only an array of strings counts";
}

TEST(CostEstimatorTest, EstimatesRoundUpAndFormatInUkrainian) {
  CatalogEntry video = videoEntry("v", "Veo");
  video.creditsPerSecond = CatalogEntry::PriceTable{{"", 2.5}};
  video.audioDiscountRate = CatalogEntry::PriceTable{{"", 0.5}};
  CatalogEntry absurd = videoEntry("x", "Absurd");
  absurd.creditsPerSecond = CatalogEntry::PriceTable{{"", 1e300}};
  CatalogEntry upscale = upscaleEntry("u", "Up");
  InstalledCatalog installed({video, absurd, upscale});
  GenerationInput input;
  input.model = "v";
  input.duration = 5;
  // 5 seconds at 2.5 credits make 12.5, rounded up to 13. Without sound the rate of 0.5 is
  // multiplied in: 6.25, rounded up to 7.
  EXPECT_EQ(CostEstimator::cost(input), 13);
  input.generateAudio = false;
  EXPECT_EQ(CostEstimator::cost(input), 7);
  // A length of zero gives no estimate at all, which callers must keep apart from a cost of 0.
  input.duration = 0;
  EXPECT_EQ(CostEstimator::cost(input), std::nullopt);
  input.model = "x";
  // The product, 1e306, is still a finite double, so a test for infinity would miss it; the
  // estimate has to be compared with the integer range before it is converted.
  input.duration = 1000000;
  EXPECT_EQ(CostEstimator::cost(input), std::nullopt) << "an estimate past 64 bits is none";
  input.model = "u";
  EXPECT_EQ(CostEstimator::cost(input), 0) << "an unpriced upscale is free, not unknown";

  // The noun follows the last digit, except that 11 and 12 at the end take the plural: 21 is
  // "кредит" but 11 is "кредитів", 22 is "кредити" but 112 is "кредитів". A negative amount is
  // shown as 0, and a missing one as a dash.
  for (const auto& [amount, text] : std::vector<std::pair<std::optional<int64_t>, std::string>>{
           {1, "1 кредит"}, {21, "21 кредит"}, {22, "22 кредити"}, {104, "104 кредити"}, {11, "11 кредитів"},
           {112, "112 кредитів"}, {5, "5 кредитів"}, {0, "0 кредитів"}, {-3, "0 кредитів"}, {std::nullopt, "—"}})
    EXPECT_EQ(CostEstimator::format(amount), text);
}

TEST(GenerationParamsTest, JobDescriptionsAsBytes) {
  // Written with the default options, which escape "/" as "\/". The comparisons are on text, so
  // key order counts too.
  auto bytes = [](const BackendGenerationParams& p) { return *json::write(toJson(p)); };
  EXPECT_EQ(bytes(UpscaleGenerationParams{"https://x/a.mp4", 3}),
            R"({"kind":"upscale","sourceURL":"https:\/\/x\/a.mp4","durationSeconds":3})");
  // The two unset options and the empty reference list leave no key behind. Plain fields are
  // written even at their defaults, as "instrumental" and the video's zero duration show below.
  EXPECT_EQ(bytes(ImageGenerationParams{"cat", "1:1", std::nullopt, std::nullopt, {}, 2}),
            R"({"kind":"image","prompt":"cat","aspectRatio":"1:1","numImages":2})");
  AudioGenerationParams speech{"hello"};
  EXPECT_EQ(bytes(speech), R"({"kind":"audio","prompt":"hello","instrumental":false})");
  VideoGenerationParams video;
  video.referenceImageURLs = {"r"};
  EXPECT_EQ(bytes(video),
            R"({"kind":"video","prompt":"","duration":0,"aspectRatio":"","referenceImageURLs":["r"],"generateAudio":true})");
  EXPECT_EQ(errorDescription(GenerationBackendError::unavailable), "Генерація медіа в цій версії недоступна.");
}

// A height of nullopt stands for metadata that has not been read yet, which upscaling reports as
// loading rather than as a refusal for size.
MediaAssetRef videoAsset(double seconds, std::optional<int64_t> height) {
  auto a = std::make_shared<MediaAsset>("V", QUrl::fromLocalFile("/v.mp4"), ClipType::video, "Beach", seconds);
  a->setSourceHeight(height);
  return a;
}

TEST(EditActionTest, ReasonsFollowTheItemAndTheCatalogue) {
  using A = EditAction;
  // An action with no reason against it gives an empty string. The override takes the place of the
  // asset's own length, so a 30-second video passes when 4 seconds are to be sent.
  auto reason = [](A action, const MediaAssetRef& a, std::optional<double> override = std::nullopt) {
    return EditActions::availability(action, *a, override).reason.value_or("");
  };
  EXPECT_EQ(reason(A::upscale, videoAsset(5, 2159)), "");
  EXPECT_EQ(reason(A::upscale, videoAsset(5, 2160)), "Already 4K or higher");
  EXPECT_EQ(reason(A::upscale, videoAsset(5, std::nullopt)), "Loading video metadata…");
  EXPECT_EQ(reason(A::edit, videoAsset(10.0, 1080)), "");
  // The limit is checked against the exact length and the message shows it rounded, so 10.4
  // seconds is refused although the text says 10s.
  EXPECT_EQ(reason(A::edit, videoAsset(10.4, 1080)), "Edit supports up to 10s (this is 10s)");
  EXPECT_EQ(reason(A::edit, videoAsset(10.6, 1080)), "Edit supports up to 10s (this is 11s)");
  EXPECT_EQ(reason(A::edit, videoAsset(30, 1080), 4.0), "") << "the sent part counts";
  // No catalogue is installed at this point, which is why both sound models are missing; the edit
  // and upscale answers above do not depend on one.
  EXPECT_EQ(reason(A::generateMusic, videoAsset(5, 1080)), "Sonilo model not available");
  EXPECT_EQ(reason(A::generateSFX, videoAsset(5, 1080)), "Mirelo model not available");
  auto generated = videoAsset(5, 1080);
  GenerationInput input;
  input.model = "gone";
  generated->setGenerationInput(input);
  EXPECT_EQ(reason(A::rerun, generated), "Model no longer available");
  EXPECT_EQ(reason(A::rerun, videoAsset(5, 1080)), "Only available for AI-generated media");

  // Two orders are pinned here. For an edit the length of 14 seconds is reported before the
  // running job, and for music the running job is reported before the missing model.
  generated->setGenerationStatus(GenerationStatus::generating());
  generated->setDuration(14);
  EXPECT_EQ(reason(A::edit, generated), "Edit supports up to 10s (this is 14s)") << "length before progress";
  EXPECT_EQ(reason(A::generateMusic, generated), "Generation in progress");

  auto sfx = [](AudioCaps& c) { c.inputs = std::vector<std::string>{"video"}; };
  // Both entries are sound-effect models that take video, and the unwanted one comes first, so
  // picking the first that fits would fail this check.
  InstalledCatalog installed({audioEntry("MIRELO-x", "Other", "sfx", sfx), audioEntry("mirelo-sfx-v1.5-video-to-audio", "Mirelo", "sfx", sfx)});
  EXPECT_EQ(EditActions::model(VideoToAudioEditKind::sfx)->entry.id, "mirelo-sfx-v1.5-video-to-audio");
}

// Records what reaches the service.
struct RecordingService : GenerationService {
  // Requests are kept in the order they arrive. Neither handler is called, so no job here ever
  // finishes or fails.
  std::vector<GenerationRequest> requests;
  std::string generate(GenerationRequest request, EditorViewModel&, ResultHandler, FailureHandler) override {
    requests.push_back(std::move(request));
    return "P";
  }
};

// The rerun refusals are met one after another, each step removing the cause of the one before: no
// generation input, then a model the catalogue lacks, then a model that needs a source video the
// input does not record.
TEST(EditSubmitterTest, RerunRefusalsAndUpscaleRequests) {
  RecordingService service;
  EditorViewModel editor;
  EditSubmitter::Context context{service, editor, std::nullopt, true};
  auto asset = videoAsset(4, 1080);
  EXPECT_EQ(EditSubmitter::rerun(asset, context, {}, {}).error().description(), "This asset was not AI-generated");
  GenerationInput input;
  input.model = "edit-v";
  asset->setGenerationInput(input);
  EXPECT_EQ(EditSubmitter::rerun(asset, context, {}, {}).error().description(), "Model no longer available: edit-v");
  InstalledCatalog installed({videoEntry("edit-v", "Edit", [](VideoCaps& c) { c.requiresSourceVideo = true; }),
                              upscaleEntry("up", "Up")});
  input.duration = 5;
  input.aspectRatio = "16:9";
  asset->setGenerationInput(input);
  EXPECT_EQ(EditSubmitter::rerun(asset, context, {}, {}).error().description(), "Cannot rerun: source not recorded");
  EXPECT_TRUE(service.requests.empty()) << "refused before anything is made";

  // The earlier prefix is replaced, not added to: the expected name is "Upscaled Beach", without
  // "Rerun".
  asset->setName("Rerun Beach");
  // The trimmed part sets the length: 90 / 30 gives 3 seconds, where the whole asset has 4. The
  // same 3 must reach the input, the placeholder and the job description.
  TrimmedSource trimmed{QUrl::fromLocalFile("/v.mp4"), 60, 0, 90, 30};
  // An ASSERT again, because back() needs a recorded request. The reference taken from it is valid
  // until another request is appended to the vector.
  ASSERT_TRUE(EditSubmitter::submitUpscale(asset, ModelCatalog::shared().upscale().front(), context, trimmed, {}, {}));
  const GenerationRequest& r = service.requests.back();
  EXPECT_EQ(r.name, "Upscaled Beach");
  EXPECT_EQ(r.genInput.duration, 3);
  EXPECT_EQ(r.placeholderDuration, 3);
  EXPECT_EQ(*json::write(toJson(r.buildParams({}))), R"({"kind":"upscale","sourceURL":"","durationSeconds":3})");
  // The arguments are those of the call that succeeded, so the refusal can come from nothing but
  // the missing sign-in.
  context.signedIn = false;
  EXPECT_FALSE(EditSubmitter::submitUpscale(asset, ModelCatalog::shared().upscale().front(), context, trimmed, {}, {}));
}

}  // namespace
}  // namespace tremvalo
