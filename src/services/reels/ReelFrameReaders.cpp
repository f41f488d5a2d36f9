// The analysis's frame-reading steps: FFmpeg frames, OpenCV's Haar faces
// and spectral-residual saliency, the platform's text lines.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <QImage>
#include <QThread>
#include <QTransform>
#include <opencv2/imgproc.hpp>
#include <opencv2/saliency.hpp>

#include "core/platform/media/Asset.h"
#include "core/platform/media/FrameGrabber.h"
#include "core/platform/media/FrameReader.h"
#include "core/platform/vision/FaceDetector.h"
#include "core/platform/vision/TextLines.h"
#include "services/reels/ReelFrameAnalyzer.h"

namespace tremvalo::ReelFrameAnalyzer {

using ReelFramingMath::NormRect;

namespace {

constexpr int kFaceFrameSide = 480;
constexpr double kFaceTolerance = 0.1;
constexpr int kTextFrameSide = 1280;
constexpr double kTextTolerance = 0.2;
constexpr double kMinFaceHeight = 0.06;
constexpr double kMinTextConfidence = 0.3;
constexpr int kSaliencySide = 320;

// Applies just the 2x2 part of the track transform, since QImage::transformed sizes its result to
// the turned picture and makes any translation meaningless. With a=0, b=1, c=-1, d=0 a 1920x1080
// picture comes out 1080x1920; the identity returns the picture untouched.
QImage upright(QImage picture, const AffineTransform& m) {
  if (m.a != 1 || m.b != 0 || m.c != 0 || m.d != 1)
    picture = picture.transformed(QTransform(m.a, m.b, m.c, m.d, 0, 0), Qt::FastTransformation);
  return picture;
}

QImage upright(const VideoFrame& frame, const AffineTransform& m) {
  // This QImage constructor only wraps the frame's buffer, so the copy is what lets the picture
  // outlive the frame.
  return upright(QImage(frame.data(), frame.width, frame.height, static_cast<qsizetype>(frame.stride),
                        QImage::Format_RGBA8888)
                     .copy(),
                 m);
}

// The grey picture the face search looks at, fitting kFaceFrameSide: the
// luma plane of a decoded frame shrunk by area, or a packed frame's grey.
QImage faceSearchPicture(const VideoFrame& frame, const AffineTransform& m) {
  // Shrinks by the longer side and never enlarges: 1920x1080 gives 0.25 and a 480x270 picture,
  // while 320x240 stays as it is. The floor of 2 keeps extremely narrow frames from rounding to an
  // empty size.
  const double scale = std::min(1.0, double(kFaceFrameSide) / double(std::max(frame.width, frame.height)));
  const cv::Size size(std::max(2, int(std::lround(frame.width * scale))),
                      std::max(2, int(std::lround(frame.height * scale))));
  QImage gray(size.width, size.height, QImage::Format_Grayscale8);
  // A view onto the QImage's own pixels, using its padded row length. Size and type must match
  // what convertTo and cvtColor produce below, or OpenCV would allocate a new buffer and leave the
  // QImage unfilled.
  cv::Mat out(size, CV_8UC1, gray.bits(), static_cast<size_t>(gray.bytesPerLine()));
  if (frame.isPlanar()) {
    const int depth = frame.yuv->bitDepth;
    cv::Mat luma(frame.height, frame.width, depth > 8 ? CV_16UC1 : CV_8UC1, const_cast<uint8_t*>(frame.planes[0]),
                 static_cast<size_t>(frame.planeStrides[0]));
    cv::Mat small;
    cv::resize(luma, small, size, 0, 0, cv::INTER_AREA);
    // Brings deeper samples down to 8 bits: at 10 bits the factor is 1/4, so 512 becomes 128.
    // Values that would pass 255 saturate.
    small.convertTo(out, CV_8UC1, depth > 8 ? 1.0 / double(1 << (depth - 8)) : 1.0);
  } else {
    cv::Mat rgba(frame.height, frame.width, CV_8UC4, const_cast<uint8_t*>(frame.data()),
                 static_cast<size_t>(frame.stride));
    cv::Mat small;
    cv::resize(rgba, small, size, 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, out, cv::COLOR_RGBA2GRAY);
  }
  return upright(std::move(gray), m);
}

std::vector<NormRect> facesIn(const QImage& picture) {
  std::vector<NormRect> faces;
  // The detector's y counts from the bottom edge, so it is flipped to the top-left origin of
  // NormRect: y 0.6 with height 0.2 becomes 0.2. Faces lower than kMinFaceHeight of the picture
  // are dropped.
  for (const FaceDetector::Box& b : FaceDetector::detect(picture))
    if (b.h >= kMinFaceHeight) faces.push_back({b.x, 1 - b.y - b.h, b.w, b.h});
  return faces;
}

// Runs the face search on its own thread, in order, while the caller goes
// on decoding; results land by index.
class FaceSearchQueue {
 public:
  // The queue keeps a reference to the results, so the vector must outlive it and must not be
  // resized while the worker runs.
  explicit FaceSearchQueue(std::vector<std::vector<NormRect>>& results)
      : results_(results), worker_([this] { work(); }) {}
  ~FaceSearchQueue() { finish(); }

