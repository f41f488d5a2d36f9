#include "core/platform/vision/HeadPose.h"

#include <cmath>
#include <mutex>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <opencv2/calib3d.hpp>

namespace tremvalo {

namespace {

constexpr const char* kShapeModel = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

// A generic head in millimetres, x right, y up, z toward the viewer, with
// the nose tip at the origin: nose tip, chin, outer eye corners, mouth
// corners (landmarks 30, 8, 36, 45, 48, 54).
const std::vector<cv::Point3d>& modelPoints() {
  static const std::vector<cv::Point3d> points{{0, 0, 0},          {0, -330, -65},   {-225, 170, -135},
                                               {225, 170, -135},   {-150, -150, -125}, {150, -150, -125}};
  return points;
}
constexpr int kLandmarks[] = {30, 8, 36, 45, 48, 54};

const dlib::shape_predictor* shapeModel() {
  static std::once_flag once;
  static dlib::shape_predictor* loaded = nullptr;
  std::call_once(once, [] {
    try {
      auto* model = new dlib::shape_predictor();
      dlib::deserialize(kShapeModel) >> *model;
      loaded = model;
    } catch (const std::exception&) {
      loaded = nullptr;
    }
  });
  return loaded;
}

// The face's forward direction in camera space (x right, y down, z away
// from the camera) turned into yaw and pitch.
std::optional<std::pair<double, double>> pose(const dlib::full_object_detection& shape, int width, int height) {
  if (shape.num_parts() < 68) return std::nullopt;
  std::vector<cv::Point2d> image;
  for (int i : kLandmarks) image.emplace_back(shape.part(i).x(), shape.part(i).y());
  const double focal = width;
  const cv::Matx33d camera(focal, 0, width / 2.0, 0, focal, height / 2.0, 0, 0, 1);
  cv::Mat rvec, tvec;
  if (!cv::solvePnP(modelPoints(), image, camera, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_ITERATIVE))
    return std::nullopt;
  cv::Matx33d r;
  cv::Rodrigues(rvec, r);
  // The model's +z (out of the face) in camera space; facing the camera it
  // points back along −z.
  const double fx = r(0, 2), fy = r(1, 2), fz = r(2, 2);
  if (!(fz < 0)) return std::nullopt;  // a fit facing away from the camera is no reading
  const double yaw = std::atan2(fx, -fz);
  const double pitch = std::atan2(-fy, std::hypot(fx, fz));
  if (!std::isfinite(yaw) || !std::isfinite(pitch)) return std::nullopt;
  return std::make_pair(yaw, pitch);
}

}  // namespace

std::vector<HeadPose::Face> HeadPose::faces(const QImage& picture) {
  std::vector<Face> out;
  if (picture.isNull()) return out;
  const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
  dlib::array2d<unsigned char> image(gray.height(), gray.width());
  for (int y = 0; y < gray.height(); ++y) {
    const uchar* row = gray.constScanLine(y);
    for (int x = 0; x < gray.width(); ++x) image[y][x] = row[x];
  }
  dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
  // Small frames hold small faces: look at twice the size below 640 px.
  const bool upsample = std::max(gray.width(), gray.height()) < 640;
  std::vector<dlib::rectangle> found;
  if (upsample) {
    dlib::array2d<unsigned char> bigger;
    dlib::pyramid_up(image, bigger, dlib::pyramid_down<2>());
    found = detector(bigger);
    for (auto& r : found) r = dlib::rectangle(r.left() / 2, r.top() / 2, r.right() / 2, r.bottom() / 2);
  } else {
    found = detector(image);
  }
  const dlib::shape_predictor* model = shapeModel();
  const double w = gray.width(), h = gray.height();
  for (const dlib::rectangle& r : found) {
    Face face;
    const double left = std::max<long>(r.left(), 0), top = std::max<long>(r.top(), 0);
    const double right = std::min<double>(r.right() + 1, w), bottom = std::min<double>(r.bottom() + 1, h);
    face.x = left / w;
    face.y = top / h;
    face.w = std::max(right - left, 0.0) / w;
    face.h = std::max(bottom - top, 0.0) / h;
    if (model) {
      if (auto angles = pose((*model)(image, r), gray.width(), gray.height())) {
        face.yaw = angles->first;
        face.pitch = angles->second;
      }
    }
    out.push_back(face);
  }
  return out;
}

}  // namespace tremvalo
