/*
 * Runs the export sheet for one video, audio or timeline file, or for a whole project package. The
 * controls write their choice into a member and call refresh(), which redraws the sheet from those
 * members and from the state of service_; the service's signals lead to the same refresh(). An
 * export goes from startExport() through chooseLocation() to a coroutine that awaits the service.
 * The sheet or the editor may be gone by the time a callback or coroutine resumes, so both are
 * held by QPointer and checked again. Closing goes through the editor's showExportDialog flag.
 */
#include "views/export/ExportView.h"

#include <sys/stat.h>

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

#include "core/platform/async/Async.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/notify/FileManager.h"
#include "core/utilities/Timecode.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/PreviewAudioMastering.h"
#include "views/export/SheetParts.h"
#include "views/preview/PreviewContainerView.h"
#include "views/ui/AppTheme.h"
#include "views/ui/GlassMenuPicker.h"
#include "views/ui/RadioIndicator.h"
#include "views/ui/Symbols.h"

namespace tremvalo {
namespace {

using namespace sheet_parts;

// refresh() makes the spaces inside the items non-breaking before it joins them with this, so a
// long summary can wrap here.
constexpr QLatin1String kSummarySeparator("    ");

namespace fs = std::filesystem;

QString q(const std::string& s) { return QString::fromStdString(s); }

// Shared by all export sheets of the process. An empty function means that chooseLocation() opens
// the real file panel.
ExportView::ChooseLocation& chooseOverride() {
  static ExportView::ChooseLocation choose;
  return choose;
}

// A plain row that reacts to a click anywhere on it.
class ClickArea : public QWidget {
 public:
  ClickArea(std::function<void()> onClick, QWidget* parent) : QWidget(parent), onClick_(std::move(onClick)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  // Acts on release and only if the pointer is still inside, so a press can be taken back by
  // dragging off the row before letting go.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (rect().contains(e->pos()) && onClick_) onClick_();
  }