  void push(size_t index, QImage picture) {
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back(index, std::move(picture));
    }
    // Notified after the lock is released, so the woken worker does not run straight into a held
    // mutex.
    wake_.notify_one();
  }
  // Waits for what is queued (none of it when `drop`).
  void finish(bool drop = false) {
    {
      std::lock_guard lock(mutex_);
      // Dropping clears only waiting jobs; one the worker has already taken still runs to its end
      // before the join returns.
      if (drop) queue_.clear();
      closed_ = true;
    }
    wake_.notify_one();
    // The joinable test lets the destructor call finish again after an explicit call without
    // joining twice.
    if (worker_.joinable()) worker_.join();
  }

 private:
  void work() {
    for (;;) {
      std::pair<size_t, QImage> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        // The wait ends with an empty queue only once it is closed, so jobs queued before finish
        // are still worked off before the thread leaves.
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      // Searched and stored outside the lock, so push never waits for a detection. The caller may
      // read the results only after finish has joined the thread.
      results_[job.first] = facesIn(job.second);
    }
  }

  std::vector<std::vector<NormRect>>& results_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<size_t, QImage>> queue_;
  bool closed_ = false;
  // Declared last because members are built in this order: the thread starts running work at once
  // and needs the mutex, condition, queue and flag to exist already.
  std::thread worker_;
};

Expected<FrameSamples, CancellationError> sampleFacesFromFile(const SourceInfo& source, Range range,
                                                              const CancellationToken& token) {
  FrameSamples samples;
  const std::vector<double> wanted = sampleTimes(range);
  auto asset = Asset::probe(source.path);
  const AssetTrack* track = asset ? asset->firstTrack(TrackKind::video) : nullptr;
  if (!track || track->pixelWidth < 1 || track->pixelHeight < 1) {
    // A file that can't be probed or has no usable video gives empty samples, not an error; the
    // error is kept for cancellation alone.
    if (token.isCancelled()) return unexpected(CancellationError{});
    return samples;
  }
  // The decoder's own planes: frames passed over on the way are never
  // converted, and only the luma of the kept ones is shrunk.
  FrameReaderOptions options;
  options.format = PixelFormat::rgba8;
  options.decodedPlanes = true;
  // Leave a core to the face search that runs beside the decoder.
  options.threads = std::max(1, QThread::idealThreadCount() - 1);
  auto opened = FrameReader::open(source.path, options);
  if (!opened) return samples;
  FrameReader& reader = **opened;
  const AffineTransform transform = reader.track().preferredTransform;

  std::vector<std::vector<NormRect>> faces(wanted.size());
  std::vector<bool> found(wanted.size(), false);
  // Declared after faces so that it is destroyed first: its join ends the worker's writes before
  // the vector goes away on any return path.
  FaceSearchQueue search(faces);
  FrameGrabber::readNearest(reader, wanted, kFaceTolerance, [&](size_t w, const VideoFrame& frame) {
    if (token.isCancelled()) return false;
    // Tells a frame without faces from a time that got no frame at all. The first is kept below
    // with an empty list, the second is left out.
    found[w] = true;
    search.push(w, faceSearchPicture(frame, transform));
    return true;
  });
  if (token.isCancelled()) {
    search.finish(true);
    return unexpected(CancellationError{});
  }
  // The join must come before the loop below, which moves the lists out of the vector the worker
  // writes to.
  search.finish();
  if (token.isCancelled()) return unexpected(CancellationError{});
  for (size_t w = 0; w < wanted.size(); ++w)
    if (found[w]) {
      // times and faces grow together, so the same index in both belongs to the same sample.
      samples.times.push_back(wanted[w]);
      samples.faces.push_back(std::move(faces[w]));
    }
  return samples;
}

// The confident lines of text in a picture (the recogniser keeps one
// engine per thread across calls).
std::vector<ReelFramingMath::TextBox> textLines(const QImage& picture) {
  std::vector<ReelFramingMath::TextBox> boxes;
  for (const TextLines::Line& line : TextLines::read(picture)) {
    // The limit itself is excluded: a line at exactly 0.3 is dropped.
    if (line.confidence <= kMinTextConfidence) continue;
    boxes.push_back({{line.rect.x, line.rect.y, line.rect.w, line.rect.h}, line.text});
  }
  return boxes;
}

// Finds the box around the largest connected salient area, as fractions of the picture. A failed
// step or a map without any area gives no box.
std::optional<NormRect> salientBox(const QImage& picture) {
  // The residual is worked out on a 64-pixel spectrum anyway; a smaller
  // picture keeps the binary map's clustering cheap and the box the same.
  const QImage rgb = picture.scaled(kSaliencySide, kSaliencySide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB888);
  // Wraps the pixels of rgb without copying, so rgb has to stay alive while view is used.
  cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
               static_cast<size_t>(rgb.bytesPerLine()));
  auto saliency = cv::saliency::StaticSaliencySpectralResidual::create();
  cv::Mat map, binary;
  if (!saliency->computeSaliency(view, map) || map.empty()) return std::nullopt;
  if (!saliency->computeBinaryMap(map, binary) || binary.empty()) return std::nullopt;
  // findContours in this mode takes a single-channel 8-bit picture.
  if (binary.type() != CV_8UC1) binary.convertTo(binary, CV_8UC1);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  const std::vector<cv::Point>* largest = nullptr;
  double largestArea = 0;
  for (const auto& c : contours) {
    const double a = cv::contourArea(c);
    // Starting from zero with a strict comparison leaves out contours without area, such as single
    // points, and keeps the first of equals.
    if (a > largestArea) {
      largestArea = a;
      largest = &c;
    }
  }
  if (!largest) return std::nullopt;
  const cv::Rect r = cv::boundingRect(*largest);
  const double w = binary.cols, h = binary.rows;
  // Divided by the map's own size, so the scaling above cancels out: a left edge at 80 in a map
  // 320 wide is 0.25.
  return NormRect{r.x / w, r.y / h, r.width / w, r.height / h};
}

