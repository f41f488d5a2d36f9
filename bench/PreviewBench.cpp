// The preview engine at 1080p, measured in the running program's own
// configuration (the real engine, player, composition build and system
// compositor). scripts/bench-preview runs it and sets the numbers against
// ffmpeg doing comparable work in the same run.
//
//   bench_preview seek FILE T1 T2 …   exact seeks on a one-clip timeline:
//                                     milliseconds from the seek to the
//                                     frame on screen, one line per time
//   bench_preview play A B SECONDS [FPS [WxH [handed]]]
//                                     real-time playback of three layers
//                                     with sound on a timeline of FPS
//                                     (default 30): dropped frames, the
//                                     audio-video offset at the end and the
//                                     largest seen while playing, and the
//                                     frames dropped in the first 2 s; with
//                                     WxH each frame shown is turned into
//                                     the viewer's picture of that size as
//                                     the viewer does (planar frames where
//                                     the sources allow, composed at about
//                                     that size, on the thread the player
//                                     shows them on)
//   bench_preview compose A B SECONDS [FPS [AS [WxH [handed]]]]
//                                     the same picture as fast as it comes,
//                                     nothing shown: the decode-only rate
//                                     of its sources and the rate and cost
//                                     per frame of decoding and composing
//                                     as playback asks for frames; AS is
//                                     viewer (the default: the frames the
//                                     viewer asks for, planar where the
//                                     sources allow), packed (rgba16) or
//                                     export (8-bit 4:2:0 encoder
//                                     pictures); with WxH each frame is
//                                     composed at about that size (viewer
//                                     frames only, as the player composes
//                                     them for a viewer of that size) and
//                                     also turned into the viewer's
//                                     picture of that size on the main
//                                     thread (counted in the compose
//                                     figures, and its time alone: wall
//                                     time, as Qt spreads its smooth
//                                     scaling of packed frames over
//                                     threads of its own); with handed
//                                     after WxH (both commands) frames are
//                                     composed for a view of that size and
//                                     handed over as they are, as to a
//                                     viewer whose GPU draws the picture
//   bench_preview scrub FILE SECONDS  a 60 Hz scrub across the timeline:
//                                     seeks reaching the player per second
//                                     and the median seek-to-screen time
//   bench_preview --picture NAME play|compose …
//                                     play or compose that picture of the
//                                     effects matrix (GradedPictures.h)
//                                     instead: the three layers graded
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GradedPictures.h"
#include "ThreeLayers.h"
#include "core/models/MediaAsset.h"
#include "core/platform/base/CNumbers.h"
#include "core/platform/media/Asset.h"
#include "core/platform/media/FramePump.h"
#include "core/platform/media/FrameReader.h"
#include "services/preview/PreviewVideoEngine.h"
#include "session/editor/EditorViewModel.h"
#include "views/preview/PreviewViewPicture.h"

using namespace tremvalo;

namespace {

void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    QThread::usleep(200);
  }
}

bool spinUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QThread::usleep(100);
  }
  return done();
}

struct Session {
  std::unique_ptr<EditorViewModel> vm = std::make_unique<EditorViewModel>();
  std::shared_ptr<PreviewVideoEngine> engine;
  std::atomic<int64_t> shown{0};
  // The viewer's picture size each frame is made into (none: only counted).
  int showW = 0, showH = 0;
  // Whether the frames are made into that picture, or only composed for a
  // view of that size and handed over as planes, as to a GPU viewer.
  bool makesPicture = true;
  PreviewPictureMaker maker;

  // A movie the bench cannot read would leave its clips offline and the
  // figures would time a picture without them: it is refused instead.
  bool addMedia(const std::string& id, const std::string& given) {
    const std::string path = std::filesystem::absolute(given).string();
    auto probed = Asset::probe(path);
    if (!probed || !probed->firstTrack(TrackKind::video)) {
      std::fprintf(stderr, "bench_preview: cannot read a movie from %s\n", given.c_str());
      return false;
    }
    MediaManifest manifest = vm->mediaManifest();
    MediaManifestEntry e;
    e.id = id;
    e.name = id;
    e.type = ClipType::video;
    e.hasAudio = probed->firstTrack(TrackKind::audio) != nullptr;
    e.source = MediaSource::external(path);
    e.duration = probed->duration.isNumeric() ? probed->duration.seconds() : 60;
    // The movie's own upright size: a 2160p source is drawn fitted to the
    // canvas, as the program draws it, not at 1:1 as a 1080p one would be.
    const SizeF size = displaySize(*probed->firstTrack(TrackKind::video));
    e.sourceWidth = int64_t(size.width);
    e.sourceHeight = int64_t(size.height);
    manifest.entries.push_back(e);
    vm->setMediaManifest(manifest);
    std::vector<MediaAssetRef> assets = vm->mediaAssets();
    assets.push_back(std::make_shared<MediaAsset>(e, QUrl::fromLocalFile(QString::fromStdString(path))));
    vm->setMediaAssets(assets);
    return true;
  }

