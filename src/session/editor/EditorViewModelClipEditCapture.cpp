// The preview's capture button: the picture under the playhead becomes a
// PNG image in the library, named after its source and frame, filed in
// the media folder the panel has open.
#include <QBuffer>
#include <QImage>
#include <QPointer>

#include "core/models/MediaAsset.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/Log.h"
#include "core/platform/media/ImageGenerator.h"
#include "core/platform/media/Player.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

// The session copies the player item, picture size and time into a job, a worker turns that job
// into an image, and the continuation encodes it and hands the bytes to the import. Both callbacks
// check again that the session is still there, because it may close while the work runs. A capture
// or encoding that fails is logged and nothing is imported.
struct CaptureJob {
  PlayerItem item;
  bool composed =
      false; // the timeline's picture, drawn by its video composition
  int64_t width = 0, height = 0;
  MediaTime time;
};

// Runs on a worker: the frame at the job's time, or the log line that
// explains why there is none.
Expected<QImage, std::string> captureImage(const CaptureJob &job) {
  if (!job.item.composition ||
      job.item.composition->tracksOf(TrackKind::video).empty())
    return unexpected(
        std::string("captureCurrentFrameToMedia: no video track"));
  ImageGenerator generator(job.item.composition);
  // The picture has to match the frame number that goes into its name.
  generator.setSeekMode(SeekMode::exact);
  // A media tab's picture skips both settings, so the timeline's size puts no limit on it.
  if (job.composed && job.item.videoComposition) {
    generator.setVideoComposition(job.item.videoComposition);
    generator.setMaximumSize(
        SizeF{static_cast<double>(job.width), static_cast<double>(job.height)});
  }
  auto generated = generator.copyImage(job.time);
  if (!generated)
    return unexpected("captureCurrentFrameToMedia: generate failed " +
                      generated.error().message);
  const VideoFrame &frame = generated->image;
  if (!frame.pixels || frame.width <= 0 || frame.height <= 0)
    return unexpected(
        std::string("captureCurrentFrameToMedia: generate failed empty frame"));
  // This QImage only wraps the frame's pixels; copy() gives the result its own memory before the
  // generated frame is released on return.
  return QImage(frame.pixels.get(), frame.width, frame.height,
                static_cast<qsizetype>(frame.stride),
                frame.alpha == AlphaMode::premultiplied
                    ? QImage::Format_RGBA8888_Premultiplied
                    : QImage::Format_RGBA8888)
      .copy();
}

} // namespace

void EditorViewModel::captureCurrentFrameToMedia() {
  const std::shared_ptr<const PlayerItem> item =
      videoEngine_ ? videoEngine_->currentItem() : nullptr;
  if (!item || !item->composition) {
    Log::project().error("captureCurrentFrameToMedia: no preview item");
    return;
  }
  const PreviewTab tab = activePreviewTab();
  int64_t frame = currentFrame_;
  std::string baseName = "Frame";
  if (tab.isMedia()) {
    // A media tab showing anything but video ends quietly, without a log line.
    if (tab.type != ClipType::video)
      return;
    frame = sourcePlayheadFrame_;
    if (auto found = mediaAssetsById_.find(tab.mediaId);
        found != mediaAssetsById_.end() && found->second)
      baseName = found->second->name();
  }
  const Timeline &timeline = activeTimeline();
  // Frame 45 at 30 fps becomes 45/30, or 1.5 seconds. The clamp keeps the rate from being zero and
  // makes the cast to 32 bits lossless.
  CaptureJob job{*item, !tab.isMedia(), timeline.width, timeline.height,
                 MediaTime(frame, static_cast<int32_t>(std::clamp<int64_t>(
                                      timeline.fps, 1, INT32_MAX)))};
  QPointer<EditorViewModel> session(this);
  async::runDetached([job] { return captureImage(job); })
      .then(this, [session, baseName,
                   frame](Expected<QImage, std::string> image) {
        if (!session)
          return;
        if (!image)
          return Log::project().error(image.error());
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) ||
            !image->save(&buffer, "PNG") || png.isEmpty())
          return Log::project().error(
              "captureCurrentFrameToMedia: png encode failed");
        session->importPastedImageData(
            std::move(png), "png",
            [session, baseName, frame](MediaAssetRef asset) {
              // The import answers through a callback, so the session may have closed since the
              // check above.
              if (!session || !asset)
                return;
              const std::string name = baseName + " " + std::to_string(frame);
              asset->setName(name);
              // The manifest is copied, changed and set back whole, so a change made to it in
              // between would be lost.
              MediaManifest manifest = session->mediaManifest();
              for (MediaManifestEntry &entry : manifest.entries)
                if (entry.id == asset->id())
                  entry.name = name;
              session->setMediaManifest(std::move(manifest));
              // The folder is read when the import is done, not at the click, so the image goes
              // where the panel is by then.
              session->moveAssetsToFolder({asset->id()},
                                          session->mediaPanelCurrentFolderId());
            });
      });
}

} // namespace tremvalo
