#pragma once
// The export sheet: a window-modal dialog over the project window through
// which the user exports one timeline as a video, an audio file or an
// interchange timeline, or the project as a self-contained package. It
// owns a fresh ExportService for as long as it is shown and keeps the
// user's choices only while it is open. Main thread.
#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>

#include "engine/editor/SessionTypes.h"
#include "services/export/ExportOptions.h"
#include "services/export/ExportService.h"
#include "services/export/interchange/InterchangeTypes.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace tremvalo {

class EditorViewModel;
class RadioIndicator;

enum class ExportDestination { video, audio, timeline, tremvaloProject };
enum class TimelineExportFormat { xmeml, fcpxml };

namespace export_destination {
std::string rawValue(ExportDestination d);
std::optional<ExportDestination> fromRawValue(std::string_view text);
}  // namespace export_destination

namespace export_sheet {
struct PackageSummary {
  int64_t missing = 0;
  int64_t bytes = 0;
  // Outside the package and not accepted: left out unread.
  int64_t outside = 0;
  bool operator==(const PackageSummary&) const = default;
};
// Seconds = frames ÷ max(fps, 1); megapixels at least 0.1.
int64_t estimatedVideoBytes(int64_t totalFrames, int64_t fps, SizeF renderSize, VideoCodec codec);
int64_t estimatedAudioBytes(int64_t totalFrames, int64_t fps, AudioExportFormat format);
// Decimal units (1 kB = 1000 bytes).
QString formattedBytes(int64_t bytes);
// "MPEG-4 (.mp4)" or "QuickTime (.mov)".
QString fileTypeText(VideoCodec codec);
// What a package of the session's media would hold.
PackageSummary packageSummary(const EditorViewModel& editor);
// "Exported, but N media file(s) were missing and couldn't be included."
QString missingMediaMessage(int64_t missing);
// What a package export that left out media says: the missing files and
// those outside the package the user has not accepted; empty when none.
QString leftOutMediaMessage(int64_t missing, int64_t outside);
// The package panel's warning before the export, on the same counts.
QString leftOutMediaWarning(int64_t missing, int64_t outside);
// What the window says once the sheet's export of the file at `path`
// (bytes) has ended without an error: its name and, from the run's report,
// what it lacks (media that could not be read, a missed loudness target).
// A click on it shows the file.
MediaPanelToast exportedToast(const std::string& path, const std::optional<ExportRunReport>& report);
// The frame size a video export writes for `timeline` at `resolution`, with
// a word when the encoder's even sides change the project's size (853 wide
// is written 852 wide).
QString renderSizeText(ExportResolution resolution, SizeF timeline);
}  // namespace export_sheet

class ExportView : public QDialog {
  Q_OBJECT

 public:
  explicit ExportView(EditorViewModel& editor, QWidget* parent = nullptr);
  ~ExportView() override;

  // Where the save panel is replaced in tests: given the suggested name,
  // the filter and the starting folder, the chosen path or none.
  using ChooseLocation =
      std::function<std::optional<QString>(const QString& suggestedName, const QString& filter, const QString& folder)>;
  static void setChooseLocationForTesting(ChooseLocation choose);

  ExportService& service() { return service_; }
  ExportDestination destination() const { return destination_; }
  void setDestination(ExportDestination destination);
  void setCodec(VideoCodec codec);
  void setAudioFormat(AudioExportFormat format);
  void setResolution(ExportResolution resolution);
  void setTimelineFormat(TimelineExportFormat format);
  void setSelectedTimelineId(std::optional<std::string> id);
  const std::optional<QString>& tremvaloResult() const { return tremvaloResult_; }
  const export_sheet::PackageSummary& tremvaloSummary() const { return tremvaloSummary_; }

  Timeline exportTimeline() const;
  ExportFormat exportFormat() const;
  // The items of the summary line, and the line they make.
  QStringList summaryItems() const;
  QString summaryText() const;
  bool timelineRowVisible() const;

  void startExport();
  void startTremvaloExport();

 signals:
  void exportEnded();

 private:
  void build();
  QWidget* buildVideoPanel();
  QWidget* buildAudioPanel();
  QWidget* buildTimelinePanel();
  QWidget* buildPackagePanel();
  void refresh();
  void chooseLocation(const QString& suggestedName, const QString& filter, const QString& folder,
                      std::function<void(QString)> chosen);
  QCoro::Task<> runExport(QString path, ExportFormat format);
  QCoro::Task<> runPackageExport(QString path);

  QPointer<EditorViewModel> editor_;
  ExportService service_;
  ExportDestination destination_ = ExportDestination::video;
  TimelineExportFormat timelineFormat_ = TimelineExportFormat::fcpxml;
  FCPXMLVersion fcpxmlVersion_ = FCPXMLVersion::v1_10;
  FCPXMLTarget fcpxmlTarget_ = FCPXMLTarget::resolve;
  VideoCodec codec_ = VideoCodec::h264;
  AudioExportFormat audioFormat_ = AudioExportFormat::mp3;
  ExportResolution resolution_ = ExportResolution::matchTimeline;
  std::optional<QString> tremvaloResult_;
  export_sheet::PackageSummary tremvaloSummary_;
  std::optional<std::string> selectedTimelineId_;

  struct Widgets;
  std::unique_ptr<Widgets> w_;
};

}  // namespace tremvalo
