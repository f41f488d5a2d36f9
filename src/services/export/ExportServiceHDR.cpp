// The HDR path: HEVC 10-bit HLG through the HDR movie writer.
#include <filesystem>

#include "core/platform/async/Async.h"
#include "services/export/ExportService.h"
#include "services/export/ExportServiceSupport.h"
#include "services/export/HDRVideoExporter.h"

namespace tremvalo {

// Builds the timeline's composition at the chosen resolution and writes it as an HLG movie, with
// both heavy steps on workers and the service checked after each await. Progress from the writer
// is posted back to the service. The exporting flag goes up at the start and must come down on
// every exit where the service still lives. Unreadable clips, or a build without pictures, end the
// run before the writer starts.
QCoro::Task<> ExportService::exportHDR(Timeline timeline, std::shared_ptr<MediaResolver> resolver,
                                       ResolveTimeline resolveTimeline, ExportResolution resolution,
                                       std::set<std::string> missingMediaRefs, std::string outputPath,
                                       ExportAnalyticsRun analytics) {
  using namespace export_support;
  namespace fs = std::filesystem;
  QPointer<ExportService> self(this);
  setIsExporting(true);
  setProgress(0);
  setError(std::nullopt);
  const SizeF renderSize =
      export_resolution::renderSize(resolution, {double(timeline.width), double(timeline.height)});
  // Nested timelines show here as on every other road.
  resolveTimeline = snapshotResolver(timeline, resolveTimeline);
  std::map<std::string, std::string> files;
  const auto expected = expectedMediaFiles(timeline, resolveTimeline, *resolver);
  for (auto& [ref, path] : expected) {
    std::error_code ec;
    // Only files present on disk go to the build. The full list is kept in `expected`, so the
    // later check can still see which files were looked for.
    if (fs::exists(path, ec)) files.emplace(ref, path);
  }
  const auto args = CompositionBuilder::withFiles(files, resolveTimeline, missingMediaRefs, renderSize);

  // Lowers the exporting flag itself, so callers only need to return after it.
  const auto failWith = [&](const ErrorInfo& error) {
    const std::string detail = Log::detail(error);
    setError(detail);
    Log::exportLog().error("hdr export failed: " + detail);
    captureExportEvent("export failed", analytics.timedPayload());
    setIsExporting(false);
  };

  auto building = async::runDetached([timeline, args] { return CompositionBuilder::build(timeline, args); });
  auto built = co_await building;
  if (!self) co_return;
  if (!built) {
    failWith(errorInfo(built.error()));
    co_return;
  }
  // Takes the unfiltered list: a file dropped above for not existing must still count as one the
  // export looked for.
  if (auto unread = unexpectedlyUnreadable(timeline, resolveTimeline, *resolver, expected, missingMediaRefs, *built)) {
    failUnreadable(unread->place, unread->detail, export_format::caseName(ExportFormat::hevcHDR),
                   export_resolution::rawValue(resolution), analytics);
    // This exit does not go through `failWith`, so the flag is lowered here.
    setIsExporting(false);
    co_return;
  }
  // The black filler alone is no picture to export.
  bool pictures = false;
  // One video mapping other than the black background is enough; audio mappings do not count.
  for (const TrackMapping& m : built->trackMappings)
    if (m.isVideo && !std::holds_alternative<TrackMapping::BlackBackground>(m.kind)) pictures = true;
  if (!pictures) {
    failWith(HDRVideoExporter::HDRExportError{"no video tracks"}.errorInfo());
    co_return;
  }
  Log::exportLog().notice("hdr export start size=" + std::to_string(int64_t(renderSize.width)) + "x" +
                          std::to_string(int64_t(renderSize.height)) +
                          " url=" + fs::path(outputPath).filename().string());
  HDRVideoExporter::Inputs inputs{built->composition, built->videoComposition, built->audioMix};
  auto writing = async::runDetached([inputs, renderSize, outputPath, self] {
    return HDRVideoExporter::exportMovie(inputs, renderSize, HDRVideoExporter::Transfer::hlg, outputPath,
                                         [self](double f) {
                                           // Called from the worker, so the bar is updated through
                                           // a post, and the service is checked when that post
                                           // runs.
                                           async::post(self.data(), [self, f] {
                                             if (self) self->setProgress(f);
                                           });
                                         });
  });
  auto written = co_await writing;
  if (!self) co_return;
  if (!written) {
    failWith(written.error().errorInfo());
    co_return;
  }
  // The report prefers the size read from the written file and falls back to the requested one
  // when it cannot be read.
  const SizeF size = encodedVideoSize(outputPath).value_or(renderSize);
  setLastReport(ExportRunReport{size, built->offlineMediaRefs, built->unprocessableMediaRefs});
  setProgress(1);
  Log::exportLog().notice("hdr export ok");
  captureExportEvent("export finished", analytics.timedPayload());
  reportActivation();
  // Comes last, so the report and the full bar are in place before the export shows as over.
  setIsExporting(false);
}

}  // namespace tremvalo
