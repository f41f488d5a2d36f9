// The interchange documents of a small project: well-formed for xmllint,
// and the elements, their order and their values read back with XPath.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ExportFixtures.h"
#include "core/platform/base/FileNameText.h"
#include "services/export/ExportService.h"
#include "services/export/interchange/FCPXMLExporter.h"
#include "services/export/interchange/XMLExporter.h"
#include "support/UkrainianNumbers.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string xpath(const std::string& file, const std::string& expr) {
  std::string out = testing::runTool({"xmllint", "--xpath", expr, file}).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

Clip clipOf(std::string id, std::string ref, ClipType type, int64_t start, int64_t duration) {
  Clip c;
  c.id = std::move(id);
  c.mediaRef = std::move(ref);
  c.mediaType = c.sourceClipType = type;
  c.startFrame = start;
  c.durationFrames = duration;
  return c;
}

Track trackOf(ClipType type, std::vector<Clip> clips) {
  Track t;
  t.type = type;
  t.clips = std::move(clips);
  return t;
}

class InterchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto touch = [&](const std::string& name) {
      std::ofstream(dir_.file(name)) << "x";
      return dir_.file(name);
    };
    auto entry = [&](std::string id, std::string file, ClipType type, int64_t w, int64_t h, double fps, bool audio) {
      MediaManifestEntry e;
      e.id = id;
      e.name = file;
      e.type = type;
      e.source = MediaSource::external(touch(file));
      e.duration = 10;
      e.sourceWidth = w;
      e.sourceHeight = h;
      e.sourceFPS = fps;
      e.hasAudio = audio;
      manifest_.entries.push_back(e);
    };
    entry("A", "a.mov", ClipType::video, 1920, 1080, 29.97, true);
    entry("B", "b & c's (1).mov", ClipType::video, 1440, 1080, 25, false);
    entry("T", "tone.wav", ClipType::audio, 0, 0, 30, true);
    const MediaManifest m = manifest_;
    resolver_ = std::make_shared<MediaResolver>([m] { return m; }, [] { return std::optional<QUrl>(); });

    nest_.id = "NEST";
    nest_.name = "Nest";
    nest_.tracks = {trackOf(ClipType::video, {clipOf("n1", "A", ClipType::video, 0, 40)})};

    Clip v1 = clipOf("v1", "A", ClipType::video, 0, 60);
    Clip a1 = clipOf("a1", "A", ClipType::audio, 0, 60);
    v1.linkGroupId = a1.linkGroupId = "L1";
    a1.volume = 0.5;
    Clip v2 = clipOf("v2", "B", ClipType::video, 30, 50);
    v2.speed = 2;
    Clip title = clipOf("t1", "", ClipType::text, 0, 30);
    title.textContent = "Hello";
    Clip nest = clipOf("s1", "NEST", ClipType::video, 90, 30);
    nest.sourceClipType = ClipType::sequence;
    Clip tone = clipOf("a2", "T", ClipType::audio, 0, 90);
    timeline_.name = "Main";
    timeline_.tracks = {trackOf(ClipType::video, {v1}), trackOf(ClipType::video, {v2}), trackOf(ClipType::audio, {a1}),
                        trackOf(ClipType::video, {title, nest}), trackOf(ClipType::audio, {tone})};
  }
  Timeline::Resolve lookup() {
    return [this](const std::string& id) { return id == nest_.id ? &nest_ : nullptr; };
  }
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.file(name), std::ios::binary) << text;
    return dir_.file(name);
  }

  TempDir dir_;
  MediaManifest manifest_;
  std::shared_ptr<MediaResolver> resolver_;
  Timeline timeline_;
  Timeline nest_;
};

