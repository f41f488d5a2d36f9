/*
 * Re-encodes a video whose longer displayed side exceeds a limit into a smaller MP4 in the private
 * temporary folder. The file is probed, its video and first audio track are placed in a
 * composition, and an exporter draws that through the compositor at the size boxed() computes. The
 * export blocks the calling thread until it ends. An empty optional means that the original can be
 * used as it is, while a returned path names a new file that the caller has to remove.
 */
#include "services/generation/VideoCompressor.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "core/platform/base/Log.h"
#include "core/platform/media/Asset.h"
#include "core/platform/media/Composition.h"
#include "core/platform/media/Exporter.h"
#include "core/platform/media/VideoComposition.h"
#include "engine/compositing/TremvaloCompositor.h"
#include "services/generation/MediaJobs.h"

namespace tremvalo::VideoCompressor {
namespace {

// The stored picture fitted, aspect kept, into the 960 × 540 box (never up)
// in even pixels, as the preset encodes it.
SizeF boxed(SizeF size) {
  // An empty size is passed through, which also avoids dividing by zero below.
  if (!(size.width > 0 && size.height > 0)) return size;
  // For 1080 × 1920 the height decides: 540 / 1920 = 0.28125 gives 303.75 × 540, and rounding to
  // even pixels makes that 304 × 540.
  const double s = std::min({1.0, 960.0 / size.width, 540.0 / size.height});
  const auto even = [](double v) { return std::max(2.0, std::round(v / 2) * 2); };
  return SizeF{even(size.width * s), even(size.height * s)};
}

}  // namespace

Expected<std::optional<std::string>, std::string> compressIfNeeded(const std::string& path, int64_t maxLongSide) {
  auto probed = Asset::probe(path);
  if (!probed) return unexpected(probed.error().message);
  auto source = std::make_shared<const Asset>(std::move(*probed));
  const AssetTrack* video = source->firstTrack(TrackKind::video);
  if (!video) return std::optional<std::string>();
  // Measured after the rotation is applied, as the viewer sees it; the absolute values below cover
  // a transform that yields negative sides.
  const SizeF shown = displaySize(video->naturalSize, video->preferredTransform);
  const double longSide = std::max(std::fabs(shown.width), std::fabs(shown.height));
  if (longSide <= static_cast<double>(maxLongSide)) return std::optional<std::string>();

  // The whole asset, as it is stored, with its rotation kept.
  auto composition = std::make_shared<Composition>();
  CompositionTrack* videoTrack = composition->addTrack(TrackKind::video);
  // A track without a valid range of its own is taken from zero for the asset's duration.
  const MediaTimeRange whole = video->timeRange.isValid() ? video->timeRange : MediaTimeRange{MediaTime::zero(), source->duration};
  if (!videoTrack || !videoTrack->insertTimeRange(whole, source, video->streamIndex, MediaTime::zero()))
    return unexpected(compressionError("export preset unsupported"));
  videoTrack->setPreferredTransform(video->preferredTransform);
  if (const AssetTrack* audio = source->firstTrack(TrackKind::audio))
    if (CompositionTrack* audioTrack = composition->addTrack(TrackKind::audio)) {
      const MediaTimeRange a = audio->timeRange.isValid() ? audio->timeRange : whole;
      // Sound is optional: if it cannot be inserted, the empty track is taken out and the export
      // goes on silently, whereas a video track that fails ends the call.
      if (!audioTrack->insertTimeRange(a, source, audio->streamIndex, MediaTime::zero()))
        composition->removeTrack(audioTrack->trackId());
    }
  auto exporter = Exporter::create(composition, kExportPreset960x540);
  if (!exporter) return unexpected(compressionError("export preset unsupported"));
  const std::string output = mediajobs::temporaryOutput("ref-compressed-");
  if (output.empty()) return unexpected(compressionError("no temporary folder"));
  // Derived from the finished composition, so the tracks and the rotation have to be set before
  // this.
  VideoCompositionConfiguration config = VideoComposition::withPropertiesOf(*composition).tremvaloConfiguration();
  // Drawn straight at the size the preset encodes, so each decoded picture
  // is scaled once, as it is, into the encoder's picture.
  config.renderSize = boxed(config.renderSize);
  config.customVideoCompositor = TremvaloCompositor::factory();
  (*exporter)->setVideoComposition(std::make_shared<VideoComposition>(std::move(config)));
  (*exporter)->setOutputPath(output);
  (*exporter)->setOutputFileType(ExportFileType::mp4);
  Log::generation().notice("compress start url=" + QFileInfo(QString::fromStdString(path)).fileName().toStdString() +
                           " longside=" + std::to_string(static_cast<int64_t>(longSide)));
  if (auto done = (*exporter)->exportSynchronously(); !done) {
    // A failed export may leave a partial file, and the caller never learns its name, so it is
    // removed here.
    mediajobs::removeFile(output);
    return unexpected(done.error().message);
  }
  Log::generation().notice("compress ok url=" + QFileInfo(QString::fromStdString(output)).fileName().toStdString());
  return std::optional<std::string>(output);
}

}  // namespace tremvalo::VideoCompressor
