// The export sheet offscreen: its estimates, the package summary, which
// rows it shows, and an export started from it that closes it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QTextLayout>
#include <filesystem>
#include <fstream>

#include "core/platform/base/QtFileName.h"
#include "services/batch/ExportQueue.h"
#include "services/export/ExportFixtures.h"
#include "session/editor/SessionFixture.h"
#include "support/HeldOpens.h"
#include "support/IsolatedMain.h"
#include "views/export/ExportAllView.h"
#include "views/export/ExportView.h"

namespace tremvalo::testing {
namespace {

namespace fs = std::filesystem;

// Checks what the export sheets say and do: size estimates, summaries, toast texts, visible rows
// and label layout, then real audio exports started from the sheet. The fixture tests put a
// manifest and timelines into a session, build a sheet over it and read the sheet's answers back.
// Exports run on the event loop, with the file dialog replaced by a callback and the session's
// dialog flag telling when they end. The bulk sheet is also tried against a file whose opening is
// held up, which must not block the calling thread.
TEST(ExportSheetEstimates, VideoAudioAndSizeTexts) {
  struct Row {
    int64_t frames, fps;
    SizeF size;
    VideoCodec codec;
    int64_t bytes;
  };
  // The first row is 30 s of 2.0736 megapixels at 630,000 bytes per megapixel and second: 2.0736 ×
  // 30 × 630,000 = 39,191,040. ProRes takes 9,000,000 instead. In the third row 0.01 megapixel is
  // raised to 0.1 and 60 frames at one a second last 60 s, which gives 32,000 bytes a second.
  const Row rows[] = {{900, 30, {1920, 1080}, VideoCodec::h264, 39'191'040},
                      {900, 30, {1920, 1080}, VideoCodec::prores, 559'872'000},
                      {60, 0, {100, 100}, VideoCodec::h265, 60 * 32'000},  // fps 0 counts as 1; 0.1 MP at least
                      {0, 30, {1920, 1080}, VideoCodec::hdr, 0}};
  for (const Row& r : rows) EXPECT_EQ(export_sheet::estimatedVideoBytes(r.frames, r.fps, r.size, r.codec), r.bytes);
  // 1800 frames at 30 a second are 60 s: 192,000 bytes a second for WAV, 40,000 for MP3.
  EXPECT_EQ(export_sheet::estimatedAudioBytes(1800, 30, AudioExportFormat::wav), 11'520'000);
  EXPECT_EQ(export_sheet::estimatedAudioBytes(1800, 30, AudioExportFormat::mp3), 2'400'000);
  // Sizes are written as the desktop writes them.
  const bool ukrainian = QLocale::system().language() == QLocale::Ukrainian;
  EXPECT_EQ(export_sheet::formattedBytes(11'520'000), ukrainian ? QStringLiteral("11,5 МБ") : QStringLiteral("11.5 MB"));
  EXPECT_EQ(export_sheet::missingMediaMessage(1),
            QStringLiteral("Exported, but 1 media file were missing and couldn't be included."));
  EXPECT_EQ(export_sheet::missingMediaMessage(2),
            QStringLiteral("Exported, but 2 media files were missing and couldn't be included."));
}

// Adds to the session fixture the removal of the replaced file dialog after every test.
class ExportSheetTest : public SessionTest {
 protected:
  void TearDown() override {
    // The callback is static and so shared by every ExportView. It is cleared because the lambdas
    // set below refer to locals of a test that has ended by now.
    ExportView::setChooseLocationForTesting({});
    SessionTest::TearDown();
  }
};

TEST_F(ExportSheetTest, PackageSummaryAndRows) {
  TempDir media;
  const std::string present = makeTone(media, "here.wav", "0.1*sin(2*PI*440*t)", 48000, 1);
  MediaManifest m;
  // Appends to the local manifest only; the session sees the entries once setMediaManifest is
  // called with it.
  auto add = [&](std::string id, MediaSource source) {
    MediaManifestEntry e;
    e.id = id;
    e.name = id;
    e.source = std::move(source);
    m.entries.push_back(e);
  };
  add("A", MediaSource::external(present));
  add("B", MediaSource::external(media.file("gone.mov")));
  add("C", MediaSource::external(media.file("gone.mov")));  // two clips of one missing file
  add("D", MediaSource::project("media/x.mov"));            // never saved: cannot be found
  vm->setMediaManifest(m);
  load(*vm, {timelineNamed("T1", "One"), timelineNamed("T2", "Two")});

  ExportView sheet(*vm);
  // Missing entries are counted one by one, not by path: B and C name the same file and count
  // twice, D makes three. The bytes are those of A alone, the only file found.
  EXPECT_EQ(sheet.tremvaloSummary(), (export_sheet::PackageSummary{3, int64_t(fs::file_size(present))}));
  EXPECT_TRUE(sheet.timelineRowVisible());
  sheet.setDestination(ExportDestination::tremvaloProject);
  // The choice of a timeline is offered for the other destinations but disappears when the project
  // itself is exported.
  EXPECT_FALSE(sheet.timelineRowVisible());
  EXPECT_TRUE(sheet.summaryText().endsWith(QStringLiteral(".tremvalo")));
  sheet.setDestination(ExportDestination::timeline);
  // The export format is derived from destination and timeline format together: fcpxml is the
  // starting choice, and xmeml below maps to the xml format.
  EXPECT_EQ(sheet.exportFormat(), ExportFormat::fcpxml);
  sheet.setTimelineFormat(TimelineExportFormat::xmeml);
  EXPECT_EQ(sheet.exportFormat(), ExportFormat::xml);
  sheet.setSelectedTimelineId("T2");
  EXPECT_EQ(sheet.exportTimeline().name, "Two");
  sheet.setSelectedTimelineId("gone");
  // An id that no timeline has falls back to the active timeline, so the sheet always has
  // something to export.
  EXPECT_EQ(sheet.exportTimeline().id, vm->activeTimelineId());

  // In a package, a link out of it counts as missing, as the export leaves
  // it out; so does an outside file named through /proc.
  const fs::path pkg = media.path / "Shared.tremvalo";
  fs::create_directories(pkg / "media");
  fs::copy_file(present, pkg / "media" / "own.wav");
  // The link sits inside media/ but leads to the file outside the package, so only the place it
  // resolves to gives it away.
  fs::create_symlink(present, pkg / "media" / "link.wav");
  // The helper appends, so the first four entries must go before the package's own are added.
  m.entries.clear();
  add("own", MediaSource::project("media/own.wav"));
  add("link", MediaSource::project("media/link.wav"));
  add("proc", MediaSource::external("/proc/self/root" + present));
  vm->setProjectURL(QUrl::fromLocalFile(QString::fromStdString(pkg.string())));
  vm->setMediaManifest(m);
  // Only own.wav is counted as present, and as a byte copy it has the same size as the original.
  // The other two entries make the 2.
  EXPECT_EQ(ExportView(*vm).tremvaloSummary(), (export_sheet::PackageSummary{2, int64_t(fs::file_size(present))}));
}

// Every label of the settings and the summary lies whole inside the sheet: a word-wrapped label
// gets the height its lines take, any other its full width; and the
// summary breaks between its items, never inside one. The sheet as a
// 768-point window leaves it and as it opens on a larger one.
TEST_F(ExportSheetTest, TextsFitTheSheetAtEveryDestination) {
  // An odd width gives the longest summary: the size written and why.
  Timeline odd = timelineNamed("T1", "One");
  odd.width = 853;
  odd.height = 480;
  load(*vm, {odd});
  ExportView sheet(*vm);
  // Lays the label's text out again with its font, word wrap and inner width, and returns the
  // number of the line that holds the character at the given position. Two positions with equal
  // numbers are therefore on one line.
  auto lineOf = [](const QLabel* label, qsizetype at) {
    QTextLayout layout(label->text(), label->font());
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(wrap);
    layout.beginLayout();
    // createLine returns an invalid line once the text is used up. Each line needs its width
    // before the next is made, since that decides where the next one starts.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
      line.setLineWidth(label->contentsRect().width());
    layout.endLayout();
    return layout.lineForTextPosition(int(at)).lineNumber();
  };
  // Uses the same layout but returns the widest line's natural width. A word that cannot break may
  // exceed the width set for the line, which is exactly what the caller looks for. The result is
  // rounded up, so a fraction of a pixel too much is noticed.
  auto widestLine = [](const QLabel* label) {
    QTextLayout layout(label->text(), label->font());
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(wrap);
    layout.beginLayout();
    qreal widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(label->contentsRect().width());
      widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return std::ceil(widest);
  };
  for (int height : {470, 520}) {
    sheet.resize(sheet.width(), height);
    for (auto [destination, format] :
         {std::pair{ExportDestination::video, TimelineExportFormat::fcpxml},
          std::pair{ExportDestination::timeline, TimelineExportFormat::fcpxml},
          std::pair{ExportDestination::timeline, TimelineExportFormat::xmeml},
          std::pair{ExportDestination::audio, TimelineExportFormat::fcpxml}}) {
      sheet.setDestination(destination);
      // Set on every pass, so the format left by the pass before does not carry over.
      sheet.setTimelineFormat(format);
      sheet.show();
      // Lets the pending layout work run; the label geometry read below could otherwise belong to
      // the previous destination.
      QCoreApplication::processEvents();
      for (const QLabel* label : sheet.findChildren<QLabel*>()) {
        // isVisibleTo also works for nested labels and leaves out those hidden at this
        // destination, whose geometry means nothing.
        if (!label->isVisibleTo(&sheet) || label->text().isEmpty()) continue;
        // The destination choices share one row whose width depends on the font alone.
        if (label->parentWidget()->objectName().startsWith(QStringLiteral("destination."))) continue;
        const std::string what = label->text().toStdString() + " at " + std::to_string(height);
        // Labels sit in nested widgets, so their position is mapped to the sheet before it is
        // compared with the sheet's width.
        const QRect r(label->mapTo(&sheet, QPoint(0, 0)), label->size());
        EXPECT_GE(r.left(), 0) << what;
        EXPECT_LE(r.right(), sheet.width()) << what;
        if (label->wordWrap()) {
          // heightForWidth is the height the wrapped text takes at the width the label really got;
          // a smaller label would cut off its last line.
          EXPECT_GE(label->height(), label->heightForWidth(label->width())) << what;
          // No run that cannot break is wider than the label (it would be cut at its edge).
          EXPECT_LE(widestLine(label), label->contentsRect().width()) << what;
        } else
          EXPECT_GE(label->width(), label->sizeHint().width()) << what;
      }
    }
    sheet.setDestination(ExportDestination::video);
    QCoreApplication::processEvents();
    for (const QLabel* label : sheet.findChildren<QLabel*>()) {
      const qsizetype mp4 = label->text().indexOf(QStringLiteral("(.mp4)"));
      // Labels without the suffix, and those that never wrap, cannot break inside the item.
      if (mp4 < 0 || !label->wordWrap()) continue;
      const qsizetype name = label->text().indexOf(QStringLiteral("MPEG-4"));
      // The format's name and its suffix form one item, so both must be on the same line.
      EXPECT_EQ(lineOf(label, mp4), lineOf(label, name)) << label->text().toStdString();
    }
  }
}

TEST_F(ExportSheetTest, ExportFromTheSheetClosesItOnSuccess) {
  TempDir dir;
  // The two expressions divided by the bar give the tone two channels.
  const std::string tone = makeTone(dir, "tone.wav", "0.1*sin(2*PI*440*t)|0.1*sin(2*PI*440*t)", 48000, 2);
  Project p = projectOf({{tone, ClipType::audio}}, 60);
  p.timeline.id = "T1";
  vm->setMediaManifest(p.manifest);
  load(*vm, {p.timeline});
  vm->setShowExportDialog(true);
  ExportView sheet(*vm);
  sheet.setDestination(ExportDestination::audio);
  sheet.setAudioFormat(AudioExportFormat::wav);
  // 60 frames are 2 s at 30 a second, and 2 × 192,000 bytes are the 384 kB expected here. The unit
  // follows the system language, as in the estimates above.
  const QString size =
      QLocale::system().language() == QLocale::Ukrainian ? QStringLiteral("~384 кБ") : QStringLiteral("~384 kB");
  EXPECT_NE(sheet.summaryText().indexOf(size), -1) << sheet.summaryText().toStdString();
  QString suggested;
  // The answer has no extension on purpose: the export has to add .wav itself, which the checks on
  // out.wav below depend on.
  ExportView::setChooseLocationForTesting([&](const QString& name, const QString&, const QString&) {
    suggested = name;
    return std::optional<QString>(QString::fromStdString(dir.file("out")));
  });
  sheet.startExport();
  // startExport returns before the file is written. Waiting on the dialog flag runs the event loop
  // meanwhile, and after a minute the service's own error is printed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->showExportDialog(); }, 60000)) << sheet.service().error().value_or("");
  EXPECT_EQ(suggested, QString::fromStdString(p.timeline.name) + ".wav");
  // The tone is 32-bit float: deeper than 16 bits, so the WAV keeps 24.
  EXPECT_EQ(streamOf(ffprobe(dir.file("out.wav")), "audio")["codec_name"], "pcm_s24le");
  // The window says where the file went, and a click shows it.
  ASSERT_TRUE(vm->mediaPanelToast());
  EXPECT_EQ(vm->mediaPanelToast()->kind, MediaPanelToast::Kind::success);
  EXPECT_NE(vm->mediaPanelToast()->message.find("«out.wav»"), std::string::npos) << vm->mediaPanelToast()->message;
  EXPECT_EQ(vm->mediaPanelToast()->revealPath, dir.file("out.wav"));

  // A timeline named after a file whose name is not UTF-8 suggests that
  // name's text form, and the file is written under the bytes it stands for.
  p.timeline.name = filename::textOf("caf\xe9-\xff");
  load(*vm, {p.timeline});
  vm->setShowExportDialog(true);
  ExportView::setChooseLocationForTesting([&](const QString& name, const QString&, const QString&) {
    suggested = name;
    // This time the suggested name is used as it is, extension included, so the name has to
    // survive the way through Qt text and back to bytes.
    return std::optional<QString>(filename::qtText(dir.path.string()) + '/' + name);
  });
  sheet.startExport();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->showExportDialog(); }, 60000)) << sheet.service().error().value_or("");
  EXPECT_EQ(suggested, filename::qtText("caf\xe9-\xff.wav"));
  // Looks the file up by its raw bytes, so a name with replacement characters in place of the two
  // invalid bytes would not be found.
  EXPECT_TRUE(fs::is_regular_file(dir.file("caf\xe9-\xff.wav")));
}

