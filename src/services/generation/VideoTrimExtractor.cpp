#include "services/generation/VideoTrimExtractor.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/media/Asset.h"
#include "core/platform/media/Composition.h"
#include "core/platform/media/Exporter.h"
#include "core/platform/media/VideoComposition.h"
#include "engine/compositing/TremvaloCompositor.h"
#include "services/generation/MediaJobs.h"

namespace tremvalo::VideoTrimExtractor {

int64_t outputRate(double nominalRate) {
  if (std::isfinite(nominalRate) && nominalRate >= 24 && nominalRate <= 60)
    return static_cast<int64_t>(std::round(nominalRate));
  return 30;
}

Expected<std::string, std::string> extract(const TrimmedSource& trimmed) {
  if (trimmed.fps < 1) return unexpected(extractionError("invalid fps " + std::to_string(trimmed.fps)));
  if (trimmed.sourceFramesConsumed < 1) return unexpected(extractionError("empty range"));
  if (trimmed.fps > INT32_MAX) return unexpected(extractionError("invalid fps " + std::to_string(trimmed.fps)));

  auto probed = Asset::probe(filename::localPath(trimmed.sourceURL));
  if (!probed) return unexpected(probed.error().message);
  auto source = std::make_shared<const Asset>(std::move(*probed));
  const AssetTrack* video = source->firstTrack(TrackKind::video);
  if (!video) return unexpected(extractionError("no video track in source"));

  auto composition = std::make_shared<Composition>();
  CompositionTrack* videoTrack = composition->addTrack(TrackKind::video);
  if (!videoTrack) return unexpected(extractionError("could not create video track"));
  const int32_t fps = static_cast<int32_t>(trimmed.fps);
  const MediaTimeRange range{MediaTime(trimmed.trimStartFrame, fps), MediaTime(trimmed.sourceFramesConsumed, fps)};
  if (auto inserted = videoTrack->insertTimeRange(range, source, video->streamIndex, MediaTime::zero()); !inserted)
    return unexpected(inserted.error().message);
  videoTrack->setPreferredTransform(video->preferredTransform);
  // Missing or failing sound leaves the file silent.
  if (const AssetTrack* audio = source->firstTrack(TrackKind::audio))
    if (CompositionTrack* audioTrack = composition->addTrack(TrackKind::audio))
      if (!audioTrack->insertTimeRange(range, source, audio->streamIndex, MediaTime::zero()))
        composition->removeTrack(audioTrack->trackId());

  const std::string output = mediajobs::temporaryOutput("trim-");
  if (output.empty()) return unexpected(extractionError("no temporary folder"));
  auto exporter = Exporter::create(composition, kExportPresetHighestQuality);
  if (!exporter) return unexpected(extractionError("export preset unsupported"));

  const double nominal = video->nominalFrameRate();
  const int64_t rate = outputRate(nominal);
  VideoCompositionConfiguration config = VideoComposition::withPropertiesOf(*composition).tremvaloConfiguration();
  config.frameDuration = MediaTime(1, static_cast<int32_t>(rate));
  config.customVideoCompositor = TremvaloCompositor::factory();
  (*exporter)->setVideoComposition(std::make_shared<VideoComposition>(std::move(config)));
  (*exporter)->setOutputPath(output);
  (*exporter)->setOutputFileType(ExportFileType::mp4);
  Log::generation().notice("trim-extract start frames=" + std::to_string(trimmed.trimStartFrame) + "..<" +
                           std::to_string(trimmed.trimStartFrame + trimmed.sourceFramesConsumed) +
                           " timelineFps=" + std::to_string(trimmed.fps) + " sourceFps=" +
                           mediajobs::decimal(nominal) + " outFps=" + std::to_string(rate));
  if (auto done = (*exporter)->exportSynchronously(); !done) {
    mediajobs::removeFile(output);
    return unexpected(done.error().message);
  }
  Log::generation().notice("trim-extract ok url=" + QFileInfo(QString::fromStdString(output)).fileName().toStdString());
  return output;
}

}  // namespace tremvalo::VideoTrimExtractor
