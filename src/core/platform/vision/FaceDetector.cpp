#include "core/platform/vision/FaceDetector.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace tremvalo {

namespace {

constexpr const char* kCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

// A classifier keeps per-image state while it detects, and its copies share
// that state, so each detection borrows one of its own. Loading parses a
// large XML file: loaded classifiers are kept and lent again, so there are
// only as many as detections ever ran at once.
class ClassifierPool {
 public:
  // A classifier to use alone, or none when the cascade cannot be loaded.
  std::unique_ptr<cv::CascadeClassifier> take() {
    {
      std::lock_guard lock(mutex_);
      if (failed_) return nullptr;
      if (!idle_.empty()) {
        auto c = std::move(idle_.back());
        idle_.pop_back();
        return c;
      }
    }
    auto c = std::make_unique<cv::CascadeClassifier>();
    if (c->load(kCascade)) return c;
    std::lock_guard lock(mutex_);
    failed_ = true;
    return nullptr;
  }
  void giveBack(std::unique_ptr<cv::CascadeClassifier> c) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(c));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<cv::CascadeClassifier>> idle_;
  bool failed_ = false;
};

ClassifierPool& pool() {
  static ClassifierPool* p = new ClassifierPool;  // lives to the end of the process
  return *p;
}

}  // namespace

std::vector<FaceDetector::Box> FaceDetector::detect(const QImage& picture, int maxSide) {
  if (picture.isNull()) return {};
  std::unique_ptr<cv::CascadeClassifier> classifier = pool().take();
  if (!classifier) return {};
  const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
  cv::Mat view(gray.height(), gray.width(), CV_8UC1, const_cast<uchar*>(gray.constBits()),
               static_cast<size_t>(gray.bytesPerLine()));
  const int longer = std::max(gray.width(), gray.height());
  if (maxSide > 0 && longer > maxSide) {
    const double scale = double(maxSide) / double(longer);
    cv::Mat reduced;
    cv::resize(view, reduced,
               cv::Size(std::max(1, int(std::lround(gray.width() * scale))),
                        std::max(1, int(std::lround(gray.height() * scale)))),
               0, 0, cv::INTER_AREA);
    view = reduced;
  }
  cv::Mat equalized;
  cv::equalizeHist(view, equalized);
  std::vector<cv::Rect> found;
  classifier->detectMultiScale(equalized, found, 1.1, 4, 0, cv::Size(24, 24));
  pool().giveBack(std::move(classifier));
  std::vector<Box> out;
  const double w = view.cols;
  const double h = view.rows;
  for (const cv::Rect& r : found)
    out.push_back({r.x / w, (h - r.y - r.height) / h, r.width / w, r.height / h});
  return out;
}

}  // namespace tremvalo