TEST(ExportSheetTexts, AnExportThatLacksSomethingSaysWhatAndAnOddSideIsNamed) {
  ExportRunReport report;
  // An untouched report means that nothing was left out, which gives the plain success toast.
  EXPECT_EQ(export_sheet::exportedToast("/v/a.mp4", report).kind, MediaPanelToast::Kind::success);
  report.offlineMediaRefs = {"M1", "M2"};
  report.loudnessShortfall = "Гучність −17,4 LUFS замість −16";
  const MediaPanelToast toast = export_sheet::exportedToast("/v/a.mp4", report);
  EXPECT_EQ(toast.kind, MediaPanelToast::Kind::warning);
  EXPECT_EQ(toast.revealPath, "/v/a.mp4");
  // The message names the file without its folder, gives the number of absent media and carries
  // the loudness text; the full path stays in revealPath for the click.
  for (const char* part : {"«a.mp4»", "(2)", "−17,4 LUFS"})
    EXPECT_NE(toast.message.find(part), std::string::npos) << part << " in " << toast.message;

  // An odd side goes down by one, 853 to 852 and 405 to 404, and the text then explains the
  // change. In the last row 853×480 scaled to 720 lines is 1279.5 wide and comes out as 1280, with
  // both sides even and no explanation.
  const struct {
    ExportResolution resolution;
    SizeF timeline;
    const char* text;
  } sizes[] = {
      {ExportResolution::matchTimeline, {1920, 1080}, "1920×1080"},
      {ExportResolution::matchTimeline, {853, 480}, "852×480 (з 853×480: відео кодується лише з парними сторонами)"},
      {ExportResolution::matchTimeline, {720, 405}, "720×404 (з 720×405: відео кодується лише з парними сторонами)"},
      {ExportResolution::r720p, {853, 480}, "1280×720"},
  };
  for (const auto& c : sizes)
    EXPECT_EQ(export_sheet::renderSizeText(c.resolution, c.timeline), QString::fromUtf8(c.text)) << c.text;
}

