#pragma once
// The session's store of what the timeline draws for each media item: the
// waveform of items with sound, the thumbnail strip of videos, the
// thumbnail of images, speaker masks, and the speech-mask and beat stores.
// Building an item's waveform also starts its voice-activity analysis and
// loads its cached beat analysis; both stores redraw the timeline when
// they store something.
//
// Each generate call starts one background job per item and kind (the
// in-flight sets) and returns at once. Waveforms and strips are looked up
// in the disk cache first and written there after they were computed.
// Work is bounded by two process-wide gates shared by every open project:
// at most 2 waveform extractions and 4 image decodes at once; strips are
// not gated. Jobs hold the cache through a QPointer: results reach the main
// thread only while the cache lives, and are kept only while the item
// still points at the file the job read (a relink mid-job drops them; the
// next generate call then runs). Every stored result redraws the timeline.
// All failures are silent. Main thread only.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "voiceanalysis/SpeechMaskStore.h"
#include "beats/BeatStore.h"
#include "session/Neighbours.h"
#include "platform/async/AsyncSemaphore.h"
#include "project/DiskCache.h"

namespace tremvalo {

class MediaVisualCacheService : public QObject, public MediaVisualCache, public BeatStoreOwner {
  Q_OBJECT
 public:
  // Waveform extraction (blocking, off the main thread): a file's path to
  // its envelope, none when it has no readable sound.
  using Extractor = std::function<std::optional<std::vector<float>>(const std::string& path)>;

  explicit MediaVisualCacheService(DiskCache disk = {}, QObject* parent = nullptr);
  ~MediaVisualCacheService() override;

  static AsyncSemaphore& waveformGate();
  static AsyncSemaphore& imageThumbnailGate();
  // The extractor every cache uses; the audio chain's peak envelope unless
  // replaced.
  static Extractor& extractor();

  // The canvas registers itself; redraws go to it while it lives.
  void setTimelineView(QObject* view, std::function<void()> redraw);

  void setSpeechAnalyzingCountHandler(std::function<void(int64_t)> handler) override;
  void redrawTimelineView() override;
  void generateWaveform(const MediaAssetRef& asset) override;
  void generateVideoThumbnails(const MediaAssetRef& asset) override;
  void generateImageThumbnail(const MediaAssetRef& asset) override;
  void invalidate(const std::string& mediaRef) override;
  void resetSessionState() override;

  const std::vector<float>* samples(const std::string& mediaRef) const override;
  const std::vector<VideoThumbnail>* thumbnails(const std::string& mediaRef) const override;
  const QImage* imageThumbnail(const std::string& mediaRef) const override;
  const std::vector<int64_t>* speakerMask(const std::string& mediaRef) const override;
  const BeatAnalysis* beatAnalysis(const std::string& mediaRef) const override;
  const std::vector<bool>* deadAirMask(const std::string& mediaRef, const std::vector<float>* samples) override {
    return speech_.deadAirMask(mediaRef, samples);
  }
  void setSpeakerMask(const std::string& mediaRef, std::vector<int64_t> mask) override;
  void clearSpeakerInMasks(int64_t speakerId) override;
  void setSpeakerTints(std::map<int64_t, QColor> tints) override {
    speakerTints_ = std::move(tints);
    ++visualsRevision_;
  }
  const std::map<int64_t, QColor>* speakerTints() const override { return &speakerTints_; }

  SpeechMaskStore& speech() { return speech_; }
  BeatStore& beats() { return beats_; }
  BeatStore& beatStore() override { return beats_; }
  bool isWaveformInFlight(const std::string& id) const { return waveformInFlight_.count(id) > 0; }
  bool isStripInFlight(const std::string& id) const { return videoThumbnailInFlight_.count(id) > 0; }
  bool isImageInFlight(const std::string& id) const { return imageThumbnailInFlight_.count(id) > 0; }

  // Results handed back by the jobs, on the main thread.
  void finishWaveform(const std::string& id, const MediaAssetRef& asset, const QUrl& url,
                      std::optional<std::vector<float>> samples);
  void publishStrip(const std::string& id, const MediaAssetRef& asset, const QUrl& url,
                    std::vector<VideoThumbnail> strip, bool final);
  void finishImage(const std::string& id, const MediaAssetRef& asset, const QUrl& url, std::optional<QImage> image);

  const DiskCache& disk() const { return disk_; }
  // Counts changes of anything stored here (and every redraw the stores
  // ask for), so that what was drawn from it can be kept until it moves.
  int64_t visualsRevision() const { return visualsRevision_; }

 private:
  static bool stillPointsAt(const MediaAssetRef& asset, const QUrl& url);

  DiskCache disk_;
  std::unordered_map<std::string, std::vector<float>> waveformSamples_;
  std::set<std::string> waveformInFlight_;
  SpeechMaskStore speech_;
  std::unordered_map<std::string, std::vector<int64_t>> speakerMasks_;
  std::map<int64_t, QColor> speakerTints_;  // this session's, not the process's
  BeatStore beats_;
  std::unordered_map<std::string, std::vector<VideoThumbnail>> videoThumbnails_;
  std::set<std::string> videoThumbnailInFlight_;
  std::unordered_map<std::string, QImage> imageThumbnails_;
  std::set<std::string> imageThumbnailInFlight_;
  QPointer<QObject> timelineView_;
  std::function<void()> redraw_;
  int64_t visualsRevision_ = 0;
};

}  // namespace tremvalo
