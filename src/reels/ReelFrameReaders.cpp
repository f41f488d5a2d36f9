// The analysis's frame-reading steps: FFmpeg frames, OpenCV's Haar faces
// and spectral-residual saliency, Tesseract's LSTM text lines.
#include <algorithm>
#include <cmath>
#include <memory>

#include <QImage>
#include <QTransform>
#include <opencv2/imgproc.hpp>
#include <opencv2/saliency.hpp>
#include <tesseract/baseapi.h>

#include "platform/media/Asset.h"
#include "platform/media/FrameGrabber.h"
#include "platform/media/FrameReader.h"
#include "platform/vision/FaceDetector.h"
#include "reels/ReelFrameAnalyzer.h"

namespace tremvalo::ReelFrameAnalyzer {

using ReelFramingMath::NormRect;

namespace {

constexpr int kFaceFrameSide = 480;
constexpr double kFaceTolerance = 0.1;
constexpr int kTextFrameSide = 1280;
constexpr double kTextTolerance = 0.2;
constexpr double kMinFaceHeight = 0.06;
constexpr double kMinTextConfidence = 0.3;
// Beyond this gap to the next wanted time a seek is cheaper than decoding on.
constexpr double kSeekGapSeconds = 2.0;

QImage upright(const VideoFrame& frame, const AffineTransform& m) {
  QImage picture = QImage(frame.data(), frame.width, frame.height, static_cast<qsizetype>(frame.stride),
                          QImage::Format_RGBA8888)
                       .copy();
  if (m.a != 1 || m.b != 0 || m.c != 0 || m.d != 1)
    picture = picture.transformed(QTransform(m.a, m.b, m.c, m.d, 0, 0), Qt::FastTransformation);
  return picture;
}

std::vector<NormRect> facesIn(const QImage& picture) {
  std::vector<NormRect> faces;
  for (const FaceDetector::Box& b : FaceDetector::detect(picture))
    if (b.h >= kMinFaceHeight) faces.push_back({b.x, 1 - b.y - b.h, b.w, b.h});
  return faces;
}

Expected<FrameSamples, CancellationError> sampleFacesFromFile(const SourceInfo& source, Range range,
                                                              const CancellationToken& token) {
  FrameSamples samples;
  const std::vector<double> wanted = sampleTimes(range);
  auto asset = Asset::probe(source.path);
  const AssetTrack* track = asset ? asset->firstTrack(TrackKind::video) : nullptr;
  if (!track || track->pixelWidth < 1 || track->pixelHeight < 1) {
    if (token.isCancelled()) return unexpected(CancellationError{});
    return samples;
  }
  FrameReaderOptions options;
  options.format = PixelFormat::rgba8;
  const double scale =
      std::min(1.0, double(kFaceFrameSide) / double(std::max(track->pixelWidth, track->pixelHeight)));
  options.outputWidth = std::max(2, int(std::lround(track->pixelWidth * scale)));
  options.outputHeight = std::max(2, int(std::lround(track->pixelHeight * scale)));
  auto opened = FrameReader::open(source.path, options);
  if (!opened) return samples;
  FrameReader& reader = **opened;
  const AffineTransform transform = reader.track().preferredTransform;

  std::optional<VideoFrame> previous, current;
  bool atEnd = false;
  auto seekTo = [&](double t) {
    previous.reset();
    auto frame = reader.frameAt(MediaTime::fromSeconds(std::max(t - kFaceTolerance, 0.0), 600), SeekMode::tolerant,
                                MediaTime::fromSeconds(kFaceTolerance, 600));
    current = frame ? std::optional<VideoFrame>(std::move(*frame)) : std::nullopt;
    atEnd = !current;
  };
  for (double t : wanted) {
    if (token.isCancelled()) return unexpected(CancellationError{});
    if (!current || t - current->time.seconds() > kSeekGapSeconds) seekTo(t);
    // Decode forward until the frame shown at t or after it.
    while (!atEnd && current && current->time.seconds() < t) {
      auto next = reader.next();
      if (!next || !*next) {
        atEnd = true;
        break;
      }
      previous = std::move(current);
      current = std::move(**next);
    }
    const VideoFrame* nearest = nullptr;
    double best = kFaceTolerance + 1e-9;
    for (const std::optional<VideoFrame>* candidate : {&previous, &current})
      if (*candidate && (*candidate)->hasPicture() && !(*candidate)->isPlanar()) {
        const double d = std::abs((*candidate)->time.seconds() - t);
        if (d <= best) {
          best = d;
          nearest = &**candidate;
        }
      }
    if (!nearest) continue;
    samples.times.push_back(t);
    samples.faces.push_back(facesIn(upright(*nearest, transform)));
  }
  return samples;
}

std::vector<ReelFramingMath::TextBox> textLines(const QImage& picture) {
  std::vector<ReelFramingMath::TextBox> boxes;
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, "eng+ukr", tesseract::OEM_LSTM_ONLY) != 0 && api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
    return boxes;
  api.SetVariable("debug_file", "/dev/null");
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
  api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
  if (api.Recognize(nullptr) != 0) return boxes;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return boxes;
  const double w = gray.width(), h = gray.height();
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (!text) continue;
    if (it->Confidence(tesseract::RIL_TEXTLINE) / 100.0 <= kMinTextConfidence) continue;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
    boxes.push_back({{left / w, top / h, (right - left) / w, (bottom - top) / h}, std::string(text.get())});
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return boxes;
}

std::optional<NormRect> salientBox(const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
  cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
               static_cast<size_t>(rgb.bytesPerLine()));
  auto saliency = cv::saliency::StaticSaliencySpectralResidual::create();
  cv::Mat map, binary;
  if (!saliency->computeSaliency(view, map) || map.empty()) return std::nullopt;
  if (!saliency->computeBinaryMap(map, binary) || binary.empty()) return std::nullopt;
  if (binary.type() != CV_8UC1) binary.convertTo(binary, CV_8UC1);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  const std::vector<cv::Point>* largest = nullptr;
  double largestArea = 0;
  for (const auto& c : contours) {
    const double a = cv::contourArea(c);
    if (a > largestArea) {
      largestArea = a;
      largest = &c;
    }
  }
  if (!largest) return std::nullopt;
  const cv::Rect r = cv::boundingRect(*largest);
  const double w = binary.cols, h = binary.rows;
  return NormRect{r.x / w, r.y / h, r.width / w, r.height / h};
}

std::optional<NormRect> screenRegionFromFile(const SourceInfo& source, Range range,
                                             const std::vector<std::string>& keywords,
                                             const std::vector<std::string>& spokenWords,
                                             const CancellationToken& token) {
  std::vector<ReelFramingMath::TextBox> texts;
  std::vector<NormRect> salient;
  const double span = range.upper - range.lower;
  for (double fraction : {0.3, 0.55, 0.8}) {
    if (token.isCancelled()) return std::nullopt;
    auto picture = FrameGrabber::grab(source.path, range.lower + fraction * span, kTextTolerance, kTextFrameSide);
    if (!picture || picture->isNull()) continue;
    auto lines = textLines(*picture);
    texts.insert(texts.end(), lines.begin(), lines.end());
    if (auto box = salientBox(*picture)) salient.push_back(*box);
  }
  if (auto region = ReelFramingMath::spokenTextRegion(texts, spokenWords, keywords)) return region;
  if (!salient.empty()) return ReelFramingMath::median(salient);
  return std::nullopt;
}

}  // namespace

Readers defaultReaders() { return {sampleFacesFromFile, screenRegionFromFile}; }

}  // namespace tremvalo::ReelFrameAnalyzer
