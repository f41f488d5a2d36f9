/*
 * Finds frontal faces in a picture with OpenCV's Haar cascade. The image is made gray and its
 * contrast evened out before the search, and the boxes come back as fractions of the picture's
 * size. Without the cascade file, or for a null picture, the result is empty.
 */
#include "platform/vision/FaceDetector.h"

#include <mutex>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace tremvalo {

namespace {

constexpr const char* kCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

// Loading parses a large XML file; it is done once and copied per call.
const cv::CascadeClassifier* prototype() {
  static std::once_flag once;
  static cv::CascadeClassifier* loaded = nullptr;
  // A failed load isn't repeated: loaded stays null for the rest of the process.
  std::call_once(once, [] {
    auto* c = new cv::CascadeClassifier();
    if (c->load(kCascade)) loaded = c;
    else delete c;
  });
  return loaded;
}

}  // namespace

std::vector<FaceDetector::Box> FaceDetector::detect(const QImage& picture) {
  const cv::CascadeClassifier* shared = prototype();
  if (!shared || picture.isNull()) return {};
  const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
  // The Mat borrows the pixels of gray, which must outlive it. The stride is passed because Qt
  // pads rows to four bytes: 101 pixels take 104.
  cv::Mat view(gray.height(), gray.width(), CV_8UC1, const_cast<uchar*>(gray.constBits()),
               static_cast<size_t>(gray.bytesPerLine()));
  cv::Mat equalized;
  cv::equalizeHist(view, equalized);
  cv::CascadeClassifier classifier = *shared;
  std::vector<cv::Rect> found;
  // The search window grows by 10% a step, a face needs 4 overlapping hits, and faces under 24x24
  // pixels aren't reported.
  classifier.detectMultiScale(equalized, found, 1.1, 4, 0, cv::Size(24, 24));
  std::vector<Box> out;
  const double w = gray.width();
  const double h = gray.height();
  // Heights count from the bottom edge: in a 200 pixel high picture, a face at y 20 and 50 high
  // gets (200 - 20 - 50) / 200 = 0.65.
  for (const cv::Rect& r : found)
    out.push_back({r.x / w, (h - r.y - r.height) / h, r.width / w, r.height / h});
  return out;
}

}  // namespace tremvalo