// Looks for the region at three moments of the range, by text first and by saliency second.
// Cancellation returns nullopt just as finding nothing does, so a caller that must tell them apart
// has to ask the token.
std::optional<NormRect> screenRegionFromFile(const SourceInfo& source, Range range,
                                             const std::vector<std::string>& keywords,
                                             const std::vector<std::string>& spokenWords,
                                             const CancellationToken& token) {
  auto asset = Asset::probe(source.path);
  const AssetTrack* track = asset ? asset->firstTrack(TrackKind::video) : nullptr;
  if (!track || track->pixelWidth < 1 || track->pixelHeight < 1) return std::nullopt;
  FrameReaderOptions options;
  options.format = PixelFormat::rgba8;
  const double scale =
      std::min(1.0, double(kTextFrameSide) / double(std::max(track->pixelWidth, track->pixelHeight)));
  // The output size is set only when shrinking: 1920x1080 has scale 2/3 and is read at 1280x720.
  if (scale < 1) {
    options.outputWidth = std::max(2, int(std::lround(track->pixelWidth * scale)));
    options.outputHeight = std::max(2, int(std::lround(track->pixelHeight * scale)));
  }
  auto opened = FrameReader::open(source.path, options);
  if (!opened) return std::nullopt;
  FrameReader& reader = **opened;
  const AffineTransform transform = reader.track().preferredTransform;

  std::vector<ReelFramingMath::TextBox> texts;
  std::vector<QImage> pictures;
  const double span = range.upper - range.lower;
  // For a range from 10 to 20 seconds these are 13, 15.5 and 18, clear of both ends.
  for (double fraction : {0.3, 0.55, 0.8}) {
    if (token.isCancelled()) return std::nullopt;
    const double t = range.lower + fraction * span;
    auto frame = reader.frameAt(MediaTime::fromSeconds(std::max(t, 0.0), 600), SeekMode::tolerant,
                                MediaTime::fromSeconds(kTextTolerance, 600));
    // A moment that can't be read is skipped and the others still count.
    if (!frame || !frame->hasPicture() || frame->isPlanar()) continue;
    // Turned upright before reading, so the text and saliency boxes are fractions of the picture
    // as it is shown.
    pictures.push_back(upright(*frame, transform));
    auto lines = textLines(pictures.back());
    texts.insert(texts.end(), lines.begin(), lines.end());
  }
  // Both word lists have the same type, so the compiler would not notice them swapped: spoken
  // words come before keywords here, the reverse of this function's own parameters.
  if (auto region = ReelFramingMath::spokenTextRegion(texts, spokenWords, keywords)) return region;
  // Only without spoken text on screen does the most salient part count.
  std::vector<NormRect> salient;
  for (const QImage& picture : pictures) {
    if (token.isCancelled()) return std::nullopt;
    if (auto box = salientBox(picture)) salient.push_back(*box);
  }
  if (!salient.empty()) return ReelFramingMath::median(salient);
  return std::nullopt;
}

}  // namespace

Readers defaultReaders() { return {sampleFacesFromFile, screenRegionFromFile}; }

}  // namespace tremvalo::ReelFrameAnalyzer