 private:
  std::function<void()> onClick_;
};

std::string extensionOf(TimelineExportFormat f) { return f == TimelineExportFormat::xmeml ? "xml" : "fcpxml"; }

// ext serves only the fallback after the switch, for a value outside the enum; the formats listed
// each have a filter with a readable name.
QString saveFilter(ExportFormat format) {
  const QString ext = q(export_format::fileExtension(format));
  switch (format) {
    case ExportFormat::h264:
    case ExportFormat::h265: return QStringLiteral("MPEG-4 movie (*.mp4)");
    case ExportFormat::prores:
    case ExportFormat::hevcHDR: return QStringLiteral("QuickTime movie (*.mov)");
    case ExportFormat::xml: return QStringLiteral("XML (*.xml)");
    case ExportFormat::fcpxml: return QStringLiteral("FCPXML (*.fcpxml)");
    case ExportFormat::mp3: return QStringLiteral("MP3 audio (*.mp3)");
    case ExportFormat::m4a: return QStringLiteral("MPEG-4 audio (*.m4a)");
    case ExportFormat::wav: return QStringLiteral("WAV audio (*.wav)");
    case ExportFormat::ogg: return QStringLiteral("Ogg Vorbis audio (*.ogg)");
  }
  return QStringLiteral("*.") + ext;
}

QString versionCompatibility(FCPXMLVersion v) {
  switch (v) {
    case FCPXMLVersion::v1_10: return QStringLiteral("DaVinci Resolve 18+, Final Cut Pro 10.6+");
    case FCPXMLVersion::v1_11: return QStringLiteral("DaVinci Resolve 21+, Final Cut Pro 10.7+");
    case FCPXMLVersion::v1_12: return QStringLiteral("DaVinci Resolve 21+, Final Cut Pro 10.8+");
    case FCPXMLVersion::v1_13: return QStringLiteral("DaVinci Resolve 21+, Final Cut Pro 11+");
    case FCPXMLVersion::v1_14: return QStringLiteral("DaVinci Resolve 21+, Final Cut Pro 12+");
  }
  return {};
}

}  // namespace

namespace export_destination {
std::string rawValue(ExportDestination d) {
  switch (d) {
    case ExportDestination::video: return "Video";
    case ExportDestination::audio: return "Audio";
    case ExportDestination::timeline: return "Timeline";
    case ExportDestination::tremvaloProject: return "Tremvalo Project";
  }
  return {};
}
// Searches through rawValue(), so the two directions cannot drift apart. The match is exact, case
// included: "Video" is found, "video" gives nullopt. A new destination has to be added to this
// list as well.
std::optional<ExportDestination> fromRawValue(std::string_view text) {
  for (auto d : {ExportDestination::video, ExportDestination::audio, ExportDestination::timeline,
                 ExportDestination::tremvaloProject})
    if (rawValue(d) == text) return d;
  return std::nullopt;
}
}  // namespace export_destination

namespace export_sheet {

// Seconds times megapixels times a rate in bytes per megapixel and second. For 1800 frames at 30
// fps in 1920×1080 H.264 that is 60 × 2.0736 × 630,000 = 78,382,080 bytes. An fps below 1 counts
// as 1, and a picture under 0.1 megapixels counts as 0.1.
int64_t estimatedVideoBytes(int64_t totalFrames, int64_t fps, SizeF renderSize, VideoCodec codec) {
  const double seconds = double(totalFrames) / double(std::max<int64_t>(fps, 1));
  const double megapixels = std::max(renderSize.width * renderSize.height / 1'000'000.0, 0.1);
  double rate = 0;
  switch (codec) {
    case VideoCodec::h264: rate = 630'000; break;
    case VideoCodec::h265: rate = 320'000; break;
    case VideoCodec::prores: rate = 9'000'000; break;
    case VideoCodec::hdr: rate = 450'000; break;
  }
  // The clamp comes before the cast, because converting a double beyond the range of int64_t is
  // undefined; 9e18 lies just under that limit.
  return int64_t(std::trunc(std::clamp(seconds * megapixels * rate, 0.0, 9e18)));
}

// Here the rate is in bytes per second, so the picture size plays no part: 1800 frames at 30 fps
// as MP3 give 60 × 40,000 = 2,400,000 bytes.
int64_t estimatedAudioBytes(int64_t totalFrames, int64_t fps, AudioExportFormat format) {
  const double seconds = double(totalFrames) / double(std::max<int64_t>(fps, 1));
  double rate = 0;
  switch (format) {
    case AudioExportFormat::mp3: rate = 40'000; break;
    case AudioExportFormat::m4a: rate = 32'000; break;
    case AudioExportFormat::wav: rate = 192'000; break;
    case AudioExportFormat::ogg: rate = 24'000; break;
  }
  return int64_t(std::trunc(std::clamp(seconds * rate, 0.0, 9e18)));
}

// SI units step by 1000, so 78,382,080 bytes read as about 78.4 MB. The decimal point comes from
// the system locale, and the same locale is used to find the ".0" to remove.
QString formattedBytes(int64_t bytes) {
  const QLocale locale = QLocale::system();
  QString text = locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
  // "384 kB", not "384.0 kB".
  return text.replace(locale.decimalPoint() + QStringLiteral("0 "), QStringLiteral(" "));
}

QString fileTypeText(VideoCodec codec) {
  return codec == VideoCodec::h264 || codec == VideoCodec::h265 ? QStringLiteral("MPEG-4 (.mp4)")
                                                                : QStringLiteral("QuickTime (.mov)");
}

// Puts each manifest entry in exactly one place: outside the package without permission, missing,
// or counted in bytes. Files are opened and not only looked up, so one that exists but cannot be
// opened counts as missing.
PackageSummary packageSummary(const EditorViewModel& editor) {
  PackageSummary summary;
  // Stays empty for a project that was never saved or has no local path. Entries stored inside the
  // project then have no folder to be looked up in and count as missing.
  std::optional<std::string> package;
  if (editor.projectURL() && editor.projectURL()->isLocalFile())
    package = filename::localPath(*editor.projectURL());
  for (const MediaManifestEntry& entry : editor.mediaManifest().entries) {
    // Comes before any attempt to open the file, so an external entry that is not permitted is
    // neither touched nor counted as missing.
    if (!entry.source.isProject() && editor.outsideMediaRefs().contains(entry.id)) {
      ++summary.outside;
      continue;
    }
    // Opened as the export opens it to collect it: a package's file beneath
    // the package, an external one never through /proc nor as a link.
    std::optional<files::OpenedFile> opened;
    if (!entry.source.isProject()) {
      if (auto outside = files::openOutside(entry.source.path)) opened = std::move(*outside);
    } else if (package) {
      if (auto beneath = files::openBeneath(*package, entry.source.path)) opened = std::move(*beneath);
    }
    struct stat st {};
    // Measures through the open descriptor, so the size belongs to the very file that was opened,
    // even if the path is replaced in between.
    if (!opened || ::fstat(opened->fd(), &st) != 0) {
      ++summary.missing;
      continue;
    }
    summary.bytes += int64_t(st.st_size);
  }
  return summary;
}

QString missingMediaMessage(int64_t missing) {
  return QStringLiteral("Exported, but %1 media file%2 were missing and couldn't be included.")
      .arg(missing)
      .arg(missing == 1 ? QString() : QStringLiteral("s"));
}

// The text shown after a package export. A count of zero leaves its sentence out, and two zeros
// give an empty string.
QString leftOutMediaMessage(int64_t missing, int64_t outside) {
  QStringList parts;
  if (missing >= 1) parts << missingMediaMessage(missing);
  if (outside >= 1)
    parts << QStringLiteral("Не додано файлів поза пакетом, яких ви не дозволили: %1. Щоб додати їх, виберіть "
                            "«Використати файл поза пакетом» у медіатеці й експортуйте знову.")
                 .arg(outside);
  return parts.join(QLatin1Char(' '));
}

// The text shown before a package export, one line per reason. refresh() takes an empty result as
// the sign to hide the warning line.
QString leftOutMediaWarning(int64_t missing, int64_t outside) {
  QStringList lines;
  if (missing >= 1)
    lines << QStringLiteral("%1 media file%2 missing - they'll be skipped.")
                 .arg(missing)
                 .arg(missing == 1 ? QString() : QStringLiteral("s"));
  if (outside >= 1)
    lines << QStringLiteral("Файлів поза пакетом, яких ви не дозволили: %1 — їх не буде додано.").arg(outside);
  return lines.join(QLatin1Char('\n'));
}

// Builds the message for the editor window, as the sheet itself closes on success. A missing
// report is treated like one without shortfalls and gives the success toast; any shortfall turns
// it into a warning, though the file was written and can still be revealed.
MediaPanelToast exportedToast(const std::string& path, const std::optional<ExportRunReport>& report) {
  const std::string name = filename::textOf(fs::path(path).filename().string());
  std::vector<std::string> lacks;
  if (report) {
    // Offline media and media that could not be processed are told to the user as one number,
    // since both can leave black or silent stretches.
    const size_t unread = report->offlineMediaRefs.size() + report->unprocessableMediaRefs.size();
    if (unread > 0)
      lacks.push_back("медіа недоступне (" + std::to_string(unread) + ") — у файлі можуть бути чорні/німі ділянки");
    if (report->loudnessShortfall) lacks.push_back(*report->loudnessShortfall);
  }
  MediaPanelToast toast;
  toast.revealPath = path;
  if (lacks.empty()) {
    toast.kind = MediaPanelToast::Kind::success;
    toast.message = "Експорт готовий: «" + name + "». Натисніть, щоб показати файл.";
    return toast;
  }
  std::string joined;
  // The first entry gets no separator: two shortfalls "a" and "b" become "a; b".
  for (const std::string& l : lacks) joined += (joined.empty() ? "" : "; ") + l;
  toast.kind = MediaPanelToast::Kind::warning;
  toast.message = "Експортовано «" + name + "», але " + joined + ". Натисніть, щоб показати файл.";
  return toast;
}

// Gives the size that will be written. For matchTimeline it adds the timeline's own size when the
// two differ: if renderSize() turns 1921×1080 into 1920×1080, the text starts with "1920×1080 (з
// 1921×1080".
QString renderSizeText(ExportResolution resolution, SizeF timeline) {
  const SizeF out = export_resolution::renderSize(resolution, timeline);
  QString text = QStringLiteral("%1×%2").arg(int64_t(out.width)).arg(int64_t(out.height));
  if (resolution != ExportResolution::matchTimeline) return text;
  // Compares whole pixels, so a tiny fraction left by floating point arithmetic does not show up
  // as a changed size.
  const auto changed = [](double side, double written) { return std::llround(side) != std::llround(written); };
  // The note has to begin with a space and a bracket: refresh() looks for that pair to find where
  // the text may wrap.
  if (changed(timeline.width, out.width) || changed(timeline.height, out.height))
    text += QStringLiteral(" (з %1×%2: відео кодується лише з парними сторонами)")
                .arg(std::llround(timeline.width))
                .arg(std::llround(timeline.height));
  return text;
}

}  // namespace export_sheet

// Pointers to the controls that refresh() updates. build() and the panel builders fill them in,
// and the widgets belong to their Qt parents, so nothing here is deleted by hand. Controls that
// nobody touches after creation are not listed.
struct ExportView::Widgets {
  // The mark and the title of a destination sit in two lists with the destination as key, so
  // refresh() can go through each without relying on positions.
  std::vector<std::pair<ExportDestination, RadioIndicator*>> radios;
  std::vector<std::pair<ExportDestination, QLabel*>> radioTitles;
  QWidget* timelineRow = nullptr;
  QFrame* timelineDivider = nullptr;
  GlassMenuPicker<std::string>* timelinePicker = nullptr;
  // A page's index is the integer value of its ExportDestination, so the pages have to be added in
  // the order of that enum.
  QStackedWidget* panels = nullptr;
  QLabel* frameRate = nullptr;
  QLabel* videoFileType = nullptr;
  QLabel* audioFileType = nullptr;
  std::vector<std::pair<TimelineExportFormat, QWidget*>> cards;
  std::vector<std::pair<TimelineExportFormat, QLabel*>> cardMarks;
  // This row and versionLabel exist once, on the FCPXML card; refresh() uses both without a null
  // check.
  QWidget* fcpxmlRow = nullptr;
  QLabel* versionLabel = nullptr;
  QLabel* missingLine = nullptr;
  QWidget* progressBlock = nullptr;
  QProgressBar* progressBar = nullptr;
  QLabel* stage = nullptr;
  QLabel* percent = nullptr;
  QLabel* error = nullptr;
  QLabel* result = nullptr;
  QLabel* summary = nullptr;
  QPushButton* exportButton = nullptr;
  QPushButton* cancelButton = nullptr;
};

// Replaces the panel for all sheets, including those already open, as the hook is read at the
// moment a location is asked for. An empty function brings the panel back.
void ExportView::setChooseLocationForTesting(ChooseLocation choose) { chooseOverride() = std::move(choose); }

// The order matters: the timeline and the package summary are set first, build() creates the
// widgets, and only then can refresh() run, since it reads the former and writes to the latter.
ExportView::ExportView(EditorViewModel& editor, QWidget* parent)
    : QDialog(parent), editor_(&editor), w_(std::make_unique<Widgets>()) {
  setObjectName(QStringLiteral("ExportView"));
  setWindowTitle(QStringLiteral("Export"));
  setWindowModality(Qt::WindowModal);
  styleSheetWindow(*this);
  // The sheet opens on the active timeline; the package summary is read once.
  selectedTimelineId_ = editor.activeTimelineId();
  tremvaloSummary_ = export_sheet::packageSummary(editor);
  build();
  // The four signals share one handler that reads the whole state from the service, so it makes no
  // difference in which order they arrive.
  for (auto signal : {&ExportService::progressChanged, &ExportService::isExportingChanged,
                      &ExportService::errorChanged, &ExportService::stageChanged})
    connect(&service_, signal, this, &ExportView::refresh);
  // The one place here that closes the sheet. Cancel and a finished export only clear the flag, as
  // any other code with the editor may do.
  connect(&editor, &EditorViewModel::showExportDialogChanged, this, [this] {
    if (editor_ && !editor_->showExportDialog()) close();
  });
  refresh();
}

// Defined here, where Widgets is a complete type; the unique_ptr that holds it could not delete it
// elsewhere.
ExportView::~ExportView() = default;

// Creates the controls once and leaves most texts and visibility to refresh(). From top to bottom:
// header, a scrolling part with the destinations, timeline row, pages and messages, and a bottom
// bar that stays in place while the rest scrolls.
void ExportView::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  outer->addWidget(header(QStringLiteral("Export"), this));