TEST_F(ExportSheetTest, BulkSheetOffersTheTimelinesWithLengthAndCountsWhatIsMissing) {
  MediaManifestEntry gone;
  gone.id = "GONE";
  gone.name = "gone.mov";
  gone.source = MediaSource::external("/nowhere/gone.mov");
  MediaManifest m;
  m.entries = {gone};
  vm->setMediaManifest(m);
  vm->setMissingMediaRefs({"GONE"});
  Clip text = clip("t", 0, 30, "");
  text.mediaType = ClipType::text;
  Clip nest = clip("n", 0, 30, "DELETED");
  // A nested sequence whose timeline does not exist: it counts as unresolved although no media
  // file is involved.
  nest.sourceClipType = ClipType::sequence;
  load(*vm, {timelineNamed("T1", "One", {track(ClipType::video, {clip("a", 0, 30, "GONE"), clip("b", 30, 30, "GONE")})}),
             timelineNamed("T2", "Two", {track(ClipType::video, {text, nest})}), timelineNamed("T3", "Empty")});
  // Clips are counted, not files, so the two clips of one missing file make 2 for T1. In T2 the
  // text clip needs no media and the nest makes 1. T3 has nothing unresolved and does not appear
  // in the map at all.
  EXPECT_EQ(ExportAllView::unresolvedMediaCounts(*vm), (std::map<std::string, int64_t>{{"T1", 2}, {"T2", 1}}));
  ExportAllView sheet(*vm);
  // The empty timeline T3 is not offered, so the total is 2 and not 3.
  EXPECT_EQ(sheet.countText(), QString::fromUtf8("2 з 2 таймлайнів"));
  sheet.setSelected("T1", false);
  sheet.setSelected("T2", false);
  // With nothing selected there is nothing to start; selecting T2 again below restores a valid
  // choice.
  EXPECT_FALSE(sheet.startEnabled());
  sheet.setSelected("T2", true);
  EXPECT_TRUE(sheet.resolutionRowVisible());
  sheet.setFormat(ExportAllView::BulkExportFormat::wav);
  // The resolution has no meaning for sound, so choosing an audio format hides its row.
  EXPECT_FALSE(sheet.resolutionRowVisible());
  EXPECT_EQ(ExportAllView::exportFormat(ExportAllView::BulkExportFormat::hdr), ExportFormat::hevcHDR);
  EXPECT_EQ(ExportAllView::rawValue(ExportAllView::BulkExportFormat::mp3), "Аудіо · MP3");
}

