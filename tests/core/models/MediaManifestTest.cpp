/*
 * Checks the JSON form of a media manifest in both directions: which bytes decodeMediaManifest
 * accepts, which values come out of them, and the exact text encodeMediaManifest writes. The tests
 * of entry rules start from one entry known to be good, change it and put it second in a file, so
 * a refusal can be laid to that change. Encoding tests compare whole strings, so key order,
 * left-out optionals and escaping all count. The last test works without manifest files and maps
 * stored status text to GenerationStatus and back. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/models/MediaManifest.h"

using namespace tremvalo;

namespace {

// Carries just the keys an entry needs and no optional ones, so a row can break a required key or
// add an optional one without side effects. Each call parses afresh, and edits made for one row
// never reach the next.
Json baseEntry() {
  return Json::parse(R"json({"id":"E1","name":"clip","type":"video",
      "source":{"project":{"relativePath":"media/clip.mp4"}},"duration":4.5})json");
}

// A file holding one good entry followed by `entry`, so a failure of the
// second shows that one bad record fails the whole file.
std::string fileWith(const Json& entry) {
  Json root = Json::object();
  // The edited entry always lands at index 1, which DecodedValues relies on when it picks the
  // entry to inspect.
  root["entries"] = Json::array({baseEntry(), entry});
  return root.dump();
}

// Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. After a
// failed encoding the test goes on with an empty string, so the caller's comparison with the
// expected JSON fails as well.
std::string encoded(const MediaManifest& m) {
  auto bytes = encodeMediaManifest(m);
  EXPECT_TRUE(bytes.hasValue());
  return bytes ? *bytes : std::string();
}

// Turns any decoding error into a default-built manifest. That one has version 2, while a readable
// file without a version counts as version 1, so the two cases can be told apart in the encoded
// text.
MediaManifest decodedOrEmpty(std::string_view bytes) {
  return decodeMediaManifest(bytes).valueOr(MediaManifest{});
}

}  // namespace

// A missing or null root key falls back to its default: version 1, no entries, no folders. A value
// of the wrong type is an error instead, as are a root that is not an object and text cut off
// before its closing brace.
TEST(MediaManifest, RootIsLenientOnlyAboutMissingValues) {
  // The three values after ok are compared only in rows that decode; in the failing rows they are
  // never read.
  struct Row { const char* bytes; bool ok; int64_t version; size_t entries; size_t folders; };
  const Row rows[] = {
      {"{}", true, 1, 0, 0},
      {R"({"version":null,"entries":null,"folders":null})", true, 1, 0, 0},
      {R"({"version":2,"entries":[],"folders":[],"other":{"x":1}})", true, 2, 0, 0},
      {R"({"version":7,"folders":[{"id":"F","name":"n"}]})", true, 7, 0, 1},
      {R"({"version":"2"})", false, 0, 0, 0},
      {R"({"version":1.5})", false, 0, 0, 0},
      {R"({"entries":{}})", false, 0, 0, 0},
      {R"({"folders":"none"})", false, 0, 0, 0},
      {"[]", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {R"({"version":2)", false, 0, 0, 0},
  };
  for (const auto& r : rows) {
    auto m = decodeMediaManifest(r.bytes);
    ASSERT_EQ(m.hasValue(), r.ok) << r.bytes;
    if (!r.ok) {
      // What the project then opens with: the new-session library.
      EXPECT_EQ(encoded(decodedOrEmpty(r.bytes)), R"({"version":2,"entries":[],"folders":[]})");
      // A refused file leaves no manifest in m, so the reads below must be skipped.
      continue;
    }
    EXPECT_EQ(m->version, r.version) << r.bytes;
    EXPECT_EQ(m->entries.size(), r.entries) << r.bytes;
    EXPECT_EQ(m->folders.size(), r.folders) << r.bytes;
  }
  // The version read is written back as it was.
  EXPECT_EQ(encoded(*decodeMediaManifest("{}")), R"({"version":1,"entries":[],"folders":[]})");
}

// An optional key may be absent or null, but a value of the wrong type in it fails the file just
// as a broken required key does. Numbers follow their field: 30 is fine for the frame rate, while
// 1920.5 is refused for the width. Keys the format does not define are ignored.
TEST(MediaManifest, EntriesDecodeStrictly) {
  using Edit = std::function<void(Json&)>;
  // The edit changes the entry in place, so a row can erase a key as well as set one. The name is
  // printed on failure, since the lambda itself cannot be.
  struct Row { const char* name; Edit edit; bool ok; };
  const Row rows[] = {
      {"unchanged", [](Json&) {}, true},
      {"no duration", [](Json& e) { e.erase("duration"); }, false},
      {"null name", [](Json& e) { e["name"] = nullptr; }, false},
      {"unknown type", [](Json& e) { e["type"] = "gif"; }, false},
      {"type in another case", [](Json& e) { e["type"] = "Video"; }, false},
      {"id as number", [](Json& e) { e["id"] = 7; }, false},
      {"fractional width", [](Json& e) { e["sourceWidth"] = 1920.5; }, false},
      {"integer frame rate", [](Json& e) { e["sourceFPS"] = 30; }, true},
      {"hasAudio as 1", [](Json& e) { e["hasAudio"] = 1; }, false},
      {"null optionals", [](Json& e) { e["hasAudio"] = nullptr; e["folderId"] = nullptr; }, true},
      {"folderId as number", [](Json& e) { e["folderId"] = 5; }, false},
      {"status as number", [](Json& e) { e["generationStatus"] = 3; }, false},
      {"expiry as text", [](Json& e) { e["cachedRemoteURLExpiresAt"] = "soon"; }, false},
      {"undefined key", [](Json& e) { e["colour"] = "red"; }, true},
      {"external with extra key",
       [](Json& e) { e["source"] = Json::parse(R"({"external":{"absolutePath":"/a.mp4"},"x":1})"); }, true},
      {"external without path", [](Json& e) { e["source"] = Json::parse(R"({"external":{}})"); }, false},
      {"relative path as number",
       [](Json& e) { e["source"] = Json::parse(R"({"project":{"relativePath":5}})"); }, false},
      {"source not an object", [](Json& e) { e["source"] = "/a.mp4"; }, false},
      {"minimal generation input",
       [](Json& e) { e["generationInput"] = Json::parse(R"({"prompt":"p","model":"m","duration":5,"aspectRatio":"16:9"})"); },
       true},
      {"generation input without aspectRatio",
       [](Json& e) { e["generationInput"] = Json::parse(R"({"prompt":"p","model":"m","duration":5})"); }, false},
      {"fractional generation duration",
       [](Json& e) { e["generationInput"] = Json::parse(R"({"prompt":"p","model":"m","duration":5.5,"aspectRatio":"1:1"})"); },
       false},
      {"non-string image address",
       [](Json& e) { e["generationInput"] = Json::parse(R"({"prompt":"p","model":"m","duration":5,"aspectRatio":"1:1","imageURLs":["a",1]})"); },
       false},
      {"numImages as text",
       [](Json& e) { e["generationInput"] = Json::parse(R"({"prompt":"p","model":"m","duration":5,"aspectRatio":"1:1","numImages":"2"})"); },
       false},
      {"empty import input", [](Json& e) { e["importInput"] = Json::object(); }, true},
      {"import date as text", [](Json& e) { e["importInput"] = Json::parse(R"({"createdAt":"now"})"); }, false},
  };
  for (const auto& r : rows) {
    Json e = baseEntry();
    r.edit(e);
    auto m = decodeMediaManifest(fileWith(e));
    // EXPECT lets the loop go on, so one wrong row does not hide the results of those after it.
    EXPECT_EQ(m.hasValue(), r.ok) << r.name;
  }
}

// Acceptance alone does not show what was stored, so this looks at the values behind several of
// the accepted forms above.
TEST(MediaManifest, DecodedValues) {
  Json e = baseEntry();
  e["sourceFPS"] = 30;
  e["hasAudio"] = nullptr;
  // The extra key beside "external" does not count as a second form, so the source still has
  // exactly one.
  e["source"] = Json::parse(R"({"external":{"absolutePath":"/m/a.mp4"},"note":"x"})");
  e["generationInput"] = Json::parse(R"({"prompt":"p","model":"m","duration":5,"aspectRatio":"16:9"})");
  e["importInput"] = Json::object();
  auto m = decodeMediaManifest(fileWith(e));
  ASSERT_TRUE(m.hasValue());
  // Index 1 is the edited entry; index 0 is the untouched base entry, checked at the end to show
  // that its neighbour did not affect it.
  const MediaManifestEntry& got = m->entries[1];
  EXPECT_EQ(got.sourceFPS, 30.0);
  EXPECT_EQ(got.hasAudio, std::nullopt);
  EXPECT_EQ(got.source, MediaSource::external("/m/a.mp4"));
  ASSERT_TRUE(got.generationInput);
  EXPECT_EQ(got.generationInput->numImages, std::nullopt);
  EXPECT_EQ(got.generationInput->backendJobId, std::nullopt);
  EXPECT_EQ(got.generationInput->createdAt, std::nullopt);
  // An empty object gives an import input that is present with nothing set, which differs from
  // having no import input at all.
  EXPECT_EQ(got.importInput, MediaImportInput{});
  EXPECT_EQ(m->entries[0].source, MediaSource::project("media/clip.mp4"));
}

// Only the two known forms are counted. An object with the single key "other" therefore has none
// and fails like an empty one, and naming both forms fails too, as neither is preferred.
TEST(MediaManifest, SourceNeedsExactlyOneForm) {
  for (const char* source : {R"({})", R"({"other":{}})",
                             R"({"external":{"absolutePath":"/a"},"project":{"relativePath":"b"}})"}) {
    auto s = decodeMediaSource(Json::parse(source));
    ASSERT_FALSE(s.hasValue()) << source;
    EXPECT_NE(s.error().description().find("Invalid number of keys found, expected one."),
              std::string::npos)
        << s.error().description();
    // The same source inside a manifest must fail the whole file, so the error is not swallowed on
    // the way up.
    Json e = baseEntry();
    e["source"] = Json::parse(source);
    EXPECT_FALSE(decodeMediaManifest(fileWith(e)).hasValue()) << source;
  }
}

// A folder needs an id and a name, both text. Its parent may be absent or null, but not a number,
// and a list element that is not an object fails the file.
TEST(MediaManifest, FoldersDecodeStrictly) {
  struct Row { const char* folders; bool ok; };
  const Row rows[] = {
      {R"([{"id":"F1","name":"A"},{"id":"F2","name":"A","parentFolderId":"F1"},{"id":"F3","name":"A","parentFolderId":"F1"}])", true},
      {R"([{"id":"F1","name":"A","parentFolderId":null}])", true},
      {R"([{"id":"F1"}])", false},
      {R"([{"name":"A"}])", false},
      {R"([{"id":"F1","name":3}])", false},
      {R"([{"id":"F1","name":"A","parentFolderId":3}])", false},
      {R"([{"id":"F1","name":"A"},"F2"])", false},
  };
  for (const auto& r : rows) {
    // Rows hold only the folder array; the rest of the file is fixed and valid, so the array alone
    // decides the result.
    std::string bytes = std::string(R"({"version":2,"entries":[],"folders":)") + r.folders + "}";
    auto m = decodeMediaManifest(bytes);
    ASSERT_EQ(m.hasValue(), r.ok) << r.folders;
    if (!r.ok) continue;
    // Folders survive reopening as they are, same-named siblings and
    // empty folders included; top-level ones are written without a parent.
    auto again = decodeMediaManifest(encoded(*m));
    ASSERT_TRUE(again.hasValue());
    EXPECT_EQ(*again, *m);
  }
  // Two things vanish on saving here: the null parent, which is left out and not written as null,
  // and the undefined key. The version comes out as 1 because the file names none.
  auto m = decodeMediaManifest(R"({"folders":[{"id":"F1","name":"A","parentFolderId":null,"colour":1}]})");
  ASSERT_TRUE(m.hasValue());
  EXPECT_EQ(encoded(*m), R"({"version":1,"entries":[],"folders":[{"id":"F1","name":"A"}]})");
}

// Pins the saved text byte for byte, with one entry that has its optional fields filled and one
// that sets only the basics. A change in key order, number format or escaping shows up here even
// if the file would still decode to the same values.
TEST(MediaManifest, EncodesByteExactly) {
  // The fields are set in the order in which the expected text lists them, which makes the two
  // easy to compare.
  GenerationInput g;
  g.prompt = "a cat";
  g.model = "veo";
  g.duration = 8;
  g.aspectRatio = "16:9";
  g.resolution = "1080p";
  g.quality = "high";
  g.imageURLs = {{"https://x/1.png"}};
  g.numImages = 2;
  g.voice = "v";
  g.lyrics = "la";
  g.styleInstructions = "calm";
  g.instrumental = false;
  g.generateAudio = true;
  g.referenceImageURLs = {{"r1"}};
  // A list that is present but empty is written as [], whereas an unset one has no key at all. The
  // type is spelled out so that the optional holds an empty vector and is not cleared.
  g.referenceVideoURLs = std::vector<std::string>{};
  g.referenceAudioURLs = {{"a1", "a2"}};
  g.imageURLAssetIds = {{"ID1"}};
  g.referenceImageAssetIds = {{"ID2"}};
  g.referenceVideoAssetIds = {{"ID3"}};
  g.referenceAudioAssetIds = {{"ID4"}};
  g.createdAt = 790000000.25;
  g.backendJobId = "job-1";
  g.outputIndex = 1;
  g.resultURLs = {{"https://r/1.mp4"}};

  MediaManifestEntry full;
  full.id = "E1";
  full.name = "Shot \"1\"";
  full.type = ClipType::video;
  full.source = MediaSource::external("/home/u/a b/clip.mov");
  full.duration = 12.5;
  full.generationInput = g;
  full.sourceWidth = 1920;
  full.sourceHeight = 1080;
  full.sourceFPS = 29.97;
  full.hasAudio = true;
  full.folderId = "F1";
  full.cachedRemoteURL = "https://c/x";
  full.cachedRemoteURLExpiresAt = 790003600;
  full.generationStatus = "failed: oops";
  // The middle member stays unset, and its key is absent from the expected text.
  full.importInput = MediaImportInput{"https://s/x.mp4", std::nullopt, 790000000};

  // The optional fields stay unset, so the expected text for this entry ends right after its
  // duration, written as 3 and not 3.0.
  MediaManifestEntry minimal;
  minimal.id = "E2";
  minimal.name = "song";
  minimal.type = ClipType::audio;
  minimal.source = MediaSource::project("media/song.m4a");
  minimal.duration = 3;

  MediaManifest m;
  m.entries = {full, minimal};
  m.folders = {{"F1", "Shots", std::nullopt}, {"F2", "Sub", "F1"}};

  // Every slash inside a string is escaped: /home/u becomes \/home\/u. Whole numbers held as
  // doubles appear without fraction or exponent, as in 790000000, while 790000000.25 keeps its
  // fraction.
  const std::string expected =
      R"json({"version":2,"entries":[{"id":"E1","name":"Shot \"1\"","type":"video",)json"
      R"json("source":{"external":{"absolutePath":"\/home\/u\/a b\/clip.mov"}},"duration":12.5,)json"
      R"json("generationInput":{"prompt":"a cat","model":"veo","duration":8,"aspectRatio":"16:9",)json"
      R"json("resolution":"1080p","quality":"high","imageURLs":["https:\/\/x\/1.png"],"numImages":2,)json"
      R"json("voice":"v","lyrics":"la","styleInstructions":"calm","instrumental":false,)json"
      R"json("generateAudio":true,"referenceImageURLs":["r1"],"referenceVideoURLs":[],)json"
      R"json("referenceAudioURLs":["a1","a2"],"imageURLAssetIds":["ID1"],)json"
      R"json("referenceImageAssetIds":["ID2"],"referenceVideoAssetIds":["ID3"],)json"
      R"json("referenceAudioAssetIds":["ID4"],"createdAt":790000000.25,"backendJobId":"job-1",)json"
      R"json("outputIndex":1,"resultURLs":["https:\/\/r\/1.mp4"]},"sourceWidth":1920,)json"
      R"json("sourceHeight":1080,"sourceFPS":29.97,"hasAudio":true,"folderId":"F1",)json"
      R"json("cachedRemoteURL":"https:\/\/c\/x","cachedRemoteURLExpiresAt":790003600,)json"
      R"json("generationStatus":"failed: oops","importInput":{"sourceURL":"https:\/\/s\/x.mp4",)json"
      R"json("createdAt":790000000}},{"id":"E2","name":"song","type":"audio",)json"
      R"json("source":{"project":{"relativePath":"media\/song.m4a"}},"duration":3}],)json"
      R"json("folders":[{"id":"F1","name":"Shots"},{"id":"F2","name":"Sub","parentFolderId":"F1"}]})json";
  EXPECT_EQ(encoded(m), expected);

  // Decodes the literal and not the encoder's output, so reading is checked on its own even when
  // the comparison above fails.
  auto back = decodeMediaManifest(expected);
  ASSERT_TRUE(back.hasValue());
  EXPECT_EQ(*back, m);
}

// The file has one undefined key at each of four levels: the root, the entry, the external source
// and the import input. Decoding accepts them all but keeps none, so opening and saving a file
// drops them.
TEST(MediaManifest, UndefinedKeysAreGoneAfterSaving) {
  auto m = decodeMediaManifest(
      R"({"version":2,"entries":[{"id":"A","name":"n","type":"image","source":{"external":{"absolutePath":"/i.png","note":1}},"duration":5,"rating":3,"importInput":{"sourcePath":"/x","extra":true}}],"folders":[],"theme":"dark"})");
  ASSERT_TRUE(m.hasValue());
  EXPECT_EQ(encoded(*m),
            R"({"version":2,"entries":[{"id":"A","name":"n","type":"image","source":{"external":{"absolutePath":"\/i.png"}},"duration":5,"importInput":{"sourcePath":"\/x"}}],"folders":[]})");
}

// JSON has no way to write NaN or infinity. The encoder must report an error and not write null or
// skip the entry, wherever the number sits.
TEST(MediaManifest, NonFiniteNumberFailsTheWholeEncoding) {
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()};
  for (double v : bad) {
    MediaManifestEntry e;
    e.id = "A";
    e.name = "n";
    e.source = MediaSource::external("/a.mp4");
    MediaManifest m;
    m.entries = {e, e};
    m.entries[1].sourceFPS = v;
    EXPECT_FALSE(encodeMediaManifest(m).hasValue());
    // Cleared so that the second check depends on createdAt alone. The bad number is now nested in
    // the first entry, where before it was a direct field of the last.
    m.entries[1].sourceFPS.reset();
    m.entries[0].generationInput = GenerationInput{};
    m.entries[0].generationInput->createdAt = v;
    EXPECT_FALSE(encodeMediaManifest(m).hasValue());
  }
}

// Reading and writing are not mirror images: "preparing" is understood when read but never
// written. Matching is exact in case and spacing, and text that fits no form becomes none, which
// is not written either.
TEST(GenerationStatus, TextForms) {
  using S = GenerationStatus;
  // The columns follow one value through: the text found in the file, the status it gives, and the
  // text that status writes back. Only the first "failed: " is cut off, so "failed: failed: x" has
  // the message "failed: x" and returns unchanged.
  struct Row { std::optional<std::string> stored; S status; std::optional<std::string> written; };
  const Row rows[] = {
      {std::nullopt, S::none(), std::nullopt},
      {"preparing", S::preparing(), std::nullopt},
      {"generating", S::generating(), "generating"},
      {"downloading", S::downloading(), "downloading"},
      {"rendering", S::rendering(), "rendering"},
      {"failed: timed out", S::failed("timed out"), "failed: timed out"},
      {"failed: ", S::failed(""), "failed: "},
      {"failed: failed: x", S::failed("failed: x"), "failed: failed: x"},
      {"Failed: x", S::none(), std::nullopt},
      {"failed:x", S::none(), std::nullopt},
      {"failed", S::none(), std::nullopt},
      {"Generating", S::none(), std::nullopt},
      {"generating ", S::none(), std::nullopt},
      {"", S::none(), std::nullopt},
  };
  for (const auto& r : rows) {
    const S s = S::fromSerialized(r.stored);
    EXPECT_EQ(s, r.status) << r.stored.value_or("<none>");
    EXPECT_EQ(s.manifestValue(), r.written) << r.stored.value_or("<none>");
  }
  // Equality takes the message into account, and a failure without a message is still a failure.
  // Without these checks the table could pass with a comparison that treats too much as equal.
  EXPECT_NE(S::failed("a"), S::failed("b"));
  EXPECT_NE(S::failed(""), S::none());
  EXPECT_NE(S::preparing(), S::none());
}