  auto* content = new QWidget(this);
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(20, 20, 20, 20);
  v->setSpacing(0);

  // Destination row.
  auto* destination = new QWidget(content);
  auto* dv = new QVBoxLayout(destination);
  dv->setContentsMargins(0, 6, 0, 6);
  dv->setSpacing(6);
  dv->addWidget(label(QStringLiteral("Куди"), 13, AppTheme::Text::secondary(), destination));
  auto* radios = new QHBoxLayout();
  radios->setSpacing(14);
  for (auto d : {ExportDestination::video, ExportDestination::audio, ExportDestination::timeline,
                 ExportDestination::tremvaloProject}) {
    auto* button = new ClickArea([this, d] { setDestination(d); }, destination);
    button->setObjectName(q("destination." + export_destination::rawValue(d)));
    auto* h = new QHBoxLayout(button);
    h->setContentsMargins(4, 8, 4, 8);
    h->setSpacing(6);
    auto* mark = new RadioIndicator(d == destination_, 18, 4, button);
    auto* title = label(q(export_destination::rawValue(d)), 13, AppTheme::Text::primary(), button);
    h->addWidget(mark);
    h->addWidget(title);
    radios->addWidget(button);
    w_->radios.emplace_back(d, mark);
    w_->radioTitles.emplace_back(d, title);
  }
  radios->addStretch(1);
  dv->addLayout(radios);
  v->addWidget(destination);
  v->addWidget(divider(content));