// A package whose media/ holds a file on a mount that stopped answering,
// given up by the library's check: the bulk sheet counts it as missing
// beside the file that answers, and the queue still finds the timeline
// worth rendering, without the window's thread looking at either file.
TEST_F(ExportSheetTest, TheBulkSheetCountsAFileThatNeverAnswersWithoutLookingAtIt) {
  TempDir dir;
  const fs::path package = dir.path / "Hung.tremvalo";
  fs::create_directories(package / "media");
  // The content is not real media; these checks need only files that exist.
  for (const char* name : {"fine.mp4", "stalled.mp4"}) std::ofstream(package / "media" / name) << "data";
  MediaManifest m;
  for (const auto& [id, path] : {std::pair{"F", "media/fine.mp4"}, std::pair{"H", "media/stalled.mp4"}}) {
    MediaManifestEntry e;
    e.id = id;
    e.name = id;
    e.type = ClipType::video;
    e.source = MediaSource::project(path);
    m.entries.push_back(e);
  }
  vm->setProjectURL(QUrl::fromLocalFile(QString::fromStdString(package.string())));
  vm->setMediaManifest(m);
  vm->setMissingMediaRefs({"H"});
  // The file is listed both as missing and as unanswered, the state the library's check leaves
  // behind. The counts below must come from these sets, not from a new look at the disk.
  vm->setUnansweredMediaRefs({"H"});
  load(*vm, {timelineNamed("T1", "One", {track(ClipType::video, {clip("a", 0, 30, "H"), clip("b", 30, 30, "F")})}),
             timelineNamed("T2", "Two", {track(ClipType::video, {clip("c", 0, 30, "H")})})});
  // The hold starts only after the files are written and the session is loaded, so the set-up does
  // not run into it. An empty string means it is in place; otherwise the text gives the reason for
  // skipping.
  if (const std::string why = testsupport::held_opens::install("stalled.mp4"); !why.empty()) GTEST_SKIP() << why;

  // Created before the sheet, so building it falls within the watched time along with the counting
  // and the queue's checks.
  testsupport::held_opens::Watchdog watchdog(std::chrono::seconds(20));
  ExportAllView sheet(*vm);
  EXPECT_EQ(ExportAllView::unresolvedMediaCounts(*vm), (std::map<std::string, int64_t>{{"T1", 1}, {"T2", 1}}));
  EXPECT_TRUE(ExportQueue::renderableContent(*vm->timeline("T1"), *vm).hasAny) << "its other clip answers";
  // T2 has only the held file, so nothing in it is left to render, while T1 still has its other
  // clip.
  EXPECT_FALSE(ExportQueue::renderableContent(*vm->timeline("T2"), *vm).hasAny);
  EXPECT_FALSE(watchdog.fired()) << "the window's thread waited on the held file";
  int warned = 0;
  for (const QLabel* l : sheet.findChildren<QLabel*>()) warned += l->text() == QString::fromUtf8("⚠ вміст недоступний");
  EXPECT_EQ(warned, 2) << "each timeline shows the file that did not answer";
  // The hold ends only after the last check, so every call above ran while the file was still not
  // answering.
  testsupport::held_opens::release();
}

}  // namespace
}  // namespace tremvalo::testing

// The program brings its own main so that its tests run in an isolated environment with a
// temporary folder of its own. QApplication is named as the application type because the sheets
// are widgets, which cannot exist without one.
int main(int argc, char** argv) {
  tremvalo::testsupport::Isolation isolation;
  isolation.prefix = "tremvalo-export-sheet";
  isolation.isolateTmpdir = true;
  return tremvalo::testsupport::runIsolated<QApplication>(argc, argv, isolation);
}