TEST_F(InterchangeTest, FCPXMLDocument) {
  for (FCPXMLVersion version : {FCPXMLVersion::v1_10, FCPXMLVersion::v1_14}) {
    const std::string text = FCPXMLExporter::build(
        {timeline_, resolver_.get(), lookup(), version, FCPXMLTarget::resolve, {{"B", SourceTimecode{900000, 25}}}});
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n') << "no final line feed";
    const std::string f = write("doc.fcpxml", text);
    ASSERT_EQ(testing::runTool({"xmllint", "--noout", f}).status, 0) << text;
    struct Row {
      std::string expr, value;
    };
    const std::string b = "//asset-clip[@ref='asset2']";
    const Row rows[] = {
        {"string(/fcpxml/@version)", fcpxml_version::rawValue(version)},
        {"string(//resources/format[@id='r1']/@name)", "FFVideoFormat1080p30"},
        {"string(//resources/format[@id='r2']/@frameDuration)", "1001/30000s"},
        {"string(//resources/format[@id='r3']/@name)", "FFVideoFormat1440x1080p25"},
        {"string(//asset[@id='asset2']/@start)", "36000s"},
        {"count(//project/sequence/spine/gap/*)", "5"},
        // Story order: by start, then by lane (audio first).
        {"string(//project/sequence/spine/gap/*[1]/@lane)", "-2"},
        {"string(//project/sequence/spine/gap/*[2]/@lane)", "1"},
        {"string(//project/sequence/spine/gap/*[3]/@lane)", "3"},
        {"string(//project/sequence/spine/gap/*[4]/@lane)", "2"},
        {"string(//project/sequence/spine/gap/*[5]/@lane)", "1"},
        {"name(//project/sequence/spine/gap/*[2])", "title"},
        {"string(//project/sequence/spine/gap/*[2]/text-style-def/text-style/@font)", "Helvetica"},
        {"string(//project/sequence/spine/gap/*[2]/text-style-def/text-style/@fontSize)", "96"},
        // The linked pair is one element carrying the sound's level.
        {"name(//project/sequence/spine/gap/*[3])", "asset-clip"},
        {"string(//project/sequence/spine/gap/*[3]/adjust-volume/@amount)", "-6.0206"},
        {"count(//*[@name='tone.wav' and @lane='-1'])", "0"},
        {"name(" + b + "/*[1])", "timeMap"},
        {"string(" + b + "/timeMap/timept[2]/@time)", "5s"},
        {"string(" + b + "/timeMap/timept[2]/@value)", "36010s"},
        {"name(" + b + "/*[2])", "adjust-conform"},
        {"name(" + b + "/*[3])", "adjust-transform"},
        {"string(" + b + "/adjust-transform/@scale)", "1.3333 1"},  // a 4:3 source fitted into 16:9
        {"name(//project/sequence/spine/gap/*[5])", "ref-clip"},
        {"string(//project/sequence/spine/gap/*[5]/@ref)", "nest1"},
        {"string(//resources/media[@id='nest1']/@name)", "Nest"},
    };
    for (const Row& r : rows) EXPECT_EQ(xpath(f, r.expr), r.value) << r.expr;
    const std::string src = xpath(f, "string(//asset[@id='asset2']/media-rep/@src)");
    for (const char* escape : {"%26", "%27", "%28", "%29"}) EXPECT_NE(src.find(escape), std::string::npos) << src;
    EXPECT_NE(text.find("name=\"b &amp; c&apos;s (1).mov\""), std::string::npos);
  }
}