  // Timeline row.
  std::vector<std::string> ids;
  for (const Timeline& t : editor_->timelines()) ids.push_back(t.id);
  // The name function below is kept by the picker and may be called later, so it holds the editor
  // weakly and not through this.
  QPointer<EditorViewModel> editor = editor_;
  // The picker works with ids, as two timelines can share a name. The name is looked up on each
  // call, and the id itself is shown if the timeline or the editor is gone.
  w_->timelinePicker = new GlassMenuPicker<std::string>(ids, editor_->activeTimelineId(), [editor](const std::string& id) {
    if (editor)
      for (const Timeline& t : editor->timelines())
        if (t.id == id) return q(t.name);
    return q(id);
  });
  connect(w_->timelinePicker, &GlassMenuPickerView::selectionChanged, this,
          [this] { setSelectedTimelineId(w_->timelinePicker->selection()); });
  w_->timelineRow = settingRow(QStringLiteral("Timeline"), w_->timelinePicker, content);
  v->addWidget(w_->timelineRow);
  w_->timelineDivider = divider(content);
  v->addWidget(w_->timelineDivider);

  w_->panels = new QStackedWidget(content);
  // Video, audio, timeline, package: refresh() picks the page by int(destination_), so a page
  // moved here would show up under the wrong destination.
  w_->panels->addWidget(buildVideoPanel());
  w_->panels->addWidget(buildAudioPanel());
  w_->panels->addWidget(buildTimelinePanel());
  w_->panels->addWidget(buildPackagePanel());
  v->addWidget(w_->panels);

  // Progress, error and result.
  w_->progressBlock = new QWidget(content);
  auto* pv = new QVBoxLayout(w_->progressBlock);
  pv->setContentsMargins(0, 10, 0, 0);
  pv->setSpacing(4);
  w_->progressBar = new QProgressBar(w_->progressBlock);
  // Steps of a tenth of a percent: a progress of 0.4567 sets the bar to 456, which moves more
  // smoothly than whole percents would.
  w_->progressBar->setRange(0, 1000);
  w_->progressBar->setTextVisible(false);
  w_->stage = label({}, 10, AppTheme::Text::secondary(), w_->progressBlock);
  w_->percent = label({}, 10, AppTheme::Text::secondary(), w_->progressBlock);
  QFont digits = w_->percent->font();
  digits.setStyleHint(QFont::Monospace);
  w_->percent->setFont(digits);
  w_->stage->setAlignment(Qt::AlignCenter);
  w_->percent->setAlignment(Qt::AlignCenter);
  pv->addWidget(w_->progressBar);
  pv->addWidget(w_->stage);
  pv->addWidget(w_->percent);
  v->addWidget(w_->progressBlock);
  w_->error = label({}, 10, AppTheme::Status::error(), content);
  w_->error->setWordWrap(true);
  w_->error->setContentsMargins(0, 6, 0, 0);
  v->addWidget(w_->error);
  w_->result = label({}, 10, AppTheme::Text::secondary(), content);
  w_->result->setWordWrap(true);
  w_->result->setContentsMargins(0, 6, 0, 0);
  v->addWidget(w_->result);
  v->addStretch(1);
  outer->addWidget(scrollingContent(content, this), 1);

  // Bottom bar.
  auto* bar = new QWidget(this);
  auto* bh = new QHBoxLayout(bar);
  bh->setContentsMargins(20, 14, 20, 14);
  w_->summary = label({}, 10, AppTheme::Text::muted(), bar);
  // A long summary wraps instead of running under the buttons.
  w_->summary->setWordWrap(true);
  bh->addWidget(w_->summary, 1);
  w_->cancelButton = new QPushButton(QStringLiteral("Скасувати"), bar);
  // Escape works as a click on this button, so it takes the same way through the editor's flag.
  w_->cancelButton->setShortcut(QKeySequence(Qt::Key_Escape));
  w_->exportButton = new QPushButton(QStringLiteral("Експорт"), bar);
  w_->exportButton->setDefault(true);
  w_->exportButton->setStyleSheet(prominentButtonStyle());
  connect(w_->cancelButton, &QPushButton::clicked, this, [this] {
    if (editor_) editor_->setShowExportDialog(false);
  });
  connect(w_->exportButton, &QPushButton::clicked, this, &ExportView::startExport);
  bh->addWidget(w_->cancelButton);
  bh->addWidget(w_->exportButton);
  outer->addWidget(bar);
}

// The panel is made without a parent and belongs to the stacked widget once build() adds it. The
// file type and frame rate are plain labels, because they follow from the codec and the timeline;
// refresh() fills them in.
QWidget* ExportView::buildVideoPanel() {
  auto* panel = new QWidget();
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  std::vector<VideoCodec> codecs(video_codec::allCases.begin(), video_codec::allCases.end());
  auto* codec = new GlassMenuPicker<VideoCodec>(codecs, codec_, [](VideoCodec c) { return q(video_codec::rawValue(c)); });
  connect(codec, &GlassMenuPickerView::selectionChanged, this, [this, codec] { setCodec(codec->selection()); });
  v->addWidget(settingRow(QStringLiteral("Codec"), codec, panel));
  v->addWidget(divider(panel));
  w_->videoFileType = label({}, 13, AppTheme::Text::tertiary(), panel);
  v->addWidget(settingRow(QStringLiteral("File Type"), w_->videoFileType, panel));
  v->addWidget(divider(panel));
  std::vector<ExportResolution> resolutions(export_resolution::allCases.begin(), export_resolution::allCases.end());
  auto* resolution = new GlassMenuPicker<ExportResolution>(
      resolutions, resolution_, [](ExportResolution r) { return q(export_resolution::rawValue(r)); });
  connect(resolution, &GlassMenuPickerView::selectionChanged, this,
          [this, resolution] { setResolution(resolution->selection()); });
  v->addWidget(settingRow(QStringLiteral("Resolution"), resolution, panel));
  v->addWidget(divider(panel));
  w_->frameRate = label({}, 13, AppTheme::Text::tertiary(), panel);
  v->addWidget(settingRow(QStringLiteral("Frame Rate"), w_->frameRate, panel));
  v->addWidget(divider(panel));
  // Gets the editor and not a member of this sheet: the loudness setting lives in the editor,
  // where runExport() reads it.
  v->addWidget(settingRow(QString::fromUtf8("Гучність виходу"), new OutputLoudnessControl(*editor_), panel));
  v->addStretch(1);
  return panel;
}

