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
//
// Pictures (strips and image thumbnails together) are held within a budget
// of kPictureBudgetBytes counted by QImage::sizeInBytes (256 MiB, about
// 4 h 30 min of strips), the least recently drawn going first; a lookup
// counts as a drawing. Eviction runs only while a picture is stored, and
// results are stored from queued events, never inside a paint: what a
// paint was handed stays valid until it ends. Never evicted are the
// picture being stored and the pictures on the timeline's screen, those
// looked up since its latest beginFullPaint() (all of them while no view
// calls it). So what is held exceeds the budget only by what one screen
// draws beyond it (a zoomed-out view of more footage than the budget
// holds) plus one picture, and a reload never evicts what the next paint
// draws: no item is evicted and reloaded paint after paint.
// The lookup of an evicted item answers null and posts its reload to the
// next turn of the event loop, once until it answers. The reload runs as a
// first load does, in the background: a strip from the disk cache (made
// again only when the disk copy is gone), an image thumbnail from its
// file. Its result is stored and redraws the timeline; a reload that finds
// nothing is not tried again.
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

#include "core/platform/async/AsyncSemaphore.h"
#include "core/platform/cache/DiskCache.h"
#include "engine/beats/BeatStore.h"
#include "engine/voice/SpeechMaskStore.h"
#include "session/ports/MediaVisualCache.h"

namespace tremvalo {

class MediaVisualCacheService : public QObject, public MediaVisualCache, public BeatStoreOwner {
  Q_OBJECT
 public:
  // Waveform extraction (blocking, off the main thread): a file's path to
  // its envelope, none when it has no readable sound.
  using Extractor = std::function<std::optional<std::vector<float>>(const std::string& path)>;

  static constexpr int64_t kPictureBudgetBytes = int64_t{256} << 20;

  explicit MediaVisualCacheService(DiskCache disk = {}, QObject* parent = nullptr);
  ~MediaVisualCacheService() override;

  // Another budget for the pictures, applied from the next stored picture.
  void setPictureBudget(int64_t bytes) { pictureBudget_ = bytes; }
  int64_t pictureBudget() const { return pictureBudget_; }
  // The bytes of the strips and image thumbnails held.
  int64_t pictureBytes() const { return pictureBytes_; }
  // The timeline calls this before it draws its whole visible area: what is
  // looked up from then on until the next call is on screen.
  void beginFullPaint() { ++screen_; }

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
  // Evicted for the budget and not brought back yet.
  bool isEvicted(const std::string& id) const { return evictedStrips_.count(id) || evictedImages_.count(id); }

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

  // A picture under the budget, with when it was last drawn.
  template <class Picture>
  struct Held {
    Picture picture;
    MediaAssetRef::weak_type asset;  // what a reload reads, once evicted
    int64_t bytes = 0;
    mutable int64_t lastDrawn = 0;  // the lookup count at its latest lookup
    mutable int64_t screen = -1;    // the full paint of its latest lookup
  };
  // An evicted item: its asset, the full paint that last asked for it, and
  // whether its reload was started.
  struct Evicted {
    MediaAssetRef::weak_type asset;
    int64_t screen = -1;
    bool asked = false;
  };
  template <class Picture>
  using HeldMap = std::unordered_map<std::string, Held<Picture>>;

  template <class Picture>
  void store(HeldMap<Picture>& held, std::unordered_map<std::string, Evicted>& evicted, const std::string& id,
             const MediaAssetRef& asset, Picture picture, int64_t bytes);
  // The picture held for the item; for an evicted one null, and its reload
  // posted once.
  template <class Picture>
  const Picture* lookUp(const HeldMap<Picture>& held, std::unordered_map<std::string, Evicted>& evicted,
                        const std::string& id, void (MediaVisualCacheService::*reload)(const MediaAssetRef&)) const;
  template <class Picture>
  bool drop(HeldMap<Picture>& held, const std::string& id);
  // Evicts the least recently drawn pictures, but for `kept` and those on
  // screen, until the held bytes are within the budget.
  void keepWithinBudget(const void* kept);

  DiskCache disk_;
  std::unordered_map<std::string, std::vector<float>> waveformSamples_;
  std::set<std::string> waveformInFlight_;
  SpeechMaskStore speech_;
  std::unordered_map<std::string, std::vector<int64_t>> speakerMasks_;
  std::map<int64_t, QColor> speakerTints_;  // this session's, not the process's
  BeatStore beats_;
  HeldMap<std::vector<VideoThumbnail>> videoThumbnails_;
  std::set<std::string> videoThumbnailInFlight_;
  HeldMap<QImage> imageThumbnails_;
  std::set<std::string> imageThumbnailInFlight_;
  // Lookups change only this bookkeeping (and start reloads).
  mutable std::unordered_map<std::string, Evicted> evictedStrips_, evictedImages_;
  mutable int64_t lookups_ = 0;
  int64_t screen_ = 0;
  int64_t pictureBudget_ = kPictureBudgetBytes;
  int64_t pictureBytes_ = 0;
  QPointer<QObject> timelineView_;
  std::function<void()> redraw_;
  int64_t visualsRevision_ = 0;
};

}  // namespace tremvalo