// A source timecode at a drop-frame or 23.976 rate starts where its frames
// of 1001/30000 or 1001/24000 s put it, on the asset's own frame grid; a
// clip trimmed into it starts that far on.
TEST_F(InterchangeTest, FCPXMLStartsOnTheSourcesFrameGrid) {
  // The linked picture and sound, trimmed alike as their links keep them.
  for (size_t track : {size_t{0}, size_t{2}}) timeline_.tracks[track].clips[0].trimStartFrame = 30;
  struct Row {
    const char* what;
    SourceTimecode timecode;
    const char* assetStart;
    const char* clipStart;
  };
  const Row rows[] = {
      {"01:00:00;00 at 29.97 DF", SourceTimecode{107892, 30, true, 1001.0 / 30000}, "8999991/2500s", "9002491/2500s"},
      {"01:00:00:00 at 23.976", SourceTimecode{86400, 24, false, 1001.0 / 24000}, "18018/5s", "18023/5s"},
      {"01:00:00:00 at 25", SourceTimecode{90000, 25, false, 1.0 / 25}, "3600s", "3601s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string f = write("grid.fcpxml", FCPXMLExporter::build({timeline_, resolver_.get(), lookup(),
                                                                       FCPXMLVersion::v1_10, FCPXMLTarget::resolve,
                                                                       {{"A", row.timecode}}}));
    EXPECT_EQ(xpath(f, "string(//asset[@name='a.mov']/@start)"), row.assetStart);
    EXPECT_EQ(xpath(f, "string(//project//asset-clip[@name='a.mov']/@start)"), row.clipStart);
  }
}
TEST_F(InterchangeTest, FCPXMLValueRules) {
  using namespace FCPXMLExporter;
  EXPECT_EQ(time(45, 30), "3/2s");
  EXPECT_EQ(time(-15, 30), "-1/2s");
  EXPECT_EQ(time(0, 30), "0s");
  EXPECT_EQ(rationalSpeed(0.3333), (std::pair<int64_t, int64_t>{1, 3}));
  EXPECT_EQ(rationalSpeed(1.25), (std::pair<int64_t, int64_t>{5, 4}));
  EXPECT_EQ(frameDuration(23.976), "1001/24000s");
  EXPECT_EQ(formatRateSuffix(23.976), "2398");
  EXPECT_EQ(formatNumber(44.444444), "44.4444");
  EXPECT_EQ(formatNumber(-0.00004), "0");
  EXPECT_EQ(formatNumber(20 * std::log10(0.5)), "-6.0206");
  EXPECT_EQ(fontFamilyFallback("Helvetica-Bold"), "Helvetica");
  EXPECT_EQ(fontFamilyFallback("-Bold"), "Bold");
}

TEST_F(InterchangeTest, XmemlDocument) {
  // Three picture tracks, written last first; a linked pair, a fade, a level.
  Clip v = clipOf("v", "A", ClipType::video, 100, 60);
  Clip a = clipOf("a", "A", ClipType::audio, 100, 60);
  v.linkGroupId = a.linkGroupId = "G";
  v.fadeOutFrames = 15;
  a.volume = 5;
  Clip keyed = clipOf("k", "T", ClipType::audio, 0, 60);
  keyed.volumeTrack = KeyframeTrack<double>{{{0, -6.0}}};
  Timeline t;
  t.name = "Seq";
  t.tracks = {trackOf(ClipType::video, {v}), trackOf(ClipType::video, {}), trackOf(ClipType::video, {}),
              trackOf(ClipType::audio, {a, keyed})};
  const std::string text = XMLExporter::build({t, resolver_.get(), lookup(), {}});
  EXPECT_NE(text.back(), '\n');
  const std::string f = write("doc.xml", text);
  ASSERT_EQ(testing::runTool({"xmllint", "--noout", f}).status, 0) << text;
  struct Row {
    std::string expr, value;
  };
  const Row rows[] = {
      {"string(/xmeml/@version)", "4"},
      {"count(//sequence/media/video/track)", "3"},
      {"count(//sequence/media/video/track[3]/clipitem)", "1"},
      {"string(//clipitem[@id='clipitem-a']/link[1]/trackindex)", "3"},
      {"string(//clipitem[@id='clipitem-v']/masterclipid)", "masterclip-G"},
      {"string(//transitionitem/cutPointTicks)", "127008000000"},
      {"string(//transitionitem/start)", "145"},
      {"string(//clipitem[@id='clipitem-a']/filter/effect/parameter/value)", "3.9800"},
      {"string(//clipitem[@id='clipitem-k']/filter/effect/parameter/keyframe/value)", "0.5012"},
      {"string(//file[@id='file-A-video']/timecode/string)", "00;00;00;00"},
      {"string(//file[@id='file-A-video']/timecode/displayformat)", "DF"},
      {"string(//file[@id='file-A-video']/rate/ntsc)", "TRUE"},
  };
  for (const Row& r : rows) EXPECT_EQ(xpath(f, r.expr), r.value) << r.expr;
  const std::string pathurl = xpath(f, "string(//file[@id='file-A-video']/pathurl)");
  EXPECT_EQ(pathurl.rfind("file://localhost///", 0), 0u) << pathurl;

  struct Tc {
    int64_t frame, fps;
    bool drop;
    const char* text;
  };
  for (const Tc& tc : {Tc{3723, 30, false, "00:02:04:03"}, Tc{1800, 30, true, "00;01;00;02"},
                       Tc{17982, 30, true, "00;10;00;00"}, Tc{5, 0, false, "00:00:00:00"}})
    EXPECT_EQ(XMLExporter::formatTimecode(tc.frame, tc.fps, tc.drop), tc.text);
}