// Has its own loudness control, separate from the one on the video page, but both are built on the
// same editor. The file type label is derived from the format in refresh().
QWidget* ExportView::buildAudioPanel() {
  auto* panel = new QWidget();
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  std::vector<AudioExportFormat> formats(audio_export_format::allCases.begin(), audio_export_format::allCases.end());
  auto* format = new GlassMenuPicker<AudioExportFormat>(
      formats, audioFormat_, [](AudioExportFormat f) { return q(audio_export_format::rawValue(f)); });
  connect(format, &GlassMenuPickerView::selectionChanged, this, [this, format] { setAudioFormat(format->selection()); });
  v->addWidget(settingRow(QStringLiteral("Format"), format, panel));
  v->addWidget(divider(panel));
  w_->audioFileType = label({}, 13, AppTheme::Text::tertiary(), panel);
  v->addWidget(settingRow(QStringLiteral("File Type"), w_->audioFileType, panel));
  v->addWidget(divider(panel));
  v->addWidget(settingRow(QString::fromUtf8("Гучність виходу"), new OutputLoudnessControl(*editor_), panel));
  auto* note = label(QString::fromUtf8("Тільки звукова доріжка таймлайна — з тією самою обробкою та гучністю, що й у "
                                       "відео-експорту."),
                     10, AppTheme::Text::tertiary(), panel);
  note->setWordWrap(true);
  note->setContentsMargins(0, 6, 0, 0);
  v->addWidget(note);
  v->addStretch(1);
  return panel;
}

// Makes one card per format. A click on the upper part of a card selects it; the pickers in the
// FCPXML card lie outside that area, so using them does not count as a click on the card.
QWidget* ExportView::buildTimelinePanel() {
  auto* panel = new QWidget();
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 4, 0, 4);
  v->setSpacing(10);
  auto* caption = label(QString::fromUtf8("Формат таймлайна"), 13, AppTheme::Text::secondary(), panel,
                        AppTheme::FontWeight::medium);
  caption->setContentsMargins(0, 10, 0, 0);
  v->addWidget(caption);
  for (auto f : {TimelineExportFormat::xmeml, TimelineExportFormat::fcpxml}) {
    const bool xmeml = f == TimelineExportFormat::xmeml;
    auto* card = new QFrame(panel);
    card->setObjectName(xmeml ? QStringLiteral("card.XMEML") : QStringLiteral("card.FCPXML"));
    auto* cv = new QVBoxLayout(card);
    cv->setContentsMargins(10, 10, 10, 10);
    cv->setSpacing(10);
    auto* top = new ClickArea([this, f] { setTimelineFormat(f); }, card);
    auto* th = new QHBoxLayout(top);
    th->setContentsMargins(0, 0, 0, 0);
    th->setSpacing(10);
    auto* mark = new QLabel(top);
    mark->setFixedSize(18, 18);
    th->addWidget(mark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(6);
    auto* titleLine = new QHBoxLayout();
    titleLine->setSpacing(4);
    titleLine->addWidget(label(xmeml ? QStringLiteral("XMEML") : QStringLiteral("FCPXML"), 13, AppTheme::Text::primary(),
                               top, AppTheme::FontWeight::semibold));
    titleLine->addWidget(label(q("." + extensionOf(f)), 10, AppTheme::Text::tertiary(), top));
    if (xmeml) titleLine->addWidget(label(QStringLiteral("v4"), 10, AppTheme::Text::tertiary(), top));
    titleLine->addStretch(1);
    texts->addLayout(titleLine);
    auto* description = label(
        xmeml ? QStringLiteral("Older interchange format, best when Premiere Pro is the destination. Supports basic "
                               "edits and keyframes, but not text, color, or effects.")
              : QStringLiteral("Newer timeline format with better support for DaVinci Resolve and Final Cut Pro. "
                               "Supports basic edits, keyframes, and text, but not color or effects."),
        10, AppTheme::Text::tertiary(), top);
    description->setWordWrap(true);
    texts->addWidget(description);
    auto* compatibility =
        label(QStringLiteral("Compatibility: ") + (xmeml ? QStringLiteral("Premiere Pro and DaVinci Resolve")
                                                         : QStringLiteral("DaVinci Resolve and Final Cut Pro")),
              10, AppTheme::Text::secondary(), top, AppTheme::FontWeight::medium);
    compatibility->setWordWrap(true);
    texts->addWidget(compatibility);
    th->addLayout(texts, 1);
    cv->addWidget(top);
    // Only FCPXML has a target and a version to choose. refresh() hides this row while XMEML is
    // selected, and the choices stay in their members.
    if (!xmeml) {
      w_->fcpxmlRow = new QWidget(card);
      auto* rv = new QVBoxLayout(w_->fcpxmlRow);
      rv->setContentsMargins(0, 0, 0, 0);
      rv->addWidget(divider(w_->fcpxmlRow));
      auto* rh = new QHBoxLayout();
      // Lines up with the card's texts: the mark is 18 px wide and the gap after it 10 px, which
      // makes 28. The version label below uses the same indent.
      rh->setContentsMargins(28, 0, 0, 0);
      rh->setSpacing(6);
      rh->addWidget(label(QString::fromUtf8("Для"), 10, AppTheme::Text::tertiary(), w_->fcpxmlRow));
      auto* target = new GlassMenuPicker<FCPXMLTarget>(
          {FCPXMLTarget::resolve, FCPXMLTarget::fcp}, fcpxmlTarget_, [](FCPXMLTarget t) {
            return t == FCPXMLTarget::resolve ? QStringLiteral("DaVinci Resolve") : QStringLiteral("Final Cut Pro");
          });
      // Needs no refresh(), as nothing on the sheet depends on the target; the version does need
      // one, because it changes the compatibility line.
      connect(target, &GlassMenuPickerView::selectionChanged, this, [this, target] { fcpxmlTarget_ = target->selection(); });
      rh->addWidget(target);
      rh->addWidget(label(QString::fromUtf8("Версія"), 10, AppTheme::Text::tertiary(), w_->fcpxmlRow));
      std::vector<FCPXMLVersion> versions(fcpxml_version::allCases.begin(), fcpxml_version::allCases.end());
      auto* version = new GlassMenuPicker<FCPXMLVersion>(versions, fcpxmlVersion_,
                                                         [](FCPXMLVersion v) { return q(fcpxml_version::rawValue(v)); });
      connect(version, &GlassMenuPickerView::selectionChanged, this, [this, version] {
        fcpxmlVersion_ = version->selection();
        refresh();
      });
      rh->addWidget(version);
      rh->addStretch(1);
      rv->addLayout(rh);
      // Its own line under the pickers: beside them it ran past the card.
      w_->versionLabel = label({}, 10, AppTheme::Text::tertiary(), w_->fcpxmlRow);
      w_->versionLabel->setWordWrap(true);
      w_->versionLabel->setContentsMargins(28, 0, 0, 0);
      rv->addWidget(w_->versionLabel);
      cv->addWidget(w_->fcpxmlRow);
    }
    v->addWidget(card);
    w_->cards.emplace_back(f, card);
    w_->cardMarks.emplace_back(f, mark);
  }
  v->addStretch(1);
  return panel;
}