  bool start(Timeline timeline, int fps = 30) {
    ProjectFile file;
    timeline.fps = fps;
    timeline.width = 1920;
    timeline.height = 1080;
    file.timelines = {timeline};
    vm->applyProjectFile(file);
    engine = std::make_shared<PreviewVideoEngine>(vm.get());
    vm->setVideoEngine(engine);
    // The viewer's size, as the viewer tells the engine: frames are
    // composed at about that size.
    if (showW > 0) engine->setViewSize(showW, showH);
    engine->player().setVideoOutput(
        [this](const VideoFrame& frame) {
          if (showW > 0 && makesPicture) maker.picture(frame, showW, showH);
          shown.fetch_add(1);
        },
        showW > 0);
    engine->rebuild();
    return spinUntil([&] { return !engine->isRebuildPending() && engine->player().currentItem(); }, 120000);
  }
  ~Session() {
    if (engine) {
      engine->teardown();
      engine->shutdownPlayer();
    }
  }
};

Timeline timelineOf(std::vector<Track> tracks) {
  Timeline t;
  t.id = "T";
  t.name = "Bench";
  t.tracks = std::move(tracks);
  return t;
}

Track trackOf(ClipType type, std::vector<Clip> clips) {
  Track t;
  t.type = type;
  t.clips = std::move(clips);
  return t;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Milliseconds from a seek to a new frame on screen.
double timedSeek(Session& s, int64_t frame, PreviewSeekMode mode) {
  const int64_t before = s.shown.load();
  QElapsedTimer t;
  t.start();
  s.vm->seekToFrame(frame, mode);
  spinUntil([&] { return s.shown.load() > before; }, 10000);
  return double(t.nsecsElapsed()) / 1e6;
}

int seekCommand(int argc, char** argv) {
  Session s;
  if (!s.addMedia("a", argv[2])) return 1;
  const int64_t frames = 20 * 30;
  if (!s.start(timelineOf({trackOf(ClipType::video, {bench::videoClip("c", "a", frames)})})))
    return 1;
  spin(300);
  for (int i = 3; i < argc; ++i) {
    const int64_t frame = int64_t(std::atof(argv[i]) * 30);
    std::printf("%.3f\n", timedSeek(s, frame, PreviewSeekMode::exact));
  }
  return 0;
}

// The picture of the effects matrix the three layers carry (--picture).
bench::GradedPicture gPicture;

// The three-layer picture on a timeline of `fps`, with its movies' sound
// where it is played.
bool startThreeLayers(Session& s, const char* a, const char* b, double seconds, int fps, bool sound = false) {
  if (!s.addMedia("a", a) || !s.addMedia("b", b)) return false;
  std::vector<Track> tracks = bench::threeLayerTracks(int64_t(seconds * fps) + fps);
  bench::applyPicture(tracks, gPicture);
  if (sound) bench::addLinkedSound(tracks);
  return s.start(timelineOf(std::move(tracks)), fps);
}

int playCommand(int argc, char** argv) {
  Session s;
  const double seconds = std::atof(argv[4]);
  const int fps = argc > 5 ? std::max(1, std::atoi(argv[5])) : 30;
  if (argc > 6 && std::sscanf(argv[6], "%dx%d", &s.showW, &s.showH) != 2) return 2;
  s.makesPicture = !(argc > 7 && std::string(argv[7]) == "handed");
  if (!startThreeLayers(s, argv[2], argv[3], seconds, fps, true)) return 1;
  spin(500);
  Player& player = s.engine->player();
  // How far the picture stands behind the clock, in frames: under one
  // while every frame comes on time.
  const auto offsetFrames = [&] {
    const MediaTime last = player.lastPresentedTime();
    return last.isNumeric() ? (player.currentTime().seconds() - last.seconds()) * fps : -1.0;
  };
  s.vm->togglePlayback();
  double worst = 0;
  int64_t droppedEarly = -1;  // in the first two seconds
  QElapsedTimer played;
  played.start();
  spin(500);  // the first frame on screen
  while (played.elapsed() < int64_t(seconds * 1000)) {
    spin(50);
    worst = std::max(worst, std::abs(offsetFrames()));
    if (droppedEarly < 0 && played.elapsed() >= 2000) droppedEarly = player.droppedFrameCount();
  }
  const double clock = player.currentTime().seconds();
  const MediaTime last = player.lastPresentedTime();
  s.vm->pause();
  std::printf("audio_output %d\n", player.hasAudioOutput() ? 1 : 0);
  std::printf("presented %lld\n", (long long)player.presentedFrameCount());
  std::printf("dropped %lld\n", (long long)player.droppedFrameCount());
  std::printf("dropped_first_2s %lld\n", (long long)std::max<int64_t>(droppedEarly, 0));
  std::printf("offset_frames %.3f\n", last.isNumeric() ? (clock - last.seconds()) * fps : -1.0);
  std::printf("worst_offset_frames %.3f\n", worst);
  return 0;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The playback picture's frames as fast as they come, nothing shown: the
// sources alone (each decoding on a thread of its own, nothing composed),
// then decoded and composed as playback asks for them, several in flight.
int composeCommand(int argc, char** argv) {
  Session s;
  const double seconds = std::atof(argv[4]);
  const int fps = argc > 5 ? std::max(1, std::atoi(argv[5])) : 30;
  if (!startThreeLayers(s, argv[2], argv[3], seconds, fps)) return 1;
  std::shared_ptr<const PlayerItem> item = s.engine->player().currentItem();
  if (!item || !item->videoComposition) return 1;
  const int64_t frames = int64_t(seconds * fps);
  const MediaTime step(1, fps);
  compose::FramePump pump(item->composition, item->videoComposition);
  const std::string as = argc > 6 ? argv[6] : "viewer";
  if (as == "viewer")
    pump.usePlanarPreview();
  else if (as == "export")
    pump.useEncoderLayout(YuvLayout{});
  else if (as != "packed")
    return 2;
  int showW = 0, showH = 0;
  if (argc > 7 && std::sscanf(argv[7], "%dx%d", &showW, &showH) != 2) return 2;
  const bool makesPicture = !(argc > 8 && std::string(argv[8]) == "handed");
  // A viewer of that size has its frames composed at about its size, as
  // the player asks for them (Player::setViewSize); export stays whole.
  if (as == "viewer") pump.fitToView(showW, showH);
  PreviewPictureMaker maker;
  double showWall = 0;
  int64_t planarFrames = 0;

  // Every source frame the span shows, once.
  std::vector<std::thread> readers;
  std::atomic<int64_t> decoded{0};
  QElapsedTimer wall;
  wall.start();
  double cpu = cpuSeconds();
  for (const char* path : {argv[2], argv[3]}) {
    readers.emplace_back([&, path] {
      FrameReaderOptions options;
      options.format = pump.compositor().sourcePixelFormat();
      options.decodedPlanes = pump.compositor().acceptsDecodedPlanes();
      auto reader = FrameReader::open(path, options);
      if (!reader) return;
      const FrameRate rate = (*reader)->track().frameRate;
      const double sourceFps = rate.denominator > 0 ? double(rate.numerator) / double(rate.denominator) : 30;
      for (int64_t k = 0; k < int64_t(seconds * sourceFps); ++k)
        if ((*reader)->frameAt(MediaTime::fromSeconds(double(k) / sourceFps, 90000))) decoded.fetch_add(1);
    });
  }
  for (auto& t : readers) t.join();
  const double decodeWall = double(wall.nsecsElapsed()) / 1e9;
  const double decodeCpu = cpuSeconds() - cpu;

  pump.setReadAhead(step, Player::kReadAheadFrames);
  std::deque<std::shared_ptr<compose::PendingFrame>> inFlight;
  int64_t composed = 0;
  wall.restart();
  cpu = cpuSeconds();
  for (int64_t k = 0; k < frames || !inFlight.empty();) {
    while (k < frames && int(inFlight.size()) < Player::kFramesInFlight) {
      if (auto f = pump.requestAhead(step.multiplied(k))) inFlight.push_back(*f);
      ++k;
    }
    if (inFlight.empty()) continue;
    const CompositorOutcome outcome = inFlight.front()->wait();
    if (outcome.frame) {
      ++composed;
      if (outcome.frame->isPlanar()) ++planarFrames;
      if (showW > 0 && makesPicture) {
        QElapsedTimer shown;
        shown.start();
        if (maker.picture(*outcome.frame, showW, showH).isNull()) return 1;
        showWall += double(shown.nsecsElapsed()) / 1e9;
      }
    }
    inFlight.pop_front();
  }
  const double composeWall = double(wall.nsecsElapsed()) / 1e9;
  const double composeCpu = cpuSeconds() - cpu;
  std::printf("source_frames %lld\n", (long long)decoded.load());
  std::printf("decode_only_fps %.1f\n", double(frames) / decodeWall);
  std::printf("decode_cpu_ms_per_frame %.2f\n", decodeCpu * 1000 / double(frames));
  std::printf("composed %lld\n", (long long)composed);
  std::printf("compose_fps %.1f\n", double(composed) / composeWall);
  std::printf("compose_wall_ms_per_frame %.2f\n", composeWall * 1000 / double(std::max<int64_t>(composed, 1)));
  std::printf("compose_cpu_ms_per_frame %.2f\n", composeCpu * 1000 / double(std::max<int64_t>(composed, 1)));
  std::printf("planar_frames %lld\n", (long long)planarFrames);
  std::printf("show_wall_ms_per_frame %.2f\n", showWall * 1000 / double(std::max<int64_t>(composed, 1)));
  return 0;
}

int scrubCommand(int argc, char** argv) {
  Session s;
  if (!s.addMedia("a", argv[2])) return 1;
  const double seconds = std::atof(argv[3]);
  const int64_t frames = 20 * 30;
  if (!s.start(timelineOf({trackOf(ClipType::video, {bench::videoClip("c", "a", frames)})})))
    return 1;
  spin(300);
  s.vm->setIsScrubbing(true);
  const int64_t seeksBefore = s.engine->playerSeekCount();
  std::vector<double> toScreen;
  QElapsedTimer total;
  total.start();
  int64_t lastShown = s.shown.load();
  QElapsedTimer sinceSeek;
  sinceSeek.start();
  int64_t seekAt = s.engine->playerSeekCount();
  for (int tick = 0; tick < int(seconds * 60); ++tick) {
    // A steady drag from one end to the other and back.
    const double phase = std::fmod(tick / 60.0 / 4.0, 2.0);
    const int64_t frame = int64_t((phase < 1 ? phase : 2 - phase) * (frames - 1));
    s.vm->seekToFrame(frame, PreviewSeekMode::interactive);
    if (s.engine->playerSeekCount() != seekAt) {
      seekAt = s.engine->playerSeekCount();
      sinceSeek.restart();
      lastShown = s.shown.load();
    }
    const int64_t due = (tick + 1) * 1000 / 60;
    while (total.elapsed() < due) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      if (s.shown.load() > lastShown && sinceSeek.isValid()) {
        toScreen.push_back(double(sinceSeek.nsecsElapsed()) / 1e6);
        lastShown = s.shown.load();
        sinceSeek.invalidate();
      }
      QThread::usleep(200);
    }
  }
  s.vm->setIsScrubbing(false);
  const double elapsed = total.elapsed() / 1000.0;
  std::printf("seeks_per_second %.2f\n", double(s.engine->playerSeekCount() - seeksBefore) / elapsed);
  std::printf("median_seek_to_screen_ms %.3f\n", median(toScreen));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tremvalo::keepProcessNumbersInCLocale();
  // The LUT picture's file, removed when the bench ends.
  struct Removed {
    std::string path;
    ~Removed() {
      if (!path.empty()) std::remove(path.c_str());
    }
  } lut;
  if (argc > 2 && std::string(argv[1]) == "--picture") {
    const QByteArray tmp = qgetenv("TMPDIR");
    lut.path = (tmp.isEmpty() ? std::string("/tmp") : tmp.toStdString()) + "/tremvalo-bench-warm-" +
               std::to_string(::getpid()) + ".cube";
    auto picture = bench::gradedPicture(argv[2], lut.path);
    if (!picture) {
      std::fprintf(stderr, "bench_preview: no picture %s\n", argv[2]);
      return 2;
    }
    gPicture = *picture;
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "seek" && argc > 3) return seekCommand(argc, argv);
  if (command == "play" && argc > 4) return playCommand(argc, argv);
  if (command == "compose" && argc > 4) return composeCommand(argc, argv);
  if (command == "scrub" && argc > 3) return scrubCommand(argc, argv);
  std::fprintf(stderr, "usage: bench_preview [--picture NAME] seek FILE T… | play A B SECONDS [FPS [WxH [handed]]] | compose A B SECONDS [FPS [viewer|packed|export [WxH [handed]]]] | scrub FILE SECONDS\n");
  return 2;
}
