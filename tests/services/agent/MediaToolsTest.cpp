// get_media and search_media through the executor on a real session.
#include <gtest/gtest.h>

#include <filesystem>

#include "ExecutorFixture.h"
#include "core/platform/base/FileNameText.h"
#include "core/platform/defaults/UserDefaults.h"
#include "engine/transcription/TranscriptCache.h"
#include "services/agent/tools/MediaLibraryTools.h"
#include "services/search/models/VisualModelLoader.h"
#include "support/TestFiles.h"

namespace tremvalo::test {
namespace {

namespace fs = std::filesystem;

// Objects compared whatever the order of their keys.
nlohmann::json same(const Json& j) { return nlohmann::json::parse(j.dump()); }

// Adds the two ways of making a call that the tests below share: resultOf() for calls that must
// succeed, giving parsed JSON, and errorOf() for calls that must be refused, giving the message
// text. Tests that need the raw bytes or plain text of an answer use call() directly.
class MediaToolsTest : public ExecutorTest {
 protected:
  // Fills in just the fields given here. Size, frame rate, sound, folder and generation state keep
  // their defaults, so a test sets the ones whose listing it checks.
  MediaManifestEntry entry(const std::string& id, ClipType type, double duration) {
    MediaManifestEntry e;
    e.id = id;
    e.name = "Item " + id;
    e.type = type;
    e.duration = duration;
    return e;
  }
  // Parsing throws on text that is not JSON, so a tool that answers in plain text cannot be read
  // through this helper.
  Json resultOf(const std::string& name, Json args) {
    ToolResult r = call(name, std::move(args));
    EXPECT_FALSE(r.isError) << r.firstText();
    return Json::parse(r.firstText());
  }
  std::string errorOf(const std::string& name, Json args) {
    ToolResult r = call(name, std::move(args));
    EXPECT_TRUE(r.isError);
    return r.firstText();
  }
};

TEST_F(MediaToolsTest, GetMediaListsEntriesFoldersAndTimelines) {
  MediaManifest m;
  // The folders are stored out of alphabetical order, while the answer lists full paths sorted:
  // Archive, B-roll, B-roll/Sunset.
  m.folders = {{"F1", "B-roll", std::nullopt}, {"F2", "Sunset", "F1"}, {"F3", "Archive", std::nullopt}};
  // The duration is listed rounded to three decimals, so 3.14159 becomes 3.142.
  auto video = entry("V1", ClipType::video, 3.14159);
  video.sourceWidth = 1920;
  video.sourceHeight = 1080;
  video.sourceFPS = 29.97;
  video.hasAudio = true;
  video.folderId = "F2";
  auto audio = entry("A1", ClipType::audio, 2);
  audio.hasAudio = true;
  auto still = entry("I1", ClipType::image, 0);
  still.sourceWidth = 640;  // no height: neither is listed
  still.generationStatus = "failed: no credits";
  still.generationInput = GenerationInput{};
  // One character over the prompt limit: the answer keeps 100 of them and adds an ellipsis.
  still.generationInput->prompt = std::string(101, 'a');
  auto done = entry("I2", ClipType::image, 0);
  // A status of "none" is treated like no status and left out, unlike the failure text of the
  // entry before.
  done.generationStatus = "none";
  done.folderId = "F1";
  m.entries = {video, audio, still, done};
  vm().setMediaManifest(m);

  const Json all = resultOf("get_media", Json::object());
  EXPECT_EQ(same(all["assets"][0]), nlohmann::json::parse(R"({"id":"V1","name":"Item V1","type":"video","durationSeconds":3.142,
      "width":1920,"height":1080,"fps":29.97,"hasAudio":true,"folder":"B-roll/Sunset"})"));
  // The flag is set on this entry as well, but the answer leaves it out for an audio item.
  EXPECT_FALSE(all["assets"][1].contains("hasAudio"));
  EXPECT_EQ(same(all["assets"][2]), nlohmann::json::parse(R"({"id":"I1","name":"Item I1","type":"image",
      "generationStatus":"failed: no credits","prompt":")" + std::string(100, 'a') + "\u2026\"}"));
  EXPECT_FALSE(all["assets"][3].contains("generationStatus"));
  EXPECT_EQ(all["folders"], Json::parse(R"(["Archive","B-roll","B-roll/Sunset"])"));
  ASSERT_TRUE(all.contains("timelines"));

  // The unfiltered flag says whether the answer should also carry the timelines, which are left
  // out as soon as a filter applies. An empty ids list, an empty folder and a pending value that
  // is a string do not filter, while an unknown id filters down to nothing without an error. A
  // failed generation counts as pending. Filtering by B-roll takes in its subfolder, so V1 in
  // B-roll/Sunset is found along with I2.
  struct Case {
    Json args;
    std::vector<std::string> ids;
    bool unfiltered;
  } cases[] = {
      {{{"ids", Json::array()}}, {"V1", "A1", "I1", "I2"}, true},
      {{{"ids", {"nope"}}}, {}, false},
      {{{"pending", true}}, {"I1"}, false},
      {{{"pending", "true"}}, {"V1", "A1", "I1", "I2"}, true},
      {{{"folder", "B-roll"}}, {"V1", "I2"}, false},
      {{{"folder", " B-roll // Sunset "}}, {"V1"}, false},
      {{{"folder", ""}}, {"V1", "A1", "I1", "I2"}, true},
  };
  for (const auto& c : cases) {
    const Json r = resultOf("get_media", c.args);
    std::vector<std::string> ids;
    // Ids are gathered in answer order, so the comparison also requires manifest order to survive
    // the filter.
    for (const auto& a : r["assets"]) ids.push_back(a["id"]);
    EXPECT_EQ(ids, c.ids) << c.args.dump();
    EXPECT_EQ(r.contains("timelines"), c.unfiltered) << c.args.dump();
  }
  // The raw text escapes the slash in a folder path.
  EXPECT_NE(call("get_media", {{"ids", {"V1"}}}).firstText().find(R"("folder":"B-roll\/Sunset")"), std::string::npos);
  EXPECT_EQ(errorOf("get_media", {{"folder", "X"}}), "Folder not found: 'X'. Folders: Archive, B-roll, B-roll/Sunset");
  EXPECT_EQ(errorOf("get_media", {{"where", 1}}), "get_media: unknown field(s) 'where'. Allowed: folder, ids, pending.");
  // With no folders at all the message says so instead of ending in an empty list.
  vm().setMediaManifest(MediaManifest{});
  EXPECT_EQ(errorOf("get_media", {{"folder", "X"}}), "Folder not found: 'X'. Folders: (none yet)");
}

// Names taken from files whose names are not UTF-8 reach an MCP client as
// valid UTF-8: the name with its odd bytes written out as the library, the
// timeline and the inspector show it, and the folder as text that stands
// for its bytes (a folder is looked up by it).
TEST_F(MediaToolsTest, GetMediaAnswersValidUtf8ForNamesThatAreNot) {
  MediaManifest m;
  m.folders = {{"F1", "Zdj\xeacia", std::nullopt}};
  auto odd = entry("V1", ClipType::video, 1);
  // None of these three bytes forms valid UTF-8 where it stands: 0xE9 would need continuation
  // bytes after it, and 0xFF and 0xFE never occur in UTF-8.
  odd.name = "caf\xe9-\xff\xfe";
  odd.folderId = "F1";
  m.entries = {odd};
  vm().setMediaManifest(m);
  const std::string text = call("get_media", Json::object()).firstText();
  // Checked on the raw text before parsing, because the parser throws on invalid UTF-8 and would
  // hide which text was at fault.
  EXPECT_TRUE(filename::isUtf8(text)) << text;
  const Json answer = Json::parse(text);
  // The expected value is a raw string, so each odd byte appears as four visible characters, such
  // as a backslash followed by xE9.
  EXPECT_EQ(answer["assets"][0]["name"], R"(caf\xE9-\xFF\xFE)");
  // The folder text must turn back into the stored bytes, which the display form used for the name
  // is not checked for.
  EXPECT_EQ(filename::bytesOf(answer["assets"][0]["folder"].get<std::string>()), "Zdj\xeacia");
  Clip clip;
  clip.id = "c1";
  clip.mediaRef = "V1";
  EXPECT_EQ(vm().clipDisplayLabel(clip), R"(caf\xE9-\xFF\xFE)");
}

TEST_F(MediaToolsTest, FolderPathsResolveCreateAndRefuseAmbiguity) {
  MediaManifest m;
  // Two top-level names differ just in case, and the third folder has a parent id that belongs to
  // no folder.
  m.folders = {{"T1", "Take", std::nullopt}, {"T2", "take", std::nullopt}, {"O", "Orphan", "gone"}};
  vm().setMediaManifest(m);
  // An exact match wins over one that ignores case. TAKE has no exact match and two loose ones, so
  // it is refused instead of picking the first.
  EXPECT_EQ(LibraryFolders::resolve("Take", vm()), "T1");
  EXPECT_EQ(LibraryFolders::resolve("take", vm()), "T2");
  EXPECT_THROW(LibraryFolders::resolve("TAKE", vm()), ToolError);
  try {
    LibraryFolders::resolve("TAKE/x", vm());
  } catch (const ToolError& e) {
    // The message names the segment where the path stopped being clear; whether x exists below it
    // does not come into it.
    EXPECT_EQ(e.message, "Folder path 'TAKE/x' is ambiguous at 'TAKE' (2 matches). Rename one of the duplicates first.");
  }
  // A path needs at least one segment, and a segment of nothing but spaces is refused. The doubled
  // slash in the get_media test above is accepted.
  for (const char* bad : {"", "/", "a/  /b"}) {
    try {
      LibraryFolders::segments(bad);
      ADD_FAILURE() << bad;
    } catch (const ToolError& e) {
      EXPECT_EQ(e.message, std::string("Invalid folder path '") + bad + "'. Use segment names joined by '/', e.g. 'B-roll/Sunset'.");
    }
  }
  // A folder whose parent cannot be found is listed at the top level instead of vanishing. The
  // sort puts capitals first, so Take comes before take.
  EXPECT_EQ(LibraryFolders::allPaths(vm()), (std::vector<std::string>{"Orphan", "Take", "take"}));
  // Each missing level is made in turn and reported parent first; the id returned belongs to the
  // deepest one. With a single match per level, the lower-case path then finds the same folder.
  const auto [id, created] = LibraryFolders::resolveOrCreate("B-roll/Sunset", vm());
  EXPECT_EQ(created, (std::vector<std::string>{"B-roll", "B-roll/Sunset"}));
  EXPECT_EQ(LibraryFolders::resolve("b-roll/sunset", vm()), id);
  EXPECT_TRUE(LibraryFolders::resolveOrCreate("B-roll/Sunset", vm()).second.empty());
}

TEST_F(MediaToolsTest, SearchMediaChecksItsArgumentsAndReportsTheModel) {
  // A query of blanks and a missing query are told apart, and the scope is matched with its exact
  // case.
  EXPECT_EQ(errorOf("search_media", {{"query", "   "}}), "search_media: query is empty");
  EXPECT_EQ(errorOf("search_media", Json::object()), "Missing required argument: query");
  EXPECT_EQ(errorOf("search_media", {{"query", "red"}, {"scope", "Visual"}}),
            "search_media: scope must be visual, spoken, or both (got 'Visual')");
  EXPECT_EQ(errorOf("search_media", {{"query", "red"}, {"mediaRef", "nope"}}), "Media asset not found: nope");
  EXPECT_EQ(errorOf("search_media", {{"query", "red"}, {"x", 1}}),
            "search_media: unknown field(s) 'x'. Allowed: limit, mediaRef, query, scope.");
  // No model is installed: the visual group says so and finds nothing.
  const Json r = resultOf("search_media", {{"query", "red"}});
  EXPECT_EQ(r["moments"], Json::array());
  EXPECT_EQ(same(r["index"]), nlohmann::json::parse(R"({"indexableAssets":1,"status":"modelNotInstalled"})"));
  EXPECT_EQ(r["timelineFps"], 30);
  EXPECT_EQ(r["spoken"], Json::array());
  // Without a scope both groups are answered, as above. With spoken alone, moments and index are
  // absent, not empty.
  const Json spokenOnly = resultOf("search_media", {{"query", "red"}, {"scope", "spoken"}});
  EXPECT_EQ(same(spokenOnly), nlohmann::json::parse(R"({"spoken":[],"timelineFps":30})"));
}

TEST_F(MediaToolsTest, SearchMediaFindsSpokenWordsInCachedTranscripts) {
  // A real file with its on-device transcript in the cache.
  const fs::path media = fs::temp_directory_path() / "media-tools-speech.m4a";
  // The content is plain text, so the words found below can come from nowhere but the transcript
  // planted in the cache.
  testsupport::writeFile(media, "not really sound");
  auto a = std::make_shared<MediaAsset>("S1", QUrl::fromLocalFile(QString::fromStdString(media.string())), ClipType::audio,
                                        "Interview", 10.0);
  // The present list is copied and extended because the setter is given the whole list.
  std::vector<MediaAssetRef> all = vm().mediaAssets();
  all.push_back(a);
  vm().setMediaAssets(all);
  TranscriptionResult t;
  t.segments = {{"the big red car", 1.0, 2.5, std::nullopt}, {"a big car", 3, 4, std::nullopt},
                {"Café au lait", 5, 6, std::nullopt}};
  // The key comes from the same path as the asset's URL and from the local variant, so that the
  // search looks up the file written below. It may come back empty, hence the check before it is
  // used.
  const auto key = TranscriptCache::key(media.string(), TranscriptCache::Variant::local());
  ASSERT_TRUE(key);
  testsupport::writeFile(fs::path(TranscriptCache::directory()) / (*key + ".json"), toJson(t).dump());
  // Case, repeated spaces and accents do not matter: "Big  Red" finds the first segment, and
  // "cafe" finds "Café au lait". The second segment has big but no red, so it matches just the
  // shorter query. A query of punctuation alone succeeds with no hits.
  struct Case {
    const char* query;
    std::vector<double> starts;
  } cases[] = {{"Big  Red", {1.0}}, {"cafe", {5}}, {"big", {1.0, 3}}, {"?!", {}}};
  for (const auto& c : cases) {
    const Json r = resultOf("search_media", {{"query", c.query}, {"scope", "spoken"}});
    std::vector<double> starts;
    for (const auto& h : r["spoken"]) starts.push_back(h["startSeconds"]);
    EXPECT_EQ(starts, c.starts) << c.query;
  }
  // A limit of 0 is raised to 1, and the hit kept is the first, at 1.0 seconds.
  const Json one = resultOf("search_media", {{"query", "big"}, {"scope", "spoken"}, {"limit", 0}});
  ASSERT_EQ(one["spoken"].size(), 1u);
  EXPECT_EQ(same(one["spoken"][0]), nlohmann::json::parse(R"({"endSeconds":2.5,"mediaRef":"S1","name":"Interview","startSeconds":1.0,
      "text":"the big red car"})"));
}

TEST_F(MediaToolsTest, ReadDocumentListsFindsAndCutsByCharacters) {
  EXPECT_EQ(call("read_document", Json::object()).firstText(),
            "Документів у бібліотеці немає. Користувач може перетягнути .md/.txt у медіатеку.");
  ToolResult missing = call("read_document", {{"name", "план"}});
  EXPECT_TRUE(missing.isError);
  EXPECT_EQ(missing.firstText(), "Документ «план» не знайдено. Є: нічого");
  // "e" with a combining accent is one character: 60,001 of them are cut to 60,000.
  std::string accented;
  // Each character is 3 bytes in UTF-8, 1 for the letter and 2 for the accent, so the text is
  // 180,003 bytes long.
  for (int i = 0; i < 60001; ++i) accented += "e\u0301";
  ProjectDocument notes{"D1", "Shooting Notes", "scene one", "document"};
  ProjectDocument script{"D2", "notes", accented, "script"};
  vm().setDocuments({notes, script});
  // A blank id counts as no id, so the call lists the documents. Lengths are in characters: "scene
  // one" has 9, and the accented text has 60001 in spite of its bytes.
  EXPECT_EQ(call("read_document", {{"id", " "}}).firstText(),
            "Документи бібліотеки:\n• id D1 — «Shooting Notes» [document], 9 симв.\n"
            "• id D2 — «notes» [script], 60001 симв.\nВиклич read_document з id або name, щоб прочитати вміст.");
  // The head is the title line the answer must begin with, which shows the document that was
  // picked. A given id decides even when the name would match another document, while an empty id
  // falls back to the name.
  struct Case {
    Json args;
    std::string head;
  } cases[] = {
      {{{"name", "NOTES"}}, "«notes» (перші 60000 з 60001 симв.):\n\n"},  // equal beats an earlier containing
      {{{"name", "shooting"}}, "«Shooting Notes»:\n\n"},
      {{{"id", ""}, {"name", "shooting"}}, "«Shooting Notes»:\n\n"},
      {{{"id", "D1"}, {"name", "notes"}}, "«Shooting Notes»:\n\n"},
  };
  for (const auto& c : cases) {
    const std::string text = call("read_document", c.args).firstText();
    EXPECT_EQ(text.substr(0, c.head.size()), c.head) << c.args.dump();
  }
  const std::string cut = call("read_document", {{"id", "D2"}}).firstText();
  // Both sizes are in bytes, so what remains after the heading must be 60000 times 3, or 180,000.
  // A cut inside a character would give another number.
  EXPECT_EQ(cut.size() - std::string("«notes» (перші 60000 з 60001 симв.):\n\n").size(), 60000u * 3);
  // An unknown id is refused even though the name beside it would match.
  EXPECT_EQ(errorOf("read_document", {{"id", "D9"}, {"name", "notes"}}), "Документ «D9» не знайдено. Є: «Shooting Notes», «notes»");
}

}  // namespace
}  // namespace tremvalo::test