// Holds fixed text and a warning line. The warning is empty here and gets its text in refresh()
// from the summary taken when the sheet opened.
QWidget* ExportView::buildPackagePanel() {
  auto* panel = new QWidget();
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 6, 0, 6);
  v->setSpacing(4);
  auto* text = label(QStringLiteral("Saves a copy of this project with all media bundled inside, so it opens on any machine."),
                     11, AppTheme::Text::secondary(), panel);
  text->setWordWrap(true);
  v->addWidget(text);
  w_->missingLine = label({}, 10, AppTheme::Status::error(), panel);
  w_->missingLine->setWordWrap(true);
  v->addWidget(w_->missingLine);
  v->addStretch(1);
  return panel;
}

// Like the setters below, it stores the value and redraws the whole sheet. The choices for the
// other destinations are kept, so switching back finds them as they were.
void ExportView::setDestination(ExportDestination d) {
  destination_ = d;
  refresh();
}
void ExportView::setCodec(VideoCodec c) {
  codec_ = c;
  refresh();
}
void ExportView::setAudioFormat(AudioExportFormat f) {
  audioFormat_ = f;
  refresh();
}
void ExportView::setResolution(ExportResolution r) {
  resolution_ = r;
  refresh();
}
void ExportView::setTimelineFormat(TimelineExportFormat f) {
  timelineFormat_ = f;
  refresh();
}
// With no id, the picker and exportTimeline() fall back to what the editor has open.
void ExportView::setSelectedTimelineId(std::optional<std::string> id) {
  selectedTimelineId_ = std::move(id);
  refresh();
}

// Returns a copy, so a caller can keep it while the project is edited. An id whose timeline has
// since been deleted falls back to the editor's current timeline, and a vanished editor gives an
// empty Timeline.
Timeline ExportView::exportTimeline() const {
  if (!editor_) return {};
  if (selectedTimelineId_)
    if (auto t = editor_->timeline(*selectedTimelineId_)) return *t;
  return editor_->timeline();
}

// Turns the destination and its own format choice into the single format the service takes. A
// project package has no such format; startExport() branches off before asking, so the value after
// the switch is not used for it.
ExportFormat ExportView::exportFormat() const {
  switch (destination_) {
    case ExportDestination::video: return video_codec::exportFormat(codec_);
    case ExportDestination::audio: return audio_export_format::exportFormat(audioFormat_);
    case ExportDestination::timeline:
      return timelineFormat_ == TimelineExportFormat::xmeml ? ExportFormat::xml : ExportFormat::fcpxml;
    case ExportDestination::tremvaloProject: break;
  }
  return ExportFormat::h264;
}

// With a single timeline there is nothing to choose, and a package takes the whole project.
bool ExportView::timelineRowVisible() const {
  return editor_ && editor_->timelines().size() >= 2 && destination_ != ExportDestination::tremvaloProject;
}

// The first item is the length of the chosen timeline for every destination; the rest depends on
// the destination. Sizes carry a "~" because they are estimates, or for a package the sum of media
// sizes read when the sheet opened.
QStringList ExportView::summaryItems() const {
  const Timeline t = exportTimeline();
  const int64_t frames = t.totalFrames();
  QStringList items{q(formatTimecode(frames, t.fps))};
  const SizeF size{double(t.width), double(t.height)};
  switch (destination_) {
    case ExportDestination::video: {
      // The estimate uses the size that will be written and not the timeline's: a smaller
      // resolution lowers the number of bytes in proportion to its pixels.
      const SizeF out = export_resolution::renderSize(resolution_, size);
      items << QStringLiteral("~") + export_sheet::formattedBytes(export_sheet::estimatedVideoBytes(frames, t.fps, out, codec_))
            << export_sheet::renderSizeText(resolution_, size) << export_sheet::fileTypeText(codec_);
      break;
    }
    case ExportDestination::audio:
      items << QStringLiteral("~") +
                   export_sheet::formattedBytes(export_sheet::estimatedAudioBytes(frames, t.fps, audioFormat_))
            << q("." + export_format::fileExtension(audio_export_format::exportFormat(audioFormat_)));
      break;
    case ExportDestination::timeline:
      items << QStringLiteral("%1×%2").arg(t.width).arg(t.height) << q("." + extensionOf(timelineFormat_));
      break;
    case ExportDestination::tremvaloProject:
      items << QStringLiteral("~") + export_sheet::formattedBytes(tremvaloSummary_.bytes) << QStringLiteral(".tremvalo");
      break;
  }
  return items;
}

QString ExportView::summaryText() const { return summaryItems().join(kSummarySeparator); }