// Editors that read these documents expect a decimal point: a clip at 75 %
// opacity, half volume and 1.25× speed reads the same on a desktop whose
// locale writes a decimal comma.
TEST_F(InterchangeTest, NumbersKeepTheirPointOnADecimalCommaDesktop) {
  testsupport::UkrainianNumbers uk;
  ASSERT_TRUE(uk) << "uk_UA.UTF-8 is not installed; scripts/setup generates it";
  Timeline t = timeline_;
  Clip& v1 = t.tracks[0].clips[0];
  v1.opacity = 0.75;
  v1.speed = 1.25;
  const std::string fcpxml =
      write("comma.fcpxml", FCPXMLExporter::build({t, resolver_.get(), lookup(), FCPXMLVersion::v1_10,
                                                   FCPXMLTarget::resolve, {}}));
  const std::string xmeml = write("comma.xml", XMLExporter::build({t, resolver_.get(), lookup(), {}}));
  EXPECT_EQ(xpath(fcpxml, "string(//adjust-blend/@amount)"), "0.75");
  EXPECT_EQ(xpath(xmeml, "string(//clipitem[@id='clipitem-v1']/filter/effect[effectid='opacity']/parameter/value)"),
            "75.0");
  for (const std::string& f : {fcpxml, xmeml}) {
    std::ifstream in(f, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Digits on both sides of a comma: a number written with the desktop's
    // decimal separator (names here hold none).
    for (size_t i = 1; i + 1 < text.size(); ++i)
      if (text[i] == ',' && std::isdigit(static_cast<unsigned char>(text[i - 1])) &&
          std::isdigit(static_cast<unsigned char>(text[i + 1])))
        ADD_FAILURE() << f << ": " << text.substr(i < 30 ? 0 : i - 30, 60);
  }
}

// A clip whose file name is not UTF-8 is written in both documents, its
// URL carrying the name's own bytes percent-encoded: decoded, it names the
// file. The shown name keeps those bytes visible as \xNN, so the document
// stays UTF-8 and two such names never read alike.
TEST_F(InterchangeTest, AFileNameThatIsNotUtf8IsWrittenAsItsOwnBytes) {
  const std::string oddName = "caf\xe9-\xff\xfe.mov";
  const std::string odd = write(oddName, "x");
  MediaManifestEntry e;
  e.id = "O";
  e.name = filename::textOf("caf\xe9-\xff\xfe");
  e.type = ClipType::video;
  e.source = MediaSource::external(odd);
  e.duration = 10;
  e.sourceWidth = 1920;
  e.sourceHeight = 1080;
  e.sourceFPS = 30;
  e.hasAudio = true;
  manifest_.entries.push_back(e);
  const MediaManifest m = manifest_;
  const auto resolver = std::make_shared<MediaResolver>([m] { return m; }, [] { return std::optional<QUrl>(); });
  Timeline t = timeline_;
  t.tracks = {trackOf(ClipType::video, {clipOf("o", "O", ClipType::video, 0, 60)}),
              trackOf(ClipType::audio, {clipOf("oa", "O", ClipType::audio, 60, 30)})};

  struct Row {
    ExportFormat format;
    const char* file;
    std::string url, name, urlPrefix;
  } rows[] = {
      {ExportFormat::fcpxml, "odd.fcpxml", "string(//asset/media-rep/@src)", "string(//asset/@name)", "file://"},
      {ExportFormat::xml, "odd.xml", "string(//file[@id='file-O-video']/pathurl)",
       "string(//file[@id='file-O-video']/name)", "file://localhost//"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    ExportService service;
    const std::string out = dir_.file(r.file);
    testing::runToEnd(service.exportTimeline(t, resolver, {}, r.format, ExportResolution::r1080p, FCPXMLVersion::v1_10,
                                             FCPXMLTarget::resolve, {}, out, true, std::nullopt, std::nullopt,
                                             {"manual", std::nullopt}),
                      10000);
    ASSERT_EQ(service.error(), std::nullopt) << *service.error();
    ASSERT_EQ(testing::runTool({"xmllint", "--noout", out}).status, 0);
    const std::string url = xpath(out, r.url);
    ASSERT_EQ(url.rfind(r.urlPrefix, 0), 0u) << url;
    EXPECT_NE(url.find("caf%E9-%FF%FE.mov"), std::string::npos) << url;
    const std::string path =
        QByteArray::fromPercentEncoding(QByteArray::fromStdString(url.substr(r.urlPrefix.size()))).toStdString();
    EXPECT_EQ(path, odd);
    EXPECT_TRUE(fs::is_regular_file(path));
    // Each byte that is not UTF-8 stays visible, as a file manager shows it.
    EXPECT_EQ(xpath(out, r.name), "caf\\xE9-\\xFF\\xFE.mov");
  }
  // Both clips of the file are in the FCPXML story, not left out.
  EXPECT_EQ(xpath(dir_.file("odd.fcpxml"), "count(//project/sequence/spine/gap/*)"), "2");
}

// A clip that runs its whole file is as long in the XMEML as on the
// timeline: binary seconds a hair short of whole frames count as them, a
// real fraction is dropped.
TEST_F(InterchangeTest, XmemlLengthsAreTheFilesWholeFrames) {
  struct Row {
    double seconds;
    int64_t fps;
    int64_t frames;
  };
  for (const Row& r : {Row{247.0 / 30, 30, 247}, Row{247.0 / 24, 24, 247}, Row{1001.0 / 60, 60, 1001},
                       Row{8.25, 30, 247}, Row{10, 25, 250}}) {
    SCOPED_TRACE(r.seconds);
    MediaManifest m = manifest_;
    m.entries[0].duration = r.seconds;
    const MediaResolver resolver([m] { return m; }, [] { return std::optional<QUrl>(); });
    Timeline t;
    t.name = "Seq";
    t.fps = r.fps;
    t.tracks = {trackOf(ClipType::video, {clipOf("c", "A", ClipType::video, 0, r.frames)})};
    const std::string f = write("lengths.xml", XMLExporter::build({t, &resolver, lookup(), {}}));
    EXPECT_EQ(xpath(f, "string(//clipitem[@id='clipitem-c']/duration)"), std::to_string(r.frames));
    EXPECT_EQ(xpath(f, "string(//clipitem[@id='clipitem-c']/out)"), std::to_string(r.frames));
    EXPECT_EQ(xpath(f, "string(//file[@id='file-A-video']/duration)"), std::to_string(r.frames));
  }
}

TEST_F(InterchangeTest, ServiceWritesAtOnceAndReplacesAFile) {
  const std::string out = write("old.fcpxml", "old");
  ExportCoordinator::setExportActive(true);  // a media export holds the slot
  ExportService service;
  testing::runToEnd(service.exportTimeline(timeline_, resolver_, {}, ExportFormat::fcpxml, ExportResolution::r1080p,
                                           FCPXMLVersion::v1_10, FCPXMLTarget::fcp, {}, out, true, std::nullopt,
                                           std::nullopt, {"manual", std::nullopt}),
                    10000);
  EXPECT_TRUE(ExportCoordinator::exportActive()) << "the slot was not touched";
  ExportCoordinator::setExportActive(false);
  EXPECT_EQ(service.error(), std::nullopt);
  EXPECT_EQ(service.progress(), 1.0);
  EXPECT_EQ(testing::runTool({"xmllint", "--noout", out}).status, 0);

  testing::runToEnd(service.exportTimeline(timeline_, resolver_, {}, ExportFormat::xml, ExportResolution::r1080p,
                                           FCPXMLVersion::v1_10, FCPXMLTarget::fcp, {}, dir_.file("no/such/dir.xml"),
                                           true, std::nullopt, std::nullopt, {"manual", std::nullopt}));
  EXPECT_TRUE(service.error());
}

}  // namespace
}  // namespace tremvalo
