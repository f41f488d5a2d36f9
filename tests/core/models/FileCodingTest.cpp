/*
 * Checks the reading and writing of project and manifest files by setting independent routes
 * against each other. Reading a Json tree, a parsed document or a stream of small pieces must give
 * the same records or fail alike, and writing clip by clip must give the bytes of the whole tree.
 * Results are compared by encoding them again, so a difference in any written field shows up as
 * text. Small builders put the JSON together from raw fragments, which lets a test place malformed
 * values exactly where it wants them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "core/models/FileCoding.h"
#include "core/models/MediaManifest.h"
#include "core/models/ProjectFile.h"
#include "core/models/ProjectFileStream.h"
#include "core/platform/base/Uuid.h"

using namespace tremvalo;

namespace {

// A decoded file written back out, or its error.
template <class T, class Encode>
std::string outcome(const json::Decoded<T>& d, Encode encode) {
  // Errors become text as well, so one string comparison covers both success and failure,
  // including the path in the message.
  if (!d) return "error: " + d.error().description();
  return encode(*d).valueOr("unwritable");
}

// The same bytes read from a Json tree and from a document, by the same
// root decoder.
template <class Decode, class Encode>
void expectSameReading(const std::string& text, Decode decode, Encode encode) {
  auto tree = json::parse(text);
  auto doc = json::Document::parse(text);
  // Both parsers must agree on whether the text is JSON at all, and when it is not, on the message
  // too.
  ASSERT_EQ(bool(tree), bool(doc)) << text;
  if (!tree) {
    EXPECT_EQ(doc.error().description(), tree.error().description()) << text;
    return;
  }
  // json::View wraps the tree so that the same decoder can walk it. Any difference then comes from
  // the parsers or the views, not from the decoding rules.
  EXPECT_EQ(outcome(decode(doc->root()), encode), outcome(decode(json::View(*tree)), encode))
      << text;
}

// The bytes read in pieces, `chunk` bytes at a time, as a package open
// reads project.json.
std::optional<ProjectFile> streamed(const std::string& text, size_t chunk) {
  size_t at = 0;
  // The callback acts like a file read: it fills at most capacity bytes and returns how many. Once
  // the text is used up it returns 0, which marks the end of the input.
  return decoding::streamProjectFile([&](char* buffer, size_t capacity) -> std::ptrdiff_t {
    // Takes the smallest of the buffer's room, the piece size and what is left, so the last piece
    // may be shorter.
    const size_t n = std::min({capacity, chunk, text.size() - at});
    std::memcpy(buffer, text.data() + at, n);
    at += n;
    return static_cast<std::ptrdiff_t>(n);
  });
}

// Read in pieces, the bytes give what reading them whole gives; bytes that
// do not read whole never read in pieces. `mayReadWhole`: a file beyond the
// common form, which may be left to the whole read.
void expectSameInPieces(const std::string& text, bool mayReadWhole = false) {
  auto encode = [](const ProjectFile& f) { return encodeProjectFile(f); };
  // The whole read is the reference. The rows need no expected result of their own, since reading
  // in pieces has to follow it.
  const auto whole = decodeProjectFile(text);
  // One byte at a time splits every token, 5 splits at shifting places, and a piece longer than
  // the text delivers it in one go.
  for (size_t chunk : {size_t(1), size_t(5), text.size() + 1}) {
    const auto pieces = streamed(text, chunk);
    // A failed streamed read carries no error to compare, only an empty optional, so this checks
    // that broken input is not accepted.
    if (!whole) {
      EXPECT_FALSE(pieces) << "chunk " << chunk << ": " << text;
    } else if (pieces) {
      EXPECT_EQ(outcome(json::Decoded<ProjectFile>(*pieces), encode), outcome(whole, encode))
          << "chunk " << chunk << ": " << text;
    } else {
      // An empty result for a file that does read whole is a fallback, allowed only where the row
      // says so.
      EXPECT_TRUE(mayReadWhole) << "chunk " << chunk << " not read in pieces: " << text;
    }
  }
}

// The extra members come after the fixed ones, so naming a fixed key again overrides it: clip with
// "startFrame":1.5 ends up with 1.5, as the last value of a repeated key counts.
std::string clip(const std::string& extra = "") {
  return R"({"id":"C1","mediaRef":"M1","startFrame":0,"durationFrames":90)" +
         (extra.empty() ? "" : "," + extra) + "}";
}
// The type is raw JSON, so a caller passes the quotes along. That is how a test can hand in the
// number 5 as a type.
std::string track(const std::string& type, const std::string& clips) {
  return R"({"id":"TR","type":)" + type + R"(,"clips":[)" + clips + "]}";
}
// fps is pasted in as text, which lets rows try 30.0, -0, null or a number too large for 64 bits.
std::string timeline(const std::string& tracks, const std::string& fps = "30") {
  return R"({"id":"T1","name":"Main","fps":)" + fps + R"(,"width":1920,"height":1080,"tracks":[)" +
         tracks + "]}";
}
std::string project(const std::string& timelines, const std::string& extra = "") {
  return R"({"timelines":[)" + timelines + "]" + (extra.empty() ? "" : "," + extra) + "}";
}

}  // namespace

// project.json read from a document gives what the Json tree gave: the
// same records, defaults, dropped clips and errors with their paths.
TEST(FileCoding, ProjectFilesReadAsFromATree) {
  const std::string video = R"("video")";
  // Covers three shapes of keyframe value, a number, a pair and a crop, and the three
  // interpolation names.
  const std::string keyframes =
      R"("opacityTrack":{"keyframes":[{"frame":0,"value":1,"interpolationOut":"linear"}]},)"
      R"("positionTrack":{"keyframes":[{"frame":3,"value":{"a":0.5,"b":0.25},"interpolationOut":"smooth"}]},)"
      R"("cropTrack":{"keyframes":[{"frame":1,"value":{"left":0,"top":0,"right":0.1,"bottom":0},"interpolationOut":"hold"}]})";
  const std::string look =
      R"("effects":[{"id":"E1","type":"blur","enabled":true,"params":{"radius":{"value":4},"radius":{"value":8},)"
      R"("mix":{"track":{"keyframes":[{"frame":0,"value":0.5,"interpolationOut":"linear"}]}}}}],)"
      R"("blurRegions":[{"id":"B1","shape":"polygon","rect":{"x":0,"y":0,"w":1,"h":1},"points":[{"x":0,"y":1}]}],)"
      R"("textContent":"caf\u00e9","textStyle":{"fontName":"Sans","fontSize":48,"isBold":true,"isItalic":false},)"
      R"("wordTimings":[{"text":"hi","startFrame":0,"endFrame":4}],"transform":{"x":0.1,"width":0.5})";
  struct Row {
    std::string text;
    std::string expected;  // "" for a file that decodes, else part of the error
  };
  // fps has to be a whole number: 30.0 and -0 pass, while 29.97 and 2^64 are type mismatches. A
  // bad value under a key that is repeated later does no harm, as the last one counts, and a good
  // one followed by a bad one fails. A bare timeline is also accepted as a project, while an empty
  // timelines list is not.
  const Row rows[] = {
      {project(timeline(track(video, clip() + "," + clip(keyframes) + "," + clip(look)))), ""},
      {project(timeline(track(video, clip())),
               R"("activeTimelineId":"T1","openTimelineIds":["T1"],"viewStates":{"T1":{"playheadFrame":5,"zoomScale":1.5,"scrollOffsetX":0}},)"
               R"("speakers":[{"id":1,"name":"A","color":[1,0,0.5],"centroid":[0.1,0.2]}],"outputLoudnessEnabled":true)"),
       ""},
      // Lenient clip fields keep their defaults; a clip that fails is left out.
      {project(timeline(track(video, clip(R"("speed":"fast","volume":null,"mediaType":"bogus")") + R"(,{"id":"C2"})"))), ""},
      {project(timeline(track(video, clip(R"("startFrame":1.5)")))), ""},
      // Required fields and their paths.
      {project(timeline(track(video, "") + "," + track("5", ""))), "timelines[0].tracks[1].type"},
      {project(timeline(track(R"("bogus")", ""))), "Cannot initialize from invalid value bogus"},
      {project(timeline(track(video, ""), "29.97")), "typeMismatch at timelines[0].fps"},
      {project(timeline(track(video, ""), "30.0")), ""},
      {project(timeline(track(video, ""), "18446744073709551616")), "typeMismatch at timelines[0].fps"},
      {project(timeline(track(video, ""), "-0")), ""},
      {project(timeline(track(video, ""), "null")), "valueNotFound at timelines[0].fps"},
      {R"({"timelines":[{"width":1,"height":1,"tracks":[]}]})", "keyNotFound at timelines[0].fps"},
      {project(timeline(""), R"("viewStates":{"T1":{"playheadFrame":"x","zoomScale":1,"scrollOffsetX":0}})"),
       "viewStates.T1.playheadFrame"},
      {project(timeline(""), R"("speakers":[{"id":1,"name":"A","color":[1,"x"],"centroid":[]}])"),
       "speakers[0].color[1]"},
      {project(timeline(""), R"("openTimelineIds":"T1")"), "typeMismatch at openTimelineIds"},
      // A repeated key takes its last value.
      {project(timeline(""), R"("activeTimelineId":5,"activeTimelineId":"T1")"), ""},
      {project(timeline(""), R"("activeTimelineId":"T1","activeTimelineId":5)"), "activeTimelineId"},
      {project(timeline(""), R"("viewStates":{"T1":{"playheadFrame":"x"},"T1":{"playheadFrame":1,"zoomScale":1,"scrollOffsetX":0}})"), ""},
      // Roots that are not projects, and broken files.
      {project(""), "project has no timelines"},
      {timeline(track(video, clip())), ""},
      {"[]", "Expected to decode Dictionary"},
      {project(timeline("")) + "x", "not valid JSON"},
      {project(timeline("")).substr(0, 30), "not valid JSON"},
      {std::string(600, '[') + std::string(600, ']'), "too many nested"},
  };
  auto encode = [](const ProjectFile& f) { return encodeProjectFile(f); };
  auto encodeTimeline = [](const Timeline& t) { return json::write(toJson(t)); };
  for (const auto& row : rows) {
    expectSameReading(row.text, &decoding::decodeProjectFileRoot, encode);
    // The same text also goes through the timeline decoder, although most rows are projects. The
    // errors for a root of the wrong shape must agree between the two sources as well.
    expectSameReading(row.text, &decoding::decodeTimeline, encodeTimeline);
    // No fallback is allowed in this table, so the rows that decode must also be read in pieces.
    expectSameInPieces(row.text);
    const std::string got = outcome(decodeProjectFile(row.text), encode);
    // Position 0 as the start of rfind makes this a test for the prefix only, so the word error
    // later in the text would not count.
    if (row.expected.empty())
      EXPECT_EQ(got.rfind("error", 0), std::string::npos) << row.text << "\n" << got;
    else
      EXPECT_NE(got.find(row.expected), std::string::npos) << row.text << "\n" << got;
  }
}

// Read clip by clip, project.json reads as when read whole, wherever the
// pieces split: the lists' spacing, strings and nesting inside clips,
// repeated keys, elements that are not clips, and broken lists.
TEST(FileCoding, ProjectFilesReadInPiecesAsWhole) {
  const std::string video = R"("video")";
  // Brackets and braces inside strings, an escaped quote and a backslash before the end: a scanner
  // that finds the end of a clip by counting brackets must skip all of these.
  const std::string tricky =
      clip(R"("textContent":"a],\"}{[\\ \u00e9","wordTimings":[[[]]],"x":{"y":[1,{"z":"]"}]})");
  // Number forms that are easily changed on the way: negative zero, 2^64 under an unknown key, and
  // an exponent.
  const std::string numbers = clip(R"("volume":-0,"unknown":18446744073709551616,"speed":1e2)");
  // The clip alone nests 496 levels. Inside a project seven levels enclose the arrays, the clip
  // object among them, so the file reaches 502.
  const std::string deep = clip(R"("x":)" + std::string(495, '[') + std::string(495, ']'));
  // Strings, escapes and brackets at every place of a stretch of 64 bytes.
  std::string shifted;
  // Each round adds one more letter in front of the same punctuation, so over 64 rounds the
  // quotes, backslashes and brackets move through the offsets of a 64-byte block. The second pad,
  // taken modulo 7, varies the end of the clip too.
  for (size_t pad = 0; pad < 64; ++pad)
    shifted += (pad ? "," : "") + clip(R"("textContent":")" + std::string(pad, 'a') + R"(],{\"}[)" +
                                       std::string(64, 'b') + R"(\\","x":[{"y":"]"}],"z":")" +
                                       std::string(pad % 7, 'c') + "],{[,\"");
  std::string many = tricky;  // more than one run of elements
  while (many.size() < 200'000) many += ",\n" + (many.size() % 3 ? numbers : tricky);
  struct Row {
    std::string text;
    bool mayReadWhole = false;
  };
  // The rows aim at the places where a reader that cuts a file into clips could part from a full
  // parser: elements that are not objects, one clip with a string of 1.5 MiB, lists under a
  // repeated key, and a clips value that is no list. Stray commas, mismatched brackets, zero bytes
  // and a byte order mark inside a list must fail in pieces if they fail whole.
  const Row rows[] = {
      {" \n{ \"timelines\" : [ " + timeline(R"({"id":"TR","type":"video","clips" :)" "\n[ \t" + clip() +
                                           " ,\r\n" + tricky + " \n] })") +
       " ] }\n"},
      {project(timeline(track(video, "") + "," + track(video, " ") + "," + track(video, tricky + "," + numbers)))},
      {project(timeline(track(video, "1,\"x\",null,[],{}," + clip())))},
      {project(timeline(track(video, shifted)))},
      {project(timeline(track(video, many) + "," + track(video, many + ",5")))},
      {project(timeline(track(video, clip(R"("textContent":")" + std::string(3 << 19, 'a') + "\"") + "," + tricky)))},
      // Repeated keys: the last list, the last tracks, the last timelines.
      {project(timeline(R"({"id":"TR","type":"video","clips":[)" + clip() + R"(],"clips":[)" + tricky + "]}"))},
      {project(R"({"id":"T1","fps":30,"width":1,"height":1,"tracks":[)" + track(video, clip()) +
               R"(],"tracks":[)" + track(video, tricky) + "]}")},
      {R"({"timelines":[)" + timeline(track(video, clip())) + R"(],"timelines":[)" +
       timeline(track(video, numbers)) + "]}"},
      // Lists in other places are read as they stand.
      {project(timeline(R"({"id":"TR","type":"video","clips":{"a":[1]}})") + "," +
               timeline(R"({"id":"TR2","type":"video","clips":5})"),
               R"("tracks":[)" + track(video, clip()) + "]")},
      {timeline(track(video, clip() + "," + tricky))},
      // Broken lists and files.
      {project(timeline(track(video, clip() + ",")))},
      {project(timeline(track(video, "," + clip())))},
      {project(timeline(track(video, clip() + " " + clip())))},
      {project(timeline(track(video, R"({"id":"C1"])")))},
      {project(timeline(track(video, R"({"id":"C1"}})")))},
      {project(timeline(track(video, clip()))).substr(0, 70)},
      {project(timeline(track(video, clip()))) + " x"},
      {project(timeline(track(video, clip()))) + project(timeline(""))},
      {project(timeline(track(video, R"({"id":"C1","x":"\x01"})")))},
      // What a parser takes only at the ends of a whole text.
      {project(timeline(track(video, clip() + std::string(2, '\0'))))},
      {project(timeline(track(video, clip() + std::string(1, '\0') + R"("x")")))},
      {project(timeline(track(video, "\xEF\xBB\xBF" + clip())))},
      {"[" + project(timeline(track(video, clip()))) + "]"},
      // Beyond the common form: may be read whole.
      {"\xEF\xBB\xBF" + project(timeline(track(video, clip()))), true},
      {project(timeline(R"({"id":"TR","type":"video","clip\u0073":[)" + clip() + "]}")), true},
      {project(timeline(track(video, deep))), true},
      {project(timeline(track(video, clip(R"("x":)" + std::string(510, '[') + std::string(510, ']'))))), true},
  };
  // Broken and valid rows run through the same check, which asks the whole read which kind it has.
  for (const auto& row : rows) expectSameInPieces(row.text, row.mayReadWhole);
}

// Clips, effects and blur regions whose id the file does not give (or
// gives unreadable) each get a fresh one; the others keep the file's.
TEST(FileCoding, RecordsWithoutIdsGetFreshOnes) {
  // The first effect has no id, the second has a number for one, and the third keeps E1. Of the
  // two blur regions only the second brings an id.
  const std::string look =
      R"("effects":[{"type":"blur"},{"id":5,"type":"blur"},{"id":"E1","type":"blur"}],)"
      R"("blurRegions":[{"rect":{"x":0,"y":0,"w":1,"h":1}},{"id":"B1","rect":{"x":0,"y":0,"w":1,"h":1}}])";
  const std::string bare = R"({"mediaRef":"M1","startFrame":0,"durationFrames":90,)" + look + "}";
  // Two identical clips without an id, one with C1, and one whose id is null. The identical pair
  // shows that a fresh id does not depend on the content.
  const std::string text =
      project(timeline(track(R"("video")", bare + "," + bare + "," + clip(look) + R"(,{"id":null,"mediaRef":"M1","startFrame":0,"durationFrames":9})")));
  const auto whole = decodeProjectFile(text);
  ASSERT_TRUE(whole);
  // Asserted on its own, because a fallback here would leave the streamed route without a check.
  const auto pieces = streamed(text, 7);
  ASSERT_TRUE(pieces);
  for (const ProjectFile* f : {&*whole, &*pieces}) {
    const auto& clips = f->timelines.at(0).tracks.at(0).clips;
    ASSERT_EQ(clips.size(), 4u);
    // Being a set, it drops duplicates, so two records given the same fresh id would make the
    // final count too small.
    std::set<std::string> fresh;
    for (const Clip& c : clips) {
      if (c.id != "C1") fresh.insert(c.id);
      // The last clip was written without effects and has nothing more to check.
      if (!c.effects) continue;
      ASSERT_EQ(c.effects->size(), 3u);
      ASSERT_EQ(c.blurRegions->size(), 2u);
      EXPECT_EQ((*c.effects)[2].id, "E1");
      EXPECT_EQ((*c.blurRegions)[1].id, "B1");
      fresh.insert((*c.effects)[0].id);
      fresh.insert((*c.effects)[1].id);
      fresh.insert((*c.blurRegions)[0].id);
    }
    // Three clips lack a usable id, and each of the three clips with effects adds two effects and
    // one region: 3 + 9 = 12 different ids.
    EXPECT_EQ(fresh.size(), 3u + 3 * 3);
    for (const std::string& id : fresh) EXPECT_TRUE(uuid::isValid(id)) << id;
  }
}

TEST(FileCoding, MediaManifestsReadAsFromATree) {
  // The source is an object whose single key names its kind, here project, and whose value holds
  // the fields of that kind.
  const std::string entry =
      R"({"id":"M1","name":"a.mov","type":"video","source":{"project":{"relativePath":"media/a.mov"}},"duration":2.5,)"
      R"("sourceWidth":1920,"hasAudio":true,"generationInput":{"prompt":"p","model":"m","duration":5,"aspectRatio":"16:9","imageURLs":["u"]}})";
  struct Row {
    std::string text;
    std::string expected;
  };
  // A manifest without a version decodes. A source with two kinds at once is refused, and one with
  // an empty body is reported by the full path of the missing field. Unlike clips in a project, a
  // bad entry or folder is not dropped but fails the manifest.
  const Row rows[] = {
      {R"({"version":2,"entries":[)" + entry + R"(],"folders":[{"id":"F","name":"B-roll"}]})", ""},
      {R"({"entries":[]})", ""},
      {R"({"entries":[{"id":"M1","name":"a","type":"video","source":{"external":{"absolutePath":"/a"},"project":{"relativePath":"a"}},"duration":1}]})",
       "Invalid number of keys found, expected one."},
      {R"({"entries":[{"id":"M1","name":"a","type":"video","source":{"external":{}},"duration":1}]})",
       "entries[0].source.external.absolutePath"},
      {R"({"entries":[)" + entry + R"(],"folders":[{"id":"F"}]})", "keyNotFound at folders[0].name"},
      {R"({"entries":[{"id":"M1","name":"a","type":"video","source":{"project":{"relativePath":"a"}},"duration":1,"generationInput":{"prompt":"p","model":"m","duration":5,"aspectRatio":"1:1","imageURLs":[1]}}]})",
       "entries[0].generationInput.imageURLs[0]"},
      {R"({"version":1,"version":"x"})", "typeMismatch at version"},
      {R"({"entries":[)", "not valid JSON"},
  };
  auto encode = [](const MediaManifest& m) { return encodeMediaManifest(m); };
  for (const auto& row : rows) {
    // The manifest has its own root decoder, so the agreement between tree and document is checked
    // again here.
    expectSameReading(row.text, &decoding::decodeMediaManifestRoot, encode);
    const std::string got = outcome(decodeMediaManifest(row.text), encode);
    if (row.expected.empty())
      EXPECT_EQ(got.rfind("error", 0), std::string::npos) << row.text << "\n" << got;
    else
      EXPECT_NE(got.find(row.expected), std::string::npos) << row.text << "\n" << got;
  }
}

// Written clip by clip, a project has the bytes of its whole tree, and a
// number that cannot be written fails it wherever it is.
TEST(FileCoding, ProjectsAreWrittenAsTheirWholeTree) {
  // Builds a timeline with the given number of tracks and of clips per track. Its id carries the
  // track count, which is how the active id T3 below refers to the timeline with three tracks.
  auto withClips = [](int tracks, int clips) {
    Timeline t;
    t.id = "T" + std::to_string(tracks);
    // Slashes, quotes and line breaks in the strings make sure both writers escape them in the
    // same way.
    t.folderId = "F/1";
    for (int i = 0; i < tracks; ++i) {
      Track track;
      track.id = "TR" + std::to_string(i);
      for (int c = 0; c < clips; ++c) {
        Clip clip;
        clip.id = "C" + std::to_string(c);
        clip.mediaRef = "M\"1";
        clip.startFrame = c * 10;
        clip.durationFrames = 10;
        clip.speed = 0.1 * (c + 1);
        // Only the second clip gets the optional parts, so each filled track is written with both
        // a sparse and a full clip.
        if (c == 1) {
          clip.linkGroupId = "L/1";
          clip.textContent = "a \"b\"\n/\u00e9";
          clip.textStyle = TextStyle{};
          clip.wordTimings = std::vector<WordTiming>{{"a", 0, 5}};
          // Very small and very large values, and the negative zero in the position track below,
          // must come out in the same notation from both writers.
          clip.opacityTrack = KeyframeTrack<double>{{{0, 1e-7, Interpolation::smooth}, {5, 1e300, Interpolation::hold}}};
          clip.positionTrack = KeyframeTrack<AnimPair>{{{2, {0.1, -0.0}, Interpolation::linear}}};
          clip.cropTrack = KeyframeTrack<Crop>{{{1, Crop{0.25, 0, 0, 1}, Interpolation::smooth}}};
          // An empty track is not an absent one, and the writers have to treat it alike.
          clip.volumeTrack = KeyframeTrack<double>{};
          clip.effects = std::vector<Effect>{Effect::make("audio.denoise", {{"amount", 0.7}})};
          clip.blendMode = BlendMode::multiply;
        }
        track.clips.push_back(clip);
      }
      t.tracks.push_back(track);
    }
    return t;
  };
  ProjectFile full;
  // No tracks, a track with no clips, and three tracks of two clips: the commas and brackets
  // around empty lists are where writing piece by piece can easily go wrong.
  full.timelines = {withClips(0, 0), withClips(1, 0), withClips(3, 2)};
  full.activeTimelineId = "T3";
  full.speakers = std::vector<SpeakerRegistryEntry>{{1, "A", {1, 0.5}, {0.1f}}};
  full.outputLoudnessLUFS = -16.5;
  // The default ProjectFile is included to cover a project in which nothing has been filled in.
  for (const ProjectFile& f : {ProjectFile{}, full}) {
    auto bytes = encodeProjectFile(f);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, *json::write(toJson(f)));
  }

  using Spoil = void (*)(Clip&, double);
  // JSON has no form for NaN or infinity, so writing has to fail. The spots cover plain fields,
  // nested structs and the three kinds of keyframe value. The last three need tracks, which is why
  // the loop below spoils the clip at index 1.
  const Spoil spoils[] = {
      [](Clip& c, double d) { c.speed = d; },
      [](Clip& c, double d) { c.opacity = d; },
      [](Clip& c, double d) { c.transform.rotation = d; },
      [](Clip& c, double d) { c.crop.bottom = d; },
      [](Clip& c, double d) { c.opacityTrack->keyframes[1].value = d; },
      [](Clip& c, double d) { c.positionTrack->keyframes[0].value.b = d; },
      [](Clip& c, double d) { c.cropTrack->keyframes[0].value.left = d; },
  };
  for (Spoil spoil : spoils)
    for (double bad : {std::nan(""), -std::numeric_limits<double>::infinity()}) {
      // A new copy for each round, so that earlier bad values do not pile up. Writing into its
      // clips leaves full as it was.
      ProjectFile f = full;
      spoil(f.timelines[2].tracks[1].clips[1], bad);
      // A second bad value sits in a later track with the opposite sign, so with infinities the
      // first is negative and the second positive. Both writers must still report the same
      // message.
      spoil(f.timelines[2].tracks[2].clips[1], -bad);
      auto bytes = encodeProjectFile(f);
      ASSERT_FALSE(bytes);
      // The reference error comes from writing the whole tree, so the clip-by-clip writer cannot
      // have a wording of its own.
      EXPECT_EQ(bytes.error().message, json::write(toJson(f)).error().message);
    }
}