// Brings every control in line with the members and the service. It can run at any time after
// build(), and does so on each progress signal, so it must stay cheap: it reads the stored package
// summary and does not open the media again.
void ExportView::refresh() {
  if (!editor_) return;
  for (auto& [d, mark] : w_->radios) mark->setSelected(d == destination_);
  for (auto& [d, title] : w_->radioTitles) {
    QFont f = title->font();
    f.setWeight(d == destination_ ? AppTheme::FontWeight::semibold : AppTheme::FontWeight::medium);
    title->setFont(f);
    QPalette p = title->palette();
    p.setColor(QPalette::WindowText, d == destination_ ? AppTheme::Text::primary() : AppTheme::Text::secondary());
    title->setPalette(p);
  }
  const bool showTimeline = timelineRowVisible();
  w_->timelineRow->setVisible(showTimeline);
  w_->timelineDivider->setVisible(showTimeline);
  // The picker is updated only while it is visible; without a chosen id it shows the active
  // timeline.
  if (showTimeline) w_->timelinePicker->setSelection(selectedTimelineId_.value_or(editor_->activeTimelineId()));
  w_->panels->setCurrentIndex(int(destination_));
  // The stack is as tall as the shown page, so a short sheet scrolls only
  // when that page needs it.
  for (int i = 0; i < w_->panels->count(); ++i) {
    QWidget* page = w_->panels->widget(i);
    // A stacked widget normally takes the size of its largest page. Ignored takes the hidden pages
    // out of that calculation, so the shown one alone decides.
    const auto policy = i == int(destination_) ? QSizePolicy::Preferred : QSizePolicy::Ignored;
    page->setSizePolicy(policy, policy);
  }
  const Timeline t = exportTimeline();
  w_->frameRate->setText(QStringLiteral("%1 fps").arg(t.fps));
  w_->videoFileType->setText(export_sheet::fileTypeText(codec_));
  w_->audioFileType->setText(q("." + export_format::fileExtension(audio_export_format::exportFormat(audioFormat_))));
  for (auto& [f, card] : w_->cards) {
    const bool selected = f == timelineFormat_;
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background-color: %2; border: 1px solid %3; border-radius: 6px; }")
                            .arg(card->objectName(),
                                 (selected ? AppTheme::Background::prominent() : AppTheme::Background::raised()).name(),
                                 (selected ? AppTheme::Border::primary() : AppTheme::Border::subtle()).name()));
  }
  for (auto& [f, mark] : w_->cardMarks) {
    const bool selected = f == timelineFormat_;
    mark->setPixmap(symbols::icon(selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                                  selected ? AppTheme::Accent::primary() : AppTheme::Text::muted(), 13,
                                  AppTheme::FontWeight::medium)
                        .pixmap(18, 18));
  }
  // Hidden together with its divider and the version label, which are children of the row.
  w_->fcpxmlRow->setVisible(timelineFormat_ == TimelineExportFormat::fcpxml);
  w_->versionLabel->setText(versionCompatibility(fcpxmlVersion_));
  const QString leftOut = export_sheet::leftOutMediaWarning(tremvaloSummary_.missing, tremvaloSummary_.outside);
  w_->missingLine->setVisible(!leftOut.isEmpty());
  w_->missingLine->setText(leftOut);

  w_->progressBlock->setVisible(service_.isExporting());
  // Clamped first, so a progress outside 0 to 1 cannot leave the range of the bar.
  w_->progressBar->setValue(int(std::clamp(service_.progress(), 0.0, 1.0) * 1000));
  w_->stage->setVisible(service_.stage().has_value());
  w_->stage->setText(q(service_.stage().value_or("")));
  w_->percent->setText(QStringLiteral("%1%").arg(int64_t(std::trunc(service_.progress() * 100))));
  w_->error->setVisible(service_.error().has_value());
  w_->error->setText(q(service_.error().value_or("")));
  // tremvaloResult_ is set only when a package was written without some of its media. It stays
  // until the next package export clears it.
  w_->result->setVisible(tremvaloResult_.has_value());
  w_->result->setText(tremvaloResult_.value_or(QString()));
  // A long summary breaks between its items, never inside one, except
  // inside an item's note in brackets (an odd size's), which is wider than
  // the sheet on a small screen.
  QStringList items = summaryItems();
  for (QString& item : items) {
    // In "1920×1080 (з 1921×1080: …" the pair " (" is at index 9, so the loop below covers indices
    // 0 to 10. The space before the bracket becomes non-breaking and keeps the note attached to
    // the size, while the spaces after it can still wrap. Without a note the whole item is
    // covered.
    const qsizetype note = item.indexOf(QStringLiteral(" ("));
    for (qsizetype i = 0; i < (note < 0 ? item.size() : note + 2); ++i)
      if (item[i] == QLatin1Char(' ')) item[i] = QChar(0x00A0);
  }
  w_->summary->setText(items.join(kSummarySeparator));
  // One service runs the sheet's exports, so a second start is held back until the first has
  // ended; isExportingChanged brings the button back.
  w_->exportButton->setEnabled(!service_.isExporting());
}

// Asks where to save and calls chosen with the path. On cancel, chosen is not called at all, so a
// caller must not leave anything waiting for it. With the test hook the call happens before this
// function returns, with the real panel some time later.
void ExportView::chooseLocation(const QString& suggestedName, const QString& filter, const QString& folder,
                                std::function<void(QString)> chosen) {
  if (chooseOverride()) {
    if (auto path = chooseOverride()(suggestedName, filter, folder)) chosen(*path);
    return;
  }
  // The panel does not block the sheet: its controls stay live meanwhile.
  auto* dialog = new QFileDialog(this, QStringLiteral("Export"));
  // The panel frees itself when it closes, since nothing here keeps the pointer.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilter(filter);
  if (!folder.isEmpty()) dialog->setDirectory(folder);
  dialog->selectFile(suggestedName);
  // Passing this as the context drops the connection if the sheet is destroyed first, so chosen
  // does not run for a sheet that is gone.
  connect(dialog, &QFileDialog::fileSelected, this, [chosen = std::move(chosen)](const QString& path) {
    if (!path.isEmpty()) chosen(path);
  });
  dialog->open();
}

