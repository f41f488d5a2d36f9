// The project card picture, thumbnail.jpg: made once per opening from the
// first usable picture on the active timeline's video tracks, off the main
// thread. A save never waits for it; when it is ready after the package
// was written, it goes into the package by itself.
#include <algorithm>

#include <QFileInfo>
#include <QPointer>

#include "core/platform/async/Async.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/media/ImageEncoder.h"
#include "session/document/VideoProject.h"
#include "session/document/VideoStill.h"

namespace tremvalo {
namespace {

constexpr int kThumbnailMaxSide = 640;
constexpr double kThumbnailQuality = 0.7;

}  // namespace

std::optional<std::string> VideoProject::captureThumbnail() {
  if (cachedThumbnail_) return cachedThumbnail_;
  if (!thumbnailInFlight_) {
    thumbnailInFlight_ = true;
    const QPointer<VideoProject> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (self) self->generateThumbnail();
        },
        Qt::QueuedConnection);
  }
  return std::nullopt;
}

std::vector<VideoProject::ThumbnailCandidate> VideoProject::thumbnailCandidates() const {
  const EditorViewModel& session = *editorViewModel_;
  std::vector<ThumbnailCandidate> candidates;
  for (const Track& track : session.activeTimeline().tracks) {
    if (track.type != ClipType::video) continue;
    for (const Clip& clip : track.clips) {
      if (clip.mediaType != ClipType::video && clip.mediaType != ClipType::image) continue;
      std::optional<QUrl> url = session.mediaResolver()->expectedURL(clip.mediaRef);
      if (!url) continue;
      candidates.push_back(
          {filename::localPath(*url), clip.mediaType == ClipType::video, clip.trimStartFrame});
    }
  }
  return candidates;
}

std::optional<std::string> VideoProject::searchThumbnail(const std::vector<ThumbnailCandidate>& candidates,
                                                         int maxSide, int64_t fps) {
  // trimStartFrame on a time scale of the timeline's rate.
  const auto timescale = static_cast<int32_t>(fps < 2 ? 1 : std::min<int64_t>(fps, MediaTime::kMaxTimescale));
  for (const ThumbnailCandidate& candidate : candidates) {
    if (candidate.isVideo) {
      std::optional<QImage> frame =
          uprightVideoFrame(candidate.path, MediaTime(candidate.trimStartFrame, timescale), maxSide);
      if (!frame) continue;
      // A frame that does not encode ends the search.
      return ImageEncoder::encodeJPEG(*frame, kThumbnailQuality);
    }
    if (!files::isRegularFile(candidate.path)) continue;
    std::optional<QImage> still = ImageEncoder::thumbnail(candidate.path, maxSide);
    if (!still) continue;
    if (auto jpeg = ImageEncoder::encodeJPEG(*still, kThumbnailQuality)) return jpeg;
  }
  return std::nullopt;
}

void VideoProject::generateThumbnail() {
  std::vector<ThumbnailCandidate> candidates = thumbnailCandidates();
  if (candidates.empty()) {
    thumbnailInFlight_ = false;
    return;
  }
  const int64_t fps = editorViewModel_->activeTimeline().fps;
  const QPointer<VideoProject> self(this);
  async::runDetached([candidates = std::move(candidates), fps] {
    return searchThumbnail(candidates, kThumbnailMaxSide, fps);
  }).then(this, [self](std::optional<std::string> jpeg) {
    if (!self) return;
    if (!jpeg) {
      self->thumbnailInFlight_ = false;
      return;
    }
    self->storeThumbnail(std::move(*jpeg));
  });
}

void VideoProject::storeThumbnail(std::string jpeg) {
  cachedThumbnail_ = jpeg;
  thumbnailInFlight_ = false;
  // Without a location the next save writes it through the snapshot.
  if (!fileURL()) return;
  const std::string package = filename::localPath(*fileURL());
  const QPointer<VideoProject> self(this);
  async::runDetached([package, jpeg = std::move(jpeg)]() -> std::optional<QDateTime> {
    if (!files::writeAtomically(package + "/" + package::kThumbnailFileName, jpeg)) return std::nullopt;
    QFileInfo folder(QString::fromStdString(package));
    folder.refresh();
    if (!folder.exists()) return std::nullopt;
    return folder.lastModified();
  }).then(this, [self](std::optional<QDateTime> modified) {
    if (self && modified) self->setFileModificationDate(std::move(modified));
  });
}

}  // namespace tremvalo
