/*
 * Tests MediaAsset as a manifest entry restored and written back, as an object that signals its
 * changes, and as the receiver of metadata read on another thread. For the reads, load hands a
 * FakeSource with prepared answers to loadMetadata; the source is called on a worker thread, and
 * the result arrives through this thread's event loop, which waitUntil keeps running. The tests
 * therefore need a QCoreApplication. Answers must be filled in before the load starts, since only
 * the call log is locked.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>

#include <future>
#include <memory>
#include <mutex>

#include "core/models/MediaAsset.h"
#include "core/platform/async/MediaReads.h"
#include "core/platform/base/ReferenceDate.h"

using namespace tremvalo;
using Kind = GenerationStatus::Kind;

namespace {

// The path, the name "clip" and the duration 4.0 are relied on elsewhere: the signal table repeats
// them as the unchanged values, and the metadata table expects 4.0 where a read brings no usable
// duration.
std::unique_ptr<MediaAsset> makeAsset(ClipType type, const std::string& path = "/m/clip") {
  return std::make_unique<MediaAsset>("ID", QUrl::fromLocalFile(QString::fromStdString(path)), type,
                                      "clip", 4.0);
}

// An absent job, an empty job and an absent result list are different inputs here, because the
// asset's generation queries tell them apart.
GenerationInput request(std::optional<std::string> job,
                        std::optional<std::vector<std::string>> results = std::nullopt) {
  GenerationInput g;
  g.prompt = "p";
  g.model = "m";
  g.duration = 5;
  g.aspectRatio = "16:9";
  g.backendJobId = std::move(job);
  g.resultURLs = std::move(results);
  return g;
}

// Leaves the optional fields unset, so a test fills in just those it is about. The path matters
// for round trips, where the asset has to be given the same file.
MediaManifestEntry entry(ClipType type) {
  MediaManifestEntry e;
  e.id = "E";
  e.name = "n";
  e.type = type;
  e.source = MediaSource::external("/m/e");
  e.duration = 2;
  return e;
}

// Sleeping alone would never finish, because the callback is delivered by events of this thread.
// The limit of 60000 ms turns a lost answer into a failed test instead of a hang, and the last
// call to done lets an answer from the final pass count.
bool waitUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return done();
}

// Returns prepared answers and logs who asked for what. The answer fields carry no lock, so a test
// sets them before it passes the source to loadMetadata and leaves them alone while a read is
// running.
class FakeSource : public MediaMetadataSource {
 public:
  VideoProbe video;
  AudioProbe audio;
  ImageMetadata image;
  // Starts out as an error, which is why the failing lottie row needs no setup.
  Expected<LottieMetadata, LottieError> lottie = unexpected(LottieError{"no animation"});

  // When set, each call announces itself and then waits for the gate.
  std::promise<void>* started = nullptr;
  // Shared, so that several calls could wait for the same release. Left at its default it is
  // invalid, which record takes as having no gate.
  std::shared_future<void> gate;

  // A bound of -1 means that none was given: audio has no such argument, and an image may pass an
  // empty one.
  struct Call { std::string path; int bound; bool onMainThread; };
  // Returns a copy made under the lock, so a test can go through it without holding the mutex.
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  VideoProbe probeVideo(const std::string& path, int bound) override {
    record(path, bound);
    return video;
  }
  AudioProbe probeAudio(const std::string& path) override {
    record(path, -1);
    return audio;
  }
  ImageMetadata imageMetadata(const std::string& path, std::optional<int> bound) override {
    record(path, bound.value_or(-1));
    return image;
  }
  Expected<LottieMetadata, LottieError> inspectLottie(const std::string& path, int bound) override {
    record(path, bound);
    return lottie;
  }

 private:
  // Runs on the thread that does the read, before the prepared answer is returned. A closed gate
  // therefore holds the whole read in progress.
  void record(const std::string& path, int bound) {
    {
      // The lock ends with this block, before the wait below. Held any longer, it would make
      // calls() block until the gate opens.
      std::lock_guard lock(mu_);
      calls_.push_back({path, bound, QThread::currentThread() == QCoreApplication::instance()->thread()});
    }
    // Announcing comes before waiting, or a test that opens the gate only after the announcement
    // would wait forever. A promise can be fulfilled just once, so a source with started set must
    // serve a single call; a second one would throw.
    if (started) started->set_value();
    // Waiting on an invalid future is undefined, hence the check.
    if (gate.valid()) gate.wait();
  }
  std::mutex mu_;
  std::vector<Call> calls_;
};

// Gives true or false for the reported outcome and stays empty if no answer came in time, so a
// comparison with a bool fails in that case too.
std::optional<bool> load(MediaAsset& asset, const std::shared_ptr<FakeSource>& source) {
  // Shared with the callback because it may run after waitUntil has given up, when the locals of
  // this function are gone.
  auto result = std::make_shared<std::optional<bool>>();
  asset.loadMetadata(source, [result](MediaAsset::Read read) { *result = read == MediaAsset::Read::readable; });
  waitUntil([&] { return result->has_value(); });
  return *result;
}

using Signal = void (MediaAsset::*)();
// A signal missing from this list is invisible to AllSpies::total, so a new change signal has to
// be added here for the silence checks to cover it.
const Signal kAllSignals[] = {
    &MediaAsset::urlChanged,           &MediaAsset::nameChanged,
    &MediaAsset::durationChanged,      &MediaAsset::thumbnailChanged,
    &MediaAsset::sourceWidthChanged,   &MediaAsset::sourceHeightChanged,
    &MediaAsset::sourceFPSChanged,     &MediaAsset::hasAudioChanged,
    &MediaAsset::generationInputChanged, &MediaAsset::importInputChanged,
    &MediaAsset::generationStatusChanged, &MediaAsset::folderIdChanged,
    &MediaAsset::pendingDownloadURLChanged, &MediaAsset::cachedRemoteURLChanged,
    &MediaAsset::cachedRemoteURLExpiresAtChanged,
};

// Emission counts of every changed-signal of one asset.
class AllSpies {
 public:
  // Counting starts at construction, so a test makes its preparing edits first. Each spy sits
  // behind a pointer because a QSignalSpy is a QObject and cannot be copied or moved when the
  // vector grows.
  explicit AllSpies(MediaAsset& a) {
    for (Signal s : kAllSignals) spies_.emplace_back(s, std::make_unique<QSignalSpy>(&a, s));
  }
  // Reveals stray signals that a check of one signal would miss.
  int total() const {
    int n = 0;
    for (const auto& [s, spy] : spies_) n += spy->count();
    return n;
  }
  int count(Signal which) const {
    for (const auto& [s, spy] : spies_)
      if (s == which) return spy->count();
    // An unlisted signal gives -1, which no expected count equals, so it cannot pass for a silent
    // one.
    return -1;
  }

 private:
  std::vector<std::pair<Signal, std::unique_ptr<QSignalSpy>>> spies_;
};

}  // namespace

TEST(MediaAsset, NewAssetDefaults) {
  for (ClipType t : kAllClipTypes) {
    auto a = makeAsset(t);
    // Only a video is assumed to have sound before its file has been read; even an audio asset
    // starts with false.
    EXPECT_EQ(a->hasAudio(), t == ClipType::video) << toString(t);
    EXPECT_EQ(a->generationStatus(), GenerationStatus::none());
    // An optional converts to true as soon as it holds something, so a stored 0 or empty string
    // would fail here as well.
    EXPECT_FALSE(a->sourceWidth() || a->sourceHeight() || a->sourceFPS() || a->folderId() ||
                 a->importInput() || a->cachedRemoteURL() || a->pendingDownloadURL() ||
                 a->cachedRemoteURLExpiresAt());
  }
}

TEST(MediaAsset, RestoredFromEntry) {
  MediaManifestEntry e = entry(ClipType::video);
  e.sourceWidth = 1280;
  e.sourceFPS = 24;
  e.folderId = "F";
  e.importInput = MediaImportInput{};
  e.cachedRemoteURL = "https://c/x";
  // Ten seconds in the past, so the cached address has already expired when the entry is restored.
  e.cachedRemoteURLExpiresAt = refdate::now() - 10;
  // The URL names the same file as the source in entry(). Written without a package it becomes
  // that external source again, which the final comparison needs.
  MediaAsset a(e, QUrl::fromLocalFile("/m/e"));
  EXPECT_FALSE(a.hasAudio());  // no stored value: false, even for a video
  EXPECT_EQ(a.sourceWidth(), 1280);
  EXPECT_EQ(a.sourceHeight(), std::nullopt);
  EXPECT_EQ(a.sourceFPS(), 24.0);
  EXPECT_EQ(a.folderId(), "F");
  EXPECT_EQ(a.importInput(), MediaImportInput{});
  EXPECT_EQ(a.cachedRemoteURL(), "https://c/x");  // kept on the asset, dropped when written
  EXPECT_EQ(a.toManifestEntry(std::nullopt).cachedRemoteURL, std::nullopt);

  MediaManifestEntry back = a.toManifestEntry(std::nullopt);
  EXPECT_EQ(back.hasAudio, false);  // always written
  // Undoes the three known differences, a flag gained and an expired address dropped with its
  // expiry. After that each remaining field must have survived the round trip.
  back.hasAudio.reset();
  back.cachedRemoteURL = e.cachedRemoteURL;
  back.cachedRemoteURLExpiresAt = e.cachedRemoteURLExpiresAt;
  EXPECT_EQ(back, e);
}

TEST(MediaAsset, RestoredGenerationStatus) {
  struct Row {
    const char* name;
    std::optional<std::string> stored;
    std::optional<GenerationInput> input;
    GenerationStatus status;
  };
  // "preparing" survives only with a non-empty job id, as there is nothing to resume otherwise,
  // while "generating" is kept even without a request. The failed prefix is matched by exact case,
  // and the text after it may be empty.
  const Row rows[] = {
      {"preparing, resumable job", "preparing", request("JOB"), GenerationStatus::preparing()},
      {"preparing, empty job", "preparing", request(""), GenerationStatus::none()},
      {"preparing, no job", "preparing", request(std::nullopt), GenerationStatus::none()},
      {"preparing, not generated", "preparing", std::nullopt, GenerationStatus::none()},
      {"generating without job", "generating", std::nullopt, GenerationStatus::generating()},
      {"failed, empty message", "failed: ", std::nullopt, GenerationStatus::failed("")},
      {"failed in capitals", "FAILED: x", std::nullopt, GenerationStatus::none()},
  };
  for (const auto& r : rows) {
    MediaManifestEntry e = entry(ClipType::video);
    e.generationStatus = r.stored;
    e.generationInput = r.input;
    MediaAsset a(e, QUrl::fromLocalFile("/m/e"));
    EXPECT_EQ(a.generationStatus(), r.status) << r.name;
    // Writing goes by the restored status and not by the stored text, so a "preparing" that was
    // dropped on reading does not return to the manifest.
    EXPECT_EQ(a.toManifestEntry(std::nullopt).generationStatus, r.status.manifestValue()) << r.name;
  }
}

TEST(MediaAsset, ManifestSourceInsideOrOutsideThePackage) {
  struct Row { std::optional<const char*> package; const char* file; MediaSource source; };
  // Being inside is a matter of whole path components: Trip.proj-old begins with the same
  // characters but is another folder, and the package itself is not inside itself. A trailing
  // slash on the package changes nothing. Project paths are stored relative to the package,
  // external ones in full.
  const Row rows[] = {
      {"/p/Trip.proj", "/p/Trip.proj/media/a.mp4", MediaSource::project("media/a.mp4")},
      {"/p/Trip.proj/", "/p/Trip.proj/media/a.mp4", MediaSource::project("media/a.mp4")},
      {"/p/Trip.proj", "/p/Trip.proj/media/sub/b.mov", MediaSource::project("media/sub/b.mov")},
      {"/p/Trip.proj", "/p/Trip.proj-old/a.mp4", MediaSource::external("/p/Trip.proj-old/a.mp4")},
      {"/p/Trip.proj", "/p/Trip.proj", MediaSource::external("/p/Trip.proj")},
      {"/p/Trip.proj", "/elsewhere/a.mp4", MediaSource::external("/elsewhere/a.mp4")},
      {std::nullopt, "/p/Trip.proj/media/a.mp4", MediaSource::external("/p/Trip.proj/media/a.mp4")},
      // Would climb out of the package again when read back.
      {"/p/Trip.proj", "/p/Trip.proj/../x.mp4", MediaSource::external("/p/Trip.proj/../x.mp4")},
  };
  for (const auto& r : rows) {
    auto a = makeAsset(ClipType::video, r.file);
    std::optional<QUrl> package;
    if (r.package) package = QUrl::fromLocalFile(*r.package);
    EXPECT_EQ(a->toManifestEntry(package).source, r.source) << r.file;
  }
}

TEST(MediaAsset, CachedRemoteAddressWrittenOnlyWhileValid) {
  struct Row { std::optional<std::string> url; std::optional<double> expiresIn; bool written; };
  // Address and expiry only count together: an address without an expiry is not written, and
  // neither is an expiry without an address.
  const Row rows[] = {
      {"https://c/x", 3600, true},
      {"https://c/x", -1, false},
      {"https://c/x", std::nullopt, false},
      {std::nullopt, 3600, false},
  };
  for (const auto& r : rows) {
    auto a = makeAsset(ClipType::image);
    a->setCachedRemoteURL(r.url);
    std::optional<double> expiry;
    // Taken relative to the current time in each pass, so -1 has already expired and 3600 leaves
    // ample time for the checks.
    if (r.expiresIn) expiry = refdate::now() + *r.expiresIn;
    a->setCachedRemoteURLExpiresAt(expiry);
    MediaManifestEntry e = a->toManifestEntry(std::nullopt);
    // freshRemoteURL and the manifest must agree on what is still valid.
    EXPECT_EQ(a->freshRemoteURL().has_value(), r.written);
    EXPECT_EQ(e.cachedRemoteURL, r.written ? r.url : std::nullopt);
    EXPECT_EQ(e.cachedRemoteURLExpiresAt, r.written ? expiry : std::nullopt);
  }
}

TEST(MediaAsset, GenerationQueries) {
  using Results = std::optional<std::vector<std::string>>;
  struct Row {
    const char* name;
    GenerationStatus status;
    std::optional<GenerationInput> input;
    bool generating, resumable, recovering;
  };
  // A non-empty job id makes a generation resumable in any of these states. Recovering needs that
  // as well, plus either a running state or a failure with at least one result: an empty result
  // list is not enough, and a finished asset with results is not recovering.
  const Row rows[] = {
      {"failed with results", GenerationStatus::failed("x"), request("J", Results{{"r"}}), false, true, true},
      {"failed, empty results", GenerationStatus::failed("x"), request("J", std::vector<std::string>{}), false, true, false},
      {"failed, no results", GenerationStatus::failed("x"), request("J"), false, true, false},
      {"generating", GenerationStatus::generating(), request("J"), true, true, true},
      {"preparing", GenerationStatus::preparing(), request("J"), true, true, true},
      {"rendering, empty job", GenerationStatus::rendering(), request(""), true, false, false},
      {"finished", GenerationStatus::none(), request("J", Results{{"r"}}), false, true, false},
      {"failed import", GenerationStatus::failed("Import interrupted"), std::nullopt, false, false, false},
  };
  for (const auto& r : rows) {
    auto a = makeAsset(ClipType::video);
    a->setGenerationInput(r.input);
    a->setGenerationStatus(r.status);
    EXPECT_EQ(a->isGenerating(), r.generating) << r.name;
    // Being generated depends on the stored request alone, so a failed generation still counts.
    EXPECT_EQ(a->isGenerated(), r.input.has_value()) << r.name;
    EXPECT_EQ(a->canResumeGeneration(), r.resumable) << r.name;
    EXPECT_EQ(a->isRecoveringGeneration(), r.recovering) << r.name;
  }
}

TEST(MediaAsset, ChangeSignalsOnlyOnChange) {
  const QImage picture = [] {
    QImage i(4, 4, QImage::Format_RGBA8888);
    i.fill(Qt::red);
    return i;
  }();
  // A deep copy with equal pixels, which the table expects to count as a new thumbnail. Comparing
  // the images by content would find no difference, so setThumbnail has to compare by shared data;
  // QImage(picture) shares it and counts as the same.
  const QImage samePixels = picture.copy();
  using Edit = std::function<void(MediaAsset&)>;
  // preset prepares the asset unobserved, same must leave the value as it is, and other must
  // change it. As other is applied twice, it has to assign a fixed value and not, say, increment
  // one.
  struct Row { const char* name; Signal signal; Edit preset, same, other; };
  // Absent and empty are different values: going from no width to 0, or from no address to an
  // empty one, must signal.
  const Row rows[] = {
      {"url", &MediaAsset::urlChanged, {},
       [](MediaAsset& a) { a.setUrl(QUrl::fromLocalFile("/m/clip")); },
       [](MediaAsset& a) { a.setUrl(QUrl::fromLocalFile("/m/other")); }},
      {"name", &MediaAsset::nameChanged, {}, [](MediaAsset& a) { a.setName("clip"); },
       [](MediaAsset& a) { a.setName("Clip"); }},
      {"duration", &MediaAsset::durationChanged, {}, [](MediaAsset& a) { a.setDuration(4.0); },
       [](MediaAsset& a) { a.setDuration(4.5); }},
      {"thumbnail", &MediaAsset::thumbnailChanged,
       [&](MediaAsset& a) { a.setThumbnail(picture); },
       [&](MediaAsset& a) { a.setThumbnail(QImage(picture)); },
       [&](MediaAsset& a) { a.setThumbnail(samePixels); }},
      {"no thumbnail", &MediaAsset::thumbnailChanged, {},
       [](MediaAsset& a) { a.setThumbnail(std::nullopt); },
       [&](MediaAsset& a) { a.setThumbnail(picture); }},
      {"width", &MediaAsset::sourceWidthChanged, {},
       [](MediaAsset& a) { a.setSourceWidth(std::nullopt); },
       [](MediaAsset& a) { a.setSourceWidth(0); }},
      {"height", &MediaAsset::sourceHeightChanged, [](MediaAsset& a) { a.setSourceHeight(1080); },
       [](MediaAsset& a) { a.setSourceHeight(1080); },
       [](MediaAsset& a) { a.setSourceHeight(std::nullopt); }},
      {"fps", &MediaAsset::sourceFPSChanged, {}, [](MediaAsset& a) { a.setSourceFPS(std::nullopt); },
       [](MediaAsset& a) { a.setSourceFPS(30.0); }},
      {"audio", &MediaAsset::hasAudioChanged, {}, [](MediaAsset& a) { a.setHasAudio(true); },
       [](MediaAsset& a) { a.setHasAudio(false); }},
      {"generation input", &MediaAsset::generationInputChanged,
       [](MediaAsset& a) { a.setGenerationInput(request("J")); },
       [](MediaAsset& a) { a.setGenerationInput(request("J")); },
       [](MediaAsset& a) {
         // Only one member differs from the preset, so the setter has to compare the whole request
         // and not just its job id.
         GenerationInput g = request("J");
         g.outputIndex = 1;
         a.setGenerationInput(g);
       }},
      {"import input", &MediaAsset::importInputChanged, {},
       [](MediaAsset& a) { a.setImportInput(std::nullopt); },
       [](MediaAsset& a) { a.setImportInput(MediaImportInput{}); }},
      {"status message", &MediaAsset::generationStatusChanged,
       [](MediaAsset& a) { a.setGenerationStatus(GenerationStatus::failed("x")); },
       [](MediaAsset& a) { a.setGenerationStatus(GenerationStatus::failed("x")); },
       [](MediaAsset& a) { a.setGenerationStatus(GenerationStatus::failed("y")); }},
      {"status case", &MediaAsset::generationStatusChanged, {},
       [](MediaAsset& a) { a.setGenerationStatus(GenerationStatus::none()); },
       [](MediaAsset& a) { a.setGenerationStatus(GenerationStatus::preparing()); }},
      {"folder", &MediaAsset::folderIdChanged, {}, [](MediaAsset& a) { a.setFolderId(std::nullopt); },
       [](MediaAsset& a) { a.setFolderId("F"); }},
      {"pending download", &MediaAsset::pendingDownloadURLChanged, {},
       [](MediaAsset& a) { a.setPendingDownloadURL(std::nullopt); },
       [](MediaAsset& a) { a.setPendingDownloadURL(QUrl("https://r/x.mp4")); }},
      {"remote address", &MediaAsset::cachedRemoteURLChanged, {},
       [](MediaAsset& a) { a.setCachedRemoteURL(std::nullopt); },
       [](MediaAsset& a) { a.setCachedRemoteURL(""); }},
      {"remote expiry", &MediaAsset::cachedRemoteURLExpiresAtChanged,
       [](MediaAsset& a) { a.setCachedRemoteURLExpiresAt(100.0); },
       [](MediaAsset& a) { a.setCachedRemoteURLExpiresAt(100.0); },
       [](MediaAsset& a) { a.setCachedRemoteURLExpiresAt(100.5); }},
  };
  for (const auto& r : rows) {
    auto a = makeAsset(ClipType::video);
    // Rows that start from the defaults have no preset, and calling an empty std::function would
    // throw.
    if (r.preset) r.preset(*a);
    // Created after the preset, so the signals of that edit are not counted.
    AllSpies spies(*a);
    r.same(*a);
    EXPECT_EQ(spies.total(), 0) << r.name << ": same value";
    r.other(*a);
    EXPECT_EQ(spies.count(r.signal), 1) << r.name << ": new value";
    EXPECT_EQ(spies.total(), 1) << r.name << ": only its own signal";
    // The value is already in place by now, so the total must stay at 1.
    r.other(*a);
    EXPECT_EQ(spies.total(), 1) << r.name << ": new value again";
  }
}

TEST(MediaAsset, LoadsMetadataByKind) {
  using Source = MediaMetadataSource;
  // The pixels are never set, because the test only asks whether a thumbnail exists.
  const QImage frame(180, 320, QImage::Format_RGB32);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The state after the read, whether or not it succeeded: an unreadable file may still have
  // changed some fields.
  struct Expect {
    double duration;
    std::optional<int64_t> width, height;
    std::optional<double> fps;
    bool hasAudio;
    bool thumbnail;
  };
  struct Row {
    const char* name;
    ClipType type;
    std::function<void(MediaAsset&)> preset;
    std::function<void(FakeSource&)> setup;
    bool ok;
    Expect expect;
    int bound;
  };
  // A read succeeds with a video track, at least one audio track, a complete image size or a valid
  // lottie. Parts that did arrive are applied even on failure: the image without a height takes
  // width 1000, keeps its preset height 10 and still gets duration 5.0. Fractional lottie sizes
  // are cut off, 512.9 to 512. The last column is the bound that the source must have been given.
  const Row rows[] = {
      {"rotated video", ClipType::video, {},
       [&](FakeSource& s) {
         // A quarter turn swaps the sides, so 1920x1080 has to be stored as 1080x1920. The track's
         // own 10.0 seconds win over the 10.5 of the file.
         QTransform quarter;
         quarter.rotate(90);
         s.video.videoTrack = Source::VideoTrack{QSizeF(1920, 1080), quarter, 29.97, 10.0};
         s.video.duration = 10.5;
         s.video.hasAudioTrack = false;
         s.video.thumbnail = frame;
       },
       true, {10.0, 1080, 1920, 29.97, false, true}, 320},
      {"video whose track loads fail", ClipType::video,
       [](MediaAsset& a) { a.setSourceWidth(640); a.setSourceHeight(360); a.setSourceFPS(25.0); },
       [](FakeSource& s) {
         // The track exists but brings no values. That is enough for a readable video; the preset
         // size and rate stay, and the duration comes from the file.
         s.video.videoTrack = Source::VideoTrack{};
         s.video.duration = 7.0;
       },
       true, {7.0, 640, 360, 25.0, true, false}, 320},
      {"video file with only audio", ClipType::video, [](MediaAsset& a) { a.setHasAudio(false); },
       [&](FakeSource& s) {
         // Without a video track the asset is unreadable as video, and the supplied thumbnail is
         // not used. Duration and audio flag are taken over all the same.
         s.video.duration = 3.5;
         s.video.hasAudioTrack = true;
         s.video.thumbnail = frame;
       },
       false, {3.5, std::nullopt, std::nullopt, std::nullopt, true, false}, 320},
      {"damaged video numbers", ClipType::video, {},
       [&](FakeSource& s) {
         // NaN and infinity must not reach the asset. One bad side discards the whole size,
         // including the valid 1080, and with both durations unusable the initial 4.0 stays.
         s.video.videoTrack = Source::VideoTrack{QSizeF(nan, 1080), QTransform(), inf, nan};
         s.video.duration = inf;
       },
       true, {4.0, std::nullopt, std::nullopt, std::nullopt, true, false}, 320},
      {"audio", ClipType::audio, [](MediaAsset& a) { a.setHasAudio(true); },
       [](FakeSource& s) { s.audio = {60.0, 1}; },
       true, {60.0, std::nullopt, std::nullopt, std::nullopt, true, false}, -1},
      {"audio without tracks", ClipType::audio, {},
       [](FakeSource& s) { s.audio = {60.0, 0}; },
       false, {60.0, std::nullopt, std::nullopt, std::nullopt, false, false}, -1},
      {"audio whose tracks fail to load", ClipType::audio, {},
       [](FakeSource& s) { s.audio = {std::nullopt, std::nullopt}; },
       false, {4.0, std::nullopt, std::nullopt, std::nullopt, false, false}, -1},
      {"image", ClipType::image, {},
       [&](FakeSource& s) { s.image = {4032, 3024, frame}; },
       true, {5.0, 4032, 3024, std::nullopt, false, true}, 1568},
      {"image without a size", ClipType::image, [](MediaAsset& a) { a.setSourceHeight(10); },
       [](FakeSource& s) { s.image = {1000, std::nullopt, std::nullopt}; },
       false, {5.0, 1000, 10, std::nullopt, false, false}, 1568},
      {"lottie", ClipType::lottie, {},
       [&](FakeSource& s) { s.lottie = Source::LottieMetadata{512.9, 300.2, 60, 150, 2.5, frame}; },
       true, {2.5, 512, 300, 60.0, false, true}, 512},
      {"lottie that fails", ClipType::lottie, {}, [](FakeSource&) {},
       false, {4.0, std::nullopt, std::nullopt, std::nullopt, false, false}, 512},
  };
  for (const auto& r : rows) {
    auto source = std::make_shared<FakeSource>();
    r.setup(*source);
    // The space checks that the source gets a plain file path and not its percent-encoded URL
    // form.
    auto a = makeAsset(r.type, "/m/file name");
    if (r.preset) r.preset(*a);
    EXPECT_EQ(load(*a, source), r.ok) << r.name;
    EXPECT_EQ(a->duration(), r.expect.duration) << r.name;
    EXPECT_EQ(a->sourceWidth(), r.expect.width) << r.name;
    EXPECT_EQ(a->sourceHeight(), r.expect.height) << r.name;
    EXPECT_EQ(a->sourceFPS(), r.expect.fps) << r.name;
    EXPECT_EQ(a->hasAudio(), r.expect.hasAudio) << r.name;
    EXPECT_EQ(a->thumbnail().has_value(), r.expect.thumbnail) << r.name;
    auto calls = source->calls();
    // One load means one call to the source. The check is fatal because the first element is read
    // next.
    ASSERT_EQ(calls.size(), 1u) << r.name;
    EXPECT_EQ(calls[0].path, "/m/file name") << r.name;
    EXPECT_EQ(calls[0].bound, r.bound) << r.name;
    // Reading a file can take long, so it must not happen on the thread that runs the event loop.
    EXPECT_FALSE(calls[0].onMainThread) << r.name;
  }
  // These two kinds have no file to probe: they report success without calling the source.
  for (ClipType t : {ClipType::text, ClipType::sequence}) {
    auto source = std::make_shared<FakeSource>();
    auto a = makeAsset(t);
    EXPECT_EQ(load(*a, source), true);
    EXPECT_TRUE(source->calls().empty());
  }
}

TEST(MediaAsset, ReloadingUnchangedMetadataNotifiesNothing) {
  auto source = std::make_shared<FakeSource>();
  source->video.videoTrack = MediaMetadataSource::VideoTrack{QSizeF(640, 480), QTransform(), 30.0, 2.0};
  source->video.hasAudioTrack = true;
  // Both loads deliver the same shared image. A source that made a new one each time would cause a
  // thumbnail signal.
  source->video.thumbnail = QImage(32, 24, QImage::Format_RGB32);
  auto a = makeAsset(ClipType::video);
  ASSERT_EQ(load(*a, source), true);
  // The first load has filled the asset by now, so the spies see only what the second one does.
  AllSpies spies(*a);
  ASSERT_EQ(load(*a, source), true);
  EXPECT_EQ(spies.total(), 0);
}

// The callback must stay silent whether the asset goes away during the read or between the read
// and the delivery of its answer. The gate makes both moments reproducible without relying on
// timing.
TEST(MediaAsset, DestroyedWhileLoadingIsNeverTouched) {
  enum class When { whileWorking, afterResultQueued };
  for (When when : {When::whileWorking, When::afterResultQueued}) {
    auto source = std::make_shared<FakeSource>();
    source->image = {10, 10, std::nullopt};
    // The worker uses these locals, so they must outlive the read; waiting for the pool below
    // ensures that.
    std::promise<void> started, release;
    source->started = &started;
    source->gate = release.get_future().share();
    // Held by the callback too, so that an unwanted late call would set a valid flag and be
    // noticed.
    auto called = std::make_shared<bool>(false);

    auto a = makeAsset(ClipType::image);
    a->loadMetadata(source, [called](MediaAsset::Read) { *called = true; });
    // Returns once the worker is inside the source, so the read is certainly under way and held at
    // the gate.
    started.get_future().wait();
    // The gate is still closed here, so the asset is gone before the read can return.
    if (when == When::whileWorking) a.reset();
    release.set_value();
    // The read runs on the media reads' own pool; once it is done its
    // answer is queued to this thread, and only then is the asset let go.
    async::media_reads::pool().waitForDone();
    // No events have been processed since the load began, so the queued answer is still
    // undelivered. In the other case the pointer is already empty and this does nothing.
    a.reset();
    // Gives a leftover answer the chance to arrive; without these passes the check below would
    // hold even if the callback were still pending.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(*called);
  }
}