// Suggests the timeline's name and the folder the project lies in. An unsaved project leaves the
// folder empty, and the panel then chooses where to start.
void ExportView::startExport() {
  if (!editor_) return;
  if (destination_ == ExportDestination::tremvaloProject) {
    startTremvaloExport();
    return;
  }
  // The format is fixed now; the rest is read once a location is chosen.
  const ExportFormat format = exportFormat();
  const QString ext = q(export_format::fileExtension(format));
  const QString name = q(exportTimeline().name) + "." + ext;
  QString folder;
  // The project path itself is what gets exported from, so the panel opens in its parent folder:
  // for /a/b/Demo.tremvalo that is /a/b.
  if (editor_->projectURL() && editor_->projectURL()->isLocalFile())
    folder = filename::qtText(fs::path(filename::localPath(*editor_->projectURL())).parent_path().string());
  QPointer<ExportView> self(this);
  chooseLocation(name, saveFilter(format), folder, [self, format, ext](QString path) {
    if (!self) return;
    // Adds the extension unless it is there in any letter case: for mp4, "clip" becomes
    // "clip.mp4", "clip.MP4" stays, and "clip.mov" becomes "clip.mov.mp4".
    if (!path.endsWith("." + ext, Qt::CaseInsensitive)) path += "." + ext;
    // The returned task is not awaited. A QCoro task starts at once and goes on after its handle
    // is dropped, so the callback can return while the export runs.
    self->runExport(path, format);
  });
}

// The parameters are taken by value because they have to live in the coroutine's frame: the
// caller's path is gone after the first suspension.
QCoro::Task<> ExportView::runExport(QString path, ExportFormat format) {
  QPointer<ExportView> self(this);
  QPointer<EditorViewModel> editor = editor_;
  if (!editor) co_return;
  // Read now and not when the button was pressed, as the sheet stays usable behind the file panel.
  // From here on the export works with this copy, whatever is chosen or edited later.
  const Timeline timeline = exportTimeline();
  // An empty target means that no loudness normalization is asked for.
  std::optional<double> target;
  if (editor->loudnessNormalizationEnabled()) target = editor->outputLoudnessTargetLUFS();
  // Given the same timeline and target as the export itself, so an audio master made for the
  // preview is considered for exactly this output.
  const auto prebuilt = preview_audio::reusablePreviewMaster(*editor, timeline, target);
  const auto resolveTimeline = ExportService::copyingResolver(editor->timelineResolver());
  // Every argument is a named value: g++ 12 mishandles temporaries inside a co_await.
  ExportAnalyticsContext context{"manual", editor->projectId()};
  auto exporting = service_.exportTimeline(timeline, editor->mediaResolver(), resolveTimeline, format, resolution_,
                                           fcpxmlVersion_, fcpxmlTarget_, editor->missingMediaRefs(),
                                           filename::bytesOf(path), true, target, prebuilt, std::move(context));
  co_await std::move(exporting);
  // The check has to come before exportEnded() and service_, since both belong to the sheet, which
  // may have been destroyed during the wait.
  if (!self) co_return;
  emit exportEnded();
  // On an error the sheet stays open, and its error label shows the service's text, so the user
  // can change a setting and try again.
  if (service_.error() || !editor) co_return;
  // The sheet closes on success; the window says where the file went.
  editor->setMediaPanelToast(export_sheet::exportedToast(filename::bytesOf(path), service_.lastReport()));
  editor->setShowExportDialog(false);
}

void ExportView::startTremvaloExport() {
  if (!editor_) return;
  // Removes the note about left-out media from an earlier run, so it cannot be taken for the
  // result of this one.
  tremvaloResult_.reset();
  refresh();
  QString base = QStringLiteral("Untitled Project");
  if (editor_->projectURL() && editor_->projectURL()->isLocalFile())
    base = filename::qtText(fs::path(filename::localPath(*editor_->projectURL())).stem().string());
  QPointer<ExportView> self(this);
  chooseLocation(base + ".tremvalo", QStringLiteral("Tremvalo project (*.tremvalo)"), {}, [self](QString path) {
    if (!self) return;
    if (!path.endsWith(QStringLiteral(".tremvalo"))) path += QStringLiteral(".tremvalo");
    self->runPackageExport(path);
  });
}

// Follows the same pattern as runExport(): weak pointers first, then the wait, then the check of
// self before any member is used. It differs in the end, because a package can be written and
// still lack media.
QCoro::Task<> ExportView::runPackageExport(QString path) {
  QPointer<ExportView> self(this);
  QPointer<EditorViewModel> editor = editor_;
  if (!editor) co_return;
  // The package that media is copied from. It stays empty for a project without a local path.
  std::optional<std::string> source;
  if (editor->projectURL() && editor->projectURL()->isLocalFile())
    source = filename::localPath(*editor->projectURL());
  ExportAnalyticsContext context{"manual", editor->projectId()};
  // The project, manifest and log are handed over as they are when the export starts, together
  // with the refs that are not permitted, which the service reports back in report->outside.
  auto exporting = service_.exportTremvaloProject(editor->projectFileSnapshot(), editor->mediaManifest(),
                                                  editor->generationLog(), source, filename::bytesOf(path), true,
                                                  std::move(context), editor->outsideMediaRefs());
  auto report = co_await std::move(exporting);
  if (!self) co_return;
  emit exportEnded();
  // No report means that the export did not succeed. The sheet stays open, and refresh() shows the
  // error if the service has set one.
  if (!report) {
    refresh();
    co_return;
  }
  // The package exists but is incomplete. The sheet stays open so that the message can be read; it
  // is neither revealed nor closed.
  if (!report->missing.empty() || !report->outside.empty()) {
    tremvaloResult_ =
        export_sheet::leftOutMediaMessage(int64_t(report->missing.size()), int64_t(report->outside.size()));
    refresh();
    co_return;
  }
  // Reached only when nothing was left out. The editor is checked on its own, since the file can
  // be revealed without it but the flag cannot be cleared.
  FileManager::reveal(path);
  if (editor) editor->setShowExportDialog(false);
}

}  // namespace tremvalo
