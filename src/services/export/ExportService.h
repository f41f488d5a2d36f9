#pragma once
// ExportService runs one export at a time and publishes its state to the
// interface: a timeline as interchange XML or FCPXML, a rendered movie
// (H.264, H.265, ProRes, HEVC 10-bit HDR), an audio file (MP3, M4A, WAV,
// Ogg Vorbis), or the project as a self-contained package.
//
// Threading contract
//   - Everything here lives on the main thread: the observable fields, the
//     export slot, the tasks. The heavy work (building, rendering,
//     encoding, copying) runs on workers the tasks await; their progress
//     comes back as queued calls that find the service through a QPointer.
//   - export() and exportTremvaloProject() never fail towards the caller:
//     the outcome is in error() / lastReport(), one log line in the export
//     category and one analytics event.
//   - Media exports take the process-wide export slot (when asked) and so
//     run one after another; interchange exports never wait for it.
//   - Every written file appears under its name only when complete: a
//     failed or cancelled export leaves what was at the output untouched.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "core/models/MediaResolver.h"
#include "core/models/ProjectFile.h"
#include "core/models/Timeline.h"
#include "core/platform/async/ExportCoordinator.h"
#include "core/platform/base/Log.h"
#include "core/platform/media/Exporter.h"
#include "engine/audio/LoudnessNormalizer.h"
#include "engine/audio/OutputLoudness.h"
#include "engine/compositing/CompositionResult.h"
#include "engine/editor/SessionTypes.h"
#include "services/export/ExportOptions.h"
#include "services/export/TremvaloProjectExporter.h"
#include "services/export/UnreadableMedia.h"
#include "services/export/interchange/InterchangeTypes.h"

namespace tremvalo {

// The export pipeline's own failures. (The media engine's session error
// is the other ExportError, in core/platform/media/Exporter.h.)
struct ExportServiceError {
  enum class Code { unsupportedPreset, invalidFormat, xmlEncodingFailed, noAudio };
  Code code = Code::invalidFormat;
  std::string localizedDescription() const;
  ErrorInfo errorInfo() const;
  bool operator==(const ExportServiceError&) const = default;
};

struct ExportRunReport {
  SizeF outputSize;  // 0 × 0 for an audio file
  std::set<std::string> offlineMediaRefs;
  std::set<std::string> unprocessableMediaRefs;
  // What the file reached and why, when its loudness missed the target.
  std::optional<std::string> loudnessShortfall;
  bool operator==(const ExportRunReport&) const = default;
};

struct ExportAnalyticsContext {
  std::string source;  // "manual", "batch", "agent"
  std::optional<std::string> projectId;
};

struct ExportAnalyticsRun {
  QVariantMap basePayload;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  static ExportAnalyticsRun forTimeline(const ExportAnalyticsContext& context, ExportFormat format,
                                        ExportResolution resolution);
  static ExportAnalyticsRun forPackage(const ExportAnalyticsContext& context);
  // The base payload plus "export_duration_seconds".
  QVariantMap timedPayload() const;
};

// Sends an analytics event when analytics has started and is switched on.
void captureExportEvent(const std::string& event, const QVariantMap& payload);

class ExportService : public QObject {
  Q_OBJECT

 public:
  using ResolveTimeline = std::function<std::optional<Timeline>(const std::string& timelineId)>;

  struct BakedFlags {
    bool radioBaked = false;
    bool denoiseBaked = false;          // by the model, or by a bake that does not say its road
    bool spectralDenoiseBaked = false;  // without a model
    bool dynamicsBaked = false;
    bool operator==(const BakedFlags&) const = default;
    // The audio-chain parts of what was baked, in their written order.
    std::vector<std::string> chain() const;
  };

  // What makeExportSession prepares for the video path.
  struct PreparedSession {
    std::unique_ptr<Exporter> session;
    CompositionResult result;
    SizeF renderSize;
    std::vector<std::string> cleanupURLs;
    std::vector<std::string> audioChain;
    std::optional<std::string> loudnessShortfall;
    // The mix render found a source whose sound runs out before its clip
    // does: no session, the export stops.
    std::optional<LoudnessNormalizer::NormalizeError> endedEarly;
  };

  explicit ExportService(QObject* parent = nullptr);
  ~ExportService() override;

