// The project card picture, thumbnail.jpg: made once per opening from the
// first usable picture on the active timeline's video tracks, off the main
// thread. A save never waits for it; when it is ready after the package
// was written, it goes into the package by itself. Each candidate is read
// on the media reads with their bound, so a file on a mount that stopped
// answering is passed over for the next one rather than holding the search
// (and a quit) for good.
#include <algorithm>

#include <QFileInfo>
#include <QPointer>

#include "core/platform/async/Async.h"
#include "core/platform/async/MediaReads.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/Log.h"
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
      // By the record alone: this runs on the main thread. A file the
      // library's check found missing (or not answering) is left out.
      if (session.missingMediaRefs().contains(clip.mediaRef)) continue;
      std::optional<QUrl> url = session.mediaResolver()->namedURL(clip.mediaRef);
      if (!url) continue;
      candidates.push_back(
          {filename::localPath(*url), clip.mediaType == ClipType::video, clip.trimStartFrame});
    }
  }
  return candidates;
}

namespace {

// What one candidate gave: nothing usable (the search goes on), a picture,
// or a frame that would not encode (which ends the search).
struct ThumbnailPick {
  enum Kind { unusable, picture, unencodable } kind = unusable;
  std::string jpeg;
};

ThumbnailPick pickThumbnail(const std::string& path, bool isVideo, int64_t trimStartFrame, int maxSide, int64_t fps) {
  if (isVideo) {
    // trimStartFrame on a time scale of the timeline's rate.
    const auto timescale = static_cast<int32_t>(fps < 2 ? 1 : std::min<int64_t>(fps, MediaTime::kMaxTimescale));
    std::optional<QImage> frame = uprightVideoFrame(path, MediaTime(trimStartFrame, timescale), maxSide);
    if (!frame) return {};
    auto jpeg = ImageEncoder::encodeJPEG(*frame, kThumbnailQuality);
    if (!jpeg) return {ThumbnailPick::unencodable, {}};
    return {ThumbnailPick::picture, std::move(*jpeg)};
  }
  if (!files::isRegularFile(path)) return {};
  std::optional<QImage> still = ImageEncoder::thumbnail(path, maxSide);
  if (!still) return {};
  auto jpeg = ImageEncoder::encodeJPEG(*still, kThumbnailQuality);
  if (!jpeg) return {};
  return {ThumbnailPick::picture, std::move(*jpeg)};
}

}  // namespace

void VideoProject::generateThumbnail() {
  std::vector<ThumbnailCandidate> candidates = thumbnailCandidates();
  if (candidates.empty()) {
    thumbnailInFlight_ = false;
    return;
  }
  searchThumbnailFrom(std::make_shared<const std::vector<ThumbnailCandidate>>(std::move(candidates)), 0,
                      editorViewModel_->activeTimeline().fps);
}

void VideoProject::searchThumbnailFrom(std::shared_ptr<const std::vector<ThumbnailCandidate>> candidates, size_t next,
                                       int64_t fps) {
  if (next >= candidates->size()) {
    thumbnailInFlight_ = false;
    return;
  }
  const ThumbnailCandidate candidate = (*candidates)[next];
  const QPointer<VideoProject> self(this);
  async::media_reads::run(
      [candidate, fps] {
        return pickThumbnail(candidate.path, candidate.isVideo, candidate.trimStartFrame, kThumbnailMaxSide, fps);
      },
      async::media_reads::kBound)
      .then(this, [self, candidates, next, fps, path = candidate.path](std::optional<ThumbnailPick> pick) {
        if (!self) return;
        if (!pick)
          Log::project().warning("thumbnail: media file did not answer within " +
                                 std::to_string(async::media_reads::kBound.count()) + " s path=" + path);
        if (pick && pick->kind == ThumbnailPick::picture) {
          self->storeThumbnail(std::move(pick->jpeg));
        } else if (pick && pick->kind == ThumbnailPick::unencodable) {
          self->thumbnailInFlight_ = false;
        } else {
          self->searchThumbnailFrom(candidates, next + 1, fps);
        }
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