  double progress() const { return progress_; }
  bool isExporting() const { return isExporting_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<ExportRunReport>& lastReport() const { return lastReport_; }
  const std::optional<std::string>& stage() const { return stage_; }

  // The timeline export entry. `resolver` is read on the main thread only.
  QCoro::Task<> exportTimeline(Timeline timeline, std::shared_ptr<MediaResolver> resolver,
                               ResolveTimeline resolveTimeline, ExportFormat format, ExportResolution resolution,
                               FCPXMLVersion fcpxmlVersion, FCPXMLTarget fcpxmlTarget,
                               std::set<std::string> missingMediaRefs, std::string outputPath, bool acquireSlot,
                               std::optional<double> outputLoudnessTargetLUFS,
                               std::optional<std::string> prebuiltMaster, ExportAnalyticsContext analyticsContext);

  QCoro::Task<std::optional<TremvaloProjectExporter::Report>> exportTremvaloProject(
      ProjectFile projectFile, MediaManifest manifest, GenerationLog generationLog,
      std::optional<std::string> sourceProjectPath, std::string outputPath, bool acquireSlot,
      ExportAnalyticsContext analyticsContext);

  // Stops a running video export; it ends with "Export was cancelled".
  void cancel();

  // The preset of the media engine for a format and resolution.
  static std::string exportPresetName(ExportFormat format, ExportResolution resolution);
  // The displayed picture size of the file's first video track.
  static std::optional<SizeF> encodedVideoSize(const std::string& path);
  // The gain of a mix that could not be mastered: the smaller of what
  // reaches the target and what keeps its peak (the true peak where it
  // was read) at −1.5, within ±24 dB.
  static double staticGainDB(double target, double measuredLUFS, double peakDB);
  // That gain as the audio mix's master gain (within 0.02…8).
  static float mixGain(double gainDB);
  // How far a file's loudness may lie from its target.
  static constexpr double kLoudnessToleranceLU = 0.5;
  // None within the tolerance; else what was reached instead of the target
  // and why: "Гучність −17,8 LUFS замість −14: бракує запасу до
  // обмежувача" when the limiter took the gain back, the gain range when
  // the master's peak stayed clear (1 dB or more) of the ceiling it was
  // limited to, and the coder's peaks when the master had to be made
  // quieter by `quieterForCoderDB` for them.
  static std::optional<std::string> loudnessShortfall(double target, double reachedLUFS, double masterPeakDB,
                                                      double ceilingDB = OutputLoudness::kHeldCeilingDBTP,
                                                      double quieterForCoderDB = 0);
  // "loudnorm-14": the loudness part of a processing chain.
  static std::string loudnormPart(double target);

  // The session's lookup (pointers into its timelines) as copies.
  static ResolveTimeline copyingResolver(Timeline::Resolve resolve);

  // Process-wide: called after every successful media export (the account
  // service's one-time activation report). Installed by the program.
  static void setActivationReporter(std::function<void()> reporter);

  // Parts of the export that the sheets and tests reach directly.
  QCoro::Task<BakedFlags> bakeEnhancedAudio(Timeline timeline, std::map<std::string, std::string> mediaFiles,
                                            std::set<std::string> missingMediaRefs, ResolveTimeline resolveTimeline);
  void recordAudioProvenance(const BakedFlags& baked, std::optional<double> target, const std::string& outputPath);

 signals:
  void progressChanged();
  void isExportingChanged();
  void errorChanged();
  void lastReportChanged();
  void stageChanged();

 private:
  void setProgress(double v);
  void setIsExporting(bool v);
  void setError(std::optional<std::string> v);
  void setLastReport(std::optional<ExportRunReport> v);
  void setStage(std::optional<std::string> v);

  QCoro::Task<> runInterchange(Timeline timeline, std::shared_ptr<MediaResolver> resolver,
                               ResolveTimeline resolveTimeline, ExportFormat format, FCPXMLVersion version,
                               FCPXMLTarget target, std::string outputPath, ExportAnalyticsRun analytics);
  QCoro::Task<> runVideo(Timeline timeline, std::shared_ptr<MediaResolver> resolver, ResolveTimeline resolveTimeline,
                         ExportFormat format, ExportResolution resolution, std::set<std::string> missingMediaRefs,
                         std::string outputPath, std::optional<double> target, std::optional<std::string> prebuilt,
                         ExportAnalyticsRun analytics);
  QCoro::Task<Expected<PreparedSession, ErrorInfo>> makeExportSession(
      Timeline timeline, std::map<std::string, std::string> mediaFiles, ResolveTimeline resolveTimeline,
      ExportFormat format, ExportResolution resolution, std::set<std::string> missingMediaRefs,
      std::optional<double> target, std::optional<std::string> prebuiltMaster);
  QCoro::Task<> exportAudioOnly(Timeline timeline, std::shared_ptr<MediaResolver> resolver,
                                ResolveTimeline resolveTimeline, ExportFormat format,
                                std::set<std::string> missingMediaRefs, std::string outputPath,
                                std::optional<double> target, std::optional<std::string> prebuilt,
                                ExportAnalyticsRun analytics);
  QCoro::Task<> exportHDR(Timeline timeline, std::shared_ptr<MediaResolver> resolver, ResolveTimeline resolveTimeline,
                          ExportResolution resolution, std::set<std::string> missingMediaRefs,
                          std::string outputPath, ExportAnalyticsRun analytics);

  // Ends an export stopped by a clip whose media cannot be read: the
  // message naming it, the log line, the analytics event.
  void failUnreadable(const unreadable_media::ClipPlace& place, const std::string& detail, const std::string& format,
                      const std::string& resolution, const ExportAnalyticsRun& analytics);

  Exporter* runningSession_ = nullptr;
  double progress_ = 0;
  bool isExporting_ = false;
  std::optional<std::string> error_;
  std::optional<ExportRunReport> lastReport_;
  std::optional<std::string> stage_;
};

// Every media id the timeline and the timelines nested in it use, with
// the file where it should be (whether or not it exists).
std::map<std::string, std::string> expectedMediaFiles(const Timeline& timeline,
                                                      const ExportService::ResolveTimeline& resolveTimeline,
                                                      const MediaResolver& resolver);

}  // namespace tremvalo
